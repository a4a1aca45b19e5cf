// The engine runtime: the carried JavaScript shim run by the Node.js runtime
// of libnode, inside this process.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace daze::typstworker {

// The carried shim (src/print/typst/typstworker/shim.js).
std::string_view Shim();

// One runtime per process. Start brings up Node.js and runs the shim with
// process.argv [exe, engine_dir], which loads the engine addon; Run then
// hands it one request. Start after the environment has been cleared: the
// runtime reads its options from the environment.
class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // False after "error: " lines on standard error when the runtime or the
  // shim did not start.
  bool Start(const std::string& exe, const std::string& engine_dir);
  // Runs the request (JSON) and returns the exit code: 0, or 1 after the
  // shim's "error: " lines.
  int Run(const std::string& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace daze::typstworker
