// What the protocol benchmarks share: ids derived in SQL and percentiles.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace daze::handlers::bench {

// A UUIDv7-shaped id derived from the text of the SQL expression.
inline std::string V7(const std::string& expr) {
  return "overlay(overlay(md5(" + expr + ") placing '7' from 13) placing '8' from 17)::uuid";
}

// The value at the fraction p of the sorted values.
inline double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace daze::handlers::bench
