/*
 * Lends PostgreSQL connections to callers and takes them back, within the limits of a PoolConfig.
 * PoolImpl holds the shared state under one mutex: Acquire hands out an idle connection, opens a
 * new one or waits, and Release keeps or closes what comes back. The statement methods of Pool
 * borrow a connection for a single call, while a Tx owns one from Begin until Commit, Rollback or
 * its destructor. Slow work such as connecting and closing is done outside the mutex. A cleaner
 * thread removes idle connections that have passed their time.
 */
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "core/errors.h"
#include "core/text.h"
#include "dbx/conn.h"
#include "dbx/dbx.h"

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
  // An empty id counts as no actor, so Begin sets nothing for it.
  if (!v || v->id.empty()) return std::nullopt;
  return v->id;
}

PoolConfig PoolConfig::FromEnv(std::string_view prefix) const {
  // Starts from the present values, so a variable that is unset, blank or unreadable leaves its
  // setting as it was.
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
    // The whole text must be a number that fits an int: "20" is taken, "20x" stops before its end
    // and is ignored.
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

// Held through shared_ptr because each Tx keeps it too: a transaction may outlive its Pool and
// still has somewhere to release its connection. mu guards the idle list, open, closed and the
// counters.
struct PoolImpl : std::enable_shared_from_this<PoolImpl> {
  std::string dsn;
  PoolConfig cfg;

  mutable std::mutex mu;
  std::condition_variable cv;          // waiters for a connection
  std::condition_variable cleaner_cv;  // the cleaner's sleep
  std::deque<std::unique_ptr<PooledConn>> idle;  // most recently returned at the back
  // Counts idle connections, lent ones and those still being opened. Whoever drops a connection
  // must lower it, or its place is lost for good.
  int open = 0;
  bool closed = false;
  int64_t wait_count = 0;
  std::chrono::nanoseconds wait_duration{0};
  int64_t max_idle_closed = 0;
  int64_t max_idle_time_closed = 0;
  int64_t max_lifetime_closed = 0;
  std::thread cleaner;

  // A limit of zero or less switches the check off. Age runs from the moment of connecting,
  // however often the connection was used.
  bool Expired(const PooledConn& c, Clock::time_point now) const {
    return cfg.max_lifetime.count() > 0 && now - c.created >= cfg.max_lifetime;
  }
  bool IdleTooLong(const PooledConn& c, Clock::time_point now) const {
    // Measured from the last return to the pool, not from creation.
    return cfg.max_idle_time.count() > 0 && now - c.returned >= cfg.max_idle_time;
  }

  // Takes out the idle connections past their time; the caller closes them
  // outside the lock.
  void PruneLocked(Clock::time_point now, std::vector<std::unique_ptr<PooledConn>>* dead) {
    for (auto it = idle.begin(); it != idle.end();) {
      bool life = Expired(**it, now);
      // Lifetime is tested first, so a connection past both limits is counted once, under
      // max_lifetime_closed.
      bool idle_time = !life && IdleTooLong(**it, now);
      if (life || idle_time) {
        (life ? max_lifetime_closed : max_idle_time_closed)++;
        dead->push_back(std::move(*it));
        it = idle.erase(it);
        open--;
      } else {
        ++it;
      }
    }
  }

  Result<std::unique_ptr<PooledConn>> Acquire(const Context& ctx) {
    // Declared before the lock and so destroyed after it: on every way out, these connections
    // close with the mutex free.
    std::vector<std::unique_ptr<PooledConn>> dead;
    std::unique_lock<std::mutex> lock(mu);
    bool waited = false;
    Clock::time_point wait_start{};
    CancelRegistration reg;
    // A waiter that leaves without a connection passes on the wake-up it may
    // have taken, so no connection sits idle while others wait.
    auto leave = [&](Error e) -> Result<std::unique_ptr<PooledConn>> {
      if (waited) {
        lock.unlock();
        cv.notify_one();
      }
      return e;
    };
    for (;;) {
      if (closed) return leave(Error::New("dbx: the pool is closed"));
      if (Error e = ctx.Err()) return leave(e);
      Clock::time_point now = Clock::now();
      // Pruning first means no expired connection is handed out, and the places it frees count in
      // the limit check below.
      PruneLocked(now, &dead);
      if (!idle.empty()) {
        // The most recently used connection goes out first, so surplus ones age at the front until
        // they are pruned.
        auto c = std::move(idle.back());
        idle.pop_back();
        lock.unlock();
        // Checked outside the lock (a system call): the server closed it or
        // said something while it sat idle. One back for less than
        // kQuietAfter was in use a moment ago: what ended it since is no
        // different from what ends a connection during a statement, and a
        // busy pool skips the system call on every checkout.
        if (now - c->returned >= kQuietAfter && !c->Quiet()) {
          // Closing can wait, but its place is given up under the lock before the loop tries the
          // next idle connection.
          dead.push_back(std::move(c));
          lock.lock();
          open--;
          continue;
        }
        dead.clear();
        if (waited) {
          lock.lock();
          wait_count++;
          wait_duration += now - wait_start;
          lock.unlock();
        }
        return c;
      }
      // A max_open of zero or less means no limit.
      if (cfg.max_open <= 0 || open < cfg.max_open) {
        // The place is taken before the lock is dropped for the slow connect. With a limit of 10
        // and 9 open, a second caller arriving meanwhile sees 10 and waits.
        open++;
        if (waited) {
          wait_count++;
          wait_duration += now - wait_start;
        }
        lock.unlock();
        dead.clear();
        auto c = Connect(ctx, dsn);
        if (c.ok() && !cfg.warm_up.empty()) {
          Error e = (*c)->Script(ctx, cfg.warm_up);
          // A failing warm-up script is tolerated as long as the connection survives and the
          // context is alive; otherwise the error replaces the connection, which is closed.
          if (e && ((*c)->broken || ctx.Err())) c = std::move(e);
        }
        if (!c.ok()) {
          // The reserved place goes back, and all waiters are woken to try for it.
          lock.lock();
          open--;
          lock.unlock();
          cv.notify_all();
        }
        return c;
      }
      if (!waited) {
        waited = true;
        wait_start = now;
        // Wake up when the context ends. Registered without the lock: an
        // ended context runs the callback at once.
        lock.unlock();
        // A weak pointer, so a registered callback does not keep the pool alive.
        std::weak_ptr<PoolImpl> weak = weak_from_this();
        reg = ctx.OnCancel([weak](const Error&) {
          if (auto p = weak.lock()) {
            { std::lock_guard<std::mutex> l(p->mu); }
            // Having taken mu once first, the callback cannot slip between a waiter's check of the
            // context and its sleep, where this notification would be lost.
            p->cv.notify_all();
          }
        });
        lock.lock();
        // The lock was released for the registration, so a connection may have come back
        // unnoticed; everything is checked again before sleeping.
        continue;
      }
      // Any wake-up, even a spurious one, only leads to another round of checks.
      cv.wait(lock);
    }
  }

  void Release(std::unique_ptr<PooledConn> c) {
    // Lives outside the locked block, so a dropped connection is closed after the mutex is
    // released.
    std::unique_ptr<PooledConn> drop;
    {
      std::lock_guard<std::mutex> lock(mu);
      Clock::time_point now = Clock::now();
      // Covers a lost connection and one returned in the middle of a transaction; neither may
      // reach the next borrower.
      if (closed || !c->Reusable()) {
        drop = std::move(c);
      } else if (Expired(*c, now)) {
        max_lifetime_closed++;
        drop = std::move(c);
      } else if (cfg.max_idle <= 0 || static_cast<int>(idle.size()) >= cfg.max_idle) {
        // With max_idle at zero or below, every connection that comes back is closed.
        max_idle_closed++;
        drop = std::move(c);
      } else {
        c->returned = now;
        idle.push_back(std::move(c));
      }
      if (drop) open--;
    }
    // One connection (or one free place) for one waiter.
    cv.notify_one();
  }

  void StartCleaner() {
    auto limit = std::chrono::nanoseconds::max();
    if (cfg.max_idle_time.count() > 0) limit = std::min(limit, cfg.max_idle_time);
    if (cfg.max_lifetime.count() > 0) limit = std::min(limit, cfg.max_lifetime);
    if (limit == std::chrono::nanoseconds::max()) return;
    // Runs at half the shorter limit, but at most once a second: limits of 5 minutes and 1 hour
    // give 2.5 minutes, while a limit of 1 second gives 500 ms and is raised to 1 second. With no
    // limit set, no thread is started.
    auto period = std::max<std::chrono::nanoseconds>(limit / 2, std::chrono::seconds(1));
    cleaner = std::thread([this, period] {
      std::unique_lock<std::mutex> lock(mu);
      while (!closed) {
        // Close notifies this variable, so shutting down does not wait out the period.
        cleaner_cv.wait_for(lock, period);
        if (closed) break;
        std::vector<std::unique_ptr<PooledConn>> dead;
        PruneLocked(Clock::now(), &dead);
        lock.unlock();
        dead.clear();
        lock.lock();
      }
    });
  }

  void Close() {
    std::deque<std::unique_ptr<PooledConn>> drop;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (closed) return;
      closed = true;
      // Only idle connections leave the count here; lent ones stay in it until Release sees closed
      // and drops them.
      open -= static_cast<int>(idle.size());
      drop.swap(idle);
    }
    cv.notify_all();
    cleaner_cv.notify_all();
    // Joined without holding mu, which the cleaner must take again before it can see closed and
    // finish.
    if (cleaner.joinable()) cleaner.join();
  }

  // Runs fn on a pooled connection and gives it back.
  template <class F>
  auto With(const Context& ctx, F&& fn) -> decltype(fn(std::declval<PooledConn&>())) {
    // A failed acquire returns its error without calling fn. Once fn has run, Release judges the
    // connection's state, whatever fn returned.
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
  // The text is empty for commands that report no row count, which gives 0; after an UPDATE of
  // three rows it is "3".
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
  // Rows shares ownership of the buffered result, so it stays readable after the connection has
  // gone back to the pool.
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

// Settles on the first row and never looks at further ones; an empty result becomes ErrNoRows.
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
  // Parsing up front reports a malformed string as such, before any connection is tried. The
  // parsed options are not used otherwise; Connect receives the text itself.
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
  // Opens the first connection, so an unreachable server shows up here and not at the first
  // statement. On success that connection returns to the pool.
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
  // An empty query still makes a full round trip to the server.
  return impl_->With(ctx, [&](PooledConn& c) { return c.Script(ctx, ""); });
}

Error Pool::Raw(const Context& ctx, const std::function<Error(pg_conn*)>& fn) {
  return impl_->With(ctx, [&](PooledConn& c) {
    // fn works on the bare handle, so the status is checked afterwards. A transaction it leaves
    // open also keeps the connection from being reused.
    Error e = fn(c.pg);
    if (PQstatus(c.pg) != CONNECTION_OK) c.broken = true;
    return e;
  });
}

Error Pool::Listen(const Context& ctx, std::string_view channel,
                   const std::function<void(std::string_view payload)>& on_notify) {
  // The connection is taken for as long as listening lasts and occupies one place of max_open the
  // whole time.
  auto c = impl_->Acquire(ctx);
  if (!c.ok()) return c.error();
  Error e = (*c)->Listen(ctx, channel, on_notify);
  (*c)->broken = true;  // still listening
  impl_->Release(std::move(*c));
  return e;
}

PoolStats Pool::Stats() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  PoolStats s;
  s.max_open = impl_->cfg.max_open;
  s.open = impl_->open;
  s.idle = static_cast<int>(impl_->idle.size());
  // Includes connections still being opened: 5 open with 2 idle gives 3 in use.
  s.in_use = s.open - s.idle;
  s.wait_count = impl_->wait_count;
  s.wait_duration = impl_->wait_duration;
  s.max_idle_closed = impl_->max_idle_closed;
  s.max_idle_time_closed = impl_->max_idle_time_closed;
  s.max_lifetime_closed = impl_->max_lifetime_closed;
  return s;
}

