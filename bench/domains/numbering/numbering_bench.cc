// The numbering runtime against the bare sandbox, and a whole allocation.
//
// (a) The year rule through the runtime (checks, compile, slot, a fresh
//     interpreter with every global and helper, name, rank and state read
//     back) against Box::Run of the same compiled program with only what it
//     needs to complete (year and two trivial natives), the two in turns,
//     paced 5 ms apart and back to back. The runtime's own work is the
//     difference; the summary gives it as a share of the bare run, by wall
//     time and by the calling thread's CPU time.
// (b) AllocateDocumentNumber of "invoice" in a transaction of its own, begin
//     to commit, on the test cluster (skipped without DAZE_TEST_PGHOST).
//
//   bash bench/domains/numbering/run.sh [ROUNDS]
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "benchlib/stats.h"
#include "data/dbx/dbx.h"
#include "data/dbx/handle.h"
#include "domains/numbering/numbers/numbers.h"
#include "testlib/dbtest.h"

namespace daze {
namespace {

// Wall time, and the calling thread's CPU time (where the interpreter runs;
// steadier than wall time on a busy machine).
struct Figures {
  double p50 = 0, p99 = 0;
  double cpu_p50 = 0, cpu_p99 = 0;
};

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
std::map<std::string, std::vector<Figures>> g_results;

Date Issued() { return std::chrono::sys_days(std::chrono::year(2025) / 3 / 14); }

// The samples of one series (microseconds).
struct Samples {
  std::vector<double> us, cpu_us;

  // Times one call; returns its error text.
  template <class F>
  std::string Time(F fn) {
    auto start = Clock::now();
    double cpu_start = ThreadCpuSeconds();
    std::string err = fn();
    cpu_us.push_back((ThreadCpuSeconds() - cpu_start) * 1e6);
    us.push_back(std::chrono::duration<double>(Clock::now() - start).count() * 1e6);
    return err;
  }

