/*
 * Drives single PostgreSQL connections through libpq's non-blocking calls, so that a context can
 * interrupt a wait on the server. Connect opens and configures a session; Run, Script and Describe
 * each send a request and hand over to Collect, which flushes, waits and reads until the server
 * has no more results. A context that ends writes to the connection's Waker, whose descriptor is
 * polled beside the socket. Failures that leave the protocol state unknown set broken, which
 * Reusable reports to whoever keeps the connection. Rows then reads a result that is already
 * wholly in memory.
 */
#include "dbx/conn.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "core/errors.h"

namespace daze::dbx {

namespace {

// Session settings that later code relies on when reading values as text.
constexpr const char* kSessionSetup =
    "SET TimeZone = 'UTC'; SET DateStyle = 'ISO, YMD'; SET IntervalStyle = 'postgres'; "
    "SET bytea_output = 'hex'; SET extra_float_digits = 3";

std::string Trimmed(const char* msg) {
  std::string s = msg ? msg : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// For failures that come with no server result: libpq keeps the text on the connection, and an
// empty text gets a fixed message.
Error ConnError(PGconn* c) {
  std::string msg = Trimmed(PQerrorMessage(c));
  if (msg.empty()) msg = "connection lost";
  return NewNetError("dbx: " + msg, false);
}

// Waits until the socket is ready (or the waker fires). Returns false when
// woken by the context.
enum class Ready { kSocket, kWoken, kError };
// The poll has no timeout, so a context can end the wait only through the waker. The waker is
// looked at first and wins when both descriptors are ready. Error and hang-up events on the socket
// also count as ready, which lets the next libpq call report them.
Ready WaitSocket(int sock, short events, const Waker& w) {
  pollfd fds[2] = {{sock, events, 0}, {w.fd, POLLIN, 0}};
  for (;;) {
    int n = poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Ready::kError;
    }
    if (fds[1].revents & POLLIN) return Ready::kWoken;
    if (fds[0].revents) return Ready::kSocket;
  }
}

}  // namespace

// An eventfd is a counter: wake-ups before a read add up, and one read resets it to zero. Being
// non-blocking, Drain returns false at once when nothing is pending.
Waker::Waker() : fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
Waker::~Waker() {
  if (fd >= 0) close(fd);
}
void Waker::Wake() const {
  uint64_t one = 1;
  (void)!write(fd, &one, sizeof one);
}
bool Waker::Drain() const {
  uint64_t v = 0;
  return read(fd, &v, sizeof v) == sizeof v;
}

PooledConn::~PooledConn() {
  if (pg) PQfinish(pg);
}

// A connection still inside a transaction, or with a statement in progress, is not idle and must
// not reach another user.
bool PooledConn::Reusable() const {
  return !broken && pg && PQstatus(pg) == CONNECTION_OK && PQtransactionStatus(pg) == PQTRANS_IDLE;
}

bool PooledConn::Quiet() const {
  // A zero timeout only looks. An idle session should have nothing to read, so readable data or a
  // closed socket makes this false, as does a failed poll.
  pollfd p{PQsocket(pg), POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

Error ResultError(PGconn* c, PGresult* r) {
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  // Errors reported by the server carry an SQLSTATE; a result without one was made by libpq
  // itself, typically for a lost connection, and becomes a network error instead of a PgError.
  if (!state) {
    std::string msg = Trimmed(r ? PQresultErrorMessage(r) : "");
    if (msg.empty()) return ConnError(c);
    return NewNetError("dbx: " + msg, false);
  }
  auto field = [r](int code) {
    const char* v = PQresultErrorField(r, code);
    return std::string(v ? v : "");
  };
  PgError pg;
  pg.severity = field(PG_DIAG_SEVERITY_NONLOCALIZED);
  if (pg.severity.empty()) pg.severity = field(PG_DIAG_SEVERITY);
  pg.sqlstate = state;
  pg.message = field(PG_DIAG_MESSAGE_PRIMARY);
  pg.detail = field(PG_DIAG_MESSAGE_DETAIL);
  pg.hint = field(PG_DIAG_MESSAGE_HINT);
  pg.schema = field(PG_DIAG_SCHEMA_NAME);
  pg.table = field(PG_DIAG_TABLE_NAME);
  pg.column = field(PG_DIAG_COLUMN_NAME);
  pg.datatype = field(PG_DIAG_DATATYPE_NAME);
  pg.constraint = field(PG_DIAG_CONSTRAINT_NAME);
  return NewPgError(std::move(pg));
}

Result<std::shared_ptr<const ResultSet>> PooledConn::Collect(const Context& ctx) {
  auto waker = this->waker;
  // Clears a wake-up left over from an earlier statement, before this one registers its own
  // callback.
  waker->Drain();
  bool cancelled = false;
  // The callback captures its own copy of the waker pointer and touches nothing else of the
  // connection.
  CancelRegistration reg = ctx.OnCancel([waker](const Error&) { waker->Wake(); });
  // Sends what is still queued and reads until a result is complete; a
  // context that ends meanwhile cancels the statement on the server.
  auto pump = [&]() -> Error {
    for (;;) {
      int f = PQflush(pg);
      if (f < 0) {
        broken = true;
        return ConnError(pg);
      }
      // While output is still queued, the wait covers reading as well: a server blocked on sending
      // its own data would otherwise never take ours.
      bool want_write = f == 1;
      // Everything is sent and a result is complete, so PQgetResult will not block.
      if (!want_write && !PQisBusy(pg)) return Error();
      Ready rd = WaitSocket(PQsocket(pg), static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), *waker);
      if (rd == Ready::kError) {
        broken = true;
        return NewNetError("dbx: poll failed", false);
      }
      if (rd == Ready::kWoken) {
        waker->Drain();
        // A late wake-up meant for an earlier statement is ignored.
        if (!cancelled && ctx.Err()) {
          // Set before the request goes out, so at most one cancel is sent per statement. The loop
          // then goes on reading, because the server still answers, with an error or with the
          // finished result.
          cancelled = true;
          if (PGcancel* cn = PQgetCancel(pg)) {
            char buf[256];
            PQcancel(cn, buf, sizeof buf);
            PQfreeCancel(cn);
          }
        }
        continue;
      }
      if (!PQconsumeInput(pg)) {
        broken = true;
        return ConnError(pg);
      }
    }
  };
  std::shared_ptr<const ResultSet> last;
  Error err;
  // Reads until PQgetResult returns null; libpq refuses a new statement before that. A script of
  // two statements gives two results, of which the last successful one is returned unless an error
  // was seen.
  for (;;) {
    if (Error e = pump()) return e;
    PGresult* r = PQgetResult(pg);
    if (!r) break;
    auto rs = std::make_shared<const ResultSet>(r);
    ExecStatusType st = PQresultStatus(r);
    if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE || st == PGRES_NONFATAL_ERROR) {
      // The first error is kept and reading goes on, so the connection ends up idle again.
      if (!err) err = ResultError(pg, r);
    } else if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) {
      // COPY belongs to raw access; the connection cannot be reused.
      broken = true;
      return Error::New("dbx: COPY is not supported through statements");
    } else {
      last = rs;
    }
  }
  if (PQstatus(pg) != CONNECTION_OK) broken = true;
  if (err) {
    // The server reports a cancelled statement as its own error; the caller gets the context's
    // error instead. A statement that finished before the cancel took effect still counts as a
    // success.
    if (cancelled && ctx.Err()) return ctx.Err();
    return err;
  }
  if (!last) {
    broken = true;
    return ConnError(pg);
  }
  return last;
}

