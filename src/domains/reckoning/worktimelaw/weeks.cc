// A date's Monday-to-Sunday week, the day a week's total first runs over its
// limit, the slot of a week in the 17-week average and the average's overrun.
#include "domains/reckoning/worktimelaw/weeks.h"

#include <algorithm>
#include <chrono>

namespace daze::worktimelaw {

namespace {

// Places days in Monday-based weeks and tests week totals against the single-week and the average
// limit, in whole minutes throughout.
constexpr int64_t kWeekLimit = 3600;
constexpr int64_t kAverageWeeks = 17;
constexpr int64_t kAverageLimit = 2880;

}  // namespace

std::optional<WeekRange> WeekBounds(std::string_view date) {
  auto ymd = ParseDate(date);
  auto index = WeekdayIndex(date);
  if (!ymd || !index) return std::nullopt;
  // Steps back by the weekday index: a Thursday has index 3, so its Monday lies three days
  // earlier.
  std::chrono::sys_days monday = std::chrono::sys_days(*ymd) - std::chrono::days(*index);
  return WeekRange{FormatDate(std::chrono::year_month_day(monday)),
                   FormatDate(std::chrono::year_month_day(monday + std::chrono::days(6)))};
}

DayMinutes WeekOverrunDay(const std::vector<DayMinutes>& days) {
  std::vector<DayMinutes> sorted = days;
  std::stable_sort(sorted.begin(), sorted.end(), [](const DayMinutes& a, const DayMinutes& b) { return a.Day < b.Day; });
  int64_t total = 0;
  for (const DayMinutes& d : sorted) {
    total += d.Minutes;
    if (total > kWeekLimit) return {d.Day, total};
  }
  return {};
}

int64_t AverageSlot(SysTime day, SysTime monday) {
  int64_t d = std::chrono::duration_cast<std::chrono::days>(day - monday).count();
  // Division truncates toward zero, so negative remainders need one week less: the Sunday before
  // monday has d = -1 and belongs in slot 15, not 16.
  int64_t weeks = d / 7 - (d % 7 < 0 ? 1 : 0);
  return weeks + 16;
}

AverageOverrun WeekAverageOverrun(const std::vector<int64_t>& totals) {
  size_t from = totals.size() > kAverageWeeks ? totals.size() - kAverageWeeks : 0;
  int64_t sum = 0;
  for (size_t i = from; i < totals.size(); i++) sum += totals[i];
  // Compares sums, so no rounding affects the verdict: 48961 exceeds 48960 and is reported as
  // 2881. The divisor stays 17 with fewer totals, so absent weeks count as 0.
  if (sum > kAverageWeeks * kAverageLimit) return {(sum + kAverageWeeks - 1) / kAverageWeeks, true};
  return {};
}

}  // namespace daze::worktimelaw
