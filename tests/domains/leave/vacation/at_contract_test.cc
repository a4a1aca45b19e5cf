// Austrian leave: contracts and their rhythms.
#include <gtest/gtest.h>

#include "at_support.h"

namespace daze::vacation {
namespace {

// ---- contracts and rhythms ----

TEST(ATContract, Validation) {
  // The contract runs from 1 January to 30 June 2024. A declared period must cover it completely,
  // so one day short at either end, 2 January or 29 June, is refused; two empty dates mean the
  // contract's own period.
  auto withDeclared = [](const char* s, const char* e) {
    Contract c = MakeContract("2024-01-01", "2024-06-30");
    c.Declared = {s, e};
    return c;
  };
  Contract both = MakeContract("2024-01-01", "");
  // MakeContract already fills the cycle, so adding recorded days gives the pattern both sources,
  // and clearing the cycle below gives it none. Exactly one is accepted.
  both.Pattern.Recorded = {{"2024-01-02", 60}};
  Contract neither = MakeContract("2024-01-01", "");
  neither.Pattern.Cycle.clear();
  Contract zeros = MakeContract("2024-01-01", "", {0, 0, 0, 0, 0, 0, 0});
  Contract negative = MakeContract("2024-01-01", "", {480, -1, 480, 480, 480, 0, 0});
  Contract badFik = MakeContract("2024-01-01", "");
  // The cycle of this contract is valid; the fictitious week is checked on its own and must not be
  // all zeros.
  badFik.FictitiousNormalMinutes = WeekMinutes{0, 0, 0, 0, 0, 0, 0};
  Contract noReference = MakeContract("2024-01-01", "");
  noReference.ReferenceMinutesPerWeek = 0;
  auto recorded = [](std::vector<RecordedDay> days) {
    Contract c = MakeContract("2024-01-01", "2024-01-31");
    // The cycle has to go first, or the cases would end in ErrATPattern before their recorded days
    // matter.
    c.Pattern.Cycle.clear();
    c.Pattern.Recorded = std::move(days);
    return c;
  };
  Contract openInClosed = MakeContract("2024-01-01", "");
  openInClosed.Declared = {"2024-01-01", "2024-12-31"};

  struct Case {
    const char* what;
    Contract c;
    Error want;
  } cases[] = {
      {"own period", withDeclared("", ""), Error()},
      {"declared covers", withDeclared("2023-06-01", "2024-12-31"), Error()},
      {"declared starts later", withDeclared("2024-01-02", "2024-12-31"), ErrATDeclared},
      {"declared ends earlier", withDeclared("2023-01-01", "2024-06-29"), ErrATDeclared},
      {"declared invalid", withDeclared("2024-01-01", "2023-12-31"), ErrATDeclared},
      {"open in closed", openInClosed, ErrATDeclared},
      {"cycle and recorded", both, ErrATPattern},
      {"no pattern", neither, ErrATPattern},
      {"zero week", zeros, ErrATCycle},
      {"negative minutes", negative, ErrATCycle},
      {"fictitious week of zeros", badFik, ErrATFik},
      {"no reference minutes", noReference, ErrATReference},
      {"recorded ok", recorded({{"2024-01-02", 60}, {"2024-01-03", 60}}), Error()},
      {"recorded outside", recorded({{"2024-02-01", 60}}), ErrATRecorded},
      {"recorded zero", recorded({{"2024-01-02", 0}}), ErrATRecorded},
      {"recorded twice", recorded({{"2024-01-02", 60}, {"2024-01-02", 30}}), ErrATRecorded},
      {"recorded bad date", recorded({{"2024-01-32", 60}}), ErrATRecorded},
  };
  for (const auto& c : cases) {
    auto r = newATContract(0, c.c);
    // error() is asked for a failed result alone; success is compared as an empty Error.
    EXPECT_EQ(r.ok() ? Error() : r.error(), c.want) << c.what;
  }
}

TEST(ATContract, Rhythms) {
  // A two-week cycle whose declared period began a week before the record:
  // the record starts on cycle week 1.
  Contract two = MakeContract("2024-01-08", "2024-03-31");
  // Weeks are counted from the declared start, so 8 January opens the second week of the cycle.
  // Counted from the contract it would be the first, and Friday 12 January would be scheduled.
  two.Declared = {"2024-01-01", "2024-03-31"};
  two.Pattern.Cycle = {kMonFri, kMonThu};
  auto c = newATContract(0, two);
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(c->scheduled(D("2024-01-12")));  // Friday of week 1
  EXPECT_TRUE(c->scheduled(D("2024-01-19")));   // Friday of week 0 again
  // The averages of both weeks: (5 + 4) / 2 days and (2400 + 1920) / 2 minutes. A day costs the
  // inverse of the average, 2/9 of a week, in the long week as in the short one.
  EXPECT_EQ(ratString(c->daysPerWeek()), "9/2");
  EXPECT_EQ(ratString(c->minutesPerWeek()), "2160");
  EXPECT_EQ(c->dayCost(D("2024-01-08")), newRat(2, 9));

  // Recorded days: three in one week.
  Contract rec = MakeContract("2024-01-01", "2024-01-31");
  rec.Pattern.Cycle.clear();
  rec.Pattern.Recorded = {{"2024-01-02", 240}, {"2024-01-03", 480}, {"2024-01-05", 240}};
  auto r = newATContract(0, rec);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->recordedOnly());
  EXPECT_FALSE(r->daysPerWeek());
  EXPECT_TRUE(r->scheduled(D("2024-01-03")));
  EXPECT_FALSE(r->scheduled(D("2024-01-04")));
  // Without a cycle the calendar week of the day is the measure. It has three recorded days, so
  // one costs 1/3; its minutes are 240 + 480 + 240 = 960, so 96 of them cost 1/10.
  EXPECT_EQ(r->dayCost(D("2024-01-02")), newRat(1, 3));
  EXPECT_EQ(r->minuteCost(96, D("2024-01-02")), newRat(1, 10));
  EXPECT_EQ(r->dayCost(D("2024-01-10")), 0);  // a week without recorded days
  rec.HoursDeductionAgreed = true;
  auto h = newATContract(0, rec);
  // With the hours agreement a day weighs by its minutes, 240 of 960, and no longer as one of
  // three days.
  EXPECT_EQ(h->dayCost(D("2024-01-02")), newRat(1, 4));
  Amount a = atAmountIn(&*h, newRat(2));
  EXPECT_EQ(a.Weeks.String(), "2");
  EXPECT_FALSE(a.Days.Stated());
  EXPECT_FALSE(a.Minutes.Stated());

