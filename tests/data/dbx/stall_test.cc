// Database waits with a server that stops answering: every caller comes
// back by its context or a bound of the pool, and the pool recovers once the
// server answers again. The server is stalled through a relay, never the
// shared test cluster itself.
#include <gtest/gtest.h>

#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/core/errors.h"
#include "data/dbx/dbx.h"
#include "testlib/pgtest.h"
#include "testlib/relay.h"

namespace daze {
namespace {

using namespace std::chrono_literals;

class StallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = pgtest::Fresh();
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(*db);
    auto relay = pgtest::Relay::Start(db_->cluster());
    ASSERT_TRUE(relay.ok()) << relay.error().message();
    relay_ = std::move(*relay);
  }

  // Runs `fn` on a thread of its own. When it has not returned within a
  // bound that any machine keeps, the relay lets go of every connection so
  // that it does, and the test fails: a fault shows as a failure, not as a
  // hung test.
  template <class F>
  auto ReturnsInTime(const std::string& what, F fn) {
    auto done = std::async(std::launch::async, std::move(fn));
    if (done.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << what << ": still waiting on the stalled server";
      relay_->Close();
    }
    return done.get();
  }

  // The text of the first column of `sql`'s first row, or the error.
  std::string Value(dbx::DBTX& db, const std::string& sql) {
    dbx::Row row = db.QueryRow(ctx_, sql);
    return row.Err() ? "error: " + row.Err().message() : std::string(row.rows().Value(0));
  }

  Context ctx_ = Context::Background();
  std::unique_ptr<pgtest::Database> db_;
  std::unique_ptr<pgtest::Relay> relay_;
};

TEST_F(StallTest, EveryWaitEndsByItsContextOrBoundAndThePoolRecovers) {
  auto opened = dbx::Pool::OpenUnmigrated(ctx_, relay_->Dsn(*db_), {3, 3, {}, {}});
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  dbx::Pool& pool = **opened;
  // A transaction that is open when the server stops answering, and an idle
  // connection beside it.
  auto tx = pool.Begin(ctx_);
  ASSERT_TRUE(tx.ok()) << tx.error().message();
  ASSERT_TRUE((*tx)->Exec(ctx_, "SELECT 1").ok());
  ASSERT_EQ(Value(pool, "SELECT 'idle'"), "idle");
  ASSERT_EQ(pool.Stats().idle, 1);
  relay_->Stall();

  auto within = [&](std::chrono::milliseconds d, const std::function<Error(const Context&)>& fn) {
    auto [c, cancel] = WithTimeout(ctx_, d);
    Error e = fn(c);
    cancel();
    return e;
  };
  struct Case {
    const char* what;
    std::function<Error()> run;
    Error want;  // by identity
  } cases[] = {
      {"statement on the idle connection",
       [&] { return within(300ms, [&](const Context& c) { return pool.Exec(c, "SELECT 2").error(); }); },
       ErrDeadlineExceeded},
      {"statement that needs a new connection",
       [&] { return within(300ms, [&](const Context& c) { return pool.Exec(c, "SELECT 3").error(); }); },
       ErrDeadlineExceeded},
      {"statement cancelled by its caller",
       [&] {
         auto [c, cancel] = WithCancel(ctx_);
         std::thread t([cancel = cancel] {
           std::this_thread::sleep_for(200ms);
           cancel();
         });
         Error e = pool.Ping(c);
         t.join();
         return e;
       },
       ErrCanceled},
      {"listening",
       [&] {
         return within(300ms, [&](const Context& c) { return pool.Listen(c, "wake", [](std::string_view) {}); });
       },
       ErrDeadlineExceeded},
      // The caller's context has no say over a rollback; the pool's own
      // bound ends it.
      {"rollback of the open transaction", [&] { return (*tx)->Rollback(ctx_); }, ErrDeadlineExceeded},
      // Without a deadline of the caller, the address's connect bound ends a
      // connection attempt.
      {"connect bound",
       [&] {
         auto p = dbx::Pool::OpenUnmigrated(ctx_, relay_->Dsn(*db_) + " connect_timeout=2", {1, 1, {}, {}});
         return p.ok() ? Error() : p.error();
       },
       ErrDbConnect},
  };
  for (const Case& c : cases) {
    Error got = ReturnsInTime(c.what, c.run);
    EXPECT_TRUE(Is(got, c.want)) << c.what << ": " << got.message();
  }

  // Once the server answers again, so does the pool, on connections that
  // carry nothing left over from the stall.
  relay_->Resume();
  for (const char* v : {"a", "b", "c", "d"}) {
    EXPECT_EQ(ReturnsInTime("after the stall", [&] { return Value(pool, std::string("SELECT '") + v + "'"); }), v);
  }
}

