// Time settlements: the facts of a period, the stored documents and the API
// record of a row.
#include <fmt/format.h>

#include "base/json/fields.h"
#include "base/json/json.h"
#include "base/json/writer.h"
#include "domains/reckoning/reckoning.h"
#include "domains/reckoning/settlement.h"
#include "domains/reckoning/worktimelaw/targets.h"
#include "domains/reckoning/worktimestore/worktimestore.h"
#include "domains/recording/daykind/daykind.h"
#include "domains/staff/staffstore/staffstore.h"
#include "frame/helpers.h"

namespace daze::reckoning {

namespace {

// The statute arithmetic in Summarize takes dates as text, so a period without an end becomes an
// empty EndsOn. WeekdayMinutes is filled by position, Monday first and Sunday last; reordering the
// entries would shift every target to another weekday without a compile error.
worktimelaw::Period periodOf(const staffstore::EmploymentPeriod& p) {
  return {.StartsOn = FormatDate(p.StartsOn),
          .EndsOn = p.EndsOn ? FormatDate(*p.EndsOn) : std::string(),
          .WeekdayMinutes = {p.MinutesMon, p.MinutesTue, p.MinutesWed, p.MinutesThu, p.MinutesFri, p.MinutesSat,
                             p.MinutesSun}};
}

// Same shape as periodOf: an agreement with no end gets an empty EndsOn, and the minutes go in by
// position from Monday to Sunday. They are the agreement's fictitious minutes, kept apart from the
// contract minutes because Summarize receives both lists separately.
worktimelaw::Agreement agreementOf(const staffstore::FlextimeAgreement& a) {
  return {.StartsOn = FormatDate(a.StartsOn),
          .EndsOn = a.EndsOn ? FormatDate(*a.EndsOn) : std::string(),
          .WeekdayMinutes = {a.FictitiousMinutesMon, a.FictitiousMinutesTue, a.FictitiousMinutesWed,
                             a.FictitiousMinutesThu, a.FictitiousMinutesFri, a.FictitiousMinutesSat,
                             a.FictitiousMinutesSun}};
}

// ---------------------------------------------------------------------------
// Writing

void writeOptionalInt(json::Writer& w, std::string_view key, const std::optional<int64_t>& v) {
  // The key is written before the value is tested, so the member is present in the document either
  // way. An absent value goes out as null and not as 0, which lets optionalInteger read it back as
  // absent.
  w.Key(key);
  if (v) {
    w.Int(*v);
  } else {
    w.Null();
  }
}

void writeFacts(json::Writer& w, const apigen::TimeSettlementFacts& f) {
  // Members are written in alphabetical order, here and in each day. Absent Days are stored as an
  // empty array, so a stored document does not tell "no list" from "no days".
  w.BeginObject().Key("days").BeginArray();
  if (f.Days) {
    for (const apigen::TimeSettlementDay& d : *f.Days) {
      w.BeginObject();
      writeOptionalInt(w, "absenceMinutes", d.AbsenceMinutes);
      w.Field("day", d.Day).Field("kind", d.Kind).Field("recordedMinutes", d.RecordedMinutes);
      writeOptionalInt(w, "targetMinutes", d.TargetMinutes);
      w.EndObject();
    }
  }
  w.EndArray()
      .Field("differenceMinutes", f.DifferenceMinutes)
      .Field("generatedAt", f.GeneratedAt)
      .Field("holidaysKnown", f.HolidaysKnown)
      .Field("recordedMinutes", f.RecordedMinutes)
      .Field("targetMinutes", f.TargetMinutes)
      .EndObject();
}

// Writes just the array: the caller must have written the "lines" key inside an open object first.
// Absent lines become an empty array. The optional parameter also accepts a plain vector, which is
// copied into a temporary for the call.
void writeLines(json::Writer& w, const std::optional<std::vector<apigen::TimeSettlementLine>>& lines) {
  w.BeginArray();
  if (lines) {
    for (const apigen::TimeSettlementLine& l : *lines) {
      w.BeginObject().Field("label", l.Label).Field("minutes", l.Minutes).EndObject();
    }
  }
  w.EndArray();
}

// Runs fn against a writer over a local string and checks the writer's error once, after fn has
// finished. The write functions above therefore need no checks of their own, and text from a
// failed write is dropped instead of being returned.
template <class Fn>
Result<std::string> written(Fn&& fn) {
  std::string out;
  json::Writer w(&out);
  fn(w);
  if (w.error()) return w.error();
  return out;
}

// ---------------------------------------------------------------------------
// Reading, through the JSON kernel's field readers: missing and null
// members keep their empty value; a member of another type fails the whole
// document, with the document's own wording.

class reader {
 public:
  // The first failure of the document. The read methods go on and return partial values after a
  // failure, so a caller must test this before it uses anything the reader returned.
  Error err;

