// The record lookups and a day's clock spans and breaks.
#include <gtest/gtest.h>

#include "domains/reckoning/worktimestatement/month.h"
#include "fixtures.h"

namespace daze::worktimestatement {
namespace {

using testing::MakeContract;

// ContractAt walks the list as given and takes the first contract that covers the date, while
// OrderedContracts sorts a copy by start, so the two can rank the same contracts differently.
TEST(Records, Lookups) {
  Contract late = MakeContract("2025-03-01");
  late.EmploymentPeriodID = "late";
  Contract early = MakeContract("2025-01-01", "2025-12-31");
  early.EmploymentPeriodID = "early";
  Contract sameStart = MakeContract("2025-03-01", "2025-03-31");
  sameStart.EmploymentPeriodID = "same";
  std::vector<Contract> list = {late, early, sameStart};

  // The first in the given order, not the later start.
  ASSERT_NE(ContractAt(list, "2025-03-15"), nullptr);
  // All three contracts cover 15 March, so only the position in the list decides. On 15 February
  // just the January contract runs, and on 31 December none has started, which gives a null
  // pointer.
  EXPECT_EQ(ContractAt(list, "2025-03-15")->EmploymentPeriodID, "late");
  EXPECT_EQ(ContractAt(list, "2025-02-15")->EmploymentPeriodID, "early");
  EXPECT_EQ(ContractAt(list, "2024-12-31"), nullptr);

  std::vector<Contract> ordered = OrderedContracts(list);
  ASSERT_EQ(ordered.size(), 3u);
  EXPECT_EQ(ordered[0].EmploymentPeriodID, "early");
  EXPECT_EQ(ordered[1].EmploymentPeriodID, "late");  // same start: given order kept
  EXPECT_EQ(ordered[2].EmploymentPeriodID, "same");
  EXPECT_EQ(list[0].EmploymentPeriodID, "late");  // the list passed in is unchanged

  // Both ends of the range count: -10 on the first and -20 on the last day make -30. The
  // neighbouring days carry -80 and -40, so an off-by-one at either end changes the sum.
  std::vector<Forfeiture> forfeitures = {{"2025-03-01", -10}, {"2025-03-31", -20}, {"2025-04-01", -40},
                                         {"2025-02-28", -80}};
  EXPECT_EQ(ForfeitedIn(forfeitures, "2025-03-01", "2025-03-31"), -30);

  // The maps may differ in value type, since keys alone matter. The shared "a" comes out once, and
  // the result is sorted.
  std::map<std::string, int> a = {{"b", 1}, {"a", 1}};
  std::map<std::string, bool> b = {{"c", true}, {"a", true}};
  EXPECT_EQ(unionKeys(a, b), (std::vector<std::string>{"a", "b", "c"}));

  Contract backwards = MakeContract("2025-03-02", "2025-03-01");
  EXPECT_FALSE(backwards.Valid());
  Contract open = MakeContract("2025-03-02");
  EXPECT_TRUE(open.Open());
  EXPECT_TRUE(open.Valid());
}

TEST(Records, SpansAndBreaks) {
  // The reversed pair shows that blocks are sorted before gaps are measured and that "7:30" is
  // padded to "07:30"; its break is 12:30 less 12:00. Entries without a usable start and end on
  // the same day give no span and no break, whatever their minutes.
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::vector<std::pair<std::string, std::string>> spans;
    int64_t breakMinutes;
  } cases[] = {
      {"touching blocks merge", {{"08:00", "12:00", 240}, {"12:00", "16:00", 240}}, {{"08:00", "16:00"}}, 0},
      {"past midnight gives no span", {{"22:00", "06:00", 480}}, {}, 0},
      {"a break between two blocks",
       {{"12:30", "16:00", 210}, {"7:30", "12:00", 270}},
       {{"07:30", "12:00"}, {"12:30", "16:00"}},
       30},
      {"overlap keeps the later end", {{"08:00", "12:00", 240}, {"09:00", "10:00", 60}}, {{"08:00", "12:00"}}, 0},
      {"duration only", {{"", "", 300}}, {}, 0},
      {"unreadable times", {{"8h", "12:00", 240}}, {}, 0},
  };
  for (const auto& c : cases) {
    std::vector<Span> got = spansOf(c.entries);
    ASSERT_EQ(got.size(), c.spans.size()) << c.name;
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].StartTime, c.spans[i].first) << c.name;
      EXPECT_EQ(got[i].EndTime, c.spans[i].second) << c.name;
    }
    EXPECT_EQ(breakMinutesOf(c.entries), c.breakMinutes) << c.name;
  }
  // The entry with a duration but no times is dropped, leaving the one from 08:00 to 09:00.
  EXPECT_EQ(placedOf(attendanceOf({{"", "", 300}, {"08:00", "09:00", 60}})).size(), 1u);
}

}  // namespace
}  // namespace daze::worktimestatement
