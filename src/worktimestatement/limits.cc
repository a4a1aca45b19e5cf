/*
 * Finds the working-time limits broken on the days of a statement and files each finding as text
 * under its day. dayViolations makes three passes: each day with the day before it, each calendar
 * week, and the average over preceding weeks. The recorded days must therefore reach back beyond
 * the statement's first day, while findings are filed only under the statement's own days.
 * azgViolationDays then counts the days from that result.
 */
#include "worktimestatement/limits.h"

#include <set>

#include "vacation/calendar.h"
#include "worktime/finding.h"
#include "worktime/weeks.h"

namespace daze::worktimestatement {

namespace {

// Both limits are in minutes: 60 hours and 48 hours. They only fill the text of a finding; whether
// a limit is exceeded is decided by the worktime functions.
constexpr int64_t kWeekLimit = 3600;
constexpr int64_t kAverageLimit = 2880;
constexpr int64_t kAverageLookBackDays = 112;  // 16 weeks

std::vector<worktime::Span> recordedSpans(const std::map<std::string, Recorded>& recorded, std::string_view date) {
  auto it = recorded.find(std::string(date));
  if (it == recorded.end()) return {};
  return attendanceOf(it->second.Entries);
}

}  // namespace

std::string previousDay(std::string_view date) {
  auto d = vacation::parseDate(date);
  if (!d) return {};
  return vacation::stampDate(vacation::prevDay(*d));
}

std::vector<int64_t> weekTotals(const std::map<std::string, Recorded>& recorded, std::string_view monday) {
  auto m = vacation::parseDate(monday);
  if (!m) return {};
  // One slot for the week of `monday` and one for each of the 16 weeks before it: 112 days back
  // through 6 days ahead is 119 days, or 17 weeks.
  std::vector<int64_t> totals(17, 0);
  const SysTime at(*m);
  // The keys are ISO dates, whose text order is date order, so the range can be walked as strings.
  auto it = recorded.lower_bound(vacation::stampDate(vacation::addDays(*m, -kAverageLookBackDays)));
  const std::string last = vacation::stampDate(vacation::addDays(*m, 6));
  for (; it != recorded.end() && it->first <= last; ++it) {
    auto d = vacation::parseDate(it->first);
    if (!d) continue;
    int64_t slot = worktime::AverageSlot(SysTime(*d), at);
    if (slot >= 0 && slot < 17) totals[slot] += it->second.Minutes;
  }
  return totals;
}

std::vector<std::vector<worktime::DayMinutes>> weekBuckets(const std::map<std::string, Recorded>& recorded,
                                                           const std::vector<Day>& days) {
  std::vector<std::vector<worktime::DayMinutes>> buckets;
  std::set<std::string> taken;
  for (const Day& day : days) {
    auto week = worktime::WeekBounds(day.Day);
    // Only the first day of a week opens a bucket; later days of that week find its Monday already
    // taken.
    if (!week || !taken.insert(week->Monday).second) continue;
    auto& bucket = buckets.emplace_back();
    // Reads all recorded days of the week, including those outside `days`, so a week cut by a
    // month's end is still summed whole.
    for (auto it = recorded.lower_bound(week->Monday); it != recorded.end() && it->first <= week->Sunday; ++it) {
      bucket.push_back({it->first, it->second.Minutes});
    }
  }
  return buckets;
}

Findings dayViolations(const std::map<std::string, Recorded>& recorded, const std::vector<Day>& days) {
  Findings out;
  std::set<std::string_view> statementDays;
  for (const Day& day : days) {
    statementDays.insert(day.Day);
    auto findings = worktime::CheckLimits(recordedSpans(recorded, day.Day),
                                          recordedSpans(recorded, previousDay(day.Day)));
    for (const worktime::Finding& f : findings) out[day.Day].push_back(f.String());
  }
  for (const auto& bucket : weekBuckets(recorded, days)) {
    worktime::DayMinutes over = worktime::WeekOverrunDay(bucket);
    // In a week shared by two statements the overrun may fall on a day of the other one; it is
    // left out here.
    if (over.Day.empty() || !statementDays.contains(over.Day)) continue;
    out[over.Day].push_back(
        worktime::Finding{std::string(worktime::kWochenhoechstarbeitszeit), over.Minutes, kWeekLimit}.String());
  }
  for (const Day& day : days) {
    // The average is judged once per week, on its last day, so a split week is reported in one
    // statement only.
    if (worktime::WeekdayIndex(day.Day) != 6) continue;
    auto week = worktime::WeekBounds(day.Day);
    auto average = worktime::WeekAverageOverrun(weekTotals(recorded, week->Monday));
    if (!average.Over) continue;
    out[day.Day].push_back(
        worktime::Finding{std::string(worktime::kWochendurchschnittsarbeitszeit), average.Average, kAverageLimit}
            .String());
  }
  return out;
}

int64_t azgViolationDays(const Findings& findings) {
  int64_t n = 0;
  for (const auto& [day, list] : findings) {
    for (const std::string& f : list) {
      if (!worktime::IsFlextimeViolation(worktime::KindOf(f))) {
        n++;
        // A day counts once, however many findings it has: two breaches on one day add 1, a day
        // with flextime findings alone adds 0.
        break;
      }
    }
  }
  return n;
}

}  // namespace daze::worktimestatement
