// Leave amounts: exact fractions of weeks, days and minutes.
//
// Every figure of the leave-law engine is an exact rational or "not stated"
// (base/rational/rational.h). A figure that is not stated is distinct from zero:
// it prints as empty text, compares equal only to another figure that is not
// stated and is never used in arithmetic.
#pragma once

#include <string>
#include <utility>

#include "base/rational/rational.h"

namespace daze::vacation {

// The exact rationals of the leave law (base/rational/rational.h).
using rational::OptRat;
using rational::newRat;
using rational::ratAdd;
using rational::ratCeil;
using rational::ratCopy;
using rational::ratDecimal;
using rational::ratEqual;
using rational::ratFloorZero;
using rational::ratMax;
using rational::ratMul;
using rational::ratOf;
using rational::ratQuo;
using rational::ratString;
using rational::ratSub;
using rational::ratZero;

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
