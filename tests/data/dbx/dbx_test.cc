// Tests of the database layer on a real database: session settings, transactions
// and the actor stamp, the pool's limits and retirement, libpq access, codecs.
#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "base/core/errors.h"
#include "data/dbx/codec.h"
#include "data/dbx/dbx.h"
#include "data/dbx/migrate.h"
#include "data/dbx/null.h"
#include "data/dbx/tx.h"
#include "testlib/dbtest.h"

namespace daze {
namespace {

using namespace std::chrono_literals;

// Gives each test a new database, which db_ holds until the test ends. Tests open their pools as
// locals of the test body, so a pool closes before the fixture lets go of the database it is
// connected to.
class DbxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = pgtest::Fresh();
    // A fatal failure in SetUp makes gtest skip the test body, so the tests use db_ without
    // checking it.
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(*db);
  }
  // Opens a pool without running migrations, so a test finds just the tables it creates. The
  // config braces in the tests give, in order, the open limit, the idle limit, the idle time, the
  // lifetime and optionally the warm-up statement. ASSERT macros cannot be used in a function that
  // returns a value, so a failure is recorded and comes back as nullptr, which callers must check
  // before using the pool.
  std::unique_ptr<dbx::Pool> Open(dbx::PoolConfig cfg) {
    auto p = dbx::Pool::OpenUnmigrated(ctx_, db_->Dsn(), cfg);
    EXPECT_TRUE(p.ok()) << p.error().message();
    return p.ok() ? std::move(*p) : nullptr;
  }
  // Reads the first column of a one-row query as text. Errors are folded into the returned string,
  // so a failed query shows its reason in the comparison that fails. Taking a DBTX lets the same
  // helper run on the pool or inside a transaction.
  static std::string Text(dbx::DBTX& db, const Context& ctx, std::string_view sql) {
    dbx::Row row = db.QueryRow(ctx, sql);
    if (row.Err()) return "error: " + row.Err().message();
    std::string v;
    if (Error e = dbx::DecText(row.rows(), 0, &v)) return "error: " + e.message();
    return v;
  }

  Context ctx_ = Context::Background();
  std::unique_ptr<pgtest::Database> db_;
};

TEST_F(DbxTest, EveryConnectionPinsItsSessionSettings) {
  auto pool = Open({2, 2, {}, {}});
  ASSERT_TRUE(pool);
  EXPECT_EQ(Text(*pool, ctx_, "SHOW TimeZone"), "UTC");
  EXPECT_EQ(Text(*pool, ctx_, "SHOW DateStyle"), "ISO, YMD");
  EXPECT_EQ(Text(*pool, ctx_, "SHOW client_encoding"), "UTF8");
  // Noon at +01 is 11:00 in UTC, so the result shows the time zone and the date style working
  // together on a real value.
  EXPECT_EQ(Text(*pool, ctx_, "SELECT '2024-02-29 12:00:00+01'::timestamptz::text"), "2024-02-29 11:00:00+00");
}

// The warm-up appends a 'w' to the session's own application_name, which makes the name a counter:
// "w" after one run, "ww" after two. The false argument of set_config keeps the value for the
// whole session, not just for one transaction.
TEST_F(DbxTest, EveryNewConnectionRunsTheWarmUpOnce) {
  // Two connections at once: each ran the warm-up once, before its first use.
  auto pool = Open({2, 2, {}, {}, "SELECT set_config('application_name', "
                                  "current_setting('application_name') || 'w', false)"});
  ASSERT_TRUE(pool);
  // Both transactions stay open together, which forces the pool to make two connections.
  auto a = pool->Begin(ctx_);
  auto b = pool->Begin(ctx_);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(Text(**a, ctx_, "SHOW application_name"), "w");
  EXPECT_EQ(Text(**b, ctx_, "SHOW application_name"), "w");
  ASSERT_FALSE((*a)->Commit(ctx_));
  ASSERT_FALSE((*b)->Commit(ctx_));
  // A connection taken from the idle ones still reads "w", so reuse does not run the warm-up
  // again.
  EXPECT_EQ(Text(*pool, ctx_, "SHOW application_name"), "w");

  // A failing warm-up leaves the connection in service.
  auto failing = Open({1, 1, {}, {}, "SELECT 1/0"});
  // The division by zero is an error of the statement only; the session survives it, and the pool
  // keeps that one connection open.
  ASSERT_TRUE(failing);
  EXPECT_EQ(Text(*failing, ctx_, "SELECT 'up'"), "up");
  EXPECT_EQ(failing->Stats().open, 1);
}

