// Tests of German leave: the entitlement's rounding, measure, waiting period,
// segments, reductions and input errors; lapse, carryover, consumption, settlement.
#include <gtest/gtest.h>

#include "domains/leave/vacation/de.h"
#include "domains/leave/vacation/de_calc.h"

namespace daze::vacation {
namespace {

// Entitlement in days depends on how many weekdays are worked, not on minutes. The five-day and
// six-day weeks both hold 2400 minutes and still give different day counts.
const WeekMinutes kDeFive = {480, 480, 480, 480, 480, 0, 0};
const WeekMinutes kSix = {400, 400, 400, 400, 400, 400, 0};
const WeekMinutes kThree = {480, 480, 480, 0, 0, 0, 0};

// Builds a cycle of exactly one week, and an empty end leaves the contract open. Contracts with
// recorded days are put together in the tests themselves.
Contract DeCon(std::string from, std::string to = "", WeekMinutes week = kDeFive) {
  Contract c;
  c.StartsOn = std::move(from);
  c.EndsOn = std::move(to);
  c.Pattern.Cycle = {week};
  return c;
}

// No birth date is set, and the entitlement accepts that. The age cases add one.
Employment DeEmp(std::vector<Contract> cs, std::string asOf) {
  Employment e;
  e.Contracts = std::move(cs);
  e.AsOf = std::move(asOf);
  return e;
}

// An open end means a single day, as the consumption test shows.
Taken DeTake(std::string from, std::string to = "") {
  Taken t;
  t.StartsOn = std::move(from);
  t.EndsOn = std::move(to);
  return t;
}

// Evidence stays unset, and illness without it does not spare taken days. Tests that depend on it
// add a certificate.
Absence DeAbs(std::string reason, std::string from, std::string to) {
  Absence a;
  a.Reason = std::move(reason);
  a.StartsOn = std::move(from);
  a.EndsOn = std::move(to);
  return a;
}

// The stated days matter for the result: a notice works only if that many days can still be taken
// before the year ends.
Notice NoticeOf(std::string year, std::string on, int64_t days) {
  Notice n;
  n.LeaveYearStartsOn = std::move(year);
  n.On = std::move(on);
  n.BalanceStatedDays = Days(newRat(days));
  return n;
}

// Passes the same employment to both phases and returns the entitlement's error unchanged, so a
// failed first phase never reaches the resolution.
Result<Statement> RunDE(const Employment& e, const std::vector<Taken>& taken = {}) {
  auto ent = EntitlementDE(e);
  if (!ent.ok()) return ent.error();
  return ResolveDE(*ent, taken, e);
}

// Finds a leave year by the prefix of its start date, so "2025" matches "2025-01-01". The returned
// reference points into the statement and is valid only as long as the statement lives.
const LeaveYear& YearOf(const Statement& s, const std::string& startsWith) {
  for (const LeaveYear& y : s.Years) {
    if (y.StartsOn.rfind(startsWith, 0) == 0) return y;
  }
  // Gives the function something to refer to when no year matches. The failure is recorded without
  // stopping, and the caller's checks then run on an empty year.
  static LeaveYear none;
  ADD_FAILURE() << "no year " << startsWith;
  return none;
}

// Reads the day part as an exact fraction, the unit in which these entitlements are kept.
std::string DeD(const Amount& a) { return a.Days.String(); }

// Fractions of at least one half go up to a whole day, while smaller ones are kept and not cut
// off: 20/3 becomes 7, 25/3 stays 25/3.
TEST(DEEntitlement, RoundHalfUp) {
  struct Case {
    int64_t n, d;
    const char* want;
  };
  for (const Case& c : {Case{20, 3, "7"}, Case{25, 3, "25/3"}, Case{15, 2, "8"}, Case{20, 1, "20"},
                        Case{1, 3, "1/3"}, Case{2, 3, "1"}}) {
    EXPECT_EQ(ratString(de::deRoundHalfUp(newRat(c.n, c.d))), c.want) << c.n << "/" << c.d;
  }
}

// Base counts days of a six-day week and Unrounded converts them to the contract's week, 24 × 5/6
// = 20. Twelfths are then applied per full month of employment, and rounding comes last.
TEST(DEEntitlement, Measure) {
  struct Case {
    const char* name;
    Employment e;
    const char* year;
    const char* basis;
    int64_t fullMonths;
    const char* base;
    const char* unrounded;
    const char* entitled;
  };
  // Works on a copy, so the shared five-day employment is unchanged for the next case.
  auto born = [](Employment e, std::string on) {
    e.BornOn = std::move(on);
    return e;
  };
  const Employment fiveDay = DeEmp({DeCon("2020-01-01")}, "2025-06-30");
  // Age is taken on 1 January: a birthday on 2 January still gives the higher base of 30. The 45/2
  // days of a full year stay unrounded, while 20 × 4/12 = 20/3 of a partial year becomes 7. A
  // start on 1 July completes six months by 31 December and earns the full claim; one day later
  // leaves five full months and 25/3. An exit on 1 July is already in the second half, so nothing
  // is cut.
  const std::vector<Case> cases = {
      {"five-day week", fiveDay, "2025", "voller-jahresanspruch", 12, "24", "20", "20"},
      {"six-day week", DeEmp({DeCon("2020-01-01", "", kSix)}, "2025-06-30"), "2025", "voller-jahresanspruch", 12, "24",
       "24", "24"},
      {"sixteenth birthday after new year", born(fiveDay, "2009-01-02"), "2025", "voller-jahresanspruch", 12, "30",
       "25", "25"},
      {"sixteen on new year", born(fiveDay, "2009-01-01"), "2025", "voller-jahresanspruch", 12, "27", "45/2",
       "45/2"},
      {"eighteen on new year", born(fiveDay, "2007-01-01"), "2025", "voller-jahresanspruch", 12, "24", "20", "20"},
      {"waiting period open", DeEmp({DeCon("2024-08-15")}, "2025-03-01"), "2024", "zwoelftelung-wartezeit-offen", 4,
       "24", "20/3", "7"},
      {"year after waiting period", DeEmp({DeCon("2024-08-15")}, "2025-03-01"), "2025", "voller-jahresanspruch", 12,
       "24", "20", "20"},
      {"start 1 July", DeEmp({DeCon("2024-07-01")}, "2024-12-31"), "2024", "voller-jahresanspruch", 6, "24", "20",
       "20"},
      {"start 2 July", DeEmp({DeCon("2024-07-02")}, "2024-12-31"), "2024", "zwoelftelung-wartezeit-offen", 5, "24",
       "25/3", "25/3"},
      {"exit before waiting period", DeEmp({DeCon("2024-03-01", "2024-07-15")}, "2024-12-31"), "2024",
       "zwoelftelung-austritt-vor-wartezeit", 4, "24", "20/3", "7"},
      {"exit in first half", DeEmp({DeCon("2020-01-01", "2025-05-31")}, "2025-12-31"), "2025",
       "zwoelftelung-austritt-erste-jahreshaelfte", 5, "24", "25/3", "25/3"},
      {"exit on 1 July", DeEmp({DeCon("2020-01-01", "2025-07-01")}, "2025-12-31"), "2025", "voller-jahresanspruch", 6,
       "24", "20", "20"},
      {"rhythm change", DeEmp({DeCon("2024-01-01", "2024-06-30"), DeCon("2024-07-01", "", kThree)}, "2024-12-31"),
       "2024", "voller-jahresanspruch", 12, "24", "16", "16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = RunDE(c.e);
    ASSERT_TRUE(s.ok()) << s.error().message();
    const LeaveYear& y = YearOf(*s, c.year);
    EXPECT_EQ(y.Kind, "kalenderjahr");
    EXPECT_EQ(y.Basis, c.basis);
    // Full months count from the contract's own day of the month: 15 August to 31 December holds
    // four, the last ending on 14 December. A full claim can go with fewer than twelve.
    EXPECT_EQ(y.FullMonths, c.fullMonths);
    EXPECT_EQ(DeD(y.Base), c.base);
    EXPECT_EQ(DeD(y.Unrounded), c.unrounded);
    EXPECT_EQ(DeD(y.Entitled), c.entitled);
    // The entitlement is stated in days alone, since the days in a week may change within the
    // year.
    EXPECT_FALSE(y.Entitled.Weeks.Stated());
  }
}

TEST(DEEntitlement, WaitingPeriodAndYears) {
  auto s = RunDE(DeEmp({DeCon("2024-07-01")}, "2024-12-31"));
  ASSERT_TRUE(s.ok());
  // Six months from 1 July end on the as-of day itself, and that day already counts as vested.
  EXPECT_EQ(s->WaitingPeriodEndsOn, "2024-12-31");
  EXPECT_TRUE(s->Years[0].Vested);

  auto ent = EntitlementDE(DeEmp({DeCon("2024-03-15")}, "2024-05-01"));
  ASSERT_TRUE(ent.ok());
  // The period ends on the day before the same day six months later: 15 March gives 14 September.
  EXPECT_EQ(ent->WaitingPeriodEndsOn, "2024-09-14");
  // An empty end marks an employment that is still open.
  EXPECT_EQ(ent->EndsOn, "");

  // Years stop at the exit year when the as-of day lies later.
  auto ended = EntitlementDE(DeEmp({DeCon("2022-01-01", "2023-03-31")}, "2026-01-01"));
  ASSERT_TRUE(ended.ok());
  // The as-of day in 2026 opens no years after the exit year 2023.
  ASSERT_EQ(ended->Years.size(), 2u);
  // The last year is cut at the exit date instead of running to 31 December.
  EXPECT_EQ(ended->Years[1].EndsOn, "2023-03-31");
  EXPECT_EQ(ended->EndsOn, "2023-03-31");
}

TEST(DEEntitlement, SegmentsAndRecordedDays) {
  auto ent = EntitlementDE(DeEmp({DeCon("2024-01-01", "2024-06-30"), DeCon("2024-07-01", "", kThree)}, "2024-12-31"));
  ASSERT_TRUE(ent.ok());
  const auto& segs = ent->Years[0].Segments;
  ASSERT_EQ(segs.size(), 2u);
  // Four weeks of the five-day pattern for half a year: 20 × 1/2 = 10. The second half gives 12 ×
  // 1/2 = 6 under the three-day pattern.
  EXPECT_EQ(segs[0].Accrued.Days.String(), "10");
  EXPECT_EQ(segs[0].Fraction.String(), "1/2");
  EXPECT_EQ(segs[1].Accrued.Days.String(), "6");
  EXPECT_EQ(segs[1].Contract, 1);
  EXPECT_EQ(segs[1].StartsOn, "2024-07-01");

  Contract rec;
  rec.StartsOn = "2023-01-01";
  Date d = *parseDate("2024-01-01");
  // Records every second day, 156 in all, from 1 January to 6 November 2024. That is half of the
  // 312 workdays of a six-day year, so 24 becomes 12. The first entry has zero minutes and still
  // has to count as a day for the result to be exactly 12.
  for (int i = 0; i < 156; ++i, d = addDays(d, 2)) rec.Pattern.Recorded.push_back({stampDate(d), i == 0 ? 0 : 300});
  auto s = RunDE(DeEmp({rec}, "2024-12-31"));
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(DeD(YearOf(*s, "2024").Entitled), "12");
}

TEST(DEEntitlement, Reductions) {
  Employment base = DeEmp({DeCon("2020-01-01")}, "2024-12-31");
  // On an error this records a failure and returns an empty string, so the comparison after it
  // fails instead of reading a missing result.
  auto entitled = [](const Employment& e) {
    auto s = RunDE(e);
    EXPECT_TRUE(s.ok()) << s.error().message();
    return s.ok() ? DeD(YearOf(*s, "2024").Entitled) : std::string();
  };
  // Parental leave reduces only once the employer has declared it.
  Employment parental = base;
  // March to August are six full calendar months, so the declared reduction is 20 × 6/12 = 10.
  parental.Absences = {DeAbs("parental-leave", "2024-03-01", "2024-08-31")};
  EXPECT_EQ(entitled(parental), "20");
  parental.ParentalReduction = ParentalReduction{"2024-02-01", false};
  EXPECT_EQ(entitled(parental), "10");
  // The as-of day lies in 2024, so the last year is the reduced one.
  EXPECT_EQ(RunDE(parental)->Years.back().KuerzungTwelfths, 6);
  Employment blocked = parental;
  blocked.Contracts = {DeCon("2020-01-01", "2024-03-31"), DeCon("2024-04-01")};
  // Part-time work during parental leave blocks the reduction altogether, even for March, which
  // lies in the first contract.
  blocked.Contracts[1].Reduction = "elternteilzeit";
  EXPECT_EQ(entitled(blocked), "20");

  // Two absences that only together cover a month do not reduce.
  Employment split = base;
  split.Absences = {DeAbs("kurzarbeit-null", "2024-02-01", "2024-02-15"),
                    DeAbs("sonderurlaub-unbezahlt", "2024-02-16", "2024-03-31")};
  EXPECT_EQ(entitled(split), "55/3");  // March alone: 20 × 11/12

  // Zusatzurlaub for the months of severe disability.
  struct Z {
    const char* from;
    const char* want;
  };
  // The extra leave is five days a year for full calendar months and is rounded by itself. From 15
  // April eight months give 10/3, which is kept: 20 + 10/3 = 70/3. From 1 April nine months give
  // 15/4, which rounds to 4. A period covering the whole year gives 5.
  for (const Z& z : {Z{"2024-04-15", "70/3"}, Z{"2024-04-01", "24"}, Z{"2023-06-01", "25"}}) {
    Employment sd = base;
    sd.SeverelyDisabled = {Period{z.from, "2025-06-30"}};
    EXPECT_EQ(entitled(sd), z.want) << z.from;
  }

  // Agreed rounding "keine" only holds under a collective basis.
  Employment twelfths = DeEmp({DeCon("2024-08-15")}, "2024-12-31");
  // The twelfths case 20 × 4/12 = 20/3 would normally become 7. The collective basis lets the
  // fraction stand.
  twelfths.Agreement = Agreement{.Basis = "tarifvertrag", .Rounding = "keine"};
  EXPECT_EQ(entitled(twelfths), "20/3");
  twelfths.Agreement->Basis = "individualvertrag";
  EXPECT_EQ(entitled(twelfths), "7");

  // Leave of a previous employer comes off, never below zero.
  Employment prior = base;
  // 25 days against an entitlement of 20 would go negative, and the result stops at 0.
  prior.PriorEmployerLeave = {{"2024-01-01", Days(newRat(25)), ""}};
  EXPECT_EQ(entitled(prior), "0");
  // A date inside the year assigns the five days to 2024; it need not be 1 January.
  prior.PriorEmployerLeave = {{"2024-05-01", Days(newRat(5)), ""}};
  EXPECT_EQ(entitled(prior), "15");
  // No leave year of this employment covers 2019, so the entry is an error and is not skipped.
  prior.PriorEmployerLeave = {{"2019-05-01", Days(newRat(5)), ""}};
  EXPECT_EQ(EntitlementDE(prior).error(), ErrDEPriorEmployer);
}

TEST(DEEntitlement, InputErrors) {
  // Hands the case an input that passes as it stands, so the expected error comes from what the
  // lambda changes.
  auto with = [](auto f) {
    Employment e = DeEmp({DeCon("2024-01-01")}, "2024-12-31");
    f(e);
    return e;
  };
  struct Case {
    const char* name;
    Employment e;
    Error want;
  };
  // Contracts must follow each other day by day: after 31 March the next may start neither on 31
  // March nor on 2 April, only on 1 April. An exit needs a contract that has ended. Absences and
  // severe disability need an end date, and a week of zeros or two kinds of pattern at once are
  // refused.
  const std::vector<Case> cases = {
      {"bad date", with([](Employment& e) { e.Contracts[0].StartsOn = "2024-1-1"; }), ErrDEDate},
      {"no contracts", with([](Employment& e) { e.Contracts.clear(); }), ErrDEContracts},
      {"gap", DeEmp({DeCon("2024-01-01", "2024-03-31"), DeCon("2024-04-02")}, "2024-12-31"), ErrDEContracts},
      {"overlap", DeEmp({DeCon("2024-01-01", "2024-03-31"), DeCon("2024-03-31")}, "2024-12-31"), ErrDEContracts},
      {"empty cycle week", with([](Employment& e) { e.Contracts[0].Pattern.Cycle[0] = {}; }), ErrDEPattern},
      {"both patterns",
       with([](Employment& e) { e.Contracts[0].Pattern.Recorded = {{"2024-01-02", 60}}; }), ErrDEPattern},
      {"as-of before start", with([](Employment& e) { e.AsOf = "2023-12-31"; }), ErrDEAsOf},
      {"exit while open", with([](Employment& e) { e.Exit = Exit{"2024-06-30", "beendigung"}; }), ErrDEExit},
      {"exit kind", with([](Employment& e) {
         // Closes the contract on the exit day, so that the kind of exit is the one thing left to
         // reject.
         e.Contracts[0].EndsOn = "2024-06-30";
         e.Exit = Exit{"2024-06-30", "tod"};
       }),
       ErrDEExit},
      {"holiday before start", with([](Employment& e) { e.Holidays = {"2023-12-25"}; }), ErrDEHoliday},
      {"open absence", with([](Employment& e) { e.Absences = {DeAbs("illness", "2024-02-01", "")}; }),
       ErrAbsenceDates},
      {"absence wholly before", with([](Employment& e) { e.Absences = {DeAbs("illness", "2023-02-01", "2023-02-03")}; }),
       ErrAbsenceDates},
      {"reason before later bad dates", with([](Employment& e) {
         // The absences are checked in list order. The reason of the first is reported although
         // the second ends before it begins.
         e.Absences = {DeAbs("own-fault", "2024-02-01", "2024-02-03"), DeAbs("illness", "2024-03-05", "2024-03-01")};
       }),
       ErrAbsenceReason},
      {"severely disabled open", with([](Employment& e) { e.SeverelyDisabled = {Period{"2024-01-01", ""}}; }),
       ErrDESeverelyDisabled},
      {"declaration before start",
       with([](Employment& e) { e.ParentalReduction = ParentalReduction{"2023-01-01", false}; }), ErrDEParental},
      {"agreement basis", with([](Employment& e) { e.Agreement = Agreement{.Basis = "normalarbeitsvertrag"}; }),
       ErrDEAgreement},
      {"carryover date", with([](Employment& e) {
         // 30 February exists in no year. 29 February is accepted at the end of this test because
         // a leap year has it.
         e.Agreement = Agreement{.Basis = "tarifvertrag", .CarryoverUntil = "02-30"};
       }),
       ErrDEAgreement},
      {"negative base", with([](Employment& e) {
         // The collective basis is valid, so the negative number of days causes the error.
         e.Agreement = Agreement{.Basis = "tarifvertrag", .BaseDays = Days(newRat(-1))};
       }),
       ErrDEAgreement},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = EntitlementDE(c.e);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want) << r.error().message();
  }
  // Pins the full text, including the country prefix, as other checks compare error values only.
  EXPECT_EQ(ErrDEContracts.message(),
            "vacation: de contracts are missing or do not form a gapless ordered sequence");
  // An absence that starts before the employment but reaches into it is fine.
  EXPECT_TRUE(EntitlementDE(with([](Employment& e) {
                // It is enough that the absence reaches into the employment. An illness wholly
                // before the start is refused in the table above.
                e.Absences = {DeAbs("illness", "2023-12-01", "2024-01-03")};
                e.Agreement = Agreement{.Basis = "bezugnahme", .CarryoverUntil = "02-29"};
              })).ok());
}

// Leave lapses at the year end only if the notice came early enough for the stated days to be
// taken. From 1 December 2024 there are 22 weekdays left, so 20 stated days fit and 25 do not.
TEST(DEResolve, ExpiryAfterTimelyNotice) {
  struct Case {
    const char* asOf;
    int64_t stated;
    const char* expirable;
    const char* expired;
    const char* balance;
    const char* expiresOn;
  };
  // On 31 December nothing has lapsed and no expiry date is shown; the change comes with the next
  // day, which then reports 31 December. Without a timely notice the balance simply stays.
  for (const Case& c : {Case{"2024-12-31", 20, "20", "0", "20", ""}, Case{"2025-01-01", 20, "0", "20", "0", "2024-12-31"},
                        Case{"2025-01-01", 25, "0", "0", "20", ""}}) {
    SCOPED_TRACE(std::string(c.asOf) + " " + std::to_string(c.stated));
    Employment e = DeEmp({DeCon("2020-01-01")}, c.asOf);
    e.Notices = {NoticeOf("2024-01-01", "2023-05-01", 1), NoticeOf("2024-01-01", "2024-12-01", c.stated)};
    // Moves the first notice to 2023, the year it was given in. Dated 2023 but naming 2024 it
    // would be refused as given before the leave year.
    e.Notices[0].LeaveYearStartsOn = "2023-01-01";
    auto s = RunDE(e);
    ASSERT_TRUE(s.ok()) << s.error().message();
    const LeaveYear& y = YearOf(*s, "2024");
    EXPECT_EQ(DeD(y.Expirable), c.expirable);
    EXPECT_EQ(DeD(y.Expired), c.expired);
    EXPECT_EQ(DeD(y.Balance), c.balance);
    EXPECT_EQ(y.ExpiresOn, c.expiresOn);
    // The expiry basis and the notice index are filled together with the date. An empty expected
    // date therefore means an empty basis and index −1.
    EXPECT_EQ(y.ExpiryBasis, *c.expiresOn ? "jahresende" : "");
    // The index is the position in the whole notice list, so the notice for 2024 is number 1
    // although it is the only one for that year.
    EXPECT_EQ(y.ExpiryNoticeIndex, *c.expiresOn ? 1 : -1);
  }

  // No notice: the leave never lapses.
  auto never = RunDE(DeEmp({DeCon("2020-01-01")}, "2027-01-01"));
  ASSERT_TRUE(never.ok());
  EXPECT_EQ(DeD(YearOf(*never, "2024").Balance), "20");
  // The eight years from 2020 to 2027 with 20 days each remain in full.
  EXPECT_EQ(DeD(never->Balance), "160");

  // A notice given in the following year moves the year end with it.
  Employment late = DeEmp({DeCon("2020-01-01")}, "2026-01-01");
  // Given in February 2025, the notice can no longer take effect at the end of 2024, so the days
  // stay usable until 2025-12-31.
  late.Notices = {NoticeOf("2024-01-01", "2025-02-03", 20)};
  auto s = RunDE(late);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(YearOf(*s, "2024").ExpiresOn, "2025-12-31");
  EXPECT_EQ(YearOf(*s, "2024").CarryoverUntil, "2025-12-31");
}

// Carried leave must be used by 31 March of the next year unless the agreement moves that day. A
// later date holds under an individual contract, an earlier one only under a collective basis.
TEST(DEResolve, CarryoverDeadlines) {
  struct Case {
    const char* name;
    std::optional<Agreement> agreement;
    const char* reason;
    const char* until;
  };
  // 29 February does not exist in 2025, so the deadline falls back to 28 February.
  const std::vector<Case> cases = {
      {"statutory", std::nullopt, "dringende-betriebliche-gruende", "2025-03-31"},
      {"later individual", Agreement{.Basis = "individualvertrag", .CarryoverUntil = "06-30"},
       "in-der-person-liegende-gruende", "2025-06-30"},
      {"earlier individual", Agreement{.Basis = "individualvertrag", .CarryoverUntil = "02-28"},
       "dringende-betriebliche-gruende", "2025-03-31"},
      {"earlier collective", Agreement{.Basis = "tarifvertrag", .CarryoverUntil = "02-28"},
       "dringende-betriebliche-gruende", "2025-02-28"},
      {"leap day in a common year", Agreement{.Basis = "bezugnahme", .CarryoverUntil = "02-29"},
       "dringende-betriebliche-gruende", "2025-02-28"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Employment e = DeEmp({DeCon("2020-01-01")}, "2025-01-01");
    e.Agreement = c.agreement;
    // The amount is left unset, so no part of the balance is singled out for the carryover.
    e.Carryovers = {{"2024-01-01", c.reason, {}}};
    auto s = RunDE(e);
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_EQ(YearOf(*s, "2024").CarryoverUntil, c.until);
  }
}

TEST(DEResolve, StatedCarryoverSplitsTheLapse) {
  // The start in 2024 leaves one earlier year out of the picture: 20 days less 12 taken make a
  // balance of 8, which is also what the notice states.
  auto run = [](const char* asOf, int64_t carried) {
    Employment e = DeEmp({DeCon("2024-01-01")}, asOf);
    e.Notices = {NoticeOf("2024-01-01", "2024-11-01", 8)};
    Carryover co{"2024-01-01", "dringende-betriebliche-gruende", {}};
    // Only the stated part gets the later deadline; the rest of the balance lapses at the year
    // end.
    co.Amount.Days = Days(newRat(carried));
    e.Carryovers = {co};
    return RunDE(e, {DeTake("2024-06-03", "2024-06-18")});  // 12 workdays
  };
  auto early = run("2025-01-01", 5);
  ASSERT_TRUE(early.ok()) << early.error().message();
  const LeaveYear& y = YearOf(*early, "2024");
  EXPECT_EQ(DeD(y.Taken), "12");
  EXPECT_TRUE(y.TwoConsecutiveWeeksTaken);
  // 8 − 5 = 3 days lapse on 31 December, and the 5 carried ones can still expire.
  EXPECT_EQ(DeD(y.Expired), "3");
  EXPECT_EQ(DeD(y.Expirable), "5");
  EXPECT_EQ(y.ExpiryBasis, "jahresende");
  auto late = run("2025-04-01", 5);
  ASSERT_TRUE(late.ok());
  // From 1 April the carried 5 join the 3. The date and basis reported are then those of the later
  // deadline.
  EXPECT_EQ(DeD(YearOf(*late, "2024").Expired), "8");
  EXPECT_EQ(YearOf(*late, "2024").ExpiresOn, "2025-03-31");
  EXPECT_EQ(YearOf(*late, "2024").ExpiryBasis, "uebertragsfrist");
  // Nine days cannot be carried from a balance of eight.
  EXPECT_EQ(run("2025-01-01", 9).error(), ErrDECarryover);

  // At the employee's request only in a twelfths year of the waiting period.
  Employment req = DeEmp({DeCon("2020-01-01")}, "2025-01-01");
  req.Carryovers = {{"2024-01-01", "verlangen-des-arbeitnehmers", {}}};
  // 2024 is a full year of a long employment here, so the employee's request is no valid ground.
  EXPECT_EQ(RunDE(req).error(), ErrDECarryover);
  // The later start makes 2024 a twelfths year, and the same carryover is accepted. Its deadline
  // is the end of the next year, not 31 March.
  req.Contracts = {DeCon("2024-08-15")};
  auto ok = RunDE(req);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(YearOf(*ok, "2024").CarryoverUntil, "2025-12-31");
  req.Carryovers[0].Reason = "betriebsferien";
  EXPECT_EQ(RunDE(req).error().message(), "vacation: de a carryover needs a valid reason and employment in that leave year");
}

// Long illness keeps leave for fifteen months after the year, here until 2026-03-31. A year of
// complete incapacity lapses then without a notice. If there was time to work in that year, a
// notice is needed as well.
TEST(DEResolve, IncapacityAndParentalDeadlines) {
  struct Case {
    const char* name;
    Absence absence;
    int64_t months;  // agreed; 0 = none
    bool notice;
    const char* until;
    const char* basis;
    bool expired;  // as of 2026-07-01
  };
  // An agreed period may only extend the fifteen months: 18 moves the date to 2026-06-30, 12
  // changes nothing. Parental leave ending in 2025 keeps the days until the end of 2026, after the
  // as-of day. Pregnancy ending in 2024 keeps them until the end of 2025.
  const std::vector<Case> cases = {
      {"whole year ill", DeAbs("illness", "2023-12-01", "2025-01-10"), 0, false, "2026-03-31", "fuenfzehn-monats-frist",
       true},
      {"ill from October, no notice", DeAbs("illness", "2024-10-01", "2025-01-10"), 0, false, "2026-03-31", "", false},
      {"ill from October, notice", DeAbs("accident", "2024-10-01", "2025-01-10"), 0, true, "2026-03-31",
       "fuenfzehn-monats-frist", true},
      {"eighteen months agreed", DeAbs("illness", "2023-12-01", "2025-01-10"), 18, false, "2026-06-30",
       "fuenfzehn-monats-frist", true},
      {"twelve agreed stays fifteen", DeAbs("illness", "2023-12-01", "2025-01-10"), 12, false, "2026-03-31",
       "fuenfzehn-monats-frist", true},
      {"parental leave", DeAbs("parental-leave", "2024-05-01", "2025-03-31"), 0, true, "2026-12-31", "", false},
      {"pregnancy", DeAbs("pregnancy", "2024-05-01", "2024-07-31"), 0, true, "2025-12-31", "uebertragsfrist", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Employment e = DeEmp({DeCon("2020-01-01")}, "2026-07-01");
    e.Absences = {c.absence};
    e.Absences[0].Evidence = "certificate";
    if (c.months) e.Agreement = Agreement{.Basis = "tarifvertrag", .IncapacityCarryoverMonths = c.months};
    // From 2 September there are 21 weekdays before an illness beginning on 1 October, enough for
    // the 20 stated days.
    if (c.notice) e.Notices = {NoticeOf("2024-01-01", "2024-09-02", 20)};
    auto s = RunDE(e);
    ASSERT_TRUE(s.ok()) << s.error().message();
    const LeaveYear& y = YearOf(*s, "2024");
    EXPECT_EQ(y.CarryoverUntil, c.until);
    // An empty basis goes with a deadline that is shown but has not made the leave lapse.
    EXPECT_EQ(y.ExpiryBasis, c.basis);
    EXPECT_EQ(DeD(y.Expired), c.expired ? "20" : "0");
  }
}

// A taken span is charged for its workdays only. Weekends, holidays and days of evidenced illness
// inside it cost nothing.
TEST(DEResolve, Consumption) {
  Employment e = DeEmp({DeCon("2024-01-01")}, "2024-12-31");
  e.Holidays = {"2024-05-01"};
  e.Absences = {DeAbs("illness", "2024-03-11", "2024-03-12"), DeAbs("accident", "2024-03-13", "2024-03-13")};
  // Only the illness gets a certificate. The accident on 13 March stays without evidence, so that
  // day is charged and the span 11 to 13 March costs 1.
  e.Absences[0].Evidence = "certificate";
  struct Case {
    const char* name;
    std::vector<Taken> taken;
    const char* charged;
    bool twoWeeks;
  };
  // Two consecutive weeks need the Saturday of the second week: 3 to 15 June qualifies, 3 to 14
  // June does not, although both cost 10 days. A single day in evidenced illness is accepted and
  // costs 0.
  const std::vector<Case> cases = {
      {"Monday to Sunday", {DeTake("2024-04-08", "2024-04-14")}, "5", false},
      {"open end is a single day", {DeTake("2024-04-08")}, "1", false},
      {"holiday passed over", {DeTake("2024-04-29", "2024-05-03")}, "4", false},
      {"evidenced illness passed over", {DeTake("2024-03-11", "2024-03-13")}, "1", false},
      {"single day in evidenced illness", {DeTake("2024-03-11", "2024-03-11")}, "0", false},
      {"Monday to next Saturday", {DeTake("2024-06-03", "2024-06-15")}, "10", true},
      {"Monday to next Friday", {DeTake("2024-06-03", "2024-06-14")}, "10", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = RunDE(e, c.taken);
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_EQ(DeD(YearOf(*s, "2024").Taken), c.charged);
    EXPECT_EQ(YearOf(*s, "2024").TwoConsecutiveWeeksTaken, c.twoWeeks);
  }
  // A Sunday or a holiday taken on its own is an error, although both are passed over inside a
  // longer span. A reversed span and one of 367 days are refused too.
  for (const Taken& bad : {DeTake("2024-04-14", "2024-04-14"), DeTake("2024-05-01", "2024-05-01"),
                           DeTake("2024-04-10", "2024-04-09"), DeTake("2024-01-01", "2025-01-01")}) {
    auto s = RunDE(e, {bad});
    ASSERT_FALSE(s.ok()) << bad.StartsOn;
    EXPECT_EQ(s.error().message(), "vacation: de a taken day is not a workday or lies outside the employment");
  }
}

// The order of lapse and consumption matters: leave that has lapsed by the day taken can no longer
// be charged, even though it is older.
TEST(DEResolve, OlderLeaveFirstUntilItLapses) {
  Employment e = DeEmp({DeCon("2024-01-01")}, "2025-12-31");
  // 15 days of 2024 taken, 5 left; then 7 days in January 2025.
  std::vector<Taken> taken = {DeTake("2024-06-03", "2024-06-21"), DeTake("2025-01-06", "2025-01-14")};
  auto s = RunDE(e, taken);
  ASSERT_TRUE(s.ok());
  // The January days first use the 5 left from 2024, and the other 2 go to 2025.
  EXPECT_EQ(DeD(YearOf(*s, "2024").Taken), "20");
  EXPECT_EQ(DeD(YearOf(*s, "2025").Taken), "2");

  // Armed by a timely notice, the 2024 rest lapses at the year end and 2025
  // absorbs the January days.
  e.Notices = {NoticeOf("2024-01-01", "2024-07-01", 5)};
  s = RunDE(e, taken);
  ASSERT_TRUE(s.ok());
  // The 5 days lapse on 31 December 2024, before the first January day is charged, so 2024 keeps
  // only its own 15.
  EXPECT_EQ(DeD(YearOf(*s, "2024").Taken), "15");
  EXPECT_EQ(DeD(YearOf(*s, "2024").Expired), "5");
  EXPECT_EQ(DeD(YearOf(*s, "2025").Taken), "7");
}

TEST(DEResolve, ExitSettlement) {
  // Exit before the waiting period ends, more taken than entitled (7).
  Employment early = DeEmp({DeCon("2024-03-01", "2024-07-15")}, "2024-12-31");
  auto s = RunDE(early, {DeTake("2024-04-01", "2024-04-12")});  // 10 days
  ASSERT_TRUE(s.ok());
  // A settlement appears because the contract has ended by the as-of day; no exit is set here.
  ASSERT_TRUE(s->Settlement);
  // 10 taken − 7 entitled = 3 days may be recovered, because the employment ended before the
  // waiting period did.
  EXPECT_EQ(DeD(s->Settlement->Clawback), "3");
  EXPECT_EQ(DeD(s->Settlement->Total), "0");
  EXPECT_EQ(s->Settlement->On, "2024-07-15");

  // Exit in the first half after the waiting period: not clawed back.
  // 2024 holds 10/3 and absorbs 4 days, 2025 (25/3) the other 11.
  Employment half = DeEmp({DeCon("2024-11-01", "2025-05-31")}, "2025-12-31");
  s = RunDE(half, {DeTake("2025-01-06", "2025-01-24")});
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(YearOf(*s, "2025").Basis, "zwoelftelung-austritt-erste-jahreshaelfte");
  // Days are charged whole, so the 10/3 days of 2024 take four of them, the last only partly
  // covered.
  EXPECT_EQ(DeD(YearOf(*s, "2024").Taken), "4");
  // 11 − 25/3 = 8/3 days too many, reported separately so that they do not reach the clawback.
  EXPECT_EQ(DeD(YearOf(*s, "2025").NotClawbackable), "8/3");
  EXPECT_EQ(DeD(s->Settlement->Clawback), "0");

  // An open employment settles nothing.
  EXPECT_FALSE(RunDE(DeEmp({DeCon("2020-01-01")}, "2025-12-31"))->Settlement);
}

// Days are turned into weeks by the contract's pattern before they meet the weekly wage: 20 − 10 =
// 10 days are two weeks, at 100000 cents each.
TEST(DEResolve, SettlementCents) {
  Employment e = DeEmp({DeCon("2024-01-01", "2024-12-31")}, "2024-12-31");
  e.Contracts[0].WeeklyWageCents = 100000;
  e.Exit = Exit{"2024-12-31", "beendigung"};
  auto s = RunDE(e, {DeTake("2024-01-08", "2024-01-19")});
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(DeD(s->Settlement->Total), "10");
  EXPECT_EQ(s->Settlement->Cents->String(), "200000");

  struct Case {
    const char* name;
    int64_t first, second;
    const char* kurzarbeitOn;
    const char* cents;
  };
  // The thirteen weeks run from 2024-10-02 to 2024-12-31; with the change on
  // 2024-12-01, nine of them start in the first contract and four in the second.
  const std::vector<Case> cases = {
      {"raise", 80000, 100000, "", "200000"},
      {"cut: mean of 13 weeks", 100000, 80000, "", "2440000/13"},        // (9×100000 + 4×80000)/13 × 2
      {"cut, one short-time week out", 100000, 80000, "2024-10-02", "560000/3"},  // (8×100000 + 4×80000)/12 × 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Employment w = DeEmp({DeCon("2024-01-01", "2024-11-30"), DeCon("2024-12-01", "2024-12-31")}, "2024-12-31");
    w.Contracts[0].WeeklyWageCents = c.first;
    w.Contracts[1].WeeklyWageCents = c.second;
    // One short-time day removes its whole week from both the sum and the divisor. It covers no
    // full month, so the leave itself is not reduced.
    if (*c.kurzarbeitOn) w.Absences = {DeAbs("kurzarbeit-null", c.kurzarbeitOn, c.kurzarbeitOn)};
    auto r = RunDE(w, {DeTake("2024-01-08", "2024-01-19")});
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_TRUE(r->Settlement && r->Settlement->Cents);
    EXPECT_EQ(r->Settlement->Cents->String(), c.cents);
  }
}

// When the weekly rhythm changes, the open days are kept and their value in weeks changes.
TEST(DEResolve, ConversionKeepsDays) {
  Employment e = DeEmp({DeCon("2024-01-01", "2024-06-30"), DeCon("2024-07-01", "", kThree)}, "2024-12-31");
  auto s = RunDE(e, {DeTake("2024-03-04", "2024-03-07")});
  ASSERT_TRUE(s.ok()) << s.error().message();
  ASSERT_EQ(s->Conversions.size(), 1u);
  const Conversion& c = s->Conversions[0];
  EXPECT_EQ(c.On, "2024-07-01");
  // By the end of June 10 days have accrued and 4 are taken. The 6 left are 6/5 of a five-day week
  // and 6/3 = 2 three-day weeks.
  EXPECT_EQ(c.Before.Weeks.String(), "6/5");
  EXPECT_EQ(c.Before.Days.String(), "6");
  EXPECT_EQ(c.After.Weeks.String(), "2");
  EXPECT_EQ(c.After.Days.String(), "6");
  EXPECT_EQ(c.Basis, "tageserhalt");
  // The year's 10 + 6 = 16 days less the 4 taken; the conversion neither adds nor removes any.
  EXPECT_EQ(DeD(s->Years[0].Balance), "12");
}

TEST(DEResolve, NoticeAndLoadErrors) {
  Employment e = DeEmp({DeCon("2020-01-01")}, "2024-12-31");
  auto ent = EntitlementDE(e);
  ASSERT_TRUE(ent.ok());
  // Reuses the entitlement built above and calls the resolution directly, so a notice error must
  // come from that phase. The employment is copied, and its own notices stay empty.
  auto withNotice = [&](Notice n) {
    Employment x = e;
    x.Notices = {std::move(n)};
    return ResolveDE(*ent, {}, x);
  };
  // Given one day before the leave year starts. The next notice names a year before the
  // employment.
  EXPECT_EQ(withNotice(NoticeOf("2024-01-01", "2023-12-31", 5)).error(), ErrDENotice);
  EXPECT_EQ(withNotice(NoticeOf("2018-01-01", "2018-12-31", 5)).error(), ErrDENotice);
  Notice none = NoticeOf("2024-01-01", "2024-12-01", 5);
  // With neither days nor weeks stated, a notice has no balance to measure.
  none.BalanceStatedDays.reset();
  EXPECT_EQ(withNotice(none).error(), ErrDENotice);
  // Weeks alone count in the days of the week pattern: 4 weeks are 20 days
  // and timely on 1 December, 5 weeks are 25 and not.
  none.BalanceStatedWeeks = Weeks(newRat(4));
  Employment weeks = e;
  // The lapse shows only after the year end, so the as-of day moves to 1 January.
  weeks.AsOf = "2025-01-01";
  weeks.Notices = {none};
  auto lapsed = RunDE(weeks);
  ASSERT_TRUE(lapsed.ok()) << lapsed.error().message();
  EXPECT_EQ(DeD(YearOf(*lapsed, "2024").Expired), "20");
  weeks.Notices[0].BalanceStatedWeeks = Weeks(newRat(5));
  // 25 days no longer fit into December, so the notice has no effect and nothing lapses.
  EXPECT_EQ(DeD(YearOf(*RunDE(weeks), "2024").Expired), "0");
  // Recorded days have no week to count in.
  Contract rec;
  rec.StartsOn = "2020-01-01";
  rec.Pattern.Recorded = {{"2024-03-01", 480}};
  // The notice still states weeks only. Without a week pattern they cannot become days, and this
  // is an error instead of a notice without effect.
  weeks.Contracts = {rec};
  EXPECT_EQ(RunDE(weeks).error(), ErrDENotice);

  // The resolution reads the entitlement it is given and does not rebuild it. Edited copies show
  // that it rejects one without years or without a waiting period date.
  DEEntitlement empty = *ent;
  empty.Years.clear();
  EXPECT_EQ(ResolveDE(empty, {}, e).error(), ErrDENoYear);
  DEEntitlement bad = *ent;
  bad.WaitingPeriodEndsOn = "";
  EXPECT_EQ(ResolveDE(bad, {}, e).error(), ErrDEDate);
  // The input checks run again.
  Employment gap = e;
  // 2 January 2021 is covered by neither contract. The entitlement passed in was built from sound
  // contracts, so the error comes from checking the employment itself.
  gap.Contracts = {DeCon("2020-01-01", "2021-01-01"), DeCon("2021-01-03")};
  EXPECT_EQ(ResolveDE(*ent, {}, gap).error(), ErrDEContracts);
}

}  // namespace
}  // namespace daze::vacation
