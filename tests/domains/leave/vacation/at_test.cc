// Austrian leave: leave years and entitlement, mostly as tables of worked
// examples.
#include <gtest/gtest.h>

#include "at_support.h"

namespace daze::vacation {
namespace {

// ---- leave years and entitlement ----

TEST(ATEntitlement, FirstYearInTheWaitingPeriod) {
  // Both ends count: 17 days in March, 30 in April, 31 in May and 30 in June make 108 days of a
  // 365-day year. The leap day of 2020 lies before the start.
  ATEntitlement ent = Entitle(MakeEmployment("2020-03-15", "2020-06-30"));
  // Six months from the start, ending the day before the same day of the month.
  EXPECT_EQ(ent.WaitingPeriodEndsOn, "2020-09-14");
  EXPECT_EQ(ent.StartsOn, "2020-03-15");
  EXPECT_EQ(ent.EndsOn, "");
  ASSERT_EQ(ent.Years.size(), 1u);
  const auto& y = ent.Years[0];
  EXPECT_EQ(y.StartsOn + ".." + y.EndsOn, "2020-03-15..2021-03-14");
  EXPECT_EQ(y.Kind, "arbeitsjahr");
  EXPECT_TRUE(y.First);
  EXPECT_FALSE(y.Vested);
  EXPECT_EQ(y.Entitled.Weeks.String(), "5");
  // Inside the waiting period only the elapsed share is due: 5 × 108 / 365 = 540/365, which
  // reduces to 108/73. Days multiply this by the 5 working days and minutes by the 2400 of the
  // week, all as exact fractions.
  EXPECT_EQ(y.Accrued.Weeks.String(), Q(5 * 108, 365));
  EXPECT_EQ(y.Accrued.Weeks.String(), "108/73");
  EXPECT_EQ(y.Accrued.Days.String(), Q(5 * 108 * 5, 365));
  EXPECT_EQ(y.Accrued.Minutes.String(), Q(5 * 108 * 2400, 365));
  // FullAccrued ignores the waiting period and stays at the whole year's measure, while Accrued is
  // cut to the elapsed share.
  EXPECT_EQ(y.FullAccrued.String(), "5");
  // A single contract covers the year, so one segment carries all of it.
  ASSERT_EQ(y.Segments.size(), 1u);
  EXPECT_EQ(y.Segments[0].Fraction.String(), "1");

  // After the waiting period the whole year is due.
  ATEntitlement later = Entitle(MakeEmployment("2020-03-15", "2020-09-15"));
  // The as-of date is the first day after the waiting period, so this pins the boundary.
  EXPECT_TRUE(later.Years[0].Vested);
  EXPECT_EQ(later.Years[0].Accrued.Weeks.String(), "5");
}

TEST(ATEntitlement, LeapDayStart) {
  // Work years are counted from the original 29 February, not from the previous year's start.
  // Common years therefore begin on 1 March, and the leap year 2024 returns to 29 February, which
  // makes the year before it end on 28 February.
  ATEntitlement ent = Entitle(MakeEmployment("2020-02-29", "2024-06-01"));
  EXPECT_EQ(Years(ent),
            "2020-02-29..2021-02-28 arbeitsjahr 5 first\n"
            "2021-03-01..2022-02-28 arbeitsjahr 5\n"
            "2022-03-01..2023-02-28 arbeitsjahr 5\n"
            "2023-03-01..2024-02-28 arbeitsjahr 5\n"
            "2024-02-29..2025-02-28 arbeitsjahr 5\n");
  EXPECT_EQ(ent.WaitingPeriodEndsOn, "2020-08-28");
}

TEST(ATEntitlement, CalendarYearSwitch) {
  Employment e = MakeEmployment("2021-07-01", "2025-03-01");
  // The work year running at the switch is stretched to the end of 2024. It holds 184 days of 2023
  // and 366 of 2024, so 550 days at 5/366 each, or 1375/183 weeks. From 2025 on the years follow
  // the calendar.
  e.CalendarSwitch = CalendarYearSwitch{"2024-01-01", "kv"};
  ATEntitlement ent = Entitle(e);
  EXPECT_EQ(Years(ent),
            "2021-07-01..2022-06-30 arbeitsjahr 5 first\n"
            "2022-07-01..2023-06-30 arbeitsjahr 5\n"
            "2023-07-01..2024-12-31 umstellungszeitraum " +
                Q(5 * 366 + 5 * 184, 366) +
                "\n"
                "2025-01-01..2025-12-31 kalenderjahr 5\n");

  // A switch inside the waiting period of a newcomer.
  struct Case {
    // The employment starts on 2023-09-01 and its waiting period ends on 2024-02-29. With twelfths
    // and a switch on 2024-01-01, the four months of 2023 give 5 × 4/12 and 2024 adds 5, together
    // 5 × 16/12 = 20/3. Without twelfths both parts count in full, which gives 10. A switch on
    // 2024-03-01 comes after the waiting period, so the flag changes nothing.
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
    // Stops the test on a wrong count, since Years[0] is read below.
    ASSERT_EQ(ne.Years.size(), 1u) << c.on;
    EXPECT_EQ(ne.WaitingPeriodEndsOn, "2024-02-29");
    // The transition period ends with 2024 for either switch date; only the weeks differ.
    EXPECT_EQ(ne.Years[0].StartsOn + ".." + ne.Years[0].EndsOn, "2023-09-01..2024-12-31") << c.on;
    EXPECT_EQ(ne.Years[0].Kind, "umstellungszeitraum");
    EXPECT_EQ(ne.Years[0].Entitled.Weeks.String(), c.want) << c.on << " " << c.twelfths;
  }

  Employment bad = MakeEmployment("2023-09-01", "2024-06-01");
  // The basis must be a recognised one: "kv" and "bv" pass above, while this value makes the whole
  // entitlement fail.
  bad.CalendarSwitch = CalendarYearSwitch{"2024-01-01", "not-applicable"};
  EXPECT_EQ(EntitlementAT(bad).error(), ErrATSwitch);
}

// With the defaults the earlier service has no interruption, no stated cause of ending and no
// dates, so the tables below name only what a case depends on.
PriorService Prior(const char* kind, int64_t months, int64_t interruption = 0, const char* endedBy = "") {
  PriorService p;
  p.Kind = kind;
  p.Months = months;
  p.InterruptionMonths = interruption;
  p.EndedBy = endedBy;
  return p;
}

TEST(ATEntitlement, PriorServiceCredit) {
  // This helper and the two after it take the entry by value and return the changed copy, so they
  // can wrap Prior inside a table row.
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
  // The rows pin the limits on credited months. Other employment counts from 6 months on. Other
  // employment and self-employment share a cap of 60, so 40 + 30 gives 60; school stops at 48 and
  // completed studies at 60. Other service and school together stop at 84, not 60 + 48 = 108.
  // Service with the same employer has no cap, but after the employee's own notice 5 months count
  // for nothing and 12 count in full.
  struct Case {
    const char* what;
    std::vector<PriorService> items;
    // Months covered by two dated entries count once: two entries for 2015 give 12, and 2015
    // together with July 2015 to June 2016 gives 18.
    int64_t months;
    // The anchor moves only for same-employer service with a short gap not caused by the
    // employee's notice. It goes back by service plus gap: 12 + 3 months before 2020-06-15 is
    // 2019-03-15. A gap of 4 months or none at all leaves it at the start.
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

  // Night work is credited in whole years, so 35 months give 2. Service elsewhere is capped at 5
  // years per entry, not over the sum: 100 months give 5, but 60 and 30 months give 5 + 2 = 7.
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

  // Each entry breaks one rule: an unknown kind, months of 0 or 1201, a negative interruption, or
  // an unaccepted cause of ending. Dates must match the stated months, so an end on 30 December is
  // one day short of 12, and a start or end given alone is refused.
  for (PriorService bad : {Prior("zivildienst", 12), Prior("schulzeit", 0), Prior("schulzeit", 1201),
                           Prior("schulzeit", 12, -1), Prior("schulzeit", 12, 0, "kuendigung-arbeitgeber"),
                           dated(Prior("schulzeit", 12), "2015-01-01", "2015-12-30"),
                           dated(Prior("schulzeit", 12), "2015-01-01", ""),
                           dated(Prior("schulzeit", 12), "", "2015-12-31")}) {
    Employment e = MakeEmployment("2020-06-15", "2021-01-01");
    e.PriorService = {bad};
    // Goes through EntitlementAT to show that a bad entry fails the whole calculation and is not
    // skipped.
    EXPECT_EQ(EntitlementAT(e).error(), ErrATPriorService) << bad.Kind << " " << bad.Months;
  }
}

TEST(ATEntitlement, SixthWeekAndMovedAnchor) {
  // 300 months: six weeks from the first year; 299: from a month later,
  // which the first work year already contains.
  for (int64_t months : {300, 299}) {
    Employment e = MakeEmployment("2020-01-01", "2021-06-01");
    // No interruption is given, so the anchor stays at 2020-01-01 and only the credited months
    // change.
    e.PriorService = {Prior("selber-arbeitgeber", months)};
    ATEntitlement ent = Entitle(e);
    EXPECT_EQ(ent.Years[0].Entitled.Weeks.String(), "6") << months;
  }
  // 240 months: the sixth week comes with the sixth work year.
  Employment e = MakeEmployment("2020-01-01", "2025-06-01");
  // 240 months are 20 years; the 25th is complete on 2025-01-01, where the year at index 5 begins.
  e.PriorService = {Prior("selber-arbeitgeber", 240)};
  ATEntitlement ent = Entitle(e);
  ASSERT_EQ(ent.Years.size(), 6u);
  EXPECT_EQ(ent.Years[4].Entitled.Weeks.String(), "5");
  EXPECT_EQ(ent.Years[5].Entitled.Weeks.String(), "6");
  // The sixth week is part of the base itself, not an addition on top of it like Zusatzurlaub.
  EXPECT_EQ(ent.Years[5].Base.Weeks.String(), "6");

  // Same-employer service 1 month before: the anchor moves back, the first
  // work year began before the employment and the waiting period runs from
  // the anchor.
  Employment m = MakeEmployment("2020-06-15", "2020-08-01");
  // 8 months of service plus 1 of interruption move the anchor from 2020-06-15 to 2019-09-15. Six
  // months from there end on 2020-03-14, before the employment starts, so the year is vested from
  // its first day.
  m.PriorService = {Prior("selber-arbeitgeber", 8, 1)};
  ATEntitlement me = Entitle(m);
  EXPECT_EQ(Years(me), "2019-09-15..2020-09-14 arbeitsjahr 5 first\n");
  EXPECT_EQ(me.WaitingPeriodEndsOn, "2020-03-14");
  EXPECT_TRUE(me.Years[0].Vested);
  // The moved anchor shapes the leave years only; the reported start stays that of the contract.
  EXPECT_EQ(me.StartsOn, "2020-06-15");
  // The anchor's first work year ends before the employment: it is left
  // out and no year is first.
  Employment m2 = MakeEmployment("2020-06-15", "2020-08-01");
  // 10 + 3 months put the anchor at 2019-05-15. Its first year ends on 2020-05-14, a month before
  // the employment begins.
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
    Employment e = MakeEmployment("2020-01-01", "2025-06-01");
    e.PriorService = {Prior("selber-arbeitgeber", 244)};
    // The third field is the twelfths flag, the fourth the majority rule under test. From
    // 2024-09-01, 122 of 366 days remain: with the rule 2024 keeps 5 weeks and the sixth starts in
    // 2025, without it 2024 already has 6.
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
  // Returns the extra weeks of the six years 2020 to 2025. The employment starts on 1 January, so
  // entry i of nights belongs to the leave year at index i.
  auto zusatz = [](std::vector<int64_t> nights, int64_t priorYears) {
    Employment e = MakeEmployment("2020-01-01", "2020-01-01");
    e.AsOf = "2025-06-01";
    if (priorYears > 0) {
      // Night years are credited in whole twelves of months, so the count is passed as years × 12.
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
  // 50 nights earn 1/3 week, and a surplus over 50 carries into the next year: 55 lends 5 to 45
  // and reaches 50.
  EXPECT_EQ(zusatz({55, 45, 0, 0, 0, 0}, 0), "1/3 1/3 0 0 0 0 ");
  // A surplus of 4 leaves the second year at 49, one night short.
  EXPECT_EQ(zusatz({54, 45, 0, 0, 0, 0}, 0), "1/3 0 0 0 0 0 ");
  // The surplus moves forward only: 60 lifts the following 40 to 50, but does not help the 45
  // before it.
  EXPECT_EQ(zusatz({45, 60, 40, 0, 0, 0}, 0), "0 1/3 1/3 0 0 0 ");
  // Five completed years of night work raise the extra leave to 2/3, so the sixth year is the
  // first to get it.
  EXPECT_EQ(zusatz({50, 50, 50, 50, 50, 50}, 0), "1/3 1/3 1/3 1/3 1/3 2/3 ");
  // Credited years add to those worked: 4 prior years and 2020 make the five needed for 2021.
  EXPECT_EQ(zusatz({50, 50, 0, 0, 0, 0}, 4), "1/3 2/3 0 0 0 0 ");
  // The next step, a full week, needs 15 years; 14 still give 2/3.
  EXPECT_EQ(zusatz({50, 0, 0, 0, 0, 0}, 14), "2/3 0 0 0 0 0 ");
  EXPECT_EQ(zusatz({50, 0, 0, 0, 0, 0}, 15), "1 0 0 0 0 0 ");

  // The extra leave adds to the measure.
  Employment e = MakeEmployment("2020-01-01", "2020-12-31");
  e.NightHeavyWork = {{"2020-01-01", 50}};
  // 5 + 1/3 = 16/3.
  EXPECT_EQ(Entitle(e).Years[0].Entitled.Weeks.String(), "16/3");
}

TEST(ATEntitlement, KarenzAndMeasures) {
  // 73 days of Karenz in a 365-day year: ⌈30 × 292 / 365⌉ / 6 = 4 weeks.
  Employment e = MakeEmployment("2021-01-01", "2022-06-01");
  // The span has 31 + 30 + 12 = 73 days, leaving 292, and 30 × 292 / 365 is exactly 24. The
  // missing evidence does not prevent the cut, and the next year is back at 5.
  e.Absences = {MakeAbsence("2021-03-01", "2021-05-12", "parental-leave", false)};
  ATEntitlement ent = Entitle(e);
  EXPECT_EQ(ent.Years[0].Entitled.Weeks.String(), "4");
  EXPECT_EQ(ent.Years[1].Entitled.Weeks.String(), "5");

  // Agreed weeks and agreed base days raise the measure.
  Employment a = MakeEmployment("2021-01-01", "2021-12-31");
  a.Contracts[0].AgreedWeeks = Weeks(newRat(11, 2));
  EXPECT_EQ(Entitle(a).Years[0].Entitled.Weeks.String(), "11/2");
  a.Agreement = Agreement{};
  a.Agreement->BaseDays = Days(newRat(30));
  // 30 base days over a five-day week are 6 weeks, which beats the 11/2 still agreed in the
  // contract.
  EXPECT_EQ(Entitle(a).Years[0].Entitled.Weeks.String(), "6");
  // The same 30 days spread over four working days a week give 30 / 4 = 15/2 weeks.
  a.Contracts[0].Pattern.Cycle = {kMonThu};
  EXPECT_EQ(Entitle(a).Years[0].Entitled.Weeks.String(), "15/2");

  // Two contracts in one year: day-weighted shares.
  Employment two = MakeEmployment("2021-01-01", "2022-03-01");
  // Replaces the open contract from MakeEmployment, as contracts must not overlap.
  two.Contracts = {MakeContract("2021-01-01", "2021-06-30"), MakeContract("2021-07-01", "")};
  two.Contracts[1].AgreedWeeks = Weeks(newRat(6));
  ATEntitlement te = Entitle(two);
  const auto& y = te.Years[0];
  ASSERT_EQ(y.Segments.size(), 2u);
  EXPECT_EQ(y.Segments[0].Fraction.String(), "181/365");
  // Contract is a zero-based index into the employment's contracts.
  EXPECT_EQ(y.Segments[1].Contract, 1);
  EXPECT_EQ(y.Segments[1].Entitlement.Weeks.String(), "6");
  EXPECT_EQ(y.Segments[1].Accrued.Weeks.String(), Q(6 * 184, 365));
  // The year's measure is 6 and not a blend; the weighting by 181 and 184 days shows in
  // FullAccrued, 2009/365.
  EXPECT_EQ(y.Entitled.Weeks.String(), "6");
  EXPECT_EQ(y.FullAccrued.String(), Q(5 * 181 + 6 * 184, 365));
  EXPECT_EQ(y.Accrued.Weeks.String(), Q(5 * 181 + 6 * 184, 365));
  // Materialised states days but leaves weeks unstated; the days are the segment's accrued weeks
  // times its 5 working days.
  EXPECT_FALSE(y.Segments[1].Materialised.Weeks.Stated());
  EXPECT_EQ(y.Segments[1].Materialised.Days.String(), Q(6 * 184 * 5, 365));
}

TEST(ATEntitlement, Absences) {
  Employment open = MakeEmployment("2021-01-01", "2022-06-01");
  // The absence starts the day after the as-of date, which an open employment rejects.
  open.Absences = {MakeAbsence("2022-06-02", "2022-06-10", "illness")};
  EXPECT_EQ(EntitlementAT(open).error(), ErrAbsenceDates);
  // The same absence after an ended employment simply overlaps nothing.
  Employment ended = open;
  ended.Contracts[0].EndsOn = "2022-05-31";
  EXPECT_TRUE(EntitlementAT(ended).ok());

  struct Case {
    const char* what;
    std::vector<Absence> abs;
    // A default Error stands for success. Ends are inclusive, so two illnesses sharing 5 March
    // overlap and fail, while an illness and an accident may share that day. An open end is
    // accepted.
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
  // The illness splits into 4 to 6 March, three days, and 7 to 12 March, six days. Only the second
  // piece is long enough to count as incapacity, though the whole illness lasts nine days.
  two.Contracts = {MakeContract("2024-01-01", "2024-03-06"), MakeContract("2024-03-07", "")};
  two.Absences = {MakeAbsence("2024-03-04", "2024-03-12", "illness")};
  auto abs = atAbsencesOf(*atContractsOf(two), D("2024-06-30"), two);
  ASSERT_TRUE(abs.ok());
  ASSERT_EQ(abs->incapacity.size(), 1u);
  EXPECT_EQ(stampDate(abs->incapacity[0].start), "2024-03-07");
  // Without evidence, self-inflicted or in conflicting work: no incapacity.
  for (int which = 0; which < 3; ++which) {
    Employment e = MakeEmployment("2024-01-01", "2024-06-30");
    // Each round sets exactly one obstacle: evidence is missing only in round 0, the other two
    // flags belong to rounds 1 and 2.
    Absence a = MakeAbsence("2024-03-04", "2024-03-12", "accident", which != 0);
    a.SelfInflicted = which == 1;
    a.ConflictingWorkCausal = which == 2;
    e.Absences = {a};
    auto r = atAbsencesOf(*atContractsOf(e), D("2024-06-30"), e);
    EXPECT_TRUE(r->incapacity.empty()) << which;
  }
}

TEST(ATEntitlement, LapseDate) {
  // Without spans the leave lapses two years after the end of its year.
  EXPECT_EQ(stampDate(atExpiry({}, D("2021-12-31"))), "2023-12-31");
  // 1 January to 10 April 2022 is 31 + 28 + 31 + 10 = 100 days, inclusive, and the lapse date
  // moves by just as many.
  EXPECT_EQ(stampDate(atExpiry({{D("2022-01-01"), D("2022-04-10")}}, D("2021-12-31"))),
            stampDate(addDays(D("2023-12-31"), 100)));
  // Only the part after the year counts; spans after the lapse date do not.
  EXPECT_EQ(stampDate(atExpiry({{D("2021-12-01"), D("2022-01-10")}}, D("2021-12-31"))), "2024-01-10");
  // This span begins the day after the unextended lapse date, so it comes too late to extend it.
  EXPECT_EQ(stampDate(atExpiry({{D("2024-01-01"), D("2024-02-01")}}, D("2021-12-31"))), "2023-12-31");
}

TEST(ATEntitlement, ReadingErrors) {
  // An employment needs at least one contract, even with a valid as-of date.
  Employment none;
  none.AsOf = "2024-01-01";
  EXPECT_EQ(EntitlementAT(none).error(), ErrATContracts);
  Employment overlap = MakeEmployment("2024-01-01", "2024-06-01");
  // 31 March belongs to both contracts; one shared day is already an overlap.
  overlap.Contracts = {MakeContract("2024-01-01", "2024-03-31"), MakeContract("2024-03-31", "")};
  EXPECT_EQ(EntitlementAT(overlap).error(), ErrATContracts);
  // The as-of date may not lie before the start, and below it may not be empty either.
  Employment early = MakeEmployment("2024-01-01", "2023-12-31");
  EXPECT_EQ(EntitlementAT(early).error(), ErrATAsOf);
  Employment noAsOf = MakeEmployment("2024-01-01", "");
  EXPECT_EQ(EntitlementAT(noAsOf).error(), ErrATAsOf);
  Employment exitOpen = MakeEmployment("2024-01-01", "2024-06-01");
  // An exit needs an ended employment, and here the contract is still open.
  exitOpen.Exit = Exit{"2024-05-31", "kuendigung-arbeitgeber"};
  EXPECT_EQ(EntitlementAT(exitOpen).error(), ErrATExit);
  Employment exitKind = exitOpen;
  // With the contract closed on the exit date, only the kind is left to decide: an unknown one
  // fails, "tod" passes.
  exitKind.Contracts[0].EndsOn = "2024-05-31";
  exitKind.Exit->Kind = "beendigung";
  EXPECT_EQ(EntitlementAT(exitKind).error(), ErrATExit);
  exitKind.Exit->Kind = "tod";
  EXPECT_TRUE(EntitlementAT(exitKind).ok());
  Employment badContract = MakeEmployment("2024-01-01", "2024-06-01");
  // A zero weekly reference has its own error, apart from those for missing or overlapping
  // contracts.
  badContract.Contracts[0].ReferenceMinutesPerWeek = 0;
  EXPECT_EQ(EntitlementAT(badContract).error(), ErrATReference);
}

}  // namespace
}  // namespace daze::vacation
