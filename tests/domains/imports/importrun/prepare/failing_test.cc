// Failing preparations of import runs: a binary of its own, as the failures
// leave the sandbox's keeping in a state a later start would find.
#include <gtest/gtest.h>

#include "preparetest.h"
#include "sandbox/jsbox/jsbox.h"
#include "testlib/wait.h"

namespace daze::importrun {
namespace {

using namespace preparetest;

// Preparations that fail leave the runs to make their own contexts; once
// they work again, the contexts are prepared ahead as before.
TEST(Preparation, FailingPreparationsLeaveTheRunsToMakeTheirOwn) {
  StartPreparing(Context::Background());
  FailPreparations(true);
  const jsbox::Prepared f0 = Prepared().contexts;
  // The contexts made before the failures go first, then the runs make theirs.
  for (int i = 0; i < 4; ++i) RunsThrough();
  // The task tries once a run gave its engine back, after that run returned.
  ASSERT_TRUE(testwait::Eventually([&] { return Prepared().contexts.failed >= f0.failed + 1; }));
  const jsbox::Prepared f1 = Prepared().contexts;
  EXPECT_GE(f1.own, f0.own + 2);
  EXPECT_GE(f1.failed, f0.failed + 1);
  EXPECT_EQ(f1.made, f0.made);
  FailPreparations(false);
  RunsThrough();  // gives its engine back: preparing starts again
  // Both contexts of the engine made: the next run finds the task idle.
  ASSERT_TRUE(testwait::Eventually([&] { return Prepared().contexts.made >= f1.made + 2; }));
  const jsbox::Prepared f2 = Prepared().contexts;
  RunsThrough();
  EXPECT_EQ(Prepared().contexts.used, f2.used + 1);
  StopPreparing();
  EXPECT_TRUE(PreparationThreadsGone());
}

}  // namespace
}  // namespace daze::importrun
