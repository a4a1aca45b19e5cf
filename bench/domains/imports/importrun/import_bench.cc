// Import programs: the first run of a process a while after its start, in a
// fresh process per sample as after a start of the server; a run of an empty
// program once the libraries are compiled (a fresh interpreter with SheetJS
// and the bootstrap run in it), back to back and paced; a run that
// round-trips a workbook through the library, and a
// program making 1,000 api.get calls against a real copy of daze beside
// 1,000 plain client calls to the same path.
//
// The calls need the test cluster's environment (DAZE_TEST_PGHOST, ...; see
// bench/domains/imports/importrun/run.sh); without it they are skipped.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/ids/ids.h"
#include "benchlib/stats.h"
#include "domains/imports/importrun/importrun.h"
#include "net/httpclient/httpclient.h"
#include "testlib/dbtest.h"

namespace {

using namespace daze;
namespace fs = std::filesystem;

void Percentiles(benchmark::State& state, std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
}

// What the server does for import runs at its start, and at its end.
void StartOfServer() { importrun::StartPreparing(Context::Background()); }
void EndOfServer() { importrun::StopPreparing(); }

// Times runs of `script` (without API calls) after a first run, which
// compiles the libraries.
void TimeRuns(benchmark::State& state, const std::string& script, Clock::duration pause = {}) {
  StartOfServer();
  auto ctx = Context::Background();
  auto [first, first_err] = importrun::Run(ctx, {.script = "0", .base_url = "http://127.0.0.1:9/"});
  if (first_err || first.failed) {
    state.SkipWithError(first_err ? first_err.message().c_str() : first.failed->Text().c_str());
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    if (pause > Clock::duration::zero()) {
      state.PauseTiming();
      std::this_thread::sleep_for(pause);
      state.ResumeTiming();
    }
    auto start = Clock::now();
    auto [res, err] = importrun::Run(ctx, {.script = script, .base_url = "http://127.0.0.1:9/"});
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (err || res.failed) {
      state.SkipWithError(err ? err.message().c_str() : res.failed->Text().c_str());
      return;
    }
  }
  Percentiles(state, ms);
}

// state.range(0): milliseconds between runs (0: back to back); paced runs
// are what users give the sandbox, time to prepare the next context.
void BM_ImportEmptyRun(benchmark::State& state) {
  TimeRuns(state, "0", std::chrono::milliseconds(state.range(0)));
}
BENCHMARK(BM_ImportEmptyRun)->Arg(0)->Iterations(::daze::bench::sized(200, 2))->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportEmptyRun)->Arg(100)->Iterations(::daze::bench::sized(100, 2))->UseRealTime()->Unit(benchmark::kMillisecond);

// The first run of a process: a child process per sample (this binary with
// --first-run=<ms>) does what the server does at its start when imports are
// on, waits state.range(0) ms as a first user would (0: the run arrives with
// the start) and times one empty run.
constexpr std::string_view kFirstRunFlag = "--first-run=";

std::string self_path;

// The child's side: prints the first run's milliseconds; status 1 when it
// failed.
int FirstRunChild(int delay_ms) {
  StartOfServer();
  std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  auto start = Clock::now();
  auto [res, err] = importrun::Run(Context::Background(), {.script = "0", .base_url = "http://127.0.0.1:9/"});
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  EndOfServer();
  if (err || res.failed) {
    std::fprintf(stderr, "%s\n", err ? err.message().c_str() : res.failed->Text().c_str());
    return 1;
  }
  std::printf("%.3f\n", ms);
  return 0;
}

void BM_ImportFirstRunAfterStart(benchmark::State& state) {
  std::vector<double> ms;
  const std::string arg = std::string(kFirstRunFlag) + std::to_string(state.range(0));
  for (auto _ : state) {
    int out[2];
    if (::pipe(out) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::execl(self_path.c_str(), self_path.c_str(), arg.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) {
      state.SkipWithError("the child's first run failed");
      return;
    }
    ms.push_back(std::stod(text));
    state.SetIterationTime(ms.back() / 1000);
  }
  Percentiles(state, ms);
}
BENCHMARK(BM_ImportFirstRunAfterStart)->Arg(1000)->Iterations(::daze::bench::sized(20, 2))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportFirstRunAfterStart)->Arg(0)->Iterations(::daze::bench::sized(10, 1))->UseManualTime()->Unit(benchmark::kMillisecond);

