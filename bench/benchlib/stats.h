// Figures every benchmark reports.
#pragma once

#include <algorithm>
#include <vector>

namespace daze::bench {

// The p-quantile (0..1) of the samples, taken by rank.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace daze::bench
