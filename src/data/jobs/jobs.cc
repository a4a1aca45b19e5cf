// The job queue's statements, inserts (unique ones once), and the runtime's loops:
// claiming and running jobs, insert notices, periodic jobs, rescue and cleanup.
#include "data/jobs/jobs.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <tuple>

#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "base/logging/logging.h"
#include "data/dbx/dbx.h"

namespace daze::jobs {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kChannel = "river_insert";

// Every state but cancelled, completed and discarded (bit i = i-th state of
// river_job_state).
constexpr const char* kUniqueStates = "10001111";

constexpr const char* kInsertSQL = R"(-- name: InsertJob :one
WITH ins AS (
  INSERT INTO river_job (kind, args, max_attempts, queue, scheduled_at, state, unique_key, unique_states)
  VALUES ($1, $2::jsonb, $3, $4, coalesce($5::timestamptz, now()),
          (CASE WHEN $5::timestamptz > now() THEN 'scheduled' ELSE 'available' END)::river_job_state,
          CASE WHEN $6::boolean THEN sha256(convert_to($1 || CASE WHEN $7::boolean THEN E'\x1f' || $2::jsonb::text ELSE '' END, 'UTF8')) END,
          CASE WHEN $6::boolean THEN $8::bit(8) END)
  ON CONFLICT (unique_key) WHERE unique_key IS NOT NULL AND unique_states IS NOT NULL
    AND river_job_state_in_bitmask(unique_states, state) DO NOTHING
  RETURNING id, queue)
SELECT id, pg_notify('river_insert', queue) FROM ins)";

constexpr const char* kClaimSQL = R"(-- name: ClaimJobs :many
WITH next AS (
  SELECT id FROM river_job
  WHERE state IN ('available', 'retryable', 'scheduled') AND queue = $1 AND scheduled_at <= now()
  ORDER BY priority, scheduled_at, id
  LIMIT $2
  FOR UPDATE SKIP LOCKED)
UPDATE river_job j
SET state = 'running', attempt = j.attempt + 1, attempted_at = now(), attempted_by = array_append(j.attempted_by, $3)
FROM next WHERE j.id = next.id
RETURNING j.id, j.kind, j.args::text, j.attempt, j.max_attempts, j.created_at)";

// The outcome of a run lands only on the attempt that ran: a job rescued and
// claimed again meanwhile belongs to its new attempt, which a late worker of
// the old one must not finish.
constexpr const char* kCompleteSQL = R"(-- name: CompleteJob :exec
UPDATE river_job SET state = 'completed', finalized_at = now() WHERE id = $1 AND state = 'running' AND attempt = $2)";

constexpr const char* kFailSQL = R"(-- name: FailJob :exec
UPDATE river_job
SET state = (CASE WHEN $2::boolean THEN 'discarded' ELSE 'retryable' END)::river_job_state,
    finalized_at = CASE WHEN $2::boolean THEN now() END,
    scheduled_at = now() + make_interval(secs => $3::float8),
    errors = array_append(errors, jsonb_build_object('at', now(), 'attempt', attempt, 'error', $4::text))
WHERE id = $1 AND state = 'running' AND attempt = $5)";

// A running job is rescued once its time limit has certainly passed, and at
// once when the runner that claimed it holding its session lock (kHoldSQL)
// holds it no more: that runner's session, and so its process, has ended. A
// runner never rescues what it claimed itself ($2), and a job claimed without
// the lock waits out the time.
constexpr const char* kRescueSQL = R"(-- name: RescueJobs :execrows
UPDATE river_job
SET state = (CASE WHEN attempt >= max_attempts THEN 'discarded' ELSE 'retryable' END)::river_job_state,
    finalized_at = CASE WHEN attempt >= max_attempts THEN now() END,
    scheduled_at = now(),
    errors = array_append(errors, jsonb_build_object('at', now(), 'attempt', attempt, 'error',
      CASE WHEN attempted_at < now() - make_interval(secs => $1::float8)
           THEN 'job was left running past its time limit'
           ELSE 'job was left running by a runner that ended' END))
WHERE state = 'running'
  AND (attempted_at < now() - make_interval(secs => $1::float8)
       OR (attempted_by[cardinality(attempted_by)] LIKE '%/session'
           AND attempted_by[cardinality(attempted_by)] <> $2
           AND NOT EXISTS (SELECT 1 FROM pg_locks l
                           WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 2
                             AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database())
                             AND l.classid = 7133
                             AND l.objid = hashtext(attempted_by[cardinality(attempted_by)])::oid))))";

