// The firm's calendar day: the date of an instant in the business zone
// (Europe/Vienna; UTC when the carried zone data does not read).
//
//   Date today = clocktime::Today();   // by the process clock (Now)
#pragma once

#include "base/core/clock.h"

namespace daze::clocktime {

// The calendar day of the instant in the business zone.
Date DayOf(SysTime t);
// DayOf(Now()): today's date of the firm by the process clock.
Date Today();

}  // namespace daze::clocktime
