// The daemon after configuration and logging are set up.
#pragma once

#include "config/processconfig/processconfig.h"

namespace daze::cmd {

// Runs the rest of the start-up (sandbox policy, process context, database,
// credential key, schema verifier, mounts, background work, listeners) and
// serves until shut down. Returns the process's exit status.
int Serve(processconfig::Config cfg);

}  // namespace daze::cmd
