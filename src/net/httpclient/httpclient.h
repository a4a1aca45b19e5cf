// Outgoing HTTP over libcurl, and the URL parsing that checks where a request
// may go.
//
//   httpclient::Client c({.timeout = 10s, .max_body = 1 << 20});
//   auto res = c.PostForm(ctx, "https://idp.example/token", {{"code", code}});
//   if (res && res->status == 200) ... res->body ...
//
// Every request has a total time limit (connecting, sending, reading), a cap
// on the body it reads, ends early when its Context ends, follows no
// redirect, speaks only http and https, and checks servers against the
// system's certificate store.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "net/http/http.h"

namespace daze::httpclient {

// The bound on connecting (and the TLS handshake) of every outgoing call.
inline constexpr std::chrono::milliseconds kConnectLimit{std::chrono::seconds(10)};

// Name/value pairs in order: header fields, form fields.
using Pairs = std::vector<std::pair<std::string, std::string>>;

// "application/x-www-form-urlencoded" of the fields, keys in ascending byte
// order (fields of one key keep their order).
std::string EncodeForm(Pairs fields);

// Open connections kept for the next request to the same server, shared by
// every client (and thread) that holds the pool. Without one, each request
// opens its own connection and closes it afterwards.
//
//   auto pool = std::make_shared<httpclient::ConnectionPool>(16);
//   httpclient::Client c({.timeout = 60s, .pool = pool});
class ConnectionPool {
 public:
  // Keeps at most `max_idle` connections open between requests (at least 1).
  explicit ConnectionPool(int max_idle = 16);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  int max_idle() const { return max_idle_; }
  // Connections opened by requests through the pool so far.
  int64_t Opened() const { return opened_.load(); }

  // The curl state behind the pool (client.cc).
  struct Share;

 private:
  friend class Client;
  int max_idle_;
  std::unique_ptr<Share> share_;
  std::atomic<int64_t> opened_{0};
};

struct Options {
  // Covers the whole exchange: resolving, connecting, sending and reading.
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};
  // Resolving, connecting and the TLS handshake together; never more than
  // `timeout`. A server that does not get that far within it is given up.
  std::chrono::milliseconds connect_timeout{kConnectLimit};
  // Bytes of the body kept; a longer body is cut there (Response::truncated)
  // and the rest is not read.
  size_t max_body = 1 << 20;
  std::string user_agent = "daze";
  // PEM file of trusted roots instead of the system's store (tests); empty:
  // the system's store.
  std::string trust_file;
  // Connections to reuse; nullptr: one connection per request.
  std::shared_ptr<ConnectionPool> pool;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Pairs headers;
  std::string body;
  // When set, the answer's body is handed here piece by piece, with the
  // answer's status, instead of being kept in Response::body (max_body does
  // not apply). Returning false stops reading: the answer so far is returned
  // with Response::truncated set.
  std::function<bool(int status, std::string_view piece)> on_body;
  // When set, the body is read from here while it is sent, chunked and
  // without a declared length (`body` is not sent). The reader fills at most
  // `n` bytes of `buf` and answers how many; 0 ends the body. An error ends
  // the request at once, and Do returns it wrapped.
  std::function<Result<size_t>(char* buf, size_t n)> body_reader;
};

struct Response {
  int status = 0;
  Pairs headers;  // names as the server wrote them
  std::string body;
  bool truncated = false;

  // The first value of the header, compared without letter case; "" when absent.
  std::string_view Header(std::string_view name) const;
};

// An answer whose body is still arriving: the status is known, the body is
// read from `body` as it comes (max_body does not apply). Closing the body, or
// dropping it, ends the exchange. A transport failure after the status
// reaches the reader as the error of a Read.
struct OpenResponse {
  int status = 0;
  std::unique_ptr<http::ByteStream> body;
};

// A request that cannot be sent as asked (URL, scheme, method); returned
// before anything goes out.
extern const Error ErrBadRequest;  // "httpclient: bad request"

class Client {
 public:
  Client() : Client(Options{}) {}
  explicit Client(Options opts) : opts_(std::move(opts)) {}

  // Any status is an answer, redirects included. A request that cannot be
  // built wraps ErrBadRequest; a transport failure carries a NetError (time-outs
  // marked); an ended context wraps the context's error.
  Result<Response> Do(const Context& ctx, const Request& req) const;
  Result<Response> Get(const Context& ctx, std::string url, Pairs headers = {}) const;
  // Sends the request and returns once the answer's status is known, with
  // its body open for the caller to read and close. The exchange runs on a
  // thread of its own under the client's limits and `ctx`; it waits while
  // the caller has not read what came (at most 1 MiB is held). Errors before
  // the status as Do.
  Result<OpenResponse> Open(const Context& ctx, Request req) const;
  // POST of the form with Content-Type application/x-www-form-urlencoded.
  Result<Response> PostForm(const Context& ctx, std::string url, Pairs form, Pairs headers = {}) const;

  const Options& options() const { return opts_; }

 private:
  Options opts_;
};

// A cap on the outgoing calls of one kind that run at once. Calls made while
// a request waits hold one of the server's handler threads each; a gate per
// kind keeps them together to a small share of the pool. A call past the cap
// is refused at once (no queue that would hold a thread as well): Enter
// fails with an error wrapping ErrBusy, "<kind>: too many calls in progress
// (at most <limit> at once); try again shortly". The pass frees its slot
// when it goes.
//
//   static httpclient::Gate gate("model calls", 16);
//   auto pass = gate.Enter();
//   if (!pass.ok()) return pass.error();
class Gate {
 public:
  class Pass {
   public:
    Pass() = default;
    Pass(Pass&& o) noexcept : gate_(o.gate_) { o.gate_ = nullptr; }
    Pass& operator=(Pass&& o) noexcept;
    ~Pass();

   private:
    friend class Gate;
    explicit Pass(Gate* g) : gate_(g) {}
    Gate* gate_ = nullptr;
  };

  Gate(std::string kind, int limit);
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  Result<Pass> Enter();
  int limit() const { return limit_; }
  int in_use() const;
  const std::string& kind() const { return kind_; }

 private:
  void Leave();
  std::string kind_;
  int limit_;
  mutable std::mutex mu_;
  int in_use_ = 0;
};

// A URL in the generic syntax of RFC 3986, split as written (nothing is
// decoded or lower-cased).
//   scheme ":" [ "//" [ userinfo "@" ] host [ ":" port ] ] path [ "?" query ] [ "#" fragment ]
// A URL whose part after "scheme:" does not begin with "/" is opaque
// ("mailto:a@b", "app:x").
struct URL {
  std::string scheme;
  std::string opaque;
  bool has_authority = false;
  std::optional<std::string> userinfo;
  std::string host;  // IPv6 literals keep their brackets
  std::string port;  // digits; empty when none was written
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool IsOpaque() const { return !opaque.empty(); }
  // The host without brackets.
  std::string Hostname() const;
  // Host and, when written, ":" and the port.
  std::string HostPort() const;
  // Scheme, "://" and HostPort, without path, query or fragment (for
  // messages: a query may carry secrets).
  std::string Origin() const;
  // Reassembles the URL; a changed query is written as given.
  std::string String() const;
};

// Refuses control characters, a malformed scheme, percent escape, host or
// port.
Result<URL> ParseURL(std::string_view text);

// True when the host is a literal IP address in 127.0.0.0/8 or ::1 (also
// written as an IPv4-mapped address); host names never are.
bool IsLoopbackIP(std::string_view hostname);

}  // namespace daze::httpclient
