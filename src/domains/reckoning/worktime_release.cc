// Releases of monthly work-time statements: freezing a statement into a
// release row, reading a frozen payload back (also its two older forms),
// the statement model and the answer mapped both ways, the release status
// and difference of a statement answer, and the list of a month's releases.
#include <fmt/format.h>

#include <map>

#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "domains/reckoning/closing.h"
#include "domains/reckoning/worktime.h"
#include "frame/helpers.h"
#include "frame/answers.h"
#include "net/http/http.h"

namespace daze::reckoning {

namespace {

namespace ws = worktimestatement;

// ---------------------------------------------------------------------------
// Reading a payload member by member

const apigen::FieldDesc* fieldOf(const apigen::RecordDesc& d, std::string_view key) {
  // An exact key wins over one that differs in case, whatever the order of the fields, hence two
  // passes instead of one. "days" finds its field in the first pass, "Days" in the second. A key
  // that matches neither way gives null, and decodeLeniently skips that member.
  for (const apigen::FieldDesc& f : d.fields) {
    if (f.key == key) return &f;
  }
  for (const apigen::FieldDesc& f : d.fields) {
    if (http::EqualFold(f.key, key)) return &f;
  }
  return nullptr;
}

// Reads v into out as the codec does, except that a value of the wrong JSON
// type leaves its member (or list element) at its zero value instead of
// failing the whole read.
void decodeLeniently(const apigen::TypeOps& t, const json::Value& v, void* out) {
  // A JSON null counts as a value and clears what out held. That differs from a value of the wrong
  // type for a record or list, which returns below without touching out.
  if (v.is_null()) {
    apigen::ResetValue(t, out);
    return;
  }
  switch (t.kind) {
    case apigen::Kind::kRecord: {
      const json::Object* obj = v.as_object();
      if (!obj) return;
      // An optional record that is already present is filled further instead of being replaced, so
      // a key that occurs twice in the payload adds to the same record. Members the payload lacks
      // keep what they had.
      void* rec = t.optional ? (t.has(out) ? const_cast<void*>(t.get(out)) : t.emplace(out)) : out;
      for (const json::Member& m : *obj) {
        if (const apigen::FieldDesc* f = fieldOf(*t.record, m.key)) decodeLeniently(*f->type, m.value, f->at(rec));
      }
      return;
    }
    case apigen::Kind::kList: {
      const json::Array* arr = v.as_array();
      if (!arr) return;
      // The list is made present before its elements are read, so [] gives a present, empty list.
      // A value that is no array has returned above and leaves the member as it was.
      t.emplace(out);
      // The element is appended first and then filled in place, so an unreadable one still takes
      // up its position. A text list ["a", 5, "b"] therefore reads as three elements with an empty
      // text in the middle, and later elements do not shift.
      for (const json::Value& e : *arr) decodeLeniently(*t.elem, e, t.append(out));
      return;
    }
    default:
      // DecodeValue gives an error when the value does not fit. The reset then puts the member at
      // zero, whatever the decoding left in it, and the error goes no further, so the other
      // members are still read.
      if (apigen::DecodeValue(t, v, out)) apigen::ResetValue(t, out);
      return;
  }
}

// A nullable text of an old payload; false when the value is of another type.
bool legacyText(const json::Value* v, std::optional<std::string>& out) {
  // Cleared first, so that a missing or null member comes out as none together with true. False is
  // kept for a value that is there but is no text, which makes legacySpans give up the whole
  // payload.
  out.reset();
  if (!v || v->is_null()) return true;
  const std::string* s = v->as_string();
  if (!s) return false;
  out = *s;
  return true;
}

// The spans of each day of an old payload (two start/end pairs per day);
// none when the payload is not of that form.
std::optional<std::map<std::string, std::vector<apigen::WorktimeDaySpan>>> legacySpans(const json::Value& doc) {
  const json::Value* days = doc.Find("days");
  // Without a usable day list there is nothing to take over. None means that the payload is not of
  // the old form, while an empty map means that the days were read but held no old pairs, as with
  // a payload of the current form. fillLegacySpans treats both alike.
  if (!doc.as_object() || !days || days->is_null()) return std::nullopt;
  const json::Array* list = days->as_array();
  if (!list) return std::nullopt;
  std::map<std::string, std::vector<apigen::WorktimeDaySpan>> out;
  for (const json::Value& d : *list) {
    // A null entry is passed over, but an entry that is something other than an object rejects the
    // form as a whole, including the days already collected.
    if (d.is_null()) continue;
    if (!d.as_object()) return std::nullopt;
    std::optional<std::string> day, first_start, first_end, second_start, second_end;
    if (!legacyText(d.Find("day"), day) || !legacyText(d.Find("firstStart"), first_start) ||
        !legacyText(d.Find("firstEnd"), first_end) || !legacyText(d.Find("secondStart"), second_start) ||
        !legacyText(d.Find("secondEnd"), second_end)) {
      return std::nullopt;
    }
    std::vector<apigen::WorktimeDaySpan> spans;
    // A pair counts when both its ends are present. A day with firstStart "08:00", firstEnd
    // "12:00" and secondStart "13:00" but no secondEnd gives the one span 08:00 to 12:00. Empty
    // texts are present and would count.
    if (first_start && first_end) spans.push_back({.End = *first_end, .Start = *first_start});
    if (second_start && second_end) spans.push_back({.End = *second_end, .Start = *second_start});
    // Days without a complete pair are left out of the map. If the same day occurs twice with
    // spans, the later entry replaces the earlier one; entries without a day text share the key
    // "".
    if (!spans.empty()) out[day.value_or("")] = std::move(spans);
  }
  return out;
}

// Adds the old spans to a statement that has already been decoded, matching days by their text. It
// must run after decodeLeniently, which creates the days; no day is added here.
void fillLegacySpans(const json::Value& doc, apigen::WorktimeStatement& st) {
  auto legacy = legacySpans(doc);
  if (!legacy || legacy->empty() || !st.Days) return;
  for (apigen::WorktimeDay& d : *st.Days) {
    // Spans the payload states in the current form take precedence. The old pairs fill in where a
    // day has no list or an empty one.
    if (d.Spans && !d.Spans->empty()) continue;
    if (auto it = legacy->find(d.Day); it != legacy->end()) d.Spans = it->second;
  }
}

std::optional<worktimeLegacyFlextime> legacyFlextimeOf(const json::Value& doc) {
  const json::Value* f = doc.Find("flextime");
  // The old form is recognised by the missing key closingBalanceMinutes, not by its value. A block
  // that carries the key is of the current form and gives none here, even if the value under it
  // does not read.
  if (!doc.as_object() || !f || !f->as_object() || f->Contains("closingBalanceMinutes")) return std::nullopt;
  const json::Value* converted = f->Find("convertedMinutes");
  // Missing converted minutes, or a value that is no integer, count as 0. The result is still
  // present, because its presence is what tells worktimeDiff and the printout that the block is
  // old.
  return worktimeLegacyFlextime{.ConvertedMinutes = converted ? converted->as_int64().value_or(0) : 0};
}

// ---------------------------------------------------------------------------
// Snapshots of API records

std::optional<apigen::Rational> rationalOf(const std::optional<ws::Fraction>& f) {
  if (!f) return std::nullopt;
  // Designated initialisers must follow the order in which the struct declares its members. That
  // is why Den stands before Num here and after it in fractionModelOf; the values are matched by
  // name.
  return apigen::Rational{.Den = f->Den, .Num = f->Num};
}

// The model holds an empty text where the answer holds null. This leads from the model to the
// answer, and value_or("") in the functions below leads back. A null and an empty text thus become
// the same and do not show up as a difference.
std::optional<std::string> nonEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

apigen::LeaveAmount leaveAmountOf(const ws::BalanceSnapshot& b) {
  return {.Days = rationalOf(b.Days), .Minutes = rationalOf(b.Minutes), .Weeks = rationalOf(b.Weeks)};
}

std::vector<apigen::WorktimeNumberChange> numberChanges(const std::vector<ws::NumberChange>& changes) {
  std::vector<apigen::WorktimeNumberChange> out;
  out.reserve(changes.size());
  for (const ws::NumberChange& c : changes) out.push_back({.After = c.After, .Before = c.Before, .Field = c.Field});
  return out;
}

// Maps one changed day of the comparison. Texts go through nonEmpty where the model uses "" for an
// absent value; the notes are passed on as the comparison gives them.
apigen::WorktimeDayChange dayChangeOf(const ws::DayChange& c) {
  apigen::WorktimeDayChange out{.Day = c.Day,
                                .Figures = numberChanges(c.Figures),
                                .IsHolidayAfter = c.IsHolidayAfter,
                                .IsHolidayBefore = c.IsHolidayBefore,
                                .KindAfter = nonEmpty(c.KindAfter),
                                .KindBefore = nonEmpty(c.KindBefore),
                                .NoteAfter = c.NoteAfter,
                                .NoteBefore = c.NoteBefore,
                                .SpansChanged = c.SpansChanged};
  // Both span lists are given together or not at all. A day where just the target minutes changed
  // carries its figures with SpansChanged false and no lists, so a reader need not compare two
  // equal ones.
  if (c.SpansChanged) {
    out.SpansBefore = c.SpansBefore;
    out.SpansAfter = c.SpansAfter;
  }
  // The findings only when they differ; a side without the day has none.
  if (c.ViolationsBefore != c.ViolationsAfter) {
    if (c.IsHolidayBefore) out.ViolationsBefore = worktimeEncodedViolations(c.ViolationsBefore);
    if (c.IsHolidayAfter) out.ViolationsAfter = worktimeEncodedViolations(c.ViolationsAfter);
  }
  return out;
}

std::optional<ws::Fraction> fractionModelOf(const std::optional<apigen::Rational>& r) {
  if (!r) return std::nullopt;
  return ws::Fraction{.Num = r->Num, .Den = r->Den};
}

// Each entry of a list mapped into a present list.
template <class Out, class In, class Fn>
std::vector<Out> all(const std::vector<In>& list, Fn&& fn) {
  // The result has as many entries as the input, in the same order, so positions can be relied on
  // in both directions of the mapping.
  std::vector<Out> out;
  out.reserve(list.size());
  for (const In& v : list) out.push_back(fn(v));
  return out;
}

// Each entry of an optional list mapped; none gives an empty list.
template <class Out, class In, class Fn>
std::vector<Out> each(const std::optional<std::vector<In>>& list, Fn&& fn) {
  // Absent and empty lists look the same in the model. Code that has to tell them apart, as the
  // printout does for agreements, must ask the answer and not its model.
  if (!list) return {};
  return all<Out>(*list, fn);
}

// Counterpart of contractAnswerOf. A field added to the segment has to be entered in both, or it
// is lost on one of the two ways and is missing from the comparison or from the answer.
ws::ContractSnapshot contractModelOf(const apigen::WorktimeContractSegment& c) {
  std::optional<ws::SupplementSnapshot> supplement;
  if (c.Supplement) {
    supplement = ws::SupplementSnapshot{.StatedInContract = c.Supplement->StatedInContract,
                                        .StatedOnEveryPayslip = c.Supplement->StatedOnEveryPayslip};
  }
  return {.StartsOn = c.StartsOn,
          .EndsOn = c.EndsOn,
          .WeekdayMinutes = worktimeWeek(c.WeekdayMinutes),
          .ReferenceMinutesPerWeek = c.ReferenceMinutesPerWeek,
          .WorkloadPercent = c.WorkloadPercent,
          .AgreedWeeks = fractionModelOf(c.AgreedWeeks),
          .HoursDeductionAgreed = c.HoursDeductionAgreed,
          .WeeklyWageCents = c.WeeklyWageCents,
          .Supplement = supplement,
          .Reduction = c.Reduction,
          .EmploymentPeriodID = c.EmploymentPeriodId.value_or("")};
}

// Counterpart of agreementAnswerOf. The fictitious minutes go through the same seven-day form as
// the contract's weekday minutes.
ws::Agreement agreementModelOf(const apigen::WorktimeAgreementSegment& a) {
  return {.StartsOn = a.StartsOn,
          .EndsOn = a.EndsOn,
          .PeriodMonths = a.PeriodMonths,
          .CreditCapMinutes = a.CreditCapMinutes,
          .DebitCapMinutes = a.DebitCapMinutes,
          .FictitiousMinutes = worktimeWeek(a.FictitiousNormalMinutes),
          .FrameStartsMinutes = a.FrameStartsMinutes,
          .FrameEndsMinutes = a.FrameEndsMinutes,
          .WholeDayConsumption = a.WholeDayConsumption,
          .FlextimeAgreementID = a.FlextimeAgreementId.value_or("")};
}

ws::Day dayModelOf(const apigen::WorktimeDay& d) {
  return {.Day = d.Day,
          .Kind = d.Kind,
          .TargetMinutes = d.TargetMinutes,
          .RecordedMinutes = d.RecordedMinutes,
          .AbsenceMinutes = d.AbsenceMinutes,
          .ExcludedMinutes = d.ExcludedMinutes,
          .Spans = each<ws::Span>(d.Spans,
                                          [](const apigen::WorktimeDaySpan& span) {
                                            return ws::Span{.StartTime = span.Start, .EndTime = span.End};
                                          }),
          .BreakMinutes = d.BreakMinutes,
          .IsHoliday = d.IsHoliday,
          .Note = d.Note.value_or(""),
          .Violations = worktimeViolationCodes(d.Violations)};
}

// None stays none, so a month without flextime remains distinct from one whose flextime figures
// are all 0.
std::optional<ws::Flextime> flextimeModelOf(const std::optional<apigen::WorktimeFlextime>& f) {
  if (!f) return std::nullopt;
  return ws::Flextime{.PeriodStartsOn = f->PeriodStartsOn,
                      .PeriodEndsOn = f->PeriodEndsOn,
                      .PeriodMonths = f->PeriodMonths,
                      .CreditCapMinutes = f->CreditCapMinutes,
                      .DebitCapMinutes = f->DebitCapMinutes,
                      .SettledOn = f->SettledOn.value_or(""),
                      .ClosingBalanceMinutes = f->ClosingBalanceMinutes,
                      .CarriedMinutes = f->CarriedMinutes,
                      .ExcessMinutes = f->ExcessMinutes,
                      .OverDebitMinutes = f->OverDebitMinutes,
                      .MonthExcludedMinutes = f->MonthExcludedMinutes,
                      .MonthFindings = worktimeViolationCodes(f->MonthFindings)};
}

// The answer gets seven entries, zeros included, even if the list the model was read from had been
// shorter.
std::vector<int64_t> weekOf(const std::array<int64_t, 7>& week) { return {week.begin(), week.end()}; }

apigen::WorktimeDay dayAnswerOf(const ws::Day& d) {
  std::vector<apigen::WorktimeDaySpan> spans;
  spans.reserve(d.Spans.size());
  for (const ws::Span& s : d.Spans) spans.push_back({.End = s.EndTime, .Start = s.StartTime});
  std::optional<std::vector<apigen::WorkTimeViolation>> violations;
  // A day without findings has no list at all, whereas its spans are a present list even when
  // empty. The month findings of flextime differ again: worktimeFlextimeOf gives them a present
  // list in either case.
  if (!d.Violations.empty()) violations = worktimeEncodedViolations(d.Violations);
  return {.AbsenceMinutes = d.AbsenceMinutes,
          .BreakMinutes = d.BreakMinutes,
          .Day = d.Day,
          .ExcludedMinutes = d.ExcludedMinutes,
          .IsHoliday = d.IsHoliday,
          .Kind = d.Kind,
          .Note = nonEmpty(d.Note),
          .RecordedMinutes = d.RecordedMinutes,
          .Spans = std::move(spans),
          .TargetMinutes = d.TargetMinutes,
          .Violations = std::move(violations)};
}

// Counterpart of contractModelOf. The supplement is built only when the model has one, so that "no
// supplement" does not turn into a supplement with both statements false.
apigen::WorktimeContractSegment contractAnswerOf(const ws::ContractSnapshot& c) {
  std::optional<apigen::LeaveSupplement> supplement;
  if (c.Supplement) {
    supplement = apigen::LeaveSupplement{.StatedInContract = c.Supplement->StatedInContract,
                                         .StatedOnEveryPayslip = c.Supplement->StatedOnEveryPayslip};
  }
  return {.AgreedWeeks = rationalOf(c.AgreedWeeks),
          .EmploymentPeriodId = nonEmpty(c.EmploymentPeriodID),
          .EndsOn = c.EndsOn,
          .HoursDeductionAgreed = c.HoursDeductionAgreed,
          .Reduction = c.Reduction,
          .ReferenceMinutesPerWeek = c.ReferenceMinutesPerWeek,
          .StartsOn = c.StartsOn,
          .Supplement = supplement,
          .WeekdayMinutes = weekOf(c.WeekdayMinutes),
          .WeeklyWageCents = c.WeeklyWageCents,
          .WorkloadPercent = c.WorkloadPercent};
}

apigen::WorktimeAgreementSegment agreementAnswerOf(const ws::Agreement& a) {
  return {.CreditCapMinutes = a.CreditCapMinutes,
          .DebitCapMinutes = a.DebitCapMinutes,
          .EndsOn = a.EndsOn,
          .FictitiousNormalMinutes = weekOf(a.FictitiousMinutes),
          .FlextimeAgreementId = nonEmpty(a.FlextimeAgreementID),
          .FrameEndsMinutes = a.FrameEndsMinutes,
          .FrameStartsMinutes = a.FrameStartsMinutes,
          .PeriodMonths = a.PeriodMonths,
          .StartsOn = a.StartsOn,
          .WholeDayConsumption = a.WholeDayConsumption};
}


template <class T>
std::vector<T> listOf(const std::optional<std::vector<T>>& list) {
  return list.value_or(std::vector<T>{});
}

// The release status of a statement whose stored digest is `digest`.
std::string releaseStatusOf(const worktimeReleaseRow& release, const std::string& digest) {
  // Compares digests and not figures. The month counts as released while the stored digest equals
  // that of the release, and as changed as soon as the two differ.
  return std::string(release.Digest == digest ? apigen::WorktimeReleaseStatusReleased
                                              : apigen::WorktimeReleaseStatusChanged);
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading a payload

std::optional<worktimeLegacyFlextime> worktimeLegacyFlextimeOf(std::string_view payload) {
  auto doc = json::Parse(payload);
  if (!doc.ok()) return std::nullopt;
  return legacyFlextimeOf(*doc);
}

std::optional<worktimeReleasedStatement> worktimeSnapshotOf(std::string_view payload) {
  auto doc = json::Parse(payload);
  if (!doc.ok()) return std::nullopt;
  worktimeReleasedStatement out;
  // The order matters: the statement is decoded first, then the old spans are filled into its
  // days. The flextime block is examined in the parsed JSON, since the decoded statement no longer
  // shows whether closingBalanceMinutes was missing or 0.
  decodeLeniently(apigen::types::WorktimeStatement, *doc, &out.Statement);
  fillLegacySpans(*doc, out.Statement);
  out.Legacy = legacyFlextimeOf(*doc);
  return out;
}

// ---------------------------------------------------------------------------
// Snapshots and the difference

std::optional<apigen::WorktimeFlextime> worktimeFlextimeOf(const std::optional<ws::Flextime>& f) {
  if (!f) return std::nullopt;
  return apigen::WorktimeFlextime{.CarriedMinutes = f->CarriedMinutes,
                                  .ClosingBalanceMinutes = f->ClosingBalanceMinutes,
                                  .CreditCapMinutes = f->CreditCapMinutes,
                                  .DebitCapMinutes = f->DebitCapMinutes,
                                  .ExcessMinutes = f->ExcessMinutes,
                                  .MonthExcludedMinutes = f->MonthExcludedMinutes,
                                  .MonthFindings = *worktimeEncodedViolations(f->MonthFindings),
                                  .OverDebitMinutes = f->OverDebitMinutes,
                                  .PeriodEndsOn = f->PeriodEndsOn,
                                  .PeriodMonths = f->PeriodMonths,
                                  .PeriodStartsOn = f->PeriodStartsOn,
                                  .SettledOn = nonEmpty(f->SettledOn)};
}

// Reduces an answer to the figures that are compared and printed. Id, names, computation instant,
// release status, release and difference are not read, so they cannot count as a change of the
// month.
ws::Snapshot worktimeSnapshot(const apigen::WorktimeStatement& st) {
  ws::Snapshot s;
  s.Month = st.Month;
  s.StartsOn = st.StartsOn;
  s.EndsOn = st.EndsOn;
  s.Note = st.Note.value_or("");
  s.Error = st.Error.value_or("");
  s.HolidaysKnown = st.HolidaysKnown;
  s.HasGap = st.HasGap;
  s.AzgViolationDays = st.AzgViolationDays;
  s.TargetMinutes = st.TargetMinutes;
  s.RecordedMinutes = st.RecordedMinutes;
  s.DifferenceMinutes = st.DifferenceMinutes;
  s.AbsenceMinutes = st.AbsenceMinutes;
  s.VacationTakenMinutes = st.Vacation.TakenMinutes;
  s.VacationBalance = {.Weeks = fractionModelOf(st.Vacation.Balance.Weeks),
                       .Days = fractionModelOf(st.Vacation.Balance.Days),
                       .Minutes = fractionModelOf(st.Vacation.Balance.Minutes)};
  // Reads the overtime block and not the two copies on the statement itself,
  // OvertimeClosingMinutes and OvertimeSource. worktimeAnswerOf writes both places from the same
  // model value.
  s.Overtime = {.OpeningMinutes = st.Overtime.OpeningMinutes,
                .EarnedMinutes = st.Overtime.EarnedMinutes,
                .PayoutMinutes = st.Overtime.PayoutMinutes,
                .LieuMinutes = st.Overtime.LieuMinutes,
                .ClosingMinutes = st.Overtime.ClosingMinutes,
                .Source = st.Overtime.Source,
                .SettlementID = st.Overtime.SettlementId.value_or(""),
                .CorrectionMinutes = st.Overtime.CorrectionMinutes,
                .CorrectionNote = st.Overtime.CorrectionNote.value_or(""),
                .ForfeitedMinutes = st.Overtime.ForfeitedMinutes};
  s.Flextime = flextimeModelOf(st.Flextime);
  s.Absences = each<ws::AbsenceSnapshot>(st.Absences, [](const apigen::WorktimeAbsenceTotal& a) {
    return ws::AbsenceSnapshot{
        .Kind = a.Kind, .Treatment = a.Treatment, .Minutes = a.Minutes, .Days = {.Num = a.Days.Num, .Den = a.Days.Den}};
  });
  s.Contracts = each<ws::ContractSnapshot>(st.Contracts, contractModelOf);
  // A payload that recorded no agreements gives an empty list here, just as one that recorded an
  // empty list does.
  s.Agreements = each<ws::Agreement>(st.Agreements, agreementModelOf);
  s.Days = each<ws::Day>(st.Days, dayModelOf);
  return s;
}

// Counterpart of worktimeSnapshot. What the model does not hold stays at its default and has to be
// set by the caller.
apigen::WorktimeStatement worktimeAnswerOf(const ws::Snapshot& m) {
  apigen::WorktimeStatement st;
  st.Days = all<apigen::WorktimeDay>(m.Days, dayAnswerOf);
  st.Absences = all<apigen::WorktimeAbsenceTotal>(m.Absences, [](const ws::AbsenceSnapshot& a) {
    return apigen::WorktimeAbsenceTotal{
        .Days = {.Den = a.Days.Den, .Num = a.Days.Num}, .Kind = a.Kind, .Minutes = a.Minutes, .Treatment = a.Treatment};
  });
  st.AbsenceMinutes = m.AbsenceMinutes;
  st.Contracts = all<apigen::WorktimeContractSegment>(m.Contracts, contractAnswerOf);
  st.Agreements = all<apigen::WorktimeAgreementSegment>(m.Agreements, agreementAnswerOf);
  st.Month = m.Month;
  st.StartsOn = m.StartsOn;
  st.EndsOn = m.EndsOn;
  st.TargetMinutes = m.TargetMinutes;
  st.RecordedMinutes = m.RecordedMinutes;
  st.DifferenceMinutes = m.DifferenceMinutes;
  st.AzgViolationDays = m.AzgViolationDays;
  st.HolidaysKnown = m.HolidaysKnown;
  st.HasGap = m.HasGap;
  // Derived from the note itself, so flag and text agree: an empty note gives HasNote false and a
  // null Note.
  st.HasNote = !m.Note.empty();
  st.Note = nonEmpty(m.Note);
  st.Error = nonEmpty(m.Error);
  const ws::Overtime& o = m.Overtime;
  st.OvertimeClosingMinutes = o.ClosingMinutes;
  st.OvertimeSource = o.Source;
  st.Overtime = {.ClosingMinutes = o.ClosingMinutes,
                 .CorrectionMinutes = o.CorrectionMinutes,
                 .CorrectionNote = nonEmpty(o.CorrectionNote),
                 .EarnedMinutes = o.EarnedMinutes,
                 .ForfeitedMinutes = o.ForfeitedMinutes,
                 .LieuMinutes = o.LieuMinutes,
                 .OpeningMinutes = o.OpeningMinutes,
                 .PayoutMinutes = o.PayoutMinutes,
                 .SettlementId = nonEmpty(o.SettlementID),
                 .Source = o.Source};
  st.Vacation = {.Balance = leaveAmountOf(m.VacationBalance), .TakenMinutes = m.VacationTakenMinutes};
  st.Flextime = worktimeFlextimeOf(m.Flextime);
  return st;
}

apigen::WorktimeStatementDiff worktimeDiff(const std::optional<worktimeLegacyFlextime>& legacy,
                                           const apigen::WorktimeStatement& released,
                                           const apigen::WorktimeStatement& current) {
  ws::Snapshot before = worktimeSnapshot(released);
  // An old flextime block is not compared field by field.
  if (legacy) before.Flextime.reset();
  const ws::Diff d = ws::Compare(before, worktimeSnapshot(current));

  apigen::WorktimeStatementDiff out;
  out.Changed = d.Changed;
  out.Totals = numberChanges(d.Totals);
  if (d.Period) {
    out.Period = apigen::WorktimePeriodChange{.EndsOnAfter = nonEmpty(d.Period->EndsOnAfter),
                                              .EndsOnBefore = nonEmpty(d.Period->EndsOnBefore),
                                              .StartsOnAfter = nonEmpty(d.Period->StartsOnAfter),
                                              .StartsOnBefore = nonEmpty(d.Period->StartsOnBefore)};
  }
  // Both sides are set together when they differ and stay null when they are equal. If just one of
  // them is null, that side had an empty source. The settlement ids below follow the same rule.
  if (d.OvertimeSourceBefore != d.OvertimeSourceAfter) {
    out.OvertimeSourceBefore = nonEmpty(d.OvertimeSourceBefore);
    out.OvertimeSourceAfter = nonEmpty(d.OvertimeSourceAfter);
  }
  if (d.OvertimeSettlementIDBefore != d.OvertimeSettlementIDAfter) {
    out.OvertimeSettlementIdBefore = nonEmpty(d.OvertimeSettlementIDBefore);
    out.OvertimeSettlementIdAfter = nonEmpty(d.OvertimeSettlementIDAfter);
  }
  if (d.Note) out.Note = apigen::WorktimeTextChange{.After = nonEmpty(d.Note->After), .Before = nonEmpty(d.Note->Before)};
  if (d.Error) {
    out.Error = apigen::WorktimeTextChange{.After = nonEmpty(d.Error->After), .Before = nonEmpty(d.Error->Before)};
  }
  if (d.Flags) {
    out.Flags = apigen::WorktimeFlagsChange{.HasGapAfter = d.Flags->HasGapAfter,
                                            .HasGapBefore = d.Flags->HasGapBefore,
                                            .HolidaysKnownAfter = d.Flags->HolidaysKnownAfter,
                                            .HolidaysKnownBefore = d.Flags->HolidaysKnownBefore};
  }
  if (d.VacationBalance) {
    out.VacationBalance = apigen::WorktimeVacationBalanceChange{.After = leaveAmountOf(d.VacationBalance->After),
                                                                .Before = leaveAmountOf(d.VacationBalance->Before)};
  }
  if (d.Flextime) {
    out.Flextime = apigen::WorktimeFlextimeChange{.After = worktimeFlextimeOf(d.Flextime->After),
                                                  .Before = worktimeFlextimeOf(d.Flextime->Before)};
  }
  // Made present before the loop, so that no changed absence gives an empty list and not null. The
  // days at the end are handled the same way.
  out.Absences.emplace();
  for (const ws::AbsenceChange& a : d.Absences) {
    out.Absences->push_back({.DaysAfter = rationalOf(a.DaysAfter),
                             .DaysBefore = rationalOf(a.DaysBefore),
                             .Kind = a.Kind,
                             .MinutesAfter = a.MinutesAfter,
                             .MinutesBefore = a.MinutesBefore,
                             .TreatmentAfter = nonEmpty(a.TreatmentAfter),
                             .TreatmentBefore = nonEmpty(a.TreatmentBefore)});
  }
  // The comparison decides whether the contracts are reported. The lists themselves are taken
  // whole from the two answers, unchanged segments included, with an absent list shown as an empty
  // one. Agreements are handled alike.
  if (d.Contracts) {
    out.Contracts = apigen::WorktimeContractsChange{.After = listOf(current.Contracts),
                                                    .Before = listOf(released.Contracts)};
  }
  if (d.Agreements) {
    out.Agreements = apigen::WorktimeAgreementsChange{.After = listOf(current.Agreements),
                                                      .Before = listOf(released.Agreements)};
  }
  out.Days.emplace();
  for (const ws::DayChange& c : d.Days) out.Days->push_back(dayChangeOf(c));
  return out;
}

// ---------------------------------------------------------------------------
// Releases

apigen::WorktimeStatementRelease worktimeRelease(const worktimeReleaseRow& row) {
  apigen::WorktimeStatementRelease out{.EmployeeId = row.EmployeeID,
                                       .Id = row.ID,
                                       .Month = FormatDate(row.Month),
                                       .ReleasedAt = frame::instantFrom(row.ReleasedAt),
                                       .ReleasedById = row.ReleasedByID,
                                       .ReleasedByName = nonEmpty(row.ReleasedByName)};
  if (auto read = worktimeSnapshotOf(row.Payload)) {
    // The frozen text is not handed out as stored. It is read into the statement type and encoded
    // again, so an old payload comes out in the current form with its spans taken over. If a step
    // fails, the rest of the record is still answered without a statement.
    auto text = apigen::Encode(apigen::types::WorktimeStatement, &read->Statement);
    if (text.ok()) {
      if (auto v = json::Parse(*text); v.ok()) out.Statement = std::move(*v);
    }
  }
  return out;
}

Result<apigen::WorktimeStatementRelease> releaseStatement(const Context& ctx, const dbx::Handle& q,
                                                          const std::string& id) {
  if (!frame::isUUID(id)) return recording::Refuse(recording::Refused::kNotFound, kWorktimeStatementNotFound);
  // The lock is taken before the figures are read. This way the digest and the payload written
  // below belong to the same state of the statement row, which cannot be rewritten until the
  // caller's transaction ends.
  auto locked = worktimestore::LockWorktimeStatementRow(ctx, q.db(), ids::ParseUuid(id)->String());
  if (!locked.ok()) {
    if (Is(locked.error(), ErrNoRows)) {
      return recording::Refuse(recording::Refused::kNotFound, kWorktimeStatementNotFound);
    }
    return locked.error();
  }
  Result<worktimeStatementRecord> rec = worktimeStatementParts(ctx, q, *locked);
  if (!rec.ok()) return rec.error();
  const worktimestore::sql::GetWorktimeStatementDetailRow& detail = rec->Detail;
  // A null error and an empty one both mean that the computation succeeded. The check stands
  // before the look at the latest release, so a statement with an error is refused even if its
  // digest is already released.
  if (detail.Error && !detail.Error->empty()) {
    return recording::Refuse(recording::Refused::kConflict,
                             "worktime statement carries a computation error and cannot be released");
  }

  auto latest = worktimestore::GetLatestWorktimeStatementRelease(
      ctx, q.db(), {.EmployeeID = detail.EmployeeID, .Month = detail.Month});
  if (latest.ok()) {
    // Only the latest release is compared. Releasing twice in a row at digest A writes one row,
    // but a month that goes from A to B and back to A, released at each step, gets three.
    if (latest->Digest == detail.Digest) return worktimeRelease(*latest);
  } else if (!Is(latest.error(), ErrNoRows)) {
    // Having no release yet is the expected case for the first one and goes on to the insert.
    // Another read error ends here, before anything is written.
    return latest.error();
  }

  apigen::WorktimeStatement st = rec->Statement;
  // The parts arrive with the status "unreleased". Set on the copy before encoding, the status
  // makes the frozen payload describe itself as released.
  st.ReleaseStatus = std::string(apigen::WorktimeReleaseStatusReleased);
  auto payload = apigen::Encode(apigen::types::WorktimeStatement, &st);
  if (!payload.ok()) return payload.error();
  if (Error err = worktimestore::InsertWorktimeStatementRelease(ctx, q.db(),
                                                                {.ID = ids::New(),
                                                                 .EmployeeID = detail.EmployeeID,
                                                                 .Month = detail.Month,
                                                                 .Digest = detail.Digest,
                                                                 .Payload = *payload,
                                                                 .ReleasedAt = Now(),
                                                                 .ReleasedByID = frame::nullCurrentEmployee(ctx)})) {
    return err;
  }
  // Read back instead of being put together from the inserted values, because the releaser's name
  // comes with the query while the insert has just the id.
  auto stored = worktimestore::GetLatestWorktimeStatementRelease(
      ctx, q.db(), {.EmployeeID = detail.EmployeeID, .Month = detail.Month});
  if (!stored.ok()) return stored.error();
  return worktimeRelease(*stored);
}

problem::OrProblem<apigen::WorktimeStatement> attachWorktimeRelease(
    const Context& ctx, const dbx::Handle& q, apigen::WorktimeStatement st,
    const worktimestore::sql::GetWorktimeStatementDetailRow& detail) {
  auto latest = worktimestore::GetLatestWorktimeStatementRelease(
      ctx, q.db(), {.EmployeeID = detail.EmployeeID, .Month = detail.Month});
  if (!latest.ok()) {
    // A month without a release keeps the status it came with and gets neither release nor
    // difference.
    if (Is(latest.error(), ErrNoRows)) return st;
    return problem::Internal(latest.error());
  }
  // The status rests on the digests and the difference on the figures, so they are found
  // independently. With a payload that does not read, the status and the release are still given
  // and the difference stays out.
  st.ReleaseStatus = releaseStatusOf(*latest, detail.Digest);
  if (auto read = worktimeSnapshotOf(latest->Payload)) st.Diff = worktimeDiff(read->Legacy, read->Statement, st);
  st.Release = worktimeRelease(*latest);
  return st;
}

apigen::Reply ClosingAPI::ListWorktimeStatementReleases(const Context& ctx,
                                                        apigen::ListWorktimeStatementReleasesRequestObject& request) {
  // The view rule comes before the reading of rows, so a caller without the right learns nothing
  // about the month's releases.
  if (problem::Refusal r = requireWorktimeStatementView(ctx, srv_.Q, request.Id))
    return frame::answer(std::move(*r));
  // Releases are found by employee and month, not by statement id, so the detail row is needed to
  // get from the requested id to these two keys.
  auto detail_or = frame::liveRow(
      ctx,
      [this](const Context& c, const std::string& id) {
        return worktimestore::GetWorktimeStatementDetail(c, srv_.Q.db(), id);
      },
      request.Id, kWorktimeStatementNotFound);
  if (!detail_or.ok()) return frame::answer(std::move(detail_or).problem());
  auto& detail = *detail_or;
  auto rows = worktimestore::ListWorktimeStatementReleases(ctx, srv_.Q.db(),
                                                           {.EmployeeID = detail.EmployeeID, .Month = detail.Month});
  if (!rows.ok()) return frame::answer(problem::Internal(rows.error()));
  apigen::WorktimeStatementReleaseList out{.Total = static_cast<int64_t>(rows->size())};
  // A month without releases answers an empty list with Total 0, not null.
  out.Items.emplace();
  for (const worktimestore::sql::ListWorktimeStatementReleasesRow& row : *rows) {
    // The entries leave out the frozen statement. Payloads are not decoded here, so one that does
    // not read has no effect on the list.
    out.Items->push_back({.Id = row.ID,
                          .ReleasedAt = frame::instantFrom(row.ReleasedAt),
                          .ReleasedById = row.ReleasedByID,
                          .ReleasedByName = nonEmpty(row.ReleasedByName)});
  }
  return frame::reply<apigen::ListWorktimeStatementReleases200JSONResponse>(std::move(out));
}

}  // namespace daze::reckoning
