// The data script of a dump, checked line by line and run on one connection.
#include <libpq-fe.h>
#include <poll.h>

#include <array>
#include <charconv>
#include <cstdlib>

#include "base/core/text.h"
#include "domains/tenantbackup/backup/internal.h"

namespace daze::backup {

namespace {

// A statement line of a data script is short; anything longer is not one.
constexpr size_t kMaxLine = 1 << 20;
constexpr size_t kCopyChunk = 256 * 1024;

// The settings pg_restore writes before the data, each with the form that
// ends with the transaction.
struct Setting {
  std::string_view line, local;
};
constexpr std::array<Setting, 10> kPreamble = {{
    {"SET statement_timeout = 0;", "SET LOCAL statement_timeout = 0"},
    {"SET lock_timeout = 0;", "SET LOCAL lock_timeout = 0"},
    {"SET idle_in_transaction_session_timeout = 0;", "SET LOCAL idle_in_transaction_session_timeout = 0"},
    {"SET client_encoding = 'UTF8';", "SET LOCAL client_encoding = 'UTF8'"},
    {"SET standard_conforming_strings = on;", "SET LOCAL standard_conforming_strings = on"},
    {"SELECT pg_catalog.set_config('search_path', '', false);",
     "SELECT pg_catalog.set_config('search_path', '', true)"},
    {"SET check_function_bodies = false;", "SET LOCAL check_function_bodies = false"},
    {"SET xmloption = content;", "SET LOCAL xmloption = content"},
    {"SET client_min_messages = warning;", "SET LOCAL client_min_messages = warning"},
    {"SET row_security = off;", "SET LOCAL row_security = off"},
}};

Error ConnError(PGconn* conn) { return Error::New(std::string(TrimSpace(PQerrorMessage(conn)))); }

// A failed statement's error. Rows or values that the target refuses (data
// exceptions, integrity violations) come from the archive: a refusal.
Error ResultError(const PGresult* r, PGconn* conn) {
  if (!r) return ConnError(conn);
  std::string text(TrimSpace(PQresultErrorMessage(r)));
  const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  const std::string_view cls = state ? std::string_view(state).substr(0, 2) : std::string_view();
  if (cls == "22" || cls == "23") return unfit("{}", text);
  return Error::New(std::move(text));
}

// Waits a little for the socket; the context's end cancels the statement.
Error Wait(const Context& ctx, PGconn* conn, short events) {
  if (Error e = ctx.Err()) {
    CancelServer(conn);
    return e;
  }
  pollfd p{PQsocket(conn), events, 0};
  ::poll(&p, 1, 100);
  if ((p.revents & POLLIN) != 0 && PQconsumeInput(conn) != 1) return ConnError(conn);
  return {};
}

Error Flush(const Context& ctx, PGconn* conn) {
  for (;;) {
    int rc = PQflush(conn);
    if (rc == 0) return {};
    if (rc < 0) return ConnError(conn);
    DAZE_RETURN_IF_ERROR(Wait(ctx, conn, POLLOUT | POLLIN));
  }
}

// The next result of the running statement; nullptr at its end.
Result<PGresult*> NextResult(const Context& ctx, PGconn* conn) {
  if (PQconsumeInput(conn) != 1) return ConnError(conn);
  while (PQisBusy(conn)) DAZE_RETURN_IF_ERROR(Wait(ctx, conn, POLLIN));
  return PQgetResult(conn);
}

// Reads the statement's results to its end; the first failure is returned.
Error Drain(const Context& ctx, PGconn* conn) {
  Error first;
  for (;;) {
    DAZE_ASSIGN_OR_RETURN(PGresult * r, NextResult(ctx, conn));
    if (!r) return first;
    const ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && !first) first = ResultError(r, conn);
    PQclear(r);
  }
}

Error Run(const Context& ctx, PGconn* conn, std::string_view sql, const std::vector<std::string>& params = {}) {
  std::string text(sql);
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  if (PQsendQueryParams(conn, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                        nullptr, 0) != 1) {
    return ConnError(conn);
  }
  DAZE_RETURN_IF_ERROR(Flush(ctx, conn));
  return Drain(ctx, conn);
}

// An identifier as pg_dump writes it: lower-case letters, digits and "_"
// bare, anything else in double quotes with inner quotes doubled. Consumes
// it from `s`.
std::optional<std::string> Ident(std::string_view& s) {
  std::string out;
  if (s.starts_with('"')) {
    size_t i = 1;
    for (;;) {
      size_t q = s.find('"', i);
      if (q == std::string_view::npos) return std::nullopt;
      out.append(s.substr(i, q - i));
      if (q + 1 < s.size() && s[q + 1] == '"') {
        out.push_back('"');
        i = q + 2;
        continue;
      }
      s.remove_prefix(q + 1);
      break;
    }
    if (out.empty()) return std::nullopt;
    return out;
  }
  size_t i = 0;
  while (i < s.size() && ((s[i] >= 'a' && s[i] <= 'z') || s[i] == '_' || (i > 0 && s[i] >= '0' && s[i] <= '9'))) ++i;
  if (i == 0) return std::nullopt;
  out = std::string(s.substr(0, i));
  s.remove_prefix(i);
  return out;
}

bool Eat(std::string_view& s, std::string_view prefix) {
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

}  // namespace

void CancelServer(pg_conn* conn) {
  if (PGcancel* c = PQgetCancel(conn)) {
    char errbuf[256];
    PQcancel(c, errbuf, sizeof errbuf);
    PQfreeCancel(c);
  }
}

ScriptLoader::ScriptLoader(const Context& ctx, pg_conn* conn, const LoadTargets& targets)
    : ctx_(ctx), conn_(conn), targets_(targets) {}

ScriptLoader::~ScriptLoader() = default;

Error ScriptLoader::Feed(std::string_view piece) {
  size_t i = 0;
  const size_t n = piece.size();
  while (i < n) {
    if (!in_copy_) {
      const size_t nl = piece.find('\n', i);
      if (nl == std::string_view::npos) {
        if (pending_.size() + (n - i) > kMaxLine) return ErrScriptRefused;
        pending_.append(piece.substr(i));
        return {};
      }
      Error e;
      if (pending_.empty()) {
        e = Statement(piece.substr(i, nl - i));
      } else {
        pending_.append(piece.substr(i, nl - i));
        std::string line = std::move(pending_);
        pending_.clear();
        e = Statement(line);
      }
      if (e) return e;
      i = nl + 1;
      continue;
    }
    if (line_start_) {
      // A row line that may be the end marker "\.".
      static constexpr std::string_view kEnd = "\\.\n";
      while (i < n && marker_.size() < kEnd.size() && piece[i] == kEnd[marker_.size()]) marker_.push_back(piece[i++]);
      if (marker_ == kEnd) {
        marker_.clear();
        DAZE_RETURN_IF_ERROR(EndCopy());
        continue;
      }
      if (i == n) return {};
      DAZE_RETURN_IF_ERROR(Send(marker_));
      marker_.clear();
      line_start_ = false;
    }
    // Whole rows at once: up to the end marker's line, else up to the last
    // line end of the piece (the line after it may begin the marker).
    size_t end = piece.find("\n\\.\n", i);
    if (end == std::string_view::npos) end = piece.rfind('\n');
    if (end == std::string_view::npos || end < i) {
      DAZE_RETURN_IF_ERROR(Send(piece.substr(i)));
      return {};
    }
    DAZE_RETURN_IF_ERROR(Send(piece.substr(i, end + 1 - i)));
    line_start_ = true;
    i = end + 1;
  }
  return {};
}

Error ScriptLoader::Finish() {
  if (in_copy_ || !pending_.empty()) return unfit("archive dump ends in the middle of a statement");
  return {};
}

void ScriptLoader::Abort() {
  if (!in_copy_) return;
  in_copy_ = false;
  copybuf_.clear();
  // Bounded on its own: the caller's context may be the reason for the end.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(10));
  for (;;) {
    int rc = PQputCopyEnd(conn_, "restore abandoned");
    if (rc != 0 || Wait(ctx, conn_, POLLOUT | POLLIN)) break;
  }
  if (!Flush(ctx, conn_)) (void)Drain(ctx, conn_);
  cancel();
}

Error ScriptLoader::Statement(std::string_view line) {
  if (line.empty() || line.starts_with("--")) return {};
  if (line.starts_with("\\restrict ") || line.starts_with("\\unrestrict ")) return {};
  for (const Setting& s : kPreamble) {
    if (line == s.line) return Run(ctx_, conn_, s.local);
  }
  if (line.starts_with("COPY ")) return Copy(line);
  if (line.starts_with("SELECT pg_catalog.setval(")) return Setval(line);
  return ErrScriptRefused;
}

Error ScriptLoader::Copy(std::string_view line) {
  std::string_view s = line;
  if (!Eat(s, "COPY public.")) return ErrScriptRefused;
  std::optional<std::string> table = Ident(s);
  if (!table || !Eat(s, " ")) return ErrScriptRefused;
  auto known = targets_.columns.find(*table);
  if (known == targets_.columns.end()) return ErrScriptRefused;
  std::vector<std::string> columns;
  if (Eat(s, "(")) {
    for (;;) {
      std::optional<std::string> col = Ident(s);
      if (!col || !known->second.contains(*col)) return ErrScriptRefused;
      columns.push_back(std::move(*col));
      if (Eat(s, ")")) break;
      if (!Eat(s, ", ")) return ErrScriptRefused;
    }
  }
  if (s != " FROM stdin;") return ErrScriptRefused;

  std::string sql = "COPY public." + quoteIdent(*table);
  if (!columns.empty()) sql += " (" + quoteIdents(columns) + ")";
  sql += " FROM STDIN";
  if (PQsendQuery(conn_, sql.c_str()) != 1) return ConnError(conn_);
  DAZE_RETURN_IF_ERROR(Flush(ctx_, conn_));
  DAZE_ASSIGN_OR_RETURN(PGresult * r, NextResult(ctx_, conn_));
  const ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  Error e;
  if (st != PGRES_COPY_IN) e = ResultError(r, conn_);
  PQclear(r);
  if (e) {
    (void)Drain(ctx_, conn_);
    return Wrapf(e, "load {}", *table);
  }
  in_copy_ = true;
  line_start_ = true;
  copy_table_ = *table;
  return {};
}

Error ScriptLoader::Setval(std::string_view line) {
  std::string_view s = line;
  if (!Eat(s, "SELECT pg_catalog.setval('")) return ErrScriptRefused;
  // The literal's text, inner single quotes doubled.
  std::string name;
  for (;;) {
    size_t q = s.find('\'');
    if (q == std::string_view::npos) return ErrScriptRefused;
    name.append(s.substr(0, q));
    s.remove_prefix(q + 1);
    if (!Eat(s, "'")) break;
    name.push_back('\'');
  }
  std::string_view n = name;
  if (!Eat(n, "public.")) return ErrScriptRefused;
  std::optional<std::string> seq = Ident(n);
  if (!seq || !n.empty()) return ErrScriptRefused;
  // The dump carries the migration table's and the job queue's sequences
  // too; the target keeps its own.
  const bool skip = excludedSequence(*seq);
  if (!skip && !targets_.sequences.contains(*seq)) return ErrScriptRefused;
  if (!Eat(s, ", ")) return ErrScriptRefused;
  int64_t value = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc()) return ErrScriptRefused;
  s.remove_prefix(static_cast<size_t>(p - s.data()));
  std::string called;
  if (s == ", true);") {
    called = "true";
  } else if (s == ", false);") {
    called = "false";
  } else {
    return ErrScriptRefused;
  }
  if (skip) return {};
  Error e = Run(ctx_, conn_, "SELECT pg_catalog.setval($1::regclass, $2::bigint, $3::boolean)",
                {"public." + quoteIdent(*seq), std::to_string(value), called});
  return Wrapf(e, "set sequence {}", *seq);
}

