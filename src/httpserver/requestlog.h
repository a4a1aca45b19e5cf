// The request log: one INFO "request completed" per request, with the path
// and query redacted; successful health checks and static assets are left
// out.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/http.h"

namespace daze::httpserver {

// Wraps a response writer and remembers the status given (200 until the
// handler gives one).
class StatusRecorder : public http::ResponseWriter {
 public:
  explicit StatusRecorder(http::ResponseWriter& inner) : inner_(inner) {}
  http::Headers& header() override { return inner_.header(); }
  void WriteHeader(int status) override {
    if (!wrote_) {
      wrote_ = true;
      status_ = status;
    }
    inner_.WriteHeader(status);
  }
  Error Write(std::string_view data) override {
    if (!wrote_) {
      wrote_ = true;
      status_ = 200;
    }
    return inner_.Write(data);
  }
  Error Flush() override { return inner_.Flush(); }
  void Abort() override { inner_.Abort(); }
  Result<std::unique_ptr<http::RawConn>> Hijack() override { return inner_.Hijack(); }
  Result<std::shared_ptr<http::WebSocket>> Upgrade(const http::Request& req, const http::WebSocketOptions& o) override {
    auto ws = inner_.Upgrade(req, o);
    if (ws.ok() && !wrote_) {
      wrote_ = true;
      status_ = 101;
    }
    return ws;
  }
  int status() const { return status_; }
  http::ResponseWriter& inner() { return inner_; }

 private:
  http::ResponseWriter& inner_;
  int status_ = 200;
  bool wrote_ = false;
};

http::Handler RequestLog(http::Handler next);

// Whether the line of a request is left out.
bool SkipRequestLog(std::string_view path, int status, std::string_view content_type);
// "/share/{id}/{secret}/..." with the secret replaced by "[redacted]".
std::string RedactedPath(std::string_view path);
// The path as logged: cleaned of "//", "." and "..", redacted, and cut
// after a few KiB with "...(truncated)".
std::string LoggedPath(std::string_view path);
// The text cut after a few KiB with "...(truncated)".
std::string CutForLog(std::string s);
// The query as logged: each key with its values, redacted unless the key is
// allow-listed; written like "map[limit:[10] q:[[redacted len=4]]]".
std::string RedactedQuery(std::string_view raw_query);
std::string RenderQueryValue(std::string_view key, std::string_view value);

}  // namespace daze::httpserver
