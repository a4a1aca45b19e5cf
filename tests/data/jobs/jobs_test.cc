// Tests of the job queue on a real database: inserts after commit, uniqueness by
// state, retries, time limits, concurrency, stop, rescue, periodic jobs, retention.
#include "data/jobs/jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "base/core/errors.h"
#include "data/dbx/dbx.h"
#include "testlib/dbtest.h"

namespace daze::jobs {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A worker whose behaviour a test sets.
class FnWorker : public Worker {
 public:
  FnWorker(std::string kind, std::function<Error(const Context&, const Job&)> fn) : kind_(std::move(kind)), fn_(fn) {}
  std::string Kind() const override { return kind_; }
  Error Work(const Context& ctx, const Job& job) override { return fn_(ctx, job); }
  nanoseconds Timeout() const override { return timeout; }
  std::optional<nanoseconds> NextRetry(const Job&) const override { return retry; }
  int MaxAttempts() const override { return max_attempts; }

  nanoseconds timeout{0};
  std::optional<nanoseconds> retry;
  int max_attempts = 0;

 private:
  std::string kind_;
  std::function<Error(const Context&, const Job&)> fn_;
};

Options Fast() {
  Options o;
  o.poll_interval = 50ms;
  o.soft_stop = 300ms;
  o.maintenance_interval = 50ms;
  return o;
}

class JobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = dbtest::Migrated();
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(*db);
    auto pool = dbtest::OpenPool(*db_);
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    app_ = std::move(*pool);
  }

  std::unique_ptr<Runtime> Open(Options o = Fast()) {
    auto rt = Runtime::Open(ctx_, db_->Dsn(), o);
    EXPECT_TRUE(rt.ok()) << rt.error().message();
    return rt.ok() ? std::move(*rt) : nullptr;
  }

  std::string Scalar(const std::string& sql) {
    auto row = app_->QueryRow(ctx_, sql);
    if (row.Err()) return "error: " + row.Err().message();
    return std::string(row.rows().Value(0));
  }

  // Waits until `pred` holds or 60 s pass (a bound for a stuck test only).
  static bool Eventually(const std::function<bool()>& pred) {
    auto until = Clock::now() + 60s;
    while (Clock::now() < until) {
      if (pred()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return pred();
  }

  Context ctx_ = Context::Background();
  std::unique_ptr<pgtest::Database> db_;
  std::unique_ptr<dbx::Pool> app_;
};

TEST_F(JobsTest, TransactionalInsertRunsOnlyAfterCommit) {
  std::atomic<int> runs{0};
  std::string seen_args;
  auto rt = Open();
  rt->AddWorker(std::make_shared<FnWorker>("mail_dispatch", [&](const Context&, const Job& j) {
    seen_args = j.args;
    ++runs;
    return Error();
  }));
  ASSERT_FALSE(rt->Start(ctx_));

  {
    auto tx = app_->Begin(ctx_);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(Inserter::InsertTx(ctx_, **tx, "mail_dispatch", R"({"dispatch": "a"})").ok());
    ASSERT_FALSE((*tx)->Rollback(ctx_));
  }
  auto tx = app_->Begin(ctx_);
  ASSERT_TRUE(tx.ok());
  auto ins = Inserter::InsertTx(ctx_, **tx, "mail_dispatch", R"({"dispatch": "b"})");
  ASSERT_TRUE(ins.ok()) << ins.error().message();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(runs.load(), 0);  // not committed yet
  ASSERT_FALSE((*tx)->Commit(ctx_));
  ASSERT_TRUE(Eventually([&] { return runs.load() == 1; }));
  EXPECT_EQ(seen_args, R"({"dispatch": "b"})");
  EXPECT_TRUE(Eventually([&] { return Scalar("SELECT state FROM river_job") == "completed"; }));
  EXPECT_EQ(Scalar("SELECT count(*) FROM river_job"), "1");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_FALSE(rt->Stop(ctx_));
}

TEST_F(JobsTest, UniquenessByStateIsKeptByTheDatabase) {
  Inserter ins(app_.get());
  InsertOpts by_kind{.unique = true};
  InsertOpts by_args{.unique = true, .unique_by_args = true};
  auto a = ins.Insert(ctx_, "worktime_accrual", "{}", by_kind);
  auto b = ins.Insert(ctx_, "worktime_accrual", "{}", by_kind);
  ASSERT_TRUE(a.ok() && b.ok()) << a.error().message() << b.error().message();
  EXPECT_FALSE(a->skipped);
  EXPECT_TRUE(b->skipped);
  // Plain inserts are never skipped.
  EXPECT_FALSE(ins.Insert(ctx_, "worktime_accrual", "{}")->skipped);
  // By arguments: same arguments (also written differently) collide, others not.
  EXPECT_FALSE(ins.Insert(ctx_, "mail_dispatch", R"({"d":1,"e":2})", by_args)->skipped);
  EXPECT_TRUE(ins.Insert(ctx_, "mail_dispatch", R"({"e": 2, "d": 1})", by_args)->skipped);
  EXPECT_FALSE(ins.Insert(ctx_, "mail_dispatch", R"({"d":2})", by_args)->skipped);

  // Every open state blocks; a finished job frees the key.
  for (std::string state : {"running", "retryable", "scheduled", "pending"}) {
    ASSERT_EQ(Scalar("UPDATE river_job SET state = '" + state + "' WHERE id = " + std::to_string(a->id) +
                     " RETURNING state"),
              state);
    EXPECT_TRUE(ins.Insert(ctx_, "worktime_accrual", "{}", by_kind)->skipped) << state;
  }
  Scalar("UPDATE river_job SET state = 'completed', finalized_at = now() WHERE id = " + std::to_string(a->id) +
         " RETURNING id");
  EXPECT_FALSE(ins.Insert(ctx_, "worktime_accrual", "{}", by_kind)->skipped);
}

TEST_F(JobsTest, RetriesFollowTheWorkersScheduleThenDiscard) {
  std::atomic<int> runs{0};
  std::vector<Clock::time_point> at;
  std::mutex mu;
  auto w = std::make_shared<FnWorker>("flaky", [&](const Context&, const Job& j) {
    std::lock_guard<std::mutex> lock(mu);
    at.push_back(Clock::now());
    ++runs;
    return Errorf("attempt {} failed", j.attempt);
  });
  w->retry = 300ms;
  w->max_attempts = 3;
  auto rt = Open();
  rt->AddWorker(w);
  ASSERT_FALSE(rt->Start(ctx_));
  ASSERT_TRUE(Inserter(app_.get()).Insert(ctx_, "flaky", "{}").ok());
  ASSERT_TRUE(Eventually([&] { return Scalar("SELECT state FROM river_job") == "discarded"; }));
  EXPECT_EQ(runs.load(), 3);
  EXPECT_EQ(Scalar("SELECT attempt || ':' || cardinality(errors) FROM river_job"), "3:3");
  EXPECT_EQ(Scalar("SELECT errors[2]->>'error' FROM river_job"), "attempt 2 failed");
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(at.size(), 3u);
  EXPECT_GE(at[1] - at[0], 250ms);
  EXPECT_GE(at[2] - at[1], 250ms);
  EXPECT_FALSE(rt->Stop(ctx_));
}

TEST(JobsSchedule, DefaultRetryDelays) {
  EXPECT_EQ(DefaultRetryDelay(1), 1s);
  EXPECT_EQ(DefaultRetryDelay(2), 16s);
  EXPECT_EQ(DefaultRetryDelay(5), 625s);
  EXPECT_EQ(DefaultRetryDelay(24), 24h);  // capped
}

TEST_F(JobsTest, JobContextEndsAtTheTimeLimitAndStartContextDoesNotStopWorkers) {
  Error seen;
  std::atomic<bool> done{false};
  auto w = std::make_shared<FnWorker>("slow", [&](const Context& ctx, const Job&) {
    ctx.Wait();
    seen = ctx.Err();
    done = true;
    return ctx.Err();
  });
  w->timeout = 150ms;
  w->max_attempts = 1;
  auto rt = Open();
  rt->AddWorker(w);
  auto [start_ctx, cancel_start] = WithCancel(ctx_);
  ASSERT_FALSE(rt->Start(start_ctx));
  cancel_start();  // a termination signal must not stop the workers
  ASSERT_TRUE(Inserter(app_.get()).Insert(ctx_, "slow", "{}").ok());
  ASSERT_TRUE(Eventually([&] { return done.load(); }));
  EXPECT_TRUE(Is(seen, ErrDeadlineExceeded));
  EXPECT_TRUE(Eventually([&] { return Scalar("SELECT state FROM river_job") == "discarded"; }));
  EXPECT_EQ(Scalar("SELECT errors[1]->>'error' FROM river_job"), "context deadline exceeded");
  EXPECT_FALSE(rt->Stop(ctx_));
}

TEST_F(JobsTest, AtMostFourJobsRunAtOnce) {
  std::atomic<int> now{0}, peak{0}, total{0};
  std::atomic<bool> release{false};
  auto rt = Open();
  rt->AddWorker(std::make_shared<FnWorker>("busy", [&](const Context&, const Job&) {
    int n = ++now;
    int p = peak.load();
    while (n > p && !peak.compare_exchange_weak(p, n)) {
    }
    // Hold the slot until four run at once (or the test gives up), so a busy
    // machine cannot hide a fifth.
    while (peak.load() < 4 && !release.load()) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);
    --now;
    ++total;
    return Error();
  }));
  Inserter ins(app_.get());
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(ins.Insert(ctx_, "busy", "{}").ok());
  ASSERT_FALSE(rt->Start(ctx_));
  bool four = Eventually([&] { return peak.load() >= 4; });
  release = true;
  ASSERT_TRUE(Eventually([&] { return total.load() == 12; }));
  EXPECT_TRUE(four);
  EXPECT_EQ(peak.load(), 4);
  EXPECT_FALSE(rt->Stop(ctx_));
}

