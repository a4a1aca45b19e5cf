// The per-request working-time checker on a real database.
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace daze::worktimestore {
namespace {

using namespace std::chrono;

using Findings = std::vector<std::string>;

// The stored forms of a day's findings; the error's text when it fails.
Findings ask(Violations& checker, const Context& ctx, const std::string& employee, Date day,
             const std::vector<recordstore::TimeEntry>& entries = {},
             const std::vector<recordstore::TimeEntry>& previous = {}) {
  // Entries and previous go to the checker as given; nothing is stored here. A test can thus ask
  // about a day whose entries differ from those in the database.
  auto found = checker.Day(ctx, employee, instantOf(day), entries, previous);
  // The prefix lets a test recognise a failure without knowing the database's message, and keeps
  // it apart from a list of findings.
  if (!found.ok()) return {"error: " + found.error().message()};
  return worktimelaw::FindingStrings(*found);
}

// Minutes is set independently of the clock times, and corrected stays empty unless given, so a
// case can let the three disagree.
recordstore::TimeEntry entry(std::optional<std::string> start, std::optional<std::string> end, int64_t minutes,
                             std::optional<int64_t> corrected = std::nullopt) {
  recordstore::TimeEntry e;
  e.StartTime = std::move(start);
  e.EndTime = std::move(end);
  e.Minutes = minutes;
  e.CorrectedMinutes = corrected;
  return e;
}

TEST_F(StoreTest, NoCheckerOutsideAustria) {
  // 06:00 to 19:20 without a break is 800 minutes. Under the Austrian rules this breaks two limits
  // at once, so an empty result for another country cannot come from a harmless day.
  const std::vector<recordstore::TimeEntry> long_day = {entry("06:00:00", "19:20:00", 800)};
  for (std::optional<std::string> country : {std::optional<std::string>("DE"), std::optional<std::string>("CH"),
                                             std::optional<std::string>()}) {
    // The country lookup is replaced on a copy, so svc_ keeps the fixture's country for the check
    // after the loop.
    Service s = svc_;
    s.Country = [country](const Context&, const dbx::Handle&) { return country; };
    Violations checker = s.Violations(ctx_, q());
    // A checker for another country, or for none, converts to false but may still be asked: it
    // answers with no findings, so callers need no branch of their own.
    EXPECT_FALSE(checker) << country.value_or("none");
    EXPECT_EQ(ask(checker, ctx_, emp_, D(2025, 6, 2), long_day), Findings{}) << country.value_or("none");
  }
  Violations at = svc_.Violations(ctx_, q());
  EXPECT_TRUE(at);
  EXPECT_EQ(ask(at, ctx_, emp_, D(2025, 6, 2), long_day), (Findings{"hoechstarbeitszeit:800:720", "ruhepause:0:30"}));
}

TEST_F(StoreTest, TheWeeklyMaximumOnTheDayTheWeekCrossesIt) {
  // Week of Monday 2025-06-02: 1000, 1000, 1000, then 700 on Thursday.
  std::string tuesday = Minutes(D(2025, 6, 3), 1000);
  // Monday to Wednesday add up to 3000 minutes, and Thursday's 700 bring the week to 3700, over
  // the limit of 3600. The order of insertion does not matter.
  Minutes(D(2025, 6, 2), 1000);
  Minutes(D(2025, 6, 4), 1000);
  Minutes(D(2025, 6, 5), 700);

  // Entries passed to Day feed the day's own rules, while the weekly sum comes from the stored
  // minutes. Thursday asked with 780 minutes below still reports 3700, which is 3000 plus the
  // stored 700.
  Violations checker = svc_.Violations(ctx_, q());
  ASSERT_TRUE(checker);
  EXPECT_EQ(ask(checker, ctx_, emp_, D(2025, 6, 2)), Findings{});
  // The day's own rules come first.
  EXPECT_EQ(ask(checker, ctx_, emp_, D(2025, 6, 5), {entry("06:00:00", "19:00:00", 780)}),
            (Findings{"hoechstarbeitszeit:780:720", "ruhepause:0:30", "wochenhoechstarbeitszeit:3700:3600"}));
  // The week is over its limit on Friday as well, but the finding belongs to the day that crosses
  // it and is not repeated.
  EXPECT_EQ(ask(checker, ctx_, emp_, D(2025, 6, 6)), Findings{});

  // A committed change moves the crossing to Tuesday: the checker keeps the
  // week as it read it, a new one sees the change.
  Exec("UPDATE time_entry SET minutes = 2700 WHERE time_day_id = '" + tuesday + "'");
  // Tuesday now brings the stored week to 1000 + 2700 = 3700. This checker still counts 2000 up to
  // Tuesday and therefore finds the crossing on Thursday, as before.
  EXPECT_EQ(ask(checker, ctx_, emp_, D(2025, 6, 3)), Findings{});
  EXPECT_EQ(ask(checker, ctx_, emp_, D(2025, 6, 5)), Findings{"wochenhoechstarbeitszeit:3700:3600"});
  Violations fresh = svc_.Violations(ctx_, q());
  EXPECT_EQ(ask(fresh, ctx_, emp_, D(2025, 6, 3)), Findings{"wochenhoechstarbeitszeit:3700:3600"});
  // For the new checker the limit was already passed on Tuesday, so Thursday no longer carries the
  // finding.
  EXPECT_EQ(ask(fresh, ctx_, emp_, D(2025, 6, 5)), Findings{});
  // Weeks are kept per employee.
  std::string other = NewEmployee("Huber", "Anna");
  EXPECT_EQ(ask(fresh, ctx_, other, D(2025, 6, 3)), Findings{});
}

TEST_F(StoreTest, TheSeventeenWeekAverageOnSundays) {
  // Seventeen weeks to Sunday 2025-06-08, each of 2881 minutes.
  const Date monday = D(2025, 6, 2);
  // 1440 + 1441 = 2881 in each week, one minute above the average allowed. The weeks start between
  // 10 February and 2 June, and each stays below the weekly maximum of 3600, so the average is the
  // one rule that can be broken.
  for (int w = 0; w < 17; w++) {
    Minutes(monday - days(7 * w), 1440);
    Minutes(monday - days(7 * w) + days(2), 1441);
  }
  // Including this week would show in the result: (17 * 2881 + 3000) / 18 is more than 2887.
  Minutes(monday - days(7 * 17), 3000);  // the week before does not count

  auto tx = Begin();
  ASSERT_TRUE(tx);
  // The checker reads through the transaction's handle, so breaking that transaction later cuts
  // off its reads and shows which answers still need the database.
  dbx::Handle tq = q_->WithTx(*tx);
  Violations checker = svc_.Violations(ctx_, tq);
  ASSERT_TRUE(checker);
  EXPECT_EQ(ask(checker, ctx_, emp_, D(2025, 6, 8)), Findings{"wochendurchschnittsarbeitszeit:2881:2880"})
      << "also without entries that Sunday";
  // Friday lies in the same week but closes none, so no average is formed for it.
  EXPECT_EQ(ask(checker, ctx_, emp_, D(2025, 6, 6)), Findings{});

  // With the transaction broken every read fails: Saturday reads nothing
  // (its week is known), Sunday reads the seventeen weeks.
  EXPECT_FALSE(tx->Exec(ctx_, "SELECT 1/0").ok());
  // PostgreSQL refuses further statements in a transaction after an error. An empty answer here
  // means that no query was sent, since a failed read would come back as an error text.
  EXPECT_EQ(ask(checker, ctx_, emp_, D(2025, 6, 7)), Findings{});
  // Having asked this Sunday before does not help: its seventeen weeks are read again. The 780
  // minutes would break the day's own rules, but the failed read replaces those findings instead
  // of joining them.
  Findings sunday = ask(checker, ctx_, emp_, D(2025, 6, 8), {entry("06:00:00", "19:00:00", 780)});
  ASSERT_EQ(sunday.size(), 1u);
  EXPECT_TRUE(sunday[0].starts_with("error: ")) << sunday[0] << " (an error comes alone)";
  EXPECT_TRUE(ask(checker, ctx_, emp_, D(2025, 6, 16))[0].starts_with("error: ")) << "an unread week fails";
}

TEST_F(StoreTest, APrimedPageFindsWhatEachDayFindsAlone) {
  // A: 20 weeks to Sunday 2025-06-08 of 1440 on Monday and 1441 on
  // Wednesday, and 800 on Thursday 2025-06-05 (the week crosses 3600 then);
  // 17 weeks of 2900 to Sunday 2024-06-02, far from the others. B: 17 weeks
  // of 2900 on Tuesdays to Sunday 2025-06-08, and that Sunday. C, never on a
  // page: 3000 on every day from 2025-05-26 to 2025-06-08.
  const std::string a = emp_, b = NewEmployee("Auer", "Bea"), c = NewEmployee("Czerny", "Carl");
  const Date monday = D(2025, 6, 2), far_monday = D(2024, 5, 27);
  for (int w = 0; w < 20; w++) {
    Minutes(monday - days(7 * w), 1440, a);
    Minutes(monday - days(7 * w) + days(2), 1441, a);
  }
  // 1440 + 1441 + 800 = 3681. The Sunday of this week therefore has an average above 2881, while
  // the Sunday before keeps exactly 2881.
  Minutes(D(2025, 6, 5), 800, a);
  for (int w = 0; w < 17; w++) {
    Minutes(far_monday - days(7 * w), 2900, a);
    Minutes(monday - days(7 * w) + days(1), 2900, b);
  }
  Minutes(D(2025, 6, 8), 100, b);
  // These figures are large enough to push any week over 3600, so a read that mixed in another
  // employee's minutes would change the findings.
  for (Date d = D(2025, 5, 26); d <= D(2025, 6, 8); d += days(1)) Minutes(d, 3000, c);

  using Page = std::vector<std::pair<std::string, Date>>;
  // The days are neither in date order nor grouped by employee, and they include a day without a
  // finding, so Prime cannot rely on a sorted page.
  const Page whole = {{a, D(2025, 6, 8)}, {b, D(2025, 6, 8)}, {a, D(2025, 6, 5)}, {a, D(2025, 6, 4)},
                      {a, D(2025, 6, 1)}, {a, D(2024, 6, 2)}, {b, D(2025, 6, 3)}};
  struct Case {
    std::string name;
    Page page;
  };
  const std::vector<Case> cases = {
      {"the whole page", whole},
      {"the whole page backwards", Page(whole.rbegin(), whole.rend())},
      {"two Sundays sharing 16 weeks", {{a, D(2025, 6, 8)}, {a, D(2025, 6, 1)}}},
      {"a Thursday and its Sunday's 17 weeks", {{a, D(2025, 6, 5)}, {a, D(2025, 6, 8)}}},
      {"one employee's Sundays a year apart", {{a, D(2024, 6, 2)}, {a, D(2025, 6, 8)}}},
      {"a Sunday whose weeks lie before the page", {{b, D(2025, 6, 8)}}},
      {"two employees on one Sunday", {{b, D(2025, 6, 8)}, {a, D(2025, 6, 8)}}},
  };
  // What each day finds with a checker of its own, reading its weeks alone.
  auto alone = [&](const std::string& employee, Date day) {
    // A new checker for each call holds no week from an earlier question, which makes its answer
    // independent of the page.
    Violations fresh = svc_.Violations(ctx_, q());
    return ask(fresh, ctx_, employee, day);
  };
  // Fixed figures anchor the comparison below; without them, two sides that both found nothing
  // would pass as equal.
  EXPECT_EQ(alone(a, D(2025, 6, 5)), Findings{"wochenhoechstarbeitszeit:3681:3600"});
  // The average is rounded up: (16 * 2881 + 3681) / 17 = 49777 / 17 = 2928.06 gives 2929. For b,
  // (16 * 2900 + 3000) / 17 = 2905.88 gives 2906.
  EXPECT_EQ(alone(a, D(2025, 6, 8)), Findings{"wochendurchschnittsarbeitszeit:2929:2880"});
  EXPECT_EQ(alone(a, D(2025, 6, 1)), Findings{"wochendurchschnittsarbeitszeit:2881:2880"});
  EXPECT_EQ(alone(a, D(2024, 6, 2)), Findings{"wochendurchschnittsarbeitszeit:2900:2880"});
  EXPECT_EQ(alone(b, D(2025, 6, 8)), Findings{"wochendurchschnittsarbeitszeit:2906:2880"});
  EXPECT_EQ(alone(a, D(2025, 6, 4)), Findings{});

  for (const Case& tc : cases) {
    std::vector<Findings> want;
    // The expected findings are read before the page's transaction is opened and broken, through a
    // handle of their own.
    for (const auto& [employee, day] : tc.page) want.push_back(alone(employee, day));
    auto tx = Begin();
    ASSERT_TRUE(tx) << tc.name;
    Violations checker = svc_.Violations(ctx_, q_->WithTx(*tx));
    ASSERT_TRUE(checker) << tc.name;
    std::vector<std::pair<std::string, SysTime>> page;
    for (const auto& [employee, day] : tc.page) page.emplace_back(employee, instantOf(day));
    // Prime gets the whole page in one call and has to load each week that the page's days need,
    // including the sixteen before a Sunday's own week.
    Error primed = checker.Prime(ctx_, page);
    ASSERT_FALSE(primed) << tc.name << ": " << primed.message();
    // Every later read fails: the page's days answer from what Prime read.
    EXPECT_FALSE(tx->Exec(ctx_, "SELECT 1/0").ok()) << tc.name;
    for (size_t i = 0; i < tc.page.size(); ++i) {
      EXPECT_EQ(ask(checker, ctx_, tc.page[i].first, tc.page[i].second), want[i])
          << tc.name << ": " << FormatDate(tc.page[i].second);
    }
  }
}

// Times are minutes since midnight, so 08:00 is 480. A correction that differs from the clocked
// length, 200 against 240, leaves no valid position: the span is unplaced and counts by amount.
// One equal to the clocked length keeps its place, even if the entry's minutes say 200. An end
// before the start belongs to the next day: 02:00 becomes 120 + 1440 = 1560.
TEST(Spans, CorrectedTimeCountsByAmount) {
  struct Case {
    const char* what;
    recordstore::TimeEntry e;
    worktimelaw::Span want;
  } cases[] = {
      {"clocked", entry("08:00:00", "12:00:00", 240), {480, 720, true, 240}},
      {"corrected to another length", entry("08:00:00", "12:00:00", 240, 200), {0, 0, false, 200}},
      {"corrected to its length", entry("08:00:00", "12:00:00", 200, 240), {480, 720, true, 240}},
      {"without clock times", entry(std::nullopt, std::nullopt, 50), {0, 0, false, 50}},
      {"without clock times, corrected", entry(std::nullopt, std::nullopt, 50, 40), {0, 0, false, 40}},
      {"across midnight", entry("22:00:00", "02:00:00", 240), {1320, 1560, true, 240}},
  };
  for (const auto& c : cases) {
    std::vector<worktimelaw::Span> got = Spans({c.e});
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0].Start, c.want.Start) << c.what;
    EXPECT_EQ(got[0].End, c.want.End) << c.what;
    EXPECT_EQ(got[0].Placed, c.want.Placed) << c.what;
    EXPECT_EQ(got[0].Minutes, c.want.Minutes) << c.what;
  }
}

