// Site-meeting protocols: one or two series per project, each a chain of
// three to six past meetings whose open items are carried forward, closed
// at the next meeting, and joined by one new item per meeting.
#pragma once

#include <cstdint>

#include "base/core/context.h"
#include "base/core/error.h"

namespace daze::seed {

class Generator;

// What the step creates: its series and their protocols (the first meeting
// and the later ones of each series).
struct PlannedProtocols {
  int64_t series = 0;
  int64_t protocolen = 0;
};

// The step's plan with its draws (none hangs on what the server answers),
// counted; the generator's random source moves on as the step's does.
PlannedProtocols PlanProtocols(Generator& g);

Error SeedProtocolen(Generator& g, const Context& ctx);

}  // namespace daze::seed
