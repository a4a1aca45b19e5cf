// The background job runtime: a small durable queue in PostgreSQL.
//
//   auto rt = jobs::Runtime::Open(ctx, dsn);          // its own pool (3 conns)
//   (*rt)->AddWorker(std::make_shared<MailWorker>(...));
//   (*rt)->AddPeriodic({.kind = "worktime_accrual", .interval = 24h});
//   (*rt)->Start(ctx);                                 // ctx's cancellation does not stop it
//   ...
//   (*rt)->Stop(shutdown_ctx);                         // 4 s grace, then running jobs are cancelled
//
// Services enqueue through an Inserter over the application pool, inside
// their own transaction, so a job exists exactly when its data was committed:
//
//   jobs::Inserter ins(&app_pool);
//   ins.InsertTx(ctx, *tx, "mail_dispatch", args_json, {.unique = true, .unique_by_args = true});
//
// A job runs at most `max_attempts` times. After a failed attempt it waits
// for the worker's retry schedule, or by default attempt^4 seconds (1 s, 16 s,
// 81 s, 4 min, 10 min, ... capped at 24 h, with up to 10 % jitter) for at
// most 25 attempts; then it is discarded. A job left "running" by a process
// that died is made retryable again as soon as another runner's maintenance
// (a start's first of all) finds that process's database session gone: each
// runner holds a session lock on its listening connection while it lives,
// and its claims name it. A job claimed without that lock (its session could
// not take it) waits until its time limit has certainly passed; a job whose
// runner still holds its lock is never taken from it before that.
// Finished jobs are deleted after a retention period (completed: 24 h,
// discarded: 7 days).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"

namespace daze::dbx {
class DBTX;
class Pool;
}  // namespace daze::dbx

namespace daze::jobs {

using std::chrono::nanoseconds;

// One claimed job, as its worker sees it.
struct Job {
  int64_t id = 0;
  std::string kind;
  std::string args;  // JSON text
  int attempt = 0;   // 1 on the first run
  int max_attempts = 0;
  SysTime created_at;
};

// The worker of one job kind.
class Worker {
 public:
  virtual ~Worker() = default;
  virtual std::string Kind() const = 0;
  // Runs the job; an error makes the attempt fail. The context ends at the
  // job's time limit or when the runtime is stopped.
  virtual Error Work(const Context& ctx, const Job& job) = 0;
  // The time limit of one run; zero: the runtime's (10 minutes).
  virtual nanoseconds Timeout() const { return nanoseconds(0); }
  // The wait after the failed attempt `job.attempt`; empty: the default.
  virtual std::optional<nanoseconds> NextRetry(const Job& job) const {
    (void)job;
    return std::nullopt;
  }
  // At most this many attempts; zero: the default (25).
  virtual int MaxAttempts() const { return 0; }
};

struct InsertOpts {
  // No insert while a job of the same kind (and, with unique_by_args, the same
  // arguments) is available, pending, retryable, running or scheduled.
  bool unique = false;
  bool unique_by_args = false;
  std::optional<SysTime> scheduled_at;  // run no earlier than this
  int max_attempts = 0;                 // zero: the worker's, else 25
  std::string queue = "default";
};

struct InsertResult {
  int64_t id = 0;        // 0 when skipped
  bool skipped = false;  // a unique job of the same key was still open
};

// Inserts jobs; holds no connection of its own.
class Inserter {
 public:
  explicit Inserter(dbx::Pool* pool) : pool_(pool) {}
  // In autocommit on the pool.
  Result<InsertResult> Insert(const Context& ctx, const std::string& kind, const std::string& args_json,
                              const InsertOpts& opts = {}) const;
  // Inside the caller's transaction (or any DBTX).
  static Result<InsertResult> InsertTx(const Context& ctx, dbx::DBTX& tx, const std::string& kind,
                                       const std::string& args_json, const InsertOpts& opts = {});

 private:
  dbx::Pool* pool_;
};

struct PeriodicJob {
  std::string kind;
  std::function<std::string()> args;  // empty: "{}"
  nanoseconds interval = std::chrono::hours(24);
  bool run_on_start = false;
  InsertOpts opts{.unique = true};
};

// Fixed settings; tests shorten the timings.
struct Options {
  int max_workers = 4;
  nanoseconds job_timeout = std::chrono::minutes(10);
  nanoseconds soft_stop = std::chrono::seconds(4);
  nanoseconds poll_interval = std::chrono::seconds(1);
  // A running job older than its time limit plus this margin is rescued.
  nanoseconds rescue_margin = std::chrono::minutes(5);
  nanoseconds maintenance_interval = std::chrono::minutes(1);
  nanoseconds completed_retention = std::chrono::hours(24);
  nanoseconds discarded_retention = std::chrono::hours(24 * 7);
  std::string queue = "default";
};

// The default wait after failed attempt n (1-based), without jitter.
nanoseconds DefaultRetryDelay(int attempt);
inline constexpr int kDefaultMaxAttempts = 25;

struct RuntimeImpl;

class Runtime {
 public:
  // Opens the runtime's own pool (3 open, 3 idle, idle 1 min, lifetime 30 min)
  // without migrating; errors as the pool reports them.
  static Result<std::unique_ptr<Runtime>> Open(const Context& ctx, const std::string& dsn, Options opts = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void AddWorker(std::shared_ptr<Worker> worker);
  void AddPeriodic(PeriodicJob job);
  // Starts fetching; the context's values are kept, its cancellation ignored.
  Error Start(const Context& ctx);
  // Stops fetching (the runtime's own database waits end at once), gives
  // running jobs the soft-stop time, then cancels them, and closes the pool
  // (also when never started). Returns by the context's deadline whatever
  // the database does: an error when jobs or the runtime's own tasks were
  // still running then.
  Error Stop(const Context& ctx);

  dbx::Pool& pool();
  bool started() const;

 private:
  Runtime() = default;
  std::shared_ptr<RuntimeImpl> impl_;
};

}  // namespace daze::jobs
