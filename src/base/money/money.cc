// The ratio a·b/c over a 128-bit product, rounded half away from zero and held to
// the int64 range.
#include "base/money/money.h"

#include <limits>

namespace daze::money {

int64_t RoundRatio(int64_t a, int64_t b, int64_t c) {
  if (c <= 0) return 0;
  // |a·b| < 2^126, well inside the signed 128-bit range.
  const __int128 product = static_cast<__int128>(a) * b;
  __int128 q = product / c;  // truncates toward zero
  __int128 r = product % c;  // carries the sign of the product
  if (r < 0) r = -r;
  if (2 * r >= c) q += product < 0 ? -1 : 1;
  if (q > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (q < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(q);
}

}  // namespace daze::money
