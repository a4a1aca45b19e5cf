// Recorded time: the forward step of a day's version token, which the
// writes of recorded time share with the employee save. The time days and
// entries themselves are served by src/timekeeping.
#pragma once

#include "core/text.h"

namespace daze::handlers {

// a when it is strictly after b, else b and one microsecond (the database
// keeps microseconds, so a smaller step would not move a stored token).
SysTime laterTimestamp(SysTime a, SysTime b);

}  // namespace daze::handlers
