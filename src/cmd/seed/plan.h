// What the seed's plan creates for one seed and scale, worked out without a
// server: the figures a verification of a seeded target holds it against.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "cmd/seed/counts.h"
#include "cmd/seed/days.h"

namespace daze::seed {

class ApiClient;

// The plan's figure of each counter. Where the plan fixes the figure (the
// sizes of the scale, the fixed tables, the draws of the firms, staff,
// projects and their parties, the photos, the contractors, the protocols
// and the invoices, replayed with the steps' own planners, and, with the day
// and the target's holidays, the recorded days with the month-end's) it is
// exact; where the figure also hangs on what the server answers (time
// entries, bank matching) it is the least the plan creates.
struct Planned {
  Counts counts;
  // The names of the counters whose figure is a least one.
  std::vector<std::string> at_least;
  // What could not be worked out, one line each ("<name>: <why>"); such a
  // counter's figure is 0.
  std::vector<std::string> unplanned;
};

// The plan of a run with this seed, scale and anchor day;
// `protocol_categories` is the number of protocol categories the target
// offers (one template assignment each), `holidays` the public holidays it
// answers for HolidayWindow.
Planned PlanCounts(uint64_t seed, const ScaleConfig& cfg, int64_t protocol_categories, Date anchor,
                   const HolidayMap& holidays);

// The days whose public holidays the run asks the target for (the employees
// step): from the earliest entry of the staff to the anchor.
std::pair<Date, Date> HolidayWindow(uint64_t seed, const ScaleConfig& cfg, Date anchor);

// PlanCounts with what the target answers: its protocol categories and its
// public holidays (when it cannot give those, the recorded days and their
// entries are unplanned).
Result<Planned> PlanForTarget(const Context& ctx, const ApiClient& client, uint64_t seed, const ScaleConfig& cfg,
                              Date anchor);

// One line per counter that falls short of the plan, in listing order:
// "<name>: <n> of the <m> the plan creates" (exact) or "<name>: <n>, the
// plan creates at least <m>".
std::vector<std::string> ShortOfPlan(const Counts& got, const Planned& plan);

}  // namespace daze::seed
