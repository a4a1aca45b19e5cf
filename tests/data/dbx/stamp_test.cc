// Tests of version tokens: a later timestamp steps past the precision the
// database stores.
#include <gtest/gtest.h>

#include "data/dbx/stamp.h"

namespace daze {
namespace {

TEST(VersionToken, LaterTimestampStepsPastTheStoredPrecision) {
  const SysTime t = SysTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 2)) + std::chrono::hours(10) +
                    std::chrono::microseconds(123456);
  EXPECT_EQ(dbx::LaterTimestamp(t, t), t + std::chrono::microseconds(1));
  EXPECT_EQ(dbx::LaterTimestamp(t - std::chrono::seconds(1), t), t + std::chrono::microseconds(1));
  EXPECT_EQ(dbx::LaterTimestamp(t + std::chrono::seconds(1), t), t + std::chrono::seconds(1));
}

}  // namespace
}  // namespace daze
