// Recomputing an employee's months under the employee's lock, from the
// earliest touched month through the current one.
#include <chrono>

#include "core/errors.h"
#include "dbx/tx.h"
#include "timekeeping/worktimestatement/compute.h"
#include "timekeeping/worktimestore/worktimestore.h"

namespace daze::worktimestore {

namespace ws = worktimestatement;
using namespace std::chrono;

namespace {

// The facts are read this far around the recomputed months: the look-back
// of the weekly and averaging limits, and the week the last month ends in.
constexpr days kLookBack{119};
constexpr days kLookAhead{7};
// The start of the fact range in RecomputeAll, which has no earliest month to go by until the
// facts are loaded.
const Date kRecomputeEpochDay = sys_days(year(1970) / January / 1);

// Takes any instant within the month. "last" resolves leap years: 2024-02-10 gives 2024-02-29.
Date lastDayOf(SysTime month) {
  year_month_day ymd(floor<days>(month));
  return sys_days(ymd.year() / ymd.month() / std::chrono::last);
}

// Steps by whole months from year and month alone, so 2025-01-31 gives 2024-12-01 and never a day
// the shorter month lacks.
SysTime previousMonth(SysTime month) {
  year_month_day ymd(floor<days>(month));
  return instantOf(sys_days((ymd.year() / ymd.month() - months(1)) / 1));
}

SysTime nextMonth(SysTime month) {
  year_month_day ymd(floor<days>(month));
  return instantOf(sys_days((ymd.year() / ymd.month() + months(1)) / 1));
}

// Both locks of the employee, in this order.
Error lockEmployee(const Context& ctx, const db::Queries& q, const std::string& employee_id) {
  if (Error err = q.LockWorktimeEmployee(ctx, employee_id)) return err;
  // Called for the locks alone; the rows are dropped and only a failure counts. A fixed order
  // matters because two transactions taking the same locks in opposite orders can deadlock.
  auto rows = q.LockWorktimeStatements(ctx, employee_id);
  return rows.ok() ? Error() : rows.error();
}

// Without a source there is no balance to pass on, which is not the same as a balance of 0
// minutes: that one is carried.
std::optional<int64_t> closingCarry(const ws::Statement& st) {
  if (st.Overtime.Source == ws::kSourceNone) return std::nullopt;
  return st.Overtime.ClosingMinutes;
}

// The months the facts cover, through the current month at most.
std::vector<SysTime> coveredMonths(const inputs& facts, SysTime current) {
  std::optional<std::string> lo, hi;
  bool open = false;
  auto take = [&](const std::string& d) {
    // Dates are compared as text, which matches calendar order only because "YYYY-MM-DD" has a
    // fixed width with the year first.
    if (!lo || d < *lo) lo = d;
    if (!hi || d > *hi) hi = d;
  };
  for (const auto& c : facts.contracts) {
    take(c.StartsOn);
    if (c.EndsOn.empty()) {
      open = true;
    } else {
      take(c.EndsOn);
    }
  }
  // Recorded days count as well, so work outside any contract widens the range.
  for (const auto& [day, _] : facts.recorded) take(day);
  if (!lo) return {};
  auto parse = [&](const std::string& d) {
    auto ymd = ParseDate(d);
    return ymd ? instantOf(sys_days(*ymd)) : current;
  };
  // With the current month June 2024, a last date of 2024-03-15 ends the range in March, while one
  // in September or an open contract ends it in June.
  SysTime end = current;
  if (!open) {
    SysTime max = parse(*hi);
    if (Month(max) <= current) end = max;
  }
  return MonthsIn(parse(*lo), end);
}

}  // namespace

Result<std::optional<int64_t>> storedCarry(const Context& ctx, const db::Queries& q, const std::string& employee_id,
                                           SysTime month) {
  auto row = q.GetWorktimeCarryUpToMonth(ctx, {.EmployeeID = employee_id, .Month = floor<days>(month)});
  if (!row.ok()) {
    // Having no earlier statement is normal for a first month and means no carry, not a failure. A
    // stored row with an error or without a source is treated alike, since its closing figure
    // cannot be built on.
    if (Is(row.error(), ErrNoRows)) return std::optional<int64_t>();
    return row.error();
  }
  if (row->OvertimeSource == ws::kSourceNone || row->Error) return std::optional<int64_t>();
  return std::optional<int64_t>(row->OvertimeClosingMinutes);
}

Error Service::Recompute(const Context& ctx, const db::Queries& q, const std::string& employee_id,
                         const std::vector<SysTime>& months) const {
  // The clock is read once, so the range and the time handed to write agree even if the month
  // turns during the run.
  SysTime at = now();
  SysTime current = Month(at);
  std::vector<SysTime> list = normalizeMonths(months, current);
  if (list.empty()) return {};
  // Every month from the earliest requested one on is redone, because each takes its opening from
  // the one before: asking for March in June recomputes March to June.
  std::vector<SysTime> span = MonthsIn(list.front(), current);
  Date first = floor<days>(span.front());
  Date last_end = lastDayOf(span.back());
  // Locks come before the facts are read, so that another run for this employee holding the same
  // locks cannot write in between.
  if (Error err = lockEmployee(ctx, q, employee_id)) return err;
  auto facts = loadFacts(ctx, q, employee_id, first - kLookBack, last_end + kLookAhead);
  if (!facts.ok()) return facts.error();
  attachHolidays(ctx, q, *facts, first, last_end);
  return write(ctx, q, employee_id, span, *facts, at);
}

Error Service::RecomputeSpan(const Context& ctx, const db::Queries& q, const std::string& employee_id, SysTime from,
                             SysTime to) const {
  // Only the start of the span limits the work; months after "to" are recomputed up to the current
  // one as well.
  return Recompute(ctx, q, employee_id, MonthsIn(from, to));
}

Error Service::RecomputeAll(const Context& ctx, const db::Queries& q, const std::string& employee_id) const {
  SysTime at = now();
  SysTime current = Month(at);
  Date current_end = lastDayOf(current);
  if (Error err = lockEmployee(ctx, q, employee_id)) return err;
  auto facts = loadFacts(ctx, q, employee_id, kRecomputeEpochDay, current_end + kLookAhead);
  if (!facts.ok()) return facts.error();
  auto stored = q.ListWorktimeStatementMonthsForEmployee(ctx, employee_id);
  if (!stored.ok()) return stored.error();
  std::vector<SysTime> months = coveredMonths(*facts, current);
  // Months with a stored statement are added even if no fact reaches them any more, so that write
  // can delete those statements.
  for (Date m : *stored) months.push_back(Month(instantOf(m)));
  months = normalizeMonths(months, current);
  if (months.empty()) return {};
  attachHolidays(ctx, q, *facts, floor<days>(months.front()), lastDayOf(months.back()));
  return write(ctx, q, employee_id, months, *facts, at);
}

Error Service::RecomputeEmployee(const Context& ctx, const std::string& employee_id) const {
  return dbx::InTx(ctx, *DB, {.name = "worktime.recompute"},
                   [&](const db::Queries& q) { return RecomputeAll(ctx, q, employee_id); });
}

Error Service::write(const Context& ctx, const db::Queries& q, const std::string& employee_id,
                     const std::vector<SysTime>& months, const inputs& facts, SysTime at) const {
  std::optional<int64_t> carry;
  for (size_t i = 0; i < months.size(); i++) {
    SysTime m = months[i];
    // The carry is read from storage for the first month and after a gap. For January, February
    // and April, February continues from January's fresh result, while April looks up the carry as
    // of March. This needs the months in ascending order.
    if (i == 0 || nextMonth(months[i - 1]) != m) {
      auto stored = storedCarry(ctx, q, employee_id, previousMonth(m));
      if (!stored.ok()) return stored.error();
      carry = *stored;
    }
    std::string first = isoOf(m), last = FormatDate(lastDayOf(m));
    // A month without facts loses its statement, but the carry stays as it is and passes to the
    // next month.
    if (!facts.covers(first, last)) {
      if (Error err = q.DeleteWorktimeStatement(ctx, {.EmployeeID = employee_id, .Month = floor<days>(m)})) {
        return err;
      }
      continue;
    }
    ws::Input in;
    in.Month = first;
    in.Contracts = facts.contracts;
    in.Agreements = facts.agreements;
    in.Recorded = facts.recordedIn(first, last);
    if (facts.holidays) in.Holidays = *facts.holidays;
    in.HolidaysKnown = facts.holidaysKnown;
    in.Settlement = facts.settlementFor(first, last);
    in.Draft = facts.draftFor(first, last);
    in.Carry = carry;
    in.Forfeitures = facts.forfeitures;
    in.VacationBalance = facts.balanceFor(first, last);
    in.Limits = facts.limits;
    auto note_it = facts.notes.find(first);
    std::string note = note_it == facts.notes.end() ? std::string() : note_it->second;

    auto st = ws::Compute(in);
    // A failed computation is stored as the month's error text and the loop goes on; only database
    // errors end the run.
    if (!st.ok()) {
      if (Error err = writeStatement(ctx, q, employee_id, m, std::nullopt, st.error().message(), facts.holidaysKnown,
                                     note, at)) {
        return err;
      }
      // The next month starts without a carry, just as storedCarry answers for a stored row with
      // an error.
      carry.reset();
      continue;
    }
    // Taken before the statement is moved into writeStatement below.
    carry = closingCarry(*st);
    if (Error err = writeStatement(ctx, q, employee_id, m, std::move(*st), "", facts.holidaysKnown, note, at)) {
      return err;
    }
  }
  return {};
}

}  // namespace daze::worktimestore
