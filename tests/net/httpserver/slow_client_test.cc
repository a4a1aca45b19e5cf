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
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
  // One read of at most `most` bytes of what has arrived (waiting up to
  // 30 s for something); false at the end of the stream or when nothing
  // came.
  bool ReadSome(size_t most = 1 << 20) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) return false;
    tmp_.resize(most);
    ssize_t n = ::recv(fd_, tmp_.data(), tmp_.size(), 0);
    if (n <= 0) {
      ended_ = n == 0;
      return false;
    }
    got_.append(tmp_.data(), static_cast<size_t>(n));
    return true;
  }
  // Reads one piece of at most `most` bytes every `pace` until `total`
  // bytes are in or the stream ends.
  void ReadPaced(size_t total, std::chrono::milliseconds pace, size_t most = 1 << 20) {
    while (got_.size() < total) {
      std::this_thread::sleep_for(pace);
      if (!ReadSome(most)) return;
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

// The public server's options, its refusals labelled by the routes of `r`
// and of the API's `api_route`.
Options Public(metrics::Metrics& m, const router::Router& r, RoutePolicy api_route = nullptr,
               std::chrono::milliseconds limit = kLimit) {
  Options o = PublicOptions(m, nullptr, &r, std::move(api_route));
  o.io_timeout = limit;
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
  auto srv = StartServer(PublicHandler(m, r), Public(m, r));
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

// A reader that takes a few KiB at a time, far slower than the server's send
// buffer drains in the limit: the kernel grows that buffer to megabytes and
// wakes a waiting write only once much of it is free again, so no write of
// the answer completes within the limit for a long while. The client takes
// bytes all along, though, and gets the whole answer, whether the handler
// streams it in pieces or writes it as one large piece.
TEST(SlowClients, AReaderSlowerThanTheSendBufferDrainsGetsTheWholeAnswer) {
  constexpr size_t kAnswer = 5 << 20;
  constexpr size_t kPiece = 64 << 10;
  const std::string answer = Pattern(kAnswer);
  std::mutex mu;
  std::map<std::string, Error> write_errors;
  router::Router r;
  r.MustHandle("GET /v1/answer/{shape}", [&](http::ResponseWriter& w, http::Request& req) {
    const std::string shape(req.PathValue("shape"));
    w.header().Set("Content-Type", "application/octet-stream");
    w.header().Set("Content-Length", std::to_string(kAnswer));
    w.WriteHeader(200);
    Error e;
    if (shape == "whole") {
      e = w.Write(answer);
    } else {
      for (size_t at = 0; at < kAnswer && !e; at += kPiece) {
        e = w.Write(std::string_view(answer).substr(at, kPiece));
        if (!e) e = w.Flush();
      }
    }
    std::lock_guard lock(mu);
    write_errors[shape] = e;
  });
  metrics::Metrics m;
  LogCapture log;
  auto srv = StartServer(PublicHandler(m, r), Public(m, r));
  ASSERT_TRUE(srv);
  const std::string addr = srv->Addresses()[0];

  // Both readers at once, each on its own connection.
  const std::string shapes[] = {"pieces", "whole"};
  std::string got[std::size(shapes)];
  std::vector<std::thread> readers;
  for (size_t i = 0; i < std::size(shapes); ++i) {
    readers.emplace_back([&, i] {
      Peer p(addr, 4096);
      if (!p.ok()) return;
      p.Send("GET /v1/answer/" + shapes[i] + " HTTP/1.1\r\nHost: x\r\n\r\n");
      p.ReadHead();
      const size_t head = p.got().find("\r\n\r\n");
      if (head == std::string::npos) return;
      p.ReadPaced(head + 4 + kAnswer, std::chrono::milliseconds(10), 4096);
      got[i] = p.got();
    });
  }
  for (auto& t : readers) t.join();
  for (size_t i = 0; i < std::size(shapes); ++i) {
    const std::string& shape = shapes[i];
    SCOPED_TRACE(shape);
    const std::string& in = got[i];
    const size_t head = in.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos) << in.substr(0, 512);
    EXPECT_TRUE(in.starts_with("HTTP/1.1 200 OK\r\n")) << in.substr(0, head);
    EXPECT_EQ(in.size() - head - 4, kAnswer) << "the answer was cut";
    EXPECT_TRUE(in.size() == head + 4 + kAnswer && in.compare(head + 4, kAnswer, answer) == 0);
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard lock(mu);
      return write_errors.count(shape) == 1;
    }));
    std::lock_guard lock(mu);
    EXPECT_FALSE(write_errors[shape]) << write_errors[shape].message();
  }
  srv.reset();
  const std::string all = log.All();
  EXPECT_EQ(all.find("client stopped reading"), std::string::npos) << all;
}

