// The firm's today: the date in Vienna of the process clock's instant.
#include <gtest/gtest.h>

#include <chrono>

#include "base/clocktime/today.h"

namespace daze::clocktime {
namespace {

using namespace std::chrono;

template <int64_t Unix>
SysTime At() {
  return SysTime(seconds(Unix));
}

TEST(Today, IsTheViennaDateOfTheProcessClock) {
  struct Case {
    SysTime (*clock)();
    year_month_day want;
  } cases[] = {
      {At<1720562399>, 2024y / July / 9},       // 2024-07-09T21:59:59Z, 23:59:59 in Vienna (summer: +2 h)
      {At<1720562400>, 2024y / July / 10},      // 2024-07-09T22:00:00Z, already 10 July in Vienna
      {At<1735685999>, 2024y / December / 31},  // 2024-12-31T22:59:59Z (winter: +1 h)
      {At<1735686000>, 2025y / January / 1},
  };
  for (const Case& c : cases) {
    SetClock(c.clock);
    EXPECT_EQ(year_month_day(Today()), c.want) << FormatRFC3339(c.clock());
    EXPECT_EQ(DayOf(c.clock()), Today());
    EXPECT_EQ(Now(), c.clock());
  }
  SetClock(nullptr);
  EXPECT_GT(Now(), At<1735686000>());
}

}  // namespace
}  // namespace daze::clocktime
