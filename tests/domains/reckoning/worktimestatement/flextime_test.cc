// The flextime step of the monthly statement (reckoning periods, settling at
// period ends, the week check) and the employment checks.
#include <gtest/gtest.h>

#include "domains/reckoning/worktimestatement/compute.h"
#include "domains/reckoning/worktimestatement/employment.h"
#include "domains/reckoning/worktimestatement/flextime.h"
#include "fixtures.h"

namespace daze::worktimestatement {
namespace {

using testing::MakeAgreement;
using testing::MakeContract;
using testing::WorkedMinutes;

// Covers the day with a contract but asks for no minutes, which differs from having no contract.
constexpr worktimelaw::WeekdayMinutes kNoTarget = {0, 0, 0, 0, 0, 0, 0};

// Dereferences the parse result unchecked, so the text must be a valid date.
vacation::Date D(const char* s) { return *vacation::parseDate(s); }

// Runs the full computation and unwraps its flextime record. A missing record is noted as a
// failure and replaced by a default one, so the caller's checks fail instead of reading an empty
// optional.
Flextime flextimeOf(const Input& in) {
  auto st = Compute(in);
  EXPECT_TRUE(st.ok()) << st.error().message();
  EXPECT_TRUE(st.ok() && st->Flextime.has_value());
  return st.ok() && st->Flextime ? *st->Flextime : Flextime{};
}

// Targets of 0, so that a day's balance is its recorded minutes.
Input monthWithoutTargets(const char* month) {
  Input in;
  in.Month = month;
  // Open since 2024, so it covers the months tested here. Recorded days from before the month,
  // such as those in December 2024, are covered too.
  in.Contracts = {MakeContract("2024-01-01", "", kNoTarget)};
  return in;
}

TEST(Flextime, Periods) {
  // A day missing from the target month is cut to that month's last day, 29 February in a leap
  // year and 28 otherwise.
  EXPECT_EQ(AddMonths(D("2024-01-31"), 1), D("2024-02-29"));
  EXPECT_EQ(AddMonths(D("2023-01-31"), 1), D("2023-02-28"));
  // Two months from 31 January is 31 March. Adding one month twice would go through 29 February
  // and end on 29 March, so periods have to be counted from the agreement's start.
  EXPECT_EQ(AddMonths(D("2024-01-31"), 2), D("2024-03-31"));
  EXPECT_EQ(AddMonths(D("2024-11-30"), 15), D("2026-02-28"));
  EXPECT_EQ(AddMonths(D("2024-03-31"), -1), D("2024-02-29"));

  // Starts on the 31st, so its periods begin on 31 January, 29 February, 31 March and 30 April.
  // Each period ends on the day before the next one begins, which gives ends on 28 February, 30
  // March and 29 April.
  Agreement a = MakeAgreement("2024-01-31", "", 1);
  struct Case {
    const char* day;
    const char* starts;
    const char* ends;
  } cases[] = {
      {"2024-01-31", "2024-01-31", "2024-02-28"}, {"2024-02-28", "2024-01-31", "2024-02-28"},
      {"2024-02-29", "2024-02-29", "2024-03-30"}, {"2024-03-31", "2024-03-31", "2024-04-29"},
      {"2025-01-30", "2024-12-31", "2025-01-30"},
  };
  for (const auto& c : cases) {
    auto p = flextimePeriod(c.day, a);
    ASSERT_TRUE(p.has_value()) << c.day;
    EXPECT_EQ(p->StartsOn, c.starts) << c.day;
    EXPECT_EQ(p->EndsOn, c.ends) << c.day;
  }
  // There is no period before the agreement starts, for an unreadable date, or for an agreement of
  // 0 months.
  EXPECT_FALSE(flextimePeriod("2024-01-30", a).has_value());
  EXPECT_FALSE(flextimePeriod("x", a).has_value());
  a.PeriodMonths = 0;
  EXPECT_FALSE(flextimePeriod("2024-02-10", a).has_value());

  // Arguments are recorded, target, absence and kind. Time off in lieu is paid for from the
  // account, so its 480 come off the balance; leave doesn't touch it.
  EXPECT_EQ(BalanceMinutes(500, 480, std::nullopt, "arbeitszeit"), 20);
  EXPECT_EQ(BalanceMinutes(0, std::nullopt, 480, "zeitausgleich"), -480);
  EXPECT_EQ(BalanceMinutes(0, std::nullopt, 480, "urlaub"), 0);
}

// At a period end the balance is held between minus the debit cap and the credit cap. 700 carries
// 600 with 100 in excess, and -450 carries -300 with 150 over the debit cap. A balance exactly on
// a cap passes whole.
TEST(Flextime, CapsAtThePeriodEnd) {
  struct Case {
    int64_t balance, carried, excess, overDebit;
  } cases[] = {{700, 600, 100, 0}, {-450, -300, 0, 150}, {600, 600, 0, 0}, {-300, -300, 0, 0}, {0, 0, 0, 0}};
  for (const auto& c : cases) {
    // Nothing recorded: the settled balance is the carry.
    Input in = monthWithoutTargets("2025-03-01");
    // One month from the 1st ends on 31 March, so the period is settled on the last day of the
    // statement.
    in.Agreements = {MakeAgreement("2025-03-01", "", 1, 600, 300)};
    // Set even for a balance of 0. A known carry makes the overtime reported, and without one the
    // period would stay open.
    in.Carry = c.balance;
    Flextime f = flextimeOf(in);
    EXPECT_EQ(f.SettledOn, "2025-03-31") << c.balance;
    // The closing balance is the figure before the caps are applied.
    EXPECT_EQ(f.ClosingBalanceMinutes, c.balance);
    EXPECT_EQ(f.CarriedMinutes, c.carried) << c.balance;
    EXPECT_EQ(f.ExcessMinutes, c.excess) << c.balance;
    EXPECT_EQ(f.OverDebitMinutes, c.overDebit) << c.balance;
  }
}

TEST(Flextime, BoundariesInTheMonth) {
  Input in = monthWithoutTargets("2025-03-01");
  // Period ends on 9 March and on 20 March.
  in.Agreements = {MakeAgreement("2025-02-21", "", 1, 1200, 100, kNoTarget),
                   MakeAgreement("2024-12-10", "", 1, 50, 100, kNoTarget)};
  // The balance on 20 March is 1000 + 100 + 200 = 1300; the 400 of 25 March come later and are
  // left out. The second agreement's cap of 50 must not cut the balance on 9 March, or the result
  // would be 250.
  in.Carry = 1000;
  in.Recorded["2025-03-05"] = WorkedMinutes(100);
  in.Recorded["2025-03-15"] = WorkedMinutes(200);
  in.Recorded["2025-03-25"] = WorkedMinutes(400);
  Flextime f = flextimeOf(in);
  // With two period ends in the month, the record describes the later one, including its
  // agreement's credit cap.
  EXPECT_EQ(f.PeriodStartsOn, "2025-02-21");
  EXPECT_EQ(f.PeriodEndsOn, "2025-03-20");
  EXPECT_EQ(f.SettledOn, "2025-03-20");
  EXPECT_EQ(f.ClosingBalanceMinutes, 1300);
  EXPECT_EQ(f.CarriedMinutes, 1200);
  EXPECT_EQ(f.ExcessMinutes, 100);
  EXPECT_EQ(f.CreditCapMinutes, 1200);

  // Without a period end in the month: the open period at the month's end.
  in.Agreements = {MakeAgreement("2025-01-01", "", 3, 600, 300, kNoTarget)};
  // The carry of 1000 is still set here, yet a period that stays open reports a closing balance of
  // 0.
  in.Month = "2025-02-01";
  f = flextimeOf(in);
  EXPECT_EQ(f.PeriodStartsOn, "2025-01-01");
  EXPECT_EQ(f.PeriodEndsOn, "2025-03-31");
  EXPECT_EQ(f.SettledOn, "");
  EXPECT_EQ(f.ClosingBalanceMinutes, 0);
  // ... cut to the agreement's end.
  in.Agreements[0].EndsOn = "2025-02-14";
  f = flextimeOf(in);
  EXPECT_EQ(f.PeriodEndsOn, "2025-02-14");

  // A month whose overtime is not reported keeps the period open even at a
  // period end: nothing recorded and no carry.
  Input none = monthWithoutTargets("2025-03-01");
  // Its first quarter ends on 31 March, inside the month, so it would be settled if there were
  // overtime to report.
  none.Agreements = {MakeAgreement("2025-01-01", "", 3, 600, 300, kNoTarget)};
  f = flextimeOf(none);
  EXPECT_EQ(f.PeriodEndsOn, "2025-03-31");
  EXPECT_EQ(f.SettledOn, "");

  // Inside a settled span that ends in a later month: not reported either.
  Input inside = monthWithoutTargets("2025-03-01");
  inside.Agreements = {MakeAgreement("2025-03-01", "", 1, 600, 300, kNoTarget)};
  inside.Recorded["2025-03-05"] = WorkedMinutes(100);
  // Closed and running to April, so March reports zeros and its overtime belongs to the
  // settlement's last month.
  Settlement later;
  later.StartsOn = "2025-03-01";
  later.EndsOn = "2025-04-30";
  later.Closed = true;
  inside.Settlement = later;
  f = flextimeOf(inside);
  EXPECT_EQ(f.PeriodEndsOn, "2025-03-31");
  EXPECT_EQ(f.SettledOn, "");
  // Stays 0 although 100 minutes are recorded in March.
  EXPECT_EQ(f.ClosingBalanceMinutes, 0);

  // No agreement with a reckoning period: no record.
  none.Agreements[0].PeriodMonths = 0;
  // Calls Compute directly, because flextimeOf treats a missing record as a failure.
  auto st = Compute(none);
  ASSERT_TRUE(st.ok());
  EXPECT_FALSE(st->Flextime.has_value());
}

// When a closed settlement gives the month's closing balance, the balance at a period end is found
// backwards from it: the balances of the days after the period end are taken off again.
TEST(Flextime, SettledBackFromAClosedSettlement) {
  Input in = monthWithoutTargets("2025-03-01");
  Settlement s;
  s.StartsOn = "2025-03-01";
  s.EndsOn = "2025-03-31";
  s.ID = "s-9";
  s.Closed = true;
  s.OpeningMinutes = 500;
  s.EarnedMinutes = 300;  // closing 800
  in.Settlement = s;
  in.Recorded["2025-03-10"] = WorkedMinutes(300);
  in.Recorded["2025-03-27"] = WorkedMinutes(100);
  in.Recorded["2025-03-31"] = WorkedMinutes(50);
  // Period ends on 31 March: the settlement's closing balance.
  in.Agreements = {MakeAgreement("2025-01-01", "", 3, 1000, 1000, kNoTarget)};
  Flextime f = flextimeOf(in);
  EXPECT_EQ(f.SettledOn, "2025-03-31");
  // 500 + 300 = 800 comes from the settlement. The recorded days add up to 450 and are not used
  // for this figure.
  EXPECT_EQ(f.ClosingBalanceMinutes, 800);
  // A period end five days earlier: those five days' balances come off.
  in.Agreements = {MakeAgreement("2025-01-27", "", 1, 1000, 1000, kNoTarget)};
  // The period runs from 27 February to 26 March. After it lie 100 minutes on the 27th and 50 on
  // the 31st, so 800 - 150 = 650. The 300 of 10 March stay in.
  f = flextimeOf(in);
  EXPECT_EQ(f.SettledOn, "2025-03-26");
  EXPECT_EQ(f.ClosingBalanceMinutes, 650);
}

TEST(Flextime, Forfeitures) {
  Input in = monthWithoutTargets("2025-03-01");
  in.Agreements = {MakeAgreement("2025-02-15", "", 1, 5000, 5000, kNoTarget)};  // ends 14 March
  // The balance at the period end on 14 March is 1000 - 30 = 970.
  in.Carry = 1000;
  // Lies after the period end and therefore doesn't raise its closing balance.
  in.Recorded["2025-03-20"] = WorkedMinutes(10);
  in.Forfeitures = {
      {"2025-03-14", -100},   // on the period end: not in its closing
      {"2025-03-05", -30},    // earlier in the month: in it
      {"2025-02-14", -500},   // an earlier month's: already in the carry
  };
  Flextime f = flextimeOf(in);
  EXPECT_EQ(f.SettledOn, "2025-03-14");
  EXPECT_EQ(f.ClosingBalanceMinutes, 970);
}

TEST(Flextime, JudgedWeeks) {
  // January 2025 starts on a Wednesday; the week from Monday 30 December
  // is judged here when no agreement covers 31 December.
  struct Case {
    // Decides which month judges the shared week. From 1 December the agreement already covers 31
    // December, so January reports no finding although the week has 3001 minutes.
    const char* agreementStart;
    int64_t minutes;
    std::vector<std::string> findings;
  } cases[] = {
      {"2025-01-01", 3000, {}},
      {"2025-01-01", 3001, {"gleitzeitwoche:3001:3000"}},
      {"2024-12-01", 3001, {}},
  };
  for (const auto& c : cases) {
    Input in = monthWithoutTargets("2025-01-01");
    in.Agreements = {MakeAgreement(c.agreementStart, "", 12)};
    // Both days lie before the month but belong to its first week. They must be in the input, or
    // the week's total would be too low.
    in.Recorded["2024-12-30"] = WorkedMinutes(1500);
    in.Recorded["2024-12-31"] = WorkedMinutes(1500);
    // Fills the week up to the case's total, 0 or 1 minute on top of 2 x 1500. Exactly 3000 gives
    // no finding.
    in.Recorded["2025-01-02"] = WorkedMinutes(c.minutes - 3000);
    // The week check needs this switch; without it the findings stay empty.
    in.Limits = true;
    EXPECT_EQ(flextimeOf(in).MonthFindings, c.findings) << c.agreementStart << " " << c.minutes;
  }
  // The week of 27 January runs into February and is judged with January, where its Monday lies.
  EXPECT_EQ(judgedMondays("2025-01-01", "2025-01-31", {}),
            (std::vector<std::string>{"2024-12-30", "2025-01-06", "2025-01-13", "2025-01-20", "2025-01-27"}));
  // April 2024 begins on a Monday, so no earlier week is added in front.
  EXPECT_EQ(judgedMondays("2024-04-01", "2024-04-30", {}),
            (std::vector<std::string>{"2024-04-01", "2024-04-08", "2024-04-15", "2024-04-22", "2024-04-29"}));
}

// Without an end the span is open and Until keeps a default value that means nothing, so Open has
// to be checked first.
DateSpan span(const char* from, const char* until = nullptr) {
  if (!until) return {D(from), {}, true};
  return {D(from), D(until), false};
}

TEST(Employment, Spans) {
  struct Case {
    DateSpan a, b;
    bool overlap;
  } cases[] = {
      {span("2025-03-01", "2025-03-31"), span("2025-03-31", "2025-04-30"), true},
      {span("2025-03-01", "2025-03-31"), span("2025-04-01", "2025-04-30"), false},
      {span("2025-04-01", "2025-04-30"), span("2025-03-01", "2025-03-31"), false},
      {span("2025-03-01"), span("2030-01-01", "2030-01-02"), true},
      {span("2025-03-01"), span("2025-01-01", "2025-02-28"), false},
  };
  // Both ends belong to a span: sharing 31 March is an overlap, while starting on 1 April is not.
  for (const auto& c : cases) EXPECT_EQ(SpansOverlap(c.a, c.b), c.overlap);

  // The input may be unsorted. January and February have no day between them, so they merge into
  // one span.
  auto merged = MergeSpans({span("2025-02-01", "2025-02-28"), span("2025-01-01", "2025-01-31")});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].From, D("2025-01-01"));
  EXPECT_EQ(merged[0].Until, D("2025-02-28"));

