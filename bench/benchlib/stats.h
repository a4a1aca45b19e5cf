// Figures every benchmark reports.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace daze::bench {

// The p-quantile (0..1) of the samples, taken by rank.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Whether this is the test command's smoke run (DAZE_BENCH_SMOKE=1): the
// smallest setting, only to show that the benchmark still runs.
inline bool smoke() {
  const char* v = std::getenv("DAZE_BENCH_SMOKE");
  return v != nullptr && std::string(v) == "1";
}

// `full`, or `small` in a smoke run.
inline int sized(int full, int small) { return smoke() ? small : full; }

// The positive number in the variable `name`, else `fallback`.
inline int envCount(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// The load average of the last minute (0 when unknown).
inline double load1() {
  std::ifstream in("/proc/loadavg");
  double v = 0;
  in >> v;
  return v;
}

}  // namespace daze::bench
