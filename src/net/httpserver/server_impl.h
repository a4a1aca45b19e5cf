// Internal to this package: the state of a server that its connections
// share.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "base/core/context.h"
#include "net/http/http.h"
#include "net/httpserver/asio.h"
#include "net/httpserver/request_parser.h"
#include "net/httpserver/server.h"
#include "net/httpserver/worker_pool.h"

namespace daze::httpserver {

struct Conn;
struct WsConn;

struct Server::Impl {
  Options opts;
  http::Handler handler;
  // Wrapped answers for 400, 413, 431, 500, 503, 505, 413 for want of free
  // space and 408 for a stalled body.
  http::Handler refusals[8];
  // The connection counts and the list of upgraded connections come before
  // the I/O context: connections held by its pending operations give their
  // counts back, and leave the list, when it is destroyed.
  // Upgraded WebSocket connections, closed at shutdown.
  std::mutex ws_mu;
  std::condition_variable ws_cv;
  std::map<const void*, std::weak_ptr<WsConn>> sockets;
  // Sockets open, those taken over by handlers included.
  std::atomic<int64_t> open_conns{0};
  // Open connections by peer address, where a cap applies.
  std::mutex addr_mu;
  std::map<std::string, int, std::less<>> per_address;
  // Counts a connection of `addr`; false (counting nothing) at the cap.
  bool TakeAddress(const std::string& addr);
  void GiveAddress(const std::string& addr);
  // Long answers in flight, in total and by peer address.
  std::mutex long_mu;
  int long_total = 0;
  std::map<std::string, int, std::less<>> long_per_address;
  // Takes a place for a long answer to the peer `remote` ("host:port"):
  // 0, or the status it is refused with (429 its address's share, 503 the
  // total). *counted is the address counted ("" when none).
  int TakeLong(std::string_view remote, std::string* counted);
  void GiveLong(const std::string& counted);
  // One event loop per I/O thread, each run by that thread alone, so that
  // no lock of a shared scheduler sits between the threads; a connection
  // stays on the loop it was accepted onto. The first one also runs the
  // acceptors.
  std::vector<std::unique_ptr<net::io_context>> loops;
  std::atomic<size_t> next_loop{0};
  net::io_context& ioc() { return *loops.front(); }
  // The loop for the next accepted connection, in turn.
  size_t NextLoop() { return next_loop.fetch_add(1, std::memory_order_relaxed) % loops.size(); }
  // Keep the I/O threads running while handlers may still post writes.
  std::vector<net::executor_work_guard<net::io_context::executor_type>> work;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::vector<std::thread> io_threads;
  WorkerPool workers;
  std::atomic<bool> stopping{false};
  std::atomic<int64_t> in_flight{0};
  std::atomic<int64_t> rejected{0};
  bool started = false;
  bool stopped = false;
  // The parent of every request's context; a shutdown that gives up on the
  // running requests cancels it.
  std::pair<Context, CancelFunc> requests = WithCancel(Context::Background());
  // One child of it per loop, the parent of that loop's requests: a
  // request's context is made and ended under its loop's lock, not under
  // one that every I/O and handler thread takes.
  std::vector<std::pair<Context, CancelFunc>> loop_requests;

  std::mutex mu;  // guards conns
  std::condition_variable idle_cv;
  std::set<std::shared_ptr<Conn>> conns;

  const http::Handler& Refusal(int status) {
    switch (status) {
      case 413: return refusals[1];
      case 431: return refusals[2];
      case 500: return refusals[3];
      case 503: return refusals[4];
      case 505: return refusals[5];
      case kNoSpace: return refusals[6];
      case 408: return refusals[7];
      default: return refusals[0];
    }
  }
  BodyLimit LimitFor(std::string_view method, std::string_view target) const {
    if (opts.body_limit) return opts.body_limit(method, target);
    return BodyLimit{.max = opts.max_body_bytes};
  }
  void Accept(tcp::acceptor& acc);
  void Remove(const std::shared_ptr<Conn>& c);
};

}  // namespace daze::httpserver
