// HTTP/1.1 server: accepts connections on its listeners, reads requests on
// I/O threads and runs the handler for each on a worker pool, so handlers
// may block (database, files) without stalling other connections.
//
//   auto srv = httpserver::Server::Listen({.listen = {"127.0.0.1:8080"}}, handler);
//   (*srv)->Start();
//   ...
//   (*srv)->Shutdown(ctx);  // stops accepting, waits for running requests
//
// Limits, so that no peer can exhaust the process: a new connection must
// send its whole header section within header_timeout (10 s), a kept-alive
// one may idle idle_timeout between requests, a body or an answer may stall
// no longer than io_timeout (60 s) at a time; the header section is held to
// max_header_bytes and max_header_fields (431 above); each request's body to
// the limit its method and target get (413 above, before it is read), with
// every body held in memory drawn from one budget (503 when spent) and large
// ones kept in temporary files; connections beyond max_conns are closed at
// once; handlers run on at most `workers` threads with at most `queue`
// requests waiting (503 when full). Answers are framed with Content-Length
// when the handler finishes within one buffer (or declares it), otherwise
// chunked; longer ones are sent by the I/O threads as the client takes
// them, so a slow reader never holds a handler thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "net/http/http.h"

namespace daze::httpserver {

// Bytes of request bodies held in memory at once, shared by the servers that
// use one budget. Thread-safe.
class BodyBudget {
 public:
  explicit BodyBudget(uint64_t bytes) : cap_(bytes) {}
  // Takes n bytes; false (taking nothing) when fewer are left.
  bool Take(uint64_t n);
  void Give(uint64_t n);
  uint64_t used() const { return used_.load(); }
  // The budget of the whole process (256 MiB).
  static std::shared_ptr<BodyBudget> Process();

 private:
  const uint64_t cap_;
  std::atomic<uint64_t> used_{0};
};

// How much of a request body is read, and where it is kept.
using BodyLimit = http::BodyLimit;

// The free space promised to spooled bodies still arriving, one ledger for
// every server that shares it: a body gets more room only while the file
// system's free space, less what its limit keeps free and less what other
// bodies were promised but have not written yet, holds it. So parallel
// uploads cannot each count the same free bytes. Thread-safe.
class SpoolReserve {
 public:
  // The bytes available to the file behind a descriptor; false when the
  // file system cannot tell (such a body is not held back).
  using FreeSpace = std::function<bool(int fd, uint64_t* avail)>;
  // Null: the file system is asked (fstatvfs).
  explicit SpoolReserve(FreeSpace free_space = nullptr);
  // Promises n more bytes to a body written to `fd`, leaving `keep_free`;
  // false (promising nothing) when they do not fit.
  bool Promise(int fd, uint64_t n, uint64_t keep_free);
  // n promised bytes were written (the file system counts them now) or are
  // no longer wanted.
  void Settle(uint64_t n);
  uint64_t promised() const;
  // The ledger of the whole process.
  static std::shared_ptr<SpoolReserve> Process();

