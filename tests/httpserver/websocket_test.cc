// The WebSocket upgrade of the server: messages both ways, requests that ask
// for no upgrade, a peer that reads nothing, and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "testlib/wsclient.h"
#include "testserver.h"

namespace daze::httpserver {
namespace {

using daze::testing::Eventually;
using daze::testing::StartServer;

int PortOf(const Server& s) {
  const std::string addr = s.Addresses().front();
  return std::atoi(addr.substr(addr.rfind(':') + 1).c_str());
}

// A handler that upgrades and keeps its sockets; what each does is up to
// the test.
struct Sockets {
  std::mutex mu;
  // These shared pointers keep the sockets alive after the handler has returned; mu guards the
  // list because handlers and the test both touch it.
  std::vector<std::shared_ptr<http::WebSocket>> open;
  std::atomic<int> closed{0};
  std::atomic<int> refused{0};
  // The handler reads the options and both callbacks without taking mu, so a test sets them before
  // it starts the server.
  http::WebSocketOptions opts;
  std::function<void(const std::shared_ptr<http::WebSocket>&, std::string)> on_message;
  std::function<void(const std::shared_ptr<http::WebSocket>&)> on_open;

  // The returned handler captures this, so the struct must outlive the server; the tests declare
  // it first for that reason.
  http::Handler Handler() {
    return [this](http::ResponseWriter& w, http::Request& req) {
      auto ws = w.Upgrade(req, opts);
      if (!ws.ok()) {
        // Only a request that asked for no upgrade is answered here; after other errors the
        // handler returns without writing.
        if (Is(ws.error(), http::ErrNotWebSocket)) {
          ++refused;
          w.WriteHeader(400);
          (void)w.Write("no upgrade");
        }
        return;
      }
      auto sock = *ws;
      {
        std::lock_guard lock(mu);
        open.push_back(sock);
      }
      // The callback is stored with the socket, so a shared pointer in it would make the socket
      // own itself and Release could not free it.
      std::weak_ptr<http::WebSocket> weak = sock;
      sock->Start({.on_message =
                       [this, weak](std::string m) {
                         if (auto s = weak.lock(); s && on_message) on_message(s, std::move(m));
                       },
                   .on_close = [this] { ++closed; }});
      if (on_open) on_open(sock);
    };
  }
  void Release() {
    std::lock_guard lock(mu);
    open.clear();
  }
};

TEST(WebSocketTest, EchoesAndClosesWithACode) {
  Sockets s;
  s.on_message = [](const std::shared_ptr<http::WebSocket>& ws, std::string m) {
    if (std::string_view(m) == "bye") return ws->Close(4000, "bye");
    ws->Send("echo:" + m);
  };
  auto srv = StartServer(s.Handler());
  ASSERT_TRUE(srv);
  {
    wstest::Client c(PortOf(*srv), "/ws");
    ASSERT_EQ(c.Answer(), "101");
    c.Send("hello");
    auto f = c.Next();
    EXPECT_EQ(f.op, 2);  // binary
    EXPECT_EQ(f.payload, "echo:hello");
    c.Send(std::string(70000, 'x'));
    // 70000 bytes plus the 5 of "echo:" make 70005, which is more than a 16-bit length (65535) can
    // express.
    EXPECT_EQ(c.Next().payload.size(), 70005u);
    c.Send("bye");
    EXPECT_EQ(c.CloseCode(), 4000);
  }
  // The client can see the close code before the server has run on_close, so the count is polled.
  EXPECT_TRUE(Eventually([&] { return s.closed.load() == 1; }));

  s.Release();
  EXPECT_FALSE(srv->Shutdown(Context::Background()));
}

TEST(WebSocketTest, RequestWithoutUpgradeIsLeftToTheHandler) {
  Sockets s;
  auto srv = StartServer(s.Handler());
  ASSERT_TRUE(srv);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(PortOf(*srv));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Connection: close makes the server end the connection after its answer; the read loop below
  // runs until that end of stream.
  const std::string req = "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  (void)::write(fd, req.data(), req.size());
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, n);
  ::close(fd);
  EXPECT_EQ(out.substr(0, 12), "HTTP/1.1 400");
  EXPECT_NE(out.find("no upgrade"), std::string::npos);
  EXPECT_EQ(s.refused.load(), 1);
}

TEST(WebSocketTest, PeerThatReadsNothingIsClosedPastTheQueueLimit) {
  Sockets s;
  s.opts.max_queued = 1 << 20;
  std::atomic<bool> refused_send{false};
  // Up to 512 messages of 256 KiB, 128 MiB in all, meet a queue limit of 1 MiB. The loop stops at
  // the first Send that returns false.
  s.on_open = [&](const std::shared_ptr<http::WebSocket>& ws) {
    // Far more than the socket buffers hold: the queue must pass its limit.
    for (int i = 0; i < 512 && !refused_send; ++i) {
      if (!ws->Send(std::string(256 << 10, 'q'))) refused_send = true;
    }
  };
  auto srv = StartServer(s.Handler());
  ASSERT_TRUE(srv);
  wstest::Client c(PortOf(*srv), "/ws");
  ASSERT_EQ(c.Answer(), "101");
  EXPECT_TRUE(Eventually([&] { return s.closed.load() == 1; }));
  EXPECT_TRUE(refused_send.load());
  s.Release();
}

TEST(WebSocketTest, ShutdownEndsUpgradedConnections) {
  Sockets s;
  auto srv = StartServer(s.Handler());
  ASSERT_TRUE(srv);
  wstest::Client c(PortOf(*srv), "/ws");
  ASSERT_EQ(c.Answer(), "101");
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(30));
  // The handler's list still holds the socket here, so shutdown has to close it without waiting
  // for Release. A false result means no error.
  EXPECT_FALSE(srv->Shutdown(ctx));
  cancel();
  // Read without polling: on_close must have run by the time Shutdown returns.
  EXPECT_EQ(s.closed.load(), 1);
  EXPECT_EQ(c.Next().op, -1);
  s.Release();
}

}  // namespace
}  // namespace daze::httpserver
