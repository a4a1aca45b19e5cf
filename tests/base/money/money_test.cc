// Tests of a product over a divisor rounded half away from zero: exact results
// across a table of cases and their negatives, and defined ones out of range.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "base/money/money.h"

namespace daze::money {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(RoundRatio, RoundsHalfAwayFromZeroExactly) {
  struct Case {
    int64_t a, b, c, want;
  };
  const Case cases[] = {
      {1, 5000, 10000, 1},              // half a cent up
      {-1, 5000, 10000, -1},            // and down, symmetric
      {1, 4999, 10000, 0},              // just below half
      {-1, 4999, 10000, 0},
      {5, 1, 2, 3},
      {-5, 1, 2, -3},
      {12345, 2000, 10000, 2469},       // exact, no rounding
      {333, 3333, 10000, 111},
      {1005, 50, 100, 503},
      {0, 2000, 10000, 0},
      {123456, 0, 10000, 0},
      {7891, -2000, 10000, -1578},      // a negative rate rounds like a negative amount
      {kMax, 10000, 10000, kMax},       // product far beyond 64 bits
      {kMin, 10000, 10000, kMin},
      {kMax, 5000, 10000, kMax / 2 + 1},  // ...x.5 rounds up
      {kMax, 2000, 10000, 1844674407370955161},
      {-kMax, 2000, 10000, -1844674407370955161},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundRatio(c.a, c.b, c.c), c.want) << c.a << "·" << c.b << "/" << c.c;
    if (c.a != kMin) {
      EXPECT_EQ(RoundRatio(-c.a, c.b, c.c), -c.want) << "-" << c.a << "·" << c.b << "/" << c.c;
    }
  }
}

TEST(RoundRatio, OutOfRangeCallsStayDefined) {
  EXPECT_EQ(RoundRatio(100, 2000, 0), 0);
  EXPECT_EQ(RoundRatio(100, 2000, -10000), 0);
  EXPECT_EQ(RoundRatio(kMax, 20000, 10000), kMax);
  EXPECT_EQ(RoundRatio(kMax, -20000, 10000), kMin);
}

}  // namespace
}  // namespace daze::money