TEST_F(DbxTest, ReadWriteTransactionsStampTheActor) {
  // One connection, so every transaction reuses the same session.
  auto pool = Open({1, 1, {}, {}});
  ASSERT_TRUE(pool);
  const std::string id = "0190a6c4-0000-7000-8000-000000000001";
  // With true as its second argument, current_setting gives NULL for an unknown setting instead of
  // failing. After a transaction-local value ends, PostgreSQL may report the setting as an empty
  // string, so coalesce makes both states read as ''.
  const char* kActor = "SELECT coalesce(current_setting('nuv.actor_id', true), '')";
  struct Case {
    const char* what;
    Context ctx;
    bool read_only;
    std::string want;
  } cases[] = {
      {"read-write with actor", dbx::WithActor(ctx_, id), false, id},
      {"read-only with actor", dbx::WithActor(ctx_, id), true, ""},
      {"without actor", ctx_, false, ""},
      {"empty actor", dbx::WithActor(ctx_, ""), false, ""},
  };
  for (Case& c : cases) {
    // A read-only transaction gets no stamp even when its context carries an actor, as the second
    // case expects.
    auto tx = pool->Begin(c.ctx, {.read_only = c.read_only});
    ASSERT_TRUE(tx.ok()) << c.what << ": " << tx.error().message();
    EXPECT_EQ(Text(**tx, c.ctx, kActor), c.want) << c.what;
    ASSERT_FALSE((*tx)->Commit(c.ctx)) << c.what;
    // Transaction-local: the next user of the connection sees nothing.
    EXPECT_EQ(Text(*pool, ctx_, kActor), "") << c.what;
  }
  // Still a single connection, so the checks after each commit did look at the session the
  // transaction had used.
  EXPECT_EQ(pool->Stats().open, 1);

  // A stamp the server refuses fails the begin; the transaction is rolled
  // back and the connection serves the next caller.
  auto refused = pool->Begin(dbx::WithActor(ctx_, "\xff"));
  ASSERT_FALSE(refused.ok());
  // As gives nullptr when the error holds no PgError, so this has to stop the test before the next
  // line reads through the pointer.
  ASSERT_NE(As<PgError>(refused.error()), nullptr) << refused.error().message();
  // The byte 0xff never occurs in valid UTF-8; the server answers with 22021, its code for a
  // character not in the repertoire.
  EXPECT_EQ(As<PgError>(refused.error())->sqlstate, "22021");
  EXPECT_EQ(pool->Stats().idle, 1);
  EXPECT_EQ(Text(*pool, ctx_, "SELECT 'next'"), "next");

  EXPECT_EQ(dbx::Actor(dbx::WithActor(ctx_, id)), id);
  // An empty id counts as no actor at all, which is why the "empty actor" case above reads an
  // empty setting.
  EXPECT_EQ(dbx::Actor(dbx::WithActor(ctx_, "")), std::nullopt);
  EXPECT_EQ(dbx::Actor(ctx_), std::nullopt);
  // Statements outside a transaction are never stamped.
  EXPECT_EQ(Text(*pool, dbx::WithActor(ctx_, id), kActor), "");
}

TEST_F(DbxTest, TransactionEnds) {
  auto pool = Open({2, 2, {}, {}});
  ASSERT_TRUE(pool);
  ASSERT_TRUE(pool->Exec(ctx_, "CREATE TABLE t (id int PRIMARY KEY)").ok());

  auto tx = pool->Begin(ctx_);
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE((*tx)->Exec(ctx_, "INSERT INTO t VALUES (1)").ok());
  // The duplicate key aborts the transaction on the server, which from then on can only roll back.
  EXPECT_FALSE((*tx)->Exec(ctx_, "INSERT INTO t VALUES (1)").ok());
  // The server answers COMMIT on an aborted transaction with a rollback. Commit has to report
  // that, or the caller would believe the first row was stored. It still ends the transaction, so
  // the next two calls find it closed.
  EXPECT_EQ((*tx)->Commit(ctx_), ErrTxCommitRollback);
  EXPECT_EQ((*tx)->Commit(ctx_), ErrTxClosed);
  EXPECT_EQ((*tx)->Rollback(ctx_), ErrTxClosed);
  EXPECT_EQ(Text(*pool, ctx_, "SELECT count(*)::text FROM t"), "0");

  // A transaction dropped without an end rolls back.
  {
    // Leaving the block destroys the transaction with its insert uncommitted.
    auto t2 = pool->Begin(ctx_);
    ASSERT_TRUE(t2.ok());
    ASSERT_TRUE((*t2)->Exec(ctx_, "INSERT INTO t VALUES (2)").ok());
  }
  EXPECT_EQ(Text(*pool, ctx_, "SELECT count(*)::text FROM t"), "0");
  auto s = pool->Stats();
  // Neither the failed commit nor the dropped transaction kept its connection.
  EXPECT_EQ(s.in_use, 0);

  // Isolation and read-only reach the server.
  auto t3 = pool->Begin(ctx_, {.isolation = dbx::Isolation::kSerializable, .read_only = true});
  ASSERT_TRUE(t3.ok());
  EXPECT_EQ(Text(**t3, ctx_, "SHOW transaction_isolation"), "serializable");
  auto w = (*t3)->Exec(ctx_, "INSERT INTO t VALUES (3)");
  ASSERT_FALSE(w.ok());
  // 25006 is the server's code for a write in a read-only transaction. t3 is never ended by hand:
  // declared after the pool, it is destroyed first, while the pool it returns to still exists.
  EXPECT_EQ(As<PgError>(w.error())->sqlstate, "25006");
}

