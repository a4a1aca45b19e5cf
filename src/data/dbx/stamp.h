// The forward step of a version token (an updated_at a write must move on),
// which the writes of recorded days and entries share with the employee
// save.
#pragma once

#include "base/core/clock.h"

namespace daze::dbx {

// a when it is strictly after b, else b and one microsecond (the database
// keeps microseconds, so a smaller step would not move a stored token).
SysTime LaterTimestamp(SysTime a, SysTime b);

}  // namespace daze::dbx
