// The connection pool: the acting employee on the context, limits from the
// environment, idle lists per thread, the wait for a connection, statements, transactions.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "base/core/errors.h"
#include "base/core/text.h"
#include "data/dbx/conn.h"
#include "data/dbx/dbx.h"

namespace daze::dbx {

namespace {

// The context value under which the acting employee travels.
struct ActorValue {
  std::string id;
};

}  // namespace

Context WithActor(const Context& ctx, std::string employee_id) {
  return WithValue(ctx, ActorValue{std::move(employee_id)});
}

std::optional<std::string> Actor(const Context& ctx) {
  const ActorValue* v = ctx.Value<ActorValue>();
  if (!v || v->id.empty()) return std::nullopt;
  return v->id;
}

PoolConfig PoolConfig::FromEnv(std::string_view prefix) const {
  PoolConfig out = *this;
  auto get = [&](const char* suffix) -> std::string {
    std::string name = std::string(prefix) + suffix;
    const char* v = std::getenv(name.c_str());
    return v ? std::string(TrimSpace(v)) : std::string();
  };
  auto count = [&](const char* suffix, int* dst) {
    std::string v = get(suffix);
    if (v.empty()) return;
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(v.c_str(), &end, 10);
    if (errno != 0 || end != v.c_str() + v.size() || n < INT32_MIN || n > INT32_MAX) return;
    *dst = static_cast<int>(n);
  };
  auto duration = [&](const char* suffix, std::chrono::nanoseconds* dst) {
    std::string v = get(suffix);
    if (v.empty()) return;
    if (auto d = ParseDuration(v)) *dst = *d;
  };
  count("_MAX_OPEN_CONNS", &out.max_open);
  count("_MAX_IDLE_CONNS", &out.max_idle);
  duration("_CONN_MAX_IDLE_TIME", &out.max_idle_time);
  duration("_CONN_MAX_LIFETIME", &out.max_lifetime);
  return out;
}

// An idle connection is looked at before it is handed out once it has been
// back in the pool for this long.
constexpr auto kQuietAfter = std::chrono::milliseconds(1);

// The idle connections are spread over this many lists, each with a lock of
// its own; a thread gives back to and takes from its own list first, so
// threads that each hold one connection at a time rarely meet on a lock.
constexpr unsigned kShards = 16;

// The list of the calling thread.
unsigned HomeShard() {
  static std::atomic<unsigned> next{0};
  thread_local const unsigned home = next.fetch_add(1, std::memory_order_relaxed) % kShards;
  return home;
}

struct alignas(64) IdleShard {
  std::mutex mu;
  std::vector<std::unique_ptr<PooledConn>> conns;  // most recently returned at the back
  std::atomic<int> size{0};                        // read without the lock to skip empty lists
};

struct PoolImpl : std::enable_shared_from_this<PoolImpl> {
  std::string dsn;
  PoolConfig cfg;

  IdleShard shards[kShards];
  std::atomic<int> open{0};  // connected or connecting
  std::atomic<int> idle{0};  // places taken in the lists (a connection may still be on its way in)
  std::atomic<bool> closed{false};
  std::atomic<int64_t> wait_count{0};
  std::atomic<int64_t> wait_ns{0};
  std::atomic<int64_t> max_idle_closed{0};
  std::atomic<int64_t> max_idle_time_closed{0};
  std::atomic<int64_t> max_lifetime_closed{0};

  // Callers waiting for a connection or a free place sleep here. A waiter
  // counts itself in `waiters` before it looks at the lists, and whoever
  // gives back a connection or a place looks at `waiters` after doing so
  // (both behind a full fence): either the waiter sees what came back or
  // the giver sees the waiter and wakes it under `wait_mu`.
  std::mutex wait_mu;
  std::condition_variable cv;
  std::atomic<int> waiters{0};

  std::mutex cleaner_mu;
  std::condition_variable cleaner_cv;  // the cleaner's sleep
  std::thread cleaner;

  bool Expired(const PooledConn& c, Clock::time_point now) const {
    return cfg.max_lifetime.count() > 0 && now - c.created >= cfg.max_lifetime;
  }
  bool IdleTooLong(const PooledConn& c, Clock::time_point now) const {
    return cfg.max_idle_time.count() > 0 && now - c.returned >= cfg.max_idle_time;
  }

