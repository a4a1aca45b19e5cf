// Insert-and-run throughput of no-op jobs. Needs the test cluster's
// environment (DAZE_TEST_PGHOST, ...), e.g. from a shell that sourced the
// test command's set-up.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "data/jobs/jobs.h"
#include "testlib/dbtest.h"

namespace daze::jobs {
namespace {

// Times how long a batch of jobs takes from the first insert until the last has run. The benchmark
// inserts through its own pool while a Runtime on the same database picks the jobs up and calls
// Work, which only raises a shared atomic counter. The benchmark thread watches that counter to
// learn when the batch is finished. The worker has to be added before the runtime starts.
class Noop : public Worker {
 public:
  explicit Noop(std::atomic<int64_t>* done) : done_(done) {}
  std::string Kind() const override { return "noop"; }
  Error Work(const Context&, const Job&) override {
    ++*done_;
    return Error();
  }

 private:
  std::atomic<int64_t>* done_;
};

void BM_InsertAndRun(benchmark::State& state) {
  auto db = dbtest::Migrated();
  if (!db) {
    state.SkipWithError(db.error().message().c_str());
    return;
  }
  auto app = dbtest::OpenPool(**db);
  Options o;
  o.poll_interval = std::chrono::milliseconds(100);
  auto rt = Runtime::Open(Context::Background(), (*db)->Dsn(), o);
  if (!rt || !app) {
    state.SkipWithError("open failed");
    return;
  }
  std::atomic<int64_t> done{0};
  (*rt)->AddWorker(std::make_shared<Noop>(&done));
  if (Error e = (*rt)->Start(Context::Background())) {
    state.SkipWithError(("start failed: " + e.message()).c_str());
    return;
  }
  Inserter ins(app->get());
  const int batch = static_cast<int>(state.range(0));
  // A job the runtime never runs ends the benchmark with an error instead of
  // a wait without end.
  constexpr auto kRunBound = std::chrono::minutes(5);
  // Grows across iterations, as done does, and neither is reset: with batches of 200 the second
  // iteration waits for done to reach 400.
  int64_t total = 0;
  std::string failed;
  for (auto _ : state) {
    for (int i = 0; i < batch && failed.empty(); ++i) {
      if (auto r = ins.Insert(Context::Background(), "noop", "{}"); !r.ok()) failed = "insert failed: " + r.error().message();
    }
    if (!failed.empty()) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError(failed.c_str());
      break;
    }
    total += batch;
    const auto deadline = std::chrono::steady_clock::now() + kRunBound;
    while (done.load() < total) {
      if (std::chrono::steady_clock::now() > deadline) {
        failed = std::to_string(total - done.load()) + " of " + std::to_string(total) + " jobs not run within 5 minutes";
        break;
      }
      // A short sleep keeps the waiting thread from taking a core from the workers; it can add
      // about 200 us to a batch.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!failed.empty()) {
      state.SkipWithError(failed.c_str());
      break;
    }
  }
  state.SetItemsProcessed(total);
  (void)(*rt)->Stop(Context::Background());
}
// Wall time is used because the jobs run on other threads while this one mostly sleeps.
BENCHMARK(BM_InsertAndRun)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace daze::jobs

BENCHMARK_MAIN();