TEST_F(DbxTest, InTxCommitsOrRollsBack) {
  auto pool = Open({2, 2, {}, {}});
  ASSERT_TRUE(pool);
  ASSERT_TRUE(pool->Exec(ctx_, "CREATE TABLE t (id int PRIMARY KEY)").ok());
  Error stop = Error::New("stop");
  // The insert itself succeeds and only the callback's own error ends the transaction. InTx must
  // hand back that same error, and the row must be gone.
  EXPECT_EQ(dbx::InTx(ctx_, *pool, {.name = "test.insert"},
                      [&](dbx::Tx& tx) -> Error {
                        if (auto r = tx.Exec(ctx_, "INSERT INTO t VALUES (1)"); !r.ok()) return r.error();
                        return stop;
                      }),
            stop);
  EXPECT_EQ(Text(*pool, ctx_, "SELECT count(*)::text FROM t"), "0");
  // An empty Error commits. Inserting id 1 again also proves the earlier rollback, since the
  // primary key would refuse a second row.
  EXPECT_FALSE(dbx::InTx(ctx_, *pool, {.name = "test.insert"}, [&](dbx::Tx& tx) -> Error {
    auto r = tx.Exec(ctx_, "INSERT INTO t VALUES (1)");
    return r.ok() ? Error() : r.error();
  }));
  EXPECT_EQ(Text(*pool, ctx_, "SELECT count(*)::text FROM t"), "1");
}

TEST_F(DbxTest, ADeadIdleConnectionIsReplaced) {
  // With one connection, the backend's process id identifies the session, and a new id means a new
  // connection.
  auto pool = Open({1, 1, {}, {}});
  ASSERT_TRUE(pool);
  std::string pid = Text(*pool, ctx_, "SELECT pg_backend_pid()::text");
  // Runs over a separate connection. The second argument makes the server wait up to 5000 ms for
  // the backend to end, so the pool's session is really dead when the next query comes.
  ASSERT_FALSE(pgtest::Exec(db_->Dsn(), "SELECT pg_terminate_backend(" + pid + ", 5000)"));
  // The caller sees a working answer, not the error of the dead session. The check for "error"
  // below is needed because an error text would also differ from the old id.
  std::string now = Text(*pool, ctx_, "SELECT pg_backend_pid()::text");
  EXPECT_NE(now, pid);
  EXPECT_EQ(now.find("error"), std::string::npos) << now;
}

// A session that carried a statement's parameters or a result of more than
// 4 MiB is closed when it goes back: libpq would keep buffers of that size.
TEST_F(DbxTest, ASessionThatCarriedALargeMessageIsNotPooledAgain) {
  // One connection, so comparing process ids before and after a message tells whether the session
  // was closed in between.
  auto pool = Open({1, 1, {}, {}});
  ASSERT_TRUE(pool);
  struct Case {
    const char* name;
    std::string sql;
    std::string param;
    bool same;
  };
  // The limit itself still passes: 4 << 20 is 4194304 bytes, and one byte more closes the session.
  // The last case sends a single byte but gets 5 << 20, or 5242880, bytes back, so results are
  // measured apart from parameters.
  const Case cases[] = {
      {"small", "SELECT octet_length($1)::text", std::string(1000, 'x'), true},
      {"a parameter just within", "SELECT octet_length($1)::text", std::string(4 << 20, 'x'), true},
      {"a large parameter", "SELECT octet_length($1)::text", std::string((4 << 20) + 1, 'x'), false},
      {"a large result", "SELECT repeat($1, 5 << 20)", "x", false},
  };
  for (const Case& c : cases) {
    const std::string before = Text(*pool, ctx_, "SELECT pg_backend_pid()::text");
    dbx::Param arg = dbx::EncText(c.param);
    dbx::Row row = pool->QueryRow(ctx_, c.sql, {&arg, 1});
    EXPECT_FALSE(row.Err()) << c.name;
    // The row is still alive here. The pool has only one connection, so this query can run only
    // because QueryRow has already given it back.
    const std::string after = Text(*pool, ctx_, "SELECT pg_backend_pid()::text");
    EXPECT_EQ(before == after, c.same) << c.name;
    // An error text differs from the old id as well and would let the last two cases pass for the
    // wrong reason.
    EXPECT_EQ(after.find("error"), std::string::npos) << after;
  }
}

