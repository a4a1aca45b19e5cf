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

// The built daze executable: under DAZE_BINARY_DIR (set by ctest), else found
// from the test binary's place (<build>/tests/<package>/test_<package>).
std::string BuiltDaze();

}  // namespace daze::proctest
