// The seeder's one random source: PCG with a 128-bit state and DXSM output.
// Every value of a seeded data set comes from it in a fixed order, so a seed
// reproduces the data set.
#pragma once

#include <cstdint>
#include <utility>

namespace daze::seed {

class Rng {
 public:
  // State: high half `seed`, low half `seed` XOR 0x9e3779b97f4a7c15.
  explicit Rng(uint64_t seed);
  // State: high half `hi`, low half `lo`.
  Rng(uint64_t hi, uint64_t lo);

  // Steps the state and returns the output of the new state.
  uint64_t Next();
  // A uniform draw from 0 to n-1 (n at least 1); a power of two takes one
  // output, any other n one or more (rejection of the biased low range).
  uint64_t Below(uint64_t n);
  // Shuffles n elements through swap(i, j): one draw for each i from n-1
  // down to 1, j = Below(i + 1).
  template <class Swap>
  void Shuffle(uint64_t n, Swap&& swap) {
    for (uint64_t i = n; i-- > 1;) swap(i, Below(i + 1));
  }
  template <class Vec>
  void ShuffleVector(Vec& v) {
    Shuffle(v.size(), [&v](uint64_t i, uint64_t j) {
      using std::swap;
      swap(v[i], v[j]);
    });
  }

 private:
  unsigned __int128 state_;
};

}  // namespace daze::seed
