// Tests of the embedded web application: the index fallback with its filled
// placeholders, caching headers and ranges of the files, the placeholder app.
#include <gtest/gtest.h>

#include "api/web/web.h"

namespace daze::web {
namespace {

// The host placeholder stands twice, once inside an attribute and once as text, so a fill that
// stopped after the first hit would not equal the expected page.
const char kIndex[] = "<html><meta content=\"__NUV_REVISION__ __NUV_BUILT__\"><a href=\"https://__NUV_HOST__/\">"
                      "__NUV_HOST__</a></html>";

// Root files and files below assets/ are mixed because the two groups get different Cache-Control
// values. LICENSE has no extension and covers the type chosen for such a name.
http::Handler TestApp() {
  return HandlerFor({{"index.html", kIndex},
                     {"favicon.svg", "<svg/>"},
                     {"sw.js", "self.x=1"},
                     {"assets/app-1a2b.js", "console.log(1)"},
                     {"assets/fonts/f.woff2", "wOF2data"},
                     {"LICENSE", "plain text"}},
                    "abc123+", "2026-12-01T10:00:00Z");
}

// Calls the handler directly with a recorder as the writer, so no socket or server is involved.
// The caller's headers are set after Host.
http::Response Get(const http::Handler& h, const std::string& target, const std::string& host = "example.at",
                   std::vector<std::pair<std::string, std::string>> headers = {}, const std::string& method = "GET") {
  auto req = http::Request::Make(method, target);
  EXPECT_TRUE(req.ok()) << target;
  req->headers.Set("Host", host);
  for (auto& [k, v] : headers) req->headers.Set(k, v);
  http::Recorder rec;
  h(rec, *req);
  return rec.response();
}

TEST(Web, IndexFallbackAndPlaceholders) {
  auto h = TestApp();
  const std::string filled =
      "<html><meta content=\"abc123+ 2026-12-01T10:00:00Z\"><a href=\"https://example.at/\">example.at</a></html>";
  // Directories, unknown assets and paths that climb above the root all get the filled index with
  // 200, not a 404, so that client-side routes such as /projects/123/edit can be opened directly.
  for (const char* path : {"/", "/index.html", "/projects/123/edit", "/assets", "/assets/", "/assets/fonts",
                           "/assets/missing.js", "/../../etc/passwd", "/x/../index.html"}) {
    auto r = Get(h, path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, filled) << path;
    EXPECT_EQ(r.headers.Get("Content-Type"), "text/html; charset=utf-8") << path;
    EXPECT_EQ(r.headers.Get("Cache-Control"), "no-cache") << path;
    // The tag is taken over the filled page, not the stored one, so it changes with the host name.
    EXPECT_EQ(r.headers.Get("ETag"), EntityTag(filled)) << path;
  }
  // The Host header is request input that lands in HTML, so its five special characters must come
  // out as entities; the port stays.
  auto other = Get(h, "/", "evil<\"&'>:8080");
  EXPECT_NE(other.body.find("https://evil&lt;&#34;&amp;&#39;&gt;:8080/"), std::string::npos) << other.body;
  EXPECT_NE(other.headers.Get("ETag"), Get(h, "/").headers.Get("ETag"));
  auto again = Get(h, "/", "example.at", {{"If-None-Match", std::string(EntityTag(filled))}});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");

  // A file set without index.html still yields a handler; the lack shows as a 500 when a page is
  // asked for.
  auto missing = HandlerFor({{"app.js", "x"}}, "r", "");
  auto m = Get(missing, "/");
  EXPECT_EQ(m.status, 500);
  EXPECT_TRUE(m.body.starts_with("web application missing: ")) << m.body;
}

TEST(Web, FilesCachingAndRanges) {
  auto h = TestApp();
  struct Case {
    const char* path;
    const char* type;
    const char* cache;
    const char* body;
  } cases[] = {
      {"/assets/app-1a2b.js", "text/javascript; charset=utf-8", "public, max-age=31536000, immutable", "console.log(1)"},
      {"/assets/fonts/f.woff2", "font/woff2", "public, max-age=31536000, immutable", "wOF2data"},
      {"/sw.js", "text/javascript; charset=utf-8", "no-cache", "self.x=1"},
      {"/favicon.svg", "image/svg+xml", "no-cache", "<svg/>"},
      {"/LICENSE", "text/plain; charset=utf-8", "no-cache", "plain text"},
      {"//assets/./app-1a2b.js", "text/javascript; charset=utf-8", "public, max-age=31536000, immutable",
       "console.log(1)"},
  };
  for (const auto& c : cases) {
    auto r = Get(h, c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.headers.Get("Content-Type"), c.type) << c.path;
    EXPECT_EQ(r.headers.Get("Cache-Control"), c.cache) << c.path;
    EXPECT_EQ(r.headers.Get("ETag"), EntityTag(c.body)) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_FALSE(r.headers.Has("Last-Modified"));
  }
  std::string tag = EntityTag("console.log(1)");
  EXPECT_EQ(tag.size(), 34u);
  // The tag matches as the second entry of a list and despite its weak prefix. The tag has to
  // bring its own quotes for this header to be well formed.
  auto nm = Get(h, "/assets/app-1a2b.js", "h", {{"If-None-Match", "\"zzz\", W/" + tag}});
  EXPECT_EQ(nm.status, 304);
  EXPECT_EQ(nm.body, "");
  EXPECT_EQ(Get(h, "/sw.js", "h", {{"If-None-Match", "*"}}).status, 304);

  // Both ends count: 0-6 is seven of the 14 bytes.
  auto part = Get(h, "/assets/app-1a2b.js", "h", {{"Range", "bytes=0-6"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "console");
  EXPECT_EQ(part.headers.Get("Content-Range"), "bytes 0-6/14");
  // A suffix range takes the last three bytes.
  EXPECT_EQ(Get(h, "/assets/app-1a2b.js", "h", {{"Range", "bytes=-3"}}).body, "(1)");
  // Starting at 99 lies beyond 14 bytes, hence 416. Two ranges, or an If-Range tag that no longer
  // matches, give the whole file instead.
  EXPECT_EQ(Get(h, "/assets/app-1a2b.js", "h", {{"Range", "bytes=99-"}}).status, 416);
  EXPECT_EQ(Get(h, "/assets/app-1a2b.js", "h", {{"Range", "bytes=0-1,3-4"}}).status, 200);
  EXPECT_EQ(Get(h, "/assets/app-1a2b.js", "h", {{"Range", "bytes=0-1"}, {"If-Range", "\"old\""}}).status, 200);
}

TEST(Web, EmbeddedPlaceholderApplication) {
  auto h = Handler();
  auto r = Get(h, "/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.find("__NUV_"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("https://example.at/og-preview.png"), std::string::npos);
  // Without this flag the loop would pass unnoticed if no embedded name began with assets/.
  bool has_asset = false;
  for (const auto& f : Files()) {
    if (f.name.starts_with("assets/")) {
      has_asset = true;
      EXPECT_NE(r.body.find(std::string(f.name)), std::string::npos) << f.name;
    }
  }
  EXPECT_TRUE(has_asset);
}

}  // namespace
}  // namespace daze::web