TEST_F(DbxTest, PoolLimitsAndWaitStatistics) {
  // The open limit is 2 and the idle limit 1, so giving both connections back must close one.
  auto pool = Open({2, 1, {}, {}});
  ASSERT_TRUE(pool);
  auto a = pool->Begin(ctx_);
  auto b = pool->Begin(ctx_);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(pool->Stats().in_use, 2);

  // A third caller waits; its deadline ends the wait.
  auto [short_ctx, cancel] = WithTimeout(ctx_, 50ms);
  // Both connections are held, so Begin can only wait until the 50 ms are over.
  auto c = pool->Begin(short_ctx);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), ErrDeadlineExceeded);
  cancel();

  // A waiter gets the connection another caller gives back.
  std::thread t([&] {
    // The pause gives the main thread time to reach Begin and wait there before the connection
    // comes free.
    std::this_thread::sleep_for(50ms);
    (void)(*a)->Rollback(ctx_);
  });
  auto d = pool->Begin(ctx_);
  // Joined before the assertion: a failed ASSERT returns from the test, and destroying a thread
  // that was not joined ends the process.
  t.join();
  ASSERT_TRUE(d.ok()) << d.error().message();
  auto s = pool->Stats();
  EXPECT_EQ(s.open, 2);
  EXPECT_GE(s.wait_count, 1);
  EXPECT_GT(s.wait_duration.count(), 0);

  // Only one idle connection is kept.
  (void)(*b)->Commit(ctx_);
  (void)(*d)->Commit(ctx_);
  s = pool->Stats();
  EXPECT_EQ(s.idle, 1);
  EXPECT_EQ(s.open, 1);
  // The first connection given back fills the single idle place. The second finds it taken and is
  // closed, which brings open from 2 to 1.
  EXPECT_EQ(s.max_idle_closed, 1);
}

TEST_F(DbxTest, ManyThreadsShareABoundedPoolThroughCancellationsAndDeadlines) {
  // More threads than connections take turns: plain statements, statements
  // under deadlines that end while waiting or while running, contexts
  // cancelled from outside, transactions held a moment. Only the contexts'
  // own errors may come back, the bounds hold throughout, and afterwards no
  // place is lost: every connection can be held at once again.
  constexpr int kOpen = 3, kIdle = 2, kThreads = 12, kRounds = 150;
  auto pool = Open({kOpen, kIdle, {}, {}});
  ASSERT_TRUE(pool);
  std::atomic<bool> done{false};
  // These counters are touched by many threads and are atomic for that reason; the list of
  // messages is guarded by mu.
  std::atomic<int> bad_bounds{0}, ok{0}, ended{0};
  std::mutex mu;
  std::vector<std::string> unexpected;
  // Sorts an outcome into one of three: success, an end caused by the context, or anything else,
  // whose message is kept because the test allows none.
  auto note = [&](const Error& e) {
    if (!e) {
      ok++;
    } else if (Is(e, ErrCanceled) || Is(e, ErrDeadlineExceeded)) {
      ended++;
    } else {
      std::lock_guard<std::mutex> l(mu);
      unexpected.push_back(e.message());
    }
  };
  // Samples the statistics about every 100 microseconds while the workers run, so a limit exceeded
  // only for a moment has a chance to be seen.
  std::thread watch([&] {
    while (!done) {
      dbx::PoolStats s = pool->Stats();
      if (s.open > kOpen || s.idle > kIdle || s.in_use < 0 || s.idle < 0) bad_bounds++;
      std::this_thread::sleep_for(100us);
    }
  });
  auto work = [&](int t) {
    // Each thread owns its generator, seeded with its number. The sequence of choices is the same
    // in every run, though the timing is not.
    std::mt19937 rng(static_cast<unsigned>(t));
    for (int i = 0; i < kRounds; i++) {
      switch (rng() % 5) {
        case 0: {
          // A patient caller: a lost wake-up shows as its error.
          auto [c, cancel] = WithTimeout(ctx_, 60s);
          auto r = pool->Exec(c, "SELECT 1");
          cancel();
          // Does not go through note, which would count a deadline as an ordinary end. Running out
          // of 60 s here is a failure.
          if (!r.ok()) {
            std::lock_guard<std::mutex> l(mu);
            unexpected.push_back("patient: " + r.error().message());
          }
          ok += r.ok();
          break;
        }
        case 1: {
          // Deadlines fall between 200 and 3199 microseconds around a statement that sleeps 2000,
          // so some expire in the queue or during the statement and others leave it time to
          // finish.
          auto [c, cancel] = WithTimeout(ctx_, std::chrono::microseconds(200 + rng() % 3000));
          auto r = pool->Exec(c, "SELECT pg_sleep(0.002)");
          note(r.ok() ? Error() : r.error());
          cancel();
          break;
        }
        case 2: {
          auto [c, cancel] = WithCancel(ctx_);
          // The delay is drawn in the capture list, on the worker's own thread, before the
          // canceller starts. Drawing it inside the lambda would use rng from two threads at once.
          std::thread canceller([&, cancel = cancel, us = rng() % 2000] {
            std::this_thread::sleep_for(std::chrono::microseconds(us));
            cancel();
          });
          auto r = pool->Exec(c, "SELECT 1");
          note(r.ok() ? Error() : r.error());
          // The canceller must be joined before it leaves the scope, whether the statement
          // finished first or was cancelled.
          canceller.join();
          break;
        }
        case 3: {
          auto [c, cancel] = WithCancel(ctx_);
          cancel();
          // A context that is already cancelled must fail the call even when a connection is free.
          auto r = pool->Exec(c, "SELECT 1");
          EXPECT_FALSE(r.ok());
          break;
        }
        default: {
          // Keeps a connection out for up to 999 microseconds before its statement, which makes
          // the other threads queue.
          note(dbx::InTx(ctx_, *pool, {.name = "test.short"}, [&](dbx::Tx& tx) -> Error {
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 1000));
            auto r = tx.Exec(ctx_, "SELECT 1");
            return r.ok() ? Error() : r.error();
          }));
        }
      }
    }
  };
  std::vector<std::future<void>> threads;
  for (int t = 0; t < kThreads; t++) threads.push_back(std::async(std::launch::async, work, t));
  for (auto& f : threads) ASSERT_EQ(f.wait_for(120s), std::future_status::ready) << "a thread is stuck";
  // Set only when every worker has finished, so the watcher covers the whole run; its count is
  // read after the join.
  done = true;
  watch.join();
  // The message is built only if the check fails, so front() is never called on an empty list. No
  // lock is needed now that the workers are done.
  EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " unexpected errors, first: " << unexpected.front();
  EXPECT_EQ(bad_bounds.load(), 0);
  EXPECT_GT(ok.load(), 0);
  dbx::PoolStats s = pool->Stats();
  EXPECT_EQ(s.in_use, 0);
  // Connections returned beyond the idle limit were closed, so at most 2 of the 3 remain, and each
  // of those is idle.
  EXPECT_LE(s.open, kIdle);
  EXPECT_EQ(s.idle, s.open);
  // Twelve threads on three connections cannot avoid waiting.
  EXPECT_GT(s.wait_count, 0);

  // Looks for places lost during the run: all three connections must be obtainable at once, and a
  // fourth request must time out. A leaked place would make one of the three Begins run into its
  // 60 s limit.
  std::vector<std::unique_ptr<dbx::Tx>> held;
  for (int i = 0; i < kOpen; i++) {
    auto [c, cancel] = WithTimeout(ctx_, 60s);
    auto tx = pool->Begin(c);
    // The context bounds only the Begin. Cancelling it afterwards leaves the transaction open, as
    // the in_use count below confirms.
    cancel();
    ASSERT_TRUE(tx.ok()) << tx.error().message();
    held.push_back(std::move(*tx));
  }
  EXPECT_EQ(pool->Stats().in_use, kOpen);
  auto [c, cancel] = WithTimeout(ctx_, 20ms);
  auto extra = pool->Begin(c);
  cancel();
  ASSERT_FALSE(extra.ok());
  EXPECT_EQ(extra.error(), ErrDeadlineExceeded);
  // Destroying the transactions rolls them back and returns their connections.
  held.clear();
  EXPECT_EQ(pool->Stats().in_use, 0);
}

