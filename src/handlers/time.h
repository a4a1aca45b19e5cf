// Recorded time: the two routines the writes of recorded time share with
// the frame's remaining operations (settlements, employees). The time days
// and entries themselves are served by src/timekeeping.
#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/text.h"
#include "db/queries.h"
#include "handlers/handlers.h"

namespace daze::handlers {

// Recomputes the work-time statements of the dates' months on q (nothing
// without a statement store).
Error recomputeWorktimeDays(const Frame& s, const Context& ctx, const db::Queries& q,
                            const std::string& employee_id, const std::vector<SysTime>& days);
// a when it is strictly after b, else b and one microsecond (the database
// keeps microseconds, so a smaller step would not move a stored token).
SysTime laterTimestamp(SysTime a, SysTime b);

}  // namespace daze::handlers
