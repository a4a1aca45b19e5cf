// The pipeline: statements sent without waiting, answers drained in order, the
// first failure kept, one statement read ahead, and the end and commit.
#include "data/dbx/pipeline.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/core/errors.h"
#include "data/dbx/conn.h"

namespace daze::dbx {

const Error ErrReadAhead = Error::New("dbx: read ahead; its answer comes with the call that follows");

namespace {

// How long the destructor may wait for the answers still due.
constexpr auto kPipelineEndLimit = std::chrono::seconds(5);
// How often a wait looks whether its context ended.
constexpr auto kPipelineSlice = std::chrono::milliseconds(20);

Error PipelineConnError(PGconn* c) {
  std::string msg = PQerrorMessage(c) ? PQerrorMessage(c) : "";
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  if (msg.empty()) msg = "connection lost";
  return NewNetError("dbx: " + msg, false);
}

// Whether a statement of the query layer reports nothing but success: its
// text begins "-- name: <Name> :exec" on a line of its own.
bool ReportsNothing(std::string_view sql) {
  constexpr std::string_view kPrefix = "-- name: ";
  if (!sql.starts_with(kPrefix)) return false;
  std::string_view head = sql.substr(0, sql.find('\n'));
  return head.ends_with(" :exec");
}

}  // namespace

Result<std::unique_ptr<Pipeline>> Pipeline::Start(const Context& ctx, Tx& tx, std::string_view first) {
  if (Error e = ctx.Err()) return e;
  if (!tx.conn_) return ErrTxClosed;
  PooledConn& c = *tx.conn_;
  if (c.broken) return NewNetError("dbx: connection lost", false);
  if (PQpipelineStatus(c.pg) != PQ_PIPELINE_OFF || !PQenterPipelineMode(c.pg)) {
    return Error::New("dbx: the connection cannot enter pipeline mode");
  }
  std::unique_ptr<Pipeline> p(new Pipeline(c));
  if (!first.empty()) {
    if (Error e = p->Send(ctx, nullptr, first, {}, Kind::kDeferred)) return e;
  }
  return p;
}

Pipeline::~Pipeline() {
  if (!active_) return;
  auto [ctx, cancel] = WithTimeout(Context::Background(), kPipelineEndLimit);
  (void)End(ctx);
  cancel();
}

void Pipeline::Fail(Error e, bool unseen) {
  if (failure_) return;
  failure_ = std::move(e);
  failure_unseen_ = unseen;
}

Error Pipeline::Send(const Context& ctx, const Named* st, std::string_view sql, std::span<const Param> args,
                     Kind kind) {
  // Whatever goes out that is no read of the announcement ends the
  // read-ahead: nothing read before it is served after it.
  if (kind != Kind::kAhead) ahead_.clear();
  if (!active_) return Error::New("dbx: the pipeline has ended");
  if (failure_) return failure_;
  if (Error e = ctx.Err()) return e;
  PGconn* pg = conn_->pg;
  std::vector<const char*> values(args.size());
  std::vector<int> lengths(args.size()), formats(args.size());
  for (size_t i = 0; i < args.size(); i++) {
    const Param& a = args[i];
    // libpq reads a text value up to its first NUL byte: refused, not cut.
    if (!a.null && !a.binary && a.value.find('\0') != std::string::npos) {
      std::string where = "parameter $" + std::to_string(i + 1);
      if (st) where += " of " + std::string(st->name);
      return Error::Wrapping("dbx: " + where + ": " + ErrNULInText.message(), {ErrNULInText});
    }
    values[i] = a.null ? nullptr : a.value.c_str();
    lengths[i] = static_cast<int>(a.value.size());
    formats[i] = a.binary ? 1 : 0;
  }
  const int n = static_cast<int>(args.size());
  CountStatement();
  int ok = 0;
  if (st && !st->custom_plan) {
    auto it = conn_->prepared.find(st->name);
    if (it == conn_->prepared.end()) {
      std::string name(st->name), text(st->sql);
      if (!PQsendPrepare(pg, name.c_str(), text.c_str(), 0, nullptr)) {
        conn_->broken = PQstatus(pg) != CONNECTION_OK;
        Fail(PipelineConnError(pg), false);
        return failure_;
      }
      // Taken back when the server refuses it.
      it = conn_->prepared.insert(name).first;
      sent_.push_back({Kind::kPrepare, std::move(name), kind == Kind::kDeferred || kind == Kind::kAhead});
    }
    ok = PQsendQueryPrepared(pg, it->c_str(), n, values.data(), lengths.data(), formats.data(), 0);
  } else {
    std::string text(sql);
    ok = PQsendQueryParams(pg, text.c_str(), n, nullptr, values.data(), lengths.data(), formats.data(), 0);
  }
  if (!ok) {
    conn_->broken = PQstatus(pg) != CONNECTION_OK;
    Fail(PipelineConnError(pg), false);
    return failure_;
  }
  sent_.push_back({kind, {}, false, kind == Kind::kAhead ? ahead_numbers_ : 0});
  // Under way while the caller goes on; what does not fit now goes with the
  // next flush.
  if (PQflush(pg) < 0) {
    conn_->broken = true;
    Fail(PipelineConnError(pg), false);
    return failure_;
  }
  return Error();
}

bool Pipeline::Await(const Context& ctx, bool for_call) {
  PGconn* pg = conn_->pg;
  // The context is looked at whenever the socket was quiet for a slice and
  // at its deadline: no registration, one descriptor.
  const std::optional<Clock::time_point> deadline = ctx.Deadline();
  for (;;) {
    const Clock::time_point now = Clock::now();
    Error ended = ctx.Err();
    if (!ended && deadline && now >= *deadline) ended = ErrDeadlineExceeded;
    if (ended) {
      // Whatever the server still does for this session dies with it.
      conn_->broken = true;
      Fail(ended, !for_call);
      return false;
    }
    const int f = PQflush(pg);
    if (f < 0) {
      conn_->broken = true;
      Fail(PipelineConnError(pg), !for_call);
      return false;
    }
    if (f == 0 && !PQisBusy(pg)) return true;
    Clock::time_point until = now + kPipelineSlice;
    if (deadline) until = std::min(until, *deadline);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    pollfd fd{PQsocket(pg), static_cast<short>(POLLIN | (f == 1 ? POLLOUT : 0)), 0};
    const int ready = poll(&fd, 1, static_cast<int>(std::max<int64_t>(wait, 0)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      conn_->broken = true;
      Fail(NewNetError("dbx: poll failed", false), !for_call);
      return false;
    }
    if ((fd.revents & (POLLIN | POLLERR | POLLHUP)) && !PQconsumeInput(pg)) {
      conn_->broken = true;
      Fail(PipelineConnError(pg), !for_call);
      return false;
    }
  }
}

Result<std::shared_ptr<const ResultSet>> Pipeline::Drain(const Context& ctx, bool for_call) {
  if (!active_) return Error::New("dbx: the pipeline has ended");
  PGconn* pg = conn_->pg;
  if (conn_->broken) return failure_ ? failure_ : NewNetError("dbx: connection lost", false);
  CountRoundTrip();
  if (!PQpipelineSync(pg)) {
    conn_->broken = true;
    Fail(PipelineConnError(pg), !for_call);
    return failure_;
  }
  std::shared_ptr<const ResultSet> answer;
  // Each statement's results end with a null one; the sync's own follows.
  while (!sent_.empty()) {
    const Sent s = std::move(sent_.front());
    sent_.pop_front();
    for (;;) {
      if (!Await(ctx, for_call)) return failure_;
      PGresult* r = PQgetResult(pg);
      if (!r) break;
      auto rs = std::make_shared<const ResultSet>(r);
      switch (PQresultStatus(r)) {
        case PGRES_FATAL_ERROR:
        case PGRES_BAD_RESPONSE:
        case PGRES_NONFATAL_ERROR: {
          Error e = ResultError(pg, r);
          if (s.kind == Kind::kPrepare) conn_->prepared.erase(s.name);
          const PgError* p = As<PgError>(e);
          // A statement prepared before a migration changed its columns:
          // a fresh session prepares it afresh.
          if (p && p->sqlstate == "0A000" && p->message.starts_with("cached plan must not change result type")) {
            conn_->retire = true;
          }
          // A deferred statement's failure is no call's own, nor is that
          // of a read ahead (the call asking for it gets it as the
          // pipeline's failure).
          const bool deferred = s.kind == Kind::kDeferred || s.kind == Kind::kAhead ||
                                (s.kind == Kind::kPrepare && s.deferred);
          Fail(std::move(e), deferred || !for_call);
          break;
        }
        case PGRES_PIPELINE_ABORTED:
          // Skipped after an earlier failure; a preparation skipped so
          // never happened.
          if (s.kind == Kind::kPrepare) conn_->prepared.erase(s.name);
          break;
        case PGRES_PIPELINE_SYNC:
          // Never before the last statement's results: out of step.
          conn_->broken = true;
          Fail(Error::New("dbx: pipeline answers out of step"), !for_call);
          return failure_;
        case PGRES_COPY_IN:
        case PGRES_COPY_OUT:
        case PGRES_COPY_BOTH:
          conn_->broken = true;
          Fail(Error::New("dbx: COPY is not supported through statements"), !for_call);
          return failure_;
        default:
          if (s.kind == Kind::kAnswer) answer = std::move(rs);
          if (s.kind == Kind::kAhead) {
            // Kept unless the read-ahead ended meanwhile.
            for (Ahead& a : ahead_) {
              if (a.number != s.ahead) continue;
              a.answer = std::move(rs);
              a.arrived = true;
              break;
            }
          }
          break;
      }
    }
  }
  if (!Await(ctx, for_call)) return failure_;
  PGresult* r = PQgetResult(pg);
  const bool synced = r && PQresultStatus(r) == PGRES_PIPELINE_SYNC;
  PQclear(r);
  if (!synced) {
    conn_->broken = true;
    Fail(PipelineConnError(pg), !for_call);
  }
  if (failure_) return failure_;
  if (!answer) return Error::New("dbx: a statement gave no result");
  return answer;
}

Error Pipeline::Sync(const Context& ctx) {
  if (failure_) return failure_;
  if (sent_.empty()) return Error();
  (void)Drain(ctx, false);
  return failure_;
}

Error Pipeline::End(const Context& ctx) {
  ahead_.clear();
  if (active_) {
    if (!conn_->broken && !sent_.empty()) (void)Drain(ctx, false);
    active_ = false;
    if (!conn_->broken && !PQexitPipelineMode(conn_->pg)) {
      conn_->broken = true;
      Fail(PipelineConnError(conn_->pg), true);
    }
  }
  return failure_unseen_ ? failure_ : Error();
}

namespace {

int64_t RowsTouched(const ResultSet& rs) {
  const char* n = PQcmdTuples(rs.get());
  return n && *n ? static_cast<int64_t>(std::strtoll(n, nullptr, 10)) : 0;
}

Row FirstRow(Result<Rows> r) {
  if (!r.ok()) return Row(r.error());
  Rows rows = std::move(*r);
  if (!rows.Next()) return Row(ErrNoRows);
  return Row(std::move(rows));
}

bool SameArgs(std::span<const Param> a, const std::vector<Param>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (a[i].null != b[i].null || a[i].binary != b[i].binary || a[i].value != b[i].value) return false;
  }
  return true;
}

}  // namespace

Error Pipeline::Commit(const Context& ctx, Tx& tx) {
  if (!active_) return Error::New("dbx: the pipeline has ended");
  Error err = Send(ctx, nullptr, "COMMIT", {}, Kind::kAnswer);
  Result<std::shared_ptr<const ResultSet>> r = err ? Result<std::shared_ptr<const ResultSet>>(err) : Drain(ctx, true);
  if (r.ok() && std::string_view(PQcmdStatus((*r)->get())) == "ROLLBACK") r = ErrTxCommitRollback;
  const bool ended = !conn_->broken && PQtransactionStatus(conn_->pg) == PQTRANS_IDLE;
  Error left = End(ctx);
  if (!r.ok()) {
    // Failed before the commit: the transaction is still open.
    if (!ended || conn_->broken) return r.error();
    (void)tx.End(ctx, nullptr);
    return r.error();
  }
  if (Error e = tx.End(ctx, nullptr)) return e;
  return left;
}

void Pipeline::ReadAhead(const Context& ctx, const std::function<void()>& announce) {
  if (!active_ || failure_) return;
  (void)ctx;
  announcing_ = true;
  announce();
  announcing_ = false;
}

Error Pipeline::SendAhead(const Context& ctx, const Named* st, std::string_view sql, std::span<const Param> args) {
  ahead_numbers_++;
  if (Error e = Send(ctx, st, sql, args, Kind::kAhead)) return e;
  ahead_.push_back({.number = ahead_numbers_,
                    .statement = std::string(st ? st->name : sql),
                    .args = std::vector<Param>(args.begin(), args.end())});
  return ErrReadAhead;
}

std::optional<Result<std::shared_ptr<const ResultSet>>> Pipeline::TakeAhead(const Context& ctx, const Named* st,
                                                                            std::string_view sql,
                                                                            std::span<const Param> args) {
  if (ahead_.empty()) return std::nullopt;
  const std::string_view statement = st ? st->name : sql;
  auto it = std::find_if(ahead_.begin(), ahead_.end(),
                         [&](const Ahead& a) { return a.statement == statement && SameArgs(args, a.args); });
  // Another statement: it is sent, which drops what was read ahead and not
  // asked for (its answers, still under way, are read and thrown away).
  if (it == ahead_.end()) return std::nullopt;
  if (!it->arrived) {
    if (Error e = Sync(ctx)) return Result<std::shared_ptr<const ResultSet>>(e);
    it = std::find_if(ahead_.begin(), ahead_.end(),
                      [&](const Ahead& a) { return a.statement == statement && SameArgs(args, a.args); });
    if (it == ahead_.end() || !it->arrived) {
      return Result<std::shared_ptr<const ResultSet>>(Error::New("dbx: a statement read ahead gave no result"));
    }
  }
  std::shared_ptr<const ResultSet> answer = std::move(it->answer);
  ahead_.erase(it);
  return Result<std::shared_ptr<const ResultSet>>(std::move(answer));
}

Result<std::shared_ptr<const ResultSet>> Pipeline::Answer(const Context& ctx, const Named* st, std::string_view sql,
                                                          std::span<const Param> args) {
  if (announcing_) return SendAhead(ctx, st, sql, args);
  if (auto kept = TakeAhead(ctx, st, sql, args)) return std::move(*kept);
  if (Error e = Send(ctx, st, sql, args, Kind::kAnswer)) return e;
  return Drain(ctx, true);
}

Result<int64_t> Pipeline::Exec(const Context& ctx, std::string_view sql, std::span<const Param> args) {
  if (announcing_) return Error::New("dbx: only reads go ahead");
  if (Error e = Send(ctx, nullptr, sql, args, Kind::kAnswer)) return e;
  auto r = Drain(ctx, true);
  if (!r.ok()) return r.error();
  return RowsTouched(**r);
}

Result<Rows> Pipeline::Query(const Context& ctx, std::string_view sql, std::span<const Param> args) {
  auto r = Answer(ctx, nullptr, sql, args);
  if (!r.ok()) return r.error();
  return Rows(std::move(*r));
}

Row Pipeline::QueryRow(const Context& ctx, std::string_view sql, std::span<const Param> args) {
  return FirstRow(Query(ctx, sql, args));
}

Result<Stmt> Pipeline::Prepare(const Context&, std::string_view) {
  return Error::New("dbx: statements are not described in a pipeline");
}

Result<int64_t> Pipeline::Exec(const Context& ctx, const Named& st, std::span<const Param> args) {
  if (announcing_) return Error::New("dbx: only reads go ahead");
  if (ReportsNothing(st.sql)) {
    if (Error e = Send(ctx, &st, st.sql, args, Kind::kDeferred)) return e;
    deferred_++;
    return int64_t{0};
  }
  if (Error e = Send(ctx, &st, st.sql, args, Kind::kAnswer)) return e;
  auto r = Drain(ctx, true);
  if (!r.ok()) return r.error();
  return RowsTouched(**r);
}

Result<Rows> Pipeline::Query(const Context& ctx, const Named& st, std::span<const Param> args) {
  auto r = Answer(ctx, &st, st.sql, args);
  if (!r.ok()) return r.error();
  return Rows(std::move(*r));
}

Row Pipeline::QueryRow(const Context& ctx, const Named& st, std::span<const Param> args) {
  return FirstRow(Query(ctx, st, args));
}

void ReadAhead(const Context& ctx, DBTX& db, const std::function<void()>& announce) {
  if (auto* p = dynamic_cast<Pipeline*>(&db)) p->ReadAhead(ctx, announce);
}

}  // namespace daze::dbx
