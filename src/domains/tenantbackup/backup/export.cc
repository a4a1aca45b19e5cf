// Export and Describe: the census of one snapshot, then the archive written
// front to back.
#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "base/core/text.h"
#include "data/dbx/tx.h"
#include "domains/tenantbackup/backup/internal.h"
#include "sandbox/proc/proc.h"

namespace daze::backup {
namespace {

constexpr size_t kCopyBuffer = 256 * 1024;
constexpr auto kCancelGrace = std::chrono::seconds(5);

// What a census of the database and the blob store found.
struct Stamped {
  Manifest manifest;
  std::vector<std::string> tables;
  std::vector<std::string> digests;  // byte order
  std::vector<int64_t> sizes;        // of the digests' files; -1 when missing
  std::vector<std::string> missing;  // byte order
};

std::optional<int64_t> ToInt64(std::string_view s) {
  int64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return n;
}

Result<int64_t> Scalar(const Context& ctx, dbx::DBTX& q, std::string_view sql) {
  dbx::Row row = q.QueryRow(ctx, sql);
  if (row.Err()) return row.Err();
  auto n = ToInt64(row.rows().Value(0));
  if (!n) return Errorf("{}: not an integer: {}", sql, row.rows().Value(0));
  return *n;
}

Result<std::vector<std::string>> scanStrings(const Context& ctx, dbx::DBTX& q, std::string_view sql) {
  DAZE_ASSIGN_OR_RETURN(dbx::Rows rows, q.Query(ctx, sql));
  std::vector<std::string> out;
  while (rows.Next()) out.emplace_back(rows.Value(0));
  return out;
}

Error sequenceValues(const Context& ctx, dbx::DBTX& q, Manifest* m) {
  DAZE_ASSIGN_OR_RETURN(dbx::Rows rows,
                        q.Query(ctx,
                                "SELECT sequencename, last_value FROM pg_sequences "
                                "WHERE schemaname = 'public' AND last_value IS NOT NULL ORDER BY sequencename"));
  while (rows.Next()) {
    std::string name(rows.Value(0));
    if (excludedSequence(name)) continue;
    auto n = ToInt64(rows.Value(1));
    if (!n) return Errorf("sequence {}: last value {} is not an integer", name, rows.Value(1));
    m->Sequences[name] = *n;
  }
  return {};
}

Error capture(const Context& ctx, dbx::DBTX& q, const std::vector<std::string>& tables, Manifest* m) {
  DAZE_RETURN_IF_ERROR(tableCounts(ctx, q, tables, &m->TableCounts));
  struct Figure {
    int64_t* out;
    std::string_view sql;
  };
  const Figure figures[] = {
      {&m->GooseVersion, "SELECT COALESCE(max(version_id), 0) FROM goose_db_version"},
      {&m->AuditMaxSeq, "SELECT COALESCE(max(seq), 0) FROM audit_log"},
      {&m->ActiveEmployees, "SELECT count(*) FROM employee WHERE deleted_at IS NULL"},
      {&m->IssuedDocuments,
       "SELECT count(*) FROM document d JOIN document_owner o ON o.document_id = d.id "
       "WHERE d.issued_at IS NOT NULL AND o.deleted_at IS NULL"},
      {&m->PGMajor, "SELECT current_setting('server_version_num')::bigint / 10000"},
  };
  for (const Figure& f : figures) {
    DAZE_ASSIGN_OR_RETURN(*f.out, Scalar(ctx, q, f.sql));
  }
  return sequenceValues(ctx, q, m);
}

Result<Stamped> stamp(const Context& ctx, dbx::DBTX& q, const Options& opts) {
  Stamped s;
  DAZE_ASSIGN_OR_RETURN(s.tables, archiveTables(ctx, q));
  s.manifest.FormatVersion = kFormatVersion;
  if (Error e = capture(ctx, q, s.tables, &s.manifest)) return Wrap(e, "capture manifest");
  Manifest& m = s.manifest;
  m.TenantSlug = opts.Slug;
  m.BinaryVersion = opts.BinaryVersion;
  m.CreatedAt = std::chrono::duration_cast<std::chrono::milliseconds>(Now().time_since_epoch()).count();
  m.SecretKeyFingerprint = keyFingerprint(opts.SecretKey);
  if (dumpUnavailable(opts.DumpDSN).empty()) m.Payloads.push_back("db.dump");
  m.Payloads.push_back("csv");

  DAZE_ASSIGN_OR_RETURN(s.digests, scanStrings(ctx, q,
                                               "SELECT sha256 FROM blob UNION SELECT attachment_sha256 "
                                               "FROM mail_dispatch WHERE attachment_sha256 IS NOT NULL"));
  std::sort(s.digests.begin(), s.digests.end());
  s.digests.erase(std::unique(s.digests.begin(), s.digests.end()), s.digests.end());
  m.BlobsReferenced = static_cast<int64_t>(s.digests.size());
  for (const std::string& d : s.digests) {
    Result<int64_t> size = opts.Blobs->Stat(ctx, d);
    if (size.ok()) {
      s.sizes.push_back(*size);
      continue;
    }
    if (!Is(size.error(), blob::ErrNotFound)) return size.error();
    s.sizes.push_back(-1);
    s.missing.push_back(d);
    ++m.BlobsMissing;
  }
  return s;
}

Result<std::map<std::string, std::vector<std::string>>> tableColumns(const Context& ctx, dbx::DBTX& q) {
  DAZE_ASSIGN_OR_RETURN(dbx::Rows rows, q.Query(ctx,
                                                "SELECT table_name, column_name FROM information_schema.columns "
                                                "WHERE table_schema = 'public' AND is_generated <> 'ALWAYS' "
                                                "ORDER BY table_name, ordinal_position"));
  std::map<std::string, std::vector<std::string>> out;
  while (rows.Next()) out[std::string(rows.Value(0))].emplace_back(rows.Value(1));
  return out;
}

// A descriptor closed on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Error WriteAll(int fd, std::string_view data) { return zipx::FdSink(fd).Write(data); }

// Runs a COPY ... TO STDOUT on the connection and writes what it sends into
// `fd`. The connection is in non-blocking mode; the context's end cancels the
// statement on the server.
Error copyTo(const Context& ctx, PGconn* conn, const std::string& sql, int fd) {
  if (PQsendQuery(conn, sql.c_str()) != 1) return Errorf("send: {}", TrimSpace(PQerrorMessage(conn)));
  const int sock = PQsocket(conn);
  auto wait = [&](short events) {
    pollfd p{sock, events, 0};
    ::poll(&p, 1, 100);
  };
  for (;;) {
    int rc = PQflush(conn);
    if (rc == 0) break;
    if (rc < 0) return Errorf("send: {}", TrimSpace(PQerrorMessage(conn)));
    wait(POLLOUT | POLLIN);
    if (ctx.Err()) return ctx.Err();
  }

  // The server's first answer opens the COPY (or refuses the statement).
  for (;;) {
    if (PQconsumeInput(conn) != 1) return Errorf("{}", TrimSpace(PQerrorMessage(conn)));
    if (!PQisBusy(conn)) break;
    if (Error e = ctx.Err()) {
      CancelServer(conn);
      return e;
    }
    wait(POLLIN);
  }
  {
    PGresult* r = PQgetResult(conn);
    const ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    Error e;
    if (st != PGRES_COPY_OUT) e = Errorf("{}", TrimSpace(r ? PQresultErrorMessage(r) : PQerrorMessage(conn)));
    PQclear(r);
    if (e) {
      while (PGresult* rest = PQgetResult(conn)) PQclear(rest);
      return e;
    }
  }

  std::string buf;
  buf.reserve(kCopyBuffer + 64 * 1024);
  bool cancelled = false;
  Clock::time_point cancelled_at{};
  // After a cancel request the server ends the COPY promptly; one that does
  // not is given up (the connection is then discarded, not reused).
  auto given_up = [&] { return cancelled && Clock::now() - cancelled_at > kCancelGrace; };
  Error ctx_err;
  Error write_err;
  auto give_up_error = [&] {
    if (Error e = ctx.Err()) return e;
    if (write_err) return write_err;
    return Error::New("the server did not end the copy after it was cancelled");
  };
  for (;;) {
    char* row = nullptr;
    int n = PQgetCopyData(conn, &row, 1);
    if (n > 0) {
      if (!write_err) buf.append(row, static_cast<size_t>(n));
      PQfreemem(row);
      if (buf.size() >= kCopyBuffer && !write_err) {
        write_err = WriteAll(fd, buf);
        buf.clear();
        if (write_err && !cancelled) {
          // Nothing more can be stored: stop the server sending.
          CancelServer(conn);
          cancelled = true;
          cancelled_at = Clock::now();
        }
      }
      continue;
    }
    if (n == -1) break;  // COPY done; the result follows
    if (n == -2) return Errorf("{}", TrimSpace(PQerrorMessage(conn)));
    // Nothing buffered: wait for the socket, watching the context.
    if (!cancelled && ctx.Err()) {
      ctx_err = ctx.Err();
      CancelServer(conn);
      cancelled = true;
      cancelled_at = Clock::now();
    }
    if (given_up()) return give_up_error();
    wait(POLLIN);
    if (PQconsumeInput(conn) != 1) return Errorf("{}", TrimSpace(PQerrorMessage(conn)));
  }
  Error result_err;
  for (;;) {
    while (PQisBusy(conn)) {
      if (ctx.Err() && !cancelled) {
        cancelled = true;
        cancelled_at = Clock::now();
      }
      if (given_up()) return give_up_error();
      wait(POLLIN);
      if (PQconsumeInput(conn) != 1) return Errorf("{}", TrimSpace(PQerrorMessage(conn)));
    }
    PGresult* r = PQgetResult(conn);
    if (!r) break;
    if (PQresultStatus(r) != PGRES_COMMAND_OK && !result_err) {
      result_err = Errorf("{}", TrimSpace(PQresultErrorMessage(r)));
    }
    PQclear(r);
  }
  if (ctx_err) return ctx_err;
  if (write_err) return write_err;
  if (result_err) return result_err;
  if (!buf.empty()) return WriteAll(fd, buf);
  return {};
}

Error copyTableOut(const Context& ctx, dbx::Tx& tx, const std::string& table, const std::vector<std::string>& columns,
                   const std::string& path) {
  Fd f;
  f.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (f.fd < 0) return Errorf("create {}: {}", path, strerror(errno));
  const std::string sql =
      fmt::format("COPY {} ({}) TO STDOUT (FORMAT csv, HEADER)", quoteIdent(table), quoteIdents(columns));
  Error e = tx.Raw(ctx, [&](PGconn* conn) { return copyTo(ctx, conn, sql, f.fd); });
  if (e) return Wrapf(e, "copy out {}", table);
  int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return Errorf("close {}: {}", path, strerror(errno));
  return {};
}

// Copies an open file into the current entry.
Error CopyFile(const Context& ctx, int fd, zipx::Writer& w, std::string& buf) {
  for (;;) {
    if (Error e = ctx.Err()) return e;
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errorf("read: {}", strerror(errno));
    }
    if (n == 0) return {};
    DAZE_RETURN_IF_ERROR(w.Write(std::string_view(buf.data(), static_cast<size_t>(n))));
  }
}

Error writeFileEntry(const Context& ctx, zipx::Writer& w, std::string_view name, zipx::Method method,
                     const std::string& path, std::string& buf) {
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return Errorf("open {}: {}", path, strerror(errno));
  struct stat st;
  if (::fstat(f.fd, &st) != 0) return Errorf("stat {}: {}", path, strerror(errno));
  DAZE_RETURN_IF_ERROR(w.Create(name, method, static_cast<uint64_t>(st.st_size)));
  return CopyFile(ctx, f.fd, w, buf);
}

Error writeBlobEntry(const Context& ctx, zipx::Writer& w, const blob::Store& store, const std::string& digest,
                     int64_t size, std::string& buf) {
  DAZE_ASSIGN_OR_RETURN(blob::Reader r, store.Open(ctx, digest));
  DAZE_RETURN_IF_ERROR(w.Create(blobEntryName(digest), zipx::Method::kStore,
                                size >= 0 ? std::optional<uint64_t>(size) : std::nullopt));
  return CopyFile(ctx, r.fd(), w, buf);
}

}  // namespace