// The runner's session lock, taken on its listening session and held while
// that session lives: keyed by the name its claims carry.
constexpr const char* kHoldSQL = R"(-- name: HoldRunner :one
SELECT pg_try_advisory_lock(7133, hashtext($1)))";

constexpr const char* kCleanupSQL = R"(-- name: DeleteFinishedJobs :execrows
DELETE FROM river_job
WHERE (state IN ('completed', 'cancelled') AND finalized_at < now() - make_interval(secs => $1::float8))
   OR (state = 'discarded' AND finalized_at < now() - make_interval(secs => $2::float8)))";

dbx::Param P(std::string v) { return dbx::Param{std::move(v)}; }
dbx::Param Null() { return dbx::Param{"", true}; }
std::string Secs(nanoseconds d) { return std::to_string(std::chrono::duration<double>(d).count()); }

int64_t ParseInt(std::string_view s) {
  int64_t v = 0;
  bool neg = !s.empty() && s[0] == '-';
  for (char c : s.substr(neg ? 1 : 0)) v = v * 10 + (c - '0');
  return neg ? -v : v;
}

}  // namespace

nanoseconds DefaultRetryDelay(int attempt) {
  if (attempt < 1) attempt = 1;
  double secs = static_cast<double>(attempt) * attempt * attempt * attempt;
  if (secs > 24 * 3600.0) secs = 24 * 3600.0;
  return std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>(secs));
}

Result<InsertResult> Inserter::InsertTx(const Context& ctx, dbx::DBTX& tx, const std::string& kind,
                                        const std::string& args_json, const InsertOpts& opts) {
  dbx::Param args[] = {
      P(kind),
      P(args_json.empty() ? "{}" : args_json),
      P(std::to_string(opts.max_attempts > 0 ? opts.max_attempts : kDefaultMaxAttempts)),
      P(opts.queue.empty() ? "default" : opts.queue),
      opts.scheduled_at ? P(FormatRFC3339Nano(*opts.scheduled_at)) : Null(),
      P(opts.unique ? "true" : "false"),
      P(opts.unique_by_args ? "true" : "false"),
      P(kUniqueStates),
  };
  dbx::Row row = tx.QueryRow(ctx, kInsertSQL, args);
  if (row.Err()) {
    if (Is(row.Err(), ErrNoRows)) return InsertResult{0, true};
    return row.Err();
  }
  return InsertResult{ParseInt(row.rows().Value(0)), false};
}

Result<InsertResult> Inserter::Insert(const Context& ctx, const std::string& kind, const std::string& args_json,
                                      const InsertOpts& opts) const {
  return InsertTx(ctx, *pool_, kind, args_json, opts);
}

struct RuntimeImpl : std::enable_shared_from_this<RuntimeImpl> {
  Options opts;
  std::unique_ptr<dbx::Pool> pool;
  std::map<std::string, std::shared_ptr<Worker>> workers;
  std::vector<PeriodicJob> periodic;
  std::string client_id = "daze-" + ids::New();
  // The name of its claims while its session lock is held.
  std::string held_id = client_id + "/session";

  std::mutex mu;
  std::condition_variable cv;       // producer wake-ups and job ends
  bool started = false;
  bool stopping = false;
  bool wake = false;
  bool held = false;          // the session lock is held
  bool hold_settled = false;  // the first try to take it has ended
  int running = 0;
  int loops_running = 0;  // producer, listener, scheduler
  uint64_t next_run_id = 1;
  std::map<uint64_t, CancelFunc> cancels;  // of running jobs

  // The Start context without its cancellation; ended by Stop once it is
  // done with the jobs.
  Context base = Context::Background();
  CancelFunc end_base;
  // The producer's, listener's and scheduler's context: ended as Stop
  // begins, so that none of them keeps waiting on the database.
  Context loops = Context::Background();
  CancelFunc stop_loops;
  // The listener's: ended only once the jobs have, so that the session lock
  // its session holds outlives every job this runner claimed.
  Context hold = Context::Background();
  CancelFunc stop_hold;
  std::thread producer;
  std::thread listener;
  std::thread scheduler;

  nanoseconds TimeoutOf(const Worker* w) const {
    nanoseconds t = w ? w->Timeout() : nanoseconds(0);
    return t > nanoseconds(0) ? t : opts.job_timeout;
  }