TEST_F(JobsTest, StopGivesGraceThenCancelsAndKeepsItsBudget) {
  std::atomic<bool> polite_cancelled{false};
  std::atomic<int> started{0};
  std::atomic<bool> release{false}, stubborn_done{false};
  auto rt = Open();
  rt->AddWorker(std::make_shared<FnWorker>("polite", [&](const Context& ctx, const Job&) {
    ++started;
    ctx.Wait();
    polite_cancelled = Is(ctx.Err(), ErrCanceled);
    return ctx.Err();
  }));
  rt->AddWorker(std::make_shared<FnWorker>("stubborn", [&](const Context&, const Job&) {
    ++started;
    while (!release.load()) std::this_thread::sleep_for(5ms);  // ignores its context
    stubborn_done = true;
    return Error();
  }));
  Inserter ins(app_.get());
  ASSERT_TRUE(ins.Insert(ctx_, "polite", "{}").ok());
  ASSERT_TRUE(ins.Insert(ctx_, "stubborn", "{}").ok());
  ASSERT_FALSE(rt->Start(ctx_));
  ASSERT_TRUE(Eventually([&] { return started.load() == 2; }));
  auto [stop_ctx, cancel] = WithTimeout(ctx_, 1s);
  auto t0 = Clock::now();
  Error err = rt->Stop(stop_ctx);
  auto took = Clock::now() - t0;
  cancel();
  // The stubborn worker still runs: Stop returned at its budget, not when
  // every job had ended.
  EXPECT_FALSE(stubborn_done.load());
  release = true;
  EXPECT_TRUE(polite_cancelled.load());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "jobs: stop: 1 jobs still running");
  EXPECT_GE(took, 250ms);  // the soft-stop grace came first
  // The stubborn worker's variables live until it has ended.
  EXPECT_TRUE(Eventually([&] { return stubborn_done.load(); }));
}

