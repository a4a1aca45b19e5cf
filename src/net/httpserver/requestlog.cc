// Which requests go unlogged, share secrets in paths redacted, query values kept
// only under known keys, long texts cut, and the logging middleware.
#include "net/httpserver/requestlog.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>
#include <vector>

#include "base/core/text.h"
#include "base/logging/logging.h"
#include "net/http/status_writer.h"
#include "net/router/router.h"

namespace daze::httpserver {

namespace {

constexpr std::string_view kAllowed[] = {
    "limit", "offset", "page",  "page_size", "per_page", "sort",  "order",  "dir",     "state",   "status",   "kind",
    "type",  "format", "view",  "mode",      "scope",    "lang",  "locale", "include", "expand",  "archived", "active",
};

// Longer paths, queries and agents are cut, so no request writes an
// unbounded line.
constexpr size_t kMaxLogged = 4096;

bool Allowed(std::string_view key) {
  std::string lower = ToLowerASCII(key);
  return std::find(std::begin(kAllowed), std::end(kAllowed), lower) != std::end(kAllowed);
}

}  // namespace

bool SkipRequestLog(std::string_view path, int status, std::string_view content_type) {
  if (status >= 400 || (status >= 300 && status <= 399 && status != 304)) return false;
  if (path == "/livez" || path == "/readyz" || path == "/healthz") return true;
  if (path.starts_with("/assets/")) {
    const bool html = content_type.size() >= 9 && content_type.starts_with("text/html");
    return !html;
  }
  return false;
}

std::string RedactedPath(std::string_view path) {
  if (path.size() <= 6 || !path.starts_with("/share/")) return std::string(path);
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (true) {
    size_t j = path.find('/', i);
    parts.push_back(path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  if (parts.size() <= 3) return std::string(path);
  std::string out;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(k == 3 ? std::string_view("[redacted]") : parts[k]);
  }
  return out;
}

std::string CutForLog(std::string s) {
  if (s.size() <= kMaxLogged) return s;
  s.resize(kMaxLogged);
  s += "...(truncated)";
  return s;
}

std::string LoggedPath(std::string_view path) {
  if (path.empty()) return "";
  // Redacted as the router would serve it, so that "//share/..." or
  // "/v1/../share/..." keep no secret either.
  std::string clean = router::CleanPath(path);
  if (!clean.starts_with("/share/")) return CutForLog(std::move(clean));
  return CutForLog(RedactedPath(clean));
}

std::string RenderQueryValue(std::string_view key, std::string_view value) {
  if (!Allowed(key)) return fmt::format("[redacted len={}]", value.size());
  if (value.size() <= 64) return std::string(value);
  return std::string(value.substr(0, 64)) + "...(truncated)";
}

std::string RedactedQuery(std::string_view raw) {
  // Keys in byte order, values in their order; pieces that do not decode
  // are left out.
  std::map<std::string, std::vector<std::string>> m;
  const http::Query q = http::Query::Parse(raw, /*drop_malformed=*/true);
  for (const auto& [k, v] : q.params()) {
    m[k].push_back(RenderQueryValue(k, v));
  }
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, vs] : m) {
    if (!first) out.push_back(' ');
    first = false;
    out += k;
    out += ":[";
    for (size_t i = 0; i < vs.size(); ++i) {
      if (i > 0) out.push_back(' ');
      out += vs[i];
    }
    out.push_back(']');
  }
  out.push_back(']');
  return out;
}

http::Handler RequestLog(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& req) {
    const auto start = req.CountedFrom(std::chrono::steady_clock::now());
    http::StatusWriter rec(w);
    next(rec, req);
    const std::string_view content_type = rec.header().Get("Content-Type");
    const std::string path = req.Path();
    // Whatever the handler made of a request whose client left, nobody got it.
    const int status = http::ClientClosed(req.ctx) ? http::kStatusClientClosed : rec.status();
    if (SkipRequestLog(path, status, content_type)) return;
    if (!logging::Enabled(logging::Level::kInfo)) return;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::string redacted = LoggedPath(path);
    std::string query = CutForLog(RedactedQuery(req.raw_query));
    std::string ua = CutForLog(std::string(req.headers.Get("User-Agent")));
    logging::Info("request completed", {{"method", req.method},
                                        {"path", redacted},
                                        {"query", query},
                                        {"status", status},
                                        {"duration_ms", static_cast<int64_t>(ms)},
                                        {"user_agent", ua}});
  };
}

}  // namespace daze::httpserver
