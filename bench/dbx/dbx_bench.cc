// The primary-key read of a 100,000-row table from 8 threads: through the
// pool and the generated query layer, through the pool with the statement
// text (unnamed, parsed and planned on every call), and pgbench's select-only
// script with prepared and with unnamed statements on the same table and
// cluster. The runs take turns, so a busy machine weighs on all alike; the
// summary gives each one's median reads/s, p50 and p99 and the ratios to
// pgbench -M prepared.
//
//   bash bench/dbx/run.sh [SECONDS_PER_RUN [ROUNDS]]
//
// Needs the test cluster's environment (DAZE_TEST_PGHOST, ...) and pgbench.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "benchdbx/queries.h"
#include "dbx/codec.h"
#include "dbx/dbx.h"
#include "testlib/pgtest.h"

// Compares four ways to read one row by primary key, at a fixed number of threads. Two of them go
// through PoolRun, which times each call in this process; the other two start pgbench and take the
// latencies from its logs. Both paths end in FromLatencies and Report, which stores the figures
// under the contender's name in g_results. All share the database that Shared builds on first use.
// Summary has to come after the benchmarks have run, as it takes its medians from what they
// stored.
extern char** environ;

namespace daze {
namespace {

// Also the size of the pool and pgbench's client and thread count, so a change here applies to all
// contenders alike.
constexpr int kThreads = 8;
// PoolRun draws row numbers from 1 up to this; it belongs to scale 1 in the pgbench -i call.
constexpr int kAccounts = 100000;  // pgbench -i -s 1
constexpr std::string_view kReadSql = "SELECT abalance FROM pgbench_accounts WHERE aid = $1";

// atoi gives 0 for text that is not a number, so that falls back to 5 seconds like an unset
// variable; the upper limit is 120.
int Seconds() {
  const char* v = std::getenv("DAZE_BENCH_SECONDS");
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? std::min(n, 120) : 5;
}

struct Figures {
  double reads_per_s = 0;
  double p50_us = 0;
  double p99_us = 0;
};

// A run that ends in SkipWithError adds nothing here, so a vector can be shorter than the number
// of rounds.
std::map<std::string, std::vector<Figures>> g_results;

// Either error is empty and both pointers are set, or set-up failed and pool is null.
struct Setup {
  std::unique_ptr<pgtest::Database> db;
  std::unique_ptr<dbx::Pool> pool;
  std::string error;
};

// Runs a program to its end with output to /dev/null; its exit status.
int RunProgram(const std::vector<std::string>& argv) {
  // posix_spawnp takes non-const pointers into the caller's strings, so argv must stay alive until
  // the call returns.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The result is an error number, not -1 with errno. A program that cannot be started and one
  // killed by a signal both come back as -1, and callers take anything but 0 as failure.
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Built by the first benchmark that calls it and then kept, so the table is filled once for all
// rounds. An error is kept as well, and each benchmark that finds one skips.
Setup& Shared() {
  static Setup s = [] {
    Setup out;
    auto db = pgtest::Fresh();
    if (!db) {
      out.error = db.error().message();
      return out;
    }
    out.db = std::move(*db);
    // Creates and fills pgbench_accounts, which the reads of all four contenders need.
    if (RunProgram({"pgbench", "-i", "-q", "-s", "1", out.db->Dsn()}) != 0) {
      out.error = "pgbench -i failed";
      return out;
    }
    dbx::PoolConfig cfg{kThreads, kThreads, std::chrono::minutes(10), std::chrono::minutes(30)};
    auto pool = dbx::Pool::OpenUnmigrated(Context::Background(), out.db->Dsn(), cfg);
    if (!pool) {
      out.error = pool.error().message();
      return out;
    }
    out.pool = std::move(*pool);
    return out;
  }();
  return s;
}

// Reorders the caller's samples. The indexes round down: with 1,000 samples p50 is element 500 and
// p99 element 990, counting from 0. No samples give zeros, which avoids indexing an empty vector.
Figures FromLatencies(std::vector<double>& us, double seconds) {
  Figures f;
  if (us.empty()) return f;
  std::sort(us.begin(), us.end());
  f.reads_per_s = static_cast<double>(us.size()) / seconds;
  f.p50_us = us[us.size() / 2];
  f.p99_us = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  return f;
}

void Report(benchmark::State& state, const std::string& name, const Figures& f, double seconds) {
  // With UseManualTime the library takes the iteration's time from this call and does not measure
  // it.
  state.SetIterationTime(seconds);
  state.counters["reads_per_s"] = f.reads_per_s;
  state.counters["p50_us"] = f.p50_us;
  state.counters["p99_us"] = f.p99_us;
  g_results[name].push_back(f);
}

// 8 threads reading random rows through `read` for the run's length.
template <class Read>
Figures PoolRun(Read read, std::string* error) {
  const auto length = std::chrono::seconds(Seconds());
  // Thread t writes only to lat[t], and the main thread reads the vectors after the join, so no
  // lock is needed.
  std::vector<std::vector<double>> lat(kThreads);
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + length;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t + 1));
      std::uniform_int_distribution<int32_t> aid(1, kAccounts);
      // Space for 1,048,576 samples, about 8 MiB a thread, so growing the vector does not disturb
      // the reads before that many.
      lat[t].reserve(1 << 20);
      for (;;) {
        const auto t0 = std::chrono::steady_clock::now();
        // The same clock reading serves as deadline check and start time. No read begins after the
        // deadline, but one already under way is finished and counted.
        if (t0 >= until || failed) break;
        if (!read(aid(rng))) {
          failed = true;
          break;
        }
        const auto t1 = std::chrono::steady_clock::now();
        lat[t].push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      }
    });
  }
  for (auto& th : threads) th.join();
  // The figures are still returned after a failure, so callers must look at error before they
  // report them.
  if (failed) *error = "a read failed";
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  return FromLatencies(all, seconds);
}

