// The stored form of a leave statement: the writer, the range of storable
// amounts and the next edge.
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace daze::vacationstore {
namespace {

vacation::Amount Days(int64_t n, int64_t d = 1) {
  vacation::Amount a;
  a.Days = vacation::Days(vacation::newRat(n, d));
  return a;
}

// All segments share the year's start date and differ by contract index. With segments at 0 the
// year has amounts and dates alone, which is enough for the next-edge tests.
vacation::LeaveYear Year(const std::string& starts, const std::string& ends, int segments) {
  vacation::LeaveYear y;
  y.StartsOn = starts;
  y.EndsOn = ends;
  y.Kind = "arbeitsjahr";
  y.Basis = "voller-jahresanspruch";
  y.Entitled = Days(25);
  for (int i = 0; i < segments; i++) {
    vacation::SegmentResult s;
    s.StartsOn = starts;
    s.Contract = i;
    s.Fraction = vacation::Fraction(vacation::newRat(1, 2));
    y.Segments.push_back(s);
  }
  return y;
}

// Builds a statement with known child counts: Statement(3) has 3 years of 2 segments, one
// conversion and one settlement, which Children reports as "3/6/1/1".
vacation::Statement Statement(int years) {
  vacation::Statement st;
  st.StartsOn = "2024-01-01";
  // Given unreduced on purpose of the check below: 10/4 must come back from the database as 5/2.
  st.Balance = Days(10, 4);
  for (int i = 0; i < years; i++) {
    std::string y = std::to_string(2024 + i);
    st.Years.push_back(Year(y + "-01-01", y + "-12-31", 2));
  }
  vacation::Conversion c;
  c.On = "2024-07-01";
  c.Basis = "tageserhalt";
  st.Conversions.push_back(c);
  st.Settlement = vacation::Settlement{.On = "2025-12-31"};
  // Half a cent is left over here (6172.5), so cents are held as a fraction and not as a whole
  // number.
  st.Settlement->Cents = vacation::Fraction(vacation::newRat(12345, 2));
  return st;
}

using WriterTest = StoreTest;

TEST_F(WriterTest, ARewriteKeepsTheHeaderAndReplacesEveryChild) {
  const Date as_of = *dateValue("2024-06-15");
  const vacation::Statement three = Statement(3);
  ASSERT_FALSE(writeStatement(ctx_, q().db(), emp_, "at", &three, "", as_of, now_));
  const std::string id = Column("id");
  EXPECT_EQ(Children(), "3/6/1/1");
  EXPECT_EQ(Column("error"), "<null>");  // an empty text is no error
  EXPECT_EQ(Column("balance_days_num || '/' || balance_days_den"), "5/2");
  // The conversion on 2024-07-01 lies nearer to the as-of day, yet the end of the first year is
  // expected: a conversion date is not an edge.
  EXPECT_EQ(Column("next_edge_on::text"), "2024-12-31");

  // Marks the row so that the rewrite has something to clear.
  Exec("UPDATE vacation_statement SET stale_since = now()");
  vacation::Statement one = Statement(1);
  one.Settlement.reset();
  ASSERT_FALSE(writeStatement(ctx_, q().db(), emp_, "at", &one, "", as_of, now_));
  // The header row is updated in place and keeps its id, while its children are replaced.
  EXPECT_EQ(Column("id"), id);
  EXPECT_EQ(Children(), "1/2/1/0");
  EXPECT_EQ(Column("stale_since"), "<null>");
  // Counts the whole table, because Children looks through the statement's id and would miss year
  // rows left behind under another one.
  EXPECT_EQ(Scalar("SELECT count(*) FROM vacation_statement_year"), "1");

  // An error statement: no figures, no children.
  ASSERT_FALSE(writeStatement(ctx_, q().db(), emp_, "at", nullptr, "went wrong", as_of, now_));
  EXPECT_EQ(Column("id"), id);
  EXPECT_EQ(Column("error"), "went wrong");
  // coalesce yields the first non-null value, so "none" proves that all three columns are null.
  EXPECT_EQ(Column("coalesce(starts_on::text, balance_days_num::text, next_edge_on::text, 'none')"), "none");
  EXPECT_EQ(Children(), "0/0/0/0");
  EXPECT_EQ(Scalar("SELECT count(*) FROM vacation_statement_segment"), "0");
}

TEST_F(WriterTest, AStatementLackingAChildRowsDateIsStoredAsAnError) {
  vacation::Statement st = Statement(1);
  // An empty date cannot be stored in the conversion row. The writer still returns success and
  // records the problem in the error column, without any children.
  st.Conversions[0].On = "";
  ASSERT_FALSE(writeStatement(ctx_, q().db(), emp_, "at", &st, "", *dateValue("2024-06-15"), now_));
  EXPECT_EQ(Column("error"), "statement holds a date outside the storable range");
  EXPECT_EQ(Children(), "0/0/0/0");
}

TEST(StatementFits, EveryStoredFractionMustFitSixtyFourBits) {
  // The bounds are those of a signed 64-bit integer: -2^63 still fits, 2^63 is one too many.
  mpq_class min(mpz_class("-9223372036854775808"));
  mpq_class over(mpz_class("9223372036854775808"));
  EXPECT_TRUE(fractionFits(min));
  EXPECT_TRUE(fractionFits(std::nullopt));
  EXPECT_FALSE(fractionFits(over));
  // The value is tiny, but its denominator is 2^63, so numerator and denominator must each fit.
  EXPECT_FALSE(fractionFits(mpq_class(1) / over));

  // The untouched statement has to pass first; otherwise the failures below would prove nothing
  // about the spoiled field.
  EXPECT_TRUE(statementFits(Statement(2)));
  struct Case {
    const char* what;
    std::function<void(vacation::Statement&)> spoil;
  } cases[] = {
      {"balance", [&](auto& st) { st.Balance.Weeks = vacation::Weeks(over); }},
      {"year amount", [&](auto& st) { st.Years[1].Materialised.Minutes = vacation::Minutes(over); }},
      {"supplement rate", [&](auto& st) { st.Years[0].SupplementRate = vacation::Fraction(over); }},
      {"segment fraction", [&](auto& st) { st.Years[0].Segments[1].Fraction = vacation::Fraction(over); }},
      {"conversion", [&](auto& st) { st.Conversions[0].After.Days = vacation::Days(over); }},
      {"settlement amount", [&](auto& st) { st.Settlement->Total.Days = vacation::Days(mpq_class(-over - 1)); }},
      {"settlement cents", [&](auto& st) { st.Settlement->ClawbackCents = vacation::Fraction(over); }},
  };
  for (const Case& c : cases) {
    // Every case spoils a fresh copy in one place. Two years are needed because one case reaches
    // into Years[1].
    vacation::Statement st = Statement(2);
    c.spoil(st);
    EXPECT_FALSE(statementFits(st)) << c.what;
  }
}

TEST(AmountValue, EachPairIsItsUnitAndNullOrZeroIsNotStated) {
  // The arguments are numerator and denominator pairs for weeks, days and minutes. A missing
  // numerator leaves the unit unstated even when the denominator is 1.
  vacation::Amount a = amountValue({std::nullopt, std::nullopt}, {3, 2}, {std::nullopt, 1});
  EXPECT_FALSE(a.Weeks.Stated());
  EXPECT_EQ(a.Days.String(), "3/2");
  EXPECT_FALSE(a.Minutes.Stated());

  vacation::Amount b = amountValue(fractionOf(vacation::newRat(5)), fractionOf(std::nullopt),
                                   fractionOf(vacation::newRat(0)));
  EXPECT_EQ(b.Weeks.String(), "5");
  EXPECT_FALSE(b.Days.Stated());
  // A stated zero differs from an unstated amount and must survive the round trip through
  // fractionOf.
  EXPECT_TRUE(b.Minutes.Stated());
  EXPECT_EQ(b.Minutes.String(), "0");
  // A zero denominator gives no fraction, so 7/0 reads as not stated.
  EXPECT_FALSE(amountValue({}, {7, 0}, {}).Days.Stated());
}

TEST(NextEdge, TheEarliestDateAfterTheAsOfDay) {
  const Date as_of = *dateValue("2026-03-15");
  vacation::Statement st;
  st.StartsOn = "2024-01-01";
  vacation::LeaveYear y = Year("2026-01-01", "2026-12-31", 0);
  y.CarryoverUntil = "2026-03-31";
  y.ExpiresOn = "2027-03-31";
  st.Years.push_back(y);
  // After 2026-03-15 the candidates are the carryover limit 2026-03-31, the year end 2026-12-31
  // and the expiry 2027-03-31; the earliest wins.
  EXPECT_EQ(FormatDate(*nextEdge(st, as_of)), "2026-03-31");

  st.WaitingPeriodEndsOn = "2026-03-15";  // the as-of day itself does not count
  EXPECT_EQ(FormatDate(*nextEdge(st, as_of)), "2026-03-31");
  // The statement's own end counts as an edge too, and one day after the as-of day is already
  // enough.
  st.EndsOn = "2026-03-16";
  EXPECT_EQ(FormatDate(*nextEdge(st, as_of)), "2026-03-16");

  vacation::Statement open;
  open.StartsOn = "2024-01-01";
  open.Years.push_back(Year("2025-01-01", "2025-12-31", 0));
  // Start and year end both lie before the as-of day, so there is no next edge and the result is
  // empty.
  EXPECT_FALSE(nextEdge(open, as_of));
}

}  // namespace
}  // namespace daze::vacationstore
