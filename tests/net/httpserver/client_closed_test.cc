// A request whose client left is logged and counted as closed by the
// client, never as a failure of the server.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "base/core/errors.h"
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

TEST(ClientClosed, LoggedAndCountedAsSuchWhateverTheHandlerAnswers) {
  std::atomic<bool> release{false};
  std::atomic<int> done{0};
  router::Router r;
  // Waits for its context (or the release), then answers what the error of
  // an ended context makes: a 500 problem.
  r.MustHandle("GET /v1/slow", [&](http::ResponseWriter& w, http::Request& req) {
    metrics::SetRoute(req, "GET /v1/slow");
    while (!release.load() && !req.ctx.WaitFor(10ms)) {
    }
    if (req.ctx.Done()) (void)problem::WriteProblem(w, problem::FromError(req.ctx.Err()));
    else (void)w.Write("ok");
    ++done;
  });
  metrics::Metrics m;
  LogCapture log;
  auto srv = StartServer(PublicHandler(m, r));
  ASSERT_TRUE(srv);

  // The client resets the connection mid-request.
  {
    RawClient c(srv->Addresses()[0]);
    c.Send("GET /v1/slow HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(Eventually([&] { return srv->InFlight() == 1; }));
    c.Reset();
  }
  ASSERT_TRUE(Eventually([&] { return done.load() == 1; }));
  ASSERT_TRUE(Eventually([&] { return log.All().find("msg=\"request completed\"") != std::string::npos; }));
  // A client that half-closes after its request still gets its answer.
  {
    RawClient c(srv->Addresses()[0]);
    c.Send("GET /v1/slow HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(Eventually([&] { return srv->InFlight() == 1; }));
    c.ShutdownSend();
    release = true;
    std::string answer = c.ReadResponse();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_TRUE(answer.ends_with("ok")) << answer;
  }
  ASSERT_TRUE(Eventually([&] { return done.load() == 2; }));
  srv.reset();

  const std::string all = log.All();
  EXPECT_NE(all.find("msg=\"request completed\" method=GET path=/v1/slow query=map[] status=499 "), std::string::npos)
      << all;
  EXPECT_NE(all.find("msg=\"request completed\" method=GET path=/v1/slow query=map[] status=200 "), std::string::npos)
      << all;
  EXPECT_EQ(all.find("status=500"), std::string::npos) << all;
  EXPECT_EQ(all.find("level=ERROR"), std::string::npos) << all;
  EXPECT_NE(all.find("level=INFO msg=\"request canceled\" error.class=canceled"), std::string::npos) << all;
  const std::string exposed = m.Expose();
  EXPECT_NE(exposed.find("nuv_http_requests_total{method=\"GET\",route=\"/v1/slow\",code=\"499\"} 1\n"),
            std::string::npos)
      << exposed;
  EXPECT_EQ(exposed.find("code=\"500\""), std::string::npos) << exposed;
}

// The client leaves in the middle of a long answer: the write fails, and the
// handler answers its error as handlers do, which is the client's doing.
TEST(ClientClosed, MidAnswerIsTheClientsDoingNotAnInternalError) {
  std::atomic<int> done{0};
  std::optional<Error> failed;
  router::Router r;
  r.MustHandle("GET /v1/long", [&](http::ResponseWriter& w, http::Request& req) {
    metrics::SetRoute(req, "GET /v1/long");
    w.header().Set("Content-Type", "text/plain");
    w.WriteHeader(200);
    const std::string part(64 << 10, 'x');
    // Far more than the sockets hold: the write fails once the client is gone.
    for (int i = 0; i < 4096; ++i) {
      if (Error e = w.Write(part)) {
        failed = e;
        (void)problem::WriteProblem(w, problem::FromError(e));
        break;
      }
      if (Error e = w.Flush()) {
        failed = e;
        (void)problem::WriteProblem(w, problem::FromError(e));
        break;
      }
    }
    ++done;
  });
  metrics::Metrics m;
  LogCapture log;
  auto srv = StartServer(PublicHandler(m, r));
  ASSERT_TRUE(srv);
  for (const bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    const int before = done.load();
    failed.reset();
    {
      RawClient c(srv->Addresses()[0]);
      c.Send("GET /v1/long HTTP/1.1\r\nHost: x\r\n\r\n");
      c.ReadUntil([](const std::string& b) { return b.size() > (256u << 10); });
      if (reset) c.Reset();
    }
    ASSERT_TRUE(Eventually([&] { return done.load() == before + 1; }));
    ASSERT_TRUE(failed.has_value()) << "the answer was written whole";
    EXPECT_TRUE(Is(*failed, http::ErrClientClosed)) << failed->message();
  }
  srv.reset();

  const std::string all = log.All();
  EXPECT_EQ(all.find("level=ERROR"), std::string::npos) << all;
  EXPECT_EQ(all.find("internal error"), std::string::npos) << all;
  EXPECT_NE(all.find("level=INFO msg=\"client closed the connection\""), std::string::npos) << all;
  EXPECT_NE(all.find("msg=\"request completed\" method=GET path=/v1/long query=map[] status=499 "), std::string::npos)
      << all;
  const std::string exposed = m.Expose();
  EXPECT_NE(exposed.find("nuv_http_requests_total{method=\"GET\",route=\"/v1/long\",code=\"499\"} 2\n"),
            std::string::npos)
      << exposed;
  EXPECT_EQ(exposed.find("code=\"500\""), std::string::npos) << exposed;
}

}  // namespace
}  // namespace daze::httpserver
