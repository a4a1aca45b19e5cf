// The flextime reckoning windows of employees, the observation of one window
// from the stored facts, the digests a period check rests on, and the day
// targets of the time screens.
#include <chrono>

#include "domains/reckoning/worktimelaw/targets.h"
#include "domains/reckoning/worktimestatement/compute.h"
#include "domains/reckoning/worktimestore/worktimestore.h"

namespace daze::worktimestore {

namespace fp = flextimeperiod;
namespace ws = worktimestatement;
using namespace std::chrono;

namespace {

// Turns an employee's stored facts into flextime windows, tells which windows are due for a check,
// and observes a single window with its month digests. PeriodWindows derives the windows from
// agreements and contract ends; ListWindows, DuePeriods and LiveWindowKeys build on it.
// ObservePeriod and MonthDigests share periodMonths, which gives the per-month digests and
// releases that CheckStatus later compares with those stored at a check. DayTargets stands apart
// and summarizes plain day ranges. Dates travel as ISO text, so comparing the strings compares the
// days, and the first failing read ends a call with its error.
const Date kEpochDay = sys_days(year(1970) / January / 1);

// The date of a window's day; 1970-01-01 when the text is no date.
Date dayOf(std::string_view text) {
  auto d = ParseDate(text);
  return d ? sys_days(*d) : kEpochDay;
}

Date lastDayOfMonth(SysTime month) {
  // Resolving `last` through the calendar handles leap years: any instant in February 2024 gives
  // 2024-02-29.
  year_month_day ymd(floor<days>(month));
  return sys_days(ymd.year() / ymd.month() / std::chrono::last);
}

// The latest end of the contracts; empty (open) when one has no end or there
// is none.
std::string employmentEndsOn(const std::vector<ws::Contract>& contracts) {
  std::string last;
  for (const ws::Contract& c : contracts) {
    // One open contract settles the answer, whatever ends the others have, so a later dated end
    // cannot close the employment.
    if (c.EndsOn.empty()) return "";
    if (c.EndsOn > last) last = c.EndsOn;
  }
  return last;
}

// The windows of the current checks per employee, by windowKey.
Result<std::map<std::string, std::set<std::string>>> checkedWindows(const Context& ctx, const dbx::Handle& q,
                                                                    const std::optional<std::string>& employee_id) {
  auto rows = sql::Queries(q.db()).ListCurrentFlextimePeriodCheckWindows(ctx, employee_id);
  if (!rows.ok()) return rows.error();
  std::map<std::string, std::set<std::string>> out;
  for (const auto& r : *rows) {
    // The key is formatted from the stored dates and must match, character for character, the one
    // due() builds from a window's own text.
    out[r.EmployeeID].insert(windowKey(FormatDate(r.PeriodStartsOn), FormatDate(r.PeriodEndsOn)));
  }
  return out;
}

// The end day itself still belongs to the window: one ending 2024-06-30 is not due on that day but
// is from 2024-07-01. A null `checked` means the employee has no current check at all.
bool due(const fp::Window& w, SysTime today, const std::set<std::string>* checked) {
  return w.EndsOn < isoOf(today) && !(checked && checked->contains(windowKey(w.StartsOn, w.EndsOn)));
}

// An employee without a stored carry opens at zero.
int64_t openingOf(const std::optional<int64_t>& carry) { return carry.value_or(0); }

Result<std::vector<MonthDigest>> periodMonths(const Context& ctx, const dbx::Handle& q, const std::string& employee_id,
                                              const fp::Window& window) {
  const Date start = dayOf(window.StartsOn);
  const Date end = dayOf(window.EndsOn);
  // Digests are asked for over the window's exact days, releases over whole months. A window from
  // 2024-01-15 to 2024-03-10 therefore takes in the releases of all of January and March, but the
  // digests of its own days alone.
  auto digests = sql::Queries(q.db()).ListFlextimePeriodDayDigests(
      ctx, {.EmployeeID = employee_id, .FromDay = start, .ToDay = end});
  if (!digests.ok()) return digests.error();
  std::map<std::string, std::string> digest_of;
  for (const auto& r : *digests) digest_of[FormatDate(r.Month)] = r.Digest;
  auto releases =
      sql::Queries(q.db()).ListFlextimePeriodMonthReleases(ctx, {.EmployeeID = employee_id,
                                                                 .FromMonth = floor<days>(Month(instantOf(start))),
                                                                 .ToMonth = floor<days>(Month(instantOf(end)))});
  if (!releases.ok()) return releases.error();
  std::map<std::string, std::string> release_of;
  // Should a month come back more than once, the last row read wins.
  for (const auto& r : *releases) release_of[FormatDate(r.Month)] = r.ID;

  std::vector<MonthDigest> out;
  // The loop follows the window's months, not the rows found, so a month without digest or release
  // still gets an entry. unreleasedMonths relies on this: an empty ReleaseID is how it recognizes
  // a missing release.
  for (SysTime m : MonthsIn(instantOf(start), instantOf(end))) {
    const std::string key = isoOf(m);
    MonthDigest md{.Month = m};
    if (auto it = digest_of.find(key); it != digest_of.end()) md.Digest = it->second;
    if (auto it = release_of.find(key); it != release_of.end()) md.ReleaseID = it->second;
    out.push_back(std::move(md));
  }
  return out;
}

// January counts as ended from 1 February on, not yet on 31 January.
bool monthEnded(SysTime month, SysTime today) { return FormatDate(lastDayOfMonth(month)) < isoOf(today); }

// Whether a stored month differs from the current one: gone, another digest,
// or the release it had at the check gone since.
bool monthMoved(const MonthDigest& stored, const std::map<std::string, const MonthDigest*>& current) {
  auto it = current.find(isoOf(stored.Month));
  if (it == current.end()) return true;
  const MonthDigest& now = *it->second;
  // The release test is one-sided. A month that gained a release since the check, or had one
  // replaced by another, has not moved as long as its digest is the same.
  return stored.Digest != now.Digest || (!stored.ReleaseID.empty() && now.ReleaseID.empty());
}

}  // namespace

// Holds no employee, so it is unique only within one employee's set, as in checkedWindows;
// WindowKey is the form for sets that mix employees.
std::string windowKey(std::string_view start, std::string_view end) {
  std::string key(start);
  key += "..";
  key += end;
  return key;
}

std::string WindowKey(std::string_view employee_id, std::string_view start, std::string_view end) {
  std::string key(employee_id);
  key += '|';
  key += start;
  key += '|';
  key += end;
  return key;
}

std::vector<std::string> unreleasedMonths(const std::vector<MonthDigest>& months, SysTime today,
                                          const fp::Window& window) {
  std::vector<std::string> out;
  for (const MonthDigest& m : months) {
    if (!m.ReleaseID.empty() || !monthEnded(m.Month, today)) continue;
    // A month the window leaves before its last day is not asked for: with an end of 2024-03-15,
    // March is skipped because 2024-03-31 lies beyond it. A partial first month gets no such
    // exception.
    if (FormatDate(lastDayOfMonth(m.Month)) > window.EndsOn) continue;
    out.push_back(isoOf(m.Month));
  }
  return out;
}

Result<std::vector<fp::Window>> Service::PeriodWindows(const Context& ctx, const dbx::Handle& q,
                                                       const std::string& employee_id, SysTime through) const {
  // Reading from the epoch day asks for the whole history, since the windows follow from all
  // agreements and not just the recent ones.
  auto facts = loadFacts(ctx, q, employee_id, kEpochDay, floor<days>(through) + days(7));
  if (!facts.ok()) return facts.error();
  return fp::Windows(facts->agreements, employmentEndsOn(facts->contracts), isoOf(through));
}

Result<std::vector<PeriodWindow>> Service::ListWindows(const Context& ctx, const dbx::Handle& q,
                                                       const std::optional<std::string>& employee_id,
                                                       SysTime today) const {
  auto employees = sql::Queries(q.db()).ListFlextimePeriodEmployees(ctx, employee_id);
  if (!employees.ok()) return employees.error();
  auto checked = checkedWindows(ctx, q, employee_id);
  if (!checked.ok()) return checked.error();
  std::vector<PeriodWindow> out;
  for (const auto& e : *employees) {
    auto windows = PeriodWindows(ctx, q, e.ID, today);
    if (!windows.ok()) return windows.error();
    auto it = checked->find(e.ID);
    // Points into `checked`, which outlives the loop; null stands for an employee without a
    // current check.
    const std::set<std::string>* keys = it == checked->end() ? nullptr : &it->second;
    for (fp::Window& w : *windows) {
      // Must be worked out before the window is moved into the result, because due() reads its
      // dates.
      const bool is_due = due(w, today, keys);
      out.push_back({e.ID, e.EmployeeName, std::move(w), is_due});
    }
  }
  return out;
}

Result<std::vector<PeriodWindow>> Service::DuePeriods(const Context& ctx, const dbx::Handle& q, SysTime today) const {
  // No employee id means all employees, so this derives each one's windows and then keeps the due
  // ones.
  auto all = ListWindows(ctx, q, std::nullopt, today);
  if (!all.ok()) return all.error();
  std::vector<PeriodWindow> out;
  for (PeriodWindow& w : *all) {
    if (w.Due) out.push_back(std::move(w));
  }
  return out;
}

Result<std::set<std::string>> Service::LiveWindowKeys(const Context& ctx, const dbx::Handle& q,
                                                      const std::vector<std::string>& employee_ids,
                                                      SysTime today) const {
  std::set<std::string> keys;
  for (const std::string& id : employee_ids) {
    auto windows = PeriodWindows(ctx, q, id, today);
    if (!windows.ok()) return windows.error();
    // The employee id is part of the key, so equal windows of two employees stay apart, while an
    // id listed twice adds nothing new.
    for (const fp::Window& w : *windows) keys.insert(WindowKey(id, w.StartsOn, w.EndsOn));
  }
  return keys;
}

Result<Period> Service::ObservePeriod(const Context& ctx, const dbx::Handle& q, const std::string& employee_id,
                                      const fp::Window& window, SysTime today) const {
  const Date start = dayOf(window.StartsOn);
  const Date end = dayOf(window.EndsOn);
  // The observation opens at the start of the window's first month, because the carry is looked up
  // by month. A window from 2024-01-15 starts from 2024-01-01 with the carry of 2023-12, and facts
  // are loaded from 2023-12-25.
  const SysTime first = Month(instantOf(start));
  const Date first_day = floor<days>(first);
  auto facts = loadFacts(ctx, q, employee_id, first_day - days(7), end + days(14));
  if (!facts.ok()) return facts.error();
  attachHolidays(ctx, q, *facts, first_day, end);
  const year_month_day ymd(first_day);
  // Subtracting from a year and month rolls over the year, so January 2024 leads to December 2023.
  auto carry = storedCarry(ctx, q, employee_id, instantOf(sys_days((ymd.year() / ymd.month() - months(1)) / 1)));
  if (!carry.ok()) return carry.error();
  auto digests = periodMonths(ctx, q, employee_id, window);
  if (!digests.ok()) return digests.error();
  // Taken from the digests while they are still here; they are moved into the Period at the end.
  const std::vector<std::string> unreleased = unreleasedMonths(*digests, today, window);
  // Stands in when no holidays were attached, so the observation then runs with an empty holiday
  // map.
  static const std::map<std::string, bool> kUnknown;
  auto obs = fp::Observe(window, facts->contracts, facts->agreements, facts->recorded,
                         facts->holidays ? *facts->holidays : kUnknown, facts->settlements, facts->forfeitures,
                         isoOf(first), openingOf(*carry), unreleased);
  if (!obs.ok()) return obs.error();
  return Period{employee_id, window, std::move(*obs), std::move(*digests)};
}

Result<std::vector<MonthDigest>> Service::MonthDigests(const Context& ctx, const dbx::Handle& q,
                                                       const std::string& employee_id, SysTime from,
                                                       SysTime to) const {
  // The range is dressed as a window to reuse periodMonths, so these digests are built the same
  // way as those of ObservePeriod and can be compared with them.
  fp::Window w;
  w.StartsOn = isoOf(from);
  w.EndsOn = isoOf(to);
  return periodMonths(ctx, q, employee_id, w);
}

std::pair<std::string, std::vector<std::string>> Service::CheckStatus(const std::vector<MonthDigest>& stored,
                                                                      const std::vector<MonthDigest>& current,
                                                                      bool orphaned) {
  // An orphaned check is reported as such before any digest is compared, and without a list of
  // months.
  if (orphaned) return {std::string(kCheckOrphaned), {}};
  std::map<std::string, const MonthDigest*> by_month;
  // The map borrows pointers into `current` and is used within this call only.
  for (const MonthDigest& m : current) by_month.emplace(isoOf(m.Month), &m);
  std::vector<std::string> moved;
  // Only stored months are tested; a month found in `current` alone does not make the check stale.
  for (const MonthDigest& m : stored) {
    if (monthMoved(m, by_month)) moved.push_back(isoOf(m.Month));
  }
  if (moved.empty()) return {std::string(kCheckChecked), {}};
  return {std::string(kCheckStale), std::move(moved)};
}

Result<std::vector<DayTarget>> Service::DayTargets(const Context& ctx, const dbx::Handle& q,
                                                   const std::string& employee_id, SysTime from, SysTime to) const {
  const Date first = floor<days>(from);
  const Date last = floor<days>(to);
  auto facts = loadDayFacts(ctx, q, employee_id, first, last);
  if (!facts.ok()) return facts.error();
  auto holidays = holidayList(ctx, q, first, last);
  // Here a failed holiday read ends the call, whereas ObservePeriod can go on without holidays.
  if (!holidays.ok()) return holidays.error();
  std::map<std::string, bool> marked;
  for (const std::string& d : *holidays) marked.emplace(d, true);
  auto sum = ws::Summarize(facts->contracts, facts->agreements, facts->recorded, marked, isoOf(from), isoOf(to));
  if (!sum.ok()) return sum.error();
  // Read once, so that every day of the answer is measured against the same date.
  const std::string today = isoOf(Today(now()));
  std::vector<DayTarget> out;
  out.reserve(sum->Days.size());
  for (const worktimelaw::Day& d : sum->Days) {
    // Each day carries its full target and, beside it, the accrued one, which also depends on
    // today.
    out.push_back({d.Day, d.ContractMinutes, d.TargetMinutes,
                   worktimelaw::AccruedTargetMinutes(d.Day, today, d.TargetMinutes)});
  }
  return out;
}

}  // namespace daze::worktimestore