TEST_F(DbxTest, ConnectionsRetireByLifetimeAndIdleTime) {
  auto pool = Open({2, 2, 20ms, {}});
  ASSERT_TRUE(pool);
  // Opening the pool leaves a connection idle; after 40 ms it is past its 20 ms, so the query runs
  // on a new one.
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(Text(*pool, ctx_, "SELECT 'x'"), "x");
  EXPECT_EQ(pool->Stats().max_idle_time_closed, 1);

  auto old = Open({2, 2, {}, 20ms});
  ASSERT_TRUE(old);
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(Text(*old, ctx_, "SELECT 'y'"), "y");
  // At least one, not exactly one: on a slow machine the replacement can outlive its 20 ms too.
  EXPECT_GE(old->Stats().max_lifetime_closed, 1);
}

TEST_F(DbxTest, OpenReportsTheReason) {
  auto bad = dbx::Pool::OpenUnmigrated(ctx_, "host=", dbx::PoolConfig{});
  ASSERT_FALSE(bad.ok());
  bad = dbx::Pool::OpenUnmigrated(ctx_, "nonsense", dbx::PoolConfig{});
  ASSERT_FALSE(bad.ok());
  // Text that is no connection string fails under "open postgres: ". A well-formed one that the
  // server turns down, as below, fails under "ping postgres: ".
  EXPECT_TRUE(bad.error().message().starts_with("open postgres: ")) << bad.error().message();

  std::string dsn = db_->Dsn();
  // Cuts the dbname setting out up to the next space and puts the missing database in its place:
  // "host=h dbname=a user=u" becomes "host=h dbname='no_such_db' user=u". This relies on dbname
  // being followed by another setting.
  std::string wrong = dsn.substr(0, dsn.find("dbname=")) + "dbname='no_such_db' " +
                      dsn.substr(dsn.find(' ', dsn.find("dbname=")) + 1);
  auto missing = dbx::Pool::OpenUnmigrated(ctx_, wrong, dbx::PoolConfig{});
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().message().starts_with("ping postgres: ")) << missing.error().message();
  EXPECT_NE(missing.error().message().find("database \"no_such_db\" does not exist"), std::string::npos)
      << missing.error().message();
  // The error can be recognised as a connection failure by its kind as well as by its text.
  EXPECT_TRUE(Is(missing.error(), ErrDbConnect));

  // Open = OpenUnmigrated + Migrate; a migration failure comes back unchanged.
  dbx::Schema broken{{{"0001_x.sql", "-- +goose Up\nSELECT nope;\n-- +goose Down\n"}}, "x"};
  // The migration selects a column that does not exist, so connecting works and the failure can
  // only come from the migration.
  auto opened = dbx::Open(ctx_, db_->Dsn(), broken, dbx::PoolConfig{});
  ASSERT_FALSE(opened.ok());
  EXPECT_TRUE(opened.error().message().starts_with("migrate up: migration 0001_x.sql: ERROR: column \"nope\""))
      << opened.error().message();
}