TEST_F(JobsTest, StopOfANeverStartedRuntimeOnlyClosesThePool) {
  auto rt = Open();
  EXPECT_FALSE(rt->Stop(ctx_));
  EXPECT_TRUE(rt->pool().Ping(ctx_));  // closed
}

TEST_F(JobsTest, AbandonedRunningJobIsRescuedAfterItsTimeLimit) {
  // A process died while running two jobs: one long ago, one just now.
  auto inserted = Clock::now();
  Scalar(
      "INSERT INTO river_job (kind, max_attempts, state, attempt, attempted_at, args) VALUES "
      "('sweep', 5, 'running', 1, now() - interval '1 hour', '{\"n\": 1}'), "
      "('sweep', 5, 'running', 1, now(), '{\"n\": 2}') RETURNING id");
  std::mutex mu;
  std::map<std::string, Clock::time_point> ran;
  Options o = Fast();
  o.job_timeout = 1s;
  o.rescue_margin = 1s;
  auto rt = Open(o);
  rt->AddWorker(std::make_shared<FnWorker>("sweep", [&](const Context&, const Job& j) {
    std::lock_guard<std::mutex> lock(mu);
    ran[j.args] = Clock::now();
    return Error();
  }));
  ASSERT_FALSE(rt->Start(ctx_));
  ASSERT_TRUE(Eventually([&] { return Scalar("SELECT count(*) FROM river_job WHERE state = 'completed'") == "2"; }));
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(ran.size(), 2u);
  // The fresh one was left alone until its time limit plus the margin had passed.
  EXPECT_GE(ran.at(R"({"n": 2})") - inserted, 1900ms);
  EXPECT_LT(ran.at(R"({"n": 1})"), ran.at(R"({"n": 2})"));
  EXPECT_FALSE(rt->Stop(ctx_));
}

