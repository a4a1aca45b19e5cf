// Tests of the router: route labels, precedence of literal, wildcard and overlapping
// routes, redirects, 404 and 405, bad and duplicate patterns refused, health and gates.
#include <gtest/gtest.h>

#include "net/router/root.h"
#include "net/router/router.h"

namespace daze::router {
namespace {

// Calls the handler directly with a fresh recorder, so no socket is involved and no row of a table
// sees the response of another. Status, headers and body all come back in the returned response.
http::Response Do(const http::Handler& h, const std::string& method, const std::string& target) {
  auto req = http::Request::Make(method, target);
  EXPECT_TRUE(req.ok()) << target;
  http::Recorder rec;
  h(rec, *req);
  return rec.response();
}

// Each handler answers with its own pattern and parameters.
http::Handler Echo(std::string name) {
  // The name is captured by value, because the handler is stored in the router and runs long after
  // the argument is gone. The label and parameters are read from the request at call time, so the
  // body shows what the router put there.
  return [name](http::ResponseWriter& w, http::Request& r) {
    std::string body = name + " route=" + r.route;
    for (const auto& [k, v] : r.path_params) body += " " + k + "=" + v;
    (void)w.Write(body);
  };
}

// A router made with NoRouteLabel sets pattern and values but leaves the
// route label to its routes.
TEST(Router, NoRouteLabelLeavesTheLabel) {
  Router r(Router::NoRouteLabel{});
  ASSERT_FALSE(r.Handle("GET /v1/x/{id}", Echo("x")));
  auto req = http::Request::Make("GET", "/v1/x/7");
  ASSERT_TRUE(req.ok());
  // A label set beforehand, as an outer router would leave it. Seeing it again in the body next to
  // id=7 proves that the values were filled in and the label was not touched.
  req->route = "/v1/";
  http::Recorder rec;
  r.Serve(rec, *req);
  EXPECT_EQ(rec.response().body, "x route=/v1/ id=7");
  EXPECT_EQ(req->pattern, "GET /v1/x/{id}");
}

TEST(Router, PrecedenceAndWildcards) {
  Router r;
  for (const char* p : {"GET /livez", "/v1/auth/config", "/v1/", "GET /share/{id}/{secret}",
                        "GET /share/{id}/{secret}/api", "PUT /share/{id}/{secret}/projection", "/collab/{room}",
                        "GET /v1/x/{id}", "GET /v1/x/new", "POST /v1/x/{id}", "/"}) {
    // Handle returns an error that tests true when the pattern is refused, so ASSERT_FALSE means
    // the route was accepted.
    ASSERT_FALSE(r.Handle(p, Echo(p))) << p;
  }
  // The label is the pattern without its method, and a GET route also answers HEAD. A method that
  // matches no specific route falls to a broader one without a method: PATCH /v1/x/7 reaches /v1/
  // instead of giving 405. An escaped slash does not split a segment, so s%2Fcret stays one value
  // and arrives decoded as s/cret.
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;
  } cases[] = {
      {"GET", "/livez", 200, "GET /livez route=/livez"},
      {"HEAD", "/livez", 200, "GET /livez route=/livez"},
      {"POST", "/livez", 200, "/ route=/"},  // falls to the catch-all
      {"GET", "/v1/auth/config", 200, "/v1/auth/config route=/v1/auth/config"},
      {"DELETE", "/v1/auth/config", 200, "/v1/auth/config route=/v1/auth/config"},
      {"GET", "/v1/projects", 200, "/v1/ route=/v1/"},
      {"GET", "/v1/", 200, "/v1/ route=/v1/"},
      {"GET", "/v1/x/new", 200, "GET /v1/x/new route=/v1/x/new"},
      {"GET", "/v1/x/7", 200, "GET /v1/x/{id} route=/v1/x/{id} id=7"},
      {"POST", "/v1/x/7", 200, "POST /v1/x/{id} route=/v1/x/{id} id=7"},
      {"PATCH", "/v1/x/7", 200, "/v1/ route=/v1/"},
      {"GET", "/share/ab/s%2Fcret", 200, "GET /share/{id}/{secret} route=/share/{id}/{secret} id=ab secret=s/cret"},
      {"GET", "/share/ab/sec/api", 200, "GET /share/{id}/{secret}/api route=/share/{id}/{secret}/api id=ab secret=sec"},
      {"GET", "/share/ab/sec/projection", 200, "/ route=/"},
      {"GET", "/collab/r1", 200, "/collab/{room} route=/collab/{room} room=r1"},
      {"GET", "/projects/123/edit", 200, "/ route=/"},
      {"GET", "/", 200, "/ route=/"},
  };
  http::Handler h = r.AsHandler();
  for (const auto& c : cases) {
    auto resp = Do(h, c.method, c.target);
    EXPECT_EQ(resp.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(resp.body, c.body) << c.method << " " << c.target;
  }
}

// The lookup walks the segments instead of trying every route; the choice
// between several matching routes stays the same: literal before wildcard at
// the first differing segment, exact path before subtree, longer subtree
// before shorter, a method before none, else the earlier registration.
TEST(Router, PrecedenceOfOverlappingRoutes) {
  Router r;
  // The order of this list matters. GET /t stands before HEAD /t and HEAD /u before GET /u, which
  // decides the two HEAD rows of equal rank. Elsewhere the weaker route comes first, such as /x
  // before GET /x and /a/{id} before /a/new, so those wins come from rank and not from
  // registration order.
  for (const char* p : {"/", "/v1/", "/v1/admin/", "GET /v1/admin/{what}", "/docs/", "/docs/{id}",
                        "GET /p/{x}/list", "GET /p/static/{y}", "GET /p/{x}/{y}", "GET /a/{id}", "GET /a/new",
                        "/a/{id}/x", "/x", "GET /x", "GET /t", "HEAD /t", "HEAD /u", "GET /u", "/s/{id}/",
                        "POST /m/", "PUT /only/{id}", "DELETE /only/{id}", "/deep/{a}/{b}/", "GET /deep/{a}/b/c"}) {
    ASSERT_FALSE(r.Handle(p, Echo(p))) << p;
  }
  // Two rows need care in the lookup. For /p/static/list three GET routes match; static beats {x}
  // at segment 2, so the later literal list no longer counts. For /a/new/x the literal new leads
  // to no route with a further segment, so the lookup has to go back and take {id} to find
  // /a/{id}/x.
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;  // the answering pattern; for 405 the Allow header, for 301 the Location
  } cases[] = {
      {"GET", "/a/new", 200, "GET /a/new"},
      {"GET", "/a/7", 200, "GET /a/{id}"},
      {"GET", "/a/new/x", 200, "/a/{id}/x"},
      {"GET", "/p/static/list", 200, "GET /p/static/{y}"},  // the literal wins at segment 2
      {"GET", "/p/other/list", 200, "GET /p/{x}/list"},
      {"GET", "/p/other/thing", 200, "GET /p/{x}/{y}"},
      {"POST", "/p/other/thing", 200, "/"},
      {"GET", "/docs/7", 200, "/docs/{id}"},  // exact before subtree
      {"GET", "/docs/7/raw", 200, "/docs/"},
      {"GET", "/docs/", 200, "/docs/"},
      {"GET", "/v1/admin/users", 200, "GET /v1/admin/{what}"},
      {"POST", "/v1/admin/users", 200, "/v1/admin/"},  // a longer subtree before a shorter one
      {"GET", "/v1/admin/users/7", 200, "/v1/admin/"},
      {"GET", "/v1/other", 200, "/v1/"},
      {"GET", "/x", 200, "GET /x"},  // a method before none
      {"POST", "/x", 200, "/x"},
      {"HEAD", "/x", 200, "GET /x"},
      {"HEAD", "/t", 200, "GET /t"},  // equal rank: the earlier registration
      {"HEAD", "/u", 200, "HEAD /u"},
      {"GET", "/s/7/", 200, "/s/{id}/"},
      {"GET", "/s/7", 301, "/s/7/"},  // the subtree's root without its slash
      {"GET", "/v1/admin", 301, "/v1/admin/"},
      {"GET", "/m", 200, "/"},  // POST /m/ is no candidate for GET
      {"POST", "/m", 301, "/m/"},
      {"GET", "/deep/1/b/c", 200, "GET /deep/{a}/b/c"},
      {"POST", "/deep/1/b/c", 200, "/deep/{a}/{b}/"},
      {"GET", "/deep/1/2", 301, "/deep/1/2/"},
      {"GET", "/a/", 200, "/"},  // a wildcard takes no empty segment
  };
  http::Handler h = r.AsHandler();
  for (const auto& c : cases) {
    auto resp = Do(h, c.method, c.target);
    EXPECT_EQ(resp.status, c.status) << c.method << " " << c.target;
    if (c.status == 301) {
      EXPECT_EQ(resp.headers.Get("Location"), c.body) << c.method << " " << c.target;
    } else {
      // Echo writes the pattern, then " route=" and the label; cutting there leaves only the
      // pattern to compare.
      EXPECT_EQ(resp.body.substr(0, resp.body.find(" route=")), c.body) << c.method << " " << c.target;
    }
  }

