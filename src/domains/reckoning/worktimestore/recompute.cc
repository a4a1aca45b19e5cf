// Recomputing an employee's months under the employee's lock: from the
// earliest touched month through the current one, or, after changed days,
// only the months those days reach.
#include <chrono>
#include <iterator>

#include "base/core/errors.h"
#include "data/dbx/tx.h"
#include "domains/reckoning/worktimestatement/compute.h"
#include "domains/reckoning/worktimestore/worktimestore.h"

namespace daze::worktimestore {

namespace ws = worktimestatement;
using namespace std::chrono;

namespace {

// The facts are read this far around the recomputed months: the look-back
// of the weekly and averaging limits, and the week the last month ends in.
constexpr days kLookBack{119};
// A month ending on a Monday reads six more days to reach its Sunday, so seven days always cover
// the last week.
constexpr days kLookAhead{7};
// RecomputeAll learns its first month only from the loaded facts, so it reads them from this fixed
// day instead of a look-back.
const Date kRecomputeEpochDay = sys_days(year(1970) / January / 1);

// Going through chrono's last gives the right length for each month, as 2024-02-29 for February
// 2024; any instant of the month will do.
Date lastDayOf(SysTime month) {
  year_month_day ymd(floor<days>(month));
  return sys_days(ymd.year() / ymd.month() / std::chrono::last);
}

// The step is taken on year and month without the day, so it crosses the year (January 2025 gives
// December 2024) and cannot land on a day the month lacks.
SysTime previousMonth(SysTime month) {
  year_month_day ymd(floor<days>(month));
  return instantOf(sys_days((ymd.year() / ymd.month() - months(1)) / 1));
}

SysTime nextMonth(SysTime month) {
  year_month_day ymd(floor<days>(month));
  return instantOf(sys_days((ymd.year() / ymd.month() + months(1)) / 1));
}

}  // namespace

// Takes the first of the two locks only; the recomputes below take the statement rows on top of
// it.
Error LockEmployee(const Context& ctx, dbx::DBTX& db, const std::string& employee_id) {
  return sql::Queries(db).LockWorktimeEmployee(ctx, employee_id);
}

namespace {

// Both locks of the employee, in this order.
Error lockEmployee(const Context& ctx, const dbx::Handle& q, const std::string& employee_id) {
  // Every recompute takes the employee lock before the statement rows; with a mixed order two
  // transactions could each hold what the other waits for.
  if (Error err = sql::Queries(q.db()).LockWorktimeEmployee(ctx, employee_id)) return err;
  auto rows = sql::Queries(q.db()).LockWorktimeStatements(ctx, employee_id);
  return rows.ok() ? Error() : rows.error();
}

// How a stored month closed: the carry it passes on and whether its
// holidays were known.
struct storedMonth {
  // None is not zero: it stands for a month with an error or without an overtime source.
  std::optional<int64_t> carry;
  bool holidaysKnown = false;
};

// Both locks of the employee, in this order, with every stored month.
Result<std::map<SysTime, storedMonth>> lockStoredMonths(const Context& ctx, const dbx::Handle& q,
                                                        const std::string& employee_id) {
  if (Error err = sql::Queries(q.db()).LockWorktimeEmployee(ctx, employee_id)) return err;
  auto rows = sql::Queries(q.db()).LockWorktimeStatementHeads(ctx, employee_id);
  if (!rows.ok()) return rows.error();
  std::map<SysTime, storedMonth> out;
  for (const auto& r : *rows) {
    storedMonth m{.holidaysKnown = r.HolidaysKnown};
    // Must follow the same rule as storedCarry and closingCarry, because RecomputeDays compares
    // these carries with newly computed ones.
    if (r.OvertimeSource != ws::kSourceNone && !r.Error) m.carry = r.OvertimeClosingMinutes;
    out.emplace(instantOf(r.Month), m);
  }
  return out;
}

// The carry of a freshly computed month, by the rule storedCarry applies to a stored one.
std::optional<int64_t> closingCarry(const ws::Statement& st) {
  if (st.Overtime.Source == ws::kSourceNone) return std::nullopt;
  return st.Overtime.ClosingMinutes;
}

// Computes and stores one month opening with `carry`; a month the facts no
// longer cover loses its statement. The carry the month passes on.
Result<std::optional<int64_t>> storeMonth(const Context& ctx, const dbx::Handle& q, const std::string& employee_id,
                                          SysTime m, const inputs& facts, std::optional<int64_t> carry, SysTime at) {
  std::string first = isoOf(m), last = FormatDate(lastDayOf(m));
  // The carry goes through an uncovered month unchanged: if January closes with 120 minutes and
  // February has neither contract nor recorded day, March still opens with 120.
  if (!facts.covers(first, last)) {
    if (Error err = sql::Queries(q.db()).DeleteWorktimeStatement(ctx, {.EmployeeID = employee_id, .Month = floor<days>(m)})) {
      return err;
    }
    return carry;
  }
  ws::Input in;
  in.Month = first;
  in.Contracts = facts.contracts;
  in.Agreements = facts.agreements;
  // Reaches beyond the month on both sides, as recordedWindow sets it; the bounds passed are still
  // those of the month.
  in.Recorded = facts.recordedIn(first, last);
  // Without known holidays the map keeps its default, and HolidaysKnown tells that apart from a
  // month that has none.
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
  // A failed computation is stored as the month's error statement and does not stop the later
  // months; the month after it opens without a carry. Only a failing write ends the recompute.
  if (!st.ok()) {
    if (Error err = writeStatement(ctx, q, employee_id, m, std::nullopt, st.error().message(), facts.holidaysKnown,
                                   note, at)) {
      return err;
    }
    return std::optional<int64_t>();
  }
  // Read before the statement is moved into writeStatement on the next step.
  std::optional<int64_t> next = closingCarry(*st);
  if (Error err = writeStatement(ctx, q, employee_id, m, std::move(*st), "", facts.holidaysKnown, note, at)) {
    return err;
  }
  return next;
}

// The months the facts cover, through the current month at most.
std::vector<SysTime> coveredMonths(const inputs& facts, SysTime current) {
  // Days are "YYYY-MM-DD" texts, so comparing them as strings compares the dates.
  std::optional<std::string> lo, hi;
  bool open = false;
  auto take = [&](const std::string& d) {
    if (!lo || d < *lo) lo = d;
    if (!hi || d > *hi) hi = d;
  };
  for (const auto& c : facts.contracts) {
    take(c.StartsOn);
    // An empty end is an open contract, which makes the months run through the current one
    // whatever the latest day seen is.
    if (c.EndsOn.empty()) {
      open = true;
    } else {
      take(c.EndsOn);
    }
  }
  for (const auto& [day, _] : facts.recorded) take(day);
  if (!lo) return {};
  auto parse = [&](const std::string& d) {
    auto ymd = ParseDate(d);
    // A text that is no date counts as the current month.
    return ymd ? instantOf(sys_days(*ymd)) : current;
  };
  SysTime end = current;
  // Without an open contract the last month is that of the latest contract end or recorded day: a
  // contract ended on 2024-03-31 with a day recorded on 2024-04-02 gives April. A day after the
  // current month leaves the end at the current one.
  if (!open) {
    SysTime max = parse(*hi);
    if (Month(max) <= current) end = max;
  }
  return MonthsIn(parse(*lo), end);
}

}  // namespace

Result<std::optional<int64_t>> storedCarry(const Context& ctx, const dbx::Handle& q, const std::string& employee_id,
                                           SysTime month) {
  auto row = sql::Queries(q.db()).GetWorktimeCarryUpToMonth(ctx, {.EmployeeID = employee_id, .Month = floor<days>(month)});
  if (!row.ok()) {
    // No earlier statement is an ordinary case, the employee's first month, and gives no carry
    // instead of an error.
    if (Is(row.error(), ErrNoRows)) return std::optional<int64_t>();
    return row.error();
  }
  if (row->OvertimeSource == ws::kSourceNone || row->Error) return std::optional<int64_t>();
  return std::optional<int64_t>(row->OvertimeClosingMinutes);
}

Error Service::Recompute(const Context& ctx, const dbx::Handle& q, const std::string& employee_id,
                         const std::vector<SysTime>& months) const {
  // The clock is read once, so the choice of the current month and the computation time of every
  // stored month agree.
  SysTime at = now();
  SysTime current = Month(at);
  std::vector<SysTime> list = normalizeMonths(months, current);
  if (list.empty()) return {};
  // Fills the gaps between the touched months, since each month's closing opens the next: January
  // and March touched in May recompute January through May.
  std::vector<SysTime> span = MonthsIn(list.front(), current);
  Date first = floor<days>(span.front());
  Date last_end = lastDayOf(span.back());
  // The lock comes before the facts are read, so that another recompute of the employee cannot
  // store its months between this read and the writes.
  if (Error err = lockEmployee(ctx, q, employee_id)) return err;
  // A month's window begins 112 days before the Monday of its first week, at most 118 days before
  // the month, which the look-back covers.
  auto facts = loadFacts(ctx, q, employee_id, first - kLookBack, last_end + kLookAhead);
  if (!facts.ok()) return facts.error();
  attachHolidays(ctx, q, *facts, first, last_end);
  return write(ctx, q, employee_id, span, *facts, at);
}

Error Service::RecomputeSpan(const Context& ctx, const dbx::Handle& q, const std::string& employee_id, SysTime from,
                             SysTime to) const {
  // `to` does not end the recompute, which runs through the current month anyway; a `to` before
  // the month of `from` gives an empty list, and nothing is done.
  return Recompute(ctx, q, employee_id, MonthsIn(from, to));
}

Error Service::RecomputeAll(const Context& ctx, const dbx::Handle& q, const std::string& employee_id) const {
  SysTime at = now();
  SysTime current = Month(at);
  Date current_end = lastDayOf(current);
  if (Error err = lockEmployee(ctx, q, employee_id)) return err;
  auto facts = loadFacts(ctx, q, employee_id, kRecomputeEpochDay, current_end + kLookAhead);
  if (!facts.ok()) return facts.error();
  // Months with a statement are added to the covered ones so that storeMonth visits, and deletes,
  // statements the facts no longer support.
  auto stored = sql::Queries(q.db()).ListWorktimeStatementMonthsForEmployee(ctx, employee_id);
  if (!stored.ok()) return stored.error();
  std::vector<SysTime> months = coveredMonths(*facts, current);
  for (Date m : *stored) months.push_back(Month(instantOf(m)));
  // Sorts and merges the two lists, as write needs ascending months, and drops those after the
  // current one. Gaps may remain.
  months = normalizeMonths(months, current);
  if (months.empty()) return {};
  attachHolidays(ctx, q, *facts, floor<days>(months.front()), lastDayOf(months.back()));
  return write(ctx, q, employee_id, months, *facts, at);
}

Error Service::RecomputeEmployee(const Context& ctx, const std::string& employee_id) const {
  return dbx::InTx(ctx, *DB, {.name = "worktime.recompute"},
                   [&](const dbx::Handle& q) { return RecomputeAll(ctx, q, employee_id); });
}

Error Service::write(const Context& ctx, const dbx::Handle& q, const std::string& employee_id,
                     const std::vector<SysTime>& months, const inputs& facts, SysTime at) const {
  std::optional<int64_t> carry;
  for (size_t i = 0; i < months.size(); i++) {
    SysTime m = months[i];
    // The carry in hand is valid only for the month right after the last one written. For January,
    // February and May, February takes January's result, while January and May read the latest
    // stored statement before them.
    if (i == 0 || nextMonth(months[i - 1]) != m) {
      auto stored = storedCarry(ctx, q, employee_id, previousMonth(m));
      if (!stored.ok()) return stored.error();
      carry = *stored;
    }
    auto next = storeMonth(ctx, q, employee_id, m, facts, carry, at);
    if (!next.ok()) return next.error();
    carry = *next;
  }
  return {};
}

Error Service::RecomputeDays(const Context& ctx, const dbx::Handle& q, const std::string& employee_id,
                             const std::vector<SysTime>& changed_days) const {
  if (changed_days.empty()) return {};
  SysTime at = now();
  SysTime current = Month(at);
  std::set<std::string> changed;
  // Today turns each instant into its calendar day in the business zone, the form in which
  // recorded days are compared.
  Date earliest = floor<days>(Today(changed_days.front()));
  for (SysTime d : changed_days) {
    Date day = floor<days>(Today(d));
    changed.insert(FormatDate(day));
    earliest = std::min(earliest, day);
  }
  // The first changed day not before the window's start decides: if it lies past the window's end,
  // no changed day is inside.
  auto reached = [&](SysTime m) {
    auto [lo, hi] = recordedWindow(isoOf(m), FormatDate(lastDayOf(m)));
    auto hit = changed.lower_bound(lo);
    return hit != changed.end() && *hit <= hi;
  };
  // A month reads the days of the week it ends in: a day up to six days
  // into the next month reaches back into it.
  std::vector<SysTime> span = MonthsIn(instantOf(earliest - days(6)), current);
  while (!span.empty() && !reached(span.front())) span.erase(span.begin());
  // Leading months no change reaches are gone by now. For Monday 2025-03-03 the span starts at
  // February, whose window ends on Sunday 2 March, so February is dropped. With nothing left, no
  // lock is taken.
  if (span.empty()) return {};
  Date first = floor<days>(span.front());
  Date last_end = lastDayOf(span.back());

  auto stored = lockStoredMonths(ctx, q, employee_id);
  if (!stored.ok()) return stored.error();
  auto facts = loadFacts(ctx, q, employee_id, first - kLookBack, last_end + kLookAhead);
  if (!facts.ok()) return facts.error();
  attachHolidays(ctx, q, *facts, first, last_end);
  // The first month opens with the carry of the latest stored month before
  // it (as storedCarry reads it). `carry` opens each month now, `was` opened
  // it when it was stored; both pass through months without a statement.
  std::optional<int64_t> carry;
  // The entry before the first stored month at or after the span is the latest earlier one; at
  // begin() there is none and the span opens without a carry.
  if (auto before = stored->lower_bound(span.front()); before != stored->begin()) {
    carry = std::prev(before)->second.carry;
  }
  std::optional<int64_t> was = carry;
  for (SysTime m : span) {
    auto it = stored->find(m);
    const bool have = it != stored->end();
    // Nothing stored and nothing to store.
    if (!have && !facts->covers(isoOf(m), FormatDate(lastDayOf(m)))) continue;
    // A month stored with an opening of 60 is due once the month before it closes with 90. As soon
    // as both carries agree again, later months outside the changed days' reach keep their
    // statements.
    const bool due = reached(m) || carry != was || !have || it->second.holidaysKnown != facts->holidaysKnown;
    // Only after the comparison above may `was` move on to this month's stored closing.
    if (have) was = it->second.carry;
    if (!due) {
      // A month that is not due has a statement, so `was` now holds its closing, which is still
      // right for the next month.
      carry = was;
      continue;
    }
    // If this deletes the month, the new carry passes through while `was` keeps the deleted
    // closing, so the next month is still compared with what it was stored with.
    auto next = storeMonth(ctx, q, employee_id, m, *facts, carry, at);
    if (!next.ok()) return next.error();
    carry = *next;
  }
  return {};
}

}  // namespace daze::worktimestore