// A program that works: it builds a workbook of 5,000 rows, writes it as
// XLSX and reads it back, all in the library's code, so that the figure
// shows what the engine's optimizing tiers do for a longer run.
void BM_ImportWorkbookRoundTrip(benchmark::State& state) {
  TimeRuns(state, R"(
    const rows = [['id', 'name', 'amount', 'date']];
    for (let i = 0; i < 5000; i++) rows.push([i, 'Article ' + i, i * 1.25, new Date(Date.UTC(2026, 0, 1 + i % 365))]);
    const wb = XLSX.utils.book_new();
    XLSX.utils.book_append_sheet(wb, XLSX.utils.aoa_to_sheet(rows), 'S');
    const back = XLSX.read(XLSX.write(wb, {type: 'array', bookType: 'xlsx'}), {type: 'array'});
    const got = XLSX.utils.sheet_to_json(back.Sheets.S, {header: 1, raw: true});
    if (got.length !== rows.length) throw new Error('rows lost: ' + got.length);
    got.length
  )");
}
BENCHMARK(BM_ImportWorkbookRoundTrip)->Iterations(::daze::bench::sized(10, 2))->UseRealTime()->Unit(benchmark::kMillisecond);

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A copy of daze on a fresh database of the test cluster, started once.
class Copy {
 public:
  // Stopped and removed when the program exits.
  static Copy* Get() {
    static std::unique_ptr<Copy> copy = [] {
      auto c = std::unique_ptr<Copy>(new Copy());
      if (!c->Start()) c.reset();
      return c;
    }();
    return copy.get();
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  ~Copy() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

 private:
  bool Start() {
    if (!std::getenv("DAZE_TEST_PGHOST")) return false;
    auto db = dbtest::Migrated();
    if (!db.ok()) return false;
    db_ = std::move(*db);
    dir_ = fs::temp_directory_path() / ("daze-import-bench-" + ids::New());
    fs::create_directories(dir_);
    port_ = FreePort();
    std::ofstream(dir_ / "daze.ini") << "[server]\nlisten = 127.0.0.1:" << port_
                                     << "\nmetrics_listen = 127.0.0.1:" << FreePort() << "\ncopy = true\n";
    const char* bin_dir = std::getenv("DAZE_BINARY_DIR");
    std::string bin = std::string(bin_dir ? bin_dir : ".") + "/src/cmd/daze/daze";
    std::string config = (dir_ / "daze.ini").string(), log = (dir_ / "stderr.log").string();
    std::string dsn = db_->Dsn();
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::setenv("NUV_DB", dsn.c_str(), 1);
      ::execl(bin.c_str(), bin.c_str(), "-config", config.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    httpclient::Client probe({.timeout = std::chrono::seconds(1)});
    for (int i = 0; i < 600; ++i) {
      auto r = probe.Get(Context::Background(), Base() + "readyz");
      if (r.ok() && r->status == 200) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  std::unique_ptr<pgtest::Database> db_;
  fs::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

constexpr int kCalls = 1000;

void BM_Import1000Gets(benchmark::State& state) {
  Copy* copy = Copy::Get();
  if (!copy) {
    state.SkipWithError("no copy of daze (run bench/domains/imports/importrun/run.sh)");
    return;
  }
  // The program times its loop itself: the calls alone, without the start
  // of the run (BM_ImportEmptyRun).
  const std::string script = "const t0 = Date.now(); for (let i = 0; i < " + std::to_string(kCalls) +
                             "; i++) api.get('/v1/companies', {limit: 1}); log(Date.now() - t0);";
  double loop_ms = 0;
  for (auto _ : state) {
    auto [res, err] = importrun::Run(Context::Background(), {.script = script, .base_url = copy->Base()});
    if (err || res.failed || res.calls.size() != kCalls || res.calls.back().status != 200 || res.log.empty()) {
      state.SkipWithError(err ? err.message().c_str() : res.failed ? res.failed->Text().c_str() : "a call failed");
      return;
    }
    loop_ms += std::stod(res.log.back());
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
  if (loop_ms > 0) state.counters["calls_per_s_in_loop"] = 1000.0 * kCalls * state.iterations() / loop_ms;
}
BENCHMARK(BM_Import1000Gets)->Iterations(::daze::bench::sized(5, 2))->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Plain1000Gets(benchmark::State& state) {
  Copy* copy = Copy::Get();
  if (!copy) {
    state.SkipWithError("no copy of daze (run bench/domains/imports/importrun/run.sh)");
    return;
  }
  httpclient::Client client({.timeout = std::chrono::seconds(120), .max_body = importrun::kMaxBodyBytes});
  httpclient::Request req{.method = "GET", .url = copy->Base() + "v1/companies?limit=1",
                          .headers = {{"Accept", "application/json"}}};
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      auto r = client.Do(Context::Background(), req);
      if (!r.ok() || r->status != 200) {
        state.SkipWithError("a call failed");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_Plain1000Gets)->Iterations(::daze::bench::sized(5, 2))->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  self_path = "/proc/self/exe";
  if (argc == 2 && std::strncmp(argv[1], kFirstRunFlag.data(), kFirstRunFlag.size()) == 0) {
    return FirstRunChild(std::atoi(argv[1] + kFirstRunFlag.size()));
  }
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) self_path.assign(buf, static_cast<size_t>(n));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
