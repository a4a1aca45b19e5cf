// Writing one month as its statement row and child rows; of the child rows
// only those that changed are written.
#include <chrono>

#include "base/ids/ids.h"
#include "base/json/writer.h"
#include "base/rational/ratcol/ratcol.h"
#include "data/dbx/null.h"
#include "domains/reckoning/worktimestatement/snapshot.h"
#include "domains/reckoning/worktimestore/worktimestore.h"

namespace daze::worktimestore {

namespace ws = worktimestatement;
using namespace std::chrono;

namespace {

// The date of a "YYYY-MM-DD" text; none when it is not one.
std::optional<Date> nullDate(std::string_view text) {
  auto d = ParseDate(text);
  if (!d) return std::nullopt;
  return sys_days(*d);
}

// Used for bounds that must have a date: an empty or unreadable text becomes the given month
// bound.
Date dateOf(std::string_view text, Date fallback) { return nullDate(text).value_or(fallback); }

// The row parameters hold optionals, so an invalid column becomes none and not zero.
std::optional<int64_t> int64OrNil(ratcol::NullInt64 v) {
  if (!v.Valid) return std::nullopt;
  return v.Int64;
}

// A JSON array of row objects, one per element, written by `row`.
template <class T, class Fn>
Result<std::string> encodeRows(const std::vector<T>& items, Fn row) {
  // The writer appends to this string through the pointer, so it has to outlive the writer. An
  // empty list still gives an empty array.
  std::string out;
  json::Writer w(&out);
  w.BeginArray();
  for (size_t i = 0; i < items.size(); i++) {
    w.BeginObject();
    row(w, items[i], i);
    w.EndObject();
  }
  w.EndArray();
  // Errors of the single fields are not looked at where they are written; the writer is asked
  // once, after the whole array.
  if (w.error()) return w.error();
  return out;
}

// The key is written even without a value, so every row object has the same keys and none becomes
// null, not 0.
void fieldOpt(json::Writer& w, std::string_view key, const std::optional<int64_t>& v) {
  w.Key(key);
  if (v) {
    w.Int(*v);
  } else {
    w.Null();
  }
}

// For texts where empty means absent, such as notes and ids of source rows; they become null.
void fieldText(json::Writer& w, std::string_view key, const std::string& v) {
  w.Key(key);
  if (v.empty()) {
    w.Null();
  } else {
    w.String(v);
  }
}

// A fraction goes into two integer columns and so is not rounded; a side that ratcol marks invalid
// is written as null.
void fieldRat(json::Writer& w, std::string_view num, std::string_view den, const vacation::OptRat& r) {
  auto [n, d] = ratcol::Cols(r);
  fieldOpt(w, num, int64OrNil(n));
  fieldOpt(w, den, int64OrNil(d));
}

// The statement row of a month that has no statement: its bounds and the
// error's digest.
sql::UpsertWorktimeStatementParams errorRow(const std::string& employee_id, Date first, Date last,
                                            const std::string& error, bool holidays_known, const std::string& note,
                                            SysTime computed_at) {
  // Also the starting row of a computed month: putStatement then writes its figures over it. What
  // neither sets keeps the default of the parameters.
  sql::UpsertWorktimeStatementParams p;
  p.ID = ids::New();
  p.EmployeeID = employee_id;
  p.Month = first;
  p.ComputedAt = computed_at;
  // The digest covers the bounds, the note, the error and the holiday knowledge but not the
  // computation time, so the same failure computed again gives the same digest.
  p.Digest = ws::Digest(ws::Normalize(ws::ErrorSnapshot(FormatDate(first), FormatDate(last), note, error,
                                                          holidays_known)));
  p.Error = dbx::NullString(error);
  p.StartsOn = first;
  p.EndsOn = last;
  // With this source the month passes on no carry, whatever its closing minutes hold.
  p.OvertimeSource = std::string(ws::kSourceNone);
  p.HolidaysKnown = holidays_known;
  return p;
}

// Called only for a statement with a flextime part; otherwise these columns keep their defaults.
void putFlextime(sql::UpsertWorktimeStatementParams& p, const ws::Flextime& f) {
  p.FlextimePeriodStartsOn = nullDate(f.PeriodStartsOn);
  p.FlextimePeriodEndsOn = nullDate(f.PeriodEndsOn);
  p.FlextimePeriodMonths = f.PeriodMonths;
  p.FlextimeCreditCapMinutes = f.CreditCapMinutes;
  p.FlextimeDebitCapMinutes = f.DebitCapMinutes;
  // Null as long as the text holds no date.
  p.FlextimeSettledOn = nullDate(f.SettledOn);
  p.FlextimeClosingBalanceMinutes = f.ClosingBalanceMinutes;
  p.FlextimeCarriedMinutes = f.CarriedMinutes;
  p.FlextimeExcessMinutes = f.ExcessMinutes;
  p.FlextimeOverDebitMinutes = f.OverDebitMinutes;
  p.FlextimeMonthExcludedMinutes = f.MonthExcludedMinutes;
  // Joins the findings with commas, two of them as "a,b". It appends, so the row must come in with
  // this field still empty, as errorRow leaves it.
  for (size_t i = 0; i < f.MonthFindings.size(); i++) {
    if (i > 0) p.FlextimeMonthFindings += ",";
    p.FlextimeMonthFindings += f.MonthFindings[i];
  }
}

// The statement's figures over the row of its month.
void putStatement(sql::UpsertWorktimeStatementParams& p, const ws::Statement& st, Date first, Date last) {
  // Replaces the digest errorRow took. It is made from st as it stands here, so st must be
  // complete, its note included, before this call.
  p.Digest = ws::Digest(ws::SnapshotOf(st));
  // The statement may name bounds of its own; the calendar month's stand in where it has none.
  p.StartsOn = dateOf(st.StartsOn, first);
  p.EndsOn = dateOf(st.EndsOn, last);
  p.TargetMinutes = st.TargetMinutes;
  p.RecordedMinutes = st.RecordedMinutes;
  p.DifferenceMinutes = st.DifferenceMinutes;
  const ws::Overtime& ot = st.Overtime;
  p.OvertimeOpeningMinutes = ot.OpeningMinutes;
  p.OvertimeEarnedMinutes = ot.EarnedMinutes;
  p.OvertimePayoutMinutes = ot.PayoutMinutes;
  p.OvertimeLieuMinutes = ot.LieuMinutes;
  p.OvertimeForfeitedMinutes = ot.ForfeitedMinutes;
  p.OvertimeClosingMinutes = ot.ClosingMinutes;
  // Decides whether the closing minutes above count as a carry: with kSourceNone the readers of
  // stored carries ignore them.
  p.OvertimeSource = ot.Source;
  p.SettlementID = dbx::NullString(ot.SettlementID);
  p.OvertimeCorrectionMinutes = ot.CorrectionMinutes;
  p.OvertimeCorrectionNote = dbx::NullString(ot.CorrectionNote);
  p.VacationTakenMinutes = st.VacationTakenMinutes;
  // Weeks, days and minutes are each kept as numerator and denominator, so a third of a day stays
  // exact.
  auto weeks = ratcol::Cols(st.VacationBalance.Weeks.Opt());
  auto days_cols = ratcol::Cols(st.VacationBalance.Days.Opt());
  auto minutes = ratcol::Cols(st.VacationBalance.Minutes.Opt());
  p.VacationBalanceWeeksNum = int64OrNil(weeks.first), p.VacationBalanceWeeksDen = int64OrNil(weeks.second);
  p.VacationBalanceDaysNum = int64OrNil(days_cols.first), p.VacationBalanceDaysDen = int64OrNil(days_cols.second);
  p.VacationBalanceMinutesNum = int64OrNil(minutes.first);
  p.VacationBalanceMinutesDen = int64OrNil(minutes.second);
  // The statement's own value wins over the one errorRow was given.
  p.HolidaysKnown = st.HolidaysKnown;
  p.HasGap = st.HasGap;
  if (st.Flextime) putFlextime(p, *st.Flextime);
  p.AzgViolationDays = st.AzgViolationDays;
  p.AzgChecked = st.AzgChecked;
}

// The child rows of a statement as the JSON arrays the sync takes: day
// rows, the span rows of every day in day order, absence totals, contract
// and agreement segments.
Result<sql::SyncWorktimeStatementChildrenParams> childRows(const std::string& sid, const ws::Statement& st, Date first,
                                                           Date last) {
  // Points into st instead of copying; the rows are encoded before this function returns, while st
  // is still alive.
  struct spanRow {
    const std::string* day;
    const ws::Span* span;
    int64_t order;
  };
  std::vector<spanRow> spans;
  for (const auto& d : st.Days) {
    // The order starts again at 0 for each day: two spans on one day get 0 and 1, the first span
    // of the next day 0.
    for (size_t i = 0; i < d.Spans.size(); i++) spans.push_back({&d.Day, &d.Spans[i], static_cast<int64_t>(i)});
  }
  auto day_rows = encodeRows(st.Days, [&](json::Writer& w, const ws::Day& d, size_t) {
    // Ids are drawn anew at each computation, here and in the other child rows, so a differing id
    // does not mean that the row's content changed.
    w.Field("id", ids::New()).Field("day", d.Day).Field("kind", d.Kind);
    fieldOpt(w, "target_minutes", d.TargetMinutes);
    w.Field("recorded_minutes", d.RecordedMinutes);
    fieldOpt(w, "absence_minutes", d.AbsenceMinutes);
    w.Field("break_minutes", d.BreakMinutes).Field("is_holiday", d.IsHoliday);
    fieldText(w, "note", d.Note);
    std::string violations;
    // Without violations this stays an empty text, unlike the note, which becomes null.
    for (size_t i = 0; i < d.Violations.size(); i++) violations += (i ? "," : "") + d.Violations[i];
    w.Field("excluded_minutes", d.ExcludedMinutes).Field("azg_violations", violations);
  });
  auto span_rows = encodeRows(spans, [&](json::Writer& w, const spanRow& s, size_t) {
    w.Field("id", ids::New()).Field("day", *s.day);
    w.Field("sort_order", s.order).Field("start_time", s.span->StartTime).Field("end_time", s.span->EndTime);
  });
  auto absence_rows = encodeRows(st.Absences, [&](json::Writer& w, const ws::AbsenceTotal& a, size_t) {
    auto [num, den] = ratcol::DaysCols(a.Days.Opt());
    w.Field("id", ids::New()).Field("kind", a.Kind);
    w.Field("treatment", a.Treatment).Field("minutes", a.Minutes).Field("days_num", num).Field("days_den", den);
  });
  // Serves contract and agreement segments alike; a missing bound becomes the month's first or
  // last day, so both dates are always written.
  auto span_of = [&](json::Writer& w, const auto& s) {
    w.Field("starts_on", FormatDate(dateOf(s.StartsOn, first))).Field("ends_on", FormatDate(dateOf(s.EndsOn, last)));
  };
  auto contract_rows = encodeRows(st.Contracts, [&](json::Writer& w, const ws::ContractSegment& c, size_t i) {
    // The position in the statement's list is stored, since rows in a table have no order of their
    // own.
    w.Field("id", ids::New()).Field("sort_order", static_cast<int64_t>(i));
    fieldText(w, "employment_period_id", c.EmploymentPeriodID);
    span_of(w, c);
    static constexpr std::string_view kDays[] = {"minutes_mon", "minutes_tue", "minutes_wed", "minutes_thu",
                                                 "minutes_fri", "minutes_sat", "minutes_sun"};
    // Index 0 is Monday: the column names and WeekdayMinutes have to stay in the same order.
    for (size_t k = 0; k < 7; k++) w.Field(kDays[k], c.WeekdayMinutes[k]);
    w.Field("reference_minutes_per_week", c.ReferenceMinutesPerWeek).Field("workload_percent", c.WorkloadPercent);
    fieldRat(w, "agreed_weeks_num", "agreed_weeks_den", c.AgreedWeeks.Opt());
    w.Field("hours_deduction_agreed", c.HoursDeductionAgreed);
    fieldOpt(w, "weekly_wage_cents", c.WeeklyWageCents);
    // Null in both columns says that the contract has no supplement, which differs from a
    // supplement with both answers false.
    if (c.Supplement) {
      w.Field("supplement_stated_in_contract", c.Supplement->StatedInContract);
      w.Field("supplement_stated_on_every_payslip", c.Supplement->StatedOnEveryPayslip);
    } else {
      w.Key("supplement_stated_in_contract").Null();
      w.Key("supplement_stated_on_every_payslip").Null();
    }
    w.Field("reduction", c.Reduction);
  });
  auto agreement_rows = encodeRows(st.Agreements, [&](json::Writer& w, const ws::AgreementSegment& a, size_t i) {
    w.Field("id", ids::New()).Field("sort_order", static_cast<int64_t>(i));
    fieldText(w, "flextime_agreement_id", a.FlextimeAgreementID);
    span_of(w, a);
    w.Field("period_months", a.PeriodMonths)
        .Field("credit_cap_minutes", a.CreditCapMinutes)
        .Field("debit_cap_minutes", a.DebitCapMinutes);
    static constexpr std::string_view kDays[] = {
        "fictitious_minutes_mon", "fictitious_minutes_tue", "fictitious_minutes_wed", "fictitious_minutes_thu",
        "fictitious_minutes_fri", "fictitious_minutes_sat", "fictitious_minutes_sun"};
    // Monday first here too, matched to the names by index alone.
    for (size_t k = 0; k < 7; k++) w.Field(kDays[k], a.FictitiousMinutes[k]);
    w.Field("frame_starts_minutes", a.FrameStartsMinutes)
        .Field("frame_ends_minutes", a.FrameEndsMinutes)
        .Field("whole_day_consumption", a.WholeDayConsumption);
  });
  // All five arrays are checked before any is dereferenced below; the first error in this order is
  // returned and no child row is synced.
  for (const Result<std::string>* rows : {&day_rows, &span_rows, &absence_rows, &contract_rows, &agreement_rows}) {
    if (!rows->ok()) return rows->error();
  }
  return sql::SyncWorktimeStatementChildrenParams{.WorktimeStatementID = sid,
                                                  .Days = *day_rows,
                                                  .Spans = *span_rows,
                                                  .Absences = *absence_rows,
                                                  .Contracts = *contract_rows,
                                                  .Agreements = *agreement_rows};
}

}  // namespace

Result<std::vector<sql::ListWorktimeStatementsRow>> ListStatements(const Context& ctx, dbx::DBTX& db,
                                                                   const sql::ListWorktimeStatementsParams& p) {
  return sql::Queries(db).ListWorktimeStatements(ctx, p);
}

Error writeStatement(const Context& ctx, const dbx::Handle& q, const std::string& employee_id, SysTime month,
                     std::optional<ws::Statement> st, const std::string& error, bool holidays_known,
                     const std::string& note, SysTime computed_at) {
  // The month must be midnight UTC of its first day: the value is only cut to its date, not moved
  // back to the first.
  Date first = floor<days>(month);
  year_month_day ymd(first);
  Date last = sys_days(ymd.year() / ymd.month() / std::chrono::last);

  // Both outcomes start from the error row; for a computed month `error` is empty and the figures
  // follow.
  sql::UpsertWorktimeStatementParams p = errorRow(employee_id, first, last, error, holidays_known, note, computed_at);
  if (st) {
    // The note comes from the stored facts, not from the computation, and has to be in place
    // before putStatement takes the digest.
    st->Note = note;
    putStatement(p, *st, first, last);
  }

  auto id = sql::Queries(q.db()).UpsertWorktimeStatement(ctx, p);
  if (!id.ok()) return id.error();
  // The child rows hang on the id the upsert returns, not on the one errorRow drew.
  const std::string& sid = *id;
  // The sync also runs for an error month, with empty arrays, so that child rows of an earlier
  // computed statement do not stay behind.
  if (!st) {
    return sql::Queries(q.db()).SyncWorktimeStatementChildren(
        ctx, {.WorktimeStatementID = sid, .Days = "[]", .Spans = "[]", .Absences = "[]", .Contracts = "[]",
              .Agreements = "[]"});
  }
  auto children = childRows(sid, *st, first, last);
  // The statement row is already written here, so the caller must let this error end its
  // transaction.
  if (!children.ok()) return children.error();
  return sql::Queries(q.db()).SyncWorktimeStatementChildren(ctx, *children);
}

}  // namespace daze::worktimestore
