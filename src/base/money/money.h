// Money arithmetic shared by totals, printing and the e-invoice writers.
#pragma once

#include <cstdint>

namespace daze::money {

// a·b/c computed exactly (the product is formed in 128 bits, so it never
// overflows) and rounded to a whole number, half away from zero: the result
// for -a is the negative of the result for a. Every amount derived from a
// rate goes through here with a in cents, b in basis points and c = 10000,
// so that stored, printed and exported figures agree to the cent.
//
// c must be positive; a divisor of zero or below gives 0. A quotient beyond
// the 64-bit range (only possible with |b| > c) is clamped to the nearest
// 64-bit value.
int64_t RoundRatio(int64_t a, int64_t b, int64_t c);

}  // namespace daze::money
