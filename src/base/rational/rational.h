// Exact rationals: GMP's mpq_class, or "none". A figure that is none is
// distinct from zero: it prints as empty text, compares equal only to
// another none and is never used in arithmetic.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <gmpxx.h>

namespace daze::rational {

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

}  // namespace daze::rational
