// What the seed's plan creates for one seed and scale, worked out without a
// server: the figures a verification of a seeded target holds it against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cmd/seed/counts.h"

namespace daze::seed {

// The plan's figure of each counter. Where the plan fixes the figure (the
// sizes of the scale, the fixed tables, the draws of the firms, staff,
// projects and their parties, which no answer of the server feeds) it is
// exact; where the figure also hangs on the day or on what the server
// answers (protocols, invoices, working time, bank matching) it is the
// least the plan creates.
struct Planned {
  Counts counts;
  // The names of the counters whose figure is a least one.
  std::vector<std::string> at_least;
};

// The plan of a run with this seed and scale; `protocol_categories` is the
// number of protocol categories the target offers (one template assignment
// each).
Planned PlanCounts(uint64_t seed, const ScaleConfig& cfg, int64_t protocol_categories);

// One line per counter that falls short of the plan, in listing order:
// "<name>: <n> of the <m> the plan creates" (exact) or "<name>: <n>, the
// plan creates at least <m>".
std::vector<std::string> ShortOfPlan(const Counts& got, const Planned& plan);

}  // namespace daze::seed