  // 1 February is missing between the two, which keeps them apart.
  merged = MergeSpans({span("2025-01-01", "2025-01-31"), span("2025-02-02", "2025-03-31")});
  ASSERT_EQ(merged.size(), 2u);
  Coverage c = FirstUncoveredDay(merged, span("2025-01-01", "2025-03-31"));
  EXPECT_FALSE(c.Covered);
  EXPECT_EQ(c.Day, D("2025-02-01"));
  // Starts after the gap; only days inside the span asked for matter.
  EXPECT_TRUE(FirstUncoveredDay(merged, span("2025-02-10", "2025-03-31")).Covered);
  // A day before the first covered span is reported as it stands.
  EXPECT_EQ(FirstUncoveredDay(merged, span("2024-12-31", "2025-01-05")).Day, D("2024-12-31"));
  // An open span can't be covered by spans that end, so the day after the last one is reported.
  EXPECT_EQ(FirstUncoveredDay(merged, span("2025-03-01")).Day, D("2025-04-01"));

  // An open span covers everything after it; later spans add nothing.
  merged = MergeSpans({span("2025-03-01", "2025-03-31"), span("2025-01-01")});
  ASSERT_FALSE(merged.empty());
  EXPECT_TRUE(merged[0].Open);
  EXPECT_EQ(merged[0].From, D("2025-01-01"));
  EXPECT_TRUE(FirstUncoveredDay(merged, span("2026-01-01")).Covered);

