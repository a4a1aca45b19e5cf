// Exact ratios in the database: a pair of 64-bit integer columns
// <figure>_num and <figure>_den, both null or both set, the denominator above
// zero.
//
// Nothing here fails: a value that does not fit becomes null (Cols) or zero
// (DaysCols), so a caller that must not lose a figure tests it with Fits
// first.
#pragma once

#include <cstdint>
#include <utility>

#include "base/rational/rational.h"

namespace daze::ratcol {

// A nullable 64-bit column value; Valid false means null.
struct NullInt64 {
  int64_t Int64 = 0;
  bool Valid = false;

  bool operator==(const NullInt64&) const = default;
};

inline NullInt64 Null() { return {}; }
inline NullInt64 Int(int64_t v) { return {v, true}; }

// True for none; else whether numerator and denominator in lowest terms
// each fit a signed 64-bit integer.
bool Fits(const rational::OptRat& r);
// Numerator and denominator in lowest terms, sign on the numerator; both
// null for none or a value that does not fit.
std::pair<NullInt64, NullInt64> Cols(const rational::OptRat& r);
// As Cols for a pair declared not null: (0, 1) for none or a value that does
// not fit.
std::pair<int64_t, int64_t> DaysCols(const rational::OptRat& r);
// num ÷ den in lowest terms; none when either is null or den is 0.
rational::OptRat Rat(NullInt64 num, NullInt64 den);

}  // namespace daze::ratcol
