// A shutdown whose deadline passes while a handler still waits (on a
// database that stopped answering, say) cancels what the handler waits for.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// A connection kept alive after its answer is idle again, whichever way the
// answer went out (given on the I/O thread, sent by the handler's thread, or
// a long one sent by the I/O thread as the client takes it): a shutdown
// closes it and returns without waiting for its deadline.
TEST(HttpServerShutdown, ClosesConnectionsKeptAliveAfterEveryKindOfAnswer) {
  // No idle timeout ends them meanwhile.
  Options opts{.listen = {"127.0.0.1:0"}, .idle_timeout = 24h};
  opts.answer_inline = [](std::string_view, std::string_view target) { return target == "/inline"; };
  auto s = Server::Listen(std::move(opts), [](http::ResponseWriter& w, http::Request& r) {
    if (r.raw_path == "/long") return (void)w.Write(std::string(300 << 10, 'x'));
    (void)w.Write("short");
  });
  ASSERT_TRUE(s.ok()) << s.error().message();
  (*s)->Start();
  std::vector<std::unique_ptr<daze::testing::RawClient>> clients;
  for (const std::string path : {"/inline", "/short", "/long"}) {
    auto c = std::make_unique<daze::testing::RawClient>((*s)->Addresses()[0]);
    c->Send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string r = c->ReadResponse(60000);
    EXPECT_TRUE(r.starts_with("HTTP/1.1 200 ")) << path << ": " << r.substr(0, 200);
    clients.push_back(std::move(c));
  }
  // Far longer than closing idle connections takes.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 120s);
  Error err = (*s)->Shutdown(ctx);
  cancel();
  EXPECT_FALSE(err) << err.message();
  for (auto& c : clients) EXPECT_TRUE(c->WaitClosed());
}

}  // namespace
}  // namespace daze::httpserver