// A job whose runner's session has ended is rescued by the next runner's
// maintenance at once, long before its time limit; one whose runner lives is
// left to it.
TEST_F(JobsTest, AJobOfARunnerWhoseSessionEndedIsRescuedAtOnceAndOneOfALiveRunnerNever) {
  std::atomic<bool> release{false};
  std::atomic<int> runs{0}, rescued{0};
  // Either runner may claim the rescued job: both have its worker, as the
  // runners of one server do.
  auto left = std::make_shared<FnWorker>("left", [&](const Context&, const Job& j) {
    rescued = j.attempt;
    return Error();
  });
  auto live = Open();
  live->AddWorker(std::make_shared<FnWorker>("long", [&](const Context&, const Job&) {
    ++runs;
    while (!release.load()) std::this_thread::sleep_for(5ms);
    return Error();
  }));
  live->AddWorker(left);
  // A failed assertion leaves the test with the long job still held: it is
  // let go before the runners stop.
  struct Let {
    std::atomic<bool>& go;
    ~Let() { go = true; }
  } let_go{release};
  auto id = Inserter(app_.get()).Insert(ctx_, "long", "{}");
  ASSERT_TRUE(id.ok()) << id.error().message();
  ASSERT_FALSE(live->Start(ctx_));
  ASSERT_TRUE(Eventually([&] { return runs.load() == 1; }));
  const std::string where = " WHERE id = " + std::to_string(id->id);
  EXPECT_EQ(Scalar("SELECT attempted_by[1] LIKE 'daze-%/session' FROM river_job" + where), "t");

  // A runner that died while it ran a job: its claim names it, and no
  // session holds its lock any more.
  Scalar("INSERT INTO river_job (kind, max_attempts, state, attempt, attempted_at, attempted_by, args) VALUES "
         "('left', 5, 'running', 1, now(), '{daze-gone/session}', '{}') RETURNING id");
  auto next = Open();  // the job time limit: 10 minutes
  next->AddWorker(left);
  next->AddWorker(std::make_shared<FnWorker>("long", [&](const Context&, const Job&) {
    ++runs;
    return Error();
  }));
  ASSERT_FALSE(next->Start(ctx_));
  ASSERT_TRUE(Eventually([&] { return Scalar("SELECT state FROM river_job WHERE kind = 'left'") == "completed"; }));
  EXPECT_EQ(rescued.load(), 2);
  EXPECT_EQ(Scalar("SELECT errors[1]->>'error' FROM river_job WHERE kind = 'left'"),
            "job was left running by a runner that ended");
  // The rescue that took the dead runner's job looked at the live one's too.
  EXPECT_EQ(Scalar("SELECT state || ':' || attempt FROM river_job" + where), "running:1");
  EXPECT_EQ(runs.load(), 1);
  release = true;
  ASSERT_TRUE(Eventually([&] { return Scalar("SELECT state FROM river_job" + where) == "completed"; }));
  EXPECT_FALSE(next->Stop(ctx_));
  EXPECT_FALSE(live->Stop(ctx_));
}

