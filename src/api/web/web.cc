// The embedded application served: byte ranges, entity tags and caching by path,
// media types by extension, and the index page with host and build filled in.
#include "api/web/web.h"

#include <algorithm>

#include "base/buildinfo/buildinfo.h"
#include "base/core/text.h"
#include "data/blob/blob.h"
#include "net/router/router.h"

namespace daze::web {

namespace {

// One range of "bytes=a-b", "bytes=a-" or "bytes=-n" within `size`; false
// when the header is unusable (then the whole content is served), and
// `unsatisfiable` when it names nothing inside the content.
bool ParseRange(std::string_view h, size_t size, size_t* start, size_t* len, bool* unsatisfiable) {
  *unsatisfiable = false;
  if (!h.starts_with("bytes=")) return false;
  h.remove_prefix(6);
  if (h.find(',') != std::string_view::npos) return false;  // several ranges: whole content
  size_t dash = h.find('-');
  if (dash == std::string_view::npos) return false;
  auto num = [](std::string_view s, size_t* out) {
    s = TrimSpace(s);
    // The limit of 18 digits keeps the value below 10^18, so the multiplication below cannot
    // overflow a 64-bit size_t.
    if (s.empty() || s.size() > 18) return false;
    size_t v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<size_t>(c - '0');
    }
    *out = v;
    return true;
  };
  std::string_view a = TrimSpace(h.substr(0, dash)), b = TrimSpace(h.substr(dash + 1));
  size_t x = 0, y = 0;
  // With no first position the number counts bytes from the end: "bytes=-200" on 1000 bytes gives
  // start 800 and length 200.
  if (a.empty()) {
    if (!num(b, &y)) return false;
    // The last zero bytes name nothing. True is returned all the same, since the header was
    // understood; the caller has to look at the flag before it uses start and length.
    if (y == 0) {
      *unsatisfiable = true;
      return true;
    }
    // A suffix longer than the content means all of it. Without the clamp the subtraction for the
    // start would wrap below zero.
    y = std::min(y, size);
    *start = size - y;
    *len = y;
    return true;
  }
  if (!num(a, &x)) return false;
  // This also catches empty content, so size - 1 below cannot wrap.
  if (x >= size) {
    *unsatisfiable = true;
    return true;
  }
  if (b.empty()) {
    y = size - 1;
  } else {
    // An end before the start makes the header unusable, not unsatisfiable. The end is inclusive
    // and may lie past the content: "bytes=900-2000" on 1000 bytes is cut to 900-999, a length of
    // 100.
    if (!num(b, &y) || y < x) return false;
    y = std::min(y, size - 1);
  }
  *start = x;
  *len = y - x + 1;
  return true;
}

}  // namespace

// The tag carries no "W/" prefix, so it is a strong one, which ServeContent requires before it
// honours If-Range.
std::string EntityTag(std::string_view content) { return "\"" + blob::Sha256Hex(content).substr(0, 32) + "\""; }

std::string EscapeHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string_view MediaType(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".pdf", "application/pdf"},
  };
  size_t dot = name.rfind('.');
  // The last dot must belong to the last path segment: "v1.2/readme" has no extension.
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return {};
  std::string ext = ToLowerASCII(name.substr(dot));
  for (const auto& [e, t] : kTypes) {
    if (ext == e) return t;
  }
  return {};
}

// The caller sets ETag before the call, because the tag to compare with is read back from the
// response headers.
void ServeContent(http::ResponseWriter& w, const http::Request& req, std::string_view content) {
  const std::string_view etag = w.header().Get("ETag");
  const std::string_view inm = req.headers.Get("If-None-Match");
  // This comes before the range handling, so a client that already holds the current content gets
  // a 304 even when it also sends Range.
  if (!inm.empty() && (req.method == "GET" || req.method == "HEAD") && http::ETagMatches(inm, etag)) {
    w.header().Del("Content-Type");
    w.header().Del("Content-Length");
    w.WriteHeader(304);
    return;
  }
  w.header().Set("Accept-Ranges", "bytes");
  std::string_view range = req.headers.Get("Range");
  const std::string_view if_range = req.headers.Get("If-Range");
  // A range is honoured only if the client's earlier part came from this very content; otherwise
  // it gets everything, as it would else join pieces of two versions. A date in If-Range never
  // equals the tag, so it leads to the whole content too.
  if (!if_range.empty() && !(if_range == etag && !etag.starts_with("W/"))) range = {};
  size_t start = 0, len = 0;
  bool unsatisfiable = false;
  if (!range.empty() && (req.method == "GET" || req.method == "HEAD") &&
      ParseRange(range, content.size(), &start, &len, &unsatisfiable)) {
    if (unsatisfiable) {
      // The 416 tells the client the full size, and the type set by the caller is replaced because
      // the body is now a plain message.
      w.header().Set("Content-Range", fmt::format("bytes */{}", content.size()));
      w.header().Set("Content-Type", "text/plain; charset=utf-8");
      w.WriteHeader(416);
      (void)w.Write("invalid range: failed to overlap\n");
      return;
    }
    // The last position is inclusive: start 800 and length 200 of 1000 bytes give "bytes
    // 800-999/1000".
    w.header().Set("Content-Range", fmt::format("bytes {}-{}/{}", start, start + len - 1, content.size()));
    w.header().Set("Content-Length", std::to_string(len));
    w.WriteHeader(206);
    (void)w.Write(content.substr(start, len));
    return;
  }
  w.header().Set("Content-Length", std::to_string(content.size()));
  w.WriteHeader(200);
  (void)w.Write(content);
}

