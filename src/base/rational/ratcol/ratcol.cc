// Rationals to and from their numerator and denominator columns: the fit check,
// the reduced pair (null or zero when it does not fit), and the value read back.
#include "base/rational/ratcol/ratcol.h"

namespace daze::ratcol {

namespace {

bool FitsZ(const mpz_class& z) { return mpz_fits_slong_p(z.get_mpz_t()) != 0; }

// Every operation of mpq_class keeps a value in lowest terms with a positive
// denominator; only a value built from a raw numerator and denominator may
// not be, and that one is reduced here.
bool Canonical(const mpq_class& r) {
  if (sgn(r.get_den()) <= 0) return false;
  mpz_class g;
  mpz_gcd(g.get_mpz_t(), r.get_num_mpz_t(), r.get_den_mpz_t());
  return g == 1;
}

bool FitsCanonical(const mpq_class& r) { return FitsZ(r.get_num()) && FitsZ(r.get_den()); }

}  // namespace

bool Fits(const rational::OptRat& r) {
  if (!r) return true;
  if (Canonical(*r)) return FitsCanonical(*r);
  mpq_class c = *r;
  c.canonicalize();
  return FitsCanonical(c);
}

std::pair<NullInt64, NullInt64> Cols(const rational::OptRat& r) {
  if (!r) return {Null(), Null()};
  mpq_class c = *r;
  if (!Canonical(c)) c.canonicalize();
  if (!FitsCanonical(c)) return {Null(), Null()};
  return {Int(mpz_get_si(c.get_num_mpz_t())), Int(mpz_get_si(c.get_den_mpz_t()))};
}

std::pair<int64_t, int64_t> DaysCols(const rational::OptRat& r) {
  auto [n, d] = Cols(r);
  if (!n.Valid) return {0, 1};
  return {n.Int64, d.Int64};
}

rational::OptRat Rat(NullInt64 num, NullInt64 den) {
  if (!num.Valid || !den.Valid || den.Int64 == 0) return std::nullopt;
  // In arbitrary precision: -2^63 / -1 must not overflow.
  mpq_class r{mpz_class(static_cast<long>(num.Int64)), mpz_class(static_cast<long>(den.Int64))};
  r.canonicalize();
  return r;
}

}  // namespace daze::ratcol
