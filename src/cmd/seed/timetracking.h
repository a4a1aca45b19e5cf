// Recorded working time of the demo firm's staff: worked days with entries on
// projects, leave and absences, steered by a simulated flextime balance and
// sent in bulk, at most 500 days of one employee a call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "base/json/json.h"

namespace daze::seed {

class Generator;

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

// The step.
Error SeedTimeTracking(Generator& g, const Context& ctx);

}  // namespace daze::seed