void Pool::RecycleIdle() {
  std::deque<std::unique_ptr<PooledConn>> drop;
  {
    // Lent connections are untouched and may come back to the idle list later. The swapped-out
    // ones close when drop is destroyed, after the lock is gone.
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->open -= static_cast<int>(impl_->idle.size());
    drop.swap(impl_->idle);
  }
  impl_->cv.notify_all();
}

void Pool::Close() { impl_->Close(); }

Result<std::unique_ptr<Tx>> Pool::Begin(const Context& ctx, TxOptions opts) {
  auto c = impl_->Acquire(ctx);
  if (!c.ok()) return c.error();
  std::string sql = "BEGIN";
  switch (opts.isolation) {
    case Isolation::kDefault: break;
    case Isolation::kReadCommitted: sql += " ISOLATION LEVEL READ COMMITTED"; break;
    case Isolation::kRepeatableRead: sql += " ISOLATION LEVEL REPEATABLE READ"; break;
    case Isolation::kSerializable: sql += " ISOLATION LEVEL SERIALIZABLE"; break;
  }
  if (opts.read_only) sql += " READ ONLY";
  // After a failure Release decides: if the server did begin a transaction, the connection is not
  // idle and gets closed.
  if (Error e = (*c)->Script(ctx, sql)) {
    impl_->Release(std::move(*c));
    return e;
  }
  if (!opts.read_only) {
    if (auto actor = Actor(ctx)) {
      Param p{*actor};
      // The last argument, true, limits the setting to this transaction, so the actor does not
      // leak to the next user of the connection. A read-only transaction goes without it.
      auto r = (*c)->Run(ctx, "SELECT set_config('nuv.actor_id', $1, true)", std::span<const Param>(&p, 1));
      if (!r.ok()) {
        // Ends the transaction already begun, so that a healthy connection can return to the idle
        // list.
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
  // A transaction left without Commit or Rollback is undone here; End has emptied conn_ if either
  // was called.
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
  // fn gets no context, so an ended one can be respected only before it starts.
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
  // The caller's context is deliberately unnamed and unused: it may be what ended the work, and
  // the transaction must still be closed on the server.
  auto [ctx, cancel] = WithTimeout(Context::Background(), kRollbackLimit);
  Error e = End(ctx, "ROLLBACK");
  cancel();
  return e;
}

Error Tx::End(const Context& ctx, const char* sql) {
  if (!conn_) return ErrTxClosed;
  // Emptying conn_ first makes ending final: whatever the outcome, every later call on this Tx
  // returns ErrTxClosed.
  std::unique_ptr<PooledConn> c = std::move(conn_);
  Error err;
  // Nothing can be sent any more, so the caller gets an error even for a rollback. Release then
  // closes the connection.
  if (c->broken) {
    err = NewNetError("dbx: connection lost", false);
  } else {
    auto r = c->Run(ctx, sql, {});
    if (!r.ok()) {
      err = r.error();
      // A commit cut short leaves the transaction's fate open: never reuse.
      if (PQtransactionStatus(c->pg) != PQTRANS_IDLE) c->broken = true;
    } else if (std::string_view(sql) == "COMMIT" && std::string_view(PQcmdStatus((*r)->get())) == "ROLLBACK") {
      // PostgreSQL answers COMMIT in a failed transaction with the tag ROLLBACK and no error.
      // Without this check the caller would believe the changes were saved.
      err = ErrTxCommitRollback;
    }
  }
  pool_->Release(std::move(c));
  return err;
}

}  // namespace daze::dbx
