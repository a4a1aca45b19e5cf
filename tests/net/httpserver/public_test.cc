// Tests of the public server's root on a loopback port: the routes end to end, body
// limits by route, refusals and redirects, share secrets kept out of the log.
#include <gtest/gtest.h>

#include <atomic>

#include "api/web/web.h"
#include "base/logging/logging.h"
#include "net/httpserver/public.h"
#include "net/httpserver/server.h"
#include "net/metrics/metrics.h"
#include "rawclient.h"
#include "testserver.h"

namespace daze::httpserver {
namespace {

using daze::testing::LogCapture;
using daze::testing::RawClient;
using daze::testing::StartServer;

// One kept-alive connection carries every request here in sequence. The order matters: the
// restoring flag flips halfway, and the counts and log lines checked at the end add up the whole
// sequence.
TEST(PublicServer, RootRoutesEndToEnd) {
  // Atomic because the test thread sets it while the server's threads read it through both
  // callbacks below.
  std::atomic<bool> restoring{false};
  router::Router r;
  MountRoot(r, RootRoutes{
                   .readiness = {.restoring = [&] { return restoring.load(); }},
                   .auth_config = [](http::ResponseWriter& w, http::Request&) { (void)w.Write("{}"); },
                   .restoring = [&] { return restoring.load(); },
                   .rate_key = [](const http::Request&) { return std::string("dev"); },
                   .api = [](http::ResponseWriter& w, http::Request& req) {
                     // Names the route for the metrics from inside the handler, so a request that
                     // never gets here keeps the label of the pattern it was mounted under.
                     metrics::SetRoute(req, "GET /v1/projects");
                     w.header().Set("Content-Type", "application/json");
                     (void)w.Write("[]");
                   },
                   .web = web::HandlerFor({{"index.html", "<html>__NUV_HOST__</html>"}}, "r", "t"),
               });
  metrics::Metrics m;
  LogCapture log;
  auto srv = StartServer(PublicHandler(m, r));
  ASSERT_TRUE(srv);
  RawClient c(srv->Addresses()[0]);
  // ReadResponse takes exactly one framed answer out of the buffer, so each call must consume its
  // own answer before the next request is sent.
  auto get = [&](const std::string& method, const std::string& path) {
    c.Send(method + " " + path + " HTTP/1.1\r\nHost: office.example\r\nUser-Agent: t\r\n\r\n");
    return c.ReadResponse();
  };
  EXPECT_TRUE(get("GET", "/livez").ends_with("\r\n\r\nok"));
  EXPECT_TRUE(get("GET", "/readyz").ends_with("\r\n\r\nok"));
  EXPECT_TRUE(get("GET", "/v1/projects?limit=5&q=secret").ends_with("\r\n\r\n[]"));
  std::string na = get("POST", "/v1/auth/config");
  EXPECT_TRUE(na.starts_with("HTTP/1.1 405 ")) << na;
  EXPECT_NE(na.find("Allow: GET\r\n"), std::string::npos);
  // The API handler answers 200 to whatever reaches it, so a 404 shows that this path was turned
  // away before it.
  EXPECT_TRUE(get("GET", "/v1/mcp/status").starts_with("HTTP/1.1 404 "));
  // From here on the API is gated, while the auth configuration, the health text and the web page
  // are still served.
  restoring = true;
  std::string gated = get("GET", "/v1/projects");
  EXPECT_TRUE(gated.starts_with("HTTP/1.1 503 ")) << gated;
  EXPECT_NE(gated.find(R"("code":"restoring")"), std::string::npos);
  EXPECT_TRUE(get("GET", "/v1/auth/config").ends_with("\r\n\r\n{}"));
  EXPECT_TRUE(get("GET", "/healthz").ends_with("\r\n\r\nrestoring"));
  // The web handler has no such file and falls back to index.html, with the host placeholder
  // replaced by the request's Host header.
  std::string page = get("GET", "/projects/1");
  EXPECT_TRUE(page.ends_with("<html>office.example</html>")) << page;
  (void)srv->Shutdown(Context::Background());

  EXPECT_EQ(m.requests().Get({"GET", "/livez", "200"}), 1);
  // Two requests went to this path. Only the first ran the handler that sets this label; the
  // second was stopped by the gate and counts under "/v1/" with 503.
  EXPECT_EQ(m.requests().Get({"GET", "/v1/projects", "200"}), 1);
  EXPECT_EQ(m.requests().Get({"GET", "/v1/", "503"}), 1);
  EXPECT_EQ(m.requests().Get({"GET", "/", "200"}), 1);
  // Health answers are not logged; the API call is, with its query redacted.
  std::string all = log.All();
  EXPECT_EQ(all.find("path=/livez"), std::string::npos);
  // The value of limit is logged as it is, while q is reduced to its length: "secret" has six
  // characters, hence len=6.
  EXPECT_NE(all.find(R"(path=/v1/projects query="map[limit:[5] q:[[redacted len=6]]]" status=200)"), std::string::npos)
      << all;
  EXPECT_NE(all.find("path=/v1/auth/config query=map[] status=405"), std::string::npos) << all;
}

TEST(PublicServer, BodyLimitsByRoute) {
  struct Case {
    const char* method;
    const char* target;
    uint64_t max;
    // True when a longer body is cut to max and still handed to the handler, instead of being
    // refused with 413.
    bool cut;
  } cases[] = {
      {"POST", "/v1/projects", uint64_t{256} << 20, false},
      {"PUT", "/v1/files/x?y=1", uint64_t{256} << 20, false},
      {"PUT", "http://h/v1/files/x", uint64_t{256} << 20, false},
      {"PUT", "/share/abc/s3cret/projection", (1 << 20) + 1, true},
      {"POST", "/share/abc/s3cret/projection", 64 << 10, false},
      {"PUT", "/share/abc/s3cret/projection/x", 64 << 10, false},
      {"POST", "/livez", 64 << 10, false},
      {"POST", "/v1", 64 << 10, false},
      {"POST", "/v1/../livez", 64 << 10, false},  // redirected, not served
      {"POST", "//v1/x", 64 << 10, false},
      {"POST", "/dav/addressbooks/main/", 64 << 10, false},
  };
  // Targets are given as they stand in the request line, so a query or an absolute URL must not
  // hide the API prefix, while "/v1" without its slash and "//v1/x" do not count as the API. The
  // larger share limit needs both the PUT method and the exact projection path.
  for (const auto& c : cases) {
    BodyLimit l = PublicBodyLimit(c.method, c.target);
    EXPECT_EQ(l.max, c.max) << c.method << " " << c.target;
    EXPECT_EQ(l.cut, c.cut) << c.method << " " << c.target;
  }
  // With the API's policy, that decides every path under "/v1/" and only those.
  BodyPolicy api = [](std::string_view, std::string_view) { return BodyLimit{.max = 7, .spool = true}; };
  for (const auto& c : cases) {
    BodyLimit l = PublicBodyLimit(c.method, c.target, api);
    // Only the rows under "/v1/" carry 256 MiB, so that value marks them. The policy's 7 occurs
    // nowhere in the table, so seeing it proves that the policy decided.
    const bool in_api = c.max == uint64_t{256} << 20;
    EXPECT_EQ(l.max, in_api ? 7 : c.max) << c.method << " " << c.target;
    EXPECT_EQ(l.spool, in_api) << c.method << " " << c.target;
  }
}

TEST(PublicServer, RefusalsRedirectsAndLogLinesAreSafe) {
  router::Router r;
  MountRoot(r, RootRoutes{
                   .rate_key = [](const http::Request&) { return std::string("dev"); },
                   .api = [](http::ResponseWriter& w, http::Request& req) {
                     (void)w.Write("api " + std::to_string(req.body.size()));
                   },
               });
  // The share page's write: reads 1 MiB and one byte, refuses more itself.
  r.MustHandle("PUT /share/{id}/{secret}/projection", [](http::ResponseWriter& w, http::Request& req) {
    // Reading one byte past the limit tells a body of exactly 1 MiB, which is stored, from a
    // longer one. A failed read and a size of 1048577 both end in the 400 below.
    auto body = req.body.ReadAll((1 << 20) + 1);
    if (!body.ok() || body->size() > (1 << 20)) {
      w.WriteHeader(400);
      (void)w.Write("invalid body\n");
      return;
    }
    (void)w.Write("stored");
  });
  r.MustHandle("/", [](http::ResponseWriter& w, http::Request&) { (void)w.Write("page"); });
  metrics::Metrics m;
  LogCapture log;
  // The options get the metrics but no router, so refusals made before routing are counted under
  // the route "other".
  auto srv = StartServer(PublicHandler(m, r), PublicOptions(m));
  ASSERT_TRUE(srv);
  const std::string addr = srv->Addresses()[0];
  // Each request has its own connection, so a refusal that closes it cannot affect the next one.
  auto send = [&](const std::string& raw) {
    RawClient c(addr);
    c.Send(raw);
    return c.ReadResponse();
  };
  auto status = [](const std::string& resp) { return resp.substr(0, resp.find("\r\n")); };

  // Refusals of the transport go through the log and the metrics.
  EXPECT_EQ(status(send("GET /nohost HTTP/1.1\r\n\r\n")), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(status(send("GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(70000, 'a') + "\r\n\r\n")),
            "HTTP/1.1 431 Request Header Fields Too Large");
  // No body byte is sent: the declared 70000 is already above this route's 65536, so the refusal
  // rests on the header alone.
  EXPECT_EQ(status(send("POST /livez HTTP/1.1\r\nHost: x\r\nContent-Length: 70000\r\n\r\n")),
            "HTTP/1.1 413 Request Entity Too Large");
  EXPECT_EQ(status(send("GET / HTTP/3.0\r\nHost: x\r\n\r\n")), "HTTP/1.1 505 HTTP Version Not Supported");
  // The API takes a body beyond 64 KiB; the share write gets its first
  // 1 MiB and one byte and answers for itself.
  std::string api = send("POST /v1/up HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" +
                         std::string(100000, 'b'));
  // 100000 bytes exceed the 64 KiB default but not the API's limit, and the handler reports the
  // size it was given.
  EXPECT_TRUE(api.ends_with("api 100000")) << api.substr(0, 100);
  std::string share = send("PUT /share/abc/s3cret/projection HTTP/1.1\r\nHost: x\r\nContent-Length: 3000000\r\n\r\n" +
                           std::string(3000000, 'p'));
  // Of the 3000000 bytes the handler sees at most 1048577, finds them too many and answers 400
  // itself. Without the cut this would be the transport's 413.
  EXPECT_EQ(status(share), "HTTP/1.1 400 Bad Request");
  EXPECT_TRUE(share.ends_with("invalid body\n"));

  // Redirects never leave the host.
  struct Redirect {
    const char* target;
    const char* location;
  } redirects[] = {
      {"//\\evil.example/", "/%5Cevil.example/"},
      {"/a/..//\\evil.example", "/%5Cevil.example"},
      {"/./\\\\x?q=\\", "/%5C%5Cx?q=%5C"},
      {"/v1", "/v1/"},
  };
  // Browsers read a backslash in a URL as a slash, so a Location of "/\evil.example" would lead to
  // another host. In the second case "/a/.." and the doubled slash collapse, leaving
  // "/\evil.example", and encoding the backslash as %5C keeps it a local path.
  for (const auto& rd : redirects) {
    std::string resp = send(std::string("GET ") + rd.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(status(resp), "HTTP/1.1 301 Moved Permanently") << rd.target;
    // The line breaks on both sides make this match the whole header value, so a host put in front
    // of the path would fail.
    EXPECT_NE(resp.find(std::string("\r\nLocation: ") + rd.location + "\r\n"), std::string::npos)
        << rd.target << " => " << resp;
  }

  // Share secrets stay out of the log whatever the spelling of the path;
  // long paths and queries are cut.
  for (const char* target : {"//share/abc/SECRET1/x", "/./share/abc/SECRET2/x", "/v1/../share/abc/SECRET3/x",
                             "/share/abc/SECRET4/x"}) {
    // The answers do not matter here, only what these spellings leave in the log.
    send(std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  send("GET /" + std::string(10000, 'p') + "?" + std::string(10000, 'q') + "=1 HTTP/1.1\r\nHost: x\r\n\r\n");
  (void)srv->Shutdown(Context::Background());

  // Counters and log are read after the shutdown, so that requests still finishing do not race
  // with the checks.
  EXPECT_EQ(m.requests().Get({"GET", "other", "400"}), 1);
  EXPECT_EQ(m.requests().Get({"GET", "other", "431"}), 1);
  EXPECT_EQ(m.requests().Get({"POST", "other", "413"}), 1);
  EXPECT_EQ(m.requests().Get({"other", "other", "505"}), 1);  // refused before the method is taken
  std::string all = log.All();
  for (const char* want : {"path=/nohost query=map[] status=400", "path=/ query=map[] status=431",
                           "path=/livez query=map[] status=413", "status=505"}) {
    EXPECT_NE(all.find(want), std::string::npos) << want << "\n" << all.substr(0, 2000);
  }
  // The four secrets share this prefix, so one search covers every spelling.
  EXPECT_EQ(all.find("SECRET"), std::string::npos) << all;
  for (const auto& l : log.Lines()) {
    // The path and the query were 10000 bytes each, so either of them left uncut would break this
    // bound.
    EXPECT_LT(l.size(), 10000u) << l.substr(0, 200);
    if (l.find("pppp") != std::string::npos) {
      // The marker must directly follow the kept part of the path. The query's cut is covered by
      // the length bound alone.
      EXPECT_NE(l.find("pppp...(truncated) "), std::string::npos) << l;
    }
  }
  // The share's id and the rest of the path stay readable; only the secret's segment is replaced.
  EXPECT_NE(all.find("path=/share/abc/[redacted]/x"), std::string::npos) << all;

  // The count comes from a callback, and the leading newline in the search ties the match to the
  // start of a line of the exposed text.
  m.AddConnectionsRejected([] { return int64_t{3}; });
  EXPECT_NE(m.Expose().find("\nnuv_http_connections_rejected_total 3\n"), std::string::npos);
}

}  // namespace
}  // namespace daze::httpserver
