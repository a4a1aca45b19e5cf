// One libpq connection: session setup, socket waits that a context's end wakes, the
// cancel request, statements run, described and listened for, and rows read.
#include "data/dbx/conn.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/core/errors.h"
#include "data/dbx/wire.h"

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

Error ConnError(PGconn* c) {
  std::string msg = Trimmed(PQerrorMessage(c));
  if (msg.empty()) msg = "connection lost";
  return NewNetError("dbx: " + msg, false);
}

// Waits until the socket is ready, the waker fires or `until` passes. A
// context that can never end leaves the waker out: one descriptor to poll.
enum class Ready { kSocket, kWoken, kTimeout, kError };
Ready WaitSocket(int sock, short events, const Waker& w, std::optional<Clock::time_point> until = std::nullopt,
                 bool watch_waker = true) {
  pollfd fds[2] = {{sock, events, 0}, {w.fd, POLLIN, 0}};
  const nfds_t nfds = watch_waker ? 2 : 1;
  for (;;) {
    int timeout = -1;
    if (until) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
      if (left <= 0) return Ready::kTimeout;
      timeout = static_cast<int>(std::min<int64_t>(left, 60'000));
    }
    int n = poll(fds, nfds, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Ready::kError;
    }
    if (watch_waker && (fds[1].revents & POLLIN)) return Ready::kWoken;
    if (fds[0].revents) return Ready::kSocket;
  }
}

// Waits until the socket is ready or `until` passes.
Ready WaitSocket(int sock, short events, Clock::time_point until) {
  pollfd fd{sock, events, 0};
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return Ready::kTimeout;
    int n = poll(&fd, 1, static_cast<int>(std::min<int64_t>(left, 60'000)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Ready::kError;
    }
    if (n > 0) return Ready::kSocket;
  }
}

// How often a statement's wait looks whether its context ended.
constexpr auto kCancelSlice = std::chrono::milliseconds(20);
// libpq keeps its read and write buffers, for the session's life, at the
// size of the largest message they carried: a session that carried a
// statement's parameters or a result larger than this is not handed out
// again, so that a rare large value (a collaborative document's state)
// leaves no buffers of its size behind in every pooled session.
constexpr size_t kLargeMessage = size_t{4} << 20;

// How long a statement whose context ended may still take to come back
// cancelled before its connection is given up.
constexpr auto kCancelGrace = std::chrono::milliseconds(500);

// Asks the server to cancel what runs on `pg`, off the caller's thread: the
// request opens a connection of its own and waits until the server has read
// it, which a stalled server never does. A few requests may be under way at
// once; beyond that the connection is simply given up after the grace.
void SendCancel(PGconn* pg) {
  static std::atomic<int> in_flight{0};
  constexpr int kMaxInFlight = 4;
  PGcancel* cn = PQgetCancel(pg);
  if (!cn) return;
  if (in_flight.fetch_add(1) >= kMaxInFlight) {
    in_flight.fetch_sub(1);
    PQfreeCancel(cn);
    return;
  }
  try {
    std::thread([cn] {
      char buf[256];
      PQcancel(cn, buf, sizeof buf);
      PQfreeCancel(cn);
      in_flight.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    in_flight.fetch_sub(1);
    PQfreeCancel(cn);
  }
}

// Connection options every connection gets unless its address sets them:
// a bound on connecting, and TCP keepalives with a limit on unacknowledged
// data, so a peer that vanished is noticed on an idle connection too.
constexpr const char* kConnectTimeout = "10";  // seconds
constexpr const char* kKeepaliveIdle = "30";   // seconds
constexpr const char* kKeepaliveInterval = "10";
constexpr const char* kKeepaliveCount = "3";
constexpr const char* kTCPUserTimeout = "30000";  // milliseconds

// The connect bound in effect on `pg` (libpq's rules: none at zero or
// below, at least 2 s).
std::optional<std::chrono::seconds> ConnectTimeout(PGconn* pg) {
  std::optional<std::chrono::seconds> out;
  PQconninfoOption* opts = PQconninfo(pg);
  if (!opts) return out;
  for (PQconninfoOption* o = opts; o->keyword; o++) {
    if (std::string_view(o->keyword) != "connect_timeout" || !o->val || !*o->val) continue;
    char* end = nullptr;
    long v = std::strtol(o->val, &end, 10);
    if (end != o->val && v > 0) out = std::chrono::seconds(std::max<long>(v, 2));
  }
  PQconninfoFree(opts);
  return out;
}

}  // namespace

Waker::Waker() : fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
Waker::~Waker() {
  if (fd >= 0) close(fd);
}
void Waker::Wake() const {
  uint64_t one = 1;
  (void)!write(fd, &one, sizeof one);
  woken.store(true);
}
bool Waker::Drain() const {
  // A wake-up whose flag is not set yet is drained on the next call: the
  // descriptor stays readable until then.
  if (!woken.exchange(false)) return false;
  uint64_t v = 0;
  return read(fd, &v, sizeof v) == sizeof v;
}

PooledConn::~PooledConn() {
  if (pg) PQfinish(pg);
}

bool PooledConn::Reusable() const {
  return !broken && !retire && pg && PQstatus(pg) == CONNECTION_OK && PQtransactionStatus(pg) == PQTRANS_IDLE;
}

bool PooledConn::Quiet() const {
  pollfd p{PQsocket(pg), POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

Error ResultError(PGconn* c, PGresult* r) {
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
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

namespace {

std::atomic<int64_t> wire_statements{0};
std::atomic<int64_t> wire_round_trips{0};

}  // namespace

void CountStatement() { wire_statements.fetch_add(1, std::memory_order_relaxed); }
void CountRoundTrip() { wire_round_trips.fetch_add(1, std::memory_order_relaxed); }

WireCounts Wire() {
  return {.statements = wire_statements.load(std::memory_order_relaxed),
          .round_trips = wire_round_trips.load(std::memory_order_relaxed)};
}

Result<std::shared_ptr<const ResultSet>> PooledConn::Collect(const Context& ctx) {
  CountRoundTrip();
  bool cancelled = false;
  std::optional<Clock::time_point> give_up;
  // The context is looked at whenever the socket has been quiet for a slice
  // and at its deadline, not woken by its end: no registration and no second
  // descriptor per statement, and a cancellation is noticed within a slice.
  const std::optional<Clock::time_point> deadline = ctx.Deadline();
  // Why the statement was cancelled: the context's error, or the deadline's
  // when its timer has not marked the context yet.
  auto ended = [&]() -> Error {
    if (Error e = ctx.Err()) return e;
    return ErrDeadlineExceeded;
  };
  // Sends what is still queued and reads until a result is complete; a
  // context that ends meanwhile cancels the statement on the server. When the
  // server does not come back within the grace, the connection is given up.
  auto pump = [&]() -> Error {
    for (;;) {
      int f = PQflush(pg);
      if (f < 0) {
        broken = true;
        return ConnError(pg);
      }
      bool want_write = f == 1;
      if (!want_write && !PQisBusy(pg)) return Error();
      const Clock::time_point now = Clock::now();
      Clock::time_point until = now + kCancelSlice;
      if (give_up) until = std::min(until, *give_up);
      if (deadline && !cancelled) until = std::min(until, *deadline);
      Ready rd = WaitSocket(PQsocket(pg), static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), until);
      if (rd == Ready::kTimeout) {
        if (give_up && Clock::now() >= *give_up) {
          broken = true;
          return ended();
        }
        // At its deadline the context counts as ended even if its timer has
        // not marked it yet.
        if (!cancelled && (ctx.Err() || (deadline && Clock::now() >= *deadline))) {
          cancelled = true;
          give_up = Clock::now() + kCancelGrace;
          SendCancel(pg);
        }
        continue;
      }
      if (rd == Ready::kError) {
        broken = true;
        return NewNetError("dbx: poll failed", false);
      }
      if (!PQconsumeInput(pg)) {
        broken = true;
        return ConnError(pg);
      }
    }
  };
  std::shared_ptr<const ResultSet> last;
  Error err;
  for (;;) {
    if (Error e = pump()) return e;
    PGresult* r = PQgetResult(pg);
    if (!r) break;
    auto rs = std::make_shared<const ResultSet>(r);
    ExecStatusType st = PQresultStatus(r);
    if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE || st == PGRES_NONFATAL_ERROR) {
      if (!err) err = ResultError(pg, r);
    } else if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) {
      // COPY belongs to raw access; the connection cannot be reused.
      broken = true;
      return Error::New("dbx: COPY is not supported through statements");
    } else {
      last = rs;
    }
    if (PQresultMemorySize(r) > kLargeMessage) retire = true;
  }
  if (PQstatus(pg) != CONNECTION_OK) broken = true;
  // A cancel request reaches the server on its own connection, whenever it
  // does: when the statement ended first, it would hit the next caller's
  // statement on this session. The session is not handed out again.
  if (cancelled) retire = true;
  if (err) {
    if (cancelled) return ended();
    return err;
  }
  if (!last) {
    broken = true;
    return ConnError(pg);
  }
  return last;
}

namespace {

// The parameter arrays libpq takes, on the stack for the usual few.
class ParamArrays {
 public:
  explicit ParamArrays(std::span<const Param> args) : n_(args.size()) {
    for (const Param& a : args) bytes_ += a.value.size();
    if (n_ > kInline) {
      heap_values_.resize(n_);
      heap_ints_.resize(2 * n_);
      values_ = heap_values_.data();
      lengths_ = heap_ints_.data();
      formats_ = heap_ints_.data() + n_;
    }
    for (size_t i = 0; i < n_; i++) {
      values_[i] = args[i].null ? nullptr : args[i].value.c_str();
      lengths_[i] = static_cast<int>(args[i].value.size());
      formats_[i] = args[i].binary ? 1 : 0;
    }
  }
  ParamArrays(const ParamArrays&) = delete;
  ParamArrays& operator=(const ParamArrays&) = delete;
  int count() const { return static_cast<int>(n_); }
  const char* const* values() const { return values_; }
  const int* lengths() const { return lengths_; }
  const int* formats() const { return formats_; }
  // The parameters' bytes together.
  size_t bytes() const { return bytes_; }

 private:
  static constexpr size_t kInline = 16;
  size_t n_;
  size_t bytes_ = 0;
  const char* inline_values_[kInline];
  int inline_lengths_[kInline];
  int inline_formats_[kInline];
  const char** values_ = inline_values_;
  int* lengths_ = inline_lengths_;
  int* formats_ = inline_formats_;
  std::vector<const char*> heap_values_;
  std::vector<int> heap_ints_;
};

// The server refuses a prepared statement whose result columns changed since
// it was prepared (a migration altered its table); the session needs a fresh
// preparation, which a fresh connection gives.
bool StalePlan(const Error& e) {
  const PgError* pg = As<PgError>(e);
  return pg && pg->sqlstate == "0A000" && pg->message.starts_with("cached plan must not change result type");
}

// The statement's name from its first line "-- name: <Name> :<kind>", or "".
std::string_view StatementName(std::string_view sql) {
  constexpr std::string_view kPrefix = "-- name: ";
  if (!sql.starts_with(kPrefix)) return {};
  sql.remove_prefix(kPrefix.size());
  return sql.substr(0, sql.find_first_of(" \n"));
}

// libpq reads a text parameter up to its first NUL byte, so a value holding
// one would be stored cut: such a value is refused, naming its placeholder.
Error CheckTextParams(std::string_view sql, std::span<const Param> args) {
  for (size_t i = 0; i < args.size(); i++) {
    const Param& a = args[i];
    if (a.null || a.binary || a.value.find('\0') == std::string::npos) continue;
    std::string_view name = StatementName(sql);
    std::string where = fmt::format("parameter ${}{}{}", i + 1, name.empty() ? "" : " of ", name);
    return Error::Wrapping("dbx: " + where + ": " + ErrNULInText.message(), {ErrNULInText});
  }
  return Error();
}

}  // namespace

Result<std::shared_ptr<const ResultSet>> PooledConn::Run(const Context& ctx, std::string_view sql,
                                                         std::span<const Param> args) {
  if (Error e = ctx.Err()) return e;
  if (Error e = CheckTextParams(sql, args)) return e;
  std::string text(sql);
  ParamArrays p(args);
  if (p.bytes() > kLargeMessage) retire = true;
  CountStatement();
  if (!PQsendQueryParams(pg, text.c_str(), p.count(), nullptr, p.values(), p.lengths(), p.formats(), 0)) {
    broken = PQstatus(pg) != CONNECTION_OK;
    return ConnError(pg);
  }
  return Collect(ctx);
}

Result<std::shared_ptr<const ResultSet>> PooledConn::RunNamed(const Context& ctx, const Named& st,
                                                              std::span<const Param> args) {
  if (st.custom_plan) return Run(ctx, st.sql, args);
  if (Error e = ctx.Err()) return e;
  if (Error e = CheckTextParams(st.sql, args)) return e;
  auto it = prepared.find(st.name);
  if (it == prepared.end()) {
    // Prepared statements outlive the transaction they were made in, also a
    // failed one; a preparation the server refused leaves nothing behind.
    std::string name(st.name), text(st.sql);
    if (!PQsendPrepare(pg, name.c_str(), text.c_str(), 0, nullptr)) {
      broken = PQstatus(pg) != CONNECTION_OK;
      return ConnError(pg);
    }
    if (auto r = Collect(ctx); !r.ok()) return r.error();
    it = prepared.insert(std::move(name)).first;
  }
  ParamArrays p(args);
  if (p.bytes() > kLargeMessage) retire = true;
  CountStatement();
  if (!PQsendQueryPrepared(pg, it->c_str(), p.count(), p.values(), p.lengths(), p.formats(), 0)) {
    broken = PQstatus(pg) != CONNECTION_OK;
    return ConnError(pg);
  }
  auto r = Collect(ctx);
  if (!r.ok() && StalePlan(r.error())) retire = true;
  return r;
}

Error PooledConn::Script(const Context& ctx, std::string_view sql) {
  if (Error e = ctx.Err()) return e;
  std::string text(sql);
  CountStatement();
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

Error PooledConn::Listen(const Context& ctx, std::string_view channel,
                         const std::function<void(std::string_view payload)>& on_notify) {
  // A plain lower-case name goes as written; anything else is quoted.
  bool plain = !channel.empty() && !(channel[0] >= '0' && channel[0] <= '9');
  for (char ch : channel) plain = plain && ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_');
  std::string name(channel);
  if (!plain) {
    char* quoted = PQescapeIdentifier(pg, name.data(), name.size());
    if (!quoted) return ConnError(pg);
    name = quoted;
    PQfreemem(quoted);
  }
  if (Error e = Script(ctx, "LISTEN " + name)) return e;
  auto waker = this->waker;
  waker->Drain();
  CancelRegistration reg = ctx.OnCancel([waker](const Error&) { waker->Wake(); });
  for (;;) {
    while (PGnotify* note = PQnotifies(pg)) {
      if (std::string_view(note->relname) == channel) on_notify(note->extra ? note->extra : "");
      PQfreemem(note);
    }
    Ready rd = WaitSocket(PQsocket(pg), POLLIN, *waker);
    if (rd == Ready::kWoken) {
      waker->Drain();
      if (Error e = ctx.Err()) return e;
      continue;
    }
    if (rd != Ready::kSocket || !PQconsumeInput(pg)) {
      broken = true;
      return rd == Ready::kSocket ? ConnError(pg) : NewNetError("dbx: poll failed", false);
    }
  }
}

Result<std::unique_ptr<PooledConn>> Connect(const Context& parent, const std::string& dsn) {
  if (Error e = parent.Err()) return e;
  // The defaults come before the address, so that the address overrides
  // them; an empty connect_timeout leaves PGCONNECT_TIMEOUT its say.
  const char* env_timeout = std::getenv("PGCONNECT_TIMEOUT");
  const char* keys[] = {"connect_timeout", "keepalives_idle", "keepalives_interval", "keepalives_count",
                        "tcp_user_timeout", "dbname", "client_encoding", nullptr};
  const char* vals[] = {env_timeout && *env_timeout ? "" : kConnectTimeout,
                        kKeepaliveIdle,
                        kKeepaliveInterval,
                        kKeepaliveCount,
                        kTCPUserTimeout,
                        dsn.c_str(),
                        "UTF8",
                        nullptr};
  auto conn = std::make_unique<PooledConn>();
  conn->pg = PQconnectStartParams(keys, vals, 1);
  if (!conn->pg) return Error::New("dbx: out of memory");
  auto connect_error = [&](std::string msg) {
    return Error::Wrapping(std::string(ErrDbConnect.message()) + ": " + msg, {ErrDbConnect});
  };
  if (PQstatus(conn->pg) == CONNECTION_BAD) return connect_error(Trimmed(PQerrorMessage(conn->pg)));
  // libpq leaves the connect bound to the caller of its polling interface;
  // it covers the session set-up as well.
  Context ctx = parent;
  struct EndBound {
    CancelFunc cancel;
    ~EndBound() {
      if (cancel) cancel();
    }
  } end_bound;
  if (auto limit = ConnectTimeout(conn->pg)) {
    auto [bounded, cancel] = WithTimeout(parent, *limit);
    ctx = bounded;
    end_bound.cancel = cancel;
  }
  auto ctx_error = [&] { return parent.Err() ? parent.Err() : connect_error("timeout expired"); };
  auto waker = conn->waker;
  CancelRegistration reg = ctx.OnCancel([waker](const Error&) { waker->Wake(); });
  PostgresPollingStatusType st = PGRES_POLLING_WRITING;
  for (;;) {
    if (st == PGRES_POLLING_OK) break;
    if (st == PGRES_POLLING_FAILED) return connect_error(Trimmed(PQerrorMessage(conn->pg)));
    short ev = st == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    Ready rd = WaitSocket(PQsocket(conn->pg), ev, *waker);
    if (rd == Ready::kWoken) {
      waker->Drain();
      if (ctx.Err()) return ctx_error();
      continue;
    }
    if (rd == Ready::kError) return NewNetError("dbx: poll failed", false);
    st = PQconnectPoll(conn->pg);
  }
  reg.Reset();
  if (PQsetnonblocking(conn->pg, 1) != 0) return ConnError(conn->pg);
  // Server notices ("relation ... already exists, skipping") are not ours to
  // print: libpq would write them to standard error beside the log lines.
  PQsetNoticeProcessor(conn->pg, [](void*, const char*) {}, nullptr);
  if (Error e = conn->Script(ctx, kSessionSetup)) return ctx.Err() ? ctx_error() : e;
  conn->created = Clock::now();
  conn->returned = conn->created;
  return conn;
}

// Rows over a buffered result.

bool Rows::Next() {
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
std::string_view Rows::Value(int col) const {
  return std::string_view(PQgetvalue(rs_->get(), row_, col), static_cast<size_t>(PQgetlength(rs_->get(), row_, col)));
}
std::string_view Rows::ColumnName(int col) const { return PQfname(rs_->get(), col); }

}  // namespace daze::dbx