  // Wakes one waiter (or all) when there is one.
  void WakeWaiters(bool all = false) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (waiters.load(std::memory_order_relaxed) == 0) return;
    { std::lock_guard<std::mutex> l(wait_mu); }
    if (all) {
      cv.notify_all();
    } else {
      cv.notify_one();
    }
  }

  // A connection that leaves the pool for good: its place is free.
  void Drop(std::unique_ptr<PooledConn> c) {
    c.reset();
    open.fetch_sub(1, std::memory_order_relaxed);
    WakeWaiters();
  }

  std::unique_ptr<PooledConn> PopFrom(IdleShard& s) {
    if (s.size.load(std::memory_order_relaxed) == 0) return nullptr;
    std::lock_guard<std::mutex> l(s.mu);
    if (s.conns.empty()) return nullptr;
    auto c = std::move(s.conns.back());
    s.conns.pop_back();
    s.size.store(static_cast<int>(s.conns.size()), std::memory_order_relaxed);
    idle.fetch_sub(1, std::memory_order_relaxed);
    return c;
  }

  // The most recently returned connection of the caller's list, else of
  // any other.
  std::unique_ptr<PooledConn> PopIdle() {
    const unsigned home = HomeShard();
    for (unsigned i = 0; i < kShards; i++) {
      if (auto c = PopFrom(shards[(home + i) % kShards])) return c;
    }
    return nullptr;
  }

  void Push(std::unique_ptr<PooledConn> c) {
    IdleShard& s = shards[HomeShard()];
    std::lock_guard<std::mutex> l(s.mu);
    s.conns.push_back(std::move(c));
    s.size.store(static_cast<int>(s.conns.size()), std::memory_order_relaxed);
  }

  // Takes a place among the idle connections when max_idle leaves one.
  bool ReserveIdle() {
    if (cfg.max_idle <= 0) return false;
    int n = idle.load(std::memory_order_relaxed);
    while (n < cfg.max_idle) {
      if (idle.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) return true;
    }
    return false;
  }

  // Takes a place for a new connection when max_open leaves one.
  bool ReserveOpen() {
    int n = open.load(std::memory_order_relaxed);
    while (cfg.max_open <= 0 || n < cfg.max_open) {
      if (open.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) return true;
    }
    return false;
  }

  // Takes every idle connection out of the lists; the caller closes them.
  std::vector<std::unique_ptr<PooledConn>> TakeAllIdle() {
    std::vector<std::unique_ptr<PooledConn>> out;
    for (IdleShard& s : shards) {
      std::lock_guard<std::mutex> l(s.mu);
      for (auto& c : s.conns) out.push_back(std::move(c));
      idle.fetch_sub(static_cast<int>(s.conns.size()), std::memory_order_relaxed);
      s.conns.clear();
      s.size.store(0, std::memory_order_relaxed);
    }
    open.fetch_sub(static_cast<int>(out.size()), std::memory_order_relaxed);
    return out;
  }

  // Takes out the idle connections past their time; the caller closes them.
  void Prune(Clock::time_point now, std::vector<std::unique_ptr<PooledConn>>* dead) {
    for (IdleShard& s : shards) {
      if (s.size.load(std::memory_order_relaxed) == 0) continue;
      std::lock_guard<std::mutex> l(s.mu);
      for (auto it = s.conns.begin(); it != s.conns.end();) {
        bool life = Expired(**it, now);
        bool idle_time = !life && IdleTooLong(**it, now);
        if (life || idle_time) {
          ((life ? max_lifetime_closed : max_idle_time_closed)).fetch_add(1, std::memory_order_relaxed);
          dead->push_back(std::move(*it));
          it = s.conns.erase(it);
          idle.fetch_sub(1, std::memory_order_relaxed);
          open.fetch_sub(1, std::memory_order_relaxed);
        } else {
          ++it;
        }
      }
      s.size.store(static_cast<int>(s.conns.size()), std::memory_order_relaxed);
    }
  }

