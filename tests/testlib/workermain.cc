// The main of test binaries whose code starts typesetting workers. A worker
// command with an empty engine path runs the running executable in worker
// mode, so with the worker marker as argument 1 this binary is a worker, as
// the daze executable is. Otherwise it runs its tests with TMPDIR pointed at a
// private folder (work directories land there, and tests can see that none is
// left), removed at the end with the launcher copy.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "print/typst/typstworker/typstworker.h"
#include "print/typst/worker.h"
#include "sandbox/bwrap/bwrap.h"

int main(int argc, char** argv) {
  if (daze::typst::IsWorker(argc, argv)) return nuv_typst_main();
  // A death-test child (this binary run again by a threadsafe death test)
  // ends by design before any clean-up: it keeps the parent's TMPDIR and
  // makes no folder it could not remove.
  bool death_test_child = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with("--gtest_internal_run_death_test")) death_test_child = true;
  }
  testing::InitGoogleTest(&argc, argv);
  if (death_test_child) return RUN_ALL_TESTS();
  char tmp[] = "/tmp/daze-test-tmp.XXXXXX";
  if (::mkdtemp(tmp) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  ::setenv("TMPDIR", tmp, 1);
  int status = RUN_ALL_TESTS();
  daze::bwrap::Cleanup();
  std::error_code ec;
  std::filesystem::remove_all(tmp, ec);
  return status;
}