// A body that stops arriving for longer than the limit, wherever it stops,
// is answered 408 with a problem naming the wait in seconds and logged like
// every refusal, with the time since its request began and the route it
// would have been served under, in the log line and the metrics; its
// handler never runs.
TEST(SlowClients, AStalledBodyIsAnswered408AndLogged) {
  std::atomic<int> served{0};
  router::Router r;
  r.MustHandle("POST /v1/upload", [&](http::ResponseWriter& w, http::Request&) {
    ++served;
    (void)w.Write("stored");
  });
  // The API under its own router, which labels its operations' routes.
  r.MustHandle("/v1/", [&](http::ResponseWriter& w, http::Request&) {
    ++served;
    (void)w.Write("api");
  });
  RoutePolicy api_route = [](std::string_view method, std::string_view target) {
    return method == "POST" && target.starts_with("/v1/files/") ? std::string("/v1/files/{id}") : std::string();
  };
  metrics::Metrics m;
  LogCapture log;
  // Nothing here needs to keep moving, so the limit may be short: half a
  // second, which the answer names in seconds too.
  constexpr std::chrono::milliseconds kStall = 500ms;
  auto srv = StartServer(PublicHandler(m, r), Public(m, r, api_route, kStall));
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
      {"an API operation", "POST /v1/files/7 HTTP/1.1\r\nHost: x\r\nContent-Length: 4096\r\n\r\n" + half},
  };
  const std::string problem =
      "{\"code\":\"request_timeout\",\"detail\":\"the request body stalled: no byte arrived for 0.5s\","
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
  size_t upload_lines = 0, api_lines = 0;
  for (const std::string& l : log.Lines()) {
    if (l.find("msg=\"request completed\"") == std::string::npos) continue;
    SCOPED_TRACE(l);
    if (l.find(" method=POST path=/v1/upload query=map[] status=408 ") != std::string::npos) ++upload_lines;
    else if (l.find(" method=POST path=/v1/files/7 query=map[] status=408 ") != std::string::npos) ++api_lines;
    else ADD_FAILURE() << "a line of another request";
    // The request waited at least the limit before it was refused.
    const size_t ms = l.find(" duration_ms=");
    ASSERT_NE(ms, std::string::npos);
    EXPECT_GE(std::stoll(l.substr(ms + 13)), kStall.count());
  }
  EXPECT_EQ(upload_lines, std::size(cases) - 1) << all;
  EXPECT_EQ(api_lines, 1u) << all;
  EXPECT_EQ(all.find("level=ERROR"), std::string::npos) << all;
  EXPECT_EQ(m.requests().Get({"POST", "/v1/upload", "408"}), static_cast<double>(std::size(cases) - 1)) << m.Expose();
  EXPECT_EQ(m.requests().Get({"POST", "/v1/files/{id}", "408"}), 1) << m.Expose();
  EXPECT_EQ(m.requests().Get({"POST", "other", "408"}), 0) << m.Expose();
  // Their times, too, count from when each request began.
  const std::string exposed = m.Expose();
  const std::string sum = "nuv_http_request_duration_seconds_sum{method=\"POST\",route=\"/v1/upload\"} ";
  const size_t at = exposed.find(sum);
  ASSERT_NE(at, std::string::npos) << exposed;
  EXPECT_GE(std::stod(exposed.substr(at + sum.size())),
            (std::size(cases) - 1) * std::chrono::duration<double>(kStall).count())
      << exposed;
}

