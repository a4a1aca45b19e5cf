// The closing of working time at the API: the monthly work-time statement,
// flextime, settlements and the month-end close.
#pragma once

#include "handlers/handlers.h"

namespace daze::timekeeping {

// Serves the closing parts that have moved here.
void AttachClosing(handlers::Frame& srv);

}  // namespace daze::timekeeping
