// The one door to PostgreSQL: a pool of libpq connections, transactions that
// stamp the acting employee, and the four operations every query runs on.
//
//   auto pool = dbx::Pool::OpenUnmigrated(ctx, dsn, dbx::kAppPoolDefaults.FromEnv("NUV_DB"));
//   Error e = dbx::InTx(ctx, **pool, {.name = "area.operation"}, [&](dbx::Tx& tx) -> Error { ... });
//
// Transactions run through InTx (data/dbx/tx.h), which names them for the
// metrics; Begin is what it stands on (and what tests take apart).
//
// No wait on the server outlasts its bound: a statement whose context ends
// is cancelled on the server, and when the server has not answered half a
// second later its connection is given up; connecting (with the session set-up) is
// bounded by connect_timeout, 10 s unless the address or PGCONNECT_TIMEOUT
// says otherwise; a rollback by 5 s. Connections carry TCP keepalives
// (30 s idle, 10 s apart, 3 probes) and a 30 s limit on unacknowledged data,
// unless the address sets its own.
//
// libpq stays out of this header; raw access goes through Pool::Raw/Tx::Raw.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"

struct pg_conn;  // libpq's PGconn

namespace daze::dbx {

// One bound parameter: the text form of the value (bytes for binary ones), or
// SQL null.
struct Param {
  std::string value;
  bool null = false;
  bool binary = false;
};

class ResultSet;  // a completed result (opaque)

// A buffered result: all rows of a statement. Starts before the first row.
class Rows {
 public:
  Rows() = default;
  explicit Rows(std::shared_ptr<const ResultSet> rs) : rs_(std::move(rs)) {}

  // Moves to the next row; false after the last one.
  bool Next();
  int Size() const;
  int Columns() const;
  bool IsNull(int col) const;
  // The column's text form in the current row ("" for null).
  std::string_view Value(int col) const;
  std::string_view ColumnName(int col) const;

 private:
  std::shared_ptr<const ResultSet> rs_;
  int row_ = -1;
};

// The first row of a statement, or the error of running it (ErrNoRows when it
// gave no row).
class Row {
 public:
  Row(Error err) : err_(std::move(err)) {}  // NOLINT
  Row(Rows rows) : rows_(std::move(rows)) {}  // NOLINT: positioned on the first row
  const Error& Err() const { return err_; }
  const Rows& rows() const { return rows_; }

 private:
  Error err_;
  Rows rows_;
};

class DBTX;

// A statement of the query layer. Each pooled connection prepares it under
// `name` on its first use and runs the prepared statement from then on; a
// connection that is replaced prepares afresh. With `custom_plan` it runs
// unnamed instead, parsed and planned for each call's values (for statements
// whose best plan depends on them).
struct Named {
  std::string_view name;  // unique in the process; at most 63 bytes
  std::string_view sql;
  bool custom_plan = false;
};

// A statement checked by the server: its parameter and result types.
struct Stmt {
  std::string sql;
  std::vector<uint32_t> param_types;   // OIDs, in placeholder order
  std::vector<uint32_t> column_types;  // OIDs, in select-list order
  std::vector<std::string> column_names;
};

// What a query object runs on: the pool (each call in autocommit on a pooled
// connection) or an open transaction. Errors come back unwrapped: ErrNoRows,
// the context's error, server errors with a PgError payload.
class DBTX {
 public:
  virtual ~DBTX() = default;
  // Runs a statement; the number of rows it touched.
  virtual Result<int64_t> Exec(const Context& ctx, std::string_view sql, std::span<const Param> args) = 0;
  virtual Result<Rows> Query(const Context& ctx, std::string_view sql, std::span<const Param> args) = 0;
  virtual Row QueryRow(const Context& ctx, std::string_view sql, std::span<const Param> args) = 0;
  // Has the server parse and describe a statement without running it.
  virtual Result<Stmt> Prepare(const Context& ctx, std::string_view sql) = 0;

