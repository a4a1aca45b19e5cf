// Slow clients: a body or an answer may take as long as it takes while each
// step moves on within the I/O timeout. A body that stalls past it is
// answered 408; an answer the client stops taking is cut, and each is logged
// for what it is.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "base/core/text.h"
#include "net/httpserver/public.h"
#include "net/httpserver/server.h"
#include "net/metrics/metrics.h"
#include "net/problem/problem.h"
#include "rawclient.h"
#include "testserver.h"

namespace daze::httpserver {
namespace {

using daze::testing::Eventually;
using daze::testing::LogCapture;
using daze::testing::RawClient;
using daze::testing::StartServer;
using namespace std::chrono_literals;

// The I/O timeout of these servers, and the pace of the clients that keep
// moving: a tenth of it, so that a loaded or far slower machine still moves well within it.
constexpr std::chrono::milliseconds kLimit = 1000ms;
constexpr std::chrono::milliseconds kPace = kLimit / 10;

// Bytes that show where they belong.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return s;
}

// A client socket that sends and reads at its own pace; `rcvbuf` keeps its
// receive buffer small, so that the server's answer waits for its reads.
class Peer {
 public:
  explicit Peer(const std::string& addr, int rcvbuf = 0) {
    auto colon = addr.rfind(':');
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::stoi(addr.substr(colon + 1))));
    inet_pton(AF_INET, addr.substr(0, colon).c_str(), &sa.sin_addr);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Peer() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  void Send(std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      s.remove_prefix(static_cast<size_t>(n));
    }
  }
  // One read of what has arrived (waiting up to 30 s for something); false
  // at the end of the stream or when nothing came.
  bool ReadSome() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) return false;
    tmp_.resize(1 << 20);
    ssize_t n = ::recv(fd_, tmp_.data(), tmp_.size(), 0);
    if (n <= 0) {
      ended_ = n == 0;
      return false;
    }
    got_.append(tmp_.data(), static_cast<size_t>(n));
    return true;
  }
  // Reads one piece every `pace` until `total` bytes are in or the stream
  // ends.
  void ReadPaced(size_t total, std::chrono::milliseconds pace) {
    while (got_.size() < total) {
      std::this_thread::sleep_for(pace);
      if (!ReadSome()) return;
    }
  }
  // Reads until the header section is in.
  void ReadHead() {
    while (got_.find("\r\n\r\n") == std::string::npos && ReadSome()) {
    }
  }
  // Reads everything until the server closes; false when it did not.
  bool ReadToEnd() {
    while (ReadSome()) {
    }
    return ended_;
  }
  const std::string& got() const { return got_; }

 private:
  int fd_ = -1;
  std::string got_, tmp_;
  bool ended_ = false;
};

Options Public(metrics::Metrics& m) {
  Options o = PublicOptions(m);
  o.io_timeout = kLimit;
  return o;
}

