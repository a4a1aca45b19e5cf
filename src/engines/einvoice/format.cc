// Amounts in cents as decimals with two places, percentages in basis points
// without trailing zeros, quantities with four places, integers.
#include "engines/einvoice/format.h"

#include <fmt/format.h>

namespace daze::einvoice {

namespace {

// The magnitude taken unsigned, so that the smallest 64-bit value has one.
uint64_t magnitude(int64_t v) { return v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

}  // namespace

std::string formatAmountCents(int64_t cents) {
  const uint64_t m = magnitude(cents);
  return fmt::format("{}{}.{:02}", cents < 0 ? "-" : "", m / 100, m % 100);
}

std::string formatPercentBp(int64_t bp) {
  const uint64_t m = magnitude(bp);
  const char* sign = bp < 0 ? "-" : "";
  const uint64_t whole = m / 100, frac = m % 100;
  if (frac == 0) return fmt::format("{}{}", sign, whole);
  std::string digits = fmt::format("{:02}", frac);
  if (digits.back() == '0') digits.pop_back();
  return fmt::format("{}{}.{}", sign, whole, digits);
}

std::string formatQuantity(int64_t n) { return itoa(n) + ".0000"; }

std::string itoa(int64_t n) { return fmt::format("{}", n); }

}  // namespace daze::einvoice
