// The recording of working time at the API: time days and their entries,
// absences, approvals, the bulk week, summaries, day targets and holidays.
#pragma once

#include "handlers/handlers.h"

namespace daze::timekeeping {

// Serves the recording parts that have moved here.
void AttachRecording(handlers::Frame& srv);

}  // namespace daze::timekeeping
