// The seeder's frame without a server: the random source, counters, the
// printed forms, the step loop and the day arithmetic.
#include <gtest/gtest.h>

#include <sstream>

#include "cmd/seed/seed.h"

namespace daze::seed {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

Date D(int y, unsigned m, unsigned d) { return sys_days(year(y) / month(m) / day(d)); }

// Seeded data depends on these exact numbers. A change to the generator's arithmetic, or to the
// way Below derives its result, gives every seed different firms, staff and invoices.
TEST(Rng, OutputsAndDrawsAreFixedBySeed) {
  struct Case {
    uint64_t seed;
    std::vector<uint64_t> outputs;
  } cases[] = {
      {0, {0x7655d15c919ef624ULL, 0xb87a4210b4edc8b7ULL, 0xfd6b59475f0cb751ULL}},
      {1, {0x8707a01d6329783fULL, 0x07df1bd4a477b564ULL, 0xaef8fc52ab960cb2ULL}},
      {42, {0x743a6a4551a9b830ULL}},
  };
  for (const Case& c : cases) {
    Rng r(c.seed);
    for (size_t i = 0; i < c.outputs.size(); ++i) EXPECT_EQ(r.Next(), c.outputs[i]) << "seed " << c.seed << " #" << i;
  }
  Rng r(42);
  std::vector<uint64_t> got;
  // Both bounds draw from one source in turn, so the expected list also fixes how far each Below
  // call moves it on.
  for (int i = 0; i < 5; ++i) got.push_back(r.Below(18));
  for (int i = 0; i < 3; ++i) got.push_back(r.Below(16));
  EXPECT_EQ(got, (std::vector<uint64_t>{8, 17, 12, 6, 15, 2, 10, 5}));
}

// A shuffle of n elements takes n-1 draws, whatever it swaps.
TEST(Rng, ShuffleTakesOneDrawPerElementButTheFirst) {
  for (uint64_t n : {0, 1, 2, 7}) {
    Rng shuffled(9), counted(9);
    std::vector<int> v(n);
    shuffled.ShuffleVector(v);
    // The bounds fall from n to 2: for 7 elements Below(7) to Below(2), six draws. For n of 0 or 1
    // the condition fails at once, so no draw is taken.
    for (uint64_t i = n; i-- > 1;) counted.Below(i + 1);
    EXPECT_EQ(shuffled.Next(), counted.Next()) << n;
  }
}

TEST(Scale, OnlyTheThreeNamesExactly) {
  auto small = ConfigForScale("small");
  ASSERT_TRUE(small.ok());
  // The values go in by position, companies first, so the order of the fields in ScaleConfig
  // matters here.
  EXPECT_EQ(*small, (ScaleConfig{10, 2, 4, 6, 2, 2, 2, 3, 1}));
  EXPECT_EQ(ConfigForScale("large")->companies, 200);
  EXPECT_EQ(ConfigForScale("medium")->time_months, 18);
  // Names are matched with their case, and an empty name has no default. The message quotes the
  // input, so an empty one is still visible.
  for (const char* bad : {"Medium", "", "huge"}) {
    auto r = ConfigForScale(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(),
              std::string("unknown scale \"") + bad + "\" (want small, medium, or large)");
  }
}

TEST(Counts, DeltaNamesTheChangedCountersInOrder) {
  Counts before, after;
  EXPECT_EQ(CountDelta(before, after), "no changes");
  // Contacts are set before companies, yet the text lists companies first: the order is that of
  // Fields(), not of the changes.
  after.contacts = 97;
  after.companies = 40;
  EXPECT_EQ(CountDelta(before, after), "companies=40 contacts=97");
  // The counter goes from 5 to 0 and is shown with its sign, as -5.
  before.bank_transactions = 5;
  EXPECT_EQ(CountDelta(before, after), "companies=40 contacts=97 bank_transactions=-5");
  EXPECT_EQ(after.Fields().size(), 22u);
  EXPECT_EQ(after.Fields().front().name, "settings");
  EXPECT_EQ(after.Fields().back().name, "bank_transactions");
}

// Both forms go down to milliseconds, but one rounds and the other cuts. 1999600 microseconds are
// 1999.6 ms, which becomes 2000 ms or "2s" in progress and 1999 ms or "1.999s" in the summary. A
// zero unit in the middle is kept, as in "1h0m5s", while zeros at the end of a fraction are
// dropped.
TEST(Counts, DurationsRoundInProgressAndCutInTheSummary) {
  struct Case {
    nanoseconds d;
    const char* progress;
    const char* summary;
  } cases[] = {
      {0ns, "0s", "0s"},
      {850ms, "850ms", "850ms"},
      {1500ms, "1.5s", "1.5s"},
      {2min + 3250ms, "2m3.25s", "2m3.25s"},
      {1h + 5s, "1h0m5s", "1h0m5s"},
      {2min, "2m0s", "2m0s"},
      {1999600us, "2s", "1.999s"},
      {400us, "0s", "0s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgressDuration(c.d), c.progress) << c.d.count();
    EXPECT_EQ(SummaryDuration(c.d), c.summary) << c.d.count();
  }
}

TEST(Counts, SummaryListsEveryCounterAndTheDurationTwice) {
  Counts c;
  c.companies = 40;
  std::ostringstream out;
  PrintSummary(out, 1234567us, c, c);
  std::string text = out.str();
  EXPECT_TRUE(text.starts_with("entity\tcreated\texpected\nsettings\t0\t0\n")) << text;
  EXPECT_NE(text.find("\ncompanies\t40\t40\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\nbank_transactions\t0\t0\nduration\t1.234s\t1.234s\n")) << text;
  // One heading, 22 counters and the duration make 24 lines. A new counter changes this number and
  // the field count checked above.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 24);
}

// RunSteps calls the steps in turn and prints the counters each one changed. No request is made,
// as the steps are lambdas that only touch the local list and the counters.
TEST(Steps, EachStepPrintsItsDeltaAndAFailureStopsTheRunWithTheStepsName) {
  ApiClient client("http://127.0.0.1:1");
  std::ostringstream progress;
  Generator gen(client, 1, D(2026, 3, 31), &progress, ScaleConfig{});
  std::vector<std::string> ran;
  std::vector<Generator::Step> steps = {
      {"idle", [&](Generator&, const Context&) {
         ran.push_back("idle");
         return Error{};
       }},
      {"absent", nullptr},
      {"companies", [&](Generator& g, const Context&) {
         ran.push_back("companies");
         g.state.counts.companies += 40;
         g.state.counts.contacts += 97;
         return Error{};
       }},
      {"broken", [&](Generator&, const Context&) {
         ran.push_back("broken");
         // The step returns the bare error, and the loop puts "broken: " in front.
         return Error::New("POST /v1/x status 500, want 201: {}");
       }},
      {"later", [&](Generator&, const Context&) {
         ran.push_back("later");
         return Error{};
       }},
  };
  Error err = gen.RunSteps(Context::Background(), steps);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "broken: POST /v1/x status 500, want 201: {}");
  EXPECT_EQ(ran, (std::vector<std::string>{"idle", "companies", "broken"}));
  std::string lines = progress.str();
  EXPECT_TRUE(lines.starts_with("idle: no changes (")) << lines;
  EXPECT_NE(lines.find("\ncompanies: companies=40 contacts=97 ("), std::string::npos) << lines;
  // Two lines for five steps: "idle" and "companies". The absent step is skipped, the failing one
  // returns before its line is printed, and "later" is not reached.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
  EXPECT_EQ(lines.find("broken"), std::string::npos) << lines;
}

// The steps share one random source and one state. Moving a step changes what later ones draw and
// find, so the positions are checked as well as the number.
TEST(Steps, TheTableHoldsTheEighteenStepsInOrder) {
  const auto& steps = Generator::Steps();
  ASSERT_EQ(steps.size(), 18u);
  EXPECT_EQ(steps.front().name, "org config");
  EXPECT_EQ(steps[5].name, "companies");
  EXPECT_EQ(steps[13].name, "protocolen");
  EXPECT_EQ(steps.back().name, "month-end");
}

// MonthDayBefore sets the day itself, so an anchor on the 31st does no harm. AddMonths keeps the
// day and lets it run over: one month before 2026-03-31 is February 31, three days past the 28th,
// hence March 3. In the leap year 2024 it is March 2. A Monday passed to either Monday function
// comes back unchanged.
TEST(Days, MonthArithmeticRunsOverIntoTheNextMonth) {
  struct Case {
    Date got, want;
  } cases[] = {
      {MonthDayBefore(D(2026, 3, 31), 1, 1), D(2026, 2, 1)},
      {MonthDayBefore(D(2026, 3, 31), 0, 16), D(2026, 3, 16)},
      {MonthDayBefore(D(2026, 3, 5), 3, 1), D(2025, 12, 1)},
      {AddMonths(D(2026, 3, 31), -1), D(2026, 3, 3)},
      {AddMonths(D(2024, 3, 31), -1), D(2024, 3, 2)},
      {AddYears(D(2024, 2, 29), 1), D(2025, 3, 1)},
      {AddMonths(D(2025, 12, 15), 2), D(2026, 2, 15)},
      {MondayOnOrBefore(D(2026, 3, 29)), D(2026, 3, 23)},
      {MondayOnOrBefore(D(2026, 3, 23)), D(2026, 3, 23)},
      {MondayOnOrAfter(D(2026, 3, 24)), D(2026, 3, 30)},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(DayText(cases[i].got), DayText(cases[i].want)) << "case " << i;
  }
}

TEST(Days, WorkingDaysSkipWeekendsAndHolidays) {
  HolidayMap holidays{{"2026-04-03", "Karfreitag"}};
  // Saturday 2026-03-28 to Sunday 2026-04-05.
  std::vector<std::string> got;
  for (Date d : WorkingDays(D(2026, 3, 28), D(2026, 4, 5), holidays)) got.push_back(DayText(d));
  EXPECT_EQ(got, (std::vector<std::string>{"2026-03-30", "2026-03-31", "2026-04-01", "2026-04-02"}));
  // A range whose end lies before its start gives an empty list, not an error.
  EXPECT_TRUE(WorkingDays(D(2026, 4, 5), D(2026, 4, 1), holidays).empty());

  // Monday 2026-04-06: the Friday before, or the Thursday when it is a holiday.
  EXPECT_EQ(DayText(LastWorkdayBefore(D(2026, 3, 30), {})), "2026-03-27");
  EXPECT_EQ(DayText(LastWorkdayBefore(D(2026, 4, 6), holidays)), "2026-04-02");
}

TEST(Days, LeaveBlocksFollowTheEmploymentYears) {
  // ISO numbering runs from Monday as 1 to Sunday as 7, so 5 and below means Monday to Friday.
  auto weekdays = [](Date d) { return weekday(d).iso_encoding() <= 5; };
  const Date anchor = D(2026, 6, 15);  // end = 2026-06-12, a Friday
  struct Case {
    const char* name;
    int64_t number;
    Date from;
    std::optional<Date> left;
    size_t full;        // full days
    const char* first;  // first full day, "" when none
    const char* last;   // last full day
    std::vector<std::string> half;
  } cases[] = {
      // Started less than 30 days before the end: no block fits.
      {"new, number 0", 0, D(2026, 5, 20), {}, 0, "", "", {}},
      // Number mod 3 = 1 still gets the half day of the end's week.
      {"new, number 1", 1, D(2026, 5, 20), {}, 0, "", "", {"2026-06-08"}},
      // Two and a half years, number mod 3 = 2: blocks of the first two
      // years only (5 weeks = 25 days each).
      {"2.5 years, number 2", 2, D(2023, 12, 1), {}, 50, "2024-01-01", "2025-07-18", {}},
      // The same employment, number 0: the third year's first two blocks fit too.
      {"2.5 years, number 0", 0, D(2023, 12, 1), {}, 70, "2024-01-01", "2026-04-17", {}},
      // Number mod 3 = 1: after the last block, one half day in the end's week.
      {"2.5 years, number 1", 1, D(2023, 12, 1), {}, 70, "2024-01-01", "2026-04-17", {"2026-06-08"}},
      // A leaving day before the end cuts the calendar there.
      {"left", 0, D(2023, 12, 1), D(2024, 4, 15), 20, "2024-01-01", "2024-04-12", {}},
      // Ended before the employment began: nothing.
      {"left before start", 1, D(2026, 6, 1), D(2026, 5, 1), 0, "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The employee's number picks the variant by its remainder modulo 3, and the workday test
    // filters the days. For the employment from 2023-12-01, two full years give 2 * 25 = 50 days,
    // and the third year's first two blocks add 20, making 70.
    LeaveCalendar cal = LeaveDaysFor(anchor, c.number, c.from, weekdays, c.left);
    std::vector<std::string> full = cal.FullDays();
    EXPECT_EQ(full.size(), c.full);
    // The size check above does not stop the test, and front() and back() on an empty vector are
    // undefined, hence the guard.
    if (!full.empty()) {
      EXPECT_EQ(full.front(), c.first);
      EXPECT_EQ(full.back(), c.last);
    }
    EXPECT_EQ(std::vector<std::string>(cal.half.begin(), cal.half.end()), c.half);
  }
  // The workday test decides which days of a block count.
  LeaveCalendar some = LeaveDaysFor(anchor, 0, D(2023, 12, 1), [](Date d) { return weekday(d) == Monday; }, {});
  // The 70 weekdays counted above fill 14 weeks, so 14 Mondays remain.
  EXPECT_EQ(some.full.size(), 14u);
}

TEST(Records, CompactLineAndPaging) {
  // Parts are trimmed one by one and blank ones dropped before joining, so no double or outer
  // blank remains.
  EXPECT_EQ(CompactLine({"a", "  ", "b"}), "a b");
  EXPECT_EQ(CompactLine({" Baustelle ", "", "\tWien"}), "Baustelle Wien");
  EXPECT_EQ(CompactLine({"", " "}), "");
  EXPECT_EQ(AddLimitOffset("/v1/invoices", 100, 200), "/v1/invoices?limit=100&offset=200");
  // A path that already has a query is continued with "&" instead of "?".
  EXPECT_EQ(AddLimitOffset("/v1/time/days?employeeId=x", 100, 0), "/v1/time/days?employeeId=x&limit=100&offset=0");
  // The existing query stays in front, and the added parameters follow in key order, "a" before
  // "offset" though given the other way round. In values a blank becomes "+" and "&" becomes
  // "%26", as a bare "&" would start a new parameter.
  EXPECT_EQ(Query("/v1/number-ranges?limit=1", {{"offset", "0"}, {"a", "x y&z"}}),
            "/v1/number-ranges?limit=1&a=x+y%26z&offset=0");
  // Without parameters the path gets no trailing "?".
  EXPECT_EQ(Query("/v1/companies", {}), "/v1/companies");
}

}  // namespace
}  // namespace daze::seed
