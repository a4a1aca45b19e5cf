// The preparation of import runs: what a start of the server prepares, seen
// through the counts of the import sandbox and the process's threads.
#include <gtest/gtest.h>

#include "preparetest.h"
#include "sandbox/jsbox/jsbox.h"
#include "testlib/wait.h"

namespace daze::importrun {
namespace {

using namespace preparetest;

// The first run after a start takes the context prepared before it came;
// once it has, the next is prepared for the next run.
TEST(Preparation, EveryRunFindsAContextPreparedAheadOfIt) {
  const jsbox::Prepared f0 = Prepared().contexts;
  StartPreparing(Context::Background());
  // Both contexts of the engine made: the run finds the task idle.
  ASSERT_TRUE(testwait::Eventually([&] { return Prepared().contexts.made >= f0.made + 2; }));
  EXPECT_TRUE(Prepared().compiled);
  RunsThrough();
  const jsbox::Prepared f1 = Prepared().contexts;
  EXPECT_EQ(f1.used, f0.used + 1);
  EXPECT_EQ(f1.own, f0.own);
  // Every later run too, once the context after the last run was made.
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(testwait::Eventually([&] { return Prepared().contexts.made >= f0.made + 2 + i; }));
    RunsThrough();
  }
  const jsbox::Prepared f2 = Prepared().contexts;
  EXPECT_EQ(f2.used, f1.used + 3);
  EXPECT_EQ(f2.own, f0.own);
  EXPECT_EQ(f2.failed, 0);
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