// However often another runner's maintenance looks, it never takes a job from
// a runner that still lives: the live runner's session lock says it lives.
// The live runner looks once, at its start, and then not for an hour, so
// only the other runner's rescue can touch the job; an old finished row that
// each maintenance removes right after its rescue tells when one has run.
TEST_F(JobsTest, ALiveRunnersJobIsNeverRescuedByAnotherRunnersMaintenance) {
  std::atomic<bool> release{false};
  std::atomic<int> runs{0};
  struct Let {
    std::atomic<bool>& go;
    ~Let() { go = true; }
  } let_go{release};
  auto long_worker = [&] {
    return std::make_shared<FnWorker>("long", [&](const Context&, const Job&) {
      ++runs;
      while (!release.load()) std::this_thread::sleep_for(5ms);
      return Error();
    });
  };
  const std::string marker =
      "INSERT INTO river_job (kind, max_attempts, state, finalized_at) "
      "VALUES ('marker', 1, 'completed', now() - interval '2 days') RETURNING id";
  const std::string markers = "SELECT count(*) FROM river_job WHERE kind = 'marker'";

  Options once = Fast();
  once.maintenance_interval = 1h;
  Scalar(marker);
  auto live = Open(once);
  live->AddWorker(long_worker());
  ASSERT_FALSE(live->Start(ctx_));
  ASSERT_TRUE(Eventually([&] { return Scalar(markers) == "0"; }));  // its only maintenance is over
  auto id = Inserter(app_.get()).Insert(ctx_, "long", "{}");
  ASSERT_TRUE(id.ok()) << id.error().message();
  ASSERT_TRUE(Eventually([&] { return runs.load() == 1; }));
  const std::string where = " WHERE id = " + std::to_string(id->id);
  ASSERT_EQ(Scalar("SELECT attempted_by[1] LIKE 'daze-%/session' FROM river_job" + where), "t");

  auto other = Open();  // looks every 50 ms
  other->AddWorker(long_worker());
  ASSERT_FALSE(other->Start(ctx_));
  for (int round = 0; round < 3; ++round) {
    Scalar(marker);
    ASSERT_TRUE(Eventually([&] { return Scalar(markers) == "0"; })) << round;
    EXPECT_EQ(Scalar("SELECT state || ':' || attempt || ':' || cardinality(errors) FROM river_job" + where),
              "running:1:0")
        << round;
  }
  EXPECT_EQ(runs.load(), 1);
  release = true;
  ASSERT_TRUE(Eventually([&] { return Scalar("SELECT state FROM river_job" + where) == "completed"; }));
  EXPECT_FALSE(other->Stop(ctx_));
  EXPECT_FALSE(live->Stop(ctx_));
}