// A sender whose body takes several limits in all, one piece every tenth of
// the limit, is read whole and answered; so is the answer of a reader that
// takes one piece every tenth of the limit, in one piece of the handler far
// larger than the socket buffers hold.
TEST(SlowClients, ThoseThatKeepMovingAreServedWhole) {
  constexpr size_t kPiece = 4096;
  constexpr int kPieces = 24;  // 24 pieces of the pace: more than twice the limit
  const std::string body = Pattern(kPiece * kPieces);
  constexpr size_t kAnswer = 6 << 20;
  const std::string answer = Pattern(kAnswer);
  std::atomic<int> uploads{0};
  std::mutex mu;
  std::optional<Error> write_error;
  router::Router r;
  r.MustHandle("POST /v1/upload", [&](http::ResponseWriter& w, http::Request& req) {
    ++uploads;
    auto all = req.body.ReadAll(1 << 20);
    (void)w.Write(all.ok() && *all == body ? fmt::format("whole: {} bytes", all->size()) : "not the body sent");
  });
  r.MustHandle("GET /v1/big", [&](http::ResponseWriter& w, http::Request& req) {
    w.header().Set("Content-Type", "application/octet-stream");
    if (req.raw_query == "declared") w.header().Set("Content-Length", std::to_string(kAnswer));
    w.WriteHeader(200);
    Error e = w.Write(answer);
    std::lock_guard lock(mu);
    write_error = e;
  });
  metrics::Metrics m;
  LogCapture log;
  auto srv = StartServer(PublicHandler(m, r), Public(m));
  ASSERT_TRUE(srv);
  const std::string addr = srv->Addresses()[0];

  struct Upload {
    const char* name;
    std::string head;
    bool chunked;
  };
  const Upload uploads_sent[] = {
      {"declared length",
       fmt::format("POST /v1/upload HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n", body.size()), false},
      {"chunked", "POST /v1/upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", true},
      {"after 100-continue",
       fmt::format("POST /v1/upload HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: {}\r\n\r\n",
                   body.size()),
       false},
  };
  for (const Upload& u : uploads_sent) {
    SCOPED_TRACE(u.name);
    RawClient c(addr);
    ASSERT_TRUE(c.ok());
    c.Send(u.head);
    for (int i = 0; i < kPieces; ++i) {
      std::this_thread::sleep_for(kPace);
      const std::string piece = body.substr(i * kPiece, kPiece);
      c.Send(u.chunked ? fmt::format("{:x}\r\n{}\r\n", piece.size(), piece) : piece);
    }
    if (u.chunked) c.Send("0\r\n\r\n");
    std::string got = c.ReadUntil([](const std::string& b) { return b.ends_with(" bytes") || b.ends_with("sent"); },
                                  30000);
    if (got.starts_with("HTTP/1.1 100 Continue\r\n\r\n")) got.erase(0, 25);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
    EXPECT_TRUE(got.ends_with(fmt::format("whole: {} bytes", body.size()))) << got;
  }
  EXPECT_EQ(uploads.load(), 3);

  for (const bool declared : {true, false}) {
    SCOPED_TRACE(declared ? "declared length" : "chunked");
    {
      std::lock_guard lock(mu);
      write_error.reset();
    }
    Peer p(addr, 256 << 10);
    ASSERT_TRUE(p.ok());
    p.Send(fmt::format("GET /v1/big{} HTTP/1.1\r\nHost: x\r\n\r\n", declared ? "?declared" : ""));
    p.ReadHead();
    const size_t head = p.got().find("\r\n\r\n") + 4;
    ASSERT_NE(head, std::string::npos + 4) << p.got();
    // The body as framed: the bytes, or one chunk of them and the last chunk.
    const std::string framed =
        declared ? answer : fmt::format("{:x}\r\n", kAnswer) + answer + "\r\n0\r\n\r\n";
    p.ReadPaced(head + framed.size(), kPace);
    ASSERT_EQ(p.got().size(), head + framed.size()) << p.got().substr(0, head);
    EXPECT_TRUE(p.got().starts_with("HTTP/1.1 200 OK\r\n")) << p.got().substr(0, head);
    EXPECT_TRUE(p.got().compare(head, framed.size(), framed) == 0);
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard lock(mu);
      return write_error.has_value();
    }));
    std::lock_guard lock(mu);
    EXPECT_FALSE(*write_error) << write_error->message();
  }
  srv.reset();
  const std::string all = log.All();
  EXPECT_EQ(all.find("client stopped reading"), std::string::npos) << all;
  EXPECT_EQ(all.find("level=ERROR"), std::string::npos) << all;
}

// A body that stops arriving for longer than the limit, wherever it stops,
// is answered 408 with a problem naming the wait and logged like every
// refusal; its handler never runs.
TEST(SlowClients, AStalledBodyIsAnswered408AndLogged) {
  std::atomic<int> served{0};
  router::Router r;
  r.MustHandle("POST /v1/upload", [&](http::ResponseWriter& w, http::Request&) {
    ++served;
    (void)w.Write("stored");
  });
  metrics::Metrics m;
  LogCapture log;
  auto srv = StartServer(PublicHandler(m, r), Public(m));
  ASSERT_TRUE(srv);
  const std::string half(2048, 'b');
  struct Case {
    const char* name;
    std::string sent;
  };
  const Case cases[] = {
      {"declared length, no body byte", "POST /v1/upload HTTP/1.1\r\nHost: x\r\nContent-Length: 4096\r\n\r\n"},
      {"declared length, half the body",
       "POST /v1/upload HTTP/1.1\r\nHost: x\r\nContent-Length: 4096\r\n\r\n" + half},
      {"chunked, within a chunk",
       "POST /v1/upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n" + half},
      {"chunked, between chunks",
       "POST /v1/upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" + half + "\r\n"},
      {"after 100-continue",
       "POST /v1/upload HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4096\r\n\r\n"},
  };
  const std::string problem =
      "{\"code\":\"request_timeout\",\"detail\":\"the request body stalled: no byte arrived for " +
      FormatDuration(kLimit) + "\","
      "\"status\":408,\"title\":\"Request timeout\",\"type\":\"about:blank\"}\n";
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    RawClient c(srv->Addresses()[0]);
    ASSERT_TRUE(c.ok());
    c.Send(cs.sent);
    // Whatever comes until the server closes.
    const std::string got = c.ReadUntil([](const std::string&) { return false; }, 30000);
    const size_t at = got.find("HTTP/1.1 408 Request Timeout\r\n");
    EXPECT_NE(at, std::string::npos) << got;
    EXPECT_TRUE(got.ends_with(problem)) << got;
    EXPECT_NE(got.find("Content-Type: application/problem+json"), std::string::npos) << got;
    EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got;
    EXPECT_TRUE(c.WaitClosed());
  }
  srv.reset();
  EXPECT_EQ(served.load(), 0);
  const std::string all = log.All();
  size_t lines = 0;
  for (size_t at = 0; (at = all.find("msg=\"request completed\" method=POST path=/v1/upload query=map[] status=408 ",
                                     at)) != std::string::npos;
       ++at) {
    ++lines;
  }
  EXPECT_EQ(lines, std::size(cases)) << all;
  EXPECT_EQ(all.find("level=ERROR"), std::string::npos) << all;
}

