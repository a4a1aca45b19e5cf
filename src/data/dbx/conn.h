// One libpq connection with context-aware statements (internal to dbx).
#pragma once

#include <libpq-fe.h>

#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/core/context.h"
#include "data/dbx/dbx.h"

namespace daze::dbx {

class ResultSet {
 public:
  explicit ResultSet(PGresult* r) : r_(r) {}
  ~ResultSet() { PQclear(r_); }
  ResultSet(const ResultSet&) = delete;
  ResultSet& operator=(const ResultSet&) = delete;
  PGresult* get() const { return r_; }

 private:
  PGresult* r_;
};

// An eventfd that a context's cancellation writes to; shared with the
// callback so a late callback never writes to a reused descriptor.
struct Waker {
  int fd = -1;
  // Set after each wake-up's write, so that draining a waker nobody woke
  // costs no system call.
  mutable std::atomic<bool> woken{false};
  Waker();
  ~Waker();
  void Wake() const;
  bool Drain() const;  // true when it had been woken
};

// Hashes names for lookups by string_view.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct PooledConn {
  PGconn* pg = nullptr;
  std::shared_ptr<Waker> waker = std::make_shared<Waker>();
  Clock::time_point created{};
  Clock::time_point returned{};
  bool broken = false;
  // Healthy, but not to be handed out again (a prepared statement went stale).
  bool retire = false;
  // The named statements this session has prepared.
  std::unordered_set<std::string, NameHash, std::equal_to<>> prepared;

  ~PooledConn();
  // Idle and usable for the next caller.
  bool Reusable() const;
  // Nothing arrived on the socket while idle (no hang-up, no message).
  bool Quiet() const;

  // Runs one statement with parameters (extended protocol, text results).
  Result<std::shared_ptr<const ResultSet>> Run(const Context& ctx, std::string_view sql, std::span<const Param> args);
  // Runs a named statement, preparing it on this session at its first use.
  Result<std::shared_ptr<const ResultSet>> RunNamed(const Context& ctx, const Named& st, std::span<const Param> args);
  // Runs a script of one or more statements (simple protocol, no parameters).
  Error Script(const Context& ctx, std::string_view sql);
  // Parses and describes a statement without running it.
  Result<Stmt> Describe(const Context& ctx, std::string_view sql);
  // LISTENs on `channel` and hands over notifications until the context
  // ends or the connection fails; the session keeps listening after.
  Error Listen(const Context& ctx, std::string_view channel,
               const std::function<void(std::string_view payload)>& on_notify);

 private:
  // Waits for the results of what was sent, cancelling on the context's end;
  // returns the last result (or the first failed one).
  Result<std::shared_ptr<const ResultSet>> Collect(const Context& ctx);
};

// Connects with the session settings every connection carries.
Result<std::unique_ptr<PooledConn>> Connect(const Context& ctx, const std::string& dsn);

// The statement that begins a transaction with these options.
std::string BeginStatement(const TxOptions& opts);

// Counted into Wire(): a statement sent, a wait for the server's answers.
void CountStatement();
void CountRoundTrip();

// The error of a failed result (PgError payload when the server answered).
Error ResultError(PGconn* c, PGresult* r);

}  // namespace daze::dbx
