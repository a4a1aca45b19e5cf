// The WebSocket upgrade of the server: messages both ways, requests that ask
// for no upgrade, a peer that reads nothing, and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/httpserver/requestlog.h"
#include "testlib/wsclient.h"
#include "testserver.h"

namespace daze::httpserver {
namespace {

using daze::testing::Eventually;
using daze::testing::StartServer;

// Runs a live server on loopback and plays its peer with a wstest::Client or a raw socket. The
// handler built by Sockets upgrades a request, keeps the socket in `open` and hands its events to
// callbacks the test has set. Those callbacks, the options and the pacing flag must be set before
// the first request, because the handler reads them while the test's own thread goes on. Outcomes
// are read from what the peer receives and from the atomic counters, mostly polled with Eventually
// since the closing side runs on its own time.
int PortOf(const Server& s) {
  const std::string addr = s.Addresses().front();
  return std::atoi(addr.substr(addr.rfind(':') + 1).c_str());
}

// A handler that upgrades and keeps its sockets; what each does is up to
// the test.
struct Sockets {
  std::mutex mu;
  // Shared ownership that outlasts the handler's return; Release gives it up at the end of a test.
  std::vector<std::shared_ptr<http::WebSocket>> open;
  std::atomic<int> closed{0};
  std::atomic<int> refused{0};
  http::WebSocketOptions opts;
  std::function<void(const std::shared_ptr<http::WebSocket>&, std::string)> on_message;
  // Set: gets each message with its kind instead of on_message.
  std::function<void(const std::shared_ptr<http::WebSocket>&, std::string, http::WebSocket::Kind)> on_frame;
  std::function<void(const std::shared_ptr<http::WebSocket>&)> on_open;
  // When true, the test has to call Resume before the next message is delivered.
  bool paced = false;