void BM_QueryLayer(benchmark::State& state) {
  Setup& s = Shared();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  // One Queries object serves all threads of the run.
  benchdbx::Queries q(*s.pool);
  const Context ctx = Context::Background();
  for (auto _ : state) {
    std::string err;
    Figures f = PoolRun([&](int32_t aid) { return q.GetAccountBalance(ctx, aid).ok(); }, &err);
    if (!err.empty()) return state.SkipWithError(err.c_str());
    Report(state, "query layer", f, static_cast<double>(Seconds()));
  }
}

void BM_PoolUnnamed(benchmark::State& state) {
  Setup& s = Shared();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  const Context ctx = Context::Background();
  for (auto _ : state) {
    std::string err;
    Figures f = PoolRun(
        [&](int32_t aid) {
          std::array<dbx::Param, 1> args{dbx::EncInt32(aid)};
          // Err() tests true on failure, so the negation gives PoolRun the success flag it
          // expects. The balance itself is not used.
          return !s.pool->QueryRow(ctx, kReadSql, args).Err();
        },
        &err);
    if (!err.empty()) return state.SkipWithError(err.c_str());
    Report(state, "pool, statement text", f, static_cast<double>(Seconds()));
  }
}

// pgbench's select-only script with per-transaction logs, read back for the
// latencies (microseconds, the third field).
void Pgbench(benchmark::State& state, const std::string& mode) {
  Setup& s = Shared();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  for (auto _ : state) {
    std::string dir = "/tmp/daze-bench-dbx." + std::to_string(getpid());
    // Logs left by an earlier run under the same process id would otherwise be counted as samples.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const int secs = Seconds();
    int rc = RunProgram({"pgbench", "-n", "-S", "-M", mode, "-c", std::to_string(kThreads), "-j",
                         std::to_string(kThreads), "-T", std::to_string(secs), "-l", "--log-prefix=" + dir + "/pgb",
                         s.db->Dsn()});
    std::vector<double> us;
    // With several threads pgbench writes several log files, so the samples of the whole directory
    // are pooled before the percentiles are taken.
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      std::ifstream in(e.path());
      long client = 0, tx = 0, script = 0, epoch = 0, epoch_us = 0;
      double lat = 0;
      while (in >> client >> tx >> lat >> script >> epoch >> epoch_us) us.push_back(lat);
    }
    std::filesystem::remove_all(dir);
    if (rc != 0 || us.empty()) return state.SkipWithError("pgbench failed");
    Figures f = FromLatencies(us, static_cast<double>(secs));
    Report(state, "pgbench -M " + mode, f, static_cast<double>(secs));
  }
}

// Takes a copy because it sorts. For an even count it returns the upper of the two middle values:
// 10, 20, 30, 40 gives 30.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Summary() {
  // The medians are taken figure by figure, so p50 and p99 in one row may come from different
  // rounds.
  auto median = [](const std::string& name) {
    Figures m;
    const auto& runs = g_results[name];
    std::vector<double> r, p50, p99;
    for (const Figures& f : runs) {
      r.push_back(f.reads_per_s);
      p50.push_back(f.p50_us);
      p99.push_back(f.p99_us);
    }
    m.reads_per_s = Median(r);
    m.p50_us = Median(p50);
    m.p99_us = Median(p99);
    return m;
  };
  const Figures ref = median("pgbench -M prepared");
  std::printf("\nmedian over rounds (%d threads, %d s per run)\n", kThreads, Seconds());
  std::printf("%-24s %12s %9s %9s %16s\n", "", "reads/s", "p50 us", "p99 us", "x pgbench prep.");
  // Looked up in g_results by exact text, so these must stay equal to the names passed to Report.
  for (const char* name : {"query layer", "pool, statement text", "pgbench -M prepared", "pgbench -M extended"}) {
    Figures f = median(name);
    std::printf("%-24s %12.0f %9.1f %9.1f %16.2f\n", name, f.reads_per_s, f.p50_us, f.p99_us,
                ref.reads_per_s > 0 ? f.reads_per_s / ref.reads_per_s : 0.0);
  }
}

}  // namespace
}  // namespace daze

int main(int argc, char** argv) {
  using namespace daze;
  benchmark::Initialize(&argc, argv);
  int rounds = 3;
  // Values are forced into 1 to 20: 0 or plain text gives 1 round, 50 gives 20.
  if (const char* v = std::getenv("DAZE_BENCH_ROUNDS")) rounds = std::clamp(std::atoi(v), 1, 20);
  // Each round runs every contender once, in turn.
  for (int r = 0; r < rounds; r++) {
    // One iteration is already a full timed run, so the count is fixed at 1 to keep the library
    // from repeating it.
    benchmark::RegisterBenchmark("query_layer", BM_QueryLayer)->Iterations(1)->UseManualTime();
    benchmark::RegisterBenchmark("pool_statement_text", BM_PoolUnnamed)->Iterations(1)->UseManualTime();
    benchmark::RegisterBenchmark("pgbench_prepared", [](benchmark::State& s) { Pgbench(s, "prepared"); })
        ->Iterations(1)
        ->UseManualTime();
    benchmark::RegisterBenchmark("pgbench_extended", [](benchmark::State& s) { Pgbench(s, "extended"); })
        ->Iterations(1)
        ->UseManualTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  Summary();
  benchmark::Shutdown();
  // The pool is connected to the database, so it is let go first.
  daze::Shared().pool.reset();
  daze::Shared().db.reset();
  return 0;
}
