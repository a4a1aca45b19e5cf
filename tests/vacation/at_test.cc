// Austrian leave: rhythms, leave years, entitlement, consumption, lapse,
// conversion and exit settlement, mostly as tables of worked examples.
#include <gtest/gtest.h>

#include "timekeeping/vacation/at.h"

namespace daze::vacation {
namespace {

// Minutes per weekday with Monday first. This week sums to 2400 minutes, equal to the reference
// week that MakeContract sets, so one week of leave reads as 5 days or 2400 minutes in the tables
// below.
constexpr WeekMinutes kMonFri = {480, 480, 480, 480, 480, 0, 0};
// Four days and 1920 minutes. Paired with kMonFri it makes Friday the one day on which two rhythms
// differ, which the cycle and conversion checks rely on.
constexpr WeekMinutes kMonThu = {480, 480, 480, 480, 0, 0, 0};

// A malformed literal is reported with its text and replaced by kZeroDate, so the test goes on to
// its other checks instead of reading an empty optional.
Date D(const char* s) {
  auto d = parseDate(s);
  EXPECT_TRUE(d.has_value()) << s;
  return d.value_or(kZeroDate);
}

// Lets an expected value stand as the unreduced calculation behind it: Q(5 * 108, 365) yields
// "108/73", the same reduced text the amounts print.
std::string Q(int64_t n, int64_t d = 1) { return ratString(newRat(n, d)); }

// An empty end leaves the contract open. The one-week cycle and the 2400 reference minutes make
// the result valid as it stands, so a test that breaks a single field gets the error of that
// field.
Contract MakeContract(const char* start, const char* end, WeekMinutes week = kMonFri) {
  Contract c;
  c.StartsOn = start;
  c.EndsOn = end;
  c.Pattern.Cycle = {week};
  c.ReferenceMinutesPerWeek = 2400;
  return c;
}

// Gives one open Monday-to-Friday contract. Tests that need an end date, another week or a second
// contract change or replace Contracts afterwards.
Employment MakeEmployment(const char* start, const char* asOf) {
  Employment e;
  e.Contracts.push_back(MakeContract(start, ""));
  e.AsOf = asOf;
  return e;
}

// Minutes of 0 mean whole days. Any other value is a part-day request, which is accepted only
// where the contract has HoursDeductionAgreed.
Taken MakeTaken(const char* s, const char* e, int64_t minutes = 0) {
  Taken t;
  t.StartsOn = s;
  t.EndsOn = e;
  t.Minutes = minutes;
  return t;
}

// Evidence defaults to attached because an illness without it yields no incapacity, and a test
// would then credit no days back to the leave.
Absence MakeAbsence(const char* s, const char* e, const char* reason, bool evidence = true) {
  Absence a;
  a.StartsOn = s;
  a.EndsOn = e;
  a.Reason = reason;
  a.EvidenceAttached = evidence;
  return a;
}

// The error text is read only when the expectation fails, since the streamed part of a gtest macro
// runs only then. A failed calculation is reported here and an empty entitlement goes back to the
// caller.
ATEntitlement Entitle(const Employment& e) {
  auto r = EntitlementAT(e);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : ATEntitlement();
}

// Runs the two stages in their required order: the entitlement is calculated first, then the leave
// taken is charged against it. Both stages must get the same Employment, as the second reads
// contracts, absences and notices again.
Statement Resolve(const Employment& e, const std::vector<Taken>& taken = {}) {
  auto ent = EntitlementAT(e);
  EXPECT_TRUE(ent.ok()) << ent.error().message();
  if (!ent.ok()) return {};
  auto r = ResolveAT(*ent, taken, e);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : Statement();
}

// Returns the error of whichever stage fails first, so a table row can expect a reading error or a
// consumption error alike. Success is the empty Error, which tests as false and equals the Error()
// in the tables.
Error ResolveErr(const Employment& e, const std::vector<Taken>& taken) {
  auto ent = EntitlementAT(e);
  if (!ent.ok()) return ent.error();
  auto r = ResolveAT(*ent, taken, e);
  return r.ok() ? Error() : r.error();
}

// Puts each leave year on its own line, so one string comparison checks the number of years, their
// order, borders, kind and measure together. The suffix "first" marks the year flagged as the
// first one.
std::string Years(const ATEntitlement& ent) {
  std::string out;
  for (const auto& y : ent.Years) {
    out += y.StartsOn + ".." + y.EndsOn + " " + y.Kind + " " + y.Entitled.Weeks.String() + (y.First ? " first" : "") +
           "\n";
  }
  return out;
}

// ---- contracts and rhythms ----

TEST(ATContract, Validation) {
  // The contract runs from 2024-01-01 to 2024-06-30 throughout; only the declared period varies.
  // It must contain the contract entirely: an end of 2024-06-29 is one day short and is refused,
  // while two empty dates fall back on the contract's own period.
  auto withDeclared = [](const char* s, const char* e) {
    Contract c = MakeContract("2024-01-01", "2024-06-30");
    c.Declared = {s, e};
    return c;
  };
  // MakeContract has already set a cycle, so adding a recorded day gives two competing sources for
  // the rhythm. Exactly one of them must be present; the next contract has neither.
  Contract both = MakeContract("2024-01-01", "");
  both.Pattern.Recorded = {{"2024-01-02", 60}};
  Contract neither = MakeContract("2024-01-01", "");
  neither.Pattern.Cycle.clear();
  Contract zeros = MakeContract("2024-01-01", "", {0, 0, 0, 0, 0, 0, 0});
  Contract negative = MakeContract("2024-01-01", "", {480, -1, 480, 480, 480, 0, 0});
  // A fictitious week of zeros is not the same as none at all: the field is optional, and once set
  // it has to contain work.
  Contract badFik = MakeContract("2024-01-01", "");
  badFik.FictitiousNormalMinutes = WeekMinutes{0, 0, 0, 0, 0, 0, 0};
  Contract noReference = MakeContract("2024-01-01", "");
  noReference.ReferenceMinutesPerWeek = 0;
  // The contract is closed at the end of January so that 2024-02-01 falls outside it. The cycle
  // has to be cleared first, or the pattern error would hide the errors about the recorded days.
  auto recorded = [](std::vector<RecordedDay> days) {
    Contract c = MakeContract("2024-01-01", "2024-01-31");
    c.Pattern.Cycle.clear();
    c.Pattern.Recorded = std::move(days);
    return c;
  };
  // An open contract cannot fit into a declared period that ends, even though both begin on the
  // same day.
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
  // Success is mapped to the empty Error, so valid and invalid rows share one comparison.
  for (const auto& c : cases) {
    auto r = newATContract(0, c.c);
    EXPECT_EQ(r.ok() ? Error() : r.error(), c.want) << c.what;
  }
}

TEST(ATContract, Rhythms) {
  // A two-week cycle whose declared period began a week before the record:
  // the record starts on cycle week 1.
  Contract two = MakeContract("2024-01-08", "2024-03-31");
  // The cycle is counted from the declared start, not from the contract's. The week of 2024-01-08
  // is therefore the second entry, Monday to Thursday, and the Friday 2024-01-12 is free; a week
  // later the cycle is back at its first entry.
  two.Declared = {"2024-01-01", "2024-03-31"};
  two.Pattern.Cycle = {kMonFri, kMonThu};
  auto c = newATContract(0, two);
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(c->scheduled(D("2024-01-12")));  // Friday of week 1
  EXPECT_TRUE(c->scheduled(D("2024-01-19")));   // Friday of week 0 again
  // Nine workdays in two weeks average 9/2 a week, and (2400 + 1920) / 2 gives 2160 minutes. A day
  // costs the inverse of the average, 2/9 of a week, whichever of the two weeks it lies in.
  EXPECT_EQ(ratString(c->daysPerWeek()), "9/2");
  EXPECT_EQ(ratString(c->minutesPerWeek()), "2160");
  EXPECT_EQ(c->dayCost(D("2024-01-08")), newRat(2, 9));

  // Recorded days: three in one week.
  Contract rec = MakeContract("2024-01-01", "2024-01-31");
  rec.Pattern.Cycle.clear();
  // The three days lie in the week of 2024-01-01 and sum to 960 minutes. Without a cycle there is
  // no general week, so costs come from the recorded days of the calendar week concerned.
  rec.Pattern.Recorded = {{"2024-01-02", 240}, {"2024-01-03", 480}, {"2024-01-05", 240}};
  auto r = newATContract(0, rec);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->recordedOnly());
  // No average is available for recorded days, and the result is empty rather than zero.
  EXPECT_FALSE(r->daysPerWeek());
  EXPECT_TRUE(r->scheduled(D("2024-01-03")));
  EXPECT_FALSE(r->scheduled(D("2024-01-04")));
  // One of three recorded days costs 1/3 of a week although it is shorter than the second one.
  // Minutes are measured against the week's own sum: 96 / 960 is 1/10.
  EXPECT_EQ(r->dayCost(D("2024-01-02")), newRat(1, 3));
  EXPECT_EQ(r->minuteCost(96, D("2024-01-02")), newRat(1, 10));
  EXPECT_EQ(r->dayCost(D("2024-01-10")), 0);  // a week without recorded days
  // With hours deduction agreed, a day is weighed by its minutes instead of by the count of days:
  // 240 / 960 is 1/4, where the same day cost 1/3 before.
  rec.HoursDeductionAgreed = true;
  auto h = newATContract(0, rec);
  EXPECT_EQ(h->dayCost(D("2024-01-02")), newRat(1, 4));
  // Without a fixed week an amount can be stated in weeks only. Days and minutes stay unstated,
  // which differs from stating zero.
  Amount a = atAmountIn(&*h, newRat(2));
  EXPECT_EQ(a.Weeks.String(), "2");
  EXPECT_FALSE(a.Days.Stated());
  EXPECT_FALSE(a.Minutes.Stated());

