// Tests of exact ratios in numerator and denominator columns: which ratios fit,
// a ratio's columns and the ratio read back, not stated and zero kept apart.
#include <gtest/gtest.h>

#include "base/rational/ratcol/ratcol.h"

namespace daze::ratcol {
namespace {

using rational::newRat;
using rational::OptRat;
using rational::ratString;

mpq_class Big(const char* text) { return mpq_class(text); }

TEST(Ratcol, Fits) {
  struct Case {
    const char* what;
    OptRat r;
    bool want;
  } cases[] = {
      {"none", std::nullopt, true},
      {"max", Big("9223372036854775807"), true},
      {"max + 1", Big("9223372036854775808"), false},
      {"min", Big("-9223372036854775808"), true},
      {"min - 1", Big("-9223372036854775809"), false},
      {"1/2^63", Big("1/9223372036854775808"), false},
      {"-1/(2^63-1)", Big("-1/9223372036854775807"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(Fits(c.r), c.want) << c.what;
}

TEST(Ratcol, Cols) {
  struct Case {
    OptRat r;
    NullInt64 num, den;
  } cases[] = {
      {newRat(5, 2), Int(5), Int(2)},     {newRat(-5, 2), Int(-5), Int(2)},
      {newRat(3), Int(3), Int(1)},        {newRat(0), Int(0), Int(1)},
      {newRat(10, -4), Int(-5), Int(2)},  {std::nullopt, Null(), Null()},
      {Big("9223372036854775808"), Null(), Null()},
  };
  for (const auto& c : cases) {
    auto [n, d] = Cols(c.r);
    EXPECT_EQ(n, c.num) << ratString(c.r);
    EXPECT_EQ(d, c.den) << ratString(c.r);
  }
  EXPECT_EQ(DaysCols(Big("1/9223372036854775808")), (std::pair<int64_t, int64_t>{0, 1}));
  EXPECT_EQ(DaysCols(std::nullopt), (std::pair<int64_t, int64_t>{0, 1}));
  EXPECT_EQ(DaysCols(newRat(-7, 3)), (std::pair<int64_t, int64_t>{-7, 3}));

  // A value built from a raw pair that was never reduced is stored reduced.
  mpq_class raw(mpz_class(6), mpz_class(-4));
  auto [n, d] = Cols(raw);
  EXPECT_EQ(n, Int(-3));
  EXPECT_EQ(d, Int(2));
  mpq_class big(mpz_class("18446744073709551616"), mpz_class("36893488147419103232"));
  EXPECT_TRUE(Fits(big));
  EXPECT_EQ(DaysCols(big), (std::pair<int64_t, int64_t>{1, 2}));
}

TEST(Ratcol, Rat) {
  EXPECT_EQ(ratString(Rat(Int(6), Int(4))), "3/2");
  EXPECT_EQ(ratString(Rat(Int(3), Int(-6))), "-1/2");
  EXPECT_FALSE(Rat(Int(1), Int(0)));
  EXPECT_FALSE(Rat(Null(), Int(4)));
  EXPECT_FALSE(Rat(Int(4), Null()));
  // -2^63 / -1 is 2^63: computed exactly, and it no longer fits.
  OptRat r = Rat(Int(INT64_MIN), Int(-1));
  ASSERT_TRUE(r);
  EXPECT_EQ(ratString(r), "9223372036854775808");
  EXPECT_FALSE(Fits(r));
  auto [n, d] = Cols(Rat(Int(INT64_MIN), Int(INT64_MIN)));
  EXPECT_EQ(n, Int(1));
  EXPECT_EQ(d, Int(1));
}

TEST(Ratcol, RoundTrip) {
  // Not stated and zero stay apart through a store-and-load round trip.
  for (OptRat r : {OptRat(), OptRat(newRat(0)), OptRat(newRat(-17, 6)), OptRat(Big("9223372036854775807/3"))}) {
    auto [n, d] = Cols(r);
    OptRat back = Rat(n, d);
    EXPECT_TRUE(rational::ratEqual(back, r)) << ratString(r);
    EXPECT_EQ(ratString(back), ratString(r));
  }
}

}  // namespace
}  // namespace daze::ratcol