  void Wake() {
    {
      std::lock_guard<std::mutex> lock(mu);
      wake = true;
    }
    cv.notify_all();
  }

  void ProduceLoop() {
    {
      // The first claims wait (a bounded time) for the session lock, so that
      // what they claim is rescued at once should this process die.
      std::unique_lock<std::mutex> lock(mu);
      cv.wait_for(lock, 10s, [&] { return stopping || hold_settled; });
    }
    for (;;) {
      int free;
      {
        std::unique_lock<std::mutex> lock(mu);
        if (stopping) return;
        free = opts.max_workers - running;
        wake = false;
      }
      int claimed = 0;
      if (free > 0) {
        auto got = Claim(free);
        if (!got) {
          // A fetch cut short by Stop is no failure.
          if (!loops.Done()) logging::Warn("job fetch failed", {logging::Err(got.error())});
        } else {
          claimed = static_cast<int>(got->size());
          for (Job& j : *got) Launch(std::move(j));
        }
      }
      std::unique_lock<std::mutex> lock(mu);
      if (stopping) return;
      // A full claim means there may be more waiting: come back as soon as a
      // slot is free. Otherwise wait for an insert notice or the poll.
      bool backlog = free > 0 && claimed == free;
      if (backlog && running < opts.max_workers) continue;
      cv.wait_for(lock, opts.poll_interval, [&] { return stopping || wake || (backlog && running < opts.max_workers); });
    }
  }

  Result<std::vector<Job>> Claim(int n) {
    auto [ctx, cancel] = WithTimeout(loops, 30s);
    std::string claimant;
    {
      std::lock_guard<std::mutex> lock(mu);
      claimant = held ? held_id : client_id;
    }
    dbx::Param args[] = {P(opts.queue), P(std::to_string(n)), P(claimant)};
    auto rows = pool->Query(ctx, kClaimSQL, args);
    cancel();
    if (!rows) return rows.error();
    std::vector<Job> out;
    while (rows->Next()) {
      Job j;
      j.id = ParseInt(rows->Value(0));
      j.kind = std::string(rows->Value(1));
      j.args = std::string(rows->Value(2));
      j.attempt = static_cast<int>(ParseInt(rows->Value(3)));
      j.max_attempts = static_cast<int>(ParseInt(rows->Value(4)));
      std::string created(rows->Value(5));
      // The pool pins ISO dates in UTC: "2024-05-01 12:00:00.123456+00".
      if (created.size() > 10) created[10] = 'T';
      if (created.size() > 3 && created.substr(created.size() - 3) == "+00") created.replace(created.size() - 3, 3, "Z");
      if (auto t = ParseRFC3339(created)) j.created_at = *t;
      out.push_back(std::move(j));
    }
    return out;
  }

  void Launch(Job job) {
    std::shared_ptr<Worker> worker;
    auto it = workers.find(job.kind);
    if (it != workers.end()) worker = it->second;
    auto [ctx, cancel] = WithTimeout(base, TimeoutOf(worker.get()));
    uint64_t run_id;
    {
      std::lock_guard<std::mutex> lock(mu);
      ++running;
      run_id = next_run_id++;
      cancels.emplace(run_id, cancel);
    }
    std::thread([self = shared_from_this(), worker, job = std::move(job), ctx = ctx, cancel = cancel, run_id] {
      Error err;
      if (!worker) {
        err = Errorf("jobs: no worker for kind {}", Quote(job.kind));
      } else {
        try {
          err = worker->Work(ctx, job);
        } catch (const std::exception& e) {
          err = Errorf("jobs: worker threw: {}", e.what());
        } catch (...) {
          err = Error::New("jobs: worker threw");
        }
      }
      cancel();
      self->Finish(worker.get(), job, err);
      {
        std::lock_guard<std::mutex> lock(self->mu);
        --self->running;
        self->cancels.erase(run_id);
      }
      self->cv.notify_all();
    }).detach();
  }