// A reader that stops taking the answer for longer than the limit is cut,
// whether the handler streams the answer in pieces or writes it as one large
// piece: the handler's write fails as the client's doing (no internal
// error), the request is logged and counted with the status that went out,
// not as a client that left, one line names the cut and no other line does,
// and the client, once it reads again, finds the answer short and the
// connection closed.
TEST(SlowClients, AReaderThatStopsIsCutAndLoggedForWhatItIs) {
  constexpr size_t kPiece = 64 << 10;
  constexpr size_t kAnswer = 32 << 20;  // far more than the sockets hold
  const std::string answer = Pattern(kAnswer);
  std::mutex mu;
  std::map<std::string, Error> failed;
  router::Router r;
  r.MustHandle("GET /v1/download/{shape}", [&](http::ResponseWriter& w, http::Request& req) {
    const std::string shape(req.PathValue("shape"));
    w.header().Set("Content-Type", "application/octet-stream");
    w.header().Set("Content-Length", std::to_string(kAnswer));
    w.WriteHeader(200);
    Error e;
    if (shape == "whole") {
      e = w.Write(answer);
    } else {
      for (size_t at = 0; at < kAnswer && !e; at += kPiece) {
        e = w.Write(std::string_view(answer).substr(at, kPiece));
        if (!e) e = w.Flush();
      }
    }
    // As an operation answers a failed write.
    if (e) (void)problem::WriteProblem(w, problem::FromError(e));
    std::lock_guard lock(mu);
    failed[shape] = e;
  });
  metrics::Metrics m;
  LogCapture log;
  auto srv = StartServer(PublicHandler(m, r), Public(m, r));
  ASSERT_TRUE(srv);
  const std::string shapes[] = {"pieces", "whole"};
  for (const std::string& shape : shapes) {
    SCOPED_TRACE(shape);
    Peer p(srv->Addresses()[0], 64 << 10);
    ASSERT_TRUE(p.ok());
    p.Send("GET /v1/download/" + shape + " HTTP/1.1\r\nHost: x\r\n\r\n");
    p.ReadHead();
    EXPECT_TRUE(p.got().starts_with("HTTP/1.1 200 OK\r\n")) << p.got();
    // The client reads nothing more until the handler has given up.
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard lock(mu);
      return failed.count(shape) == 1;
    }));
    {
      std::lock_guard lock(mu);
      const Error& e = failed[shape];
      ASSERT_TRUE(e) << "the answer was written whole";
      EXPECT_TRUE(Is(e, http::ErrClientStalled)) << e.message();
      EXPECT_TRUE(Is(e, http::ErrClientClosed)) << e.message();
      EXPECT_NE(e.message().find("the client took no byte of the answer for " + FormatDuration(kLimit)),
                std::string::npos)
          << e.message();
    }
    // What the server had sent is still delivered, then the end: short of
    // the declared length.
    EXPECT_TRUE(p.ReadToEnd());
    EXPECT_LT(p.got().size(), kAnswer);
  }
  srv.reset();

  const std::string all = log.All();
  size_t cuts = 0;
  for (const std::string& l : log.Lines()) cuts += l.find("msg=\"client stopped reading\"") != std::string::npos;
  EXPECT_EQ(cuts, std::size(shapes)) << all;
  for (const std::string& shape : shapes) {
    EXPECT_NE(all.find("level=INFO msg=\"client stopped reading\" method=GET path=/v1/download/" + shape +
                       " remote=127.0.0.1:"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("msg=\"request completed\" method=GET path=/v1/download/" + shape + " query=map[] status=200 "),
              std::string::npos)
        << all;
  }
  EXPECT_NE(all.find(" waited=" + FormatDuration(kLimit)), std::string::npos) << all;
  // The cut is the server's: no line says the client left.
  EXPECT_EQ(all.find("client closed the connection"), std::string::npos) << all;
  EXPECT_EQ(all.find("status=499"), std::string::npos) << all;
  EXPECT_EQ(all.find("level=ERROR"), std::string::npos) << all;
  EXPECT_EQ(all.find("internal error"), std::string::npos) << all;
  const std::string exposed = m.Expose();
  EXPECT_EQ(m.requests().Get({"GET", "/v1/download/{shape}", "200"}), static_cast<double>(std::size(shapes)))
      << exposed;
  EXPECT_EQ(exposed.find("code=\"499\""), std::string::npos) << exposed;
  EXPECT_EQ(exposed.find("code=\"500\""), std::string::npos) << exposed;
}

}  // namespace
}  // namespace daze::httpserver