  // Without a catch-all: 405 names every method of the matching paths, 404
  // when no path matches.
  Router bare;
  // No "/" is registered here, since a catch-all would answer every miss with 200 and hide the 404
  // and 405 cases.
  for (const char* p : {"PUT /only/{id}", "DELETE /only/{id}", "GET /only/{id}/", "/sub/", "GET /sub/{id}"}) {
    ASSERT_FALSE(bare.Handle(p, Echo(p))) << p;
  }
  // Allow is sorted, and GET brings HEAD with it. POST /only/7 lists only the two exact routes,
  // not the GET subtree that would merely redirect there. POST /sub/7 is no miss: GET /sub/{id}
  // refuses the method, but /sub/ takes any.
  struct Miss {
    const char* method;
    const char* target;
    int status;
    const char* allow;
  } misses[] = {
      {"GET", "/only/7", 301, ""},  // the GET subtree's root, without its slash
      {"POST", "/only/7", 405, "DELETE, PUT"},
      {"POST", "/only/7/x", 405, "GET, HEAD"},
      {"PUT", "/only/7/x", 405, "GET, HEAD"},
      {"GET", "/only", 404, ""},
      {"GET", "/only/", 404, ""},
      {"GET", "/nothing/7", 404, ""},
      {"POST", "/sub/7", 200, ""},
  };
  http::Handler b = bare.AsHandler();
  for (const auto& c : misses) {
    auto resp = Do(b, c.method, c.target);
    EXPECT_EQ(resp.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(resp.headers.Get("Allow"), c.allow) << c.method << " " << c.target;
  }
}

TEST(Router, RedirectsNotFoundAndMethodNotAllowed) {
  Router r;
  ASSERT_FALSE(r.Handle("/v1/", Echo("v1")));
  ASSERT_FALSE(r.Handle("GET /items/{id}", Echo("item")));
  ASSERT_FALSE(r.Handle("POST /items/{id}", Echo("item")));
  http::Handler h = r.AsHandler();
  // The query must survive the added slash, or a redirected client would lose its parameters.
  auto red = Do(h, "GET", "/v1?x=1");
  EXPECT_EQ(red.status, 301);
  EXPECT_EQ(red.headers.Get("Location"), "/v1/?x=1");
  // The path is cleaned before matching: a is cancelled by the dots after it, the double slash
  // collapses and the single dot vanishes. The client is redirected to the result, not served
  // under the unclean path.
  auto clean = Do(h, "GET", "/a/../v1//b/./c");
  EXPECT_EQ(clean.status, 301);
  EXPECT_EQ(clean.headers.Get("Location"), "/v1/b/c");
  auto nf = Do(h, "GET", "/nothing");
  EXPECT_EQ(nf.status, 404);
  auto na = Do(h, "DELETE", "/items/3");
  EXPECT_EQ(na.status, 405);
  EXPECT_EQ(na.headers.Get("Allow"), "GET, HEAD, POST");

  // Both a and b are removed by the two parent steps, c remains and the trailing slash is kept, as
  // it tells a subtree from an exact path. Parent steps above the root are dropped.
  EXPECT_EQ(CleanPath("/a/./b/../../c/"), "/c/");
  EXPECT_EQ(CleanPath("/../.."), "/");
  EXPECT_EQ(CleanPath("//x//"), "/x/");
  EXPECT_EQ(PatternPath("GET /v1/x/{id}"), "/v1/x/{id}");
  EXPECT_EQ(PatternPath("/"), "/");
}

TEST(Router, RefusesBadAndDuplicatePatterns) {
  Router r;
  ASSERT_FALSE(r.Handle("GET /a/{id}", Echo("a")));
  // Wildcard names do not distinguish routes: both patterns match the same paths for the same
  // method. Another method makes the next one acceptable.
  EXPECT_TRUE(r.Handle("GET /a/{other}", Echo("b")));  // same shape
  EXPECT_FALSE(r.Handle("POST /a/{id}", Echo("c")));
  // In order: empty, no leading slash, a method with no rooted path, an empty segment, an unnamed
  // wildcard, a name used twice, a brace inside a segment, and a character not allowed in a
  // method.
  for (const char* bad : {"", "a", "GET a", "/x//y", "/{}", "/{a}/{a}", "/a{b}", "G@T /x"}) {
    EXPECT_TRUE(r.Handle(bad, Echo("x"))) << bad;
  }
}

TEST(Router, HealthAndGates) {
  bool restoring = false;
  RenderProbe probe;
  Error db_err, schema_err;
  // The checks capture by reference, so one handler follows the changes to the variables below.
  http::Handler ready = ReadinessHandler(Readiness{
      .ping_db = [&](const Context&) { return db_err; },
      .render_probe = [&] { return probe.Result(); },
      .restoring = [&] { return restoring; },
      .verify_schema = [&](const Context&) { return schema_err; },
  });
  auto check = [&](int status, const char* body) {
    auto resp = Do(ready, "GET", "/readyz");
    EXPECT_EQ(resp.status, status);
    EXPECT_EQ(resp.body, body);
    EXPECT_EQ(resp.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  };
  db_err = Error::New("down");
  // The probe is still pending here too, so this answer shows that the database is checked first.
  check(503, "db unreachable\n");
  db_err = {};
  check(503, "render probe pending\n");
  EXPECT_TRUE(probe.Finish({}));
  // The first result stays; the late error is refused and never shows in the later answers.
  EXPECT_FALSE(probe.Finish(Error::New("late")));
  restoring = true;
  schema_err = Error::New("schema 40, binary 46");
  // The schema error is already set, yet restoring answers 200, so it is decided before the schema
  // check.
  check(200, "restoring");
  restoring = false;
  check(503, "schema mismatch\n");
  schema_err = {};
  check(200, "ok");
  RenderProbe failed;
  failed.Finish(Error::New("no fonts"));
  // Checks left unset are skipped, including the database ping that would come before the probe.
  auto r = ReadinessHandler({.render_probe = [&] { return failed.Result(); }});
  EXPECT_EQ(Do(r, "GET", "/healthz").body, "render unavailable\n");
  EXPECT_EQ(Do(LivenessHandler(), "GET", "/livez").body, "ok");

  http::Handler gate = RestoreGate([&] { return restoring; }, Echo("api"));
  restoring = true;
  auto g = Do(gate, "GET", "/v1/projects");
  EXPECT_EQ(g.status, 503);
  EXPECT_EQ(g.body,
            R"({"code":"restoring","detail":"this copy is still loading its backup","status":503,"title":"Restoring",)"
            R"("type":"about:blank"})"
            "\n");
  // The restore route passes while the gate is closed; otherwise the restore itself would be
  // blocked.
  EXPECT_EQ(Do(gate, "POST", "/v1/admin/restore").status, 200);
  restoring = false;
  EXPECT_EQ(Do(gate, "GET", "/v1/projects").status, 200);

  http::Handler only = OnlyGet(Echo("cfg"));
  EXPECT_EQ(Do(only, "GET", "/v1/auth/config").status, 200);
  auto post = Do(only, "POST", "/v1/auth/config");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.headers.Get("Allow"), "GET");
  EXPECT_EQ(post.body, "");
  // Unlike a GET route in the router, this wrapper refuses HEAD as well.
  EXPECT_EQ(Do(only, "HEAD", "/v1/auth/config").status, 405);
}

}  // namespace
}  // namespace daze::router
