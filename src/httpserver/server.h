// HTTP/1.1 server: accepts connections on its listeners, reads requests on
// I/O threads and runs the handler for each on a worker pool, so handlers
// may block (database, files) without stalling other connections.
//
//   auto srv = httpserver::Server::Listen({.listen = {"127.0.0.1:8080"}}, handler);
//   (*srv)->Start();
//   ...
//   (*srv)->Shutdown(ctx);  // stops accepting, waits for running requests
//
// Timeouts: the request header must arrive within header_timeout of the
// first byte (10 s), a kept-alive connection is closed after idle_timeout
// without a request (120 s). Answers are framed with Content-Length when the
// handler finishes within one buffer, otherwise chunked.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "http/http.h"

namespace daze::httpserver {

struct Options {
  // Addresses to bind: "127.0.0.1:8080", "[::1]:8080", "0.0.0.0:9095"
  // (see ListenAddresses). Port 0 picks a free port.
  std::vector<std::string> listen;
  // Addresses whose bind may fail without failing the start (the IPv6
  // loopback on hosts without IPv6).
  std::vector<std::string> optional_listen;
  std::chrono::milliseconds header_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(120)};
  // Reading the body and writing each piece of the answer.
  std::chrono::milliseconds io_timeout{std::chrono::seconds(60)};
  uint32_t max_header_bytes = 1 << 20;
  uint64_t max_body_bytes = uint64_t{256} << 20;
  int io_threads = 2;
  int workers = 64;        // handler threads kept ready
  int max_workers = 4096;  // more are started while all are busy
};

class Server {
 public:
  // Binds every listener (an error when one fails) without accepting yet.
  static Result<std::unique_ptr<Server>> Listen(Options opts, http::Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The bound addresses ("127.0.0.1:43211").
  std::vector<std::string> Addresses() const;
  // Starts the I/O threads and the workers and accepts connections.
  void Start();
  // Stops accepting, closes idle connections, lets running requests finish
  // (their connections close after the answer) and returns once none is
  // left, or with the context's error when it ends first (the contexts of
  // the running requests are then cancelled and the remaining connections
  // closed). Safe to call more than once.
  Error Shutdown(const Context& ctx);

  // Requests being served right now.
  int64_t InFlight() const;

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The addresses to bind for a listen setting such as ":8080", "host:8080" or
// "[::1]:8080". Without a host: every interface ("0.0.0.0" and "[::]"),
// or with `loopback_only` "127.0.0.1" and "[::1]" (the latter optional).
// With `loopback_only`, a host that is not a loopback address is refused.
struct ListenPlan {
  std::vector<std::string> required;
  std::vector<std::string> optional;
};
Result<ListenPlan> PlanListen(std::string_view listen, bool loopback_only);

}  // namespace daze::httpserver
