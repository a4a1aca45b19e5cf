// Day targets, absence minutes and period summaries.
#include <gtest/gtest.h>

#include "base/core/error.h"
#include "domains/reckoning/worktimelaw/targets.h"

namespace daze::worktimelaw {
namespace {

using Opt = std::optional<int64_t>;

// Slots run from Monday to Sunday, as WeekdayIndex counts them. The week sums to 4 x 480 + 240 =
// 2160, and the shorter Friday makes a lookup that is off by one weekday visible in the results.
constexpr WeekdayMinutes kFullTime = {480, 480, 480, 480, 240, 0, 0};

// Monday is 0 and Sunday 6. Text that is no calendar date gives an empty optional instead of an
// index, so 29 February passes in 2024 and fails in 2023.
TEST(Targets, WeekdayIndex) {
  struct Case {
    const char* date;
    std::optional<int> want;
  } cases[] = {
      {"2024-01-01", 0}, {"2024-01-07", 6}, {"2024-02-29", 3}, {"2024-13-01", {}}, {"2023-02-29", {}}, {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(WeekdayIndex(c.date), c.want) << c.date;
}

TEST(Targets, PeriodTargetMinutes) {
  // The two periods overlap from 15 to 31 January, and the empty end leaves the second one open.
  // Its flat 100 minutes show which of the two answered.
  std::vector<Period> periods = {
      {"2024-01-01", "2024-01-31", kFullTime},
      {"2024-01-15", "", {100, 100, 100, 100, 100, 100, 100}},
  };
  // Fictitious Friday 0 under the agreement, from 2024-03-01 on.
  std::vector<Agreement> agreements = {{"2024-03-01", "2024-03-31", {500, 500, 500, 500, 0, 0, 0}}};
  // An empty want means that no period covers the day or that the date is unreadable. It is
  // distinct from 0, which is a covered day without minutes.
  struct Case {
    const char* date;
    Opt want;
  } cases[] = {
      {"2023-12-31", {}},   // before every period
      {"2024-01-05", 240},  // a Friday
      {"2024-01-06", 0},    // a Saturday: covered, no minutes
      {"2024-01-15", 480},  // two periods cover it: the first in the list wins
      {"2024-01-31", 480},  // a period ending on the day still covers it
      {"2024-02-01", 100},  // the open-ended one never ends
      {"2024-03-01", 0},    // the agreement's Friday replaces the contract's
      {"2024-03-04", 500},
      {"2024-04-05", 100},  // the agreement has ended
      {"2024-02-30", {}},
  };
  // An agreement covering the day replaces the period's minutes: Monday 2024-03-04 gives 500
  // instead of 100. Once it has ended, Friday 2024-04-05 falls back to the open period's 100.
  for (const auto& c : cases) EXPECT_EQ(PeriodTargetMinutes(periods, agreements, c.date), c.want) << c.date;
  // An agreement without a covering period gives nothing.
  EXPECT_EQ(PeriodTargetMinutes({}, agreements, "2024-03-04"), Opt{});
}

// Without times an absence takes the contract's whole day. With both times it takes the span's
// length, capped at contract less recorded minutes: 13:00 to 17:00 is 240, but 480 - 300 leaves
// 180. Time off in lieu skips that cap, and so does a span on a day without a contract, which has
// nothing to be measured against.
TEST(Targets, AbsenceMinutes) {
  struct Case {
    const char* what;
    // Filled by position: recorded minutes, kind, then the absence's start and end time.
    Recorded day;
    Opt contract;
    Opt want;
  } cases[] = {
      {"working day", {480, "arbeitszeit", "", ""}, 480, {}},
      {"day without a kind", {0, "", "", ""}, 480, {}},
      {"whole-day leave", {0, "urlaub", "", ""}, 480, 480},
      {"whole-day leave without a contract", {0, "urlaub", "", ""}, {}, {}},
      {"sick afternoon capped at contract less recorded", {300, "krank", "13:00", "17:00"}, 480, 180},
      {"time off in lieu is not capped", {400, "zeitausgleich", "08:00", "12:00"}, 480, 240},
      {"cap never below zero", {500, "krank", "13:00", "17:00"}, 480, 0},
      {"span without a contract", {300, "krank", "13:00", "17:00"}, {}, 240},
      {"end before start", {0, "krank", "17:00", "13:00"}, 480, {}},
      {"equal times", {0, "krank", "13:00", "13:00"}, 480, {}},
      {"one time missing", {0, "krank", "13:00", ""}, 480, {}},
      {"malformed time", {0, "krank", "13:00", "17:60"}, 480, {}},
      {"unknown kinds count as absences", {0, "party", "", ""}, 480, 480},
  };
  for (const auto& c : cases) EXPECT_EQ(AbsenceMinutes(c.day, c.contract), c.want) << c.what;
}

TEST(Targets, Summarize) {
  std::vector<Period> periods = {{"2024-01-01", "", kFullTime}};
  // 2024-02-16 is a Friday, and the agreement covers that single day, so the month's other three
  // Fridays keep 240.
  std::vector<Agreement> agreements = {{"2024-02-16", "2024-02-16", {480, 480, 480, 480, 0, 0, 0}}};
  // Days missing here still appear in the summary, with 0 recorded minutes and the kind
  // "arbeitszeit".
  std::map<std::string, Recorded> recorded = {
      {"2024-02-01", {500, "", "", ""}},                      // Thursday, overtime
      {"2024-02-05", {300, "krank", "13:00", "17:00"}},       // Monday, sick afternoon
      {"2024-02-06", {400, "zeitausgleich", "08:00", "12:00"}},
      {"2024-02-07", {0, "urlaub", "", ""}},                  // whole-day leave
      {"2024-02-08", {0, "urlaub", "", ""}},                  // leave on a holiday
      {"2024-02-12", {0, "krank", "17:00", "13:00"}},         // broken times: full target stays
      {"2024-02-17", {60, "", "", ""}},                       // Saturday work
  };
  // The leave recorded on this day must book no absence minutes, because the holiday has already
  // removed the target.
  std::set<std::string> holidays = {"2024-02-08"};
  auto sum = Summarize("2024-02-01", "2024-02-29", periods, recorded, holidays, agreements);
  ASSERT_TRUE(sum.ok()) << sum.error().message();
  // One entry per calendar day, both ends included, whether or not anything was recorded; 2024 is
  // a leap year, hence 29.
  ASSERT_EQ(sum->Days.size(), 29u);
  EXPECT_EQ(sum->Days.front().Day, "2024-02-01");
  EXPECT_EQ(sum->Days.back().Day, "2024-02-29");

  // The contract's minutes stay visible while the target is what remains of them. On the 5th, 480
  // - 180 leaves 300. Where nothing remains the target is empty, not 0, as on Saturday the 3rd or
  // on the leave day. On the 12th the unreadable span gives no absence, so 480 stays.
  struct Want {
    const char* day;
    Opt contract, target;
    int64_t recorded;
    const char* kind;
    Opt absence;
  } want[] = {
      {"2024-02-01", 480, 480, 500, "arbeitszeit", {}},
      {"2024-02-02", 240, 240, 0, "arbeitszeit", {}},  // nothing recorded: a working day
      {"2024-02-03", 0, {}, 0, "arbeitszeit", {}},
      {"2024-02-05", 480, 300, 300, "krank", 180},
      {"2024-02-06", 480, 240, 400, "zeitausgleich", 240},
      {"2024-02-07", 480, {}, 0, "urlaub", 480},
      {"2024-02-08", 480, {}, 0, "urlaub", {}},
      {"2024-02-12", 480, 480, 0, "krank", {}},
      {"2024-02-16", 0, {}, 0, "arbeitszeit", {}},  // fictitious Friday 0 under the agreement
      {"2024-02-17", 0, {}, 60, "arbeitszeit", {}},
  };
  for (const auto& w : want) {
    SCOPED_TRACE(w.day);
    // Looks the day up by its date, so the table may skip days. The assertion below must come
    // before the iterator is used.
    auto it = std::find_if(sum->Days.begin(), sum->Days.end(), [&](const Day& d) { return d.Day == w.day; });
    ASSERT_NE(it, sum->Days.end());
    EXPECT_EQ(it->ContractMinutes, w.contract);
    EXPECT_EQ(it->TargetMinutes, w.target);
    EXPECT_EQ(it->RecordedMinutes, w.recorded);
    EXPECT_EQ(it->Kind, w.kind);
    EXPECT_EQ(it->AbsenceMinutes, w.absence);
  }
  // February 2024 holds 21 weekdays: 17 full days and 4 Fridays, less the
  // holiday (Thursday 8th), the leave day, the agreement's Friday and the
  // absences of the 5th and 6th.
  int64_t target = 17 * 480 + 4 * 240 - 480 - 480 - 240 - 180 - 240;
  // The sum is 8160 + 960 - 1620 = 7500. The 12th is not deducted, since its absence has no usable
  // times.
  EXPECT_EQ(sum->TargetMinutes, target);
  // The Saturday's 60 minutes count although that day has no target.
  EXPECT_EQ(sum->RecordedMinutes, 500 + 300 + 400 + 60);
  // Recorded less target, 1260 - 7500 = -6240: a shortfall is negative.
  EXPECT_EQ(sum->BalanceMinutes, 1260 - target);

  // A start equal to the end is a valid period of one day.
  auto one = Summarize("2024-02-29", "2024-02-29", periods, {}, {}, {});
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->Days.size(), 1u);
}

TEST(Targets, SummarizeRefusesBadPeriods) {
  struct Case {
    const char* start;
    const char* end;
    const char* message;
    // Separates the two kinds of refusal: an unreadable date carries ErrNotADate, while a reversed
    // but readable period does not.
    bool not_a_date;
  } cases[] = {
      {"2024-02-01", "2024-01-31", "period end 2024-01-31 is before period start 2024-02-01", false},
      {"2024-02-30", "2024-03-31", "parse period start: \"2024-02-30\" is not a calendar date", true},
      {"2024-02-01", "31.03.2024", "parse period end: \"31.03.2024\" is not a calendar date", true},
  };
  for (const auto& c : cases) {
    auto sum = Summarize(c.start, c.end, {}, {}, {}, {});
    ASSERT_FALSE(sum.ok()) << c.start << " " << c.end;
    // The full text is compared, so the prefix naming the bad end and the quoted input are both
    // part of the contract with callers.
    EXPECT_EQ(sum.error().message(), c.message);
    EXPECT_EQ(Is(sum.error(), ErrNotADate), c.not_a_date) << c.message;
  }
}

// The day's target is contract less absence: 480 - 180 = 300. A result of 0 or below becomes
// empty, so an absence of 600 against 480 does not give -120. A holiday or a missing contract also
// gives empty.
TEST(Targets, DayTargetsAccrualAndBalance) {
  struct Case {
    Opt contract, absence;
    bool holiday;
    Opt want;
  } cases[] = {
      {480, {}, false, 480}, {480, 180, false, 300}, {480, 480, false, {}}, {480, 600, false, {}},
      {480, {}, true, {}},   {0, {}, false, {}},     {{}, {}, false, {}},
  };
  for (const auto& c : cases) {
    // The -1 in the failure text stands for an empty optional, which keeps it apart from a real 0.
    EXPECT_EQ(DayTargetMinutes(c.contract, c.absence, c.holiday), c.want)
        << c.contract.value_or(-1) << " " << c.absence.value_or(-1) << " " << c.holiday;
  }

  // A target accrues when its day lies strictly before the second date. The 28th counts on the
  // 29th, but the 29th itself does not yet, and an empty target stays empty.
  EXPECT_EQ(AccruedTargetMinutes("2024-02-28", "2024-02-29", 480), Opt{480});
  EXPECT_EQ(AccruedTargetMinutes("2024-02-29", "2024-02-29", 480), Opt{});
  EXPECT_EQ(AccruedTargetMinutes("2024-03-01", "2024-02-29", 480), Opt{});
  EXPECT_EQ(AccruedTargetMinutes("2024-02-28", "2024-02-29", {}), Opt{});

  // The second argument is added and the last two are taken off: 600 + 120 - 60 - 30 = 630. The
  // result may go below zero, as in 0 - 90 - 0 - 30 = -120.
  EXPECT_EQ(ClosingBalance(600, 120, 60, 30), 630);
  EXPECT_EQ(ClosingBalance(0, -90, 0, 30), -120);
}

}  // namespace
}  // namespace daze::worktimelaw