  // The same for a named statement; unless overridden, it runs as its text.
  virtual Result<int64_t> Exec(const Context& ctx, const Named& st, std::span<const Param> args) {
    return Exec(ctx, st.sql, args);
  }
  virtual Result<Rows> Query(const Context& ctx, const Named& st, std::span<const Param> args) {
    return Query(ctx, st.sql, args);
  }
  virtual Row QueryRow(const Context& ctx, const Named& st, std::span<const Param> args) {
    return QueryRow(ctx, st.sql, args);
  }

  Result<int64_t> Exec(const Context& ctx, std::string_view sql) { return Exec(ctx, sql, {}); }
  Result<Rows> Query(const Context& ctx, std::string_view sql) { return Query(ctx, sql, {}); }
  Row QueryRow(const Context& ctx, std::string_view sql) { return QueryRow(ctx, sql, {}); }
};

// The overrides of every DBTX that runs statements itself (Pool, Tx, Pipeline).
#define DAZE_DBX_DBTX_OVERRIDES                                                                            \
  using DBTX::Exec;                                                                                        \
  using DBTX::Query;                                                                                       \
  using DBTX::QueryRow;                                                                                    \
  Result<int64_t> Exec(const Context& ctx, std::string_view sql, std::span<const Param> args) override;    \
  Result<Rows> Query(const Context& ctx, std::string_view sql, std::span<const Param> args) override;      \
  Row QueryRow(const Context& ctx, std::string_view sql, std::span<const Param> args) override;            \
  Result<Stmt> Prepare(const Context& ctx, std::string_view sql) override;                                 \
  Result<int64_t> Exec(const Context& ctx, const Named& st, std::span<const Param> args) override;         \
  Result<Rows> Query(const Context& ctx, const Named& st, std::span<const Param> args) override;           \
  Row QueryRow(const Context& ctx, const Named& st, std::span<const Param> args) override;

// Pool limits. Zero or less: no open-connection limit, no idle connections
// kept, no idle-time limit, no lifetime limit.
struct PoolConfig {
  int max_open = 0;
  int max_idle = 0;
  std::chrono::nanoseconds max_idle_time{0};
  std::chrono::nanoseconds max_lifetime{0};
  // Statements run once on every new connection before its first use, to
  // load what its first real statement would otherwise pay for. Their
  // failure leaves the connection in use (the statement that needs the
  // loaded part reports the error); a broken connection or an ended context
  // fails the acquisition.
  std::string warm_up;

  // A copy with each value replaced from <prefix>_MAX_OPEN_CONNS,
  // _MAX_IDLE_CONNS, _CONN_MAX_IDLE_TIME, _CONN_MAX_LIFETIME when the variable
  // parses; anything else keeps the value silently.
  PoolConfig FromEnv(std::string_view prefix) const;
};

// The application pool's defaults (variables with prefix "NUV_DB").
inline const PoolConfig kAppPoolDefaults{4, 4, std::chrono::minutes(10), std::chrono::minutes(30)};

// Counters for the metrics.
struct PoolStats {
  int max_open = 0;
  int open = 0;
  int in_use = 0;
  int idle = 0;
  int64_t wait_count = 0;  // acquisitions that had to wait
  std::chrono::nanoseconds wait_duration{0};
  int64_t max_idle_closed = 0;
  int64_t max_idle_time_closed = 0;
  int64_t max_lifetime_closed = 0;
};

enum class Isolation { kDefault, kReadCommitted, kRepeatableRead, kSerializable };

struct TxOptions {
  Isolation isolation = Isolation::kDefault;
  bool read_only = false;
};

class Tx;
struct TxSpec;
struct TxReport;
struct PoolImpl;
struct PooledConn;

class Pool final : public DBTX {
 public:
  // Opens the pool and pings once; "open postgres: %w" / "ping postgres: %w".
  static Result<std::unique_ptr<Pool>> OpenUnmigrated(const Context& ctx, const std::string& dsn, PoolConfig cfg);
  ~Pool() override;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  DAZE_DBX_DBTX_OVERRIDES

