/*
 * Drives the public handler over one raw loopback connection, then checks the counters and log
 * lines those requests left behind. The restoring flag is shared by the route callbacks and
 * flipped halfway, so the order of the requests decides what each one gets. The counts are exact:
 * another request to one of the checked routes changes the expected numbers.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "httpserver/public.h"
#include "httpserver/server.h"
#include "logging/logging.h"
#include "metrics/metrics.h"
#include "rawclient.h"
#include "web/web.h"

namespace daze::httpserver {
namespace {

using daze::testing::RawClient;

TEST(PublicServer, RootRoutesEndToEnd) {
  std::atomic<bool> restoring{false};
  router::Router r;
  MountRoot(r, RootRoutes{
                   .readiness = {.restoring = [&] { return restoring.load(); }},
                   .auth_config = [](http::ResponseWriter& w, http::Request&) { (void)w.Write("{}"); },
                   .restoring = [&] { return restoring.load(); },
                   .rate_key = [](const http::Request&) { return std::string("dev"); },
                   .api = [](http::ResponseWriter& w, http::Request& req) {
                     metrics::SetRoute(req, "GET /v1/projects");
                     w.header().Set("Content-Type", "application/json");
                     (void)w.Write("[]");
                   },
                   .web = web::HandlerFor({{"index.html", "<html>__NUV_HOST__</html>"}}, "r", "t"),
               });
  metrics::Metrics m;
  std::vector<std::string> lines;
  std::mutex mu;
  // The writer keeps references to lines and mu, which are locals of this test, so it has to be
  // taken out with SetWriter(nullptr) before they go out of scope.
  logging::SetWriter([&](std::string_view l) {
    std::lock_guard lock(mu);
    lines.emplace_back(l);
  });
  // Port 0 lets the system pick a free port; the real address is read from Addresses() afterwards.
  auto srv = Server::Listen({.listen = {"127.0.0.1:0"}}, PublicHandler(m, r));
  ASSERT_TRUE(srv.ok());
  (*srv)->Start();
  RawClient c((*srv)->Addresses()[0]);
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
  EXPECT_TRUE(get("GET", "/v1/mcp/status").starts_with("HTTP/1.1 404 "));
  // From here the project list is refused with 503, while the auth config and the web page are
  // still served.
  restoring = true;
  std::string gated = get("GET", "/v1/projects");
  EXPECT_TRUE(gated.starts_with("HTTP/1.1 503 ")) << gated;
  EXPECT_NE(gated.find(R"("code":"restoring")"), std::string::npos);
  EXPECT_TRUE(get("GET", "/v1/auth/config").ends_with("\r\n\r\n{}"));
  EXPECT_TRUE(get("GET", "/healthz").ends_with("\r\n\r\nrestoring"));
  std::string page = get("GET", "/projects/1");
  // The host placeholder in index.html is filled from the request's Host header.
  EXPECT_TRUE(page.ends_with("<html>office.example</html>")) << page;
  (void)(*srv)->Shutdown(Context::Background());
  logging::SetWriter(nullptr);

  EXPECT_EQ(m.requests().Get({"GET", "/livez", "200"}), 1);
  EXPECT_EQ(m.requests().Get({"GET", "/v1/projects", "200"}), 1);
  // The gated request never reached the api handler that calls SetRoute, so it is counted under
  // the prefix /v1/ and not under /v1/projects.
  EXPECT_EQ(m.requests().Get({"GET", "/v1/", "503"}), 1);
  EXPECT_EQ(m.requests().Get({"GET", "/", "200"}), 1);
  // Health answers are not logged; the API call is, with its query redacted.
  std::string all;
  for (const auto& l : lines) all += l;
  EXPECT_EQ(all.find("path=/livez"), std::string::npos);
  // The value of q, "secret", appears only as its length 6, while limit keeps its value 5.
  EXPECT_NE(all.find(R"(path=/v1/projects query="map[limit:[5] q:[[redacted len=6]]]" status=200)"), std::string::npos)
      << all;
  EXPECT_NE(all.find("path=/v1/auth/config query=map[] status=405"), std::string::npos) << all;
}

}  // namespace
}  // namespace daze::httpserver
