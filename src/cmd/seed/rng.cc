// The PCG step with DXSM output and the unbiased draw below a bound.
#include "cmd/seed/rng.h"

namespace daze::seed {
namespace {

using u128 = unsigned __int128;

constexpr u128 Make(uint64_t hi, uint64_t lo) { return (static_cast<u128>(hi) << 64) | lo; }

constexpr u128 kMultiplier = Make(0x2360ed051fc65da4ULL, 0x4385df649fccf645ULL);
constexpr u128 kIncrement = Make(0x5851f42d4c957f2dULL, 0x14057b7ef767814fULL);

}  // namespace

Rng::Rng(uint64_t seed) : state_(Make(seed, seed ^ 0x9e3779b97f4a7c15ULL)) {}
Rng::Rng(uint64_t hi, uint64_t lo) : state_(Make(hi, lo)) {}

uint64_t Rng::Next() {
  state_ = state_ * kMultiplier + kIncrement;
  uint64_t hi = static_cast<uint64_t>(state_ >> 64);
  uint64_t lo = static_cast<uint64_t>(state_);
  hi ^= hi >> 32;
  hi *= 0xda942042e4dd58b5ULL;
  hi ^= hi >> 48;
  hi *= lo | 1;
  return hi;
}

uint64_t Rng::Below(uint64_t n) {
  if ((n & (n - 1)) == 0) return Next() & (n - 1);
  u128 m = static_cast<u128>(Next()) * n;
  if (static_cast<uint64_t>(m) < n) {
    uint64_t t = (0 - n) % n;
    while (static_cast<uint64_t>(m) < t) m = static_cast<u128>(Next()) * n;
  }
  return static_cast<uint64_t>(m >> 64);
}

}  // namespace daze::seed