  // Whether an idle connection may be handed out; counts the ones retired
  // by their time.
  bool Fit(const PooledConn& c) {
    const Clock::time_point now = Clock::now();
    if (Expired(c, now)) {
      max_lifetime_closed.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    if (IdleTooLong(c, now)) {
      max_idle_time_closed.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    // Checked (a system call): the server closed it or said something while
    // it sat idle. One back for less than kQuietAfter was in use a moment
    // ago: what ended it since is no different from what ends a connection
    // during a statement, and a busy pool skips the system call on every
    // checkout.
    return now - c.returned < kQuietAfter || c.Quiet();
  }

  // An idle connection fit to hand out, or null when the lists hold none;
  // the unfit ones met on the way are closed.
  std::unique_ptr<PooledConn> TakeIdle() {
    while (auto c = PopIdle()) {
      if (Fit(*c)) return c;
      Drop(std::move(c));
    }
    return nullptr;
  }

  // A new connection in a place already taken; a failure gives the place back.
  Result<std::unique_ptr<PooledConn>> Open(const Context& ctx) {
    auto c = Connect(ctx, dsn);
    if (c.ok() && !cfg.warm_up.empty()) {
      Error e = (*c)->Script(ctx, cfg.warm_up);
      if (e && ((*c)->broken || ctx.Err())) c = std::move(e);
    }
    if (!c.ok()) {
      open.fetch_sub(1, std::memory_order_relaxed);
      WakeWaiters(true);
    }
    return c;
  }

  Result<std::unique_ptr<PooledConn>> Acquire(const Context& ctx) {
    if (closed.load(std::memory_order_acquire)) return Error::New("dbx: the pool is closed");
    if (Error e = ctx.Err()) return e;
    if (auto c = TakeIdle()) return c;
    if (ReserveOpen()) return Open(ctx);
    return AcquireWaiting(ctx);
  }

  // The slow path: every connection is in use and no place is free.
  Result<std::unique_ptr<PooledConn>> AcquireWaiting(const Context& ctx) {
    const Clock::time_point wait_start = Clock::now();
    auto count_wait = [&] {
      wait_count.fetch_add(1, std::memory_order_relaxed);
      wait_ns.fetch_add((Clock::now() - wait_start).count(), std::memory_order_relaxed);
    };
    // Wake up when the context ends. Registered without the lock: an ended
    // context runs the callback at once.
    std::weak_ptr<PoolImpl> weak = weak_from_this();
    CancelRegistration reg = ctx.OnCancel([weak](const Error&) {
      if (auto p = weak.lock()) {
        { std::lock_guard<std::mutex> l(p->wait_mu); }
        p->cv.notify_all();
      }
    });
    for (;;) {
      std::unique_ptr<PooledConn> c;
      {
        std::unique_lock<std::mutex> lock(wait_mu);
        waiters.fetch_add(1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        for (;;) {
          Error e = closed.load(std::memory_order_acquire) ? Error::New("dbx: the pool is closed") : ctx.Err();
          if (e) {
            // A waiter that leaves without a connection passes on the
            // wake-up it may have taken, so no connection sits idle while
            // others wait.
            waiters.fetch_sub(1, std::memory_order_relaxed);
            lock.unlock();
            cv.notify_one();
            return e;
          }
          if ((c = PopIdle())) break;
          if (ReserveOpen()) {
            waiters.fetch_sub(1, std::memory_order_relaxed);
            lock.unlock();
            count_wait();
            return Open(ctx);
          }
          cv.wait(lock);
        }
        waiters.fetch_sub(1, std::memory_order_relaxed);
      }
      if (Fit(*c)) {
        count_wait();
        return c;
      }
      // Its place is free now: the next round takes it.
      Drop(std::move(c));
    }
  }

  void Release(std::unique_ptr<PooledConn> c) {
    bool keep = false;
    if (closed.load(std::memory_order_acquire) || !c->Reusable()) {
    } else if (Expired(*c, Clock::now())) {
      max_lifetime_closed.fetch_add(1, std::memory_order_relaxed);
    } else if (!ReserveIdle()) {
      max_idle_closed.fetch_add(1, std::memory_order_relaxed);
    } else {
      keep = true;
    }
    if (!keep) return Drop(std::move(c));
    c->returned = Clock::now();
    Push(std::move(c));
    // A pool closed meanwhile takes back what came in after it emptied the
    // lists.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (closed.load(std::memory_order_relaxed)) {
      TakeAllIdle();
      WakeWaiters(true);
      return;
    }
    // One connection for one waiter.
    WakeWaiters();
  }

  void StartCleaner() {
    auto limit = std::chrono::nanoseconds::max();
    if (cfg.max_idle_time.count() > 0) limit = std::min(limit, cfg.max_idle_time);
    if (cfg.max_lifetime.count() > 0) limit = std::min(limit, cfg.max_lifetime);
    if (limit == std::chrono::nanoseconds::max()) return;
    auto period = std::max<std::chrono::nanoseconds>(limit / 2, std::chrono::seconds(1));
    cleaner = std::thread([this, period] {
      std::unique_lock<std::mutex> lock(cleaner_mu);
      while (!closed.load()) {
        cleaner_cv.wait_for(lock, period);
        if (closed.load()) break;
        std::vector<std::unique_ptr<PooledConn>> dead;
        Prune(Clock::now(), &dead);
        if (dead.empty()) continue;
        lock.unlock();
        dead.clear();
        WakeWaiters(true);
        lock.lock();
      }
    });
  }

  void Close() {
    {
      std::lock_guard<std::mutex> l(cleaner_mu);
      if (closed.exchange(true)) return;
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    TakeAllIdle();
    { std::lock_guard<std::mutex> l(wait_mu); }
    cv.notify_all();
    cleaner_cv.notify_all();
    if (cleaner.joinable()) cleaner.join();
  }

  // Runs fn on a pooled connection and gives it back.
  template <class F>
  auto With(const Context& ctx, F&& fn) -> decltype(fn(std::declval<PooledConn&>())) {
    auto c = Acquire(ctx);
    if (!c.ok()) return c.error();
    auto out = fn(**c);
    Release(std::move(*c));
    return out;
  }
};

namespace {

// A rollback runs whatever the caller's context says (it ends what the
// caller began), but never waits on the server longer than this.
constexpr auto kRollbackLimit = std::chrono::seconds(5);

Error RollbackOn(PooledConn& c) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), kRollbackLimit);
  Error e = c.Script(ctx, "ROLLBACK");
  cancel();
  return e;
}

Result<int64_t> AffectedRows(const std::shared_ptr<const ResultSet>& rs) {
  const char* n = PQcmdTuples(rs->get());
  if (!n || !*n) return int64_t{0};
  return static_cast<int64_t>(std::strtoll(n, nullptr, 10));
}

Result<int64_t> ExecOn(PooledConn& c, const Context& ctx, std::string_view sql, std::span<const Param> args) {
  auto r = c.Run(ctx, sql, args);
  if (!r.ok()) return r.error();
  return AffectedRows(*r);
}

Result<Rows> QueryOn(PooledConn& c, const Context& ctx, std::string_view sql, std::span<const Param> args) {
  auto r = c.Run(ctx, sql, args);
  if (!r.ok()) return r.error();
  return Rows(std::move(*r));
}

Result<int64_t> ExecOn(PooledConn& c, const Context& ctx, const Named& st, std::span<const Param> args) {
  auto r = c.RunNamed(ctx, st, args);
  if (!r.ok()) return r.error();
  return AffectedRows(*r);
}

Result<Rows> QueryOn(PooledConn& c, const Context& ctx, const Named& st, std::span<const Param> args) {
  auto r = c.RunNamed(ctx, st, args);
  if (!r.ok()) return r.error();
  return Rows(std::move(*r));
}

Row RowOf(Result<Rows> r) {
  if (!r.ok()) return Row(r.error());
  Rows rows = std::move(*r);
  if (!rows.Next()) return Row(ErrNoRows);
  return Row(std::move(rows));
}

}  // namespace

