// Leave amounts: exact fractions of weeks, days and minutes.
//
// Every figure of the leave-law engine is an exact rational (GMP's mpq_class)
// or "not stated". A figure that is not stated is distinct from zero: it
// prints as empty text, compares equal only to another figure that is not
// stated and is never used in arithmetic.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <gmpxx.h>

namespace daze::vacation {

// An exact rational or none.
using OptRat = std::optional<mpq_class>;

// The exact text form: "n/d" in lowest terms with the sign on the numerator,
// "n" for an integer, empty for none.
std::string ratString(const OptRat& r);
std::string ratString(const mpq_class& r);
// Decimal text with prec digits after the point, the last digit rounded to
// nearest with halves away from zero ("0.67" for 2/3 and 2, "-0.13" for
// -1/8 and 2).
std::string ratDecimal(const mpq_class& r, int prec);
// Both none, or both set and numerically equal.
bool ratEqual(const OptRat& a, const OptRat& b);
// A fresh copy, or none.
inline OptRat ratCopy(const OptRat& r) { return r; }

// n/d in lowest terms. A zero denominator gives zero.
mpq_class newRat(int64_t n, int64_t d = 1);
inline mpq_class ratZero() { return mpq_class(0); }
// A copy of r, zero for none.
inline mpq_class ratOf(const OptRat& r) { return r ? *r : mpq_class(0); }
inline mpq_class ratAdd(const mpq_class& a, const mpq_class& b) { return a + b; }
inline mpq_class ratSub(const mpq_class& a, const mpq_class& b) { return a - b; }
inline mpq_class ratMul(const mpq_class& a, const mpq_class& b) { return a * b; }
// a ÷ b; zero when b is zero.
mpq_class ratQuo(const mpq_class& a, const mpq_class& b);
// A copy of the larger; of a when they are equal.
inline mpq_class ratMax(const mpq_class& a, const mpq_class& b) { return b > a ? b : a; }
// Zero when a is negative, else a copy of a.
inline mpq_class ratFloorZero(const mpq_class& a) { return sgn(a) < 0 ? mpq_class(0) : a; }
// The smallest integer not below a (-3/2 gives -1).
mpq_class ratCeil(const mpq_class& a);

// One exact figure of a unit, or not stated. Tag keeps the units apart.
template <class Tag>
class Quantity {
 public:
  Quantity() = default;
  explicit Quantity(mpq_class v) : v_(std::move(v)) {}
  explicit Quantity(OptRat v) : v_(std::move(v)) {}
  Quantity(const Quantity&) = default;
  Quantity& operator=(const Quantity&) = default;
  // mpq_class's move may allocate (GMP aborts when memory runs out, it never
  // throws), so moves are noexcept and containers of figures move instead
  // of copying when they grow.
  Quantity(Quantity&& o) noexcept = default;
  Quantity& operator=(Quantity&& o) noexcept = default;

  bool Stated() const { return v_.has_value(); }
  // The rational; only for a stated figure.
  const mpq_class& Rat() const { return *v_; }
  const OptRat& Opt() const { return v_; }
  bool Equal(const Quantity& o) const { return ratEqual(v_, o.v_); }
  std::string String() const { return ratString(v_); }

 private:
  OptRat v_;
};

// Leave in weeks of the employee's working rhythm.
using Weeks = Quantity<struct WeeksTag>;
// Leave in working days.
using Days = Quantity<struct DaysTag>;
// Leave in minutes of working time.
using Minutes = Quantity<struct MinutesTag>;
// A dimensionless exact ratio (a share of a year, a rate, cents).
using Fraction = Quantity<struct FractionTag>;

inline Weeks NewWeeks(OptRat r) { return Weeks(std::move(r)); }
inline Days NewDays(OptRat r) { return Days(std::move(r)); }

// One leave figure in up to three units.
struct Amount {
  vacation::Weeks Weeks;
  vacation::Days Days;
  vacation::Minutes Minutes;

  // At least one unit is stated.
  bool Stated() const { return Weeks.Stated() || Days.Stated() || Minutes.Stated(); }
  bool Equal(const Amount& o) const {
    return Weeks.Equal(o.Weeks) && Days.Equal(o.Days) && Minutes.Equal(o.Minutes);
  }
};

// A deep copy (values own their rationals, so a plain copy is deep).
inline Amount copyAmount(const Amount& a) { return a; }

}  // namespace daze::vacation
