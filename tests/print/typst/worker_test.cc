// Tests of how a process is told to be the typesetting worker: only the exact marker as
// its first argument, and the invocation with the running executable and marker first.
#include "print/typst/worker.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace daze::typst {
namespace {

TEST(IsWorker, OnlyTheExactMarkerAsArgumentOne) {
  struct Case {
    std::vector<const char*> argv;
    bool worker;
  } cases[] = {
      {{"daze", "__nuv_typst_worker__"}, true},
      {{"daze", "__nuv_typst_worker__", "--version"}, true},
      {{"daze", "__nuv_typst_worker__", "__nuv_typst_worker__"}, true},
      {{"daze"}, false},
      {{"daze", "__nuv_typst_worker__ "}, false},
      {{"daze", "__nuv_typst_worker_"}, false},
      {{"daze", "__NUV_TYPST_WORKER__"}, false},
      {{"daze", "-version", "__nuv_typst_worker__"}, false},
      {{"daze", ""}, false},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = c.argv;
    int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    EXPECT_EQ(IsWorker(argc, argv.data()), c.worker) << (argc > 1 ? argv[1] : "(none)");
  }
}

TEST(Invocation, RunningExecutableAndMarkerFirst) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  struct Case {
    std::vector<std::string> in, want;
  } cases[] = {
      {{"compile", "layout.typ"}, {"__nuv_typst_worker__", "compile", "layout.typ"}},
      {{}, {"__nuv_typst_worker__"}},
      {{"--version"}, {"__nuv_typst_worker__", "--version"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> in = c.in;
    Result<WorkerCommand> got = Invocation(in);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->path, self);
    EXPECT_EQ(got->args, c.want);
    EXPECT_EQ(in, c.in);  // the caller's list is left alone
  }
  EXPECT_EQ(kWorkerMarker.size(), 20u);
}

}  // namespace
}  // namespace daze::typst
