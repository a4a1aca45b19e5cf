// Tests that start programs: the built daze executable and tools, each with
// an environment of the test's choosing and its output captured whole.
#pragma once

#include <string>
#include <vector>

namespace daze::proctest {

struct Outcome {
  int status = -1;  // exit status; 128 + the signal when a signal ended it
  std::string out, err;
};

// Runs argv[0] with the arguments, in the environment `env` only, and waits.
Outcome RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// The built daze executable of the build tree (testlib/testpaths.h).
std::string BuiltDaze();

}  // namespace daze::proctest
