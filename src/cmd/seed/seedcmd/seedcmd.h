// The "daze seed" command: fills a running daze server in development mode
// with demo data, or verifies one.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"

namespace daze::seedcmd {

// Parses the flags (parsing stops at the first argument that is not a flag;
// the rest is ignored) and runs the seeder: progress lines to `err`, the
// summary to `out`. Parse failures are returned after the usage went to `err`.
Error Run(const Context& ctx, const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The command's entry: Run under a context that SIGINT or SIGTERM cancels;
// an error is printed as "seed: <error>" and gives status 1.
int Main(const std::vector<std::string>& args);

}  // namespace daze::seedcmd