  // Records p50 and p99 under `name`.
  void Record(const std::string& name) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    std::sort(cpu_us.begin(), cpu_us.end());
    g_results[name].push_back(
        {us[us.size() / 2], us[us.size() * 99 / 100], cpu_us[cpu_us.size() / 2], cpu_us[cpu_us.size() * 99 / 100]});
  }
};

// The year rule through the runtime and the same program bare, in turns, so
// that both meet the same machine (state.range(0): milliseconds between
// runs; 0: back to back).
void BM_RuntimeAndBare(benchmark::State& state) {
  const auto pause = std::chrono::milliseconds(state.range(0));
  numbers::Numbering n = numbers::Numbering::New();
  jsbox::Box box = jsbox::Box::New(jsbox::NumberingRuleOptions());
  auto prog = jsbox::Compile("script.js", "(function () {\n" + std::string(numbers::kYearRule) + "\n})()");
  if (!prog.ok()) {
    state.SkipWithError(prog.error().message().c_str());
    return;
  }
  // Only what the program needs to complete.
  jsbox::Setup setup = [](const Context&, jsbox::Interp& in) {
    in.SetGlobal("year", in.Number(2025));
    in.SetGlobal("bump", in.Function("bump", [](jsbox::Interp& in, const jsbox::Val&, std::span<const jsbox::Val>) {
      return in.Number(1);
    }));
    in.SetGlobal("pad", in.Function("pad", [](jsbox::Interp& in, const jsbox::Val&, std::span<const jsbox::Val>) {
      return in.String("0001");
    }));
  };
  Samples runtime, bare;
  int seq = 0;
  for (auto _ : state) {
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    std::string err = runtime.Time([&] {
      std::string st = "{\"counters\":{\"2025\":" + std::to_string(seq++ % 9000) + "}}";
      auto r = n.Run(Context::Background(), numbers::kYearRule, true,
                     {.Kind = "invoice", .IssueDate = Issued(), .StateJSON = st});
      return r.ok() ? std::string() : r.error().message();
    });
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    if (err.empty()) {
      err = bare.Time([&] {
        auto rel = box.Acquire(Context::Background(), {});
        auto r = box.Run(Context::Background(), *prog, {}, {}, setup);
        (*rel)();
        return r.ok() ? std::string() : r.error().message();
      });
    }
    state.SetIterationTime((runtime.us.back() + (bare.us.empty() ? 0 : bare.us.back())) * 1e-6);
    if (!err.empty()) {
      state.SkipWithError(err.c_str());
      return;
    }
  }
  const char* how = pause.count() > 0 ? " spaced" : " back to back";
  runtime.Record(std::string("runtime") + how);
  bare.Record(std::string("bare run") + how);
}

void BM_Allocate(benchmark::State& state) {
  if (!std::getenv("DAZE_TEST_PGHOST")) {
    state.SkipWithError("no test cluster (DAZE_TEST_PGHOST)");
    return;
  }
  auto db = dbtest::Migrated();
  if (!db.ok()) {
    state.SkipWithError(db.error().message().c_str());
    return;
  }
  auto pool = dbtest::OpenPool(**db);
  if (!pool.ok()) {
    state.SkipWithError(pool.error().message().c_str());
    return;
  }
  numbers::Numbering n = numbers::Numbering::New();
  auto ctx = Context::Background();
  Samples samples;
  for (auto _ : state) {
    std::string err = samples.Time([&]() -> std::string {
      auto tx = (*pool)->Begin(ctx);
      if (!tx.ok()) return tx.error().message();
      auto num = n.AllocateDocumentNumber(ctx, dbx::Handle(**tx), "invoice", Issued());
      if (!num.ok()) return num.error().message();
      Error err = (*tx)->Commit(ctx);
      return err ? err.message() : std::string();
    });
    state.SetIterationTime(samples.us.back() * 1e-6);
    if (!err.empty()) {
      state.SkipWithError(err.c_str());
      return;
    }
  }
  samples.Record("allocation");
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void Summary() {
  std::printf("\n%-26s %10s %10s %12s %12s\n", "median of rounds", "p50 us", "p99 us", "cpu p50 us", "cpu p99 us");
  std::map<std::string, Figures> med;
  for (const auto& [name, rounds] : g_results) {
    std::vector<double> v[4];
    for (const auto& f : rounds) {
      v[0].push_back(f.p50);
      v[1].push_back(f.p99);
      v[2].push_back(f.cpu_p50);
      v[3].push_back(f.cpu_p99);
    }
    Figures m{Median(v[0]), Median(v[1]), Median(v[2]), Median(v[3])};
    med[name] = m;
    std::printf("%-26s %10.1f %10.1f %12.1f %12.1f\n", name.c_str(), m.p50, m.p99, m.cpu_p50, m.cpu_p99);
  }
  for (const char* how : {" spaced", " back to back"}) {
    auto rt = med.find(std::string("runtime") + how), bare = med.find(std::string("bare run") + how);
    if (rt == med.end() || bare == med.end() || bare->second.p50 <= 0 || bare->second.cpu_p50 <= 0) continue;
    const Figures& a = rt->second;
    const Figures& b = bare->second;
    std::printf("runtime's own work%s: %.2f of the bare run by wall p50 (%.1f us), %.2f by cpu p50 (%.1f us)\n", how,
                (a.p50 - b.p50) / b.p50, a.p50 - b.p50, (a.cpu_p50 - b.cpu_p50) / b.cpu_p50, a.cpu_p50 - b.cpu_p50);
  }
}

}  // namespace
}  // namespace daze

int main(int argc, char** argv) {
  using namespace daze;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  int rounds = ::daze::bench::sized(3, 1);
  if (const char* v = std::getenv("DAZE_BENCH_ROUNDS")) rounds = std::clamp(std::atoi(v), 1, 20);
  // Each round runs every case once, in turn, so a busy machine weighs on
  // all alike.
  for (int r = 0; r < rounds; r++) {
    for (int pause : {5, 0}) {
      benchmark::RegisterBenchmark("runtime_and_bare", BM_RuntimeAndBare)
          ->Arg(pause)
          ->Iterations(pause > 0 ? ::daze::bench::sized(300, 2) : ::daze::bench::sized(2000, 2))
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("allocation", BM_Allocate)->Arg(0)->Iterations(::daze::bench::sized(2000, 2))->UseManualTime()->Unit(
        benchmark::kMicrosecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  Summary();
  benchmark::Shutdown();
  return 0;
}
