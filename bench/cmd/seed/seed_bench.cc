// The seeder's client side against a running daemon (bench/cmd/seed/run.sh
// starts one): 10,000 GET /livez through the seeder's API client with eight
// parallel workers, beside wrk with eight connections on the same path.
// Counters: requests/s of each, the client's share of wrk's rate, and the
// connections the client opened (goal: at least 70 % of wrk's rate with no
// more than 16 connections).
//
// With NUV_SEED_BENCH set (and DAZE_BENCH_SEED_DSN naming an empty database,
// which run.sh prepares), a whole large seed: a daze of its own on that
// database with the offline holiday service, then `daze seed -scale large
// -seed 1`. Counters: total seconds, each step's seconds (from the progress
// lines), the server's requests per second, and the seeder's own CPU time
// over its wall time (goals: under ten minutes on two cores, under 5 % CPU).
//
//   DAZE_BENCH_BASE_URL=http://127.0.0.1:8080 bench_seed
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <thread>

#include "benchlib/stats.h"
#include "cmd/seed/parallel.h"
#include "cmd/seed/seed.h"
#include "testlib/holidayfake/holidayfake.h"

extern char** environ;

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
BENCHMARK(BM_ClientLivez)->Iterations(::daze::bench::sized(3, 2))->UseRealTime()->Unit(benchmark::kMillisecond);

// A child process with the given environment added; its pid, or -1.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int stderr_fd) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> all(env);
  for (char** e = environ; *e; ++e) all.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : all) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stderr_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stderr_fd, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// The sum of the server's request counters.
double RequestsServed(const std::string& metrics_url) {
  ApiClient c(metrics_url);
  auto got = c.DoAny(Context::Background(), "/metrics");
  if (!got.ok() || got->status != 200) return -1;
  double sum = 0;
  std::istringstream in(got->body);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("nuv_http_requests_total")) continue;
    sum += std::strtod(line.substr(line.rfind(' ') + 1).c_str(), nullptr);
  }
  return sum;
}

void BM_SeedLarge(benchmark::State& state) {
  const char* dsn = std::getenv("DAZE_BENCH_SEED_DSN");
  const char* daze = std::getenv("DAZE_BENCH_BINARY");
  if (!std::getenv("NUV_SEED_BENCH") || !dsn || !daze) {
    state.SkipWithError("NUV_SEED_BENCH, DAZE_BENCH_SEED_DSN and DAZE_BENCH_BINARY not set (bench/cmd/seed/run.sh sets them)");
    return;
  }
  auto holidays = holidayfake::Service::Start();
  if (!holidays.ok()) {
    state.SkipWithError(holidays.error().message().c_str());
    return;
  }
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("daze-seed-large-" + std::to_string(::getpid()));
  fs::create_directories(dir / "blobs");
  const int port = 20000 + static_cast<int>(::getpid() % 5000), mport = port + 5000;
  {
    std::ofstream ini(dir / "daze.ini");
    ini << "[server]\nlisten = 127.0.0.1:" << port << "\nmetrics_listen = 127.0.0.1:" << mport
        << "\nauth = off\n\n[storage]\nblob_dir = " << (dir / "blobs").string() << "\n";
  }
  const int log_fd = ::open((dir / "daze.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const pid_t server = Spawn({daze, "-config", (dir / "daze.ini").string(), "-holiday-base-url", (*holidays)->URL()},
                             {std::string("NUV_DB=") + dsn}, log_fd);
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  const std::string metrics = "http://127.0.0.1:" + std::to_string(mport);
  bool ready = false;
  for (int i = 0; i < 3000 && server > 0 && !ready; ++i) {  // five minutes, the render warm-up included
    auto got = ApiClient(url).DoAny(Context::Background(), "/readyz");
    ready = got.ok() && got->status == 200 && got->body.find("ok") != std::string::npos;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  auto stop = [&] {
    if (server > 0) {
      ::kill(server, SIGTERM);
      ::waitpid(server, nullptr, 0);
    }
    if (log_fd >= 0) ::close(log_fd);
    std::error_code ec;
    fs::remove_all(dir, ec);
  };
  if (!ready) {
    state.SkipWithError("daze did not get ready");
    stop();
    return;
  }
  for (auto _ : state) {
    const double served_before = RequestsServed(metrics);
    const fs::path progress = dir / "seed.err";
    const int err_fd = ::open(progress.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const auto start = std::chrono::steady_clock::now();
    const pid_t seeder = Spawn({daze, "seed", "-base-url", url, "-scale", "large", "-seed", "1"}, {}, err_fd);
    int status = -1;
    struct rusage ru {};
    if (seeder > 0) ::wait4(seeder, &status, 0, &ru);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(err_fd);
    std::ifstream in(progress);
    std::stringstream lines;
    lines << in.rdbuf();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError(("seed failed: " + lines.str()).c_str());
      break;
    }
    const double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    const double served = RequestsServed(metrics) - served_before;
    state.counters["total_s"] = wall;
    state.counters["seeder_cpu_share"] = cpu / wall;
    if (served_before >= 0) state.counters["req_per_s"] = served / wall;
    // "<step>: <delta> (<duration>)": each step's line, as printed.
    std::string line, slowest;
    double slowest_s = 0;
    static const std::regex kLine(R"(^(.+?): .*\(([0-9.]+)(ms|s|m)\)$)");
    while (std::getline(lines, line)) {
      std::cerr << "seed: " << line << "\n";
      std::smatch m;
      if (!std::regex_match(line, m, kLine)) continue;
      double secs = std::stod(m[2]);
      if (m[3] == "ms") secs /= 1000;
      if (m[3] == "m") secs *= 60;
      if (secs > slowest_s) {
        slowest_s = secs;
        slowest = m[1];
      }
    }
    std::cerr << "slowest step: " << slowest << " " << slowest_s << " s (" << 100 * slowest_s / wall
              << " % of the total)\n";
    state.counters["slowest_step_share"] = slowest_s / wall;
  }
  stop();
}

BENCHMARK(BM_SeedLarge)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace daze::seed

BENCHMARK_MAIN();
