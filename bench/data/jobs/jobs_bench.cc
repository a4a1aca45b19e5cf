// Insert-and-run throughput of no-op jobs. Needs the test cluster's
// environment (DAZE_TEST_PGHOST, ...), e.g. from a shell that sourced the
// test command's set-up.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "data/jobs/jobs.h"
#include "testlib/dbtest.h"

namespace daze::jobs {
namespace {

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
  (void)(*rt)->Start(Context::Background());
  Inserter ins(app->get());
  const int batch = static_cast<int>(state.range(0));
  int64_t total = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) (void)ins.Insert(Context::Background(), "noop", "{}");
    total += batch;
    while (done.load() < total) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  state.SetItemsProcessed(total);
  (void)(*rt)->Stop(Context::Background());
}
BENCHMARK(BM_InsertAndRun)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace daze::jobs

BENCHMARK_MAIN();