  // Begins a transaction on a pooled connection. A read-write transaction on
  // a context carrying an actor first sets nuv.actor_id for the transaction.
  // The code runs its transactions through InTx (data/dbx/tx.h).
  Result<std::unique_ptr<Tx>> Begin(const Context& ctx, TxOptions opts = {});

  Error Ping(const Context& ctx);
  // Runs `fn` with a pooled connection's libpq handle (bulk copy). The
  // connection goes back to the pool only when it is idle and healthy after.
  Error Raw(const Context& ctx, const std::function<Error(pg_conn*)>& fn);

  // Listens on `channel` on a connection of its own and calls `on_notify`
  // with the payload of each notification, until the context ends (its
  // error is returned) or the connection fails. The connection is closed
  // afterwards, never handed to another caller.
  Error Listen(const Context& ctx, std::string_view channel,
               const std::function<void(std::string_view payload)>& on_notify);
  // Listen, with `first` (one statement with the parameters) run before on
  // the listening session and the first column of its first row ("" when it
  // has none) handed to `on_first`. What the statement takes for the session
  // (a session lock) lasts as long as the listening: the session ends with it.
  Error Listen(const Context& ctx, std::string_view channel, std::string_view first, std::span<const Param> args,
               const std::function<void(std::string_view value)>& on_first,
               const std::function<void(std::string_view payload)>& on_notify);

  PoolStats Stats() const;
  // Calls `observer` with the report of every transaction InTx ends on this
  // pool (data/dbx/tx.h), on the thread that ran it; nullptr stops that. May be
  // set while transactions run.
  void ObserveTransactions(std::function<void(const TxReport&)> observer);
  // Closes every idle connection, so the next statements run on fresh ones.
  void RecycleIdle();
  // Closes idle connections and refuses further use; connections in use close
  // when they come back.
  void Close();

 private:
  Pool();
  // A transaction on a pooled connection whose begin the caller sends (as
  // the first statement of a pipeline); for a read-only one, which has no
  // actor to stamp.
  Result<std::unique_ptr<Tx>> BeginLater(const Context& ctx);
  friend class Tx;
  friend Error RunTx(const Context&, Pool&, const TxSpec&, const std::function<Error(Tx&, DBTX&)>&);
  std::shared_ptr<PoolImpl> impl_;
  std::atomic<std::shared_ptr<const std::function<void(const TxReport&)>>> tx_observer_;
};

class Tx final : public DBTX {
 public:
  ~Tx() override;  // rolls back when neither committed nor rolled back
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  DAZE_DBX_DBTX_OVERRIDES

  // ErrTxClosed after the end; ErrTxCommitRollback when the server rolled
  // back instead (the transaction had failed).
  Error Commit(const Context& ctx);
  Error Rollback(const Context& ctx);
  // Whether Commit or Rollback has ended it.
  bool Ended() const { return conn_ == nullptr; }
  // Runs a script of several statements without parameters (migrations).
  Error ExecScript(const Context& ctx, std::string_view sql);
  Error Raw(const Context& ctx, const std::function<Error(pg_conn*)>& fn);

 private:
  friend class Pool;
  friend class Pipeline;
  Tx(std::shared_ptr<PoolImpl> pool, std::unique_ptr<PooledConn> conn);
  Error End(const Context& ctx, const char* sql);
  std::shared_ptr<PoolImpl> pool_;
  std::unique_ptr<PooledConn> conn_;
};

// The acting employee of a request, read by Begin.
Context WithActor(const Context& ctx, std::string employee_id);
// Present only when stored and not empty.
std::optional<std::string> Actor(const Context& ctx);

}  // namespace daze::dbx