  // The returned handler holds a plain pointer to this object, so Sockets must outlive the server.
  // The tests declare it before the server, which makes it be destroyed after it.
  http::Handler Handler() {
    return [this](http::ResponseWriter& w, http::Request& req) {
      auto ws = w.Upgrade(req, opts);
      if (!ws.ok()) {
        // A request that asked for no upgrade can still be answered through the writer, here with
        // 400. Other upgrade errors return without writing and are not counted in `refused`.
        if (Is(ws.error(), http::ErrNotWebSocket)) {
          ++refused;
          w.WriteHeader(400);
          (void)w.Write("no upgrade");
        }
        return;
      }
      auto sock = *ws;
      {
        // The lock ends with this block, before Start and on_open, so callbacks can take `mu`
        // themselves; std::mutex must not be locked twice by one thread.
        std::lock_guard lock(mu);
        open.push_back(sock);
      }
      // A shared_ptr captured in handlers that the socket holds would make the socket keep itself
      // alive after Release.
      std::weak_ptr<http::WebSocket> weak = sock;
      http::WebSocket::Handlers h{.on_message =
                                      [this, weak](std::string m) {
                                        // The locked pointer keeps the socket alive for the length
                                        // of the call; a message that comes after its last owner
                                        // let go is dropped.
                                        if (auto s = weak.lock(); s && on_message) on_message(s, std::move(m));
                                      },
                                  .on_close = [this] { ++closed; },
                                  .paced = paced};
      if (on_frame) {
        h.on_frame = [this, weak](std::string m, http::WebSocket::Kind k) {
          if (auto s = weak.lock()) on_frame(s, std::move(m), k);
        };
      }
      // Started after it is stored, so a test that has seen a message is sure to find the socket
      // in `open`.
      sock->Start(std::move(h));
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
    // 70000 bytes plus the five of "echo:". Above 65535 a WebSocket frame needs its 64-bit length
    // field, which the short message before does not reach.
    EXPECT_EQ(c.Next().payload.size(), 70005u);
    c.Send("bye");
    EXPECT_EQ(c.CloseCode(), 4000);
  }
  // The peer can see the close frame before the server's on_close has run, so the count is polled.
  EXPECT_TRUE(Eventually([&] { return s.closed.load() == 1; }));

  s.Release();
  EXPECT_FALSE(srv->Shutdown(Context::Background()));
}

// Text and binary messages keep their kind both ways, whatever the read
// buffer's size against the message.
TEST(WebSocketTest, MessagesKeepTheirKind) {
  Sockets s;
  // Both buffers are smaller than the 5000 and 70000 byte payloads below and larger than the two
  // short ones, so both sides of the limit are met.
  s.opts.read_buffer = 600;
  s.opts.write_buffer = 1000;
  s.on_frame = [](const std::shared_ptr<http::WebSocket>& ws, std::string m, http::WebSocket::Kind k) {
    ws->Send((k == http::WebSocket::Kind::kText ? "text:" : "binary:") + m, k);
  };
  auto srv = StartServer(s.Handler());
  ASSERT_TRUE(srv);
  {
    wstest::Client c(PortOf(*srv), "/ws");
    ASSERT_EQ(c.Answer(), "101");
    struct Case {
      bool text;
      std::string payload;
    };
    // The explicit length 3 keeps the NUL inside the binary payload; without it the string would
    // end after its first byte.
    const Case cases[] = {{true, R"({"type":"pause"})"}, {false, std::string("\x01\x00\x02", 3)},
                          {true, std::string(5000, 'a')}, {false, std::string(70000, 'b')}};
    for (const Case& tc : cases) {
      if (tc.text) c.SendText(tc.payload);
      else c.Send(tc.payload);
      auto f = c.Next();
      EXPECT_EQ(f.op, tc.text ? 1 : 2) << tc.payload.size();
      EXPECT_EQ(f.payload, (tc.text ? "text:" : "binary:") + tc.payload);
    }
  }
  EXPECT_TRUE(Eventually([&] { return s.closed.load() == 1; }));
  s.Release();
}

// A paced reader reads nothing more until the consumer resumes it.
TEST(WebSocketTest, PacedReaderWaitsForResume) {
  Sockets s;
  s.paced = true;
  std::mutex mu;
  std::vector<std::string> got;
  s.on_message = [&](const std::shared_ptr<http::WebSocket>&, std::string m) {
    std::lock_guard lock(mu);
    got.push_back(m);
  };
  auto count = [&] {
    std::lock_guard lock(mu);
    return got.size();
  };
  auto srv = StartServer(s.Handler());
  ASSERT_TRUE(srv);
  wstest::Client c(PortOf(*srv), "/ws");
  ASSERT_EQ(c.Answer(), "101");
  c.Send("one");
  c.Send("two");
  c.Send("three");
  // One message is delivered without any Resume; the other two are already sent by now.
  ASSERT_TRUE(Eventually([&] { return count() == 1; }));
  std::shared_ptr<http::WebSocket> ws;
  {
    std::lock_guard lock(s.mu);
    ws = s.open.front();
  }
  // The second message is there to read; it stays unread while held. The
  // echo of a ping shows the server went round its loop meanwhile.
  ws->Send("probe");
  EXPECT_EQ(c.Next().payload, "probe");
  EXPECT_EQ(count(), 1u);
  // One Resume releases one message, so the count goes from 1 to 2 here and to 3 after the next
  // call.
  ws->Resume();
  ASSERT_TRUE(Eventually([&] { return count() == 2; }));
  ws->Resume();
  ASSERT_TRUE(Eventually([&] { return count() == 3; }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three"}));
  }
  ws.reset();
  s.Release();
}

// A peer that reads nothing is closed once more messages wait than allowed,
// however small they are.
TEST(WebSocketTest, PeerIsClosedPastTheMessageCount) {
  Sockets s;
  s.opts.max_queued_messages = 64;
  // The byte limit of 2^40 is out of reach, so the count decides: 64 waiting messages of 64 KiB
  // are just 4 MiB.
  s.opts.max_queued = uint64_t(1) << 40;
  std::atomic<int> sent{0};
  s.on_open = [&](const std::shared_ptr<http::WebSocket>& ws) {
    // The socket buffers fill, then the queue passes its count.
    for (int i = 0; i < 100000; ++i) {
      if (!ws->Send(std::string(64 << 10, 'm'), http::WebSocket::Kind::kText)) break;
      ++sent;
    }
  };
  auto srv = StartServer(s.Handler());
  ASSERT_TRUE(srv);
  wstest::Client c(PortOf(*srv), "/ws");
  ASSERT_EQ(c.Answer(), "101");
  EXPECT_TRUE(Eventually([&] { return s.closed.load() == 1; }));
  EXPECT_LT(sent.load(), 100000);
  s.Release();
  (void)c;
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
  // "Connection: close" makes the server end the connection after its answer, which is what ends
  // the read loop below.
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
  s.on_open = [&](const std::shared_ptr<http::WebSocket>& ws) {
    // Far more than the socket buffers hold: the queue must pass its limit.
    for (int i = 0; i < 512 && !refused_send; ++i) {
      // 512 sends of 256 KiB would be 128 MiB against a queue limit of 1 MiB; the first refused
      // send ends the loop.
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
  EXPECT_FALSE(srv->Shutdown(ctx));
  cancel();
  // Read without polling: by the time Shutdown returns, on_close must have run.
  EXPECT_EQ(s.closed.load(), 1);
  // WebSocket opcodes are four bits wide, so -1 cannot come from a frame.
  EXPECT_EQ(c.Next().op, -1);
  s.Release();
}

// An upgraded connection's request is logged once, when the connection
// ends, with the time from its request to its end.
TEST(WebSocketTest, TheRequestIsLoggedWhenTheConnectionEnds) {
  constexpr auto kHeld = std::chrono::milliseconds(300);
  Sockets s;
  s.on_message = [](const std::shared_ptr<http::WebSocket>& ws, std::string m) {
    if (std::string_view(m) == "bye") return ws->Close(1000, "bye");
    ws->Send("echo:" + m);
  };
  daze::testing::LogCapture log;
  auto srv = StartServer(RequestLog(s.Handler()));
  ASSERT_TRUE(srv);
  auto lines = [&] {
    int n = 0;
    // Adds 1 per matching line. The space after /ws keeps longer paths from matching.
    for (const std::string& l : log.Lines()) n += l.find("msg=\"request completed\" method=GET path=/ws ") != std::string::npos;
    return n;
  };
  {
    wstest::Client c(PortOf(*srv), "/ws");
    ASSERT_EQ(c.Answer(), "101");
    c.Send("hello");
    EXPECT_EQ(c.Next().payload, "echo:hello");
    EXPECT_EQ(lines(), 0) << log.All();
    std::this_thread::sleep_for(kHeld);
    c.Send("bye");
    EXPECT_EQ(c.CloseCode(), 1000);
  }
  EXPECT_TRUE(Eventually([&] { return s.closed.load() == 1 && lines() == 1; })) << log.All();
  std::string line;
  for (const std::string& l : log.Lines()) {
    if (l.find("path=/ws ") != std::string::npos) line = l;
  }
  EXPECT_NE(line.find(" status=101 "), std::string::npos) << line;
  const size_t at = line.find(" duration_ms=");
  ASSERT_NE(at, std::string::npos) << line;
  // 13 is the length of " duration_ms=", and stoll stops at the first character after the digits.
  // The sleep lies between request and close, so the value is at least 300.
  EXPECT_GE(std::stoll(line.substr(at + 13)), kHeld.count()) << line;

  s.Release();
  EXPECT_FALSE(srv->Shutdown(Context::Background()));
  EXPECT_EQ(lines(), 1) << log.All();
}

}  // namespace
}  // namespace daze::httpserver