// Pool.

Pool::Pool() = default;

Pool::~Pool() {
  if (impl_) impl_->Close();
}

Result<std::unique_ptr<Pool>> Pool::OpenUnmigrated(const Context& ctx, const std::string& dsn, PoolConfig cfg) {
  char* errmsg = nullptr;
  PQconninfoOption* opts = PQconninfoParse(dsn.c_str(), &errmsg);
  if (!opts) {
    std::string msg = errmsg ? errmsg : "invalid connection string";
    if (errmsg) PQfreemem(errmsg);
    while (!msg.empty() && msg.back() == '\n') msg.pop_back();
    return Wrap(Error::New(msg), "open postgres");
  }
  PQconninfoFree(opts);
  std::unique_ptr<Pool> pool(new Pool());
  pool->impl_ = std::make_shared<PoolImpl>();
  pool->impl_->dsn = dsn;
  pool->impl_->cfg = cfg;
  pool->impl_->StartCleaner();
  if (Error e = pool->Ping(ctx)) {
    pool->Close();
    return Wrap(e, "ping postgres");
  }
  return pool;
}

Result<int64_t> Pool::Exec(const Context& ctx, std::string_view sql, std::span<const Param> args) {
  return impl_->With(ctx, [&](PooledConn& c) { return ExecOn(c, ctx, sql, args); });
}

