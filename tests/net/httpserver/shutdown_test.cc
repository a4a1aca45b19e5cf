// A shutdown whose deadline passes while a handler still waits (on a
// database that stopped answering, say) cancels what the handler waits for.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/core/errors.h"
#include "net/httpserver/server.h"
#include "rawclient.h"

namespace daze::httpserver {
namespace {

using namespace std::chrono_literals;

TEST(HttpServerShutdown, APassedDeadlineCancelsTheRunningRequests) {
  std::atomic<bool> cancelled{false};
  auto s = Server::Listen({.listen = {"127.0.0.1:0"}}, [&](http::ResponseWriter& w, http::Request& r) {
    // Far longer than any shutdown waits; only a cancellation ends it early.
    r.ctx.WaitFor(120s);
    cancelled = r.ctx.Done();
    w.WriteHeader(503);
  });
  ASSERT_TRUE(s.ok()) << s.error().message();
  (*s)->Start();
  daze::testing::RawClient c((*s)->Addresses()[0]);
  c.Send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
  for (int i = 0; i < 6000 && (*s)->InFlight() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ((*s)->InFlight(), 1);

  auto [ctx, cancel] = WithTimeout(Context::Background(), 200ms);
  auto t0 = std::chrono::steady_clock::now();
  Error err = (*s)->Shutdown(ctx);
  auto took = std::chrono::steady_clock::now() - t0;
  cancel();
  EXPECT_EQ(err, ErrDeadlineExceeded);
  EXPECT_TRUE(cancelled.load());
  EXPECT_LT(took, 60s);  // the handler would have waited 120 s
}

}  // namespace
}  // namespace daze::httpserver