TEST_F(StoreTest, PreviousDayEntries) {
  Work(D(2025, 6, 2), {{"08:00", "12:00"}, {"13:00", "17:00"}});
  // The day passed is the one being checked, and the entries returned are those of the day before
  // it, in order of their start.
  auto entries = recordstore::PreviousDayEntries(ctx_, q().db(), emp_, instantOf(D(2025, 6, 3)));
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[1].StartTime, "13:00:00");

  // Nothing was stored for 1 June. A missing day gives an empty list and no error.
  entries = recordstore::PreviousDayEntries(ctx_, q().db(), emp_, instantOf(D(2025, 6, 2)));
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  EXPECT_TRUE(entries->empty());

  // A deleted day is no day.
  Exec("UPDATE time_day SET deleted_at = now() WHERE employee_id = '" + emp_ + "'");
  entries = recordstore::PreviousDayEntries(ctx_, q().db(), emp_, instantOf(D(2025, 6, 3)));
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  EXPECT_TRUE(entries->empty());

  // Other failures are returned.
  auto tx = Begin();
  ASSERT_TRUE(tx);
  // The failed statement leaves the transaction aborted, so the lookup below fails in the
  // database. This must stay distinct from the empty list that a missing or deleted day gives.
  EXPECT_FALSE(tx->Exec(ctx_, "SELECT 1/0").ok());
  entries = recordstore::PreviousDayEntries(ctx_, *tx, emp_, instantOf(D(2025, 6, 3)));
  EXPECT_FALSE(entries.ok());
}

}  // namespace
}  // namespace daze::worktimestore
