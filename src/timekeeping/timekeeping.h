// Timekeeping: the recorded working time of the firm's employees and what
// is reckoned from it. Two groups of operations live here:
//   - recording (recording.h): time days and their entries, absences,
//     approvals, the bulk week, summaries, day targets and holidays;
//   - closing (closing.h): the monthly work-time statement, flextime,
//     settlements and the month-end close.
//
//   timekeeping::Attach(srv);  // as domains::Attach does
#pragma once

#include "handlers/handlers.h"

namespace daze::timekeeping {

// Serves the timekeeping parts of the contract that have moved here.
void Attach(handlers::Frame& srv);

}  // namespace daze::timekeeping