TEST_F(DbxTest, RawAccessReachesLibpq) {
  auto pool = Open({1, 1, {}, {}});
  ASSERT_TRUE(pool);
  ASSERT_TRUE(pool->Exec(ctx_, "CREATE TABLE c (v text)").ok());
  // Lends the libpq connection to the callback, here for a COPY, whose steps libpq requires in
  // this order: start it, check for PGRES_COPY_IN, send data, end it, then read the results. Each
  // PGresult belongs to the callback and is freed once its status has been read.
  Error e = pool->Raw(ctx_, [](pg_conn* pg) -> Error {
    PGresult* r = PQexec(pg, "COPY c FROM STDIN");
    bool ok = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
    if (!ok) return Error::New("no copy");
    // Four bytes, "a\nb\n", are two rows in COPY's text format.
    PQputCopyData(pg, "a\nb\n", 4);
    // A null message ends the copy normally; any other would make the server fail it with that
    // text.
    PQputCopyEnd(pg, nullptr);
    // The first result tells whether the copy succeeded. The loop after it reads on until null,
    // because libpq accepts no new command before that and the connection goes back to the pool.
    r = PQgetResult(pg);
    ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    while ((r = PQgetResult(pg))) PQclear(r);
    return ok ? Error() : Error::New("copy failed");
  });
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(Text(*pool, ctx_, "SELECT string_agg(v, ',' ORDER BY v) FROM c"), "a,b");
}

// libpq reads text parameters as C strings: a value holding NUL would be
// stored cut, so it is refused, naming its placeholder, and nothing is stored.
TEST_F(DbxTest, TextWithNULIsRefusedNotCut) {
  auto pool = Open({2, 2, {}, {}});
  ASSERT_TRUE(pool);
  ASSERT_TRUE(pool->Exec(ctx_, "CREATE TABLE t (v text, list text[])").ok());
  // The length is given because a string built from the literal alone would stop at the NUL and
  // hold just "ab".
  const std::string nul("ab\0cd", 5);
  // The cases cover a plain value, an element inside an array, and a value after a null one, which
  // is passed over so that $2 is named. The statement's name in the message comes from the "--
  // name:" line of the SQL.
  struct Case {
    std::string sql;
    std::vector<dbx::Param> args;
    std::string message;
  } cases[] = {
      {"INSERT INTO t (v) VALUES ($1)", {dbx::EncText(nul)}, "dbx: parameter $1: text cannot hold a NUL character"},
      {"-- name: StoreBoth :exec\nINSERT INTO t (v, list) VALUES ($1, $2)",
       {dbx::EncText(std::string("ok")), dbx::EncTextArray({"x", nul})},
       "dbx: parameter $2 of StoreBoth: text cannot hold a NUL character"},
      {"INSERT INTO t (v) VALUES ($2)", {dbx::EncText(std::nullopt), dbx::EncAny(nul)},
       "dbx: parameter $2: text cannot hold a NUL character"},
  };
  for (const auto& c : cases) {
    auto r = pool->Exec(ctx_, c.sql, c.args);
    ASSERT_FALSE(r.ok()) << c.sql;
    EXPECT_TRUE(Is(r.error(), ErrNULInText)) << c.sql;
    EXPECT_EQ(r.error().message(), c.message);
    // The refusal holds inside a transaction too, and that transaction can still be rolled back
    // without an error.
    auto tx = pool->Begin(ctx_);
    ASSERT_TRUE(tx.ok());
    EXPECT_FALSE((*tx)->Exec(ctx_, c.sql, c.args).ok());
    EXPECT_FALSE((*tx)->Rollback(ctx_));
  }
  // The same for a prepared statement.
  dbx::Param named_args[] = {dbx::EncText(nul)};
  auto named = pool->Exec(ctx_, dbx::Named{"store_nul", "-- name: StoreNul :exec\nINSERT INTO t (v) VALUES ($1)"},
                          named_args);
  ASSERT_FALSE(named.ok());
  // The message uses StoreNul from the SQL's name line, not store_nul, the name given in Named.
  EXPECT_EQ(named.error().message(), "dbx: parameter $1 of StoreNul: text cannot hold a NUL character");
  // Neither the whole value nor a cut one arrived by way of the pool, the transactions or the
  // named statement.
  EXPECT_EQ(Text(*pool, ctx_, "SELECT count(*)::text FROM t"), "0");
  // Bytes travel in binary form and keep their NUL.
  dbx::Param bytes[] = {dbx::EncBytea(nul)};
  dbx::Row row = pool->QueryRow(ctx_, "SELECT $1::bytea", bytes);
  ASSERT_FALSE(row.Err()) << row.Err().message();
  std::string back;
  ASSERT_FALSE(dbx::DecBytea(row.rows(), 0, &back));
  EXPECT_EQ(back, nul);
}

