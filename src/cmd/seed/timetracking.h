// Recorded working time of the demo firm's staff: worked days with entries on
// projects, leave and absences, steered by a simulated flextime balance and
// sent in bulk, at most 500 days of one employee a call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "base/json/json.h"

namespace daze::seed {

class Generator;
struct State;

// The days of one bulk call, all of one employee, in day order.
struct TimeDayBatch {
  std::string employee_id;
  std::vector<json::Value> days;
};
inline constexpr size_t kTimeDayBatch = 500;

// Plans every employee's days (the only part that draws) and fails before
// anything is sent on a day on or after the anchor or a half day without the
// hours-deduction agreement.
Result<std::vector<TimeDayBatch>> PlanTimeDays(Generator& g);

// What the time-tracking and month-end steps record for the state's staff
// (employees, rhythms, month-end roles and holidays filled in) at this
// anchor, without a draw: the days exactly, the entries at least (the half
// days' bookings, the window's last day worked by whoever works it, the entry
// added after a release).
struct PlannedTime {
  int64_t days = 0;
  int64_t least_entries = 0;
};
PlannedTime PlanTimeCounts(State& st, Date anchor);

// The step.
Error SeedTimeTracking(Generator& g, const Context& ctx);

}  // namespace daze::seed
