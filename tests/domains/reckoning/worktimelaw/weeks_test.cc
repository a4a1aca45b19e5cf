// Calendar weeks, the weekly maximum and the 17-week average.
#include <gtest/gtest.h>

#include <chrono>

#include "domains/reckoning/worktimelaw/weeks.h"

namespace daze::worktimelaw {
namespace {

// Gives midnight UTC at the start of the date. The parse result is dereferenced unchecked, so pass
// valid dates only.
SysTime At(const char* date) { return SysTime(std::chrono::sys_days(*ParseDate(date))); }

// Weeks run from Monday to Sunday and may cross a month or year: 2025-01-01 belongs to the week
// starting 2024-12-30.
TEST(Weeks, Bounds) {
  struct Case {
    const char* date;
    const char* monday;
    const char* sunday;
  } cases[] = {
      {"2024-03-31", "2024-03-25", "2024-03-31"},
      {"2024-03-25", "2024-03-25", "2024-03-31"},
      {"2024-02-29", "2024-02-26", "2024-03-03"},
      {"2025-01-01", "2024-12-30", "2025-01-05"},
  };
  for (const auto& c : cases) {
    auto w = WeekBounds(c.date);
    ASSERT_TRUE(w.has_value()) << c.date;
    EXPECT_EQ(w->Monday, c.monday) << c.date;
    EXPECT_EQ(w->Sunday, c.sunday) << c.date;
  }
  EXPECT_FALSE(WeekBounds("").has_value());
  EXPECT_FALSE(WeekBounds("2024-03-32").has_value());
}

TEST(Weeks, OverrunDay) {
  // Five days of 720 reach exactly 3600, listed out of order. Without an overrun the result is a
  // default DayMinutes.
  std::vector<DayMinutes> week = {{"2024-03-29", 720}, {"2024-03-25", 720}, {"2024-03-26", 720},
                                  {"2024-03-28", 720}, {"2024-03-27", 720}};
  EXPECT_EQ(WeekOverrunDay(week), DayMinutes{});  // 3600 on Friday is not over
  // Sunday is appended before Saturday. Adding in list order would wrongly report Sunday with
  // 3630.
  week.push_back({"2024-03-31", 30});
  week.push_back({"2024-03-30", 60});
  // Days are added in date order: Saturday first exceeds.
  EXPECT_EQ(WeekOverrunDay(week), (DayMinutes{"2024-03-30", 3660}));
  EXPECT_EQ(WeekOverrunDay({}), DayMinutes{});
  // The minutes returned are the running total at the day that first exceeds, so Tuesday's 100 are
  // left out.
  EXPECT_EQ(WeekOverrunDay({{"2024-03-25", 3601}, {"2024-03-26", 100}}), (DayMinutes{"2024-03-25", 3601}));
}

// Slot 16 is the week starting at the given Monday, and slot 0 starts 16 weeks earlier. Dates
// outside the 17 weeks give -1 or 17, so check the range before using a slot as an index.
TEST(Weeks, AverageSlot) {
  SysTime monday = At("2024-03-25");
  struct Case {
    const char* day;
    int64_t slot;
  } cases[] = {
      {"2024-03-25", 16}, {"2024-03-31", 16}, {"2024-03-24", 15}, {"2024-03-18", 15},
      {"2023-12-04", 0},  {"2023-12-03", -1}, {"2024-04-01", 17},
  };
  for (const auto& c : cases) EXPECT_EQ(AverageSlot(At(c.day), monday), c.slot) << c.day;
  // Part of a day counts as no day.
  EXPECT_EQ(AverageSlot(At("2024-03-25") - std::chrono::hours(1), monday), 16);
}

TEST(Weeks, AverageOverrun) {
  // 17 x 2880 = 48960 is exactly the limit and not over it; the average is then left at 0.
  std::vector<int64_t> weeks(17, 2880);
  AverageOverrun exact = WeekAverageOverrun(weeks);
  EXPECT_FALSE(exact.Over);
  EXPECT_EQ(exact.Average, 0);
  // The sum becomes 48961, and 48961 / 17 is slightly above 2880.
  weeks[3] += 1;
  AverageOverrun over = WeekAverageOverrun(weeks);
  EXPECT_TRUE(over.Over);
  EXPECT_EQ(over.Average, 2881);  // rounded up
  // Only the last 17 totals count.
  weeks.insert(weeks.begin(), 100000);
  // The 100000 put in front is now the eighteenth total from the end and drops out.
  EXPECT_EQ(WeekAverageOverrun(weeks).Average, 2881);
  std::vector<int64_t> early(18, 2880);
  early[0] = 100000;
  EXPECT_FALSE(WeekAverageOverrun(early).Over);
  // Fewer weeks still compare their sum with 17 x 2880.
  AverageOverrun few = WeekAverageOverrun({48961});
  // The divisor stays 17 even for a single total, otherwise the average would be 48961.
  EXPECT_TRUE(few.Over);
  EXPECT_EQ(few.Average, 2881);
  EXPECT_FALSE(WeekAverageOverrun({}).Over);
}

}  // namespace
}  // namespace daze::worktimelaw