  void Finish(const Worker* worker, const Job& job, const Error& err) {
    auto [ctx, cancel] = WithTimeout(base, 30s);
    Error e;
    if (!err) {
      dbx::Param args[] = {P(std::to_string(job.id)), P(std::to_string(job.attempt))};
      auto r = pool->Exec(ctx, kCompleteSQL, args);
      if (!r) e = r.error();
    } else {
      int max = worker && worker->MaxAttempts() > 0 ? worker->MaxAttempts() : job.max_attempts;
      bool discard = job.attempt >= max;
      nanoseconds wait(0);
      if (!discard) {
        std::optional<nanoseconds> custom = worker ? worker->NextRetry(job) : std::nullopt;
        if (custom) {
          wait = *custom;
        } else {
          wait = DefaultRetryDelay(job.attempt);
          static thread_local std::mt19937_64 rng{std::random_device{}()};
          wait += nanoseconds(static_cast<int64_t>(std::uniform_real_distribution<double>(0, 0.1)(rng) *
                                                   static_cast<double>(wait.count())));
        }
      }
      logging::Warn(discard ? "job discarded" : "job failed",
                    {{"kind", job.kind}, {"job_id", job.id}, {"attempt", job.attempt}, logging::Err(err)});
      dbx::Param args[] = {P(std::to_string(job.id)), P(discard ? "true" : "false"), P(Secs(wait)),
                           P(err.message()), P(std::to_string(job.attempt))};
      auto r = pool->Exec(ctx, kFailSQL, args);
      if (!r) e = r.error();
    }
    cancel();
    if (e) logging::Warn("job state update failed", {{"kind", job.kind}, {"job_id", job.id}, logging::Err(e)});
  }

  // Waits for insert notices on a connection of its own, which holds the
  // runner's session lock while it lives, and wakes the producer.
  void SetHeld(bool now_held) {
    {
      std::lock_guard<std::mutex> lock(mu);
      held = now_held;
      hold_settled = true;
    }
    cv.notify_all();
  }
  void ListenLoop() {
    while (!hold.Done()) {
      dbx::Param lock_args[] = {P(held_id)};
      Error err = pool->Listen(
          hold, kChannel, kHoldSQL, lock_args, [this](std::string_view taken) { SetHeld(taken == "t"); },
          [this](std::string_view) { Wake(); });
      SetHeld(false);
      if (hold.Done()) return;
      logging::Warn("job notification listener failed", {logging::Err(err)});
      hold.WaitFor(opts.poll_interval);
    }
  }

  // Runs one of the loops and counts it out when it ends.
  void RunLoop(void (RuntimeImpl::*loop)()) {
    (this->*loop)();
    {
      std::lock_guard<std::mutex> lock(mu);
      --loops_running;
    }
    cv.notify_all();
  }

  // Periodic jobs, rescue of abandoned jobs and removal of old ones.
  void ScheduleLoop() {
    auto start = Clock::now();
    std::vector<Clock::time_point> due;
    for (const auto& p : periodic) due.push_back(p.run_on_start ? start : start + p.interval);
    Clock::time_point next_maintenance = start;
    Inserter ins(pool.get());
    nanoseconds longest = opts.job_timeout;
    for (const auto& [kind, w] : workers) longest = std::max(longest, TimeoutOf(w.get()));
    for (;;) {
      auto now = Clock::now();
      for (size_t i = 0; i < periodic.size(); ++i) {
        if (due[i] > now) continue;
        const PeriodicJob& p = periodic[i];
        auto [ctx, cancel] = WithTimeout(loops, 30s);
        auto r = ins.Insert(ctx, p.kind, p.args ? p.args() : "{}", p.opts);
        cancel();
        if (!r && !loops.Done()) logging::Warn("periodic job insert failed", {{"kind", p.kind}, logging::Err(r.error())});
        due[i] = now + p.interval;
      }
      if (next_maintenance <= now) {
        Maintain(longest);
        next_maintenance = now + opts.maintenance_interval;
      }
      Clock::time_point wake_at = next_maintenance;
      for (auto d : due) wake_at = std::min(wake_at, d);
      std::unique_lock<std::mutex> lock(mu);
      if (cv.wait_until(lock, wake_at, [&] { return stopping; })) return;
    }
  }

  void Maintain(nanoseconds longest) {
    auto [ctx, cancel] = WithTimeout(loops, 30s);
    dbx::Param rescue[] = {P(Secs(longest + opts.rescue_margin)), P(held_id)};
    auto n = pool->Exec(ctx, kRescueSQL, rescue);
    if (!n) {
      if (!loops.Done()) logging::Warn("job rescue failed", {logging::Err(n.error())});
    } else if (*n > 0) {
      logging::Warn("jobs rescued", {{"count", *n}});
      Wake();
    }
    dbx::Param cleanup[] = {P(Secs(opts.completed_retention)), P(Secs(opts.discarded_retention))};
    auto d = pool->Exec(ctx, kCleanupSQL, cleanup);
    if (!d && !loops.Done()) logging::Warn("job cleanup failed", {logging::Err(d.error())});
    cancel();
  }
};

