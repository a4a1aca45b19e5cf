// Printing rationals (exact, or as decimals rounded half away from zero), equality
// of optional ones, and construction, division and ceiling that never divide by zero.
#include "base/rational/rational.h"

#include <algorithm>

namespace daze::rational {

// Prints GMP rationals exactly or, by integer arithmetic alone, as rounded decimals, and wraps
// construction and division so that a zero divisor gives zero instead of a GMP failure. Printing
// and comparing rely on lowest terms with a positive denominator, which newRat establishes for raw
// integers.
std::string ratString(const mpq_class& r) { return r.get_str(); }

std::string ratString(const OptRat& r) { return r ? r->get_str() : std::string(); }

std::string ratDecimal(const mpq_class& r, int prec) {
  if (prec < 0) prec = 0;
  mpz_class p;
  mpz_ui_pow_ui(p.get_mpz_t(), 10, static_cast<unsigned long>(prec));
  mpz_class num = abs(r.get_num());
  const mpz_class& den = r.get_den();
  mpz_class q, rem;
  mpz_tdiv_qr(q.get_mpz_t(), rem.get_mpz_t(), num.get_mpz_t(), den.get_mpz_t());
  rem *= p;
  mpz_class frac, rem2;
  mpz_tdiv_qr(frac.get_mpz_t(), rem2.get_mpz_t(), rem.get_mpz_t(), den.get_mpz_t());
  if (2 * rem2 >= den) {
    frac += 1;
    // Rounding up can carry into the whole part: 999/1000 with prec 2 gives frac 99 and remainder
    // 900, so frac becomes 100, then q 1 and frac 0: "1.00".
    if (frac >= p) {
      q += 1;
      frac -= p;
    }
  }
  std::string out = sgn(r) < 0 ? "-" : "";
  out += q.get_str();
  if (prec > 0) {
    std::string f = frac.get_str();
    out += '.';
    // Leading zeros are lost in the integer and put back here: 1/20 with prec 2 has frac 5,
    // printed "0.05".
    out.append(static_cast<size_t>(prec) - std::min(f.size(), static_cast<size_t>(prec)), '0');
    out += f;
  }
  return out;
}

bool ratEqual(const OptRat& a, const OptRat& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

mpq_class newRat(int64_t n, int64_t d) {
  if (d == 0) return mpq_class(0);
  mpq_class r{mpz_class(static_cast<long>(n)), mpz_class(static_cast<long>(d))};
  r.canonicalize();
  return r;
}

mpq_class ratQuo(const mpq_class& a, const mpq_class& b) {
  if (sgn(b) == 0) return mpq_class(0);
  return a / b;
}

mpq_class ratCeil(const mpq_class& a) {
  mpz_class q;
  mpz_cdiv_q(q.get_mpz_t(), a.get_num_mpz_t(), a.get_den_mpz_t());
  return mpq_class(q);
}

}  // namespace daze::rational