// Calendar days cover every year PostgreSQL and RFC 3339 share; instants
// that SysTime cannot hold fail to decode instead of wrapping.
TEST_F(DbxTest, DatesRoundTripAndFarInstantsFailToDecode) {
  auto pool = Open({2, 2, {}, {}});
  ASSERT_TRUE(pool);
  // The first and last days of four-digit years, two leap days, and 2300, which lies beyond
  // SysTime's end in 2262 and would fail if dates went through an instant.
  for (const char* day : {"0001-01-01", "1600-02-29", "2024-02-29", "2300-01-01", "9999-12-31"}) {
    std::optional<Date> d = dbx::NullDate(std::string(day));
    ASSERT_TRUE(d) << day;
    dbx::Param args[] = {dbx::EncDate(*d)};
    dbx::Row row = pool->QueryRow(ctx_, "SELECT $1::date, $1::date::text", args);
    ASSERT_FALSE(row.Err()) << day << ": " << row.Err().message();
    Date back{};
    ASSERT_FALSE(dbx::DecDate(row.rows(), 0, &back)) << day;
    EXPECT_EQ(back, *d) << day;
    // The server's own text is compared as well, since matching mistakes in EncDate and DecDate
    // would cancel out in the round trip.
    EXPECT_EQ(row.rows().Value(1), day);
    EXPECT_EQ(dbx::DateString(back), day);
  }
  struct Case {
    std::string sql;
    bool date;
  } refused[] = {
      {"SELECT '0044-03-15 BC'::date", true},
      {"SELECT '40000-01-01'::date", true},
      {"SELECT 'infinity'::date", true},
      {"SELECT '9999-12-31 00:00:00+00'::timestamptz", false},
      {"SELECT '0001-01-01 00:00:00+00'::timestamptz", false},
      {"SELECT '2262-04-12 00:00:00+00'::timestamptz", false},
  };
  for (const auto& c : refused) {
    dbx::Row row = pool->QueryRow(ctx_, c.sql);
    // The server accepts all of these values, so the query succeeds and the failure has to come
    // from the decoder.
    ASSERT_FALSE(row.Err()) << c.sql;
    Error e;
    if (c.date) {
      Date d{};
      e = dbx::DecDate(row.rows(), 0, &d);
    } else {
      SysTime t{};
      e = dbx::DecTimestamp(row.rows(), 0, &t);
    }
    ASSERT_TRUE(e) << c.sql;
    EXPECT_NE(e.message().find("scan error on column index 0"), std::string::npos) << e.message();
  }
  // An instant near the end of SysTime's range keeps its value.
  SysTime late = *ParseRFC3339("2262-04-11T23:47:16.854775Z");
  // SysTime counts signed 64-bit nanoseconds from 1970 and ends at 23:47:16.854775807 on that day.
  // PostgreSQL stores microseconds, so .854775 is the last value that fits both.
  dbx::Param args[] = {dbx::EncTimestamp(late)};
  dbx::Row row = pool->QueryRow(ctx_, "SELECT $1::timestamptz", args);
  ASSERT_FALSE(row.Err()) << row.Err().message();
  SysTime back{};
  ASSERT_FALSE(dbx::DecTimestamp(row.rows(), 0, &back));
  EXPECT_EQ(back, late);
}

TEST(PoolConfig, FromEnv) {
  struct Case {
    const char* open;
    const char* idle_time;
    int want_open;
    std::chrono::nanoseconds want_idle_time;
  } cases[] = {
      {" 8 ", "90s", 8, 90s},
      {"eight", "10", 4, 10min},
      {"0", "0", 0, 0ns},
      {"", "1h30m", 4, 90min},
      {"-3", "bogus", -3, 10min},
  };
  // " 8 " is read as 8 despite its spaces, while "eight" and the empty string fall back to the
  // default of 4. A zero is a real setting and stays 0, and -3 is passed on as it is. "1h30m" adds
  // up to 90 minutes; "bogus" leaves the default of 10.
  for (const Case& c : cases) {
    setenv("TESTDB_MAX_OPEN_CONNS", c.open, 1);
    setenv("TESTDB_CONN_MAX_IDLE_TIME", c.idle_time, 1);
    dbx::PoolConfig got = dbx::kAppPoolDefaults.FromEnv("TESTDB");
    EXPECT_EQ(got.max_open, c.want_open) << c.open;
    EXPECT_EQ(got.max_idle_time, c.want_idle_time) << c.idle_time;
    // No variable is set for these two, so they keep the defaults.
    EXPECT_EQ(got.max_idle, 4);
    EXPECT_EQ(got.max_lifetime, 30min);
  }
  // The environment belongs to the whole process, so the variables are removed before other tests
  // run.
  unsetenv("TESTDB_MAX_OPEN_CONNS");
  unsetenv("TESTDB_CONN_MAX_IDLE_TIME");
}

