// Which requests go unlogged, share secrets in paths redacted, query values kept
// only under known keys, long texts cut, and the logging middleware.
#include "net/httpserver/requestlog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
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

namespace {

// The line of one request: written when its handler returns, or for an
// upgraded connection once the handler has returned and the connection has
// ended, whichever comes last.
struct Line {
  std::string method, path, query, user_agent;
  int status = 200;
  std::chrono::steady_clock::time_point start;
  std::atomic<int> pending{2};
  std::atomic<bool> ended{false};

  // The handler returned, with the fields filled in.
  void Filled() { Step(); }
  // The connection ended (once, whoever tells first).
  void End() {
    if (!ended.exchange(true)) Step();
  }

 private:
  void Step() {
    if (pending.fetch_sub(1) != 1) return;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    logging::Info("request completed", {{"method", method},
                                        {"path", path},
                                        {"query", query},
                                        {"status", status},
                                        {"duration_ms", static_cast<int64_t>(ms)},
                                        {"user_agent", user_agent}});
  }
};

// Tells a line its connection ended when it goes: the close callback a
// socket drops without calling it still ends the line.
struct Ender {
  explicit Ender(std::shared_ptr<Line> l) : line(std::move(l)) {}
  Ender(const Ender&) = delete;
  Ender& operator=(const Ender&) = delete;
  ~Ender() { line->End(); }
  std::shared_ptr<Line> line;
};

// A WebSocket whose request line is written when it ends: its close
// callback, or, never started, its handle going.
class LoggedSocket final : public http::WebSocket {
 public:
  LoggedSocket(std::shared_ptr<http::WebSocket> inner, std::shared_ptr<Line> line)
      : inner_(std::move(inner)), line_(std::move(line)) {}
  ~LoggedSocket() override {
    if (!started_) line_->End();
  }
  void Start(Handlers h) override {
    started_ = true;
    h.on_close = [ender = std::make_shared<Ender>(line_), fn = std::move(h.on_close)] {
      ender->line->End();
      if (fn) fn();
    };
    inner_->Start(std::move(h));
  }
  bool Send(std::string message, Kind kind) override { return inner_->Send(std::move(message), kind); }
  void Close(uint16_t code, std::string reason) override { inner_->Close(code, std::move(reason)); }
  void Resume() override { inner_->Resume(); }

 private:
  std::shared_ptr<http::WebSocket> inner_;
  std::shared_ptr<Line> line_;
  bool started_ = false;
};

// The request log's writer: the status recorder, and an upgraded
// connection's socket that logs the request when it ends.
class LogWriter final : public http::ResponseWriter {
 public:
  explicit LogWriter(http::ResponseWriter& w) : rec_(w) {}
  http::Headers& header() override { return rec_.header(); }
  void WriteHeader(int status) override { rec_.WriteHeader(status); }
  Error Write(std::string_view data) override { return rec_.Write(data); }
  Error Flush() override { return rec_.Flush(); }
  Error SendFile(int fd, uint64_t offset, uint64_t length) override { return rec_.SendFile(fd, offset, length); }
  int RefusedWith() const override { return rec_.RefusedWith(); }
  void Abort() override { rec_.Abort(); }
  Result<std::unique_ptr<http::RawConn>> Hijack() override { return rec_.Hijack(); }
  Result<std::shared_ptr<http::WebSocket>> Upgrade(const http::Request& req, const http::WebSocketOptions& o) override {
    auto ws = rec_.Upgrade(req, o);
    if (!ws.ok()) return ws;
    line = std::make_shared<Line>();
    return std::shared_ptr<http::WebSocket>(std::make_shared<LoggedSocket>(std::move(*ws), line));
  }
  int status() const { return rec_.status(); }

  // Set once the connection was upgraded: filled in when the handler
  // returns, written when the connection ends.
  std::shared_ptr<Line> line;

 private:
  http::StatusWriter rec_;
};

}  // namespace

http::Handler RequestLog(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& req) {
    // From the request's first byte, also for a body that took long to come.
    const auto start = req.CountedFrom(std::chrono::steady_clock::now());
    LogWriter rec(w);
    next(rec, req);
    const std::string_view content_type = rec.header().Get("Content-Type");
    const std::string path = req.Path();
    // Whatever the handler made of a request whose client left, nobody got it.
    const int status = http::ClientClosed(req.ctx) ? http::kStatusClientClosed : rec.status();
    if (SkipRequestLog(path, status, content_type) || !logging::Enabled(logging::Level::kInfo)) {
      // An upgraded connection's line is not written at its end either.
      if (rec.line) rec.line->End();
      return;
    }
    // An upgraded connection is logged when it ends, with its whole time.
    std::shared_ptr<Line> line = rec.line ? rec.line : std::make_shared<Line>();
    line->method = req.method;
    line->path = LoggedPath(path);
    line->query = CutForLog(RedactedQuery(req.raw_query));
    line->user_agent = CutForLog(std::string(req.headers.Get("User-Agent")));
    line->status = status;
    line->start = start;
    if (!rec.line) line->End();
    line->Filled();
  };
}

}  // namespace daze::httpserver
