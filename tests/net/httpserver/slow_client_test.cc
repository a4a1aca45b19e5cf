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
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/core/text.h"
#include "net/http/respond.h"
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
// receive buffer small, so that the server's answer waits for its reads;
// `from` is the loopback address it connects from (empty: any).
class Peer {
 public:
  explicit Peer(const std::string& addr, int rcvbuf = 0, const std::string& from = "") {
    auto colon = addr.rfind(':');
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::stoi(addr.substr(colon + 1))));
    inet_pton(AF_INET, addr.substr(0, colon).c_str(), &sa.sin_addr);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    if (!from.empty()) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, from.c_str(), &local.sin_addr);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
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
  bool ended() const { return ended_; }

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
  // An upload's time counts from its first byte, its whole body included.
  int logged = 0;
  for (const std::string& l : log.Lines()) {
    if (l.find("msg=\"request completed\" method=POST path=/v1/upload ") == std::string::npos) continue;
    ++logged;
    const size_t at = l.find(" duration_ms=");
    ASSERT_NE(at, std::string::npos) << l;
    EXPECT_GE(std::stoll(l.substr(at + 13)), std::chrono::milliseconds(kPace * kPieces).count()) << l;
  }
  EXPECT_EQ(logged, 3) << all;
}

// A request's time counts from its first byte, not from the connection's
// start: a connection opened well before its request logs no more than the
// client saw from sending the request to having its answer.
TEST(SlowClients, ARequestsTimeCountsFromItsFirstByte) {
  router::Router r;
  r.MustHandle("GET /v1/quick", [](http::ResponseWriter& w, http::Request&) { (void)w.Write("quick"); });
  metrics::Metrics m;
  LogCapture log;
  auto srv = StartServer(PublicHandler(m, r), Public(m, r));
  ASSERT_TRUE(srv);
  RawClient c(srv->Addresses()[0]);
  ASSERT_TRUE(c.ok());
  std::this_thread::sleep_for(kLimit / 2);
  const auto sent = std::chrono::steady_clock::now();
  c.Send("GET /v1/quick HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(c.ReadResponse(30000).ends_with("quick"));
  const auto seen = std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
  srv.reset();
  std::string line;
  for (const std::string& l : log.Lines()) {
    if (l.find("msg=\"request completed\" method=GET path=/v1/quick ") != std::string::npos) line = l;
  }
  const size_t at = line.find(" duration_ms=");
  ASSERT_NE(at, std::string::npos) << log.All();
  EXPECT_LE(std::stoll(line.substr(at + 13)), seen) << line;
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

// A stream over a file that names its descriptor, as the blob store's
// readers do; the file is unlinked from the start and closed with the
// stream.
class FileStream : public http::ByteStream {
 public:
  explicit FileStream(const std::string& bytes) {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/answer-XXXXXX";
    fd_ = ::mkstemp(path.data());
    if (fd_ < 0) return;
    ::unlink(path.c_str());
    for (std::string_view rest = bytes; !rest.empty();) {
      const ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    ::lseek(fd_, 0, SEEK_SET);
  }
  ~FileStream() override {
    if (fd_ >= 0) ::close(fd_);
  }
  Result<size_t> Read(char* buf, size_t n) override {
    const ssize_t k = ::read(fd_, buf, n);
    if (k < 0) return Error::New("read failed");
    return static_cast<size_t>(k);
  }
  int Descriptor() const override { return fd_; }

 private:
  int fd_ = -1;
};

// The body of a chunked answer; "" when it is not framed as one.
std::string Unchunk(std::string_view framed) {
  std::string body;
  while (true) {
    const size_t line = framed.find("\r\n");
    if (line == std::string_view::npos) return "";
    const size_t n = std::stoul(std::string(framed.substr(0, line)), nullptr, 16);
    framed.remove_prefix(line + 2);
    if (n == 0) return framed == "\r\n" ? body : "";
    if (framed.size() < n + 2 || framed.substr(n, 2) != "\r\n") return "";
    body.append(framed.substr(0, n));
    framed.remove_prefix(n + 2);
  }
}

// Long answers in every form, sent by the I/O threads after their handlers
// returned, arrive byte for byte and framed so that the connection serves
// the next request: a file of declared length (sent from its descriptor), a
// file without one, and answers made in pieces with and without a length,
// far beyond what an answer keeps in memory.
TEST(SlowClients, LongAnswersArriveWholeInEveryForm) {
  constexpr size_t kAnswer = 3 << 20;
  const std::string answer = Pattern(kAnswer);
  router::Router r;
  r.MustHandle("GET /v1/file", [&](http::ResponseWriter& w, http::Request&) {
    http::FileResponse f{.content_type = "application/octet-stream",
                         .body = std::make_unique<FileStream>(answer),
                         .content_length = static_cast<int64_t>(kAnswer)};
    (void)http::WriteFile(w, f);
  });
  r.MustHandle("GET /v1/file-unsized", [&](http::ResponseWriter& w, http::Request&) {
    FileStream f(answer);
    w.header().Set("Content-Type", "application/octet-stream");
    (void)w.SendFile(f.Descriptor(), 1000, kAnswer - 1000);
  });
  r.MustHandle("GET /v1/made", [&](http::ResponseWriter& w, http::Request& req) {
    w.header().Set("Content-Type", "application/octet-stream");
    if (req.raw_query == "sized") w.header().Set("Content-Length", std::to_string(kAnswer));
    w.WriteHeader(200);
    for (size_t at = 0; at < kAnswer; at += 50000) {
      if (w.Write(std::string_view(answer).substr(at, 50000))) return;
    }
  });
  r.MustHandle("GET /v1/quick", [](http::ResponseWriter& w, http::Request&) { (void)w.Write("quick"); });
  metrics::Metrics m;
  Options o = Public(m, r);
  o.answer_memory_bytes = 64 << 10;
  auto srv = StartServer(PublicHandler(m, r), o);
  ASSERT_TRUE(srv);
  struct Case {
    std::string request;
    bool chunked;
    std::string body;
  };
  const Case cases[] = {
      {"GET /v1/file", false, answer},
      {"HEAD /v1/file", false, ""},
      {"GET /v1/file-unsized", true, answer.substr(1000)},
      {"GET /v1/made?sized", false, answer},
      {"GET /v1/made", true, answer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    RawClient client(srv->Addresses()[0]);
    ASSERT_TRUE(client.ok());
    client.Send(c.request + " HTTP/1.1\r\nHost: x\r\n\r\nGET /v1/quick HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string got;
    if (c.request.starts_with("HEAD ")) {
      // The head alone, with the length a GET would have: the next answer follows.
      got = client.ReadUntil([](const std::string& b) { return b.ends_with("quick"); }, 30000);
      got.resize(std::min(got.size(), got.find("\r\n\r\n") + 4));
      client.Clear();
      client.Send("GET /v1/quick HTTP/1.1\r\nHost: x\r\n\r\n");
    } else {
      got = client.ReadResponse(30000);
    }
    const size_t head = got.find("\r\n\r\n") + 4;
    ASSERT_NE(head, std::string::npos + 4) << got;
    const std::string_view h = std::string_view(got).substr(0, head);
    EXPECT_TRUE(h.starts_with("HTTP/1.1 200 OK\r\n")) << h;
    EXPECT_EQ(h.find("Connection: close"), std::string_view::npos) << h;
    if (c.chunked) {
      EXPECT_NE(h.find("Transfer-Encoding: chunked\r\n"), std::string_view::npos) << h;
      EXPECT_TRUE(Unchunk(std::string_view(got).substr(head)) == c.body);
    } else {
      EXPECT_NE(h.find(fmt::format("Content-Length: {}\r\n", kAnswer)), std::string_view::npos) << h;
      EXPECT_EQ(got.size() - head, c.body.size());
      EXPECT_TRUE(got.compare(head, std::string::npos, c.body) == 0);
    }
    const std::string next = client.ReadResponse(30000);
    EXPECT_TRUE(next.starts_with("HTTP/1.1 200 OK\r\n")) << next;
    EXPECT_TRUE(next.ends_with("\r\n\r\nquick")) << next;
  }
}

// Many downloads whose readers take a few KiB at a time, more than there are
// handler threads, hold none of them: a plain request and the readiness
// probe are answered while they trickle, each download within the caps
// keeps moving, and those beyond them (per address, then in all) are
// refused with a status and Retry-After. The shutdown still ends, cutting
// the downloads still under way.
TEST(SlowClients, SlowReadersHoldNoHandlerThread) {
  // More than the sockets hold (a send buffer grows to a few MiB), within
  // what an answer may be ahead of its client.
  constexpr size_t kAnswer = 6 << 20;
  constexpr int kAddresses = 5, kEach = 3;
  constexpr int kTotal = 8, kPerAddress = 2;
  const std::string answer = Pattern(kAnswer);
  router::Router r;
  r.MustHandle("GET /v1/file", [&](http::ResponseWriter& w, http::Request&) {
    http::FileResponse f{.content_type = "application/octet-stream",
                         .body = std::make_unique<FileStream>(answer),
                         .content_length = static_cast<int64_t>(kAnswer)};
    (void)http::WriteFile(w, f);
  });
  r.MustHandle("GET /v1/made", [&](http::ResponseWriter& w, http::Request&) {
    w.header().Set("Content-Type", "application/octet-stream");
    w.header().Set("Content-Length", std::to_string(kAnswer));
    w.WriteHeader(200);
    for (size_t at = 0; at < kAnswer; at += 64 << 10) {
      if (w.Write(std::string_view(answer).substr(at, 64 << 10))) return;
    }
  });
  r.MustHandle("GET /v1/quick", [](http::ResponseWriter& w, http::Request&) { (void)w.Write("quick"); });
  r.MustHandle("GET /readyz", [](http::ResponseWriter& w, http::Request&) { (void)w.Write("ready"); });
  metrics::Metrics m;
  LogCapture log;
  Options o = Public(m, r);
  o.workers = 4;
  o.queue = 64;
  o.max_long_answers = kTotal;
  o.max_long_answers_per_address = kPerAddress;
  auto srv = StartServer(PublicHandler(m, r), o);
  ASSERT_TRUE(srv);
  const std::string addr = srv->Addresses()[0];

  struct Download {
    std::string from;
    std::unique_ptr<Peer> peer;
    std::atomic<int> status{0};
    std::atomic<size_t> got{0};
    std::thread reader;
  };
  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<Download>> downloads;
  for (int a = 0; a < kAddresses; ++a) {
    for (int k = 0; k < kEach; ++k) {
      auto d = std::make_unique<Download>();
      d->from = fmt::format("127.0.0.{}", 10 + a);
      d->peer = std::make_unique<Peer>(addr, 4096, d->from);
      ASSERT_TRUE(d->peer->ok());
      d->peer->Send(fmt::format("GET /v1/{} HTTP/1.1\r\nHost: x\r\n\r\n", k % 2 == 0 ? "file" : "made"));
      downloads.push_back(std::move(d));
    }
  }
  // Each reader takes 4 KiB every tenth of the I/O timeout.
  for (auto& d : downloads) {
    d->reader = std::thread([&stop, d = d.get()] {
      while (!stop.load()) {
        std::this_thread::sleep_for(kPace);
        if (!d->peer->ReadSome(4096)) return;
        const std::string& got = d->peer->got();
        if (d->status.load() == 0 && got.find("\r\n\r\n") != std::string::npos) {
          d->status.store(std::atoi(got.substr(9, 3).c_str()));
        }
        d->got.store(got.size());
      }
    });
  }
  auto join = [&] {
    for (auto& d : downloads) {
      if (d->reader.joinable()) d->reader.join();
    }
  };
  // However the test ends, the readers end with the server.
  struct Cleanup {
    std::function<void()> fn;
    ~Cleanup() { fn(); }
  } cleanup{[&] {
    stop.store(true);
    if (srv) {
      auto [ctx, cancel] = WithTimeout(Context::Background(), 100ms);
      (void)srv->Shutdown(ctx);
      cancel();
    }
    join();
  }};
  // Every download is answered: those beyond the caps at once.
  const bool answered = Eventually([&] {
    for (auto& d : downloads) {
      if (d->status.load() == 0) return false;
    }
    return true;
  });
  EXPECT_TRUE(answered) << "downloads wait for a handler thread";

  // While they trickle, other requests are served.
  for (const char* target : {"/v1/quick", "/readyz"}) {
    SCOPED_TRACE(target);
    RawClient c(addr);
    ASSERT_TRUE(c.ok());
    c.Send(fmt::format("GET {} HTTP/1.1\r\nHost: x\r\n\r\n", target));
    const std::string got = c.ReadResponse(30000);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
    EXPECT_TRUE(got.ends_with(target[1] == 'v' ? "quick" : "ready")) << got;
  }

  std::map<std::string, int> moving;
  int served = 0, refused = 0;
  for (auto& d : downloads) {
    const int status = d->status.load();
    if (status == 200) {
      ++served;
      ++moving[d->from];
      EXPECT_LT(d->got.load(), kAnswer) << "a download ended before the others were served";
    } else {
      ++refused;
      EXPECT_TRUE(status == 429 || status == 503) << status;
    }
  }
  EXPECT_EQ(served, kTotal);
  EXPECT_EQ(refused, kAddresses * kEach - kTotal);
  for (const auto& [from, n] : moving) EXPECT_LE(n, kPerAddress) << from;
  // Those served keep moving.
  std::vector<size_t> before;
  for (auto& d : downloads) before.push_back(d->got.load());
  EXPECT_TRUE(Eventually([&] {
    for (size_t i = 0; i < downloads.size(); ++i) {
      if (downloads[i]->status.load() == 200 && downloads[i]->got.load() <= before[i] + 8192) return false;
    }
    return true;
  }));

  // The shutdown ends within its grace, cutting the downloads still under
  // way (what the kernel holds of them still drains to the readers, which
  // stop here).
  {
    auto [ctx, cancel] = WithTimeout(Context::Background(), 500ms);
    EXPECT_TRUE(srv->Shutdown(ctx));
    cancel();
  }
  stop.store(true);
  join();
  for (auto& d : downloads) {
    const std::string& got = d->peer->got();
    const size_t head = got.find("\r\n\r\n") + 4;
    ASSERT_NE(head, std::string::npos + 4) << got;
    const std::string_view h = std::string_view(got).substr(0, head);
    if (d->status.load() == 200) {
      // As far as it came, the answer is the file's, byte for byte.
      EXPECT_TRUE(std::string_view(answer).starts_with(std::string_view(got).substr(head)));
      EXPECT_LT(got.size() - head, kAnswer);
    } else {
      EXPECT_NE(h.find("Retry-After: "), std::string_view::npos) << h;
      EXPECT_NE(h.find("Connection: close\r\n"), std::string_view::npos) << h;
      EXPECT_NE(got.find(d->status.load() == 429 ? "\"rate_limited\"" : "\"busy\""), std::string::npos) << got;
      EXPECT_TRUE(d->peer->ended()) << d->from;
    }
  }
  srv.reset();
  const std::string all = log.All();
  // The refusals are logged with the status that went out.
  for (const auto& d : downloads) {
    if (const int status = d->status.load(); status != 200) {
      EXPECT_NE(all.find(fmt::format("query=map[] status={} ", status)), std::string::npos) << all;
    }
  }
  EXPECT_EQ(all.find("level=ERROR"), std::string::npos) << all;
}

}  // namespace
}  // namespace daze::httpserver
