// The primary-key read of a 100,000-row table from 8 and from 32 clients
// (DAZE_BENCH_CLIENTS, a list, sets others): through the
// pool and the generated query layer, through the pool with the statement
// text (unnamed, parsed and planned on every call), and pgbench's select-only
// script with prepared and with unnamed statements on the same table and
// cluster. The runs take turns, so a busy machine weighs on all alike; the
// summary gives, per number of clients, each one's median reads/s, p50 and
// p99 and the ratios to pgbench -M prepared. The pool has one connection per
// client thread.
//
//   bash bench/data/dbx/run.sh [SECONDS_PER_RUN [ROUNDS]]
//
// Needs the test cluster's environment (DAZE_TEST_PGHOST, ...) and pgbench.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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
#include "data/dbx/codec.h"
#include "data/dbx/dbx.h"
#include "testlib/pgtest.h"

// Measures one primary-key read four ways and prints the results side by side. main registers each
// way once per round and client count, and a wrapper sets g_clients just before the benchmark
// function runs. The first benchmark to call Shared fills a database and opens the pools, which
// later ones reuse. Latencies pass through FromLatencies into a Figures, which Report shows as
// counters and appends to g_results. Summary reads g_results once the runs have ended.
extern char** environ;

namespace daze {
namespace {

// Keeps the numbers from 1 to 256, in order and with repeats. In "8, 32" the gap between comma and
// space is an empty piece, which atoi turns into 0 and the range check drops. If nothing valid
// remains, no benchmark is registered and no summary printed.
std::vector<int> Clients() {
  std::vector<int> out;
  const char* v = std::getenv("DAZE_BENCH_CLIENTS");
  std::string list = v && *v ? v : "8 32";
  for (size_t i = 0; i < list.size();) {
    size_t j = list.find_first_of(" ,", i);
    if (j == std::string::npos) j = list.size();
    int n = std::atoi(list.substr(i, j - i).c_str());
    if (n > 0 && n <= 256) out.push_back(n);
    i = j + 1;
  }
  return out;
}
// PoolRun, Pgbench and Key all read this, so it must not change while a run's threads are alive.
int g_clients = 8;  // the clients of the run in progress
// Upper bound of the random aid in PoolRun; it has to match the scale Shared passes to pgbench -i.
constexpr int kAccounts = 100000;  // pgbench -i -s 1
constexpr std::string_view kReadSql = "SELECT abalance FROM pgbench_accounts WHERE aid = $1";

// Unset, non-numeric, zero and negative values give 5 seconds; 300 is cut to 120.
int Seconds() {
  const char* v = std::getenv("DAZE_BENCH_SECONDS");
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? std::min(n, 120) : 5;
}

struct Figures {
  double reads_per_s = 0;
  double p50_us = 0;
  double p99_us = 0;
  double cpu_us = 0;  // the client's CPU time (user and system) per read
};

// User and system CPU time of `who` so far, in microseconds.
double CpuMicros(int who) {
  // Zeroed first, so a failed getrusage counts as no CPU time. A timeval of 2 s and 500,000 us
  // becomes 2,500,000.
  rusage u{};
  getrusage(who, &u);
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return us(u.ru_utime) + us(u.ru_stime);
}

std::map<std::string, std::vector<Figures>> g_results;

// Puts the client count in front, as in "32 query layer", so that runs at different counts keep
// separate medians.
std::string Key(const std::string& name) { return std::to_string(g_clients) + " " + name; }

// A non-empty error means set-up stopped part way and pools may lack entries, so benchmarks check
// it before they use db or pools.
struct Setup {
  std::unique_ptr<pgtest::Database> db;
  std::map<int, std::unique_ptr<dbx::Pool>> pools;  // by clients
  std::string error;
};

// Runs a program to its end with output to /dev/null; its exit status.
int RunProgram(const std::vector<std::string>& argv) {
  // The pointers borrow the strings in argv, which outlive the spawn; the array has to end in a
  // null pointer.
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
  if (rc != 0) return -1;
  int status = 0;
  // A signal can interrupt the wait. Trying again gets the child reaped, which Pgbench relies on,
  // because RUSAGE_CHILDREN counts only children that were waited for.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The initialiser of the local static runs the set-up once, at the first call. A failure stays in
// error and is not retried, so later benchmarks skip with the same message.
Setup& Shared() {
  static Setup s = [] {
    Setup out;
    auto db = pgtest::Fresh();
    if (!db) {
      out.error = db.error().message();
      return out;
    }
    out.db = std::move(*db);
    if (RunProgram({"pgbench", "-i", "-q", "-s", "1", out.db->Dsn()}) != 0) {
      out.error = "pgbench -i failed";
      return out;
    }
    // The pools are opened up front, so that no timed run includes a call to OpenUnmigrated.
    for (int clients : Clients()) {
      dbx::PoolConfig cfg{clients, clients, std::chrono::minutes(10), std::chrono::minutes(30)};
      auto pool = dbx::Pool::OpenUnmigrated(Context::Background(), out.db->Dsn(), cfg);
      if (!pool) {
        out.error = pool.error().message();
        return out;
      }
      out.pools[clients] = std::move(*pool);
    }
    return out;
  }();
  return s;
}

// Sorts the caller's vector in place and picks percentiles by index: of 200 samples, p50 is
// element 100 and p99 element 198, counting from 0. Empty input returns zeros before anything is
// indexed.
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
  state.SetIterationTime(seconds);
  state.counters["reads_per_s"] = f.reads_per_s;
  state.counters["p50_us"] = f.p50_us;
  state.counters["p99_us"] = f.p99_us;
  state.counters["cpu_us"] = f.cpu_us;
  g_results[Key(name)].push_back(f);
}

// 8 threads reading random rows through `read` for the run's length.
template <class Read>
Figures PoolRun(Read read, std::string* error) {
  const auto length = std::chrono::seconds(Seconds());
  // One vector per client thread, so samples need no lock; they are merged after the join.
  std::vector<std::vector<double>> lat(g_clients);
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  const double cpu_start = CpuMicros(RUSAGE_SELF);
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + length;
  for (int t = 0; t < g_clients; t++) {
    threads.emplace_back([&, t] {
      // Fixed seeds give each thread its own sequence of rows and repeat those sequences in every
      // round.
      std::mt19937 rng(static_cast<unsigned>(t + 1));
      std::uniform_int_distribution<int32_t> aid(1, kAccounts);
      lat[t].reserve(1 << 20);
      for (;;) {
        const auto t0 = std::chrono::steady_clock::now();
        // Checked before each read, so a read that starts just before the deadline still completes
        // and counts. The flag stops the other threads after one has failed.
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
  if (failed) *error = "a read failed";
  // Taken after the join, so the rate also covers the time of reads that ran past the deadline.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  // Read before FromLatencies sorts, so the sort is not charged to the reads. 10,000,000 us over
  // 500,000 reads gives 20 us each.
  const double cpu = CpuMicros(RUSAGE_SELF) - cpu_start;
  Figures f = FromLatencies(all, seconds);
  if (!all.empty()) f.cpu_us = cpu / static_cast<double>(all.size());
  return f;
}

void BM_QueryLayer(benchmark::State& state) {
  Setup& s = Shared();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  benchdbx::Queries q(*s.pools[g_clients]);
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
          return !s.pools[g_clients]->QueryRow(ctx, kReadSql, args).Err();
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
    // The process id keeps concurrent benchmark processes apart, and clearing the directory first
    // keeps old logs out of the samples.
    std::string dir = "/tmp/daze-bench-dbx." + std::to_string(getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const int secs = Seconds();
    const double cpu_start = CpuMicros(RUSAGE_CHILDREN);
    // As many pgbench threads as connections, to match the one thread per client of PoolRun.
    int rc = RunProgram({"pgbench", "-n", "-S", "-M", mode, "-c", std::to_string(g_clients), "-j",
                         std::to_string(g_clients), "-T", std::to_string(secs), "-l", "--log-prefix=" + dir + "/pgb",
                         s.db->Dsn()});
    std::vector<double> us;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      std::ifstream in(e.path());
      long client = 0, tx = 0, script = 0, epoch = 0, epoch_us = 0;
      double lat = 0;
      while (in >> client >> tx >> lat >> script >> epoch >> epoch_us) us.push_back(lat);
    }
    std::filesystem::remove_all(dir);
    if (rc != 0 || us.empty()) return state.SkipWithError("pgbench failed");
    Figures f = FromLatencies(us, static_cast<double>(secs));
    // RunProgram has already waited for pgbench, so its CPU time is in the children's total by
    // now.
    f.cpu_us = (CpuMicros(RUSAGE_CHILDREN) - cpu_start) / static_cast<double>(us.size());
    Report(state, "pgbench -M " + mode, f, static_cast<double>(secs));
  }
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Sets g_clients because Key builds the lookup name from it.
void Summary(int clients) {
  g_clients = clients;
  // Each figure gets its own median, so one row can combine values from different rounds. A name
  // without a completed run yields zeros.
  auto median = [](const std::string& name) {
    Figures m;
    const auto& runs = g_results[Key(name)];
    std::vector<double> r, p50, p99, cpu;
    for (const Figures& f : runs) {
      r.push_back(f.reads_per_s);
      p50.push_back(f.p50_us);
      p99.push_back(f.p99_us);
      cpu.push_back(f.cpu_us);
    }
    m.reads_per_s = Median(r);
    m.p50_us = Median(p50);
    m.p99_us = Median(p99);
    m.cpu_us = Median(cpu);
    return m;
  };
  const Figures ref = median("pgbench -M prepared");
  std::printf("\nmedian over rounds (%d clients, %d s per run)\n", g_clients, Seconds());
  std::printf("%-24s %12s %9s %9s %16s %14s\n", "", "reads/s", "p50 us", "p99 us", "x pgbench prep.",
              "client CPU us");
  // These must equal the names given to Report letter for letter, or the row shows zeros.
  for (const char* name : {"query layer", "pool, statement text", "pgbench -M prepared", "pgbench -M extended"}) {
    Figures f = median(name);
    std::printf("%-24s %12.0f %9.1f %9.1f %16.2f %14.2f\n", name, f.reads_per_s, f.p50_us, f.p99_us,
                ref.reads_per_s > 0 ? f.reads_per_s / ref.reads_per_s : 0.0, f.cpu_us);
  }
}

}  // namespace
}  // namespace daze

int main(int argc, char** argv) {
  using namespace daze;
  benchmark::Initialize(&argc, argv);
  int rounds = 3;
  if (const char* v = std::getenv("DAZE_BENCH_ROUNDS")) rounds = std::clamp(std::atoi(v), 1, 20);
  // Each round runs every contender once, in turn, at each number of clients.
  for (int r = 0; r < rounds; r++) {
    for (int clients : Clients()) {
      // The benchmarks run only after all are registered, so the count is captured by value and
      // stored in g_clients when the run starts.
      auto at = [clients](void (*fn)(benchmark::State&)) {
        return [clients, fn](benchmark::State& s) {
          g_clients = clients;
          fn(s);
        };
      };
      const std::string c = "/clients:" + std::to_string(clients);
      benchmark::RegisterBenchmark(("query_layer" + c).c_str(), at(BM_QueryLayer))->Iterations(1)->UseManualTime();
      benchmark::RegisterBenchmark(("pool_statement_text" + c).c_str(), at(BM_PoolUnnamed))
          ->Iterations(1)
          ->UseManualTime();
      benchmark::RegisterBenchmark(("pgbench_prepared" + c).c_str(),
                                   at([](benchmark::State& s) { Pgbench(s, "prepared"); }))
          ->Iterations(1)
          ->UseManualTime();
      benchmark::RegisterBenchmark(("pgbench_extended" + c).c_str(),
                                   at([](benchmark::State& s) { Pgbench(s, "extended"); }))
          ->Iterations(1)
          ->UseManualTime();
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  for (int clients : Clients()) Summary(clients);
  benchmark::Shutdown();
  // The pools hold connections to the database, so they are released before it.
  daze::Shared().pools.clear();
  daze::Shared().db.reset();
  return 0;
}