  // Works on text dates, where an empty end means open. 1 February falls between the two
  // employments.
  EXPECT_TRUE(EmploymentCoversDay({{"2025-01-01", "2025-01-31"}, {"2025-03-01", ""}}, "2030-01-01"));
  EXPECT_FALSE(EmploymentCoversDay({{"2025-01-01", "2025-01-31"}, {"2025-03-01", ""}}, "2025-02-01"));
}

// Checks run in a fixed order: country, then coverage of the agreement by the contracts, then
// minutes. The first problem found is returned with the agreement's index, and an empty result
// means no objection.
TEST(Employment, CheckFlextime) {
  const std::array<int64_t, 7> week1800 = {360, 360, 360, 360, 360, 0, 0};
  const std::array<int64_t, 7> week2000 = {400, 400, 400, 400, 400, 0, 0};
  // A cycle of two weeks, 2400 and then 1200 minutes, which averages 1800 a week. The last flag
  // marks a contract with recorded working days, which has no fixed minutes to compare.
  ContractTerm rhythm{span("2025-01-01"), {480, 480, 480, 480, 480, 0, 0}, {{240, 240, 240, 240, 240, 0, 0}}, false};
  ContractTerm recorded{span("2025-01-01"), {}, {}, true};

  // Without an agreement there is nothing to object to, even for a country where flextime is
  // refused.
  EXPECT_FALSE(CheckFlextime("de", {rhythm}, {}).has_value());
  EXPECT_EQ(CheckFlextime("de", {rhythm}, {{span("2025-01-01"), week1800}}),
            (FlextimeFinding{.Kind = FlextimeFinding::kCountry}));
  // 2 x 1800 equals the 3600 of the cycle. An empty country, in the next check, is treated like
  // "at".
  EXPECT_FALSE(CheckFlextime("at", {rhythm}, {{span("2025-01-01"), week1800}}).has_value());
  EXPECT_FALSE(CheckFlextime("", {rhythm}, {{span("2025-01-01"), week1800}}).has_value());
  // The first agreement fits, so the index is 1. 2000 a week makes 4000 over the two weeks,
  // against 3600 owed. The finding holds scheduled minutes for one week but owed minutes for the
  // whole cycle, and From is the contract's start, not the agreement's.
  EXPECT_EQ(CheckFlextime("at", {rhythm}, {{span("2025-02-01"), week1800}, {span("2025-03-01"), week2000}}),
            (FlextimeFinding{.Kind = FlextimeFinding::kMinutes,
                             .Index = 1,
                             .ScheduledMinutes = 2000,
                             .From = D("2025-01-01"),
                             .OwedMinutes = 3600,
                             .Weeks = 2}));
  // Recorded working days are never compared.
  EXPECT_FALSE(CheckFlextime("at", {recorded}, {{span("2025-03-01"), week2000}}).has_value());

  ContractTerm ended{span("2025-01-01", "2025-06-30"), week1800, {}, false};
  // The first agreement ends inside the contract. The second is open and the contract ends on 30
  // June, so its first uncovered day is 1 July.
  EXPECT_EQ(CheckFlextime("at", {ended}, {{span("2025-03-01", "2025-05-31"), week1800}, {span("2025-03-01"), week1800}}),
            (FlextimeFinding{.Kind = FlextimeFinding::kUncovered, .Index = 1, .Day = D("2025-07-01")}));
  // Coverage comes before minutes.
  EXPECT_EQ(CheckFlextime("at", {ended}, {{span("2025-03-01", "2025-05-31"), week2000}, {span("2024-12-01"), week1800}})
                ->Kind,
            FlextimeFinding::kUncovered);
  // Adds up the first week and the further weeks of the cycle: 2400 + 1200.
  EXPECT_EQ(ContractedCycleMinutes(rhythm), 3600);
  EXPECT_EQ(WeeklyMinutes(week2000), 2000);
}

}  // namespace
}  // namespace daze::worktimestatement