  const json::Value* member(const json::Value& obj, std::string_view key) {
    const json::Value* v = obj.Find(key);
    return v && !v->is_null() ? v : nullptr;
  }
  void wrong(std::string_view key, const json::Value& v, std::string_view want) {
    // Later failures do not replace the first one, so the reported member is the earliest in
    // reading order, not in the order of the text.
    if (!err) err = Wrap(json::FieldKindError(key, v, want), "settlement document");
  }
  // Member `key` (a plain or optional field) read by the kernel; its
  // refusal is reported as "want <want>".
  template <class T>
  void field(const json::Value& obj, std::string_view key, T* out, std::string_view want) {
    // Find is dereferenced without a test because a missing member is no error for ReadField: when
    // it fails, the member exists.
    if (json::ReadField(obj, key, out)) wrong(key, *obj.Find(key), want);
  }
  void integer(const json::Value& obj, std::string_view key, int64_t& out) { field(obj, key, &out, "an integer"); }
  void optionalInteger(const json::Value& obj, std::string_view key, std::optional<int64_t>& out) {
    field(obj, key, &out, "an integer");
  }
  void text(const json::Value& obj, std::string_view key, std::string& out) { field(obj, key, &out, "a string"); }
  void optionalText(const json::Value& obj, std::string_view key, std::optional<std::string>& out) {
    field(obj, key, &out, "a string");
  }
  void boolean(const json::Value& obj, std::string_view key, bool& out) { field(obj, key, &out, "a boolean"); }
  // Calls item(element) for each element of a list member (none when it is
  // missing or null) until the document has failed.
  template <class Fn>
  void each(const json::Value& obj, std::string_view key, Fn&& item) {
    const json::Value* v = member(obj, key);
    if (!v) return;
    // Returning err after each item is what stops the walk, since item itself returns nothing and
    // reports through the reader.
    Error e = json::ReadEach(*v, [&](const json::Value& el) -> Error {
      item(el);
      return err;
    });
    // Tells two failures apart. With "days": 5 the walk fails while err is still empty, so the
    // list itself is reported as not an array. With "days": [{"day": 5}] the item has already set
    // err, and that more precise error is kept.
    if (e && !err) wrong(key, *v, "an array");
  }
  // Returns false after recording the failure, so callers only have to leave; the error reaches
  // the decode function through err.
  bool object(std::string_view what, const json::Value& v) {
    if (v.is_object()) return true;
    wrong(what, v, "an object");
    return false;
  }

  apigen::TimeSettlementFacts facts(const json::Value& obj) {
    apigen::TimeSettlementFacts f;
    // Set before anything can fail or be missing, so facts without a "days" member decode to an
    // empty list, matching what settlementFacts builds for a period without days.
    f.Days.emplace();
    if (!object("facts", obj)) return f;
    each(obj, "days", [&](const json::Value& d) {
      // This leaves just the lambda; each() then sees err and ends the loop.
      if (!object("days[]", d)) return;
      apigen::TimeSettlementDay day;
      optionalInteger(d, "absenceMinutes", day.AbsenceMinutes);
      text(d, "day", day.Day);
      text(d, "kind", day.Kind);
      integer(d, "recordedMinutes", day.RecordedMinutes);
      optionalInteger(d, "targetMinutes", day.TargetMinutes);
      f.Days->push_back(std::move(day));
    });
    integer(obj, "differenceMinutes", f.DifferenceMinutes);
    text(obj, "generatedAt", f.GeneratedAt);
    boolean(obj, "holidaysKnown", f.HolidaysKnown);
    integer(obj, "recordedMinutes", f.RecordedMinutes);
    integer(obj, "targetMinutes", f.TargetMinutes);
    return f;
  }