Result<std::shared_ptr<const ResultSet>> PooledConn::Run(const Context& ctx, std::string_view sql,
                                                         std::span<const Param> args) {
  if (Error e = ctx.Err()) return e;
  // libpq needs a terminating zero, which a string_view does not promise.
  std::string text(sql);
  std::vector<const char*> values(args.size());
  std::vector<int> lengths(args.size());
  std::vector<int> formats(args.size());
  // A null pointer is how libpq sees SQL NULL; an empty string stays a real value. Lengths matter
  // only for binary parameters, as text ones end at their zero byte.
  for (size_t i = 0; i < args.size(); i++) {
    values[i] = args[i].null ? nullptr : args[i].value.c_str();
    lengths[i] = static_cast<int>(args[i].value.size());
    formats[i] = args[i].binary ? 1 : 0;
  }
  if (!PQsendQueryParams(pg, text.c_str(), static_cast<int>(args.size()), nullptr, values.data(), lengths.data(),
                         formats.data(), 0)) {
    // A send can be refused locally while the session is still healthy, so only a bad status
    // condemns the connection.
    broken = PQstatus(pg) != CONNECTION_OK;
    return ConnError(pg);
  }
  return Collect(ctx);
}

Error PooledConn::Script(const Context& ctx, std::string_view sql) {
  if (Error e = ctx.Err()) return e;
  std::string text(sql);
  // The simple protocol takes several statements separated by semicolons, but no parameters.
  if (!PQsendQuery(pg, text.c_str())) {
    broken = PQstatus(pg) != CONNECTION_OK;
    return ConnError(pg);
  }
  auto r = Collect(ctx);
  return r.ok() ? Error() : r.error();
}