// The variants differ in what counts as null and in what they return. Trim gives back the trimmed
// text, NonBlank tests for blanks but returns the text untouched, and Ptr keeps an empty string as
// a value where PtrNonEmpty turns it into null.
TEST(Null, Routines) {
  EXPECT_EQ(dbx::NullString(""), std::nullopt);
  EXPECT_EQ(dbx::NullString(" "), " ");
  EXPECT_EQ(dbx::NullStringTrim("  a  "), "a");
  EXPECT_EQ(dbx::NullStringTrim("   "), std::nullopt);
  EXPECT_EQ(dbx::NullStringNonBlank("  a  "), "  a  ");
  EXPECT_EQ(dbx::NullStringNonBlank(" \t "), std::nullopt);
  EXPECT_EQ(dbx::NullStringPtr(std::string()), "");
  EXPECT_EQ(dbx::NullStringPtr(std::nullopt), std::nullopt);
  EXPECT_EQ(dbx::NullStringPtrNonEmpty(std::string()), std::nullopt);
  EXPECT_EQ(dbx::NullStringPtrNonEmpty(std::string("x")), "x");
  // Only a real day written as YYYY-MM-DD is taken: an impossible day, missing zeros, a time part,
  // an empty string and a leading space all give null.
  for (const char* bad : {"2024-02-30", "2024-2-5", "2024-02-05T00:00:00Z", "", " 2024-02-05"}) {
    EXPECT_EQ(dbx::NullDate(std::string(bad)), std::nullopt) << bad;
  }
  EXPECT_EQ(dbx::NullDate(std::nullopt), std::nullopt);
  auto d = dbx::NullDate(std::string("2024-02-05"));
  ASSERT_TRUE(d);
  EXPECT_EQ(FormatRFC3339(*d), "2024-02-05T00:00:00Z");
  EXPECT_EQ(dbx::DateString(d), "2024-02-05");
  EXPECT_EQ(dbx::DateString(std::nullopt), "");
}

TEST(Codec, TextForms) {
  EXPECT_EQ(dbx::FormatTextArray({}), "{}");
  // Every element is quoted, so blanks need no special care; quotes and backslashes inside are
  // escaped with a backslash.
  EXPECT_EQ(dbx::FormatTextArray({"a b", "c\"d", "e\\f"}), R"({"a b","c\"d","e\\f"})");
  struct {
    const char* in;
    std::optional<std::vector<std::string>> want;
  } arrays[] = {
      {"{}", std::vector<std::string>{}},
      {R"({a,"b c","d\"e",f\\g})", std::vector<std::string>{"a", "b c", "d\"e", "f\\g"}},
      {"[0:1]={x,y}", std::vector<std::string>{"x", "y"}},
      {"{a,NULL}", std::nullopt},
      {"{{a}}", std::nullopt},
      {"{a", std::nullopt},
  };
  // A bounds prefix such as [0:1]= is accepted and dropped. A NULL element has no place in a list
  // of strings and fails the whole parse, as do nested arrays and a missing brace.
  for (const auto& c : arrays) EXPECT_EQ(dbx::ParseTextArray(c.in), c.want) << c.in;

  struct {
    const char* in;
    const char* want;  // RFC 3339, "" for a parse failure
  } times[] = {
      {"2024-02-29 12:34:56+00", "2024-02-29T12:34:56Z"},
      {"2024-02-29 12:34:56.5+00", "2024-02-29T12:34:56.5Z"},
      {"2024-02-29 12:34:56.123456-05:30", "2024-02-29T18:04:56.123456Z"},
      {"1969-12-31 23:59:59.999999+00", "1969-12-31T23:59:59.999999Z"},
      {"infinity", ""},
      {"2024-02-30 00:00:00+00", ""},
      {"2024-02-29 12:34+00", ""},
      // Beyond what an instant holds: refused, never wrapped.
      {"2262-04-11 23:47:16.854775+00", "2262-04-11T23:47:16.854775Z"},
      {"2262-04-11 23:47:17+00", ""},
      {"9999-12-31 00:00:00+00", ""},
      {"0001-01-01 00:00:00+00", ""},
      {"0044-03-15 12:00:00+00 BC", ""},
      {"40000-01-01 00:00:00+00", ""},
  };
  // An offset is subtracted to reach UTC: 12:34:56 at -05:30 becomes 18:04:56. A time without
  // seconds or a day that does not exist is refused.
  for (const auto& c : times) {
    auto t = dbx::ParseTimestamp(c.in);
    EXPECT_EQ(t ? FormatRFC3339Nano(*t) : "", c.want) << c.in;
  }
  auto t = ParseRFC3339("1969-12-31T23:59:59.9999999Z");
  ASSERT_TRUE(t);
  // The seventh decimal is dropped by rounding down, also before 1970. The instant is 100 ns
  // before the epoch; rounding toward zero would give 1970-01-01 00:00:00, while rounding down
  // gives one microsecond before it.
  EXPECT_EQ(dbx::FormatTimestamp(*t), "1969-12-31 23:59:59.999999+00");
}

}  // namespace
}  // namespace daze
