// The seeder's client side against a running daemon (bench/seed/run.sh
// starts one): 10,000 GET /livez through the seeder's API client with eight
// parallel workers, beside wrk with eight connections on the same path.
// Counters: requests/s of each, the client's share of wrk's rate, and the
// connections the client opened (goal: at least 70 % of wrk's rate with no
// more than 16 connections).
//
//   DAZE_BENCH_BASE_URL=http://127.0.0.1:8080 bench_seed
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "seed/parallel.h"
#include "seed/seed.h"

namespace daze::seed {
namespace {

std::string BaseURL() {
  const char* u = std::getenv("DAZE_BENCH_BASE_URL");
  return u ? u : std::string(kDefaultBaseURL);
}

double g_wrk_rps = 0;

void BM_WrkLivez(benchmark::State& state) {
  const std::string cmd = "wrk -t4 -c8 -d5s " + BaseURL() + "/livez 2>&1";
  double rps = 0;
  for (auto _ : state) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
      state.SkipWithError("wrk did not start");
      return;
    }
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
      double v = 0;
      if (std::sscanf(line, " Requests/sec: %lf", &v) == 1) rps = v;
    }
    if (pclose(p) != 0 || rps <= 0) {
      state.SkipWithError("wrk failed");
      return;
    }
  }
  g_wrk_rps = rps;
  state.counters["req_per_s"] = rps;
  state.counters["connections"] = 8;
}

void BM_ClientLivez(benchmark::State& state) {
  constexpr int kRequests = 10000;
  std::vector<int> plan(kRequests);
  double rps = 0;
  int64_t opened = 0;
  for (auto _ : state) {
    ApiClient client(BaseURL());
    std::vector<Nothing> out;
    auto start = std::chrono::steady_clock::now();
    Error err = InParallel(Context::Background(), plan,
                           [&client](const Context& ctx, int) -> Result<Nothing> {
                             auto body = client.Do(ctx, "GET", "/livez", nullptr, 200);
                             if (!body.ok()) return body.error();
                             return Nothing{};
                           },
                           &out);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (err) {
      state.SkipWithError(err.message().c_str());
      return;
    }
    rps = kRequests / secs;
    opened = client.ConnectionsOpened();
  }
  state.counters["req_per_s"] = rps;
  state.counters["connections"] = static_cast<double>(opened);
  if (g_wrk_rps > 0) state.counters["share_of_wrk"] = rps / g_wrk_rps;
}

BENCHMARK(BM_WrkLivez)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientLivez)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace daze::seed

BENCHMARK_MAIN();