  // Recorded days with a fictitious week: the week is the rhythm.
  rec.FictitiousNormalMinutes = kMonThu;
  auto f = newATContract(0, rec);
  EXPECT_FALSE(f->recordedOnly());
  // Thursday 4 January has no recorded work but belongs to the fictitious week, while Friday 5
  // January is recorded and does not. Half a week is now 2 of 4 days and 960 of 1920 minutes.
  EXPECT_TRUE(f->scheduled(D("2024-01-04")));
  EXPECT_FALSE(f->scheduled(D("2024-01-05")));
  Amount fa = atAmountIn(&*f, newRat(1, 2));
  EXPECT_EQ(fa.Days.String(), "2");
  EXPECT_EQ(fa.Minutes.String(), "960");

  // Same rhythm.
  auto five = newATContract(0, MakeContract("2024-01-01", "2024-01-31"));
  auto four = newATContract(1, MakeContract("2024-02-01", "", kMonThu));
  EXPECT_FALSE(five->sameRhythm(*four));
  EXPECT_TRUE(five->sameRhythm(*five));
  // These two differ in the hours agreement alone, which does not make another rhythm.
  EXPECT_TRUE(r->sameRhythm(*h));
  EXPECT_FALSE(r->sameRhythm(*five));
}

}  // namespace
}  // namespace daze::vacation
