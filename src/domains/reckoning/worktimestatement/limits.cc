// The statutory limits over the statement's days: week totals of the 17-week
// look-back, the calendar weeks' buckets, each day's findings and the count of days with one.
#include "domains/reckoning/worktimestatement/limits.h"

#include <array>
#include <set>

#include "domains/leave/vacation/vacation.h"
#include "domains/reckoning/worktimelaw/finding.h"
#include "domains/reckoning/worktimelaw/weeks.h"

namespace daze::worktimestatement {

namespace {

// Collects the limit findings of each statement day as texts. dayViolations makes three passes,
// over single days with the day before, over calendar weeks and over the average at each Sunday,
// so a day's list follows that order. All passes read the recorded map, which must therefore reach
// back before the first statement day for the look-back to be complete. azgViolationDays then
// counts days from such a map.
constexpr int64_t kWeekLimit = 3600;
// Like kWeekLimit, this is in minutes (48 hours) and only fills the finding's limit; whether a
// limit is exceeded is decided by the worktimelaw functions.
constexpr int64_t kAverageLimit = 2880;
constexpr int64_t kAverageLookBackDays = 112;  // 16 weeks

std::vector<worktimelaw::Span> recordedSpans(const std::map<std::string, Recorded>& recorded, std::string_view date) {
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
  // The slots' first days as text: dates sort like their texts, so each
  // recorded day falls in the slot whose first day it follows.
  std::array<std::string, 18> starts;
  // Eighteen starts bound seventeen weeks: for Monday 2024-05-06 slot 0 starts on 2024-01-15, slot
  // 16 is the given week, and the last entry, 2024-05-13, is the excluded end.
  for (int k = 0; k < 18; k++) starts[k] = vacation::stampDate(vacation::addDays(*m, 7 * k - kAverageLookBackDays));
  std::vector<int64_t> totals(17, 0);
  // The map is in date order, so the slot only moves forward, and the loop's end condition keeps
  // it at 16 or below. Weeks without records stay 0.
  size_t slot = 0;
  for (auto it = recorded.lower_bound(starts[0]); it != recorded.end() && it->first < starts[17]; ++it) {
    while (it->first >= starts[slot + 1]) slot++;
    totals[slot] += it->second.Minutes;
  }
  return totals;
}

std::vector<std::vector<worktimelaw::DayMinutes>> weekBuckets(const std::map<std::string, Recorded>& recorded,
                                                              const std::vector<Day>& days) {
  std::vector<std::vector<worktimelaw::DayMinutes>> buckets;
  std::set<vacation::Date> taken;
  for (const Day& day : days) {
    auto d = vacation::parseDate(day.Day);
    if (!d) continue;
    const vacation::Date monday = vacation::mondayOf(*d);
    // Makes one bucket per calendar week, however many of its days are in the statement.
    if (!taken.insert(monday).second) continue;
    const std::string first = vacation::stampDate(monday);
    const std::string last = vacation::stampDate(vacation::addDays(monday, 6));
    auto& bucket = buckets.emplace_back();
    // Takes the whole week from the records, including days that belong to a neighbouring month.
    for (auto it = recorded.lower_bound(first); it != recorded.end() && it->first <= last; ++it) {
      bucket.push_back({it->first, it->second.Minutes});
    }
  }
  return buckets;
}

Findings dayViolations(const std::map<std::string, Recorded>& recorded, const std::vector<Day>& days) {
  Findings out;
  std::set<std::string_view> statementDays;
  // Statement days run in date order: each day's spans serve as the next
  // one's previous day.
  std::string lastDate;
  std::vector<worktimelaw::Span> lastSpans;
  for (const Day& day : days) {
    statementDays.insert(day.Day);
    const std::string before = previousDay(day.Day);
    // Reuses the last spans only if that day is directly before this one. For the first day or
    // after a gap they are looked up, so a rest period across the month's start is seen. The
    // moved-from list is refilled below.
    std::vector<worktimelaw::Span> previous =
        !lastDate.empty() && before == lastDate ? std::move(lastSpans) : recordedSpans(recorded, before);
    std::vector<worktimelaw::Span> today = recordedSpans(recorded, day.Day);
    for (const worktimelaw::Finding& f : worktimelaw::CheckLimits(today, previous)) out[day.Day].push_back(f.String());
    lastDate = day.Day;
    lastSpans = std::move(today);
  }
  for (const auto& bucket : weekBuckets(recorded, days)) {
    worktimelaw::DayMinutes over = worktimelaw::WeekOverrunDay(bucket);
    // The overrun day can fall in a neighbouring month, and such a finding is dropped here.
    if (over.Day.empty() || !statementDays.contains(over.Day)) continue;
    out[over.Day].push_back(
        worktimelaw::Finding{std::string(worktimelaw::kWochenhoechstarbeitszeit), over.Minutes, kWeekLimit}.String());
  }
  for (const Day& day : days) {
    auto d = vacation::parseDate(day.Day);
    // The average is judged on Sundays, when the week is complete; six days back is its Monday.
    if (!d || vacation::weekdayIndex(*d) != 6) continue;
    auto average =
        worktimelaw::WeekAverageOverrun(weekTotals(recorded, vacation::stampDate(vacation::addDays(*d, -6))));
    if (!average.Over) continue;
    out[day.Day].push_back(
        worktimelaw::Finding{std::string(worktimelaw::kWochendurchschnittsarbeitszeit), average.Average, kAverageLimit}
            .String());
  }
  return out;
}

int64_t azgViolationDays(const Findings& findings) {
  int64_t n = 0;
  for (const auto& [day, list] : findings) {
    for (const std::string& f : list) {
      if (!worktimelaw::IsFlextimeViolation(worktimelaw::KindOf(f))) {
        n++;
        // A day counts once however many findings it has, and a day with only flextime findings
        // does not count.
        break;
      }
    }
  }
  return n;
}

}  // namespace daze::worktimestatement
