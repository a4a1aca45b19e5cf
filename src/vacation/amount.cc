/*
 * Builds, compares and prints exact fractions for leave amounts, giving zero for a zero divisor.
 */
#include "vacation/amount.h"

namespace daze::vacation {

std::string ratString(const mpq_class& r) { return r.get_str(); }

std::string ratString(const OptRat& r) { return r ? r->get_str() : std::string(); }

// Two absent amounts are equal, but an absent one differs from zero.
bool ratEqual(const OptRat& a, const OptRat& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

mpq_class newRat(int64_t n, int64_t d) {
  if (d == 0) return mpq_class(0);
  // GMP compares correctly only in lowest terms: 2/4 becomes 1/2.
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
  // Rounds towards plus infinity: 7/2 gives 4, -7/2 gives -3.
  mpz_cdiv_q(q.get_mpz_t(), a.get_num_mpz_t(), a.get_den_mpz_t());
  return mpq_class(q);
}

}  // namespace daze::vacation
