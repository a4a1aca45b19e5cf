// Stopping the job runtime while its database has stopped answering (the
// database is stalled through a relay, never the shared test cluster).
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/core/errors.h"
#include "data/dbx/dbx.h"
#include "data/jobs/jobs.h"
#include "testlib/dbtest.h"
#include "testlib/relay.h"

namespace daze::jobs {
namespace {

using namespace std::chrono_literals;

class PoliteWorker : public Worker {
 public:
  std::string Kind() const override { return "polite"; }
  Error Work(const Context& ctx, const Job&) override {
    started = true;
    ctx.Wait();
    return ctx.Err();
  }
  std::atomic<bool> started{false};
};

TEST(JobsStall, StopKeepsItsDeadlineWhileTheDatabaseIsStalled) {
  auto db = dbtest::Migrated();
  ASSERT_TRUE(db.ok()) << db.error().message();
  struct Case {
    const char* what;
    bool job;
    std::chrono::seconds deadline;
    const char* want;  // "" for success
  } cases[] = {
      // The runtime's own waits on the database end with Stop at once.
      {"idle runtime", false, 10s, ""},
      // Cancelled, the job cannot record its end; Stop gives up on it at the
      // deadline.
      {"running job", true, 2s, "jobs: stop: 1 jobs still running"},
  };
  for (const Case& c : cases) {
    auto relay = pgtest::Relay::Start((*db)->cluster());
    ASSERT_TRUE(relay.ok()) << relay.error().message();
    Context ctx = Context::Background();
    Options o;
    o.poll_interval = 50ms;
    o.maintenance_interval = 50ms;
    o.soft_stop = 300ms;
    auto rt = Runtime::Open(ctx, (*relay)->Dsn(**db), o);
    ASSERT_TRUE(rt.ok()) << rt.error().message();
    auto worker = std::make_shared<PoliteWorker>();
    (*rt)->AddWorker(worker);
    ASSERT_FALSE((*rt)->Start(ctx));
    if (c.job) {
      ASSERT_TRUE(Inserter(&(*rt)->pool()).Insert(ctx, "polite", "{}").ok());
      for (int i = 0; i < 6000 && !worker->started; ++i) std::this_thread::sleep_for(10ms);
      ASSERT_TRUE(worker->started) << c.what;
    }
    (*relay)->Stall();
    // The loops are waiting on the database now.
    ASSERT_TRUE((*relay)->WaitHeld(60s)) << c.what;
    auto stopped = std::async(std::launch::async, [&] {
      auto [stop_ctx, cancel] = WithTimeout(ctx, c.deadline);
      Error e = (*rt)->Stop(stop_ctx);
      cancel();
      return e;
    });
    // A Stop that waited for the database would not return before the relay
    // lets go.
    bool in_time = stopped.wait_for(60s) == std::future_status::ready;
    if (!in_time) (*relay)->Close();
    EXPECT_TRUE(in_time) << c.what;
    Error err = stopped.get();
    EXPECT_EQ(err ? err.message() : "", c.want) << c.what;
  }
}

}  // namespace
}  // namespace daze::jobs
