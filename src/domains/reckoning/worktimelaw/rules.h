// The Austrian working-time rules for one day, as exact integer arithmetic
// over the recorded time blocks: the daily maximum, the break rule, the daily
// rest, and the flextime checks of a day and of a run of weeks. Pure: no
// database, no clock, no state.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "domains/reckoning/worktimelaw/finding.h"

namespace daze::worktimelaw {

// One recorded time block as the rules see it. Positions are minutes since
// the midnight that begins the block's day; a block past midnight ends above
// 1440. Only placed blocks (both clock times readable) take part in the
// clock-time checks; Minutes always count for the day's totals.
struct Span {
  int64_t Start = 0;
  int64_t End = 0;
  bool Placed = false;
  int64_t Minutes = 0;
};

// The span of a block with these clock times: an end strictly before the
// start lies on the next day, equal times give length 0. Unplaced (Start and
// End 0) when either time does not read.
Span NewSpan(std::string_view start, std::string_view end, int64_t minutes);

// Checks the day's blocks against the daily maximum (720 minutes within 24
// hours), the break rule (more than 360 minutes of work need 30 minutes of
// break, split as one of 30, two of 15 or three of 10, and no run of work
// over 360) and the daily rest (660 minutes since the previous day's work).
// `previous` are the blocks of the day before. At most three findings, in the
// order daily maximum, break, rest.
std::vector<Finding> CheckLimits(const std::vector<Span>& today, const std::vector<Span>& previous);

// The break minutes of a day: the gaps between its merged stretches of work
// (interruptions under 10 minutes count as work).
int64_t BreakTotalMinutes(const std::vector<Span>& spans);

// The break that this much work requires: 30 above 360 minutes, else 0.
int64_t StatutoryBreakMinutes(int64_t work_minutes);

// A flextime frame: clock minutes of its start and end (0 to 1439) on any
// day, and whether whole days of flextime may be taken off.
struct Frame {
  int64_t StartsMinutes = 0;
  int64_t EndsMinutes = 0;
  bool WholeDayConsumption = false;

  // The longest normal working day inside the frame.
  int64_t NormalDailyMinutes() const { return WholeDayConsumption ? 720 : 600; }
  // Where the frame ends; a frame ending at 23:59 reaches midnight.
  int64_t endsAt() const { return EndsMinutes >= 1439 ? 1440 : EndsMinutes; }
};

struct FlextimeDay {
  int64_t ExcludedMinutes = 0;  // minutes that do not count as flextime credit
  std::vector<Finding> Findings;
};

// Checks one flextime day of `recorded` minutes against the frame and the
// normal daily working time.
FlextimeDay CheckFlextimeDay(const Frame& frame, int64_t recorded, const std::vector<Span>& spans);

// A finding when the largest week total exceeds 3000 minutes.
std::vector<Finding> CheckFlextimeWeeks(const std::vector<int64_t>& week_totals);

}  // namespace daze::worktimelaw
