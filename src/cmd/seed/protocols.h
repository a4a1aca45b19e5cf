// Site-meeting protocols: one or two series per project, each a chain of
// three to six past meetings whose open items are carried forward, closed
// at the next meeting, and joined by one new item per meeting.
#pragma once

#include "base/core/context.h"
#include "base/core/error.h"

namespace daze::seed {

class Generator;

Error SeedProtocolen(Generator& g, const Context& ctx);

}  // namespace daze::seed