Result<std::unique_ptr<Runtime>> Runtime::Open(const Context& ctx, const std::string& dsn, Options opts) {
  dbx::PoolConfig cfg{3, 3, std::chrono::minutes(1), std::chrono::minutes(30)};
  auto pool = dbx::Pool::OpenUnmigrated(ctx, dsn, cfg);
  if (!pool) return pool.error();
  std::unique_ptr<Runtime> rt(new Runtime());
  rt->impl_ = std::make_shared<RuntimeImpl>();
  rt->impl_->opts = std::move(opts);
  rt->impl_->pool = std::move(*pool);
  return rt;
}

Runtime::~Runtime() {
  if (impl_ && impl_->pool) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), 5s);
    (void)Stop(ctx);
    cancel();
  }
}

void Runtime::AddWorker(std::shared_ptr<Worker> worker) {
  std::string kind = worker->Kind();
  impl_->workers[kind] = std::move(worker);
}

void Runtime::AddPeriodic(PeriodicJob job) { impl_->periodic.push_back(std::move(job)); }

dbx::Pool& Runtime::pool() { return *impl_->pool; }

bool Runtime::started() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->started;
}

Error Runtime::Start(const Context& ctx) {
  auto& im = *impl_;
  {
    std::lock_guard<std::mutex> lock(im.mu);
    if (im.started) return Error::New("jobs: runtime already started");
    if (im.stopping || !im.pool) return Error::New("jobs: runtime stopped");
    if (im.opts.max_workers < 1) return Error::New("jobs: max_workers must be at least 1");
    im.started = true;
    im.loops_running = 3;
  }
  std::tie(im.base, im.end_base) = WithCancel(WithoutCancel(ctx));
  std::tie(im.loops, im.stop_loops) = WithCancel(im.base);
  std::tie(im.hold, im.stop_hold) = WithCancel(im.base);
  // The loops hold the runtime: one that outlives a Stop past its deadline
  // still finds everything it uses.
  auto self = impl_;
  im.producer = std::thread([self] { self->RunLoop(&RuntimeImpl::ProduceLoop); });
  im.listener = std::thread([self] { self->RunLoop(&RuntimeImpl::ListenLoop); });
  im.scheduler = std::thread([self] { self->RunLoop(&RuntimeImpl::ScheduleLoop); });
  return Error();
}

Error Runtime::Stop(const Context& ctx) {
  auto& im = *impl_;
  if (!im.pool) return Error();
  bool was_started;
  {
    std::lock_guard<std::mutex> lock(im.mu);
    was_started = im.started && !im.stopping;
    im.stopping = true;
  }
  im.cv.notify_all();
  Error result;
  if (was_started) {
    im.stop_loops();
    auto soft = Clock::now() + im.opts.soft_stop;
    auto hard = ctx.Deadline().value_or(soft + 5s);
    std::unique_lock<std::mutex> lock(im.mu);
    auto jobs_ended = [&] { return im.running == 0; };
    auto idle = [&] { return im.running == 0 && im.loops_running == 0; };
    im.cv.wait_until(lock, std::min(soft, hard), jobs_ended);
    if (!jobs_ended()) {
      auto cancels = im.cancels;
      lock.unlock();
      for (auto& [id, cancel] : cancels) cancel();
      lock.lock();
      im.cv.wait_until(lock, hard, jobs_ended);
    }
    lock.unlock();
    im.stop_hold();
    lock.lock();
    im.cv.wait_until(lock, hard, idle);
    if (im.running > 0) {
      result = Errorf("jobs: stop: {} jobs still running", im.running);
    } else if (im.loops_running > 0) {
      result = Error::New("jobs: stop: the runtime's own tasks did not end in time");
    }
    bool loops_ended = im.loops_running == 0;
    lock.unlock();
    for (std::thread* t : {&im.producer, &im.listener, &im.scheduler}) {
      if (!t->joinable()) continue;
      if (loops_ended) {
        t->join();
      } else {
        t->detach();
      }
    }
  }
  if (im.end_base) im.end_base();
  im.pool->Close();
  return result;
}

}  // namespace daze::jobs