// The map keys and the file entries are views, so the bytes behind the names and data must outlive
// the App; the vector itself may go. Tags are computed once here, not per request.
App::App(std::vector<EmbeddedFile> files, std::string revision, std::string built)
    : revision_(std::move(revision)), built_(std::move(built)) {
  for (const EmbeddedFile& f : files) {
    files_.emplace(f.name, f);
    etags_.emplace(f.name, EntityTag(f.data));
    // Every directory above the file.
    for (size_t slash = f.name.find('/'); slash != std::string_view::npos; slash = f.name.find('/', slash + 1)) {
      // "assets/img/a.png" adds "assets" and "assets/img".
      dirs_.emplace_back(f.name.substr(0, slash));
    }
  }
  // Sorting has to come first: unique drops only neighbouring duplicates, and Serve looks
  // directories up by binary search.
  std::sort(dirs_.begin(), dirs_.end());
  dirs_.erase(std::unique(dirs_.begin(), dirs_.end()), dirs_.end());
}

void App::Serve(http::ResponseWriter& w, http::Request& req) const {
  std::string name = router::CleanPath(req.Path()).substr(1);
  if (name.empty()) name = "index.html";
  if (!name.empty() && name.back() == '/') name.pop_back();
  auto it = files_.find(name);
  // The index page never goes out through the plain file path, even when asked for by name,
  // because its placeholders must be filled in first.
  if (it == files_.end() || name == "index.html" || std::binary_search(dirs_.begin(), dirs_.end(), name)) {
    return ServeIndex(w, req);
  }
  // The constructor fills both maps with the same names, so the lookup cannot fail here.
  w.header().Set("ETag", etags_.at(it->first));
  // A year without revalidation is right only while a changed asset also gets a new name. With
  // "no-cache" the client may store the file but has to check its tag before each use.
  w.header().Set("Cache-Control", name.starts_with("assets/") ? "public, max-age=31536000, immutable" : "no-cache");
  std::string_view type = MediaType(name);
  w.header().Set("Content-Type", std::string(type.empty() ? http::SniffContentType(it->second.data) : type));
  ServeContent(w, req, it->second.data);
}

void App::ServeIndex(http::ResponseWriter& w, http::Request& req) const {
  auto it = files_.find("index.html");
  if (it == files_.end()) {
    w.header().Set("Content-Type", "text/plain; charset=utf-8");
    w.header().Set("X-Content-Type-Options", "nosniff");
    w.WriteHeader(500);
    (void)w.Write(
        "web application missing: index.html was not embedded when this executable was built; rebuild with the web "
        "application's files in place\n");
    return;
  }
  std::string page(it->second.data);
  auto replace_all = [&page](std::string_view from, const std::string& to) {
    // The search goes on behind the inserted text, so a value that contains the placeholder itself
    // cannot cause an endless loop.
    for (size_t pos = page.find(from); pos != std::string::npos; pos = page.find(from, pos + to.size())) {
      page.replace(pos, from.size(), to);
    }
  };
  // Host is sent by the client, so it is escaped before it becomes part of the HTML.
  replace_all("__NUV_HOST__", EscapeHTML(TrimSpace(req.headers.Get("Host"))));
  replace_all("__NUV_REVISION__", EscapeHTML(revision_));
  replace_all("__NUV_BUILT__", EscapeHTML(built_));
  w.header().Set("Content-Type", "text/html; charset=utf-8");
  w.header().Set("Cache-Control", "no-cache");
  // The tag is taken from the filled-in page, not from etags_, so another host or build gives
  // another tag and a stale copy is not confirmed with a 304.
  w.header().Set("ETag", EntityTag(page));
  ServeContent(w, req, page);
}

http::Handler HandlerFor(std::vector<EmbeddedFile> files, std::string revision, std::string built) {
  // Copies of the returned handler share this one App, which lives as long as the last of them.
  auto app = std::make_shared<const App>(std::move(files), std::move(revision), std::move(built));
  return [app](http::ResponseWriter& w, http::Request& req) { app->Serve(w, req); };
}

http::Handler Handler() { return HandlerFor(Files(), buildinfo::Revision(), buildinfo::Time()); }

}  // namespace daze::web