Error tableCounts(const Context& ctx, dbx::DBTX& q, const std::vector<std::string>& tables,
                  std::map<std::string, int64_t>* out) {
  for (const std::string& t : tables) {
    DAZE_ASSIGN_OR_RETURN(int64_t n, Scalar(ctx, q, "SELECT count(*) FROM public." + quoteIdent(t)));
    (*out)[t] = n;
  }
  return {};
}

bool excludedSequence(std::string_view name) {
  return name.starts_with("river_") || name.starts_with("goose_db_version_");
}

namespace {

// What an export read from its snapshot: the census, and the dump and every
// table's rows in files of the temporary directory.
struct Spooled {
  Stamped stamped;
  std::string dump_path;               // empty without a dump
  std::vector<std::string> csv_paths;  // one per table of stamped.tables
};

// Everything the archive needs from the database, read inside the snapshot
// `tx` into files in `tmp_dir`: the answer is written from them once the
// connection is back in the pool, so the pace of the archive's reader never
// holds one.
Result<Spooled> spoolSnapshot(const Context& ctx, dbx::Tx& tx, const Options& opts, const std::string& tmp_dir) {
  Spooled out;
  DAZE_ASSIGN_OR_RETURN(out.stamped, stamp(ctx, tx, opts));
  const Stamped& s = out.stamped;
  if (!s.missing.empty()) {
    std::string names;
    for (size_t i = 0; i < s.missing.size() && i < 3; ++i) {
      if (i > 0) names += ", ";
      names += s.missing[i];
    }
    return Errorf("{} referenced blobs missing from disk ({})", s.missing.size(), names);
  }
  DAZE_ASSIGN_OR_RETURN(auto columns, tableColumns(ctx, tx));
  // Checked before the first byte, so a caller never receives a cut archive
  // for it.
  for (const std::string& table : s.tables) {
    auto cols = columns.find(table);
    if (cols == columns.end() || cols->second.empty()) return Errorf("table {} has no readable columns", table);
  }

  if (s.manifest.HasPayload("db.dump")) {
    dbx::Row row = tx.QueryRow(ctx, "SELECT pg_export_snapshot()");
    if (row.Err()) return Wrap(row.Err(), "export snapshot");
    const std::string snapshot(row.rows().Value(0));
    out.dump_path = tmp_dir + "/db.dump";
    DAZE_RETURN_IF_ERROR(runPGDump(ctx, opts.DumpDSN, snapshot, out.dump_path));
  }
  // Files named by position: a table's name may hold any character.
  for (size_t i = 0; i < s.tables.size(); ++i) {
    out.csv_paths.push_back(fmt::format("{}/table-{}.csv", tmp_dir, i));
    DAZE_RETURN_IF_ERROR(copyTableOut(ctx, tx, s.tables[i], columns[s.tables[i]], out.csv_paths.back()));
  }
  return out;
}

// The archive, front to back, from what spoolSnapshot read and from the blob
// store; each file is removed once it is in the archive.
Result<Manifest> writeArchive(const Context& ctx, Sink& sink, const Options& opts, const Spooled& sp) {
  const Stamped& s = sp.stamped;
  const Manifest& m = s.manifest;
  zipx::Writer w(sink, m.CreatedAt / 1000);
  std::string buf(kCopyBuffer, '\0');
  DAZE_RETURN_IF_ERROR(w.Create("manifest.json", zipx::Method::kDeflate));
  DAZE_RETURN_IF_ERROR(w.Write(marshalManifest(m)));
  if (!sp.dump_path.empty()) {
    DAZE_RETURN_IF_ERROR(writeFileEntry(ctx, w, "db.dump", zipx::Method::kStore, sp.dump_path, buf));
    std::filesystem::remove(sp.dump_path);
  }
  for (size_t i = 0; i < s.digests.size(); ++i) {
    DAZE_RETURN_IF_ERROR(writeBlobEntry(ctx, w, *opts.Blobs, s.digests[i], s.sizes[i], buf));
  }
  for (size_t i = 0; i < s.tables.size(); ++i) {
    DAZE_RETURN_IF_ERROR(
        writeFileEntry(ctx, w, "data/" + s.tables[i] + ".csv", zipx::Method::kDeflate, sp.csv_paths[i], buf));
    std::filesystem::remove(sp.csv_paths[i]);
  }
  DAZE_RETURN_IF_ERROR(w.Close());
  return m;
}

}  // namespace

