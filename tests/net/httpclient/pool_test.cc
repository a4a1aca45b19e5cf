// Connection reuse through a shared pool, against a server that keeps its
// connections open and counts them.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/core/errors.h"
#include "net/httpclient/httpclient.h"
#include "testlib/fdtest.h"
#include "testlib/scriptserver/scriptserver.h"

namespace daze::httpclient {
namespace {

using namespace std::chrono_literals;

// Echoes the target as the body, so a test can tell that an answer belongs to its own request even
// on a shared connection.
scriptserver::Reply Ok(const scriptserver::Request& r) { return {.status = 200, .body = r.target}; }

TEST(Pool, SequentialRequestsShareOneConnectionWhileClientsWithoutPoolOpenOneEach) {
  struct Case {
    const char* name;
    bool pooled;
    int64_t want_accepted;
  } cases[] = {{"pooled", true, 1}, {"unpooled", false, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so that its count of accepted connections starts afresh.
    scriptserver::Server srv(Ok);
    Options opts;
    if (c.pooled) opts.pool = std::make_shared<ConnectionPool>(16);
    // Two clients on the one pool: the second reuses the first one's connection.
    Client a(opts), b(opts);
    for (int i = 0; i < 5; ++i) {
      // The clients take turns, a on even rounds and b on odd ones, so round 1 already needs a
      // connection that the other client opened.
      const Client& cl = i % 2 ? b : a;
      auto res = cl.Get(Context::Background(), srv.URL() + "/r" + std::to_string(i));
      ASSERT_TRUE(res.ok()) << res.error().message();
      EXPECT_EQ(res->body, "/r" + std::to_string(i));
    }
    EXPECT_EQ(srv.Accepted(), c.want_accepted);
    if (c.pooled) {
      EXPECT_EQ(opts.pool->Opened(), 1);
    }
  }
}

TEST(Pool, ParallelWorkersStayWithinThePoolsConnections) {
  scriptserver::Server srv(Ok);
  auto pool = std::make_shared<ConnectionPool>(16);
  Client c({.timeout = 60s, .pool = pool});
  std::vector<std::thread> workers;
  std::atomic<int> failures{0};
  for (int w = 0; w < 8; ++w) {
    // w is captured by value, since the loop changes it while the threads run; the client and the
    // counter are shared by all eight.
    workers.emplace_back([&, w] {
      for (int i = 0; i < 40; ++i) {
        auto res = c.Get(Context::Background(), srv.URL() + "/w" + std::to_string(w));
        if (!res.ok() || res->status != 200) failures++;
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Eight workers with 40 requests each make 320.
  EXPECT_EQ(srv.Requests().size(), 320u);
  // An upper bound only: how many connections are opened depends on how far the workers overlap.
  EXPECT_LE(srv.Accepted(), 16);
  EXPECT_EQ(pool->Opened(), srv.Accepted());
}

// A request cut off by its time limit drops its connection; the next one
// opens a fresh connection and succeeds.
TEST(Pool, AnExchangeCutOffLeavesThePoolUsable) {
  scriptserver::Server srv([](const scriptserver::Request& r) {
    if (r.target == "/silent") return scriptserver::Reply{.silent = true};
    return Ok(r);
  });
  auto pool = std::make_shared<ConnectionPool>(4);
  Client c({.timeout = 300ms, .pool = pool});
  ASSERT_TRUE(c.Get(Context::Background(), srv.URL() + "/a").ok());
  auto cut = c.Get(Context::Background(), srv.URL() + "/silent");
  ASSERT_FALSE(cut.ok());
  const NetError* ne = As<NetError>(cut.error());
  ASSERT_NE(ne, nullptr) << cut.error().message();
  EXPECT_TRUE(ne->timeout);
  auto after = c.Get(Context::Background(), srv.URL() + "/b");
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_EQ(after->body, "/b");
  // The first connection carried /a and then /silent and was dropped at the time limit; the second
  // carried /b. A third would mean that /silent had not reused the kept one.
  EXPECT_EQ(srv.Accepted(), 2);
}

// The connection a pool keeps is close-on-exec: no program this process
// starts inherits it.
TEST(Pool, AKeptConnectionIsCloseOnExec) {
  scriptserver::Server srv(Ok);
  auto pool = std::make_shared<ConnectionPool>(4);
  Client c({.pool = pool});
  ASSERT_TRUE(c.Get(Context::Background(), srv.URL() + "/a").ok());
  const std::string url = srv.URL();
  // The port is what follows the last colon of the URL, as the scheme has a colon too.
  const int port = std::stoi(url.substr(url.rfind(':') + 1));
  const std::map<std::string, fdtest::TcpSocket> tcp = fdtest::TcpSockets();
  int kept = 0;
  for (const auto& [fd, name] : fdtest::Open(::getpid())) {
    auto s = tcp.find(name);
    // Matching on the remote port picks out the client's end; a socket that has the server's port
    // as its local one is passed over.
    if (s == tcp.end() || s->second.remote_port != port) continue;
    ++kept;
    EXPECT_EQ(fdtest::CloseOnExec(::getpid(), fd), true) << fd << " " << name;
  }
  // Without this count the test would also pass if the loop had found no kept connection to check.
  EXPECT_EQ(kept, 1);
}

}  // namespace
}  // namespace daze::httpclient