Result<Stmt> PooledConn::Describe(const Context& ctx, std::string_view sql) {
  if (Error e = ctx.Err()) return e;
  std::string text(sql);
  // Prepares under the empty name, which the next unnamed prepare replaces, so nothing piles up in
  // the session. No parameter types are given; the server infers them and the describe below reads
  // them back.
  if (!PQsendPrepare(pg, "", text.c_str(), 0, nullptr)) {
    broken = PQstatus(pg) != CONNECTION_OK;
    return ConnError(pg);
  }
  if (auto r = Collect(ctx); !r.ok()) return r.error();
  if (!PQsendDescribePrepared(pg, "")) {
    broken = PQstatus(pg) != CONNECTION_OK;
    return ConnError(pg);
  }
  auto r = Collect(ctx);
  if (!r.ok()) return r.error();
  PGresult* res = (*r)->get();
  Stmt st;
  st.sql = std::move(text);
  for (int i = 0; i < PQnparams(res); i++) st.param_types.push_back(PQparamtype(res, i));
  for (int i = 0; i < PQnfields(res); i++) {
    st.column_types.push_back(PQftype(res, i));
    st.column_names.emplace_back(PQfname(res, i));
  }
  return st;
}

Result<std::unique_ptr<PooledConn>> Connect(const Context& ctx, const std::string& dsn) {
  if (Error e = ctx.Err()) return e;
  const char* keys[] = {"dbname", "client_encoding", nullptr};
  // The final 1 passed to PQconnectStartParams makes libpq expand dbname as a whole connection
  // string. client_encoding comes after it and so overrides any encoding in the string.
  const char* vals[] = {dsn.c_str(), "UTF8", nullptr};
  auto conn = std::make_unique<PooledConn>();
  conn->pg = PQconnectStartParams(keys, vals, 1);
  if (!conn->pg) return Error::New("dbx: out of memory");
  auto connect_error = [&] {
    std::string msg = Trimmed(PQerrorMessage(conn->pg));
    return Error::Wrapping(std::string(ErrDbConnect.message()) + ": " + msg, {ErrDbConnect});
  };
  if (PQstatus(conn->pg) == CONNECTION_BAD) return connect_error();
  auto waker = conn->waker;
  CancelRegistration reg = ctx.OnCancel([waker](const Error&) { waker->Wake(); });
  // libpq asks that a new connection be treated as if its last poll had said writing.
  PostgresPollingStatusType st = PGRES_POLLING_WRITING;
  for (;;) {
    if (st == PGRES_POLLING_OK) break;
    if (st == PGRES_POLLING_FAILED) return connect_error();
    short ev = st == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    // The socket is fetched anew on every turn, since libpq may change it between polls, for
    // example when trying another address.
    Ready rd = WaitSocket(PQsocket(conn->pg), ev, *waker);
    if (rd == Ready::kWoken) {
      waker->Drain();
      if (ctx.Err()) return ctx.Err();
      continue;
    }
    if (rd == Ready::kError) return NewNetError("dbx: poll failed", false);
    st = PQconnectPoll(conn->pg);
  }
  reg.Reset();
  // From here sends may leave data queued, which Collect flushes.
  if (PQsetnonblocking(conn->pg, 1) != 0) return ConnError(conn->pg);
  // Server notices ("relation ... already exists, skipping") are not ours to
  // print: libpq would write them to standard error beside the log lines.
  PQsetNoticeProcessor(conn->pg, [](void*, const char*) {}, nullptr);
  if (Error e = conn->Script(ctx, kSessionSetup)) return e;
  conn->created = Clock::now();
  conn->returned = conn->created;
  return conn;
}

// Rows over a buffered result.

bool Rows::Next() {
  // At the end row_ is parked on the row count, so further calls stay false: with two rows and
  // row_ at 1, 2 >= 2 holds and row_ becomes 2.
  if (!rs_ || row_ + 1 >= PQntuples(rs_->get())) {
    row_ = rs_ ? PQntuples(rs_->get()) : 0;
    return false;
  }
  row_++;
  return true;
}
int Rows::Size() const { return rs_ ? PQntuples(rs_->get()) : 0; }
int Rows::Columns() const { return rs_ ? PQnfields(rs_->get()) : 0; }
bool Rows::IsNull(int col) const { return PQgetisnull(rs_->get(), row_, col) != 0; }
// The view points into the buffered result and lives no longer than it. SQL NULL also reads as
// empty text here; IsNull tells them apart.
std::string_view Rows::Value(int col) const {
  return std::string_view(PQgetvalue(rs_->get(), row_, col), static_cast<size_t>(PQgetlength(rs_->get(), row_, col)));
}
std::string_view Rows::ColumnName(int col) const { return PQfname(rs_->get(), col); }
uint32_t Rows::ColumnType(int col) const { return PQftype(rs_->get(), col); }
std::string_view Rows::CommandTag() const { return rs_ ? PQcmdStatus(rs_->get()) : ""; }

}  // namespace daze::dbx