Result<Manifest> Export(const Context& ctx, Sink& sink, const Options& opts) {
  if (!opts.DB) return Error::New("export needs a database");
  if (!opts.Blobs) return Error::New("export needs a blob store");
  ScopedDir tmp;
  DAZE_ASSIGN_OR_RETURN(tmp.path, proc::MakeTempDir("nuv-export-"));

  // Read only: never committed; the connection goes back with the rollback,
  // before the first byte of the archive is written.
  bool began = false;
  Result<Spooled> sp = dbx::InTx(
      ctx, *opts.DB,
      {.name = "backup.export", .isolation = dbx::Isolation::kRepeatableRead, .read_only = true, .discard = true},
      [&](dbx::Tx& tx) -> Result<Spooled> {
        began = true;
        return spoolSnapshot(ctx, tx, opts, tmp.path);
      });
  if (!sp.ok()) return began ? sp.error() : Wrap(sp.error(), "begin snapshot");
  return writeArchive(ctx, sink, opts, *sp);
}

Result<Manifest> Describe(const Context& ctx, const Options& opts) {
  if (!opts.DB) return Error::New("describe needs a database");
  if (!opts.Blobs) return Error::New("describe needs a blob store");
  DAZE_ASSIGN_OR_RETURN(Stamped s, stamp(ctx, *opts.DB, opts));
  return s.manifest;
}

}  // namespace daze::backup
