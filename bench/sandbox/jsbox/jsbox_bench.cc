// The numbering rule (year, dash, four-digit sequence), compiled once and run
// in a fresh interpreter per call, as the numbering box runs it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "benchlib/stats.h"
#include "sandbox/jsbox/jsbox.h"

namespace {

using namespace daze;

constexpr std::string_view kRule = "`${year}-${String(next).padStart(4, '0')}`";

// state.range(0): milliseconds between runs (0: back to back). Calls paced
// like document numbering let the box prepare fresh contexts in between.
void BM_NumberingRule(benchmark::State& state) {
  const auto pause = std::chrono::milliseconds(state.range(0));
  jsbox::Box box = jsbox::Box::New(jsbox::NumberingRuleOptions());
  auto prog = jsbox::Compile("numbering", kRule);
  if (!prog.ok()) {
    state.SkipWithError(prog.error().message().c_str());
    return;
  }
  int seq = 0;
  jsbox::Setup setup = [&](const Context&, jsbox::Interp& in) {
    in.SetGlobal("year", in.Number(2026));
    in.SetGlobal("next", in.Number(++seq % 10000));
  };
  auto ctx = Context::Background();
  std::vector<double> us;
  for (auto _ : state) {
    if (pause.count() > 0) {
      state.PauseTiming();
      std::this_thread::sleep_for(pause);
      state.ResumeTiming();
    }
    auto start = Clock::now();
    auto rel = box.Acquire(ctx, {});
    auto r = box.Run(ctx, *prog, {}, {}, setup);
    (*rel)();
    auto took = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(took);
    us.push_back(took * 1e6);
    if (!r.ok() || r->text.size() != 9) {
      state.SkipWithError(r.ok() ? r->text.c_str() : r.error().message().c_str());
      return;
    }
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NumberingRule)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NumberingRule)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond)->Threads(4);
BENCHMARK(BM_NumberingRule)->Arg(20)->Iterations(::daze::bench::sized(300, 2))->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
