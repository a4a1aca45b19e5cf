// Cost of a log call: below the level, and formatting a typical line (the
// writer discards it, so the figure leaves out the write to standard error).

#include <benchmark/benchmark.h>

#include <string>

#include "base/logging/logging.h"

namespace {

using daze::logging::Level;

void BM_Disabled(benchmark::State& state) {
  daze::logging::SetLevel(Level::kInfo);
  std::string id = "0190f1c2-7a3b-7c4d-8e5f-0123456789ab";
  for (auto _ : state) {
    daze::logging::Debug("statement recomputed", {{"employee_id", id}, {"count", 12}});
  }
}
BENCHMARK(BM_Disabled);

void BM_Line(benchmark::State& state) {
  daze::logging::SetLevel(Level::kInfo);
  size_t bytes = 0;
  daze::logging::SetWriter([&](std::string_view line) { bytes += line.size(); });
  std::string id = "0190f1c2-7a3b-7c4d-8e5f-0123456789ab";
  for (auto _ : state) {
    daze::logging::Info("request completed", {{"method", "GET"},
                                               {"path", "/v1/projects"},
                                               {"status", 200},
                                               {"duration_ms", 3},
                                               {"user_agent", "Mozilla/5.0 (X11; Linux x86_64)"},
                                               {"employee_id", id}});
  }
  daze::logging::SetWriter(nullptr);
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_Line);

void BM_ErrorGroup(benchmark::State& state) {
  daze::logging::SetWriter([](std::string_view) {});
  daze::Error err = daze::Wrap(daze::Error::New("connection refused"), "open pool");
  for (auto _ : state) daze::logging::Error("database open failed", {daze::logging::Err(err)});
  daze::logging::SetWriter(nullptr);
}
BENCHMARK(BM_ErrorGroup);

}  // namespace

BENCHMARK_MAIN();
