// The preparation of import runs: what a start of the server prepares, seen
// through the counts of the import sandbox and the process's threads.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <set>
#include <string>

#include "domains/imports/importrun/importrun.h"
#include "sandbox/jsbox/jsbox.h"
#include "testlib/wait.h"

namespace daze::importrun {
namespace {

// The names of the process's threads.
std::multiset<std::string> ThreadNames() {
  std::multiset<std::string> names;
  DIR* d = ::opendir("/proc/self/task");
  if (!d) return names;
  while (dirent* ent = ::readdir(d)) {
    if (ent->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + ent->d_name + "/comm");
    std::string name;
    if (std::getline(in, name)) names.insert(name);
  }
  ::closedir(d);
  return names;
}

bool PreparationThreadsGone() {
  auto names = ThreadNames();
  return names.count("import-prepare") == 0 && names.count("jsbox-keeper") == 0;
}

void RunsThrough(std::string_view script = "log(typeof XLSX, typeof files)") {
  auto [res, err] =
      importrun::Run(Context::Background(), Input{.script = std::string(script), .base_url = "http://127.0.0.1:9/"});
  ASSERT_FALSE(err) << err.message();
  ASSERT_FALSE(res.failed) << res.failed->Text();
}

// First in the binary: the interpreter is not set up yet, so the stop finds
// the start image being made (or about to be).
TEST(Preparation, AStopWhileTheStartImageIsMadeLeavesNoThreadAndRunsWork) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  StartPreparing(ctx);
  EXPECT_TRUE(Prepared().started);
  StopPreparing();
  EXPECT_FALSE(Prepared().started);
  EXPECT_TRUE(PreparationThreadsGone());
  cancel();
  // Nothing is kept now: the runs make their own contexts.
  const jsbox::Prepared before = Prepared().contexts;
  RunsThrough();
  EXPECT_EQ(Prepared().contexts.own, before.own + 1);
  EXPECT_TRUE(PreparationThreadsGone());
}

// The first run after a start takes the context prepared before it came;
// once it has, the next is prepared for the next run.
TEST(Preparation, EveryRunFindsAContextPreparedAheadOfIt) {
  const jsbox::Prepared f0 = Prepared().contexts;
  StartPreparing(Context::Background());
  ASSERT_TRUE(testwait::Eventually([&] { return Prepared().contexts.made > f0.made; }));
  EXPECT_TRUE(Prepared().compiled);
  RunsThrough();
  const jsbox::Prepared f1 = Prepared().contexts;
  EXPECT_EQ(f1.used, f0.used + 1);
  EXPECT_EQ(f1.own, f0.own);
  // Every later run too, once the context after the last run was made.
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(testwait::Eventually([&] { return Prepared().contexts.made >= f0.made + 1 + i; }));
    RunsThrough();
  }
  const jsbox::Prepared f2 = Prepared().contexts;
  EXPECT_EQ(f2.used, f1.used + 3);
  EXPECT_EQ(f2.own, f0.own);
  EXPECT_EQ(f2.failed, 0);
  StopPreparing();
  EXPECT_TRUE(PreparationThreadsGone());
}

// Preparations that fail leave the runs to make their own contexts; once
// they work again, the contexts are prepared ahead as before.
TEST(Preparation, FailingPreparationsLeaveTheRunsToMakeTheirOwn) {
  StartPreparing(Context::Background());
  FailPreparations(true);
  const jsbox::Prepared f0 = Prepared().contexts;
  // The contexts made before the failures go first, then the runs make theirs.
  for (int i = 0; i < 4; ++i) RunsThrough();
  const jsbox::Prepared f1 = Prepared().contexts;
  EXPECT_GE(f1.own, f0.own + 2);
  EXPECT_GE(f1.failed, f0.failed + 1);
  EXPECT_EQ(f1.made, f0.made);
  FailPreparations(false);
  RunsThrough();  // gives its engine back: preparing starts again
  ASSERT_TRUE(testwait::Eventually([&] { return Prepared().contexts.made > f1.made; }));
  const jsbox::Prepared f2 = Prepared().contexts;
  RunsThrough();
  EXPECT_EQ(Prepared().contexts.used, f2.used + 1);
  StopPreparing();
  EXPECT_TRUE(PreparationThreadsGone());
}

// The server's context ends the preparation, as at a shutdown.
TEST(Preparation, EndsWithTheServersContext) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  StartPreparing(ctx);
  ASSERT_TRUE(testwait::Eventually([] { return ThreadNames().count("jsbox-keeper") == 1; }));
  cancel();
  EXPECT_TRUE(testwait::Eventually(PreparationThreadsGone));
  StopPreparing();
  RunsThrough();
}

}  // namespace
}  // namespace daze::importrun
