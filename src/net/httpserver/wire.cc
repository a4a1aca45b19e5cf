// The Date header formatted once a second per thread, header text with line breaks
// blanked, which statuses carry a body, and the server's plain-text refusals.
#include "net/httpserver/wire.h"

#include <ctime>

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <fmt/format.h>

#include "base/core/text.h"

namespace daze::httpserver {

// Produces the small pieces of text an answer needs on the wire and turns failed writes into
// errors. RefusalHandler writes a refusal through a ResponseWriter, while RefusalBytes turns a
// recorded response straight into bytes, passing its header names and values through AppendSafe.
// WriteFailed and ClientStalled share http::ErrClientClosed as the mark of a client that left.
std::string_view DateHeader() {
  thread_local std::time_t last = 0;
  thread_local char buf[64];
  std::time_t now = std::time(nullptr);
  if (now != last) {
    last = now;
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  }
  // The view points into this thread's buffer, which a later call on the same thread may rewrite.
  return buf;
}

void AppendSafe(std::string* out, std::string_view s) {
  // Each byte is replaced one for one, so CR LF becomes two blanks.
  for (char c : s) out->push_back(c == '\r' || c == '\n' ? ' ' : c);
}

bool BodyAllowed(int status) { return !(status >= 100 && status < 200) && status != 204 && status != 304; }

http::Handler RefusalHandler(int status) {
  return [status](http::ResponseWriter& w, http::Request&) {
    std::string_view text = http::StatusText(status);
    w.header().Set("Content-Type", "text/plain; charset=utf-8");
    if (status == 503) w.header().Set("Retry-After", "1");
    w.WriteHeader(status);
    (void)w.Write(std::string(text) + "\n");
  };
}

std::string RefusalBytes(const http::Response& r) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", r.status, http::StatusText(r.status));
  for (const auto& [name, value] : r.headers.fields()) {
    // The framing headers are dropped here because this function appends its own below; keeping
    // them could send two that disagree.
    if (http::EqualFold(name, "Content-Length") || http::EqualFold(name, "Connection") ||
        http::EqualFold(name, "Transfer-Encoding")) {
      continue;
    }
    AppendSafe(&out, name);
    out.append(": ");
    AppendSafe(&out, value);
    out.append("\r\n");
  }
  out.append(fmt::format("Connection: close\r\nContent-Length: {}\r\n\r\n", r.body.size()));
  out.append(r.body);
  return out;
}

Error WriteFailed(const boost::system::error_code& ec) {
  namespace ae = boost::asio::error;
  // A timeout counts as the client's doing, like a reset; other errors stay plain.
  const bool clients = ec == ae::broken_pipe || ec == ae::connection_reset || ec == ae::connection_aborted ||
                       ec == ae::not_connected || ec == ae::eof || ec == ae::shut_down ||
                       ec == boost::beast::error::timeout;
  const std::string text = fmt::format("http: write: {}", ec.message());
  return clients ? Wrap(http::ErrClientClosed, text) : Error::New(text);
}

Error ClientStalled(std::chrono::milliseconds waited) {
  return Error::Wrapping(fmt::format("http: write: the client took no byte of the answer for {}: {}",
                                     FormatDuration(waited), http::ErrClientStalled.message()),
                         {http::ErrClientStalled, http::ErrClientClosed});
}

}  // namespace daze::httpserver
