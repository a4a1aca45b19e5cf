// Tests of Swiss leave: the day convention, contract patterns, the entitlement's
// measure, reductions, grace months and input errors, and the resolution of days taken.
#include <gtest/gtest.h>

#include "domains/leave/vacation/ch.h"
#include "domains/leave/vacation/ch_calc.h"

namespace daze::vacation {
namespace {

// Index 0 is Monday: the pattern test finds Friday 2024-01-05 scheduled and Saturday 2024-01-06
// not. The sum is 2400 minutes a week, on which the pensum and the minute figures below rest.
const WeekMinutes kChFive = {480, 480, 480, 480, 480, 0, 0};

// The parse result is dereferenced unchecked, so an argument must be a well-formed, existing date
// in YYYY-MM-DD form.
Date Dt(const char* s) { return *parseDate(s); }

// An empty end leaves the contract open. Passing an empty cycle gives a contract without a
// pattern, which several tests need because quotas, supplements and taken leave then follow other
// rules.
Contract ChCon(std::string from, std::string to = "", std::vector<WeekMinutes> cycle = {kChFive}) {
  Contract c;
  c.StartsOn = std::move(from);
  c.EndsOn = std::move(to);
  c.Pattern.Cycle = std::move(cycle);
  return c;
}

// The default birth date makes the person 27 on 2024-01-01: past twenty, so the base is four
// weeks, and under thirty, so youth leave still has its no-fault week. Cases about age pass their
// own date.
Employment ChEmp(std::vector<Contract> cs, std::string asOf, std::string born = "1996-05-05") {
  Employment e;
  e.Contracts = std::move(cs);
  e.AsOf = std::move(asOf);
  e.BornOn = std::move(born);
  return e;
}

// A percent of 0 stands for "not stated" and counts as full incapacity: sixty days of illness
// reduce by a twelfth with 0, but not with 50.
Absence ChAbs(std::string reason, std::string from, std::string to, int64_t percent = 0) {
  Absence a;
  a.Reason = std::move(reason);
  a.StartsOn = std::move(from);
  a.EndsOn = std::move(to);
  a.IncapacityPercent = percent;
  return a;
}

// Weeks stays unset, so the days must weigh by the contract's pattern. Under a patternless
// contract such an entry is rejected, and a test must set Weeks itself.
Taken ChTake(std::string from, std::string to) {
  Taken t;
  t.StartsOn = std::move(from);
  t.EndsOn = std::move(to);
  return t;
}

// Compares weeks as exact reduced fractions such as "10/3", so no rounding can hide a difference.
std::string W(const Amount& a) { return a.Weeks.String(); }

// Chains the two phases on the same employment. An error from the entitlement phase is returned as
// it is, so an expected error may come from either phase.
Result<Statement> RunCH(const Employment& e, const std::vector<Taken>& taken = {}) {
  auto ent = EntitlementCH(e);
  if (!ent.ok()) return ent.error();
  return ResolveCH(*ent, taken, e);
}

// Counts both end days in months of thirty days. The expected values fit 360 × years + 30 × months
// + last day − first day + 1, where a last day of 31 or the end of February counts as 30.
TEST(CHConvention, Days) {
  struct Case {
    const char* first;
    const char* last;
    int64_t want;
  };
  // The first day is not capped: 31 to 31 January gives 30 − 31 + 1 = 0. 27 to 28 February 2021
  // gives 30 − 27 + 1 = 4, and 29 February 2020 to 28 February 2021 gives 360 + 30 − 29 + 1 = 362.
  // An end one day before the start gives 0.
  for (const Case& c : {Case{"2024-01-01", "2024-01-31", 30}, Case{"2024-01-01", "2024-01-30", 30},
                        Case{"2024-01-31", "2024-01-31", 0}, Case{"2021-02-01", "2021-02-28", 30},
                        Case{"2021-02-27", "2021-02-28", 4}, Case{"2024-02-28", "2024-02-29", 3},
                        Case{"2020-01-15", "2021-01-14", 360}, Case{"2020-02-29", "2021-02-28", 362},
                        Case{"2023-03-01", "2024-02-29", 360}, Case{"2024-03-01", "2025-02-28", 360},
                        Case{"2024-02-10", "2024-02-09", 0}}) {
    EXPECT_EQ(ch::conventionDays(Dt(c.first), Dt(c.last)), c.want) << c.first << " " << c.last;
  }
}

TEST(CHContract, Pattern) {
  // The start is a Wednesday, so the contract's first calendar week is a partial one.
  Contract five = ChCon("2024-01-03");
  auto k = ch::newCHContract(0, five);
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(ratString(*k->daysPerWeek()), "5");
  EXPECT_FALSE(k->scheduled(Dt("2024-01-06")));
  EXPECT_TRUE(k->scheduled(Dt("2024-01-05")));
  EXPECT_EQ(ratString(k->pensum()), "1");
  // The pattern's 2400 minutes over a reference of 4800 give 1/2. With no reference the pensum
  // above is 1.
  five.ReferenceMinutesPerWeek = 4800;
  EXPECT_EQ(ratString(ch::newCHContract(0, five)->pensum()), "1/2");

  // Two-week cycle from a Wednesday: its own week is row 0.
  Contract two = ChCon("2024-01-03", "", {kChFive, {480, 480, 480, 480, 0, 0, 0}});
  auto t = ch::newCHContract(0, two);
  ASSERT_TRUE(t.ok());
  // Five days and four days over two weeks average 9/2. The figure is exact and need not be a
  // whole number.
  EXPECT_EQ(ratString(*t->daysPerWeek()), "9/2");
  EXPECT_TRUE(t->scheduled(Dt("2024-01-05")));   // Friday, row 0
  // The row changes on Monday 8 January, not seven days after the Wednesday start, so this Friday
  // falls in the row whose fifth entry is 0.
  EXPECT_FALSE(t->scheduled(Dt("2024-01-12")));  // Friday, row 1
  EXPECT_TRUE(t->scheduled(Dt("2024-01-19")));   // Friday, row 0 again

  // An empty cycle is a valid contract without a pattern, unlike a cycle holding a week of zeros,
  // which is rejected below.
  Contract none = ChCon("2024-01-01", "", {});
  auto p = ch::newCHContract(0, none);
  ASSERT_TRUE(p.ok());
  EXPECT_FALSE(p->scheduled(Dt("2024-01-01")));
  // Days and minutes per week are empty optionals here, so code that uses them has to test for a
  // value first.
  EXPECT_FALSE(p->daysPerWeek());
  EXPECT_FALSE(p->minutesPerWeek());
  // With neither a pattern nor a stated workload the pensum falls back to full time.
  EXPECT_EQ(ratString(p->pensum()), "1");

  struct Case {
    const char* name;
    Contract c;
    Error want;
  };
  // Takes the contract by value and returns the changed copy, so a case can be written as one
  // expression in the table.
  auto with = [](Contract c, auto f) {
    f(c);
    return c;
  };
  const std::vector<Case> cases = {
      {"zero week", ChCon("2024-01-01", "", {{0, 0, 0, 0, 0, 0, 0}}), ErrCHPattern},
      {"negative", ChCon("2024-01-01", "", {{480, -1, 0, 0, 0, 0, 0}}), ErrCHPattern},
      {"workload", with(ChCon("2024-01-01"), [](Contract& c) { c.WorkloadPercent = 101; }), ErrCHPercent},
      {"supplement with pattern", with(ChCon("2024-01-01"), [](Contract& c) { c.Supplement = Supplement{true, true}; }),
       ErrCHSupplementIrregular},
      {"supplement at full workload", with(ChCon("2024-01-01", "", {}),
                                           [](Contract& c) {
                                             // The supplement is refused at 100 percent even
                                             // without a pattern. The entitlement test below has
                                             // it accepted at 80 percent.
                                             c.WorkloadPercent = 100;
                                             c.Supplement = Supplement{true, true};
                                           }),
       ErrCHSupplementIrregular},
      {"supplement not on payslip", with(ChCon("2024-01-01", "", {}),
                                         [](Contract& c) {
                                           // Workload and missing pattern are acceptable here, so
                                           // the second supplement flag alone triggers the error.
                                           c.WorkloadPercent = 80;
                                           c.Supplement = Supplement{true, false};
                                         }),
       ErrCHSupplementStated},
  };
  // The contract index passed is 0 throughout; the expected errors do not depend on it.
  for (const Case& c : cases) {
    auto r = ch::newCHContract(0, c.c);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
  }
}

// Checks one leave year, which runs from the contract's start date rather than from January.
// Entitled scales the base by served days over 360, while Accrued goes only as far as the as-of
// day.
TEST(CHEntitlement, Measure) {
  struct Case {
    const char* name;
    Employment e;
    // Convention days of employment inside the leave year. An open contract counts to the year's
    // end even when the as-of day is earlier, so half a year in, this is already 360.
    int64_t served;
    const char* base;
    const char* entitled;
    const char* accrued;
    size_t segments;
  };
  // The agreed weeks replace the base only when they are higher: 3 still yields 4, and 11/2 is
  // kept.
  auto agreed = [](int64_t n, int64_t d) {
    Employment e = ChEmp({ChCon("2024-03-01")}, "2025-02-28");
    e.Contracts[0].AgreedWeeks = Weeks(newRat(n, d));
    return e;
  };
  // On the first day one of 360 days has accrued, 4/360 = 1/90. Turning twenty on 1 September
  // splits the year into 180 days at five weeks and 180 at four, giving 9/2. With July and August
  // unemployed, 120 + 180 = 300 days give 4 × 300/360 = 10/3.
  const std::vector<Case> cases = {
      {"adult, half a year", ChEmp({ChCon("2024-03-01")}, "2024-08-31", "1999-03-01"), 360, "4", "4", "2", 1},
      {"as-of on the start", ChEmp({ChCon("2024-03-01")}, "2024-03-01"), 360, "4", "4", "1/90", 1},
      {"twentieth birthday in the year", ChEmp({ChCon("2024-03-01")}, "2025-02-28", "2004-09-01"), 360, "9/2", "9/2",
       "9/2", 1},
      {"agreed below statute", agreed(3, 1), 360, "4", "4", "4", 1},
      {"agreed above statute", agreed(11, 2), 360, "11/2", "11/2", "11/2", 1},
      {"gap between contracts", ChEmp({ChCon("2024-03-01", "2024-06-30"), ChCon("2024-09-01")}, "2025-02-28"), 300, "4",
       "10/3", "10/3", 2},
      {"ended before as-of", ChEmp({ChCon("2024-03-01", "2024-08-31")}, "2025-06-01"), 180, "4", "2", "2", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ent = EntitlementCH(c.e);
    ASSERT_TRUE(ent.ok()) << ent.error().message();
    // One year is expected even where the as-of day is 2025-06-01, since that contract ended in
    // August 2024 and opens no second year.
    ASSERT_EQ(ent->Years.size(), 1u);
    const CHEntitledYear& y = ent->Years[0];
    EXPECT_EQ(y.StartsOn, "2024-03-01");
    // The leave year keeps its full span when the contract ends earlier; only the served days
    // shrink.
    EXPECT_EQ(y.EndsOn, "2025-02-28");
    EXPECT_EQ(y.Served, c.served);
    EXPECT_EQ(y.FullMonths, c.served / 30);
    EXPECT_EQ(W(y.Base), c.base);
    EXPECT_EQ(W(y.Entitled), c.entitled);
    EXPECT_EQ(W(y.Accrued), c.accrued);
    EXPECT_EQ(y.Segments.size(), c.segments);
  }

  auto ent = EntitlementCH(ChEmp({ChCon("2024-03-01", "2024-06-30"), ChCon("2024-09-01")}, "2025-02-28"));
  ASSERT_TRUE(ent.ok());
  const auto& segs = ent->Years[0].Segments;
  // Contract is the zero-based position in the employment's list, so a later segment can be traced
  // back to its contract.
  EXPECT_EQ(segs[1].Contract, 1);
  EXPECT_EQ(segs[1].StartsOn, "2024-09-01");
  EXPECT_EQ(segs[1].EndsOn, "2025-02-28");
  // March to June is 120 of 360 days. The second segment is 180 of 360, hence half of four weeks.
  EXPECT_EQ(segs[0].Fraction.String(), "1/3");
  EXPECT_EQ(segs[1].Entitlement.Weeks.String(), "2");
  // In weeks, days and minutes of the five-day contract.
  EXPECT_EQ(ent->Years[0].Materialised.Days.String(), "50/3");
  // 10/3 weeks × 5 days = 50/3 days, and × 480 minutes = 8000.
  EXPECT_EQ(ent->Years[0].Materialised.Minutes.String(), "8000");

  // A start on 29 February.
  auto leap = EntitlementCH(ChEmp({ChCon("2020-02-29")}, "2022-03-01"));
  ASSERT_TRUE(leap.ok());
  // The as-of day is the first day of the third year, which is enough to open it.
  ASSERT_EQ(leap->Years.size(), 3u);
  EXPECT_EQ(leap->Years[0].EndsOn, "2021-02-28");
  // The span from 29 February to 28 February counts 362 days, yet the entitlement stays at 4.
  // Without a cap it would be 4 × 362/360.
  EXPECT_EQ(leap->Years[0].Served, 362);
  EXPECT_EQ(W(leap->Years[0].Entitled), "4");
  EXPECT_EQ(leap->Years[1].StartsOn, "2021-03-01");
  EXPECT_EQ(leap->Years[1].EndsOn, "2022-02-28");
  EXPECT_EQ(leap->Years[2].StartsOn, "2022-03-01");

  // Paid as a supplement on patternless work.
  Employment sup = ChEmp({ChCon("2024-03-01", "", {})}, "2024-06-01");
  // The workload has to be below 100 percent for the supplement to be accepted.
  sup.Contracts[0].WorkloadPercent = 80;
  sup.Contracts[0].Supplement = Supplement{true, true};
  auto s = EntitlementCH(sup);
  ASSERT_TRUE(s.ok()) << s.error().message();
  ASSERT_TRUE(s->Years[0].SupplementRate);
  // Four weeks of leave against the 48 remaining weeks of a 52-week year: 4/48 = 1/12.
  EXPECT_EQ(s->Years[0].SupplementRate->String(), "1/12");
  // With no pattern, weeks cannot be turned into days or minutes, so nothing is stated.
  EXPECT_FALSE(s->Years[0].Materialised.Stated());
}

// Full months are days divided by 30, rounded down. Own-fault time counts once it passes 30 days,
// illness and accident lose one grace month, pregnancy loses two. So 31 days of own fault give 1,
// 60 days of illness 2 − 1 = 1, and 90 days of pregnancy 3 − 2 = 1.
TEST(CHEntitlement, Reductions) {
  struct Case {
    const char* name;
    std::vector<Absence> absences;
    int64_t twelfths;
  };
  // Illness at 50 percent turns 60 days into 30. The accident lies inside the illness, and
  // counting it again would give 90 days and a second twelfth. Only December's 30 days of the last
  // own-fault case fall in this year. Youth leave of 31 days less its first week stays under the
  // limit. Full-year own fault and pregnancy add up to 12 + 10 = 22.
  const std::vector<Case> cases = {
      {"own fault 30", {ChAbs("own-fault", "2024-03-01", "2024-03-31")}, 0},
      {"own fault 31", {ChAbs("own-fault", "2024-03-01", "2024-04-01")}, 1},
      {"own fault 60", {ChAbs("own-fault", "2024-03-01", "2024-04-30")}, 2},
      {"illness 59", {ChAbs("illness", "2024-03-01", "2024-04-29")}, 0},
      {"illness 60", {ChAbs("illness", "2024-03-01", "2024-04-30")}, 1},
      {"illness 60 at half", {ChAbs("illness", "2024-03-01", "2024-04-30", 50)}, 0},
      {"illness and accident counted once",
       {ChAbs("illness", "2024-03-01", "2024-04-30"), ChAbs("accident", "2024-04-01", "2024-04-30")},
       1},
      {"pregnancy 89", {ChAbs("pregnancy", "2024-03-01", "2024-05-29")}, 0},
      {"pregnancy 90", {ChAbs("pregnancy", "2024-03-01", "2024-05-30")}, 1},
      {"protected leave", {ChAbs("protected-leave", "2024-01-01", "2024-12-31")}, 0},
      {"across the year end", {ChAbs("own-fault", "2024-12-01", "2025-01-31")}, 0},
      {"youth leave before 30: first week no-fault", {ChAbs("jugendurlaub", "2024-03-04", "2024-04-04")}, 0},
      {"care, one event: three days covered",
       [] {
         Absence a = ChAbs("betreuungsurlaub-angehoerige", "2024-03-04", "2024-04-07");
         // The absence is 34 days long. One event covers 4 to 6 March, and the 31 days left count
         // as own fault, one more than the limit. Without Events ten days are covered and too few
         // remain.
         a.Events = 1;
         return std::vector<Absence>{a};
       }(),
       1},
      {"care without events: ten days covered", {ChAbs("betreuungsurlaub-angehoerige", "2024-03-04", "2024-04-07")}, 0},
      {"care quota drawn by an earlier absence",
       [] {
         // Uses three days of the yearly care quota of ten. The second absence is 40 days long:
         // the seven quota days left still leave more than 30 uncovered, whereas an untouched
         // quota brings it down to 30 or fewer.
         Absence a = ChAbs("betreuungsurlaub-angehoerige", "2024-03-04", "2024-03-06");
         a.Events = 1;
         return std::vector<Absence>{a, ChAbs("betreuungsurlaub-angehoerige", "2024-04-01", "2024-05-10")};
       }(),
       1},
      {"care quota untouched", {ChAbs("betreuungsurlaub-angehoerige", "2024-04-01", "2024-05-10")}, 0},
      {"more than twelve",
       {ChAbs("own-fault", "2024-01-01", "2024-12-31"), ChAbs("pregnancy", "2024-01-01", "2024-12-31")},
       22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The as-of day is the last day of the leave year, so Accrued must equal Entitled in these
    // cases.
    Employment e = ChEmp({ChCon("2024-01-01")}, "2024-12-31");
    e.Absences = c.absences;
    auto ent = EntitlementCH(e);
    ASSERT_TRUE(ent.ok()) << ent.error().message();
    const CHEntitledYear& y = ent->Years[0];
    EXPECT_EQ(y.KuerzungTwelfths, c.twelfths);
    // A twelfth of four weeks is a third of a week. GMP does not reduce a fraction built from two
    // integers, and 0/3 has to become 0/1 before it is used in arithmetic.
    mpq_class third(c.twelfths, 3);
    third.canonicalize();
    // 22 twelfths would leave 4 − 22/3, which is negative, so the entitlement stops at zero
    // although the twelfths themselves are reported uncapped.
    mpq_class want = ratFloorZero(mpq_class(4) - third);
    EXPECT_EQ(W(y.Entitled), ratString(want));
    EXPECT_EQ(W(y.Accrued), ratString(want));
  }

  // Youth leave once the year starts at 30 or later is all own-fault time;
  // so is youth leave under patternless work.
  Employment old = ChEmp({ChCon("2024-01-01")}, "2024-12-31", "1994-01-01");
  old.Absences = {ChAbs("jugendurlaub", "2024-03-04", "2024-04-04")};
  // Born on 1994-01-01, the person is exactly thirty when the year starts. The 31 days therefore
  // lose the free week and cost one twelfth.
  EXPECT_EQ(EntitlementCH(old)->Years[0].KuerzungTwelfths, 1);
  Employment patternless = ChEmp({ChCon("2024-01-01", "", {})}, "2024-12-31");
  patternless.Absences = {ChAbs("jugendurlaub", "2024-03-04", "2024-04-04")};
  EXPECT_EQ(EntitlementCH(patternless)->Years[0].KuerzungTwelfths, 1);
}

// The illness spans 90 convention days, three full months. The reduction is three less the grace
// months, so the default of one gives 2.
TEST(CHEntitlement, GraceMonths) {
  struct Case {
    const char* name;
    const char* basis;
    // Unset means the agreement is silent and the default applies, which differs from an agreed
    // zero.
    std::optional<int64_t> grace;
    bool equivalent;
    int64_t twelfths;  // for 90 days of illness; -1 = the agreement error
  };
  // Zero grace is worse for the employee than the default, so it takes effect only with a
  // collective basis that is also equivalent overall. An individual agreement to zero leaves the
  // result at 2. A grace period needs a stated basis, and an unknown basis fails even with nothing
  // agreed.
  const std::vector<Case> cases = {
      {"default", "", std::nullopt, false, 2},
      {"zero, individual", "individualvertrag", 0, false, 2},
      {"zero, collective and equivalent", "tarifvertrag", 0, true, 3},
      {"three", "normalarbeitsvertrag", 3, false, 0},
      {"negative", "tarifvertrag", -1, false, -1},
      {"too many", "tarifvertrag", 1201, false, -1},
      {"no basis", "", 2, false, -1},
      {"foreign basis", "bezugnahme", std::nullopt, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Employment e = ChEmp({ChCon("2024-01-01")}, "2024-12-31");
    e.Absences = {ChAbs("illness", "2024-03-01", "2024-05-30")};
    Agreement a;
    a.Basis = c.basis;
    a.GraceMonths = c.grace;
    a.AtLeastEquivalentOverall = c.equivalent;
    // The agreement is set in the default case too, which shows that an agreement with empty
    // fields is accepted.
    e.Agreement = a;
    auto ent = EntitlementCH(e);
    if (c.twelfths < 0) {
      ASSERT_FALSE(ent.ok());
      EXPECT_EQ(ent.error(), ErrCHAgreement);
      continue;
    }
    ASSERT_TRUE(ent.ok()) << ent.error().message();
    EXPECT_EQ(ent->Years[0].KuerzungTwelfths, c.twelfths);
  }
}

TEST(CHEntitlement, InputErrors) {
  // Starts from an input that passes and lets the case change it, so the expected error belongs to
  // that change.
  auto with = [](auto f) {
    Employment e = ChEmp({ChCon("2024-01-01", "2024-12-31")}, "2024-06-30");
    f(e);
    return e;
  };
  struct Case {
    const char* name;
    Employment e;
    Error want;
  };
  const std::vector<Case> cases = {
      {"no contracts", with([](Employment& e) { e.Contracts.clear(); }), ErrCHNoContracts},
      {"contract date", with([](Employment& e) { e.Contracts[0].EndsOn = "2024-13-01"; }), ErrCHDateForm},
      {"overlap", with([](Employment& e) { e.Contracts.push_back(ChCon("2024-12-31")); }), ErrCHUnordered},
      {"no as-of", with([](Employment& e) { e.AsOf = ""; }), ErrCHAsOf},
      {"as-of form", with([](Employment& e) { e.AsOf = "30.06.2024"; }), ErrCHDateForm},
      {"no birth date", with([](Employment& e) { e.BornOn = ""; }), ErrCHBorn},
      {"exit kind", with([](Employment& e) { e.Exit = Exit{"2024-12-31", "kuendigung-arbeitgeber"}; }), ErrCHExit},
      {"household", with([](Employment& e) {
         // The household period ends before it begins.
         e.Verjaehrung = Verjaehrung{false, {Period{"2024-05-01", "2024-04-01"}}};
       }),
       ErrCHHousehold},
      {"holiday after the end", with([](Employment& e) { e.Holidays = {"2025-01-01"}; }), ErrCHHoliday},
      {"illness sharing a day", with([](Employment& e) {
         // Two absences with the same reason may not share 5 March. The last check of this test
         // has illness and accident share that very day and passes.
         e.Absences = {ChAbs("illness", "2024-03-01", "2024-03-05"), ChAbs("illness", "2024-03-05", "2024-03-08")};
       }),
       ErrAbsenceDates},
      {"before the start", with([](Employment& e) { e.Absences = {ChAbs("illness", "2023-12-31", "2024-01-05")}; }),
       ErrAbsenceDates},
      {"after the end", with([](Employment& e) { e.Absences = {ChAbs("illness", "2024-12-20", "2025-01-01")}; }),
       ErrAbsenceDates},
      {"reason", with([](Employment& e) { e.Absences = {ChAbs("parental-leave", "2024-03-01", "2024-03-05")}; }),
       ErrAbsenceReason},
      {"percent", with([](Employment& e) { e.Absences = {ChAbs("illness", "2024-03-01", "2024-03-05", 101)}; }),
       ErrCHPercent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = EntitlementCH(c.e);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want) << r.error().message();
  }
  // Illness and accident may overlap; an open last contract admits any later holiday.
  EXPECT_TRUE(EntitlementCH(with([](Employment& e) {
                e.Absences = {ChAbs("illness", "2024-03-01", "2024-03-05"), ChAbs("accident", "2024-03-05", "2024-03-08")};
                // With the end date kept, a holiday after 2024-12-31 is rejected, as the table
                // shows.
                e.Contracts[0].EndsOn = "";
                e.Holidays = {"2030-01-01"};
              })).ok());
}

// Taken leave is charged to the oldest leave year that still has a balance, here across leave
// years starting in January 2023 and January 2024.
TEST(CHResolve, ConsumptionOldestFirst) {
  Employment e = ChEmp({ChCon("2023-01-01")}, "2024-12-31");
  auto s = RunCH(e, {ChTake("2024-06-03", "2024-07-12")});  // 6 weeks
  ASSERT_TRUE(s.ok()) << s.error().message();
  ASSERT_EQ(s->Years.size(), 2u);
  // The 2023 year is used up with 4 of the 6 weeks before 2024 gives the other 2.
  EXPECT_EQ(W(s->Years[0].Taken), "4");
  EXPECT_EQ(W(s->Years[1].Taken), "2");
  EXPECT_EQ(W(s->Years[0].Balance), "0");
  EXPECT_EQ(W(s->Years[1].Balance), "2");
  EXPECT_TRUE(s->Years[1].TwoConsecutiveWeeksTaken);
  EXPECT_EQ(s->Years[1].Kind, "arbeitsjahr");
  EXPECT_EQ(s->Years[1].ExpiryBasis, "verjaehrung");
  EXPECT_EQ(W(s->Balance), "2");

  // The contract's end and the exit name the same day.
  e.Contracts[0].EndsOn = "2024-12-31";
  e.Exit = Exit{"2024-12-31", "beendigung"};
  s = RunCH(e, {ChTake("2024-01-08", "2024-03-15")});  // 10 weeks
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(W(s->Years[0].Taken), "4");
  EXPECT_EQ(W(s->Years[1].Taken), "4");
  // Ten weeks against two years of four leave an excess of 2. It is booked on the last year as not
  // recoverable, so the clawback is 0.
  EXPECT_EQ(W(s->Years[1].NotClawbackable), "2");
  EXPECT_EQ(W(s->Settlement->Clawback), "0");
  EXPECT_EQ(W(s->Years[1].ExitAliquot), "4");

  // A declared holiday inside two weeks of leave.
  Employment h = ChEmp({ChCon("2024-01-01")}, "2024-12-31");
  h.Holidays = {"2024-08-01"};
  s = RunCH(h, {ChTake("2024-07-29", "2024-08-09")});
  ASSERT_TRUE(s.ok());
  // Ten weekdays less the Thursday holiday are nine days of a five-day week. The holiday does not
  // break the run of two consecutive weeks.
  EXPECT_EQ(W(s->Years[0].Taken), "9/5");
  EXPECT_TRUE(s->Years[0].TwoConsecutiveWeeksTaken);

  // Each day weighs by its own contract.
  Employment two = ChEmp({ChCon("2024-01-01", "2024-06-30"), ChCon("2024-07-01", "", {{480, 480, 0, 0, 0, 0, 0}})},
                       "2024-12-31");
  s = RunCH(two, {ChTake("2024-06-24", "2024-07-07")});
  ASSERT_TRUE(s.ok());
  // The last week of June is five of five days and the first week of July two of two, so each
  // counts as one week although the day counts differ.
  EXPECT_EQ(W(s->Years[0].Taken), "2");
}

// Four weeks of 2020 less three taken leave one week. Its limitation starts at the year's end,
// 2020-12-31, and runs five years to 2025-12-31.
TEST(CHResolve, Limitation) {
  struct Case {
    const char* name;
    const char* asOf;
    bool waived;
    std::vector<Notice> notices;
    std::vector<Period> household;
    // An empty string means that no expiry date can be given.
    const char* expiresOn;
    const char* expired;
  };
  // An empty year makes the notice apply without naming a leave year.
  auto notice = [](const char* year, const char* on, bool evidence) {
    Notice n;
    n.LeaveYearStartsOn = year;
    n.On = on;
    n.DeliveryEvidenceAttached = evidence;
    return n;
  };
  // The week is lost on the expiry day itself, not the day after. A notice restarts the period
  // from its own date, for ten years with delivery evidence and five without: 2023-06-15 gives
  // 2033-06-15 or 2028-06-15. A notice on 2020-12-31 comes before the period runs and changes
  // nothing. Three household months move the end to 2026-03-31, and an open household period
  // suspends it.
  const std::vector<Case> cases = {
      {"day before", "2025-12-30", false, {}, {}, "2025-12-31", "0"},
      {"on the day", "2025-12-31", false, {}, {}, "2025-12-31", "1"},
      {"waived", "2026-06-01", true, {}, {}, "2025-12-31", "0"},
      {"notice with evidence", "2030-01-01", false, {notice("2020-01-01", "2023-06-15", true)}, {}, "2033-06-15",
       "0"},
      {"notice without evidence", "2030-01-01", false, {notice("", "2023-06-15", false)}, {}, "2028-06-15", "1"},
      {"notice for another year", "2026-01-01", false, {notice("2021-01-01", "2023-06-15", true)}, {}, "2025-12-31",
       "1"},
      {"notice before the limitation runs", "2026-01-01", false, {notice("", "2020-12-31", true)}, {}, "2025-12-31",
       "1"},
      {"household", "2026-01-01", false, {}, {Period{"2023-03-01", "2023-05-31"}}, "2026-03-31", "0"},
      {"open household", "2040-01-01", false, {}, {Period{"2024-01-01", ""}}, "", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Employment e = ChEmp({ChCon("2020-01-01")}, c.asOf);
    e.Notices = c.notices;
    // The limitation block stays unset unless the case needs it, so the other cases also cover its
    // absence.
    if (c.waived || !c.household.empty()) e.Verjaehrung = Verjaehrung{c.waived, c.household};
    auto s = RunCH(e, {ChTake("2020-03-02", "2020-03-20")});  // 3 weeks
    ASSERT_TRUE(s.ok()) << s.error().message();
    const LeaveYear& y = s->Years[0];
    EXPECT_EQ(y.ExpiresOn, c.expiresOn);
    EXPECT_EQ(W(y.Expired), c.expired);
    // Expirable is the same week in each case, even when a waiver or a later date keeps it from
    // expiring.
    EXPECT_EQ(W(y.Expirable), "1");
    // An expired week leaves the balance, so the two always add up to one here.
    EXPECT_EQ(W(y.Balance), std::string(c.expired) == "1" ? "0" : "1");
  }
}

TEST(CHResolve, PayoutsAndSettlement) {
  // The contract has ended by the as-of day, but no exit is recorded yet. The first run fails
  // because the payout then counts as made during the employment.
  Employment e = ChEmp({ChCon("2023-01-01", "2024-06-30")}, "2024-12-31");
  e.Contracts[0].WeeklyWageCents = 150000;
  Payout p;
  p.On = "2024-06-30";
  p.Weeks = Weeks(newRat(1));
  e.PaidOut = {p};
  auto s = RunCH(e, {ChTake("2023-03-06", "2023-03-24")});  // 3 weeks
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "vacation: ch Art. 329d Abs 2 OR forbids paying leave out during the employment");

  // Once an exit on the payout's date is recorded, the same payout is accepted.
  e.Exit = Exit{"2024-06-30", "beendigung"};
  s = RunCH(e, {ChTake("2023-03-06", "2023-03-24")});
  ASSERT_TRUE(s.ok()) << s.error().message();
  const Settlement& st = *s->Settlement;
  EXPECT_EQ(st.On, "2024-06-30");
  EXPECT_EQ(W(st.PayablePrior), "1");
  EXPECT_EQ(W(st.PayableCurrent), "2");
  EXPECT_EQ(W(st.CurrentYearAliquot), "2");
  // One week is left from 2023 and 180/360 × 4 = 2 are due for 2024. The week already paid out
  // comes off the sum, 3 − 1 = 2, but not off the prior and current parts.
  EXPECT_EQ(W(st.Total), "2");
  // Two weeks at 150000 cents each.
  EXPECT_EQ(st.Cents->String(), "300000");
  EXPECT_EQ(st.ClawbackCents->String(), "0");

  // One day before the exit is still too early for a payout.
  e.PaidOut[0].On = "2024-06-29";
  EXPECT_EQ(RunCH(e).error(), ErrCHPayout);
  e.PaidOut.clear();
  e.Contracts[0].WeeklyWageCents.reset();
  s = RunCH(e);
  ASSERT_TRUE(s.ok());
  // Without a wage the weeks are settled but no money amount is stated.
  EXPECT_FALSE(s->Settlement->Cents);
  EXPECT_FALSE(RunCH(ChEmp({ChCon("2023-01-01")}, "2024-12-31"))->Settlement);
}

TEST(CHResolve, TakenAndNoticeErrors) {
  // Holds a patterned contract, a gap in April and a patternless contract, so the taken entries
  // can hit each of the three.
  Employment e = ChEmp({ChCon("2024-01-01", "2024-03-31"), ChCon("2024-05-01", "2024-12-31", {})}, "2024-12-31");
  struct Case {
    const char* name;
    Taken t;
    Error want;
  };
  Taken stated = ChTake("2024-02-05", "2024-02-09");
  // Weeks may be declared only where no pattern exists to count them from. Under the first
  // contract this entry is refused.
  stated.Weeks = Weeks(newRat(1));
  // Both end days count, so 2024-01-01 to 2025-01-01 is 367 days in a leap year. An open end is an
  // error here and does not mean a single day.
  const std::vector<Case> cases = {
      {"longer than 366 days", ChTake("2024-01-01", "2025-01-01"), ErrCHLeaveDates},
      {"open", ChTake("2024-02-05", ""), ErrCHLeaveDates},
      {"in the gap", ChTake("2024-04-08", "2024-04-12"), ErrCHLeaveDates},
      {"before the start", ChTake("2023-12-29", "2024-01-05"), ErrCHLeaveDates},
      {"weeks under a pattern", stated, ErrCHPatternless},
      {"no weeks without pattern", ChTake("2024-06-03", "2024-06-07"), ErrCHPatternless},
  };
  for (const Case& c : cases) {
    auto s = RunCH(e, {c.t});
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error(), c.want) << c.name;
  }
  Taken declared = ChTake("2024-06-03", "2024-06-07");
  declared.Weeks = Weeks(newRat(1));
  auto ok = RunCH(e, {declared});
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  // Under the patternless contract the declared weeks are charged as stated.
  EXPECT_EQ(W(ok->Years[0].Taken), "1");

  Notice n;
  n.On = "2024-06-01";
  // The notice names a day on which no leave year starts; the only year here starts on 2024-01-01.
  n.LeaveYearStartsOn = "2024-02-01";
  e.Notices = {n};
  EXPECT_EQ(RunCH(e).error(), ErrCHNotice);
  // Clearing the year removes the first error, so the next one comes from the notice date lying
  // before the employment.
  e.Notices[0].LeaveYearStartsOn = "";
  e.Notices[0].On = "2023-06-01";
  EXPECT_EQ(RunCH(e).error(), ErrCHNotice);
}

}  // namespace
}  // namespace daze::vacation
