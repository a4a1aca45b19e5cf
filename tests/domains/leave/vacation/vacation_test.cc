// Amounts, calendar arithmetic, value sets and the shared record checks.
#include <gtest/gtest.h>

#include "domains/leave/vacation/vacation.h"

namespace daze::vacation {
namespace {

// Pins the building blocks under the leave rules: exact fractions, dates without a time of day,
// closed sets of values per country, and checks on periods and absences. Two conventions run
// through them. An amount that was not stated differs from a stated zero, and ranges include both
// their first and last day. Date texts go through this helper, which records a failure on a bad
// text and carries on with the zero date, since a gtest ASSERT cannot be used in a function that
// returns a value.
Date VacD(const char* s) {
  auto d = parseDate(s);
  EXPECT_TRUE(d.has_value()) << s;
  return d.value_or(kZeroDate);
}

TEST(Amount, StringAndEquality) {
  struct Case {
    int64_t n, d;
    // Fractions are reduced and the sign moves to the numerator: 10/4 becomes 5/2, and 1/-2
    // becomes -1/2.
    const char* want;
  } cases[] = {{10, 4, "5/2"}, {6, 3, "2"}, {-1, 2, "-1/2"}, {1, -2, "-1/2"}, {0, 5, "0"}};
  for (const auto& c : cases) EXPECT_EQ(Weeks(newRat(c.n, c.d)).String(), c.want) << c.n << "/" << c.d;

  // An unset value prints as nothing and is not equal to zero, though two unset values are equal.
  // Code that replaced unset by 0 would lose that difference.
  EXPECT_EQ(Weeks().String(), "");
  EXPECT_FALSE(Weeks().Equal(Weeks(ratZero())));
  EXPECT_TRUE(Weeks().Equal(Weeks()));
  EXPECT_TRUE(Days(newRat(1, 2)).Equal(Days(newRat(2, 4))));

  Amount onlyMinutes;
  onlyMinutes.Minutes = Minutes(newRat(30));
  // One stated unit is enough for the whole amount to count as stated, and copying must not turn
  // the unset units into zeros.
  EXPECT_TRUE(onlyMinutes.Stated());
  EXPECT_FALSE(Amount().Stated());
  Amount copy = copyAmount(onlyMinutes);
  EXPECT_TRUE(copy.Equal(onlyMinutes));
  EXPECT_FALSE(copy.Weeks.Stated());
}

TEST(Amount, RationalOperations) {
  // Division by zero yields 0 here, where a plain GMP division would abort the program.
  EXPECT_EQ(ratQuo(newRat(3), ratZero()), 0);
  EXPECT_EQ(ratQuo(newRat(3), newRat(4)), newRat(3, 4));
  EXPECT_EQ(ratCeil(newRat(7, 3)), 3);
  EXPECT_EQ(ratCeil(newRat(3)), 3);
  // Rounds towards positive infinity, so -3/2 becomes -1 and not -2.
  EXPECT_EQ(ratCeil(newRat(-3, 2)), -1);
  // Despite the name nothing is rounded to a whole number: negatives are raised to 0, while 1/6
  // stays 1/6.
  EXPECT_EQ(ratFloorZero(newRat(-1, 6)), 0);
  EXPECT_EQ(ratFloorZero(newRat(1, 6)), newRat(1, 6));
  EXPECT_EQ(ratMax(newRat(1, 2), newRat(2, 3)), newRat(2, 3));
  // In arithmetic an unset value counts as 0, whereas ratCopy and ratEqual below keep it apart
  // from zero.
  EXPECT_EQ(ratOf(std::nullopt), 0);

  // Operations leave their operands alone.
  mpq_class a = newRat(1, 3), b = newRat(1, 6);
  EXPECT_EQ(ratAdd(a, b), newRat(1, 2));
  EXPECT_EQ(ratSub(a, b), newRat(1, 6));
  EXPECT_EQ(ratMul(a, b), newRat(1, 18));
  EXPECT_EQ(a, newRat(1, 3));
  EXPECT_EQ(b, newRat(1, 6));
  EXPECT_EQ(ratString(ratCopy(std::nullopt)), "");
  EXPECT_TRUE(ratEqual(std::nullopt, std::nullopt));
  EXPECT_FALSE(ratEqual(std::nullopt, ratZero()));
}

TEST(Amount, DecimalText) {
  struct Case {
    int64_t n, d;
    int prec;
    const char* want;
  } cases[] = {
      {2, 3, 2, "0.67"},   {-1, 8, 2, "-0.13"}, {1, 8, 2, "0.13"},  {5, 2, 0, "3"},   {-5, 2, 0, "-3"},
      {3, 1, 2, "3.00"},   {-1, 3, 0, "-0"},    {999, 1000, 2, "1.00"}, {1, 200, 3, "0.005"},
      {108, 73, 4, "1.4795"},
  };
  // Halves round away from zero: -1/8 to two places is -0.125 and gives -0.13. A carry may reach
  // the whole part, as 0.999 becomes 1.00, and a negative value rounded to nothing keeps its sign,
  // as -1/3 becomes -0.
  for (const auto& c : cases) EXPECT_EQ(ratDecimal(newRat(c.n, c.d), c.prec), c.want) << c.n << "/" << c.d;
}

TEST(Calendar, Parsing) {
  EXPECT_TRUE(ValidDate("2024-02-29"));
  // Only the full ten-character form is read: a month without its leading zero, a time suffix or
  // missing hyphens are refused, as are days the calendar lacks.
  for (const char* bad : {"2023-02-29", "2024-13-01", "2024-1-01", "2024-01-01T00:00:00Z", "", "20240101"}) {
    EXPECT_FALSE(ValidDate(bad)) << bad;
  }
  Date t = VacD("2024-05-01");
  // A failed parse overwrites the target with the zero date, so the earlier 1 May does not linger.
  // Callers cannot count on keeping the old value.
  EXPECT_FALSE(parseInto(t, "2024-04-31"));
  EXPECT_EQ(t, kZeroDate);
  EXPECT_TRUE(parseInto(t, "2024-04-30"));
  EXPECT_EQ(stampDate(t), "2024-04-30");
  EXPECT_EQ(stampDate(kOpenEnd), "9999-12-31");
}

TEST(Calendar, Arithmetic) {
  // Both ends count: 28 February, 29 February and 1 March make 3. A reversed range gives 0, not a
  // negative number.
  EXPECT_EQ(spanDays(VacD("2024-02-28"), VacD("2024-03-01")), 3);
  EXPECT_EQ(spanDays(VacD("2024-02-28"), VacD("2024-02-28")), 1);
  EXPECT_EQ(spanDays(VacD("2024-03-01"), VacD("2024-02-28")), 0);
  // The calendar distance is about 3.65 million days, so a span this long comes out capped and
  // must not be read as a day count.
  EXPECT_EQ(spanDays(VacD("0001-01-01"), kOpenEnd), 106752);

  struct Case {
    const char* what;
    Date got;
    const char* want;
  } cases[] = {
      {"yearEndOf leap day", yearEndOf(VacD("2024-02-29")), "2025-02-28"},
      {"yearEndOf 1 March", yearEndOf(VacD("2024-03-01")), "2025-02-28"},
      {"yearEndOf 1 January", yearEndOf(VacD("2024-01-01")), "2024-12-31"},
      {"subMonths clamps", subMonths(VacD("2024-03-31"), 1), "2024-02-29"},
      {"subMonths later", subMonths(VacD("2024-03-31"), -1), "2024-04-30"},
      {"subMonths common year", subMonths(VacD("2025-03-29"), 1), "2025-02-28"},
      {"subMonths over a year", subMonths(VacD("2024-01-15"), 13), "2022-12-15"},
      {"addMonths", addMonths(VacD("2024-01-31"), 1), "2024-02-29"},
      {"periodEnd mid-month", periodEnd(VacD("2024-01-15"), 6), "2024-07-14"},
      {"periodEnd first", periodEnd(VacD("2024-01-01"), 6), "2024-06-30"},
      {"periodEnd clamped", periodEnd(VacD("2024-08-31"), 6), "2025-02-28"},
      {"periodEnd leap", periodEnd(VacD("2024-01-31"), 1), "2024-02-29"},
      {"periodEnd zero months", periodEnd(VacD("2024-03-01"), 0), "2024-02-29"},
      {"mkDate month 13", mkDate(2024, 13, 1), "2025-01-01"},
      {"mkDate day 0", mkDate(2024, 3, 0), "2024-02-29"},
      {"mkDate month 0", mkDate(2024, 0, 15), "2023-12-15"},
      {"addYears leap day", addYears(VacD("2024-02-29"), 1), "2025-03-01"},
      {"mondayOf Sunday", mondayOf(VacD("2024-03-10")), "2024-03-04"},
      {"mondayOf Monday", mondayOf(VacD("2024-03-04")), "2024-03-04"},
  };
  // Month steps clamp to the last day of a shorter month, but addYears rolls 29 February over to 1
  // March. periodEnd normally stops a day before the matching date, so 15 January plus 6 months
  // ends on 14 July. If that date does not exist, the clamped day itself is the end: 31 August
  // plus 6 months gives 28 February. mkDate carries out-of-range parts, so day 0 is the last day
  // of the month before.
  for (const auto& c : cases) EXPECT_EQ(stampDate(c.got), c.want) << c.what;

  // The week runs from Monday as 0 to Sunday as 6, the same order as the minutes in a pattern's
  // week.
  EXPECT_EQ(weekdayIndex(VacD("2024-03-10")), 6);
  EXPECT_EQ(weekdayIndex(VacD("2024-03-04")), 0);
  // Year times 12 plus the month counted from 0: 2024 * 12 + 0 = 24288.
  EXPECT_EQ(monthIndex(VacD("2024-01-10")), 24288);

  // The ranges share only 10 January, which is enough for an overlap of one day; ranges that
  // merely touch, as below, have none.
  auto o = overlapOf(VacD("2024-01-01"), VacD("2024-01-10"), VacD("2024-01-10"), VacD("2024-01-20"));
  ASSERT_TRUE(o);
  EXPECT_EQ(stampDate(o->start), "2024-01-10");
  EXPECT_EQ(stampDate(o->end), "2024-01-10");
  EXPECT_FALSE(overlapOf(VacD("2024-01-01"), VacD("2024-01-09"), VacD("2024-01-10"), VacD("2024-01-20")));
}

TEST(ValueSets, Membership) {
  // The same word can be valid in one country and refused in another, so each lookup needs the
  // country too. Case matters in both arguments, and an unknown country accepts nothing.
  EXPECT_FALSE(ValidAbsenceReason("at", "no-fault-other"));
  EXPECT_TRUE(ValidAbsenceReason("de", "no-fault-other"));
  EXPECT_FALSE(ValidExitKind("de", "tod"));
  EXPECT_TRUE(ValidExitKind("at", "tod"));
  EXPECT_FALSE(ValidRoundingRule("de", "not-applicable"));
  EXPECT_TRUE(ValidRoundingRule("at", "werktage-auf"));
  EXPECT_FALSE(ValidAbsenceReason("fr", "illness"));
  EXPECT_FALSE(ValidAbsenceReason("AT", "illness"));
  EXPECT_FALSE(ValidAbsenceReason("at", "Illness"));
  // Prior terminations and exits use separate sets: this cause is accepted for the first and
  // refused for the second, and the similar "unberechtigter" form does not pass either.
  EXPECT_TRUE(ValidPriorTerminationCause("at", "unbegruendeter-vorzeitiger-austritt"));
  EXPECT_FALSE(ValidPriorTerminationCause("at", "unberechtigter-vorzeitiger-austritt"));
  EXPECT_FALSE(ValidExitKind("at", "unbegruendeter-vorzeitiger-austritt"));
  EXPECT_TRUE(ValidSwitchBasis("de", "not-applicable"));
  EXPECT_TRUE(ValidWorkingTimeReduction("at", "herabsetzung-avrag"));
  EXPECT_FALSE(ValidWorkingTimeReduction("de", "herabsetzung-avrag"));
  EXPECT_TRUE(ValidPriorServiceKind("at", "nachtschwerarbeit-anderes-arbeitsverhaeltnis"));
  EXPECT_TRUE(ValidCarryoverReason("de", "verlangen-des-arbeitnehmers"));
  EXPECT_FALSE(ValidCarryoverReason("ch", "verlangen-des-arbeitnehmers"));
  EXPECT_TRUE(ValidAgreementBasis("ch", "normalarbeitsvertrag"));
  EXPECT_FALSE(ValidAgreementBasis("de", "normalarbeitsvertrag"));

  EXPECT_TRUE(ValidCountry("ch"));
  EXPECT_FALSE(ValidCountry("AT"));
  EXPECT_FALSE(ValidCountry(""));
  EXPECT_EQ(Countries(), (std::vector<std::string_view>{"at", "de", "ch"}));
  EXPECT_FALSE(CountsWholeDaysOnly("at"));
  EXPECT_TRUE(CountsWholeDaysOnly("de"));
  EXPECT_TRUE(CountsWholeDaysOnly("ch"));

  // Members keep their order; the output sets are laid out as well.
  EXPECT_EQ(SetOf(ValueSet::kLeaveYearKind, "at").members,
            (std::vector<std::string_view>{"arbeitsjahr", "umstellungszeitraum", "kalenderjahr"}));
  // The sizes are fixed on purpose: adding or removing a value in these sets has to change this
  // test too.
  EXPECT_EQ(SetOf(ValueSet::kExitKind, "at").members.size(), 9u);
  EXPECT_EQ(SetOf(ValueSet::kAbsenceReason, "de").members.size(), 8u);
  EXPECT_TRUE(SetOf(ValueSet::kConversionBasis, "fr").members.empty());
}

// An empty end makes the period open.
Period P(const char* s, const char* e) { return Period{s, e}; }

TEST(Records, PeriodChecks) {
  EXPECT_FALSE(P("2024-05-02", "2024-05-01").Valid());
  EXPECT_TRUE(P("2024-05-02", "").Valid());
  EXPECT_FALSE(P("", "2024-05-01").Valid());
  EXPECT_TRUE(P("2024-05-02", "").Open());
  // 2024 is a leap year, so this period has exactly 366 days and is not longer; one more day makes
  // 367. An open period has no length to compare and gives false.
  EXPECT_FALSE(P("2024-01-01", "2024-12-31").longerThan(366));
  EXPECT_TRUE(P("2024-01-01", "2025-01-01").longerThan(366));
  EXPECT_FALSE(P("2024-01-01", "").longerThan(366));

  struct Case {
    std::vector<Period> ps;
    bool want;
  } cases[] = {
      {{}, true},
      {{P("2024-01-01", "2024-06-30"), P("2024-07-01", "")}, true},
      {{P("2024-01-01", "2024-06-30"), P("2024-06-30", "")}, false},
      {{P("2024-01-01", ""), P("2024-07-01", "")}, false},
      {{P("2024-01-01", "2024-06-30"), P("2024-09-01", "")}, true},
      {{P("2024-07-01", "2024-12-31"), P("2024-01-01", "2024-06-30")}, false},
      {{P("2024-01-01", "2024-06-31")}, false},
  };
  // Periods must be valid, in date order and without a shared day, though gaps are allowed. An
  // open period may only come last, because anything after it would overlap. An empty list passes.
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(Ordered(cases[i].ps), cases[i].want) << i;
}

Absence A(const char* s, const char* e, const char* reason) {
  Absence a;
  a.StartsOn = s;
  a.EndsOn = e;
  a.Reason = reason;
  return a;
}

TEST(Records, Absences) {
  // Both absences include 5 March, and a single shared day counts as overlap. It needs the same
  // reason too, and an absence starting the day after does not overlap.
  EXPECT_TRUE(sameReasonOverlap({A("2024-03-01", "2024-03-05", "illness"), A("2024-03-05", "2024-03-08", "illness")}));
  EXPECT_FALSE(
      sameReasonOverlap({A("2024-03-01", "2024-03-05", "illness"), A("2024-03-05", "2024-03-08", "accident")}));
  EXPECT_FALSE(sameReasonOverlap({A("2024-03-01", "2024-03-05", "illness"), A("2024-03-06", "2024-03-08", "illness")}));
  // An open or malformed absence is passed over here.
  EXPECT_FALSE(sameReasonOverlap({A("2024-03-01", "", "illness"), A("2024-03-05", "2024-03-08", "illness")}));

  EXPECT_EQ(checkAbsence("at", A("2024-03-01", "2024-03-05", "no-fault-other")), ErrAbsenceReason);
  EXPECT_EQ(checkAbsence("at", A("2024-03-05", "2024-03-01", "illness")), ErrAbsenceDates);
  // A false result means no error: an absence may still be running and have no end.
  EXPECT_FALSE(checkAbsence("at", A("2024-03-01", "", "illness")));
  EXPECT_EQ(ErrAbsenceDates.message(), "vacation: absence dates are invalid or outside the employment");
  EXPECT_EQ(ErrAbsenceReason.message(), "vacation: absence reason is not in the closed set of the jurisdiction");

  Absence e;
  EXPECT_FALSE(e.HasEvidence());
  e.EvidenceAttached = true;
  EXPECT_TRUE(e.HasEvidence());
  Notice n;
  EXPECT_FALSE(n.HasDeliveryEvidence());
  n.DeliveryEvidence = "registered letter";
  EXPECT_TRUE(n.HasDeliveryEvidence());

  // Given out of order, these merge once sorted: 1 to 9 March touches 10 to 20 March, so they
  // become one span that also swallows 12 to 15 March. The April span stays apart.
  auto u = unionSpans({{VacD("2024-03-10"), VacD("2024-03-20")},
                       {VacD("2024-03-01"), VacD("2024-03-09")},
                       {VacD("2024-04-01"), VacD("2024-04-02")},
                       {VacD("2024-03-12"), VacD("2024-03-15")}});
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(stampDate(u[0].start), "2024-03-01");
  EXPECT_EQ(stampDate(u[0].end), "2024-03-20");
  EXPECT_EQ(stampDate(u[1].start), "2024-04-01");
  EXPECT_EQ(stampDate(u[1].end), "2024-04-02");
  EXPECT_TRUE(unionSpans({}).empty());
}

TEST(Records, PatternAndSegments) {
  Pattern p;
  EXPECT_FALSE(p.Declared());
  p.Cycle.push_back({480, 480, 480, 480, 480, 0, 0});
  EXPECT_TRUE(p.Declared());
  // One recorded day is enough to stop the pattern counting as declared, even though its weekly
  // cycle is still there.
  p.Recorded.push_back({"2024-01-02", 60});
  EXPECT_FALSE(p.Declared());

  SegmentResult s;
  s.StartsOn = "2024-01-01";
  s.Contract = 2;
  s.Fraction = Fraction(newRat(1, 2));
  s.Entitlement.Weeks = Weeks(newRat(5));
  std::vector<SegmentResult> orig = {s};
  auto copy = copySegments(orig);
  // Changed after copying: the copy must still say 5, which shows that it does not share the
  // amounts of the original.
  orig[0].Entitlement.Weeks = Weeks(newRat(6));
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy[0].Entitlement.Weeks.String(), "5");
  EXPECT_EQ(copy[0].Contract, 2);
  EXPECT_EQ(copy[0].Fraction.String(), "1/2");
  EXPECT_TRUE(copySegments({}).empty());
}

}  // namespace
}  // namespace daze::vacation