Error ScriptLoader::Send(std::string_view data) {
  copybuf_.append(data);
  if (copybuf_.size() < kCopyChunk) return {};
  return PutPending();
}

Error ScriptLoader::PutPending() {
  size_t off = 0;
  while (off < copybuf_.size()) {
    const size_t len = std::min(copybuf_.size() - off, kCopyChunk);
    int rc = PQputCopyData(conn_, copybuf_.data() + off, static_cast<int>(len));
    if (rc < 0) return Wrapf(ConnError(conn_), "load {}", copy_table_);
    if (rc == 0) {
      DAZE_RETURN_IF_ERROR(Wait(ctx_, conn_, POLLOUT | POLLIN));
      continue;
    }
    off += len;
  }
  copybuf_.clear();
  // All of it out before more is queued: libpq's buffer stays small (it
  // moves what is left to its front after every partial send).
  return Flush(ctx_, conn_);
}

Error ScriptLoader::EndCopy() {
  DAZE_RETURN_IF_ERROR(PutPending());
  for (;;) {
    int rc = PQputCopyEnd(conn_, nullptr);
    if (rc < 0) return Wrapf(ConnError(conn_), "load {}", copy_table_);
    if (rc == 1) break;
    DAZE_RETURN_IF_ERROR(Wait(ctx_, conn_, POLLOUT | POLLIN));
  }
  DAZE_RETURN_IF_ERROR(Flush(ctx_, conn_));
  in_copy_ = false;
  line_start_ = true;
  // The command tag counts the rows ("COPY 42").
  Error first;
  for (;;) {
    DAZE_ASSIGN_OR_RETURN(PGresult * r, NextResult(ctx_, conn_));
    if (!r) break;
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
      if (!first) first = ResultError(r, conn_);
    } else {
      loaded_[copy_table_] += std::strtoll(PQcmdTuples(r), nullptr, 10);
    }
    PQclear(r);
  }
  return Wrapf(first, "load {}", copy_table_);
}

}  // namespace daze::backup
