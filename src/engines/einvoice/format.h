// Text forms of numbers in both e-invoice formats.
#pragma once

#include <cstdint>
#include <string>

namespace daze::einvoice {

// Cents as "[-]units.cc": 5 → "0.05", -100 → "-1.00", no grouping.
std::string formatAmountCents(int64_t cents);
// Basis points as a percentage without trailing zeros or a bare point:
// 2000 → "20", 1950 → "19.5", 5 → "0.05", -250 → "-2.5".
std::string formatPercentBp(int64_t bp);
// A count with four decimals: 1 → "1.0000".
std::string formatQuantity(int64_t n);
// Decimal text of an integer.
std::string itoa(int64_t n);

}  // namespace daze::einvoice
