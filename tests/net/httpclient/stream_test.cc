// Streamed request bodies and answers handed open, against a real server on
// loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "base/core/errors.h"
#include "net/httpclient/httpclient.h"
#include "net/httpserver/server.h"

namespace daze::httpclient {
namespace {

using namespace std::chrono_literals;

// Answers "/echo" with what it received (and how it was framed), and
// "/big/<n>" with n bytes written in 64 KiB pieces.
class Server {
 public:
  Server() {
    auto srv = httpserver::Server::Listen(
        {.listen = {"127.0.0.1:0"}, .max_body_bytes = 64 << 20}, [this](http::ResponseWriter& w, http::Request& req) {
          if (req.raw_path == "/echo") {
            auto body = req.body.ReadAll(64 << 20);
            bodies++;
            w.header().Set("X-Chunked", std::string(req.headers.Get("Transfer-Encoding")));
            w.header().Set("X-Length", std::string(req.headers.Get("Content-Length")));
            w.WriteHeader(201);
            (void)w.Write(body ? *body : "");
            return;
          }
          size_t n = std::stoul(req.segments.back());
          w.WriteHeader(req.query.Get("status").empty() ? 200 : std::stoi(std::string(req.query.Get("status"))));
          std::string piece(64 << 10, 'x');
          for (size_t sent = 0; sent < n; sent += piece.size()) {
            if (w.Write(std::string_view(piece).substr(0, std::min(piece.size(), n - sent)))) return;
          }
        });
    EXPECT_TRUE(srv.ok());
    srv_ = std::move(*srv);
    base = "http://" + srv_->Addresses().at(0);
    srv_->Start();
  }
  ~Server() {
    auto [ctx, cancel] = WithTimeout(Context::Background(), 10s);
    (void)srv_->Shutdown(ctx);
    cancel();
  }
  std::string base;
  std::atomic<int> bodies{0};

 private:
  std::unique_ptr<httpserver::Server> srv_;
};

// `n` bytes of a repeating pattern in pieces of up to 5000, then `fail`.
std::function<Result<size_t>(char*, size_t)> Reader(size_t n, Error fail = {}) {
  auto sent = std::make_shared<size_t>(0);
  return [n, fail, sent](char* buf, size_t cap) -> Result<size_t> {
    if (*sent == n) {
      if (fail) return fail;
      return size_t{0};
    }
    size_t k = std::min({cap, n - *sent, size_t{5000}});
    for (size_t i = 0; i < k; i++) buf[i] = static_cast<char>('a' + (*sent + i) % 26);
    *sent += k;
    return k;
  };
}

TEST(HTTPClientStream, SendsReaderBodiesChunkedAndAbortsOnTheirFailure) {
  Server s;
  Client c({.timeout = 30s, .max_body = 8 << 20});
  auto res = c.Do(Context::Background(), {.method = "POST", .url = s.base + "/echo", .body_reader = Reader(3 << 20)});
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->Header("X-Chunked"), "chunked");
  EXPECT_EQ(res->Header("X-Length"), "");
  ASSERT_EQ(res->body.size(), size_t{3 << 20});
  for (size_t i = 0; i < res->body.size(); i += 4099) ASSERT_EQ(res->body[i], static_cast<char>('a' + i % 26)) << i;

  Error broken = Error::New("source broke");
  auto failed = c.Do(Context::Background(),
                     {.method = "POST", .url = s.base + "/echo", .body_reader = Reader(1 << 20, broken)});
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(Is(failed.error(), broken)) << failed.error().message();
  EXPECT_EQ(s.bodies, 1);
}

TEST(HTTPClientStream, OpensAnswersForTheCallerToRead) {
  Server s;
  Client c({.timeout = 30s});
  struct Case {
    std::string target;
    int status;
    size_t size;
  } cases[] = {{"/big/0", 200, 0}, {"/big/10", 404, 10}, {"/big/5000000", 200, 5000000}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.target);
    std::string url = s.base + k.target + (k.status != 200 ? "?status=" + std::to_string(k.status) : "");
    auto open = c.Open(Context::Background(), {.url = url});
    ASSERT_TRUE(open.ok()) << open.error().message();
    EXPECT_EQ(open->status, k.status);
    size_t got = 0;
    char buf[30000];
    for (;;) {
      auto n = open->body->Read(buf, sizeof buf);
      ASSERT_TRUE(n.ok()) << n.error().message();
      if (*n == 0) break;
      got += *n;
    }
    EXPECT_EQ(got, k.size);
    open->body->Close();
  }
  // Closing after a few bytes of a long answer ends the exchange.
  auto early = c.Open(Context::Background(), {.url = s.base + "/big/200000000"});
  ASSERT_TRUE(early.ok());
  char buf[10];
  ASSERT_TRUE(early->body->Read(buf, sizeof buf).ok());
  early->body.reset();

  // An answer whose context ends before it is read ends in an error, never
  // in a clean end of a cut body.
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto canceled = c.Open(ctx, {.url = s.base + "/big/200000000"});
  ASSERT_TRUE(canceled.ok());
  cancel();
  Result<size_t> last = size_t{1};
  while (last.ok() && *last > 0) last = canceled->body->Read(buf, sizeof buf);
  EXPECT_FALSE(last.ok());

  // No server: the error comes before any status.
  auto refused = c.Open(Context::Background(), {.url = "http://127.0.0.1:1/x"});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(As<NetError>(refused.error()), nullptr);
}

}  // namespace
}  // namespace daze::httpclient
