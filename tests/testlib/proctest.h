// Tests that start programs: the built daze executable and tools, each with
// an environment of the test's choosing and its output captured whole.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/core/error.h"

namespace daze::proctest {

struct Outcome {
  int status = -1;  // exit status; 128 + the signal when a signal ended it
  std::string out, err;
};

// Runs argv[0] with the arguments, in the environment `env` only, and waits,
// at most kRunLimit: a program still running then is killed, and `err` ends
// with a line that says so. The program dies with the test process.
inline constexpr std::chrono::seconds kRunLimit{300};
Outcome RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// The built daze executable of the build tree (testlib/testpaths.h).
std::string BuiltDaze();

// A server program run as a child of the test: it writes its port on its
// first output line and ends when its standard input closes (so also when
// the test process dies). The object closes that input when it goes, waits
// up to 5 s and then kills the program.
class Server {
 public:
  // Fails when the program cannot start or names no port within `limit`.
  static Result<std::unique_ptr<Server>> Start(const std::vector<std::string>& argv, std::chrono::milliseconds limit);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }

 private:
  Server() = default;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

}  // namespace daze::proctest
