// The statutory limits pass over a month: daily, weekly and averaging
// findings, weeks shared with the neighbouring months, and the count of
// violation days.
#include <gtest/gtest.h>

#include "domains/leave/vacation/calendar.h"
#include "domains/reckoning/worktimelaw/rules.h"
#include "domains/reckoning/worktimestatement/compute.h"
#include "domains/reckoning/worktimestatement/limits.h"
#include "fixtures.h"

namespace daze::worktimestatement {
namespace {

using testing::MakeContract;
using testing::Worked;
using testing::WorkedMinutes;

std::string addDays(const std::string& date, int64_t n) {
  return vacation::stampDate(vacation::addDays(*vacation::parseDate(date), n));
}

std::vector<Day> daysFrom(const std::string& first, const std::string& last) {
  std::vector<Day> days;
  for (std::string d = first; d <= last; d = addDays(d, 1)) days.push_back(Day{.Day = d});
  return days;
}

Findings violationsOf(const std::map<std::string, Recorded>& recorded, const char* month) {
  Input in;
  in.Month = month;
  in.Contracts = {MakeContract("2020-01-01")};
  in.Recorded = recorded;
  in.Limits = true;
  auto st = Compute(in);
  EXPECT_TRUE(st.ok());
  Findings out;
  for (const Day& d : st->Days) {
    if (!d.Violations.empty()) out[d.Day] = d.Violations;
  }
  return out;
}

bool hasKind(const Findings& f, std::string_view kind) {
  for (const auto& [day, list] : f) {
    for (const std::string& v : list) {
      if (worktimelaw::KindOf(v) == kind) return true;
    }
  }
  return false;
}

TEST(Limits, OrderOnOneDay) {
  // Sixteen weeks of 3000 before the judged week, then a week whose Sunday
  // is long: daily findings, the week's maximum, then the average.
  std::map<std::string, Recorded> recorded;
  const std::string monday = "2024-03-25";
  for (int w = 1; w <= 16; w++) recorded[addDays(monday, -7 * w)] = WorkedMinutes(3000);
  for (int i = 0; i < 6; i++) recorded[addDays(monday, i)] = WorkedMinutes(600);
  recorded["2024-03-31"] = Worked({{"07:00", "20:00"}});  // 780, no break
  const std::vector<Day> days = daysFrom("2024-03-25", "2024-03-31");

  Findings f = dayViolations(recorded, days);
  std::vector<std::string> expected = worktimelaw::FindingStrings(
      worktimelaw::CheckLimits(attendanceOf(recorded["2024-03-31"].Entries),
                               attendanceOf(recorded["2024-03-30"].Entries)));
  ASSERT_FALSE(expected.empty());
  expected.push_back("wochenhoechstarbeitszeit:4380:3600");
  expected.push_back("wochendurchschnittsarbeitszeit:3082:2880");  // (16 x 3000 + 4380) / 17, rounded up
  EXPECT_EQ(f["2024-03-31"], expected);

  std::vector<int64_t> totals = weekTotals(recorded, monday);
  ASSERT_EQ(totals.size(), 17u);
  EXPECT_EQ(totals[0], 3000);
  EXPECT_EQ(totals[15], 3000);
  EXPECT_EQ(totals[16], 4380);
  // A day before slot 0 is not counted.
  recorded[addDays(monday, -113)] = WorkedMinutes(5000);
  EXPECT_EQ(weekTotals(recorded, monday), totals);
  EXPECT_TRUE(weekTotals(recorded, "x").empty());

  // Buckets follow the weeks' first appearance and hold the whole week.
  auto buckets = weekBuckets(recorded, daysFrom("2024-03-31", "2024-04-01"));
  ASSERT_EQ(buckets.size(), 2u);
  EXPECT_EQ(buckets[0].size(), 7u);
  EXPECT_TRUE(buckets[1].empty());
}

TEST(Limits, WeeksSharedWithNeighbouringMonths) {
  // The week of Monday 2025-03-31 first goes over on that Monday: March
  // reports it, April does not.
  std::map<std::string, Recorded> recorded;
  recorded["2025-03-31"] = WorkedMinutes(3601);
  recorded["2025-04-01"] = WorkedMinutes(60);
  EXPECT_TRUE(hasKind(violationsOf(recorded, "2025-03-01"), "wochenhoechstarbeitszeit"));
  EXPECT_FALSE(hasKind(violationsOf(recorded, "2025-04-01"), "wochenhoechstarbeitszeit"));

  // May 2025 ends on a Saturday: the average of the week to Sunday 1 June
  // belongs to June's statement.
  recorded.clear();
  for (std::string m = "2025-02-03"; m <= "2025-05-26"; m = addDays(m, 7)) recorded[m] = WorkedMinutes(2881);
  Findings may = violationsOf(recorded, "2025-05-01");
  Findings june = violationsOf(recorded, "2025-06-01");
  EXPECT_FALSE(hasKind(may, "wochendurchschnittsarbeitszeit"));
  EXPECT_EQ(june["2025-06-01"], (std::vector<std::string>{"wochendurchschnittsarbeitszeit:2881:2880"}));

  // Exactly 17 x 2880: no finding.
  for (auto& [day, r] : recorded) r = WorkedMinutes(2880);
  EXPECT_FALSE(hasKind(violationsOf(recorded, "2025-06-01"), "wochendurchschnittsarbeitszeit"));
}

TEST(Limits, ViolationDaysAndPreviousDay) {
  Findings f = {{"2025-03-03", {"gleitzeitrahmen:60:0"}},
                {"2025-03-04", {"ruhezeit:540:660"}},
                {"2025-03-05", {"gleitzeitwoche:3100:3000", "gleitzeitrahmenoffen:30:0"}},
                {"2025-03-06", {"gleitzeitrahmen:60:0", "hoechstarbeitszeit:780:720"}}};
  EXPECT_EQ(azgViolationDays(f), 2);
  EXPECT_EQ(previousDay("2024-03-01"), "2024-02-29");
  EXPECT_EQ(previousDay("2025-01-01"), "2024-12-31");
  EXPECT_EQ(previousDay("2025-02-30"), "");

  // The rest before the first day of the month reads the previous day.
  std::map<std::string, Recorded> recorded;
  recorded["2025-02-28"] = Worked({{"14:00", "23:00"}});
  recorded["2025-03-01"] = Worked({{"05:00", "10:00"}});
  EXPECT_TRUE(hasKind(violationsOf(recorded, "2025-03-01"), "ruhezeit"));
}

}  // namespace
}  // namespace daze::worktimestatement