TEST_F(StallTest, ConnectionsCarryKeepalivesAndBounds) {
  struct Case {
    const char* what;
    std::string options;  // appended to the address
    int keepidle;         // s
    int user_timeout;     // ms
    const char* connect_timeout;
  } cases[] = {
      {"defaults", "", 30, 30000, "10"},
      {"the address wins", " keepalives_idle=7 tcp_user_timeout=9000 connect_timeout=3", 7, 9000, "3"},
  };
  for (const Case& c : cases) {
    auto pool = dbx::Pool::OpenUnmigrated(ctx_, relay_->Dsn(*db_) + c.options, {1, 1, {}, {}});
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    Error e = (*pool)->Raw(ctx_, [&](pg_conn* pg) -> Error {
      int fd = PQsocket(pg);
      int on = 0, idle = 0, user = 0;
      socklen_t len = sizeof(int);
      getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &len);
      getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len);
      getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user, &len);
      EXPECT_EQ(on, 1) << c.what;
      EXPECT_EQ(idle, c.keepidle) << c.what;
      EXPECT_EQ(user, c.user_timeout) << c.what;
      std::string timeout;
      PQconninfoOption* opts = PQconninfo(pg);
      for (PQconninfoOption* o = opts; o && o->keyword; o++) {
        if (std::string_view(o->keyword) == "connect_timeout" && o->val) timeout = o->val;
      }
      PQconninfoFree(opts);
      EXPECT_EQ(timeout, c.connect_timeout) << c.what;
      return Error();
    });
    EXPECT_FALSE(e) << e.message();
  }
}

TEST_F(StallTest, ListenHandsOverNotificationsUntilItsContextEnds) {
  auto pool = dbx::Pool::OpenUnmigrated(ctx_, db_->Dsn(), {2, 2, {}, {}});
  ASSERT_TRUE(pool.ok()) << pool.error().message();
  for (std::string channel : {"job_wake", "Job Wake \"quoted\""}) {
    auto [ctx, cancel] = WithCancel(ctx_);
    std::mutex mu;
    std::vector<std::string> got;
    auto listening = std::async(std::launch::async, [&, ctx = ctx] {
      return (*pool)->Listen(ctx, channel, [&](std::string_view payload) {
        std::lock_guard lock(mu);
        got.emplace_back(payload);
      });
    });
    // Notify until the listener has heard one (it may not listen yet).
    auto size = [&] {
      std::lock_guard lock(mu);
      return got.size();
    };
    for (int i = 0; i < 3000 && size() == 0; ++i) {
      ASSERT_FALSE(pgtest::Exec(db_->Dsn(), "SELECT pg_notify('" + channel + "', 'hello')"));
      std::this_thread::sleep_for(20ms);
    }
    cancel();
    ASSERT_EQ(listening.wait_for(60s), std::future_status::ready) << channel;
    EXPECT_EQ(listening.get(), ErrCanceled) << channel;
    ASSERT_GE(size(), 1u) << channel;
    EXPECT_EQ(got[0], "hello") << channel;
    // The listening connection is never handed to another caller.
    EXPECT_EQ((*pool)->Stats().open, 0) << channel;
  }
}

}  // namespace
}  // namespace daze
