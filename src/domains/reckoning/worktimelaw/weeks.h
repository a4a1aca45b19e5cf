// The weekly limits: at most 3600 minutes in one calendar week (Monday to
// Sunday) and on average at most 2880 minutes a week over 17 weeks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "domains/reckoning/worktimelaw/targets.h"

namespace daze::worktimelaw {

// The calendar week of a date.
struct WeekRange {
  std::string Monday;
  std::string Sunday;
};

// Monday and Sunday of the date's week; none when the text is not a date.
std::optional<WeekRange> WeekBounds(std::string_view date);

// The day on which the week's running total (days in date order) first
// exceeds 3600 minutes, with that total; an empty day and 0 when it never
// does.
DayMinutes WeekOverrunDay(const std::vector<DayMinutes>& days);

// The 17-week slot of a day relative to the Monday of the judged week: the
// judged week is slot 16, the week 16 weeks before it slot 0.
int64_t AverageSlot(SysTime day, SysTime monday);

struct AverageOverrun {
  int64_t Average = 0;  // rounded up; 0 when not over
  bool Over = false;
};

// Whether the last 17 week totals (all when fewer) sum to more than
// 17 x 2880 minutes, and their average rounded up.
AverageOverrun WeekAverageOverrun(const std::vector<int64_t>& totals);

}  // namespace daze::worktimelaw