Result<Rows> Pool::Query(const Context& ctx, std::string_view sql, std::span<const Param> args) {
  return impl_->With(ctx, [&](PooledConn& c) { return QueryOn(c, ctx, sql, args); });
}

Row Pool::QueryRow(const Context& ctx, std::string_view sql, std::span<const Param> args) {
  return RowOf(Query(ctx, sql, args));
}

Result<int64_t> Pool::Exec(const Context& ctx, const Named& st, std::span<const Param> args) {
  return impl_->With(ctx, [&](PooledConn& c) { return ExecOn(c, ctx, st, args); });
}

Result<Rows> Pool::Query(const Context& ctx, const Named& st, std::span<const Param> args) {
  return impl_->With(ctx, [&](PooledConn& c) { return QueryOn(c, ctx, st, args); });
}

Row Pool::QueryRow(const Context& ctx, const Named& st, std::span<const Param> args) {
  return RowOf(Query(ctx, st, args));
}

Result<Stmt> Pool::Prepare(const Context& ctx, std::string_view sql) {
  return impl_->With(ctx, [&](PooledConn& c) { return c.Describe(ctx, sql); });
}

Error Pool::Ping(const Context& ctx) {
  return impl_->With(ctx, [&](PooledConn& c) { return c.Script(ctx, ""); });
}

Error Pool::Raw(const Context& ctx, const std::function<Error(pg_conn*)>& fn) {
  return impl_->With(ctx, [&](PooledConn& c) {
    Error e = fn(c.pg);
    if (PQstatus(c.pg) != CONNECTION_OK) c.broken = true;
    return e;
  });
}

Error Pool::Listen(const Context& ctx, std::string_view channel,
                   const std::function<void(std::string_view payload)>& on_notify) {
  auto c = impl_->Acquire(ctx);
  if (!c.ok()) return c.error();
  Error e = (*c)->Listen(ctx, channel, on_notify);
  (*c)->broken = true;  // still listening
  impl_->Release(std::move(*c));
  return e;
}

Error Pool::Listen(const Context& ctx, std::string_view channel, std::string_view first, std::span<const Param> args,
                   const std::function<void(std::string_view value)>& on_first,
                   const std::function<void(std::string_view payload)>& on_notify) {
  auto c = impl_->Acquire(ctx);
  if (!c.ok()) return c.error();
  Error e;
  auto r = (*c)->Run(ctx, first, args);
  if (!r.ok()) {
    e = r.error();
  } else {
    PGresult* res = (*r)->get();
    on_first(PQntuples(res) > 0 && PQnfields(res) > 0 ? std::string_view(PQgetvalue(res, 0, 0)) : std::string_view());
    e = (*c)->Listen(ctx, channel, on_notify);
  }
  (*c)->broken = true;  // its session keeps what the statement took
  impl_->Release(std::move(*c));
  return e;
}

PoolStats Pool::Stats() const {
  const PoolImpl& p = *impl_;
  PoolStats s;
  s.max_open = p.cfg.max_open;
  s.open = p.open.load();
  s.idle = std::min(p.idle.load(), s.open);
  s.in_use = s.open - s.idle;
  s.wait_count = p.wait_count.load();
  s.wait_duration = std::chrono::nanoseconds(p.wait_ns.load());
  s.max_idle_closed = p.max_idle_closed.load();
  s.max_idle_time_closed = p.max_idle_time_closed.load();
  s.max_lifetime_closed = p.max_lifetime_closed.load();
  return s;
}

void Pool::RecycleIdle() {
  impl_->TakeAllIdle();
  impl_->WakeWaiters(true);
}

void Pool::Close() { impl_->Close(); }

std::string BeginStatement(const TxOptions& opts) {
  std::string sql = "BEGIN";
  switch (opts.isolation) {
    case Isolation::kDefault: break;
    case Isolation::kReadCommitted: sql += " ISOLATION LEVEL READ COMMITTED"; break;
    case Isolation::kRepeatableRead: sql += " ISOLATION LEVEL REPEATABLE READ"; break;
    case Isolation::kSerializable: sql += " ISOLATION LEVEL SERIALIZABLE"; break;
  }
  if (opts.read_only) sql += " READ ONLY";
  return sql;
}