// A worker that outlives its job's rescue reports its outcome after the job
// was claimed again (a later attempt): the outcome must change nothing.
TEST_F(JobsTest, AStaleAttemptsOutcomeChangesNothing) {
  for (bool fails : {false, true}) {
    std::atomic<bool> running{false}, release{false};
    auto rt = Open();
    rt->AddWorker(std::make_shared<FnWorker>("stale", [&](const Context&, const Job&) {
      running = true;
      while (!release.load()) std::this_thread::sleep_for(5ms);
      return fails ? Error::New("late failure") : Error();
    }));
    auto id = Inserter(app_.get()).Insert(ctx_, "stale", "{}");
    ASSERT_TRUE(id.ok()) << id.error().message();
    ASSERT_FALSE(rt->Start(ctx_));
    ASSERT_TRUE(Eventually([&] { return running.load(); }));
    // Meanwhile the job was rescued and another process runs attempt 2.
    std::string where = " WHERE id = " + std::to_string(id->id);
    ASSERT_EQ(Scalar("UPDATE river_job SET attempt = 2, attempted_at = now()" + where + " RETURNING attempt"), "2");
    release = true;
    EXPECT_FALSE(rt->Stop(ctx_));  // waits for the worker and its outcome
    EXPECT_EQ(Scalar("SELECT state || ':' || attempt || ':' || cardinality(errors) || ':' || (finalized_at IS NULL) "
                     "FROM river_job" + where),
              "running:2:0:true")
        << (fails ? "failure" : "success");
    Scalar("DELETE FROM river_job" + where + " RETURNING id");
  }
}

TEST_F(JobsTest, PeriodicJobsRunAtStartOnlyWhenAsked) {
  std::atomic<int> backup{0}, sweep{0};
  auto rt = Open();
  rt->AddWorker(std::make_shared<FnWorker>("backup_push", [&](const Context&, const Job&) {
    ++backup;
    return Error();
  }));
  rt->AddWorker(std::make_shared<FnWorker>("vacation_rollover", [&](const Context&, const Job&) {
    ++sweep;
    return Error();
  }));
  rt->AddPeriodic({.kind = "backup_push", .run_on_start = true});
  rt->AddPeriodic({.kind = "vacation_rollover"});
  rt->AddPeriodic({.kind = "fast", .interval = 100ms});
  rt->AddWorker(std::make_shared<FnWorker>("fast", [&](const Context&, const Job&) { return Error(); }));
  ASSERT_FALSE(rt->Start(ctx_));
  ASSERT_TRUE(Eventually([&] { return backup.load() == 1; }));
  ASSERT_TRUE(Eventually([&] { return std::stoi(Scalar("SELECT count(*) FROM river_job WHERE kind = 'fast'")) >= 3; }));
  EXPECT_EQ(sweep.load(), 0);
  EXPECT_EQ(backup.load(), 1);
  EXPECT_FALSE(rt->Stop(ctx_));
}

TEST_F(JobsTest, FinishedJobsAreRemovedAfterRetention) {
  Scalar(
      "INSERT INTO river_job (kind, max_attempts, state, finalized_at) VALUES "
      "('old', 1, 'completed', now() - interval '2 days'), ('recent', 1, 'completed', now()), "
      "('old', 1, 'discarded', now() - interval '8 days'), ('recent', 1, 'discarded', now() - interval '2 days') "
      "RETURNING id");
  auto rt = Open();
  ASSERT_FALSE(rt->Start(ctx_));
  ASSERT_TRUE(Eventually([&] { return Scalar("SELECT count(*) FROM river_job") == "2"; }));
  EXPECT_EQ(Scalar("SELECT string_agg(DISTINCT kind, ',') FROM river_job"), "recent");
  EXPECT_FALSE(rt->Stop(ctx_));
}

}  // namespace
}  // namespace daze::jobs
