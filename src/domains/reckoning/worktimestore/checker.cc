// The per-request working-time checker: the findings of a saved or shown
// time day, read from what is stored at that moment.
#include <algorithm>
#include <array>
#include <chrono>
#include <set>

#include "base/core/errors.h"
#include "domains/reckoning/worktimelaw/weeks.h"
#include "domains/reckoning/worktimestore/worktimestore.h"

namespace daze::worktimestore {

using namespace std::chrono;

namespace {

// Limits in minutes: 3600 is 60 hours in one week, 2880 is 48 hours a week on average. They are
// only the limits reported in the findings; whether a limit is exceeded is decided by
// WeekOverrunDay and WeekAverageOverrun, which are not given these values, so the two sides have
// to agree.
constexpr int64_t kWeekLimit = 3600;
constexpr int64_t kAverageLimit = 2880;
// Tied to the 112 days subtracted in averageOverrun and Prime: 16 earlier weeks plus the current
// one make 17. Changing one without the other leaves slots empty or rows unused.
constexpr int kAverageWeeks = 17;

// Dereferences the parse result unchecked, so the text has to be a valid date; the callers here
// pass the Monday and Sunday that WeekBounds returned.
Date dateOf(const std::string& text) { return sys_days(*ParseDate(text)); }

// The week's crossing day from its recorded days in order.
template <class Rows>
crossing crossingOf(const Rows& rows) {
  std::vector<worktimelaw::DayMinutes> days;
  days.reserve(rows.size());
  for (const auto& r : rows) days.push_back({FormatDate(r.Day), r.RecordedMinutes});
  worktimelaw::DayMinutes over = worktimelaw::WeekOverrunDay(days);
  return crossing{over.Day, over.Minutes};
}

// The average finding of the 17 weeks up to the one from `monday`, from
// their recorded days.
template <class Rows>
std::optional<worktimelaw::Finding> averageOf(const Rows& rows, Date monday) {
  // Slots start at zero, so a week without recorded days enters the average as 0 minutes instead
  // of being left out.
  std::array<int64_t, kAverageWeeks> slots{};
  for (const auto& r : rows) {
    const int64_t slot = worktimelaw::AverageSlot(instantOf(r.Day), instantOf(monday));
    // The range check guards the array index: a row that falls outside the 17 weeks is skipped.
    if (slot >= 0 && slot < kAverageWeeks) slots[slot] += r.RecordedMinutes;
  }
  worktimelaw::AverageOverrun avg = worktimelaw::WeekAverageOverrun({slots.begin(), slots.end()});
  if (!avg.Over) return std::nullopt;
  return worktimelaw::Finding{std::string(worktimelaw::kWochendurchschnittsarbeitszeit), avg.Average, kAverageLimit};
}

}  // namespace

std::vector<worktimelaw::Span> Spans(const std::vector<recordstore::TimeEntry>& entries) {
  std::vector<worktimelaw::Span> out;
  out.reserve(entries.size());
  for (const recordstore::TimeEntry& e : entries) {
    worktimelaw::Span s = worktimelaw::NewSpan(e.StartTime.value_or(""), e.EndTime.value_or(""), e.Minutes);
    if (e.CorrectedMinutes) {
      s.Minutes = *e.CorrectedMinutes;
      // A correction changes the length but not the clock times, so a span whose length no longer
      // matches loses its place. For example, 08:00 to 12:00 (480 to 720) corrected to 210 minutes
      // becomes an unplaced span of 210, while a correction to 240 equals the distance and keeps
      // the times.
      if (s.Placed && *e.CorrectedMinutes != s.End - s.Start) {
        s.Start = 0;
        s.End = 0;
        s.Placed = false;
      }
    }
    out.push_back(s);
  }
  return out;
}

worktimestore::Violations Service::Violations(const Context& ctx, const dbx::Handle& q) const {
  // Where the limits do not apply the checker carries no database handle; Day then finds nothing
  // and Prime returns at once, so callers need no case of their own.
  if (!limitsApply(ctx, q)) return {};
  return worktimestore::Violations(q);
}

Result<std::vector<worktimelaw::Finding>> Violations::Day(const Context& ctx, const std::string& employee_id,
                                                          SysTime day,
                                                          const std::vector<recordstore::TimeEntry>& entries,
                                                          const std::vector<recordstore::TimeEntry>& previous) {
  if (!q_) return std::vector<worktimelaw::Finding>{};
  // Findings come in a fixed order: the limits checked on the entries and the previous day's
  // entries, then the week, then the average. A failed read returns the error alone, without the
  // findings gathered so far.
  std::vector<worktimelaw::Finding> findings = worktimelaw::CheckLimits(Spans(entries), Spans(previous));
  const std::string date = isoOf(day);
  auto week = overrun(ctx, employee_id, date);
  if (!week.ok()) return week.error();
  if (*week) findings.push_back(**week);
  auto average = averageOverrun(ctx, employee_id, date);
  if (!average.ok()) return average.error();
  if (*average) findings.push_back(**average);
  return findings;
}

// The crossing day is kept per employee and Monday, so asking for all seven days of a week costs
// one read. A failed read is not kept, and the next call tries again. What is kept is not
// refreshed, so days saved after the read do not show in this object.
Result<std::optional<worktimelaw::Finding>> Violations::overrun(const Context& ctx, const std::string& employee_id,
                                                                const std::string& date) {
  auto bounds = worktimelaw::WeekBounds(date);
  if (!bounds) return Errorf("week bounds of {}", Quote(date));
  const std::string key = employee_id + "|" + bounds->Monday;
  auto it = crossing_.find(key);
  if (it == crossing_.end()) {
    auto read = crossingDay(ctx, employee_id, bounds->Monday, bounds->Sunday);
    if (!read.ok()) return read.error();
    it = crossing_.emplace(key, std::move(*read)).first;
  }
  // The week's finding belongs to the one day on which the total crossed the limit; the other days
  // of the same week get none.
  if (it->second.day != date) return std::optional<worktimelaw::Finding>();
  return std::optional<worktimelaw::Finding>(
      worktimelaw::Finding{std::string(worktimelaw::kWochenhoechstarbeitszeit), it->second.minutes, kWeekLimit});
}

Result<crossing> Violations::crossingDay(const Context& ctx, const std::string& employee_id,
                                         const std::string& monday, const std::string& sunday) const {
  auto rows = sql::Queries(q_->db()).ListWorktimeTimeDays(
      ctx, {.EmployeeID = employee_id, .FromDay = dateOf(monday), .ToDay = dateOf(sunday)});
  if (!rows.ok()) return rows.error();
  return crossingOf(*rows);
}

Result<std::optional<worktimelaw::Finding>> Violations::averageOverrun(const Context& ctx,
                                                                       const std::string& employee_id,
                                                                       const std::string& date) {
  auto bounds = worktimelaw::WeekBounds(date);
  if (!bounds) return Errorf("week bounds of {}", Quote(date));
  // The average is reported on Sundays only, when the week is complete; for every other day this
  // returns before any read.
  if (bounds->Sunday != date) return std::optional<worktimelaw::Finding>();
  // Answers prepared by Prime are used here. On a miss the average is read and returned without
  // being stored, so a second call for the same Sunday reads again.
  if (auto it = average_.find(employee_id + "|" + date); it != average_.end()) return it->second;
  const Date monday = dateOf(bounds->Monday);
  // From 112 days before Monday to the Sunday after it is 119 days, exactly 17 weeks.
  auto rows = sql::Queries(q_->db()).ListWorktimeTimeDays(
      ctx, {.EmployeeID = employee_id, .FromDay = monday - days(112), .ToDay = monday + days(6)});
  if (!rows.ok()) return rows.error();
  return averageOf(*rows, monday);
}

// Fills both caches for a whole page with a single query, so that Day then finds its weeks and
// averages without reading. The keys must stay the ones overrun and averageOverrun look up:
// employee and Monday for a week, employee and Sunday for an average.
Error Violations::Prime(const Context& ctx, const std::vector<std::pair<std::string, SysTime>>& page) {
  if (!q_) return {};
  // The windows to read: a week for each week not yet read, the 17 weeks up
  // to a Sunday for each Sunday; what each is for.
  struct window {
    std::string key;
    bool average = false;
    Date monday;
    std::string employee;
    Date first, last;
    size_t range = 0;
  };
  std::vector<window> windows;
  std::set<std::string> asked;
  auto add = [&](window w) {
    // Several days of the page can ask for the same week, and only the first adds a window. The
    // prefix keeps week keys and average keys apart in the one set.
    if (!asked.insert(std::string(w.average ? "a|" : "w|") + w.key).second) return;
    windows.push_back(std::move(w));
  };
  for (const auto& [employee, day] : page) {
    const std::string date = isoOf(day);
    auto bounds = worktimelaw::WeekBounds(date);
    if (!bounds) return Errorf("week bounds of {}", Quote(date));
    const Date monday = dateOf(bounds->Monday);
    if (!crossing_.contains(employee + "|" + bounds->Monday)) {
      add({.key = employee + "|" + bounds->Monday, .monday = monday, .employee = employee, .first = monday,
           .last = dateOf(bounds->Sunday)});
    }
    if (bounds->Sunday == date && !average_.contains(employee + "|" + date)) {
      add({.key = employee + "|" + date, .average = true, .monday = monday, .employee = employee,
           .first = monday - days(112), .last = monday + days(6)});
    }
  }
  // Everything was cached already or the page was empty, so no query is sent.
  if (windows.empty()) return {};
  // An employee's windows overlap (a Sunday's week lies in its 17 weeks, the
  // 17 weeks of neighbouring Sundays share 16): each day is read once, in the
  // ranges their union makes, and every window takes its days from its range.
  std::vector<size_t> order(windows.size());
  // Sorts positions rather than the windows themselves. Ordered by employee and first day, one
  // pass is enough to merge, because a window can then only touch the range opened last.
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (windows[a].employee != windows[b].employee) return windows[a].employee < windows[b].employee;
    return windows[a].first < windows[b].first;
  });
  std::vector<std::string> employees, from, to;
  std::vector<Date> range_last;
  for (size_t i : order) {
    window& w = windows[i];
    // The extra day joins ranges that merely adjoin: a window ending on Sunday the 14th and one
    // starting on Monday the 15th become one range. The empty test must come first, since back()
    // needs an element.
    if (range_last.empty() || employees.back() != w.employee || w.first > range_last.back() + days(1)) {
      employees.push_back(w.employee);
      from.push_back(FormatDate(w.first));
      range_last.push_back(w.last);
    } else if (w.last > range_last.back()) {
      // The end only ever grows. A week lying inside the 17 weeks already opened must not shorten
      // their range.
      range_last.back() = w.last;
    }
    w.range = range_last.size() - 1;
  }
  // The end dates are written only now because merging can still move them; employees, from and to
  // must have the same length and order, one element per range.
  for (Date last : range_last) to.push_back(FormatDate(last));
  auto rows = sql::Queries(q_->db()).ListWorktimeTimeDaysInWindows(
      ctx, {.EmployeeIds = employees, .FromDays = from, .ToDays = to});
  if (!rows.ok()) return rows.error();
  std::vector<std::vector<sql::ListWorktimeTimeDaysInWindowsRow>> by_range(range_last.size());
  for (auto& r : *rows) {
    // WindowNo counts from 1 in the order of the ranges sent, hence the minus one; a number
    // outside the ranges is ignored rather than used as an index.
    if (r.WindowNo >= 1 && r.WindowNo <= static_cast<int64_t>(by_range.size())) by_range[r.WindowNo - 1].push_back(r);
  }
  std::vector<sql::ListWorktimeTimeDaysInWindowsRow> in;
  for (const window& w : windows) {
    in.clear();
    for (const auto& r : by_range[w.range]) {
      // A merged range can be wider than the window, so days outside the window are filtered out;
      // otherwise minutes of neighbouring weeks would be added to this one.
      if (r.Day >= w.first && r.Day <= w.last) in.push_back(r);
    }
    // Windows without rows are stored too, so a week with nothing recorded is not read again by
    // overrun.
    if (w.average) {
      average_.emplace(w.key, averageOf(in, w.monday));
    } else {
      crossing_.emplace(w.key, crossingOf(in));
    }
  }
  return {};
}

}  // namespace daze::worktimestore