Result<std::unique_ptr<Tx>> Pool::BeginLater(const Context& ctx) {
  auto c = impl_->Acquire(ctx);
  if (!c.ok()) return c.error();
  return std::unique_ptr<Tx>(new Tx(impl_, std::move(*c)));
}

Result<std::unique_ptr<Tx>> Pool::Begin(const Context& ctx, TxOptions opts) {
  auto c = impl_->Acquire(ctx);
  if (!c.ok()) return c.error();
  if (Error e = (*c)->Script(ctx, BeginStatement(opts))) {
    impl_->Release(std::move(*c));
    return e;
  }
  if (!opts.read_only) {
    if (auto actor = Actor(ctx)) {
      Param p{*actor};
      auto r = (*c)->Run(ctx, "SELECT set_config('nuv.actor_id', $1, true)", std::span<const Param>(&p, 1));
      if (!r.ok()) {
        if (!(*c)->broken) (void)RollbackOn(**c);
        impl_->Release(std::move(*c));
        return r.error();
      }
    }
  }
  return std::unique_ptr<Tx>(new Tx(impl_, std::move(*c)));
}

// Tx.

Tx::Tx(std::shared_ptr<PoolImpl> pool, std::unique_ptr<PooledConn> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

Tx::~Tx() {
  if (conn_) (void)Rollback(Context::Background());
}

Result<int64_t> Tx::Exec(const Context& ctx, std::string_view sql, std::span<const Param> args) {
  if (!conn_) return ErrTxClosed;
  return ExecOn(*conn_, ctx, sql, args);
}

Result<Rows> Tx::Query(const Context& ctx, std::string_view sql, std::span<const Param> args) {
  if (!conn_) return ErrTxClosed;
  return QueryOn(*conn_, ctx, sql, args);
}

Row Tx::QueryRow(const Context& ctx, std::string_view sql, std::span<const Param> args) {
  return RowOf(Query(ctx, sql, args));
}

Result<int64_t> Tx::Exec(const Context& ctx, const Named& st, std::span<const Param> args) {
  if (!conn_) return ErrTxClosed;
  return ExecOn(*conn_, ctx, st, args);
}

Result<Rows> Tx::Query(const Context& ctx, const Named& st, std::span<const Param> args) {
  if (!conn_) return ErrTxClosed;
  return QueryOn(*conn_, ctx, st, args);
}

Row Tx::QueryRow(const Context& ctx, const Named& st, std::span<const Param> args) {
  return RowOf(Query(ctx, st, args));
}

Result<Stmt> Tx::Prepare(const Context& ctx, std::string_view sql) {
  if (!conn_) return ErrTxClosed;
  return conn_->Describe(ctx, sql);
}

Error Tx::Raw(const Context& ctx, const std::function<Error(pg_conn*)>& fn) {
  if (!conn_) return ErrTxClosed;
  if (Error e = ctx.Err()) return e;
  Error e = fn(conn_->pg);
  if (PQstatus(conn_->pg) != CONNECTION_OK) conn_->broken = true;
  return e;
}

Error Tx::ExecScript(const Context& ctx, std::string_view sql) {
  if (!conn_) return ErrTxClosed;
  return conn_->Script(ctx, sql);
}

Error Tx::Commit(const Context& ctx) { return End(ctx, "COMMIT"); }

Error Tx::Rollback(const Context&) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), kRollbackLimit);
  Error e = End(ctx, "ROLLBACK");
  cancel();
  return e;
}

Error Tx::End(const Context& ctx, const char* sql) {
  if (!conn_) return ErrTxClosed;
  std::unique_ptr<PooledConn> c = std::move(conn_);
  Error err;
  if (sql == nullptr) {
    // Ended in its pipeline (Pipeline::Commit): only the connection goes back.
  } else if (c->broken) {
    err = NewNetError("dbx: connection lost", false);
  } else {
    auto r = c->Run(ctx, sql, {});
    if (!r.ok()) {
      err = r.error();
      // A commit cut short leaves the transaction's fate open: never reuse.
      if (PQtransactionStatus(c->pg) != PQTRANS_IDLE) c->broken = true;
    } else if (std::string_view(sql) == "COMMIT" && std::string_view(PQcmdStatus((*r)->get())) == "ROLLBACK") {
      err = ErrTxCommitRollback;
    }
  }
  pool_->Release(std::move(c));
  return err;
}

}  // namespace daze::dbx
