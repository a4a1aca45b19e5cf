// The numbering rule (year, dash, four-digit sequence), compiled once and run
// in a fresh interpreter per call, as the numbering box runs it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "jsbox/jsbox.h"

namespace {

using namespace daze;

// With year 2026 and next 7 this gives "2026-0007", nine characters, which is the length the loop
// checks.
constexpr std::string_view kRule = "`${year}-${String(next).padStart(4, '0')}`";

void BM_NumberingRule(benchmark::State& state) {
  jsbox::Box box = jsbox::Box::New(jsbox::NumberingRuleOptions());
  auto prog = jsbox::Compile("numbering", kRule);
  if (!prog.ok()) {
    state.SkipWithError(prog.error().message().c_str());
    return;
  }
  int seq = 0;
  // The captured seq goes up with each call, so successive calls number different values. The
  // remainder keeps next within four digits: 9999 is followed by 0, "2026-0000", still nine
  // characters long.
  jsbox::Setup setup = [&](const Context&, jsbox::Interp& in) {
    in.SetGlobal("year", in.Number(2026));
    in.SetGlobal("next", in.Number(++seq % 10000));
  };
  auto ctx = Context::Background();
  std::vector<double> us;
  for (auto _ : state) {
    // The measured span runs from acquiring a place in the box to releasing it again, so both are
    // part of the reported percentiles.
    auto start = Clock::now();
    auto rel = box.Acquire(ctx, {});
    auto r = box.Run(ctx, *prog, {}, {}, setup);
    (*rel)();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!r.ok() || r->text.size() != 9) {
      state.SkipWithError(r.ok() ? r->text.c_str() : r.error().message().c_str());
      return;
    }
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["p50_us"] = us[us.size() / 2];
    // Integer division keeps the index below the size: 200 samples give index 198, a single sample
    // gives 0.
    state.counters["p99_us"] = us[us.size() * 99 / 100];
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NumberingRule)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NumberingRule)->UseRealTime()->Unit(benchmark::kMicrosecond)->Threads(4);

}  // namespace

BENCHMARK_MAIN();