  // Takes the object that holds the "lines" member, not the array. The agreed document and the
  // settled statement both carry that member, so one method serves both.
  std::vector<apigen::TimeSettlementLine> lines(const json::Value& obj) {
    std::vector<apigen::TimeSettlementLine> out;
    each(obj, "lines", [&](const json::Value& item) {
      if (!object("lines[]", item)) return;
      apigen::TimeSettlementLine l;
      text(item, "label", l.Label);
      integer(item, "minutes", l.Minutes);
      out.push_back(std::move(l));
    });
    return out;
  }
};

// The parsed document; none for null or empty text and a JSON null.
Result<std::optional<json::Value>> parsed(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::optional<json::Value>();
  auto doc = json::Parse(*text);
  if (!doc.ok()) return Wrap(doc.error(), "settlement document");
  if (doc->is_null()) return std::optional<json::Value>();
  // Every stored document has an object at its top, so a bare array or number is refused here and
  // the readers can look up members without checking again.
  if (!doc->is_object()) return Errorf("settlement document is {}, want an object", doc->kind_name());
  return std::optional<json::Value>(std::move(*doc));
}

}  // namespace

// ---------------------------------------------------------------------------
// Facts

settlementHolidayDays settlementHolidays(const Stores& stores, const Context& ctx, const dbx::Handle& q,
                                         Date first, Date last) {
  // Known starts as false, so both early returns leave it false with Err set. A caller that goes
  // by Days alone cannot tell a span without holidays from a failed lookup.
  settlementHolidayDays out;
  if (!stores.Worktime) {
    // Without a statement store there is nothing to ask, and this is reported with the same error
    // value as a missing region.
    out.Err = worktimestore::ErrNoRegion;
    return out;
  }
  auto days = stores.Worktime->holidayList(ctx, q, first, last);
  if (!days.ok()) {
    out.Err = days.error();
    return out;
  }
  out.Days = std::move(*days);
  out.Known = true;
  return out;
}

Result<apigen::TimeSettlementFacts> settlementFacts(const Stores& stores, const Context& ctx,
                                                    const dbx::Handle& q, const std::string& employee_id, Date start,
                                                    Date end, settlementHolidayDays* holidays) {
  // Contracts and agreements are fetched for the employee without regard to the span; start and
  // end go to Summarize below. All three reads use q, so they see the caller's uncommitted changes
  // when q carries a transaction.
  auto periods = staffstore::ListEmploymentPeriodsByEmployee(ctx, q.db(), employee_id);
  if (!periods.ok()) return periods.error();
  auto agreements = staffstore::ListFlextimeAgreementsByEmployee(ctx, q.db(), employee_id);
  if (!agreements.ok()) return agreements.error();
  auto days = worktimestore::ListTimeSettlementFacts(
      ctx, q.db(), {.EmployeeID = employee_id, .PeriodStart = start, .PeriodEnd = end});
  if (!days.ok()) return days.error();

  std::vector<worktimelaw::Period> contracts;
  contracts.reserve(periods->size());
  for (const staffstore::EmploymentPeriod& p : *periods) contracts.push_back(periodOf(p));
  std::vector<worktimelaw::Agreement> agreed;
  agreed.reserve(agreements->size());
  for (const staffstore::FlextimeAgreement& a : *agreements) agreed.push_back(agreementOf(a));
  // Keyed by the FormatDate text of the day, the same form in which the span is passed to
  // Summarize. A day without a row has no entry here, and a second row for one day would replace
  // the first.
  std::map<std::string, worktimelaw::Recorded> recorded;
  for (const worktimestore::sql::ListTimeSettlementFactsRow& d : *days) {
    recorded[FormatDate(d.Day)] = worktimelaw::Recorded{.Minutes = d.RecordedMinutes,
                                                        .Kind = d.Kind,
                                                        .AbsenceStartTime = d.AbsenceStartTime.value_or(""),
                                                        .AbsenceEndTime = d.AbsenceEndTime.value_or("")};
  }
  // A failed lookup does not fail the facts: the sum is then made with an empty holiday set and
  // HolidaysKnown is false. Targets may be too high in that case, so a caller that needs final
  // figures must check the flag or the holidays it gets back.
  settlementHolidayDays looked_up = settlementHolidays(stores, ctx, q, start, end);
  auto sum = worktimelaw::Summarize(FormatDate(start), FormatDate(end), contracts, recorded, looked_up.Days, agreed);
  if (!sum.ok()) return sum.error();

  apigen::TimeSettlementFacts out{.DifferenceMinutes = sum->BalanceMinutes,
                                  .GeneratedAt = frame::instantFrom(Now()),
                                  .HolidaysKnown = looked_up.Known,
                                  .RecordedMinutes = sum->RecordedMinutes,
                                  .TargetMinutes = sum->TargetMinutes};
  out.Days.emplace();
  out.Days->reserve(sum->Days.size());
  // The reference is not const because the day and kind strings are moved out; sum->Days must not
  // be read after this loop.
  for (worktimelaw::Day& d : sum->Days) {
    out.Days->push_back({.AbsenceMinutes = d.AbsenceMinutes,
                         .Day = std::move(d.Day),
                         .Kind = std::move(d.Kind),
                         .RecordedMinutes = d.RecordedMinutes,
                         .TargetMinutes = d.TargetMinutes});
  }
  // Moved out last, after Summarize and HolidaysKnown have used it. On an error return above, the
  // caller's object is left as it was.
  if (holidays) *holidays = std::move(looked_up);
  return out;
}

int64_t proposedLieuMinutes(const apigen::TimeSettlementFacts& facts) {
  int64_t sum = 0;
  if (!facts.Days) return sum;
  for (const apigen::TimeSettlementDay& d : *facts.Days) {
    // Goes by the treatment of the kind and skips days without absence minutes. Two lieu days of
    // 480 and 240 minutes and a day of 480 under another treatment give 720.
    if (d.AbsenceMinutes && daykind::TreatmentOf(d.Kind) == daykind::kLieu) sum += *d.AbsenceMinutes;
  }
  return sum;
}

// ---------------------------------------------------------------------------
// Documents

Result<std::string> encodeJSON(const apigen::TimeSettlementFacts& facts) {
  return written([&](json::Writer& w) { writeFacts(w, facts); });
}

Result<std::string> encodeJSON(const std::vector<apigen::TimeSettlementLine>& agreed_lines) {
  return written([&](json::Writer& w) {
    // The list is wrapped in an object because parsed() refuses a top-level array. One line is
    // stored as {"lines":[{"label":"Extra","minutes":60}]}, and an empty list as {"lines":[]}.
    w.BeginObject().Key("lines");
    writeLines(w, agreed_lines);
    w.EndObject();
  });
}

Result<std::string> encodeJSON(const apigen::TimeSettlementStatement& st) {
  return written([&](json::Writer& w) {
    w.BeginObject().Field("closingBalanceMinutes", st.ClosingBalanceMinutes).Field("earnedMinutes", st.EarnedMinutes);
    w.Key("facts");
    writeFacts(w, st.Facts);
    w.Field("lieuMinutes", st.LieuMinutes).Key("lines");
    writeLines(w, st.Lines);
    w.Key("note");
    // The note is written as null when absent, so an empty note and no note stay distinct when the
    // statement is read back.
    if (st.Note) {
      w.String(*st.Note);
    } else {
      w.Null();
    }
    w.Field("openingBalanceMinutes", st.OpeningBalanceMinutes).Field("payoutMinutes", st.PayoutMinutes).EndObject();
  });
}

Result<std::vector<apigen::TimeSettlementLine>> decodeAgreed(const std::optional<std::string>& text) {
  auto doc = parsed(text);
  if (!doc.ok()) return doc.error();
  if (!*doc) return std::vector<apigen::TimeSettlementLine>();
  reader r;
  std::vector<apigen::TimeSettlementLine> lines = r.lines(**doc);
  // The lines may be incomplete when a member had the wrong type, so they are returned only after
  // this test.
  if (r.err) return r.err;
  return lines;
}

Result<std::optional<apigen::TimeSettlementFacts>> decodeFacts(const std::optional<std::string>& text) {
  auto doc = parsed(text);
  if (!doc.ok()) return doc.error();
  if (!*doc) return std::optional<apigen::TimeSettlementFacts>();
  reader r;
  apigen::TimeSettlementFacts facts = r.facts(**doc);
  if (r.err) return r.err;
  return std::optional<apigen::TimeSettlementFacts>(std::move(facts));
}

// Reads every member first and tests the reader's error once at the end. If earnedMinutes and note
// both have the wrong type, the error names earnedMinutes, which is read first.
Result<std::optional<apigen::TimeSettlementStatement>> decodeStatement(const std::optional<std::string>& text) {
  auto doc = parsed(text);
  if (!doc.ok()) return doc.error();
  if (!*doc) return std::optional<apigen::TimeSettlementStatement>();
  const json::Value& obj = **doc;
  reader r;
  apigen::TimeSettlementStatement st;
  r.integer(obj, "closingBalanceMinutes", st.ClosingBalanceMinutes);
  r.integer(obj, "earnedMinutes", st.EarnedMinutes);
  if (const json::Value* facts = r.member(obj, "facts")) {
    st.Facts = r.facts(*facts);
  } else {
    // A statement without facts still gets an empty day list, the same shape r.facts gives for
    // facts without days.
    st.Facts.Days.emplace();
  }
  r.integer(obj, "lieuMinutes", st.LieuMinutes);
  st.Lines = r.lines(obj);
  r.optionalText(obj, "note", st.Note);
  r.integer(obj, "openingBalanceMinutes", st.OpeningBalanceMinutes);
  r.integer(obj, "payoutMinutes", st.PayoutMinutes);
  if (r.err) return r.err;
  return std::optional<apigen::TimeSettlementStatement>(std::move(st));
}

// The three documents are decoded before the record is built, and the first that fails is
// returned, so one damaged document keeps the whole row from being mapped. Without stored text,
// Proposal and Settled stay absent while Lines is an empty list.
Result<apigen::TimeSettlement> mapTimeSettlement(const worktimestore::sql::TimeSettlement& row) {
  auto proposal = decodeFacts(row.ProposedJson);
  if (!proposal.ok()) return proposal.error();
  auto settled = decodeStatement(row.SettledJson);
  if (!settled.ok()) return settled.error();
  auto lines = decodeAgreed(row.AgreedJson);
  if (!lines.ok()) return lines.error();
  // The balances and minutes come from the row's own columns, not from the settled statement, so a
  // draft without a statement still shows its figures.
  return apigen::TimeSettlement{
      .Audit = frame::auditOf(row.CreatedAt, row.UpdatedAt, row.UpdatedByID),
      .ClosedAt = row.ClosedAt ? std::optional<std::string>(frame::instantFrom(*row.ClosedAt)) : std::nullopt,
      .ClosedById = row.ClosedByID,
      .ClosingBalanceMinutes = row.ClosingBalanceMinutes,
      .EarnedMinutes = row.EarnedMinutes,
      .EmployeeId = row.EmployeeID,
      .Id = row.ID,
      .LieuMinutes = row.LieuMinutes,
      .Lines = std::move(*lines),
      .Note = row.Note,
      .OpeningBalanceMinutes = row.OpeningBalanceMinutes,
      .PayoutMinutes = row.PayoutMinutes,
      .PeriodEnd = FormatDate(row.PeriodEnd),
      .PeriodStart = FormatDate(row.PeriodStart),
      .Proposal = std::move(*proposal),
      .Settled = std::move(*settled),
      .Status = row.Status,
      .SupersedesId = row.SupersedesID};
}

}  // namespace daze::reckoning
