// Header storage: appending a field costs the same however many came before
// (a request may carry hundreds), so the time per field stays flat as the
// count grows.

#include <benchmark/benchmark.h>

#include <string>

#include "net/http/http.h"

namespace {

void BM_HeadersAdd(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    daze::http::Headers h;
    for (int i = 0; i < n; ++i) h.Add(i % 2 ? "X-Same" : "x-same", "v");
    benchmark::DoNotOptimize(h.size());
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_HeadersAdd)->RangeMultiplier(8)->Range(64, 32768)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
