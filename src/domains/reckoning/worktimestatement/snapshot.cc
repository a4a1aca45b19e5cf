// The snapshot's conversions: from the computed month and for a month in
// error, normalising, the frozen JSON with its digest, and the comparison of two snapshots.
#include "domains/reckoning/worktimestatement/snapshot.h"

#include <algorithm>
#include <map>

#include "base/json/writer.h"
#include "base/rational/ratcol/ratcol.h"
#include "data/blob/blob.h"

namespace daze::worktimestatement {

namespace {

// The fraction, or null when absent or too large.
std::optional<Fraction> fractionPtr(const vacation::OptRat& r) {
  auto [num, den] = ratcol::Cols(r);
  // One missing column makes the whole fraction null, so a numerator never stands without its
  // denominator.
  if (!num.Valid || !den.Valid) return std::nullopt;
  return Fraction{num.Int64, den.Int64};
}

// The fraction, or 0/1 when absent or too large.
Fraction fractionOf(const vacation::OptRat& r) {
  // Serves figures that must hold a value, such as an absence's days. A caller that has to tell
  // "absent" from zero must test for that first, as SnapshotOf does for the agreed weeks.
  auto [num, den] = ratcol::DaysCols(r);
  return Fraction{num, den};
}

std::string joined(const std::vector<std::string>& codes) {
  std::string out;
  for (const std::string& c : codes) {
    // The comma goes before each code but the first, so two findings "a:10:5" and "b:20:15" become
    // "a:10:5,b:20:15" and an empty list becomes empty text.
    if (!out.empty()) out.push_back(',');
    out += c;
  }
  return out;
}

void writeFraction(json::Writer& w, const Fraction& f) {
  w.BeginObject().Field("num", f.Num).Field("den", f.Den).EndObject();
}

void writeSupplement(json::Writer& w, const SupplementSnapshot& s) {
  w.BeginObject()
      .Field("statedInContract", s.StatedInContract)
      .Field("statedOnEveryPayslip", s.StatedOnEveryPayslip)
      .EndObject();
}

// The month's findings go out as one joined text, unlike a day's violations, which writeDay writes
// as an array.
void writeFlextime(json::Writer& w, const Flextime& f) {
  w.BeginObject()
      .Field("periodStartsOn", f.PeriodStartsOn)
      .Field("periodEndsOn", f.PeriodEndsOn)
      .Field("periodMonths", f.PeriodMonths)
      .Field("creditCapMinutes", f.CreditCapMinutes)
      .Field("debitCapMinutes", f.DebitCapMinutes)
      .Field("settledOn", f.SettledOn)
      .Field("closingBalanceMinutes", f.ClosingBalanceMinutes)
      .Field("carriedMinutes", f.CarriedMinutes)
      .Field("excessMinutes", f.ExcessMinutes)
      .Field("overDebitMinutes", f.OverDebitMinutes)
      .Field("monthExcludedMinutes", f.MonthExcludedMinutes)
      .Field("monthFindings", joined(f.MonthFindings))
      .EndObject();
}

// The employment period's id is not written, so two snapshots that differ only in that id encode
// to the same text.
void writeContract(json::Writer& w, const ContractSnapshot& c) {
  w.BeginObject()
      .Field("startsOn", c.StartsOn)
      .Field("endsOn", c.EndsOn)
      .Key("weekdayMinutes")
      .Ints(c.WeekdayMinutes)
      .Field("referenceMinutesPerWeek", c.ReferenceMinutesPerWeek)
      .Field("workloadPercent", c.WorkloadPercent)
      .NullableField("agreedWeeks", c.AgreedWeeks, writeFraction)
      .Field("hoursDeductionAgreed", c.HoursDeductionAgreed)
      .NullableField("weeklyWageCents", c.WeeklyWageCents)
      .NullableField("supplement", c.Supplement, writeSupplement)
      .Field("reduction", c.Reduction)
      .EndObject();
}

void writeAgreement(json::Writer& w, const Agreement& a) {
  w.BeginObject()
      .Field("startsOn", a.StartsOn)
      .Field("endsOn", a.EndsOn)
      .Field("periodMonths", a.PeriodMonths)
      .Field("creditCapMinutes", a.CreditCapMinutes)
      .Field("debitCapMinutes", a.DebitCapMinutes)
      .Key("fictitiousNormalMinutes")
      .Ints(a.FictitiousMinutes)
      .Field("frameStartsMinutes", a.FrameStartsMinutes)
      .Field("frameEndsMinutes", a.FrameEndsMinutes)
      .Field("wholeDayConsumption", a.WholeDayConsumption)
      .EndObject();
}

// Target and absence minutes may be null, which is a different statement from 0 and gives a
// different digest; the other minute figures always hold a number.
void writeDay(json::Writer& w, const Day& d) {
  w.BeginObject()
      .Field("day", d.Day)
      .Field("kind", d.Kind)
      .NullableField("targetMinutes", d.TargetMinutes)
      .Field("recordedMinutes", d.RecordedMinutes)
      .NullableField("absenceMinutes", d.AbsenceMinutes)
      .Field("excludedMinutes", d.ExcludedMinutes)
      .Key("spans")
      .BeginArray();
  for (const Span& s : d.Spans) {
    w.BeginObject().Field("startTime", s.StartTime).Field("endTime", s.EndTime).EndObject();
  }
  w.EndArray()
      .Field("breakMinutes", d.BreakMinutes)
      .Field("isHoliday", d.IsHoliday)
      .Field("note", d.Note)
      .Key("violations")
      .Strings(d.Violations)
      .EndObject();
}

}  // namespace

// Takes its argument by value, so SnapshotOf can move its result in while Encode and compared pass
// a snapshot that must stay unchanged. Contracts and agreements are not sorted: their order is
// part of the encoded text and of the comparison.
Snapshot Normalize(Snapshot s) {
  std::stable_sort(s.Absences.begin(), s.Absences.end(),
                   [](const AbsenceSnapshot& a, const AbsenceSnapshot& b) { return a.Kind < b.Kind; });
  std::stable_sort(s.Days.begin(), s.Days.end(),
                   [](const Day& a, const Day& b) { return a.Day < b.Day; });
  return s;
}

Snapshot SnapshotOf(const Statement& st) {
  Snapshot s;
  // Copies all shared figures in one assignment, so a member added to MonthFigures arrives here by
  // itself. Encode and Compare name their fields one by one and must be extended by hand.
  static_cast<MonthFigures&>(s) = st;
  s.VacationBalance = {fractionPtr(st.VacationBalance.Weeks.Opt()), fractionPtr(st.VacationBalance.Days.Opt()),
                       fractionPtr(st.VacationBalance.Minutes.Opt())};
  for (const AbsenceTotal& a : st.Absences) {
    s.Absences.push_back({a.Kind, a.Treatment, a.Minutes, fractionOf(a.Days.Opt())});
    // The total of absence minutes is not among the shared figures and is built up here: absences
    // of 480 and 240 minutes add 720.
    s.AbsenceMinutes += a.Minutes;
  }
  for (const ContractSegment& c : st.Contracts) {
    // The reference holds only until the list grows again, so each segment is filled completely
    // before the next one is appended.
    ContractSnapshot& cs = s.Contracts.emplace_back();
    cs.StartsOn = c.StartsOn;
    cs.EndsOn = c.EndsOn;
    cs.WeekdayMinutes = c.WeekdayMinutes;
    cs.ReferenceMinutesPerWeek = c.ReferenceMinutesPerWeek;
    cs.WorkloadPercent = c.WorkloadPercent;
    // Without this test, weeks that were never stated would come out of fractionOf as 0/1, that
    // is, as an agreement on zero weeks.
    if (c.AgreedWeeks.Stated()) cs.AgreedWeeks = fractionOf(c.AgreedWeeks.Opt());
    cs.HoursDeductionAgreed = c.HoursDeductionAgreed;
    cs.WeeklyWageCents = c.WeeklyWageCents;
    if (c.Supplement) cs.Supplement = SupplementSnapshot{c.Supplement->StatedInContract, c.Supplement->StatedOnEveryPayslip};
    cs.Reduction = c.Reduction;
    // Carried along for users of the snapshot, though Encode does not write it and Compare clears
    // it.
    cs.EmploymentPeriodID = c.EmploymentPeriodID;
  }
  s.Agreements = st.Agreements;
  // Sorting here lets Encode recognise the snapshot as normalised and work without a copy.
  return Normalize(std::move(s));
}

Snapshot ErrorSnapshot(std::string_view first, std::string_view last, std::string_view note, std::string_view error,
                       bool holidays_known) {
  Snapshot s;
  s.Month = first;
  s.StartsOn = first;
  s.EndsOn = last;
  s.Note = note;
  s.Error = error;
  s.HolidaysKnown = holidays_known;
  // Set explicitly so that the source is one of the three named values even though nothing was
  // computed. The figures not set here keep their defaults, and with no days or absences there is
  // nothing to sort.
  s.Overtime.Source = kSourceNone;
  return s;
}

namespace {

// Must test the same lists by the same keys as Normalize. If the two drift apart, Encode could
// write an unsorted snapshot as it stands, and its digest would depend on the order in which the
// rows arrived.
bool normalized(const Snapshot& s) {
  return std::is_sorted(s.Absences.begin(), s.Absences.end(),
                        [](const AbsenceSnapshot& a, const AbsenceSnapshot& b) { return a.Kind < b.Kind; }) &&
         std::is_sorted(s.Days.begin(), s.Days.end(),
                        [](const Day& a, const Day& b) { return a.Day < b.Day; });
}

}  // namespace

std::string Encode(const Snapshot& in) {
  // Snapshots made here are normalised already: copy only the others.
  std::optional<Snapshot> copy;
  if (!normalized(in)) copy = Normalize(in);
  // Both branches are existing objects, so this binds a reference and copies nothing; the optional
  // is declared outside the branch so that it outlives that reference.
  const Snapshot& s = copy ? *copy : in;
  std::string out;
  // Only a first estimate to spare reallocations: 31 days reserve 512 + 7936 = 8448 bytes, and the
  // text may still grow beyond that.
  out.reserve(512 + s.Days.size() * 256);
  json::Writer w(&out);
  // Digest hashes exactly these bytes. Renaming, reordering, adding or dropping a field changes
  // the digest of a month whose figures are the same, so digests taken before such a change no
  // longer match.
  w.BeginObject()
      .Field("month", s.Month)
      .Field("startsOn", s.StartsOn)
      .Field("endsOn", s.EndsOn)
      .Field("note", s.Note)
      .Field("error", s.Error)
      .Field("holidaysKnown", s.HolidaysKnown)
      .Field("hasGap", s.HasGap)
      .Field("azgViolationDays", s.AzgViolationDays)
      .Field("targetMinutes", s.TargetMinutes)
      .Field("recordedMinutes", s.RecordedMinutes)
      .Field("differenceMinutes", s.DifferenceMinutes)
      .Field("absenceMinutes", s.AbsenceMinutes)
      .NullableField("vacationTakenMinutes", s.VacationTakenMinutes)
      .Key("vacationBalance")
      .BeginObject()
      .NullableField("weeks", s.VacationBalance.Weeks, writeFraction)
      .NullableField("days", s.VacationBalance.Days, writeFraction)
      .NullableField("minutes", s.VacationBalance.Minutes, writeFraction)
      .EndObject()
      .Key("overtime")
      .BeginObject()
      .Field("openingMinutes", s.Overtime.OpeningMinutes)
      .Field("earnedMinutes", s.Overtime.EarnedMinutes)
      .Field("payoutMinutes", s.Overtime.PayoutMinutes)
      .Field("lieuMinutes", s.Overtime.LieuMinutes)
      .Field("closingMinutes", s.Overtime.ClosingMinutes)
      .Field("source", s.Overtime.Source)
      .Field("settlementId", s.Overtime.SettlementID)
      .EndObject()
      .NullableField("flextime", s.Flextime, writeFlextime)
      .Key("absences")
      .BeginArray();
  for (const AbsenceSnapshot& a : s.Absences) {
    w.BeginObject().Field("kind", a.Kind).Field("treatment", a.Treatment).Field("minutes", a.Minutes).Key("days");
    // The fraction is the value of the "days" key just written, so nothing may be written between
    // the two.
    writeFraction(w, a.Days);
    w.EndObject();
  }
  w.EndArray().Key("contracts").BeginArray();
  for (const ContractSnapshot& c : s.Contracts) writeContract(w, c);
  w.EndArray().Key("agreements").BeginArray();
  for (const Agreement& a : s.Agreements) writeAgreement(w, a);
  w.EndArray().Key("days").BeginArray();
  for (const Day& d : s.Days) writeDay(w, d);
  w.EndArray().EndObject();
  return out;
}

// As Encode sorts first, the order in which distinct days or absence kinds were listed does not
// affect the digest; the order of contracts and agreements does.
std::string Digest(const Snapshot& s) { return blob::Sha256Hex(Encode(s)); }

namespace {

// Both lists as tables by key (a later entry replaces an earlier one), and
// make(key, before, after) for every key, in ascending order, whose entries
// are not equal on both sides.
template <class T, class Make>
void keyedChanges(const std::vector<T>& before, const std::vector<T>& after, std::string T::*key, Make make) {
  // The tables hold pointers into the two lists and copy no entries, so both lists must outlive
  // the call and stay unchanged while make runs.
  std::map<std::string, const T*> a, b;
  for (const T& v : before) a[v.*key] = &v;
  for (const T& v : after) b[v.*key] = &v;
  // Each key comes from at least one of the tables, so from and to are never both null when make
  // is called.
  for (const std::string& k : unionKeys(a, b)) {
    auto x = a.find(k);
    auto y = b.find(k);
    const T* from = x == a.end() ? nullptr : x->second;
    const T* to = y == b.end() ? nullptr : y->second;
    // An entry present on one side only is always reported, even if all its figures are zero.
    if (from && to && *from == *to) continue;
    make(k, from, to);
  }
}

// The snapshot normalised, the ids of the rows its segments came from
// cleared: they are not figures.
Snapshot compared(const Snapshot& in) {
  Snapshot s = Normalize(in);
  // Contract segments are compared as whole records, so an id left in place would report a change
  // where only the stored row was replaced.
  for (ContractSnapshot& c : s.Contracts) c.EmploymentPeriodID.clear();
  for (Agreement& a : s.Agreements) a.FlextimeAgreementID.clear();
  return s;
}

void addChange(std::vector<NumberChange>& out, std::string_view field, std::optional<int64_t> before,
               std::optional<int64_t> after) {
  // Null and 0 count as different. Plain totals convert to optionals that hold a value, so for
  // them only the number decides.
  if (before != after) out.push_back({std::string(field), before, after});
}

std::vector<std::string> spanTexts(const Day* d) {
  std::vector<std::string> out;
  // A day missing on one side gives an empty list, the same as a day without spans.
  if (!d) return out;
  for (const Span& s : d->Spans) out.push_back(s.StartTime + "\u2013" + s.EndTime);
  return out;
}

bool spansDiffer(const Day* a, const Day* b) {
  // A lasting empty list gives the references below something to bind to when a day is missing.
  static const std::vector<Span> kNone;
  const auto& sa = a ? a->Spans : kNone;
  const auto& sb = b ? b->Spans : kNone;
  // A different break total is enough on its own, even with equal spans. A missing day counts as
  // no spans and no break, so adding a day that has neither leaves the flag false.
  return sa != sb || (a ? a->BreakMinutes : 0) != (b ? b->BreakMinutes : 0);
}

DayChange dayChange(const std::string& date, const Day* a, const Day* b) {
  DayChange c;
  c.Day = date;
  c.SpansChanged = spansDiffer(a, b);
  // Both lists are filled or neither is: an unchanged day carries no span texts, which does not
  // mean that it has no spans.
  if (c.SpansChanged) {
    c.SpansBefore = spanTexts(a);
    c.SpansAfter = spanTexts(b);
  }
  if (a) {
    c.KindBefore = a->Kind;
    c.IsHolidayBefore = a->IsHoliday;
    c.NoteBefore = a->Note;
  }
  if (b) {
    c.KindAfter = b->Kind;
    c.IsHolidayAfter = b->IsHoliday;
    c.NoteAfter = b->Note;
  }
  static const std::vector<std::string> kNone;
  const auto& va = a ? a->Violations : kNone;
  const auto& vb = b ? b->Violations : kNone;
  // The lists are compared in order, so the same findings in another sequence count as a change.
  if (va != vb) {
    c.ViolationsBefore = va;
    c.ViolationsAfter = vb;
  }
  using Opt = std::optional<int64_t>;
  // For a missing day each figure is null and not 0: a day added with 0 recorded minutes is
  // reported as a change from null to 0. Target and absence minutes are optionals already; the
  // other two are wrapped to get the same effect.
  addChange(c.Figures, kFieldTargetMinutes, a ? a->TargetMinutes : Opt(), b ? b->TargetMinutes : Opt());
  addChange(c.Figures, kFieldRecordedMinutes, a ? Opt(a->RecordedMinutes) : Opt(), b ? Opt(b->RecordedMinutes) : Opt());
  addChange(c.Figures, kFieldAbsenceMinutes, a ? a->AbsenceMinutes : Opt(), b ? b->AbsenceMinutes : Opt());
  addChange(c.Figures, kFieldExcludedMinutes, a ? Opt(a->ExcludedMinutes) : Opt(), b ? Opt(b->ExcludedMinutes) : Opt());
  return c;
}

}  // namespace

Diff Compare(const Snapshot& before, const Snapshot& after) {
  // Named copies, not temporaries in the calls below, because keyedChanges keeps pointers into
  // their lists while it runs.
  const Snapshot a = compared(before);
  const Snapshot b = compared(after);
  Diff d;
  addChange(d.Totals, kFieldTargetMinutes, a.TargetMinutes, b.TargetMinutes);
  addChange(d.Totals, kFieldRecordedMinutes, a.RecordedMinutes, b.RecordedMinutes);
  addChange(d.Totals, kFieldDifferenceMinutes, a.DifferenceMinutes, b.DifferenceMinutes);
  addChange(d.Totals, kFieldAbsenceMinutes, a.AbsenceMinutes, b.AbsenceMinutes);
  // Overtime is compared field by field, not as a record. The correction, its note and the
  // forfeited minutes are not compared themselves; they show through the earned and closing
  // minutes.
  addChange(d.Totals, kFieldOvertimeOpeningMinutes, a.Overtime.OpeningMinutes, b.Overtime.OpeningMinutes);
  addChange(d.Totals, kFieldOvertimeEarnedMinutes, a.Overtime.EarnedMinutes, b.Overtime.EarnedMinutes);
  addChange(d.Totals, kFieldOvertimePayoutMinutes, a.Overtime.PayoutMinutes, b.Overtime.PayoutMinutes);
  addChange(d.Totals, kFieldOvertimeLieuMinutes, a.Overtime.LieuMinutes, b.Overtime.LieuMinutes);
  addChange(d.Totals, kFieldOvertimeClosingMinutes, a.Overtime.ClosingMinutes, b.Overtime.ClosingMinutes);
  addChange(d.Totals, kFieldVacationTakenMinutes, a.VacationTakenMinutes, b.VacationTakenMinutes);
  addChange(d.Totals, kFieldAzgViolationDays, a.AzgViolationDays, b.AzgViolationDays);

  // The values go in as start before, start after, end before, end after. All four are texts, so a
  // swapped pair would still compile.
  if (a.StartsOn != b.StartsOn || a.EndsOn != b.EndsOn) d.Period = PeriodChange{a.StartsOn, b.StartsOn, a.EndsOn, b.EndsOn};
  const bool sourceChanged = a.Overtime.Source != b.Overtime.Source;
  if (sourceChanged) {
    d.OvertimeSourceBefore = a.Overtime.Source;
    d.OvertimeSourceAfter = b.Overtime.Source;
  }
  // Kept as a flag for the final result, because an id may be empty on one side and its text alone
  // would not show that it changed.
  const bool settlementChanged = a.Overtime.SettlementID != b.Overtime.SettlementID;
  if (settlementChanged) {
    d.OvertimeSettlementIDBefore = a.Overtime.SettlementID;
    d.OvertimeSettlementIDAfter = b.Overtime.SettlementID;
  }
  if (a.Note != b.Note) d.Note = TextChange{a.Note, b.Note};
  if (a.Error != b.Error) d.Error = TextChange{a.Error, b.Error};
  if (a.HolidaysKnown != b.HolidaysKnown || a.HasGap != b.HasGap) {
    d.Flags = FlagsChange{a.HolidaysKnown, b.HolidaysKnown, a.HasGap, b.HasGap};
  }
  if (a.VacationBalance != b.VacationBalance) d.VacationBalance = BalanceChange{a.VacationBalance, b.VacationBalance};
  // A flextime period present on one side only also counts as a change.
  if (a.Flextime != b.Flextime) d.Flextime = FlextimeChange{a.Flextime, b.Flextime};
  // Each side's complete list is stored, not just the segments that differ, and a different order
  // alone is a change.
  if (a.Contracts != b.Contracts) d.Contracts = ContractsChange{a.Contracts, b.Contracts};
  if (a.Agreements != b.Agreements) d.Agreements = AgreementsChange{a.Agreements, b.Agreements};

  // A kind listed twice in one snapshot is compared by its last entry only. The changes come out
  // in ascending order of kind.
  keyedChanges(a.Absences, b.Absences, &AbsenceSnapshot::Kind,
               [&](const std::string& kind, const AbsenceSnapshot* x, const AbsenceSnapshot* y) {
                 AbsenceChange& c = d.Absences.emplace_back();
                 c.Kind = kind;
                 // For a kind that is new or gone, the fields of the missing side keep their
                 // defaults.
                 if (x) {
                   c.TreatmentBefore = x->Treatment;
                   c.MinutesBefore = x->Minutes;
                   c.DaysBefore = x->Days;
                 }
                 if (y) {
                   c.TreatmentAfter = y->Treatment;
                   c.MinutesAfter = y->Minutes;
                   c.DaysAfter = y->Days;
                 }
               });
  keyedChanges(a.Days, b.Days, &Day::Day,
               [&](const std::string& date, const Day* x, const Day* y) {
                 d.Days.push_back(dayChange(date, x, y));
               });

  // Must come after all the sections are filled. A section added to the comparison has to be named
  // here too, or a difference in it alone would leave the result marked as unchanged.
  d.Changed = !d.Totals.empty() || !d.Absences.empty() || !d.Days.empty() || d.Period || d.Note || d.Error ||
              d.Flags || d.VacationBalance || d.Flextime || d.Contracts || d.Agreements || sourceChanged ||
              settlementChanged;
  return d;
}

}  // namespace daze::worktimestatement