  // Recorded days with a fictitious week: the week is the rhythm.
  rec.FictitiousNormalMinutes = kMonThu;
  // The fictitious week takes precedence over the recorded days. Thursday 2024-01-04 counts as a
  // workday without a record, and Friday 2024-01-05 does not despite having one. Half of a week is
  // then 2 days or 960 minutes.
  auto f = newATContract(0, rec);
  EXPECT_FALSE(f->recordedOnly());
  EXPECT_TRUE(f->scheduled(D("2024-01-04")));
  EXPECT_FALSE(f->scheduled(D("2024-01-05")));
  Amount fa = atAmountIn(&*f, newRat(1, 2));
  EXPECT_EQ(fa.Days.String(), "2");
  EXPECT_EQ(fa.Minutes.String(), "960");

  // Same rhythm.
  auto five = newATContract(0, MakeContract("2024-01-01", "2024-01-31"));
  // The rhythm decides later whether a change of contract converts open leave. The recorded
  // contracts r and h count as the same rhythm although only h has agreed hours deduction, so that
  // agreement is not part of the comparison.
  auto four = newATContract(1, MakeContract("2024-02-01", "", kMonThu));
  EXPECT_FALSE(five->sameRhythm(*four));
  EXPECT_TRUE(five->sameRhythm(*five));
  EXPECT_TRUE(r->sameRhythm(*h));
  EXPECT_FALSE(r->sameRhythm(*five));
}

// ---- leave years and entitlement ----

TEST(ATEntitlement, FirstYearInTheWaitingPeriod) {
  // The as-of date lies inside the six-month waiting period, so leave accrues by the day. From
  // 2020-03-15 to 2020-06-30 inclusive are 17 + 30 + 31 + 30 = 108 days of a 365-day year, since
  // the leap day came before the start.
  ATEntitlement ent = Entitle(MakeEmployment("2020-03-15", "2020-06-30"));
  EXPECT_EQ(ent.WaitingPeriodEndsOn, "2020-09-14");
  EXPECT_EQ(ent.StartsOn, "2020-03-15");
  EXPECT_EQ(ent.EndsOn, "");
  ASSERT_EQ(ent.Years.size(), 1u);
  const auto& y = ent.Years[0];
  EXPECT_EQ(y.StartsOn + ".." + y.EndsOn, "2020-03-15..2021-03-14");
  EXPECT_EQ(y.Kind, "arbeitsjahr");
  EXPECT_TRUE(y.First);
  EXPECT_FALSE(y.Vested);
  // Entitled and FullAccrued describe the whole year and stay at 5 weeks during the waiting
  // period; only Accrued and Vested depend on the as-of date.
  EXPECT_EQ(y.Entitled.Weeks.String(), "5");
  EXPECT_EQ(y.Accrued.Weeks.String(), Q(5 * 108, 365));
  EXPECT_EQ(y.Accrued.Weeks.String(), "108/73");
  // Days and minutes are the accrued weeks times 5 and times 2400, kept as exact fractions without
  // rounding.
  EXPECT_EQ(y.Accrued.Days.String(), Q(5 * 108 * 5, 365));
  EXPECT_EQ(y.Accrued.Minutes.String(), Q(5 * 108 * 2400, 365));
  EXPECT_EQ(y.FullAccrued.String(), "5");
  ASSERT_EQ(y.Segments.size(), 1u);
  EXPECT_EQ(y.Segments[0].Fraction.String(), "1");

  // After the waiting period the whole year is due.
  ATEntitlement later = Entitle(MakeEmployment("2020-03-15", "2020-09-15"));
  // 2020-09-15 is the first day after the waiting period, so this checks the border itself.
  EXPECT_TRUE(later.Years[0].Vested);
  EXPECT_EQ(later.Years[0].Accrued.Weeks.String(), "5");
}

// Work years begin on 29 February where that day exists and on 1 March otherwise. Each start has
// to be counted from the original date: counting on from the previous year's 1 March would never
// return to 2024-02-29.
TEST(ATEntitlement, LeapDayStart) {
  ATEntitlement ent = Entitle(MakeEmployment("2020-02-29", "2024-06-01"));
  EXPECT_EQ(Years(ent),
            "2020-02-29..2021-02-28 arbeitsjahr 5 first\n"
            "2021-03-01..2022-02-28 arbeitsjahr 5\n"
            "2022-03-01..2023-02-28 arbeitsjahr 5\n"
            "2023-03-01..2024-02-28 arbeitsjahr 5\n"
            "2024-02-29..2025-02-28 arbeitsjahr 5\n");
  // Six months after 2020-02-29 is 2020-08-29, and the period ends the day before.
  EXPECT_EQ(ent.WaitingPeriodEndsOn, "2020-08-28");
}

TEST(ATEntitlement, CalendarYearSwitch) {
  Employment e = MakeEmployment("2021-07-01", "2025-03-01");
  e.CalendarSwitch = CalendarYearSwitch{"2024-01-01", "kv"};
  ATEntitlement ent = Entitle(e);
  // The switch falls into the work year begun on 2023-07-01, which is stretched to the end of
  // 2024. It holds 5 weeks for the work year of 366 days plus 5 × 184 / 366 for July to December
  // 2024. Full calendar years follow.
  EXPECT_EQ(Years(ent),
            "2021-07-01..2022-06-30 arbeitsjahr 5 first\n"
            "2022-07-01..2023-06-30 arbeitsjahr 5\n"
            "2023-07-01..2024-12-31 umstellungszeitraum " +
                Q(5 * 366 + 5 * 184, 366) +
                "\n"
                "2025-01-01..2025-12-31 kalenderjahr 5\n");

  // A switch inside the waiting period of a newcomer.
  struct Case {
    // The waiting period runs from 2023-09-01 to 2024-02-29, so the first date lies inside it and
    // the second is the day after it. Inside, the twelfths option gives 5 × 16 / 12 weeks for the
    // 16 months up to December 2024; without it two full years give 10. After the waiting period
    // the option makes no difference.
    const char* on;
    bool twelfths;
    std::string want;
  } cases[] = {
      {"2024-01-01", true, Q(5 * 16, 12)},
      {"2024-01-01", false, "10"},
      {"2024-03-01", true, "10"},
      {"2024-03-01", false, "10"},
  };
  for (const auto& c : cases) {
    Employment n = MakeEmployment("2023-09-01", "2024-06-01");
    n.CalendarSwitch = CalendarYearSwitch{c.on, "bv", c.twelfths};
    ATEntitlement ne = Entitle(n);
    ASSERT_EQ(ne.Years.size(), 1u) << c.on;
    EXPECT_EQ(ne.WaitingPeriodEndsOn, "2024-02-29");
    EXPECT_EQ(ne.Years[0].StartsOn + ".." + ne.Years[0].EndsOn, "2023-09-01..2024-12-31") << c.on;
    EXPECT_EQ(ne.Years[0].Kind, "umstellungszeitraum");
    EXPECT_EQ(ne.Years[0].Entitled.Weeks.String(), c.want) << c.on << " " << c.twelfths;
  }

  Employment bad = MakeEmployment("2023-09-01", "2024-06-01");
  // A switch needs a recognised legal basis; this value is refused although the date itself is
  // acceptable.
  bad.CalendarSwitch = CalendarYearSwitch{"2024-01-01", "not-applicable"};
  EXPECT_EQ(EntitlementAT(bad).error(), ErrATSwitch);
}

// The interruption is the gap in months between the earlier service and the present employment. An
// empty endedBy means that no cause is stated.
PriorService Prior(const char* kind, int64_t months, int64_t interruption = 0, const char* endedBy = "") {
  PriorService p;
  p.Kind = kind;
  p.Months = months;
  p.InterruptionMonths = interruption;
  p.EndedBy = endedBy;
  return p;
}

TEST(ATEntitlement, PriorServiceCredit) {
  // The helpers take the item by value and return the changed copy, so they can be nested inside
  // the table rows.
  auto foreign = [](PriorService p) {
    p.Foreign = true;
    return p;
  };
  auto completed = [](PriorService p) {
    p.Completed = true;
    return p;
  };
  auto dated = [](PriorService p, const char* s, const char* e) {
    p.StartsOn = s;
    p.EndsOn = e;
    return p;
  };
  // Employment elsewhere counts from 6 months on and shares a cap of 60 with self-employment.
  // Schooling is capped at 48, and together with employment elsewhere 60 + 48 comes to 84. Studies
  // count only when completed, up to 60. Service with the same employer has no cap here, but after
  // the employee's own notice 5 months count for nothing.
  struct Case {
    const char* what;
    std::vector<PriorService> items;
    // Dated items are merged before they are counted. Two 12-month items that share July to
    // December 2015 give 12 + 12 - 6 = 18 months.
    int64_t months;
    // The date from which work years are counted. Same-employer service after a gap of 3 months
    // moves it back by service plus gap, 12 + 3 = 15 months, from 2020-06-15 to 2019-03-15. It
    // stays put after a gap of 4 months, without any gap, and after the employee's own notice.
    const char* anchor;
  } cases[] = {
      {"none", {}, 0, "2020-06-15"},
      {"other 5 months", {Prior("anderes-dienstverhaeltnis", 5)}, 0, "2020-06-15"},
      {"other 6 months", {Prior("anderes-dienstverhaeltnis", 6)}, 6, "2020-06-15"},
      {"other foreign", {foreign(Prior("anderes-dienstverhaeltnis", 24))}, 0, "2020-06-15"},
      {"self-employment", {Prior("selbstaendige-taetigkeit", 3)}, 3, "2020-06-15"},
      {"self-employment foreign", {foreign(Prior("selbstaendige-taetigkeit", 30))}, 0, "2020-06-15"},
      {"other and self capped", {Prior("anderes-dienstverhaeltnis", 40), Prior("selbstaendige-taetigkeit", 30)}, 60,
       "2020-06-15"},
      {"school capped", {Prior("schulzeit", 50)}, 48, "2020-06-15"},
      {"84 together", {Prior("anderes-dienstverhaeltnis", 60), Prior("schulzeit", 48)}, 84, "2020-06-15"},
      {"studies not completed", {Prior("studium", 40)}, 0, "2020-06-15"},
      {"studies capped", {completed(Prior("studium", 70))}, 60, "2020-06-15"},
      {"same employer uncapped", {Prior("selber-arbeitgeber", 200)}, 200, "2020-06-15"},
      {"same employer, own notice", {Prior("selber-arbeitgeber", 12, 2, "kuendigung-arbeitnehmer")}, 12,
       "2020-06-15"},
      {"same employer, own notice, short", {Prior("selber-arbeitgeber", 5, 2, "kuendigung-arbeitnehmer")}, 0,
       "2020-06-15"},
      {"same employer, 4 months apart", {Prior("selber-arbeitgeber", 12, 4)}, 12, "2020-06-15"},
      {"same employer combined", {Prior("selber-arbeitgeber", 12, 3, "sonstige-beendigung")}, 12, "2019-03-15"},
      {"same employer combined no cause", {Prior("selber-arbeitgeber", 12, 3)}, 12, "2019-03-15"},
      {"same employer seamless", {Prior("selber-arbeitgeber", 12, 0)}, 12, "2020-06-15"},
      {"dated overlap counted once",
       {dated(Prior("anderes-dienstverhaeltnis", 12), "2015-01-01", "2015-12-31"),
        dated(Prior("selbstaendige-taetigkeit", 12), "2015-01-01", "2015-12-31")},
       12,
       "2020-06-15"},
      {"dated partial overlap",
       {dated(Prior("anderes-dienstverhaeltnis", 12), "2015-01-01", "2015-12-31"),
        dated(Prior("selbstaendige-taetigkeit", 12), "2015-07-01", "2016-06-30")},
       18,
       "2020-06-15"},
  };
  for (const auto& c : cases) {
    Employment e = MakeEmployment("2020-06-15", "2021-01-01");
    e.PriorService = c.items;
    auto credit = atPriorServiceOf(e, D("2020-06-15"));
    ASSERT_TRUE(credit.ok()) << c.what;
    EXPECT_EQ(credit->priorMonths, c.months) << c.what;
    EXPECT_EQ(stampDate(credit->anchor), c.anchor) << c.what;
  }

  // Night work is credited in full years: 35 months give 2. With another employer 100 months in
  // one item give 5, while items of 60 and 30 give 7, so the limit applies to the single item and
  // not to their sum.
  struct Night {
    std::vector<PriorService> items;
    int64_t same, other;
  } nights[] = {
      {{Prior("nachtschwerarbeit-selber-arbeitgeber", 35)}, 2, 0},
      {{Prior("nachtschwerarbeit-anderes-arbeitsverhaeltnis", 100)}, 0, 5},
      {{Prior("nachtschwerarbeit-anderes-arbeitsverhaeltnis", 60), Prior("nachtschwerarbeit-anderes-arbeitsverhaeltnis", 30)},
       0,
       7},
  };
  for (const auto& n : nights) {
    Employment e = MakeEmployment("2020-06-15", "2021-01-01");
    e.PriorService = n.items;
    auto credit = atPriorServiceOf(e, D("2020-06-15"));
    ASSERT_TRUE(credit.ok());
    EXPECT_EQ(credit->nightYearsSame, n.same);
    EXPECT_EQ(credit->nightYearsOther, n.other);
  }

  // Each item breaks one rule: an unknown kind, months of 0 or 1201, a negative gap, and schooling
  // with a cause of ending. The dated ones fail because 2015-12-30 is a day short of the 12 months
  // claimed, or because one of the two dates is missing.
  for (PriorService bad : {Prior("zivildienst", 12), Prior("schulzeit", 0), Prior("schulzeit", 1201),
                           Prior("schulzeit", 12, -1), Prior("schulzeit", 12, 0, "kuendigung-arbeitgeber"),
                           dated(Prior("schulzeit", 12), "2015-01-01", "2015-12-30"),
                           dated(Prior("schulzeit", 12), "2015-01-01", ""),
                           dated(Prior("schulzeit", 12), "", "2015-12-31")}) {
    Employment e = MakeEmployment("2020-06-15", "2021-01-01");
    e.PriorService = {bad};
    EXPECT_EQ(EntitlementAT(e).error(), ErrATPriorService) << bad.Kind << " " << bad.Months;
  }
}

TEST(ATEntitlement, SixthWeekAndMovedAnchor) {
  // 300 months: six weeks from the first year; 299: from a month later,
  // which the first work year already contains.
  for (int64_t months : {300, 299}) {
    // With 299 months the 25 years are complete one month into the first work year, and that year
    // still gets all 6 weeks rather than a share.
    Employment e = MakeEmployment("2020-01-01", "2021-06-01");
    e.PriorService = {Prior("selber-arbeitgeber", months)};
    ATEntitlement ent = Entitle(e);
    EXPECT_EQ(ent.Years[0].Entitled.Weeks.String(), "6") << months;
  }
  // 240 months: the sixth week comes with the sixth work year.
  Employment e = MakeEmployment("2020-01-01", "2025-06-01");
  // 240 months credited and 60 months served make 300 on 2025-01-01, the first day of the sixth
  // work year, which has index 5.
  e.PriorService = {Prior("selber-arbeitgeber", 240)};
  ATEntitlement ent = Entitle(e);
  ASSERT_EQ(ent.Years.size(), 6u);
  EXPECT_EQ(ent.Years[4].Entitled.Weeks.String(), "5");
  EXPECT_EQ(ent.Years[5].Entitled.Weeks.String(), "6");
  // The sixth week is part of the base measure and not an extra on top of it.
  EXPECT_EQ(ent.Years[5].Base.Weeks.String(), "6");

  // Same-employer service 1 month before: the anchor moves back, the first
  // work year began before the employment and the waiting period runs from
  // the anchor.
  Employment m = MakeEmployment("2020-06-15", "2020-08-01");
  // The anchor goes back 8 + 1 = 9 months to 2019-09-15, so the waiting period is over before the
  // employment starts and the first year is vested at once. StartsOn still reports the real start
  // of the employment.
  m.PriorService = {Prior("selber-arbeitgeber", 8, 1)};
  ATEntitlement me = Entitle(m);
  EXPECT_EQ(Years(me), "2019-09-15..2020-09-14 arbeitsjahr 5 first\n");
  EXPECT_EQ(me.WaitingPeriodEndsOn, "2020-03-14");
  EXPECT_TRUE(me.Years[0].Vested);
  EXPECT_EQ(me.StartsOn, "2020-06-15");
  // The anchor's first work year ends before the employment: it is left
  // out and no year is first.
  Employment m2 = MakeEmployment("2020-06-15", "2020-08-01");
  // 10 + 3 = 13 months put the anchor on 2019-05-15. The work year from there ends on 2020-05-14,
  // a month before the employment.
  m2.PriorService = {Prior("selber-arbeitgeber", 10, 3)};
  ATEntitlement me2 = Entitle(m2);
  EXPECT_EQ(Years(me2), "2020-05-15..2021-05-14 arbeitsjahr 5\n");
  EXPECT_TRUE(me2.Years[0].Vested);
  EXPECT_EQ(me2.WaitingPeriodEndsOn, "2019-11-14");
}

TEST(ATEntitlement, SixthWeekInTheMajorityYear) {
  // 244 months credited: 25 years are complete on 2024-09-01, with fewer
  // than half of that year's days left in 2024.
  for (bool majority : {false, true}) {
    // 244 months plus the 56 from January 2020 to August 2024 make 300. September to December 2024
    // has 122 of 366 days: with the majority rule that is too few and the sixth week waits for
    // 2025, without it all of 2024 has 6 weeks.
    Employment e = MakeEmployment("2020-01-01", "2025-06-01");
    e.PriorService = {Prior("selber-arbeitgeber", 244)};
    // The switch date is also the first day of a work year, so the transition period is just the
    // calendar year 2021.
    e.CalendarSwitch = CalendarYearSwitch{"2021-01-01", "kv", false, majority};
    ATEntitlement ent = Entitle(e);
    EXPECT_EQ(Years(ent),
              std::string("2020-01-01..2020-12-31 arbeitsjahr 5 first\n"
                          "2021-01-01..2021-12-31 umstellungszeitraum 5\n"
                          "2022-01-01..2022-12-31 kalenderjahr 5\n"
                          "2023-01-01..2023-12-31 kalenderjahr 5\n") +
                  "2024-01-01..2024-12-31 kalenderjahr " + (majority ? "5" : "6") +
                  "\n"
                  "2025-01-01..2025-12-31 kalenderjahr 6\n")
        << majority;
  }
}

TEST(ATEntitlement, NightHeavyWork) {
  // Builds six work years, 2020 to 2025. nights[i] is recorded for the year that starts on 1
  // January 2020 + i, and the extra leave of all the years comes back as one string.
  auto zusatz = [](std::vector<int64_t> nights, int64_t priorYears) {
    Employment e = MakeEmployment("2020-01-01", "2020-01-01");
    e.AsOf = "2025-06-01";
    if (priorYears > 0) {
      e.PriorService = {Prior("nachtschwerarbeit-selber-arbeitgeber", priorYears * 12)};
    }
    for (size_t i = 0; i < nights.size(); ++i) {
      e.NightHeavyWork.push_back({stampDate(mkDate(2020 + static_cast<int64_t>(i), 1, 1)), nights[i]});
    }
    ATEntitlement ent = Entitle(e);
    std::string out;
    for (const auto& y : ent.Years) out += y.Zusatzurlaub.Weeks.String() + " ";
    return out;
  };
  // 50 nights qualify a year on their own, and a weaker year also qualifies if it reaches 100
  // together with the year before. So 55 + 45 carries the second year but 54 + 45 = 99 does not.
  EXPECT_EQ(zusatz({55, 45, 0, 0, 0, 0}, 0), "1/3 1/3 0 0 0 0 ");
  EXPECT_EQ(zusatz({54, 45, 0, 0, 0, 0}, 0), "1/3 0 0 0 0 0 ");
  // Only the preceding year helps: 45 is not lifted by the 60 that follow, while 40 is lifted by
  // the 60 before it.
  EXPECT_EQ(zusatz({45, 60, 40, 0, 0, 0}, 0), "0 1/3 1/3 0 0 0 ");
  // The step depends on the qualifying years already completed: 1/3 of a week with fewer than 5,
  // 2/3 from 5 and a whole week from 15. Here the sixth year is the first with five behind it; the
  // rows below get there through prior years.
  EXPECT_EQ(zusatz({50, 50, 50, 50, 50, 50}, 0), "1/3 1/3 1/3 1/3 1/3 2/3 ");
  EXPECT_EQ(zusatz({50, 50, 0, 0, 0, 0}, 4), "1/3 2/3 0 0 0 0 ");
  EXPECT_EQ(zusatz({50, 0, 0, 0, 0, 0}, 14), "2/3 0 0 0 0 0 ");
  EXPECT_EQ(zusatz({50, 0, 0, 0, 0, 0}, 15), "1 0 0 0 0 0 ");

  // The extra leave adds to the measure.
  Employment e = MakeEmployment("2020-01-01", "2020-12-31");
  e.NightHeavyWork = {{"2020-01-01", 50}};
  // 5 + 1/3 weeks is 16/3.
  EXPECT_EQ(Entitle(e).Years[0].Entitled.Weeks.String(), "16/3");
}

TEST(ATEntitlement, KarenzAndMeasures) {
  // 73 days of Karenz in a 365-day year: ⌈30 × 292 / 365⌉ / 6 = 4 weeks.
  Employment e = MakeEmployment("2021-01-01", "2022-06-01");
  // March, April and 12 days of May make the 73 days. No evidence is attached, which parental
  // leave does not need in order to reduce the measure. The following year is back at 5 weeks.
  e.Absences = {MakeAbsence("2021-03-01", "2021-05-12", "parental-leave", false)};
  ATEntitlement ent = Entitle(e);
  EXPECT_EQ(ent.Years[0].Entitled.Weeks.String(), "4");
  EXPECT_EQ(ent.Years[1].Entitled.Weeks.String(), "5");

  // Agreed weeks and agreed base days raise the measure.
  Employment a = MakeEmployment("2021-01-01", "2021-12-31");
  a.Contracts[0].AgreedWeeks = Weeks(newRat(11, 2));
  EXPECT_EQ(Entitle(a).Years[0].Entitled.Weeks.String(), "11/2");
  // The contract's 11/2 agreed weeks remain set, and the larger measure wins: 30 base days in a
  // five-day week are 6 weeks. After the change to four days a week the same 30 days make 30 / 4 =
  // 15/2 weeks.
  a.Agreement = Agreement{};
  a.Agreement->BaseDays = Days(newRat(30));
  EXPECT_EQ(Entitle(a).Years[0].Entitled.Weeks.String(), "6");
  a.Contracts[0].Pattern.Cycle = {kMonThu};
  EXPECT_EQ(Entitle(a).Years[0].Entitled.Weeks.String(), "15/2");

  // Two contracts in one year: day-weighted shares.
  Employment two = MakeEmployment("2021-01-01", "2022-03-01");
  two.Contracts = {MakeContract("2021-01-01", "2021-06-30"), MakeContract("2021-07-01", "")};
  // The contracts cover 181 and 184 of the 365 days. A segment's Entitlement is its measure for a
  // full year, while Accrued is its share by days, 6 × 184 / 365 for the second.
  two.Contracts[1].AgreedWeeks = Weeks(newRat(6));
  ATEntitlement te = Entitle(two);
  const auto& y = te.Years[0];
  ASSERT_EQ(y.Segments.size(), 2u);
  EXPECT_EQ(y.Segments[0].Fraction.String(), "181/365");
  EXPECT_EQ(y.Segments[1].Contract, 1);
  EXPECT_EQ(y.Segments[1].Entitlement.Weeks.String(), "6");
  EXPECT_EQ(y.Segments[1].Accrued.Weeks.String(), Q(6 * 184, 365));
  // Entitled shows the 6 weeks of the second contract. The day-weighted sum of both segments,
  // 2009/365, appears only in the accrued amounts.
  EXPECT_EQ(y.Entitled.Weeks.String(), "6");
  EXPECT_EQ(y.FullAccrued.String(), Q(5 * 181 + 6 * 184, 365));
  EXPECT_EQ(y.Accrued.Weeks.String(), Q(5 * 181 + 6 * 184, 365));
  // Materialised is given in the days of the segment's own contract, and its weeks are left
  // unstated.
  EXPECT_FALSE(y.Segments[1].Materialised.Weeks.Stated());
  EXPECT_EQ(y.Segments[1].Materialised.Days.String(), Q(6 * 184 * 5, 365));
}

TEST(ATEntitlement, Absences) {
  Employment open = MakeEmployment("2021-01-01", "2022-06-01");
  // The absence starts the day after the as-of date, which is refused while the employment is
  // still running.
  open.Absences = {MakeAbsence("2022-06-02", "2022-06-10", "illness")};
  EXPECT_EQ(EntitlementAT(open).error(), ErrAbsenceDates);
  // The same absence after an ended employment simply overlaps nothing.
  Employment ended = open;
  ended.Contracts[0].EndsOn = "2022-05-31";
  EXPECT_TRUE(EntitlementAT(ended).ok());

  // Two absences for the same reason may not share even one day, here 2021-03-05, whereas
  // different reasons may overlap. An absence without an end is accepted for parental leave.
  struct Case {
    const char* what;
    std::vector<Absence> abs;
    Error want;
  } cases[] = {
      {"unknown reason", {MakeAbsence("2021-03-01", "2021-03-05", "no-fault-other")}, ErrAbsenceReason},
      {"reversed", {MakeAbsence("2021-03-05", "2021-03-01", "illness")}, ErrAbsenceDates},
      {"before the employment", {MakeAbsence("2020-03-01", "2020-03-05", "illness")}, ErrAbsenceDates},
      {"same reason overlap",
       {MakeAbsence("2021-03-01", "2021-03-05", "illness"), MakeAbsence("2021-03-05", "2021-03-08", "illness")},
       ErrAbsenceDates},
      {"different reasons",
       {MakeAbsence("2021-03-01", "2021-03-05", "illness"), MakeAbsence("2021-03-05", "2021-03-08", "accident")},
       Error()},
      {"open", {MakeAbsence("2021-03-01", "", "parental-leave")}, Error()},
      {"pregnancy and unpaid", {MakeAbsence("2021-03-01", "2021-04-01", "pregnancy"),
                                MakeAbsence("2021-05-01", "2021-06-01", "unpaid-leave")},
       Error()},
  };
  for (const auto& c : cases) {
    Employment e = MakeEmployment("2021-01-01", "2022-06-01");
    e.Absences = c.abs;
    auto r = EntitlementAT(e);
    EXPECT_EQ(r.ok() ? Error() : r.error(), c.want) << c.what;
  }

  // Contracts for the incapacity pieces: an illness crossing from one
  // contract into the next is judged per piece.
  Employment two = MakeEmployment("2024-01-01", "2024-06-30");
  two.Contracts = {MakeContract("2024-01-01", "2024-03-06"), MakeContract("2024-03-07", "")};
  // The illness lasts nine days but is split at the change of contract. The piece from 4 to 6
  // March has only three days, too few to count as incapacity; the piece from 7 to 12 March has
  // six and remains.
  two.Absences = {MakeAbsence("2024-03-04", "2024-03-12", "illness")};
  auto abs = atAbsencesOf(*atContractsOf(two), D("2024-06-30"), two);
  ASSERT_TRUE(abs.ok());
  ASSERT_EQ(abs->incapacity.size(), 1u);
  EXPECT_EQ(stampDate(abs->incapacity[0].start), "2024-03-07");
  // Without evidence, self-inflicted or in conflicting work: no incapacity.
  for (int which = 0; which < 3; ++which) {
    Employment e = MakeEmployment("2024-01-01", "2024-06-30");
    Absence a = MakeAbsence("2024-03-04", "2024-03-12", "accident", which != 0);
    a.SelfInflicted = which == 1;
    a.ConflictingWorkCausal = which == 2;
    e.Absences = {a};
    auto r = atAbsencesOf(*atContractsOf(e), D("2024-06-30"), e);
    EXPECT_TRUE(r->incapacity.empty()) << which;
  }
}

TEST(ATEntitlement, LapseDate) {
  // Leave lapses two years after its leave year ends, and days of a suspending span push that date
  // back one for one. 1 January to 10 April 2022 is 31 + 28 + 31 + 10 = 100 days.
  EXPECT_EQ(stampDate(atExpiry({}, D("2021-12-31"))), "2023-12-31");
  EXPECT_EQ(stampDate(atExpiry({{D("2022-01-01"), D("2022-04-10")}}, D("2021-12-31"))),
            stampDate(addDays(D("2023-12-31"), 100)));
  // Only the part after the year counts; spans after the lapse date do not.
  EXPECT_EQ(stampDate(atExpiry({{D("2021-12-01"), D("2022-01-10")}}, D("2021-12-31"))), "2024-01-10");
  EXPECT_EQ(stampDate(atExpiry({{D("2024-01-01"), D("2024-02-01")}}, D("2021-12-31"))), "2023-12-31");
}

TEST(ATEntitlement, ReadingErrors) {
  Employment none;
  none.AsOf = "2024-01-01";
  EXPECT_EQ(EntitlementAT(none).error(), ErrATContracts);
  Employment overlap = MakeEmployment("2024-01-01", "2024-06-01");
  // Both contracts claim 2024-03-31. Contract periods include their last day, so the next one may
  // begin on 1 April at the earliest.
  overlap.Contracts = {MakeContract("2024-01-01", "2024-03-31"), MakeContract("2024-03-31", "")};
  EXPECT_EQ(EntitlementAT(overlap).error(), ErrATContracts);
  Employment early = MakeEmployment("2024-01-01", "2023-12-31");
  EXPECT_EQ(EntitlementAT(early).error(), ErrATAsOf);
  Employment noAsOf = MakeEmployment("2024-01-01", "");
  EXPECT_EQ(EntitlementAT(noAsOf).error(), ErrATAsOf);
  // An exit needs a contract that ends; here it is still open.
  Employment exitOpen = MakeEmployment("2024-01-01", "2024-06-01");
  exitOpen.Exit = Exit{"2024-05-31", "kuendigung-arbeitgeber"};
  EXPECT_EQ(EntitlementAT(exitOpen).error(), ErrATExit);
  Employment exitKind = exitOpen;
  // The end date now matches the exit, so the unknown kind is the only remaining reason for the
  // error. With "tod" as the kind the same data is accepted.
  exitKind.Contracts[0].EndsOn = "2024-05-31";
  exitKind.Exit->Kind = "beendigung";
  EXPECT_EQ(EntitlementAT(exitKind).error(), ErrATExit);
  exitKind.Exit->Kind = "tod";
  EXPECT_TRUE(EntitlementAT(exitKind).ok());
  Employment badContract = MakeEmployment("2024-01-01", "2024-06-01");
  badContract.Contracts[0].ReferenceMinutesPerWeek = 0;
  EXPECT_EQ(EntitlementAT(badContract).error(), ErrATReference);
}

// ---- consumption, lapse, conversion, settlement ----

TEST(ATResolve, ChargesWorkdaysOldestYearFirst) {
  Employment e = MakeEmployment("2023-01-01", "2024-06-30");
  // The two weeks hold 10 scheduled days and are charged wholly to 2023, although they were taken
  // in 2024.
  Statement st = Resolve(e, {MakeTaken("2024-03-04", "2024-03-15")});
  ASSERT_EQ(st.Years.size(), 2u);
  EXPECT_EQ(st.Years[0].Taken.Weeks.String(), "2");
  EXPECT_EQ(st.Years[0].Taken.Days.String(), "10");
  EXPECT_EQ(st.Years[0].Taken.Minutes.String(), "4800");
  EXPECT_EQ(st.Years[0].Balance.Weeks.String(), "3");
  EXPECT_EQ(st.Years[0].Materialised.Days.String(), "15");
  EXPECT_EQ(st.Years[1].Taken.Weeks.String(), "0");
  // 3 weeks remain of 2023, and 2024 adds all its 5 weeks, as the waiting period is long over.
  EXPECT_EQ(st.Balance.Weeks.String(), "8");
  EXPECT_EQ(st.Years[0].Basis, "not-applicable");
  EXPECT_EQ(st.Years[0].ExpiryBasis, "verjaehrung");
  EXPECT_EQ(st.Years[0].ExpiresOn, "2025-12-31");
  // No notice was given, so the index is -1 and not 0, which would point to the first notice.
  EXPECT_EQ(st.Years[0].ExpiryNoticeIndex, -1);
  EXPECT_FALSE(st.Years[0].Unrounded.Stated());
  EXPECT_FALSE(st.Settlement);
  EXPECT_EQ(st.AsOf, "2024-06-30");

  // 2022 has 2 weeks left, 2023 all 5: 3 weeks in 2024 take 2 and 1.
  Employment o = MakeEmployment("2022-01-01", "2024-12-31");
  // Three weeks in August 2022 leave two of that year. Its lapse date is 2024-12-31, so they can
  // still be used in March 2024, before 2023 is touched.
  Statement os = Resolve(o, {MakeTaken("2022-08-01", "2022-08-19"), MakeTaken("2024-03-04", "2024-03-22")});
  ASSERT_EQ(os.Years.size(), 3u);
  EXPECT_EQ(os.Years[0].Taken.Weeks.String(), "5");
  EXPECT_EQ(os.Years[1].Taken.Weeks.String(), "1");
  EXPECT_EQ(os.Years[1].Balance.Weeks.String(), "4");
  EXPECT_EQ(os.Years[2].Taken.Weeks.String(), "0");

  // Leave beyond all capacity lands on the latest year begun.
  Employment x = MakeEmployment("2024-01-01", "2024-12-31");
  // Six weeks are charged against an entitlement of five. Taken shows all six, while the balance
  // stops at 0 and does not turn negative.
  Statement xs = Resolve(x, {MakeTaken("2024-03-04", "2024-04-12")});
  EXPECT_EQ(xs.Years[0].Taken.Weeks.String(), "6");
  EXPECT_EQ(xs.Years[0].Balance.Weeks.String(), "0");
}

TEST(ATResolve, TakenLeaveChecks) {
  Employment e = MakeEmployment("2024-01-01", "2024-12-31");
  // 1 May 2024 is a Wednesday. The two copies below are made after this line so that they carry
  // the holiday too.
  e.Holidays = {"2024-05-01"};
  Employment two = e;
  // The first contract ends on a Saturday and the second starts on Monday. The uncovered Sunday
  // has no work anyway, but leave across it is refused because every calendar day must lie in a
  // contract.
  two.Contracts = {MakeContract("2024-01-01", "2024-03-09"), MakeContract("2024-03-11", "")};
  Employment hours = e;
  hours.Contracts[0].HoursDeductionAgreed = true;
  struct Case {
    const char* what;
    // A reference, so e, two and hours have to outlive the table. The row with negative minutes
    // uses hours on purpose: there the missing agreement cannot be the cause of the error.
    const Employment& e;
    std::vector<Taken> taken;
    Error want;
  } cases[] = {
      {"Saturday alone", e, {MakeTaken("2024-03-09", "2024-03-09")}, ErrATTaken},
      {"holiday alone", e, {MakeTaken("2024-05-01", "2024-05-01")}, ErrATTaken},
      {"week with a holiday", e, {MakeTaken("2024-04-29", "2024-05-05")}, Error()},
      {"open", e, {MakeTaken("2024-03-04", "")}, ErrATTaken},
      {"longer than 366 days", e, {MakeTaken("2024-01-01", "2025-01-01")}, ErrATTaken},
      {"before the employment", e, {MakeTaken("2023-12-29", "2024-01-02")}, ErrATTaken},
      {"Sunday between contracts", two, {MakeTaken("2024-03-07", "2024-03-12")}, ErrATTaken},
      {"negative minutes", hours, {MakeTaken("2024-03-04", "2024-03-04", -1)}, ErrATTakenMinutes},
      {"minutes without agreement", e, {MakeTaken("2024-03-04", "2024-03-04", 240)}, ErrATPartialDay},
      {"minutes with agreement", hours, {MakeTaken("2024-03-04", "2024-03-04", 240)}, Error()},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveErr(c.e, c.taken), c.want) << c.what;
  EXPECT_EQ(ErrATPartialDay.message(),
            "vacation: at partial-day consumption needs the wertneutrale umrechnung agreement");

  // 240 of 2400 weekly minutes cost 1/10 of a week.
  Statement hs = Resolve(hours, {MakeTaken("2024-03-04", "2024-03-04", 240)});
  EXPECT_EQ(hs.Years[0].Taken.Weeks.String(), "1/10");
  EXPECT_EQ(hs.Years[0].Taken.Minutes.String(), "240");
  // Monday to Sunday has five scheduled days, of which the holiday on Wednesday is not charged.
  Statement ws = Resolve(e, {MakeTaken("2024-04-29", "2024-05-05")});
  EXPECT_EQ(ws.Years[0].Taken.Days.String(), "4");
}

TEST(ATResolve, IllnessDuringLeave) {
  // Five days of illness are given back, leaving one of the two weeks charged. Three days are too
  // short, and both weeks stay charged to 2023.
  for (auto [end, want] : {std::pair{"2024-03-08", "1"}, std::pair{"2024-03-06", "2"}}) {
    Employment e = MakeEmployment("2023-01-01", "2024-12-31");
    e.Absences = {MakeAbsence("2024-03-04", end, "illness")};
    Statement st = Resolve(e, {MakeTaken("2024-03-04", "2024-03-15")});
    EXPECT_EQ(st.Years[0].Taken.Weeks.String(), want) << end;
  }
}

TEST(ATResolve, Lapse) {
  // Each run has one notice about leave year 2021, delivered with evidence. Only its date, the
  // as-of date, the waiver and the leave taken vary.
  auto run = [](const char* noticeOn, const char* asOf, bool waived, std::vector<Taken> taken = {}) {
    Employment e = MakeEmployment("2021-01-01", asOf);
    Notice n;
    n.LeaveYearStartsOn = "2021-01-01";
    n.On = noticeOn;
    n.DeliveryEvidenceAttached = true;
    e.Notices = {n};
    if (waived) e.Verjaehrung = Verjaehrung{true};
    return Resolve(e, taken);
  };
  // 2021 lapses on 2023-12-31.
  Statement six = run("2023-06-30", "2024-03-01", false);
  EXPECT_EQ(six.Years[0].ExpiresOn, "2023-12-31");
  // The notice of 2023-06-30 leaves six months before the lapse and is recorded as index 0. One of
  // 2023-07-31 leaves only five; the five weeks then survive the date, as they also do when the
  // lapse is waived.
  EXPECT_EQ(six.Years[0].ExpiryNoticeIndex, 0);
  EXPECT_EQ(six.Years[0].Expired.Weeks.String(), "5");
  EXPECT_EQ(six.Years[0].Balance.Weeks.String(), "0");
  Statement five = run("2023-07-31", "2024-03-01", false);
  EXPECT_EQ(five.Years[0].Expired.Weeks.String(), "0");
  EXPECT_EQ(five.Years[0].Balance.Weeks.String(), "5");
  Statement waived = run("2023-06-30", "2024-03-01", true);
  EXPECT_EQ(waived.Years[0].Expired.Weeks.String(), "0");
  EXPECT_EQ(waived.Years[0].Balance.Weeks.String(), "5");
  Statement pending = run("2023-06-30", "2023-10-01", false);
  // Before the lapse date the amount is reported as Expirable and still belongs to the balance.
  // Expired is filled only once the date has passed.
  EXPECT_EQ(pending.Years[0].Expirable.Weeks.String(), "5");
  EXPECT_EQ(pending.Years[0].Expired.Weeks.String(), "0");
  EXPECT_EQ(pending.Years[0].Balance.Weeks.String(), "5");

  // Leave after the lapse skips the lapsed year; leave on the lapse day
  // still goes to it.
  Statement after = run("2023-06-30", "2024-03-01", false, {MakeTaken("2024-01-02", "2024-01-02")});
  // On 2024-01-02 the leave of 2021 is gone, so the day is charged to 2022 as 1/5 of a week.
  EXPECT_EQ(after.Years[0].Taken.Weeks.String(), "0");
  EXPECT_EQ(after.Years[1].Taken.Weeks.String(), "1/5");
  // 2023-12-29 is a Friday, the last scheduled day before the lapse date.
  Statement on = run("2023-06-30", "2024-03-01", false, {MakeTaken("2023-12-29", "2023-12-29")});
  EXPECT_EQ(on.Years[0].Taken.Weeks.String(), "1/5");

  // Notice checks.
  Employment e = MakeEmployment("2021-01-01", "2024-03-01");
  Notice n;
  // No leave year starts on 2 January. A notice has to name the exact first day of an existing
  // year.
  n.LeaveYearStartsOn = "2021-01-02";
  n.On = "2023-01-01";
  n.DeliveryEvidence = "signed receipt";
  e.Notices = {n};
  EXPECT_EQ(ResolveErr(e, {}), ErrATNotice);
  // The year now exists, and the written proof is enough without the attachment flag. The next two
  // changes each break one more rule: a notice dated before its leave year begins, and one without
  // any proof of delivery.
  e.Notices[0].LeaveYearStartsOn = "2022-01-01";
  EXPECT_FALSE(ResolveErr(e, {}));
  e.Notices[0].On = "2021-12-31";
  EXPECT_EQ(ResolveErr(e, {}), ErrATNotice);
  e.Notices[0].On = "2023-01-01";
  e.Notices[0].DeliveryEvidence.clear();
  EXPECT_EQ(ResolveErr(e, {}), ErrATNotice);
}

TEST(ATResolve, KarenzLift) {
  // 5 weeks taken before a Karenz that would cut the year to 4 weeks.
  Employment e = MakeEmployment("2021-01-01", "2022-06-01");
  // 12 + 30 + 31 = 73 days of parental leave would cut the year to 4 weeks. The fifth week was
  // used in good time, so the year is lifted back to the 5 weeks taken and nothing is carried over
  // as a charge on 2022.
  e.Absences = {MakeAbsence("2021-10-20", "2021-12-31", "parental-leave", false)};
  Statement st = Resolve(e, {MakeTaken("2021-08-02", "2021-09-03")});
  EXPECT_EQ(st.Years[0].Entitled.Weeks.String(), "5");
  EXPECT_EQ(st.Years[0].Accrued.Weeks.String(), "5");
  EXPECT_EQ(st.Years[0].Balance.Weeks.String(), "0");
  EXPECT_EQ(st.Years[1].Taken.Weeks.String(), "0");

  // With an exit in that year the lift is capped at the share served.
  Employment x = e;
  x.Contracts[0].EndsOn = "2021-12-31";
  // The exit on the last day of the year means all 365 days are served, so the cap is still the
  // full 5 weeks.
  x.Exit = Exit{"2021-12-31", "kuendigung-arbeitnehmer"};
  x.AsOf = "2021-12-31";
  x.Absences[0].StartsOn = "2021-10-02";
  Statement xs = Resolve(x, {MakeTaken("2021-08-02", "2021-09-03")});
  EXPECT_EQ(xs.Years[0].Entitled.Weeks.String(), "5");
  Employment y = x;
  // Contract end, exit and as-of date must agree, hence the chained assignment. One day less of
  // service lowers the cap to 5 × 364 / 365, below the 5 weeks already taken.
  y.Contracts[0].EndsOn = y.Exit->On = y.AsOf = "2021-12-30";
  Statement ys = Resolve(y, {MakeTaken("2021-08-02", "2021-09-03")});
  EXPECT_EQ(ys.Years[0].Entitled.Weeks.String(), Q(5 * 364, 365));
}

TEST(ATResolve, Conversion) {
  Employment e = MakeEmployment("2023-01-01", "2024-06-30");
  e.Contracts = {MakeContract("2023-01-01", "2024-02-29"), MakeContract("2024-03-01", "", kMonThu)};
  Statement st = Resolve(e, {MakeTaken("2024-01-08", "2024-01-12")});
  // The week changes from five days to four on 2024-03-01, and this is recorded as one conversion.
  ASSERT_EQ(st.Conversions.size(), 1u);
  const Conversion& c = st.Conversions[0];
  EXPECT_EQ(c.On, "2024-03-01");
  EXPECT_EQ(c.Basis, "wochenerhalt");
  // 5 weeks of 2023 + 2024 so far, less the week taken.
  mpq_class open = newRat(5) + newRat(5) - newRat(1);
  // Weeks are the constant across the conversion. 9 open weeks are 45 days before it and 36 days
  // or 17280 minutes after it.
  EXPECT_EQ(c.Before.Weeks.String(), ratString(open));
  // GMP arithmetic yields an expression object, which mpq_class turns into a value for ratString.
  EXPECT_EQ(c.Before.Days.String(), ratString(mpq_class(open * 5)));
  EXPECT_EQ(c.After.Days.String(), ratString(mpq_class(open * 4)));
  EXPECT_EQ(c.After.Minutes.String(), ratString(mpq_class(open * 1920)));
  // The statement speaks in the current contract's days.
  EXPECT_EQ(st.Years[0].Balance.Days.String(), "16");

  // One declared period over both pieces: no conversion.
  Employment same = e;
  // The two contracts still have different weeks, but a shared declared period makes them one
  // arrangement.
  same.Contracts[0].Declared = same.Contracts[1].Declared = {"2023-01-01", ""};
  EXPECT_TRUE(Resolve(same).Conversions.empty());
  // A gap between the contracts: no conversion.
  Employment gap = e;
  // Only 1 March lies between the contracts, and that single day is enough to prevent the
  // conversion.
  gap.Contracts[1].StartsOn = "2024-03-02";
  EXPECT_TRUE(Resolve(gap).Conversions.empty());
}

TEST(ATResolve, ExitSettlement) {
  // Half of a 6-week year (2024 has 366 days, 183 served).
  auto run = [](const char* kind, const char* takenEnd, std::optional<int64_t> wage) {
    // The contract has to end on the exit day. An absent wage leaves the weeks of the settlement
    // intact but no money amounts.
    Employment e = MakeEmployment("2024-01-01", "2024-07-01");
    e.Contracts[0].EndsOn = "2024-07-01";
    e.Contracts[0].AgreedWeeks = Weeks(newRat(6));
    e.Contracts[0].WeeklyWageCents = wage;
    e.Exit = Exit{"2024-07-01", kind};
    std::vector<Taken> taken;
    if (takenEnd) taken.push_back(MakeTaken("2024-03-04", takenEnd));
    return Resolve(e, taken);
  };
  Statement st = run("unberechtigter-vorzeitiger-austritt", nullptr, 100000);
  ASSERT_TRUE(st.Settlement);
  const Settlement& s = *st.Settlement;
  EXPECT_EQ(s.On, "2024-07-01");
  // 6 × 183 / 366 gives 3 weeks. This kind of exit forfeits one of them, so 2 are payable at
  // 100000 cents each, and the year's ExitAliquot shows the reduced figure as well.
  EXPECT_EQ(s.CurrentYearAliquot.Weeks.String(), "3");
  EXPECT_EQ(s.Excluded.Weeks.String(), "1");
  EXPECT_EQ(s.PayableCurrent.Weeks.String(), "2");
  EXPECT_EQ(s.PayableCurrent.Days.String(), "10");
  EXPECT_EQ(s.Total.Weeks.String(), "2");
  EXPECT_EQ(s.Clawback.Weeks.String(), "0");
  ASSERT_TRUE(s.Cents);
  EXPECT_EQ(s.Cents->String(), "200000");
  EXPECT_FALSE(s.ClawbackCents);
  EXPECT_EQ(st.Years[0].ExitAliquot.Weeks.String(), "2");

  Statement over = run("unberechtigter-vorzeitiger-austritt", "2024-03-29", 100000);
  // Four weeks taken are compared with the full aliquot of 3, not with the 2 left after the
  // exclusion, so one week is reclaimed and not two.
  EXPECT_EQ(over.Settlement->TakenCurrent.Weeks.String(), "4");
  EXPECT_EQ(over.Settlement->Clawback.Weeks.String(), "1");
  EXPECT_EQ(over.Settlement->PayableCurrent.Weeks.String(), "0");
  ASSERT_TRUE(over.Settlement->ClawbackCents);
  EXPECT_EQ(over.Settlement->ClawbackCents->String(), "100000");

  // After notice by the employer the same excess is not reclaimed. Cents is empty here because no
  // wage is known, not because nothing is due.
  Statement employer = run("kuendigung-arbeitgeber", "2024-03-29", std::nullopt);
  EXPECT_EQ(employer.Settlement->Excluded.Weeks.String(), "0");
  EXPECT_EQ(employer.Settlement->Clawback.Weeks.String(), "0");
  EXPECT_FALSE(employer.Settlement->Cents);
  EXPECT_FALSE(employer.Settlement->ClawbackCents);

  Statement dismissal = run("verschuldete-entlassung", "2024-03-29", 50000);
  // This kind reclaims the excess week but excludes nothing, so exclusion and clawback are decided
  // separately for each kind of exit.
  EXPECT_EQ(dismissal.Settlement->Excluded.Weeks.String(), "0");
  EXPECT_EQ(dismissal.Settlement->Clawback.Weeks.String(), "1");
  EXPECT_EQ(dismissal.Settlement->ClawbackCents->String(), "50000");
}

TEST(ATResolve, ClawbackAtTheWageOfTheLatestLeave) {
  Employment e = MakeEmployment("2024-01-01", "2024-07-01");
  e.Contracts = {MakeContract("2024-01-01", "2024-03-31"), MakeContract("2024-04-01", "2024-07-01")};
  e.Contracts[0].WeeklyWageCents = 100000;
  e.Contracts[1].WeeklyWageCents = 60000;
  for (auto& c : e.Contracts) c.AgreedWeeks = Weeks(newRat(6));
  e.Exit = Exit{"2024-07-01", "unberechtigter-vorzeitiger-austritt"};
  // Four weeks are taken under the first contract and one under the second, against an aliquot of
  // 3 weeks.
  Statement st = Resolve(e, {MakeTaken("2024-03-04", "2024-03-29"), MakeTaken("2024-04-08", "2024-04-12")});
  ASSERT_TRUE(st.Settlement);
  EXPECT_EQ(st.Settlement->TakenCurrent.Weeks.String(), "5");
  EXPECT_EQ(st.Settlement->Clawback.Weeks.String(), "2");
  // One week under the second contract, then one under the first.
  ASSERT_TRUE(st.Settlement->ClawbackCents);
  // The excess of 2 weeks is priced backwards from the latest leave: 1 × 60000 + 1 × 100000.
  EXPECT_EQ(st.Settlement->ClawbackCents->String(), "160000");
  EXPECT_EQ(st.Settlement->Cents->String(), "0");
  // Both contracts have the same weekly pattern, so a change of wage alone converts nothing.
  EXPECT_TRUE(st.Conversions.empty());
}

TEST(ATResolve, SettlementWagePerYear) {
  // Parental part-time at the end: each year's open leave at the wage that
  // prevailed over most of it.
  auto run = [](const char* kind) {
    Employment e = MakeEmployment("2022-01-01", "2023-12-31");
    e.Contracts = {MakeContract("2022-01-01", "2023-10-31"), MakeContract("2023-11-01", "2023-12-31")};
    e.Contracts[0].WeeklyWageCents = 100000;
    e.Contracts[1].WeeklyWageCents = 50000;
    // The reduction is what allows the earlier wage to be used. The lower wage applies for only
    // two months of 2023, so both years are paid at 100000 a week: 10 × 100000 after notice by the
    // employer.
    e.Contracts[1].Reduction = "elternteilzeit";
    e.Exit = Exit{"2023-12-31", kind};
    return Resolve(e);
  };
  Statement st = run("kuendigung-arbeitgeber");
  ASSERT_TRUE(st.Settlement);
  EXPECT_EQ(st.Settlement->PayablePrior.Weeks.String(), "5");
  EXPECT_EQ(st.Settlement->PayableCurrent.Weeks.String(), "5");
  EXPECT_EQ(st.Settlement->Cents->String(), "1000000");
  Statement own = run("kuendigung-arbeitnehmer");
  // After the employee's own notice the final wage applies to both years: 10 × 50000.
  EXPECT_EQ(own.Settlement->Cents->String(), "500000");
}

TEST(ATResolve, RecordedOnlyStatesWeeks) {
  Employment e = MakeEmployment("2024-01-01", "2024-12-31");
  e.Contracts[0].Pattern.Cycle.clear();
  e.Contracts[0].Pattern.Recorded = {{"2024-03-04", 480}, {"2024-03-05", 480}, {"2024-03-07", 240}};
  // The calendar week contains three recorded days, and all of them fall into the leave, so
  // exactly one week is charged. The days stay unstated because no fixed week exists to express
  // them in.
  Statement st = Resolve(e, {MakeTaken("2024-03-04", "2024-03-10")});
  ASSERT_EQ(st.Years.size(), 1u);
  EXPECT_EQ(st.Years[0].Taken.Weeks.String(), "1");
  EXPECT_FALSE(st.Years[0].Taken.Days.Stated());
  EXPECT_EQ(st.Years[0].Balance.Weeks.String(), "4");
  EXPECT_FALSE(st.Balance.Minutes.Stated());
  // A day without recorded work cannot be taken alone.
  EXPECT_EQ(ResolveErr(e, {MakeTaken("2024-03-06", "2024-03-06")}), ErrATTaken);
}

TEST(ATResolve, ConsumeTwiceAndUnchangedInputs) {
  Employment e = MakeEmployment("2023-01-01", "2024-06-30");
  // One entitlement is used for two independent resolutions, so the first must not leave its
  // charge behind in it.
  auto ent = EntitlementAT(e);
  ASSERT_TRUE(ent.ok());
  auto a = ResolveAT(*ent, {MakeTaken("2024-03-04", "2024-03-08")}, e);
  auto b = ResolveAT(*ent, {}, e);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->Balance.Weeks.String(), "9");
  // 10 weeks show that the week charged in the first call did not carry over; the accrued amount
  // checked next is still the original 5.
  EXPECT_EQ(b->Balance.Weeks.String(), "10");
  EXPECT_EQ(ent->Years[0].Accrued.Weeks.String(), "5");
}

}  // namespace
}  // namespace daze::vacation