 private:
  FreeSpace free_space_;
  mutable std::mutex mu_;
  uint64_t promised_ = 0;
};

struct Options {
  // Addresses to bind: "127.0.0.1:8080", "[::1]:8080", "0.0.0.0:9095"
  // (see ListenAddresses). Port 0 picks a free port.
  std::vector<std::string> listen;
  // Addresses whose bind may fail without failing the start (the IPv6
  // loopback on hosts without IPv6).
  std::vector<std::string> optional_listen;
  // Listening TCP sockets made elsewhere (the edge tunnel's), served like
  // the bound ones. The server owns them from Listen on, also when it fails.
  std::vector<int> adopt;
  // From the connection (or the first byte of a later request) to the end
  // of the header section.
  std::chrono::milliseconds header_timeout{std::chrono::seconds(10)};
  // Between requests of a kept-alive connection.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(120)};
  // The longest stall of a body being read or an answer being written: the
  // time since the last read that brought bytes, or since the client last
  // took a byte of the answer (the socket's unacknowledged bytes went down,
  // looked at a few times within the timeout, so that a large send buffer
  // draining slowly counts as progress), never the whole body or answer. A
  // stalled body is answered 408; an answer the client takes nothing of is
  // cut (the connection closed, one INFO line "client stopped reading").
  std::chrono::milliseconds io_timeout{std::chrono::seconds(60)};
  uint32_t max_header_bytes = 64 << 10;
  uint32_t max_header_fields = 256;
  // The body limit of every request, unless `body_limit` chooses one.
  uint64_t max_body_bytes = 64 << 10;
  // Chooses a request's body limit from its method and target.
  std::function<BodyLimit(std::string_view method, std::string_view target)> body_limit;
  // Larger bodies are kept in an unlinked temporary file.
  uint64_t memory_body_bytes = 1 << 20;
  // The directory of those files; empty: $TMPDIR, else /tmp.
  std::string temp_dir;
  // Null: the process's budget.
  std::shared_ptr<BodyBudget> body_budget;
  // Null: the process's ledger of spooled bodies.
  std::shared_ptr<SpoolReserve> spool_reserve;
  // Asked on a handler thread with the header section (and an empty body)
  // before a byte of a large body is read: a request whose limit and
  // declared length (or chunked body) are above `gate_body_above`. An
  // answer it writes is sent at once and the connection closed; writing
  // nothing lets the body be read and the request served. Null: no gate.
  http::Handler body_gate;
  uint64_t gate_body_above = 1 << 20;
  int max_conns = 4096;
  // Connections one peer address may hold open (within max_conns); more are
  // closed at once. 0: no cap. With `exempt_loopback`, loopback peers are
  // not counted.
  int max_conns_per_address = 0;
  bool exempt_loopback = false;
  // An answer larger than a buffer (or flushed, or sent from a file) is
  // sent by the I/O threads as the client takes it, so that a slow reader
  // holds a connection and a little memory, never a handler thread: up to
  // `answer_memory_bytes` of it wait in memory, more in an unlinked
  // temporary file (in temp_dir), and a file sent with SendFile goes out
  // from the handler's descriptor. A handler more than `answer_spool_bytes`
  // ahead of its client waits for it (an answer made while it streams).
  uint64_t answer_memory_bytes = 128 << 10;
  uint64_t answer_spool_bytes = 8 << 20;
  // Such long answers in flight at once, in total and per peer address
  // (with `exempt_loopback`, loopback peers are not counted): one beyond
  // is answered 503 (in total) or 429 (its address's share) with
  // Retry-After in place of the handler's answer. 0: no cap.
  int max_long_answers = 512;
  int max_long_answers_per_address = 32;
  // I/O threads; 0: one per core the process may run on, at least 2 and at
  // most 8 (a request answered on its I/O thread costs that thread's core).
  int io_threads = 2;
  int workers = 256;  // handler threads at most; idle ones exit after worker_idle
  int queue = 1024;   // requests waiting for a handler thread
  std::chrono::milliseconds worker_idle{std::chrono::seconds(30)};
  // Requests for which this says true are answered on the I/O thread that
  // read them, without the hand-off to a handler thread. Only for handlers
  // that never block and answer a few bytes (a liveness probe): on that path
  // nothing is sent before the handler returns and taking over the
  // connection is refused.
  std::function<bool(std::string_view method, std::string_view target)> answer_inline;
  // Wraps the answers the server gives itself (400, 408, 413, 431, 503, 505), so
  // that they are logged and counted like the handler's.
  std::function<http::Handler(http::Handler)> wrap_refusals;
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
  // Connections closed at once because max_conns were open, or their
  // address's share.
  int64_t RejectedConnections() const;
  // Handler threads alive (those serving taken-over connections included).
  int WorkerThreads() const;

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
// With `loopback_default` alone, an address without a host binds loopback
// and any given host is kept.
Result<ListenPlan> PlanListen(std::string_view listen, bool loopback_only, bool loopback_default = false);

// Raises the soft limit of open descriptors to the hard limit and returns
// the connection cap that leaves room below it for everything else the
// process opens.
int RaiseOpenFileLimit();
// The share of a connection cap one peer address may hold: a quarter, at
// least 16 and at most 256 (an office behind one address keeps a few
// connections per browser and address book).
int PerAddressCap(int max_conns);
// The long answers a connection cap leaves room for: an eighth of it, at
// least 16 and at most 512 (each may hold two more descriptors, the file it
// sends and its spool, within the room RaiseOpenFileLimit keeps).
int LongAnswerCap(int max_conns);

}  // namespace daze::httpserver
