// The engine runtime: the carried JavaScript shim run by the Node.js runtime
// of libnode, inside this process.
#pragma once

#include <string>
#include <string_view>

namespace daze::typstworker {

// The carried shim (src/typstworker/shim.js).
std::string_view Shim();

// Runs the shim with process.argv [exe, engine_dir, request] and returns its
// exit code. Call at most once per process, after the environment has been
// cleared: the runtime reads its options from the environment.
int RunEngine(const std::string& exe, const std::string& engine_dir, const std::string& request);

}  // namespace daze::typstworker