// A reader that stops taking the answer for longer than the limit is cut:
// the handler's write fails as the client's doing (no internal error), the
// request is logged and counted with the status that went out, not as a
// client that left, one line names the cut, and the client, once it reads
// again, finds the answer short and the connection closed.
TEST(SlowClients, AReaderThatStopsIsCutAndLoggedForWhatItIs) {
  constexpr size_t kPiece = 64 << 10;
  constexpr int kPieces = 1024;  // 64 MiB: far more than the sockets hold
  std::atomic<int> done{0};
  std::optional<Error> failed;
  router::Router r;
  r.MustHandle("GET /v1/download", [&](http::ResponseWriter& w, http::Request& req) {
    metrics::SetRoute(req, "GET /v1/download");
    w.header().Set("Content-Type", "application/octet-stream");
    w.header().Set("Content-Length", std::to_string(kPiece * kPieces));
    w.WriteHeader(200);
    const std::string piece = Pattern(kPiece);
    for (int i = 0; i < kPieces; ++i) {
      Error e = w.Write(piece);
      if (!e) e = w.Flush();
      if (e) {
        failed = e;
        (void)problem::WriteProblem(w, problem::FromError(e));
        break;
      }
    }
    ++done;
  });
  metrics::Metrics m;
  LogCapture log;
  auto srv = StartServer(PublicHandler(m, r), Public(m));
  ASSERT_TRUE(srv);
  Peer p(srv->Addresses()[0], 64 << 10);
  ASSERT_TRUE(p.ok());
  p.Send("GET /v1/download HTTP/1.1\r\nHost: x\r\n\r\n");
  p.ReadHead();
  EXPECT_TRUE(p.got().starts_with("HTTP/1.1 200 OK\r\n")) << p.got();
  // The client reads nothing more until the handler has given up.
  ASSERT_TRUE(Eventually([&] { return done.load() == 1; }));
  ASSERT_TRUE(failed.has_value()) << "the answer was written whole";
  EXPECT_TRUE(Is(*failed, ErrClientStalled)) << failed->message();
  EXPECT_TRUE(Is(*failed, http::ErrClientClosed)) << failed->message();
  EXPECT_NE(failed->message().find("the client took no byte of the answer for " + FormatDuration(kLimit)), std::string::npos)
      << failed->message();
  // What the server had sent is still delivered, then the end: short of the
  // declared length.
  EXPECT_TRUE(p.ReadToEnd());
  EXPECT_LT(p.got().size(), kPiece * kPieces);
  srv.reset();

  const std::string all = log.All();
  EXPECT_NE(all.find("level=INFO msg=\"client stopped reading\" method=GET path=/v1/download remote=127.0.0.1:"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find(" waited=" + FormatDuration(kLimit)), std::string::npos) << all;
  EXPECT_NE(all.find("msg=\"request completed\" method=GET path=/v1/download query=map[] status=200 "),
            std::string::npos)
      << all;
  EXPECT_EQ(all.find("status=499"), std::string::npos) << all;
  EXPECT_EQ(all.find("level=ERROR"), std::string::npos) << all;
  EXPECT_EQ(all.find("internal error"), std::string::npos) << all;
  const std::string exposed = m.Expose();
  EXPECT_NE(exposed.find("nuv_http_requests_total{method=\"GET\",route=\"/v1/download\",code=\"200\"} 1\n"),
            std::string::npos)
      << exposed;
  EXPECT_EQ(exposed.find("code=\"499\""), std::string::npos) << exposed;
  EXPECT_EQ(exposed.find("code=\"500\""), std::string::npos) << exposed;
}

}  // namespace
}  // namespace daze::httpserver
