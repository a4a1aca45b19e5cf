// A stop of the preparation at a start, while the interpreter is not set up
// yet: a binary of its own, so that the interpreter is fresh whatever order
// the tests run in.
#include <gtest/gtest.h>

#include "preparetest.h"
#include "sandbox/jsbox/jsbox.h"

namespace daze::importrun {
namespace {

using namespace preparetest;

// The interpreter is not set up yet, so the stop finds the start image being
// made (or about to be).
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

}  // namespace
}  // namespace daze::importrun
