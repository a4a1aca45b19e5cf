// Import and Empty: every check of the archive and the target first, then
// the truncation and the load of the dump in one transaction, the blobs while
// it is still open, then its commit. A restore that fails takes back the blobs
// it stored.
#include <dirent.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/core/errors.h"
#include "base/core/text.h"
#include "data/tally/tally.h"
#include "data/dbx/migrate.h"
#include "data/dbx/tx.h"
#include "data/migrations/migrations.h"
#include "domains/tenantbackup/backup/internal.h"

namespace daze::backup {

const Error ErrNotEmpty = Error::New("target database already holds data");
const Error ErrUnfit = Error::New("archive does not fit this binary");
const Error ErrRestoreRunning = Error::New("a restore is already running");
// Declared after ErrUnfit in this file: it wraps it.
const Error ErrScriptRefused =
    Error::Wrapping("archive dump holds a statement a restore does not run", {ErrUnfit});

ScopedDir::~ScopedDir() {
  if (!path.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
}

namespace {

constexpr std::string_view kDump = "db.dump";
// The name of a restore's working directory in the temporary directory, before
// its unique part.
constexpr std::string_view kWorkPrefix = "nuv-import-";
// The key of the advisory lock that one restore holds on the database.
constexpr int64_t kRestoreLock = 0x6e75765f72657374;
// What the temporary directory keeps free beside a restore's files.
constexpr uint64_t kKeepFree = uint64_t{1} << 30;

// Tables whose rows a freshly migrated or started server has already (the
// search pruning keeps its one mark row from the migration on, the schema
// the digests of its definitions).
constexpr std::string_view kUncounted[] = {"audit_log",    "goose_db_version",      "lookup_group",     "lookup_value",
                                           "schema_definition", "search_document_prune", "setting"};

// One restore at a time in this process.
std::mutex restoreMu;

std::string literalList(std::vector<std::string_view> names) {
  std::sort(names.begin(), names.end());
  std::string out;
  for (std::string_view n : names) {
    if (!out.empty()) out += ", ";
    out += "'";
    for (char c : n) {
      if (c == '\'') out += '\'';
      out += c;
    }
    out += "'";
  }
  return out;
}

std::string populatedTablesSQL() {
  std::vector<std::string_view> names(std::begin(kUncounted), std::end(kUncounted));
  return "SELECT table_name FROM information_schema.tables "
         "WHERE table_schema = 'public' AND table_type = 'BASE TABLE' AND table_name NOT IN (" +
         literalList(names) +
         ") AND table_name NOT LIKE 'river\\_%' "
         "AND (xpath('/row/c/text()', query_to_xml(format("
         "'SELECT count(*) AS c FROM (SELECT 1 FROM public.%I LIMIT 1) probe', table_name), false, true, '')))[1]"
         "::text::int > 0 ORDER BY table_name";
}

// The counted tables that hold a row, in byte order.
Result<std::vector<std::string>> populatedTables(const Context& ctx, dbx::DBTX& db) {
  DAZE_ASSIGN_OR_RETURN(dbx::Rows rows, db.Query(ctx, populatedTablesSQL()));
  std::vector<std::string> out;
  while (rows.Next()) out.emplace_back(rows.Value(0));
  std::sort(out.begin(), out.end());
  return out;
}

Error notEmpty(const std::vector<std::string>& tables) {
  std::string names;
  for (size_t i = 0; i < tables.size() && i < 3; ++i) names += (i ? ", " : "") + tables[i];
  return Error::Wrapping(fmt::format("{} ({})", ErrNotEmpty.message(), names), {ErrNotEmpty});
}

// The version of the newest migration this program carries.
Result<int64_t> schemaVersion() {
  Result<std::vector<dbx::Migration>> files = dbx::ParseMigrations(migrations::Schema().migrations);
  if (!files.ok()) return Wrap(files.error(), "migration provider");
  if (files->empty()) return Error::New("migration provider: no migrations");
  return files->back().version;
}

Result<int64_t> scalar(const Context& ctx, dbx::DBTX& db, std::string_view sql) {
  dbx::Row row = db.QueryRow(ctx, sql);
  if (row.Err()) return row.Err();
  std::string_view v = row.rows().Value(0);
  int64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size()) return Errorf("{}: not an integer: {}", sql, v);
  return n;
}

// Whether the role may set the replication role, tried in a transaction
// that is rolled back.
Error replicationRight(const Context& ctx, dbx::Pool& db) {
  Result<int64_t> set = int64_t{0};
  DAZE_RETURN_IF_ERROR(dbx::InTx(ctx, db, {.name = "backup.replication_right", .discard = true}, [&](dbx::Tx& tx) {
    set = tx.Exec(ctx, "SET LOCAL session_replication_role = replica");
    return Error();
  }));
  if (set.ok()) return {};
  if (const PgError* pg = As<PgError>(set.error()); pg && pg->sqlstate == "42501") {
    return unfit("archive cannot be restored: the database role may not set session_replication_role");
  }
  return Wrap(set.error(), "try session_replication_role");
}

bool lowerHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "blobs/<2 hex>/<64 hex>" with the digest starting with the directory.
bool blobName(std::string_view name) {
  if (!name.starts_with("blobs/") || name.size() != 6 + 2 + 1 + 64) return false;
  std::string_view dir = name.substr(6, 2), digest = name.substr(9);
  return name[8] == '/' && lowerHex(dir) && lowerHex(digest) && digest.starts_with(dir);
}

// A name that stays inside the archive: relative, no "." or ".." element,
// no empty element, no backslash.
bool plainName(std::string_view name) {
  if (name.empty() || name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return false;
  }
  size_t start = 0;
  for (;;) {
    size_t slash = name.find('/', start);
    std::string_view el = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (el.empty() || el == "." || el == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// The entries a restore reads.
struct Entries {
  std::optional<zipx::EntryInfo> dump;
  size_t dump_index = 0;
  std::vector<std::pair<size_t, zipx::EntryInfo>> blobs;  // archive order
};

// Every entry's name and declared sizes (the reader has refused names that
// appear twice).
Result<Entries> listEntries(const zipx::Reader& archive) {
  Entries out;
  for (size_t i = 0; i < archive.Count(); ++i) {
    Result<zipx::EntryInfo> stat = archive.Stat(i);
    if (!stat.ok()) return unfitWhenBad(Wrap(stat.error(), "read archive"));
    zipx::EntryInfo info = std::move(*stat);
    const bool under_blobs = info.name.starts_with("blobs/");
    if (!plainName(info.name) || (under_blobs && !blobName(info.name))) {
      return unfit("archive entry {} is not part of a tenant archive", Quote(info.name));
    }
    if (Error e = archive.Check(i)) return unfitWhenBad(Wrap(e, "read archive"));
    if (info.name == kDump) {
      out.dump = info;
      out.dump_index = i;
    } else if (under_blobs) {
      out.blobs.emplace_back(i, std::move(info));
    }
  }
  return out;
}

// The temporary directory holds the dump and then one blob at a time.
Error checkSpace(const Entries& e) {
  uint64_t largest_blob = 0;
  for (const auto& [i, info] : e.blobs) largest_blob = std::max(largest_blob, info.size);
  const uint64_t need = std::max(e.dump ? e.dump->size : 0, largest_blob);
  const std::string dir = proc::TempDir();
  struct statvfs st;
  if (::statvfs(dir.c_str(), &st) != 0) return Errorf("statfs {}: {}", dir, strerror(errno));
  const uint64_t free = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  const uint64_t usable = free > kKeepFree ? free - kKeepFree : 0;
  if (need > usable) {
    return unfit("archive needs {} bytes in {}, which has {} bytes free beside its reserve of {}", need, dir,
                 usable, kKeepFree);
  }
  return {};
}

// A restore's working directory, locked (flock) for as long as it exists:
// the kernel drops the lock of a process that was killed, which marks its
// directory as abandoned. Removed with its content when it goes.
class WorkDir {
 public:
  WorkDir() = default;
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  ~WorkDir() {
    if (fd_ < 0) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    ::close(fd_);
  }

  Error Make(const std::string& parent) {
    // A sweep of another restore may take a directory between its creation
    // and its lock; then it is made anew.
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::string tmpl = parent + "/" + std::string(kWorkPrefix) + "XXXXXX";
      if (!::mkdtemp(tmpl.data())) return Errorf("mkdir {}: {}", tmpl, strerror(errno));
      int fd = ::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        if (errno == ENOENT) continue;
        return Errorf("open {}: {}", tmpl, strerror(errno));
      }
      struct stat st;
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
        ::close(fd);
        continue;
      }
      path_ = std::move(tmpl);
      fd_ = fd;
      return {};
    }
    return Errorf("mkdir {}/{}*: taken away while it was made", parent, kWorkPrefix);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// SHA-256 over pieces, as lower-case hex.
class Digest {
 public:
  Digest() : md_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(md_, EVP_sha256(), nullptr); }
  ~Digest() { EVP_MD_CTX_free(md_); }
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  void Update(std::string_view piece) { EVP_DigestUpdate(md_, piece.data(), piece.size()); }
  std::string Hex() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(md_, d, &n);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
      out.push_back(kHex[d[i] >> 4]);
      out.push_back(kHex[d[i] & 15]);
    }
    return out;
  }

 private:
  EVP_MD_CTX* md_;
};

// Copies one entry into a new file; the reader holds it to the size it
// declares and to its CRC. With `sha256`, the content's digest as well.
Error spoolEntry(const zipx::Reader& archive, size_t index, const zipx::EntryInfo& info, const std::string& path,
                 std::string* sha256 = nullptr) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Errorf("create {}: {}", path, strerror(errno));
  zipx::FdSink sink(fd);
  Digest digest;
  Error e = archive.Stream(index, [&](std::string_view piece) -> Error {
    if (sha256) digest.Update(piece);
    return sink.Write(piece);
  });
  if (e) {
    ::close(fd);
    return unfitWhenBad(Wrapf(e, "read {}", info.name));
  }
  if (::close(fd) != 0) return Errorf("close {}: {}", path, strerror(errno));
  if (sha256) *sha256 = digest.Hex();
  return {};
}

// The digest a blob entry is named by.
std::string blobDigest(std::string_view name) { return std::string(name.substr(name.rfind('/') + 1)); }

// Stores one blob entry unless the store holds it already; content that does
// not hash to the entry's name is refused before it is stored.
Error storeBlob(const Context& ctx, const zipx::Reader& archive, size_t index, const zipx::EntryInfo& info,
                const std::string& path, blob::Additions& added) {
  std::string digest;
  DAZE_RETURN_IF_ERROR(spoolEntry(archive, index, info, path, &digest));
  const std::string want = blobDigest(info.name);
  if (digest != want) return unfit("blob {} hashes to {}", want, digest);
  Result<blob::PutResult> put = added.PutFile(ctx, path, want);
  if (!put.ok()) return Wrapf(put.error(), "store {}", info.name);
  if (put->key != want) return Errorf("blob {} changed while it was stored", want);
  return {};
}

// A test of a restore killed while it stores blobs names a file here: once
// the first blob new to the store is in place the restore creates it and
// waits (a minute at most) before it goes on. Unset, nothing waits.
constexpr const char* kHoldAtBlobsEnv = "DAZE_TEST_RESTORE_HOLD_AT_BLOBS";
// The same once the load with its blobs has committed, before the restore
// keeps the blobs it added.
constexpr const char* kHoldAfterCommitEnv = "DAZE_TEST_RESTORE_HOLD_AFTER_COMMIT";

void holdAt(const Context& ctx, const char* env) {
  const char* marker = std::getenv(env);
  if (!marker || !*marker) return;
  if (int fd = ::open(marker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); fd >= 0) ::close(fd);
  const auto until = Clock::now() + std::chrono::minutes(1);
  while (!ctx.Err() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Every blob entry in the archive's order, one at a time through the spool
// file.
Result<int64_t> storeBlobs(const Context& ctx, const zipx::Reader& archive, const Entries& entries,
                           const std::string& dir, blob::Additions& added) {
  const std::string path = dir + "/blob";
  int64_t written = 0;
  bool held = false;
  for (const auto& [index, info] : entries.blobs) {
    if (Error e = ctx.Err()) return e;
    Error e = storeBlob(ctx, archive, index, info, path, added);
    std::filesystem::remove(path);
    if (e) return e;
    ++written;
    if (added.Added() == 1 && !held) {
      held = true;
      holdAt(ctx, kHoldAtBlobsEnv);
    }
  }
  return written;
}

// Whether a row of the target refers to the blob: then the restore that
// stored it had committed before it died. A target without the tables (not
// migrated yet) refers to none; the server parses a statement whole, so the
// tables are asked for before the statement that names them.
Result<bool> referenced(const Context& ctx, dbx::DBTX& db, std::string_view key) {
  dbx::Row tables = db.QueryRow(ctx,
                                "SELECT to_regclass('public.blob') IS NOT NULL "
                                "AND to_regclass('public.mail_dispatch') IS NOT NULL");
  if (tables.Err()) return Wrap(tables.Err(), "look up blob rows");
  if (tables.rows().Value(0) != "t") return false;
  const dbx::Param args[] = {{.value = std::string(key)}};
  dbx::Row row = db.QueryRow(ctx,
                             "SELECT EXISTS (SELECT 1 FROM public.blob WHERE sha256 = $1) "
                             "OR EXISTS (SELECT 1 FROM public.mail_dispatch WHERE attachment_sha256 = $1)",
                             args);
  if (row.Err()) return Wrap(row.Err(), "look up blob rows");
  return row.rows().Value(0) == "t";
}

// The columns and sequences the dump may load.
Result<LoadTargets> loadTargets(const Context& ctx, dbx::DBTX& db, const std::vector<std::string>& tables) {
  LoadTargets t;
  for (const std::string& name : tables) t.columns[name];
  DAZE_ASSIGN_OR_RETURN(dbx::Rows cols, db.Query(ctx,
                                                 "SELECT table_name, column_name FROM information_schema.columns "
                                                 "WHERE table_schema = 'public' AND is_generated <> 'ALWAYS'"));
  while (cols.Next()) {
    auto it = t.columns.find(std::string(cols.Value(0)));
    if (it != t.columns.end()) it->second.emplace(cols.Value(1));
  }
  DAZE_ASSIGN_OR_RETURN(dbx::Rows seqs,
                        db.Query(ctx, "SELECT sequencename FROM pg_sequences WHERE schemaname = 'public'"));
  while (seqs.Next()) {
    std::string name(seqs.Value(0));
    if (!excludedSequence(name)) t.sequences.insert(std::move(name));
  }
  return t;
}

// The truncation and the dump's rows, committed together or not at all;
// the rows each archived table holds then (all came from the dump).
// `before_commit` runs once the rows are in, inside the open transaction;
// its failure rolls the load back.
Error load(const Context& ctx, dbx::Pool& db, const std::vector<std::string>& tables, const std::string& dump_path,
           std::map<std::string, int64_t>* rows, const std::function<Error()>& before_commit) {
  // The commit's failure is told apart from the body's: only it is wrapped.
  bool body_ok = false;
  Error err = dbx::InTx(ctx, db, {.name = "backup.restore"}, [&](dbx::Tx& tx) -> Error {
    for (const std::string& sql : {std::string("SET LOCAL session_replication_role = replica"),
                                   fmt::format("SELECT pg_advisory_xact_lock({})", kRestoreLock)}) {
      if (Result<int64_t> r = tx.Exec(ctx, sql); !r.ok()) return r.error();
    }
    // Another restore may have finished while this one waited for the lock.
    DAZE_ASSIGN_OR_RETURN(std::vector<std::string> populated, populatedTables(ctx, tx));
    if (!populated.empty()) return notEmpty(populated);
    if (!tables.empty()) {
      std::string list;
      for (const std::string& t : tables) list += (list.empty() ? "public." : ", public.") + quoteIdent(t);
      if (Result<int64_t> r = tx.Exec(ctx, "TRUNCATE TABLE " + list + " RESTART IDENTITY"); !r.ok()) {
        return Wrap(r.error(), "clear target tables");
      }
    }
    DAZE_ASSIGN_OR_RETURN(LoadTargets targets, loadTargets(ctx, tx, tables));
    Error loaded = tx.Raw(ctx, [&](pg_conn* conn) -> Error {
      ScriptLoader loader(ctx, conn, targets);
      Error e = streamPGRestore(ctx, dump_path, [&](std::string_view piece) { return loader.Feed(piece); });
      if (!e) e = loader.Finish();
      if (e) {
        loader.Abort();
        return e;
      }
      for (const std::string& t : tables) {
        auto it = loader.loaded().find(t);
        (*rows)[t] = it == loader.loaded().end() ? 0 : it->second;
      }
      return e;
    });
    if (loaded) return loaded;
    // The lists' kept totals, which the load's triggers did not keep.
    DAZE_RETURN_IF_ERROR(tally::Rebuild(ctx, tx));
    DAZE_RETURN_IF_ERROR(before_commit());
    body_ok = true;
    return Error();
  });
  return body_ok ? Wrap(err, "commit restore") : err;
}

std::vector<std::string> compare(const std::map<std::string, int64_t>& loaded, int64_t blobs, const Manifest& m) {
  std::vector<std::string> out;
  for (const auto& [table, want] : m.TableCounts) {
    auto it = loaded.find(table);
    if (it == loaded.end()) {
      out.push_back(table + " is not in this schema");
    } else if (it->second != want) {
      out.push_back(fmt::format("{}: archive {}, restored {}", table, want, it->second));
    }
  }
  for (const auto& [table, n] : loaded) {
    if (n > 0 && !m.TableCounts.contains(table)) out.push_back(table + " is not in the archive");
  }
  if (blobs != m.BlobsReferenced) out.push_back(fmt::format("blobs: archive {}, restored {}", m.BlobsReferenced, blobs));
  return out;
}

}  // namespace

Result<bool> Empty(const Context& ctx, dbx::DBTX& db) {
  DAZE_ASSIGN_OR_RETURN(std::vector<std::string> populated, populatedTables(ctx, db));
  return populated.empty();
}

void RemoveAbandonedRestoreDirs(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (std::string_view(e->d_name).starts_with(kWorkPrefix)) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // A restore that runs holds the lock; nobody holds that of a killed one.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
    ::close(fd);
  }
}

Result<int64_t> RemoveAbandonedRestoreBlobs(const Context& ctx, dbx::DBTX& db, const blob::Store& store) {
  return blob::RollBackAbandoned(store, [&](std::string_view key) { return referenced(ctx, db, key); });
}

Result<Report> Import(const Context& ctx, int fd, uint64_t size, const Options& opts) {
  if (!opts.DB) return Error::New("import needs a database");
  if (!opts.Blobs) return Error::New("import needs a blob store");
  std::unique_lock lock(restoreMu, std::try_to_lock);
  if (!lock.owns_lock()) return ErrRestoreRunning;
  const std::string tmpdir = proc::TempDir();
  RemoveAbandonedRestoreDirs(tmpdir);
  if (Result<int64_t> r = RemoveAbandonedRestoreBlobs(ctx, *opts.DB, *opts.Blobs); !r.ok()) {
    return Wrap(r.error(), "remove what a killed restore stored");
  }

  // Checks; nothing changes before the load.
  DAZE_ASSIGN_OR_RETURN(std::vector<std::string> populated, populatedTables(ctx, *opts.DB));
  if (!populated.empty()) return notEmpty(populated);
  DAZE_ASSIGN_OR_RETURN(int64_t version, schemaVersion());
  struct stat st;
  if (::fstat(fd, &st) != 0) return Errorf("read archive: {}", strerror(errno));
  if (static_cast<uint64_t>(st.st_size) != size) {
    return Errorf("read archive: the file holds {} bytes, not {}", st.st_size, size);
  }
  Result<zipx::Reader> archive = zipx::Reader::OpenFd(fd);
  if (!archive.ok()) return unfitWhenBad(Wrap(archive.error(), "read archive"));
  DAZE_ASSIGN_OR_RETURN(Manifest m, readManifestEntry(*archive));
  if (m.FormatVersion != kFormatVersion) {
    return unfit("archive format version is {}, this binary reads {}", m.FormatVersion, kFormatVersion);
  }
  if (m.GooseVersion != version) {
    return unfit("archive is at schema version {}, this binary is at {}", m.GooseVersion, version);
  }
  DAZE_ASSIGN_OR_RETURN(std::vector<std::string> tables, archiveTables(ctx, *opts.DB));
  if (!m.HasPayload(kDump)) return unfit("archive carries no {}, and csv is an export format only", kDump);
  if (std::string why = restoreUnavailable(); !why.empty()) return unfit("archive cannot be restored: {}", why);
  DAZE_ASSIGN_OR_RETURN(int64_t major, scalar(ctx, *opts.DB, "SELECT current_setting('server_version_num')::bigint / 10000"));
  if (major != m.PGMajor) {
    return unfit("archive comes from postgres {} and this server runs postgres {}", m.PGMajor, major);
  }
  DAZE_RETURN_IF_ERROR(replicationRight(ctx, *opts.DB));
  DAZE_ASSIGN_OR_RETURN(Entries entries, listEntries(*archive));
  if (!entries.dump) return unfit("archive lists {} but does not carry it", kDump);
  DAZE_RETURN_IF_ERROR(checkSpace(entries));

  WorkDir tmp;
  DAZE_RETURN_IF_ERROR(tmp.Make(tmpdir));
  const std::string dump_path = tmp.path() + "/" + std::string(kDump);
  DAZE_RETURN_IF_ERROR(spoolEntry(*archive, entries.dump_index, *entries.dump, dump_path));

  // The load, then the blobs before it commits: a refused blob rolls the
  // load back, and a failure anywhere takes the added blobs out again.
  // The blobs it adds are journalled in the store, so that what a restore
  // killed meanwhile added is taken out by the next start or restore.
  Report report;
  DAZE_ASSIGN_OR_RETURN(std::unique_ptr<blob::Additions> added, blob::Additions::Begin(*opts.Blobs));
  DAZE_RETURN_IF_ERROR(load(ctx, *opts.DB, tables, dump_path, &report.RowsLoaded, [&]() -> Error {
    std::filesystem::remove(dump_path);
    DAZE_ASSIGN_OR_RETURN(report.BlobsWritten, storeBlobs(ctx, *archive, entries, tmp.path(), *added));
    return {};
  }));
  // Committed: a failure to drop the journal only leaves it for the next
  // start, which keeps the blobs the rows refer to.
  holdAt(ctx, kHoldAfterCommitEnv);
  (void)added->Keep();

  report.Payload = std::string(kDump);
  report.Mismatches = compare(report.RowsLoaded, report.BlobsWritten, m);
  if (!m.SecretKeyFingerprint.empty() && m.SecretKeyFingerprint != keyFingerprint(opts.SecretKey)) {
    report.Mismatches.push_back("secret key differs from the archive: stored third-party credentials will not decrypt");
  }
  report.Manifest = std::move(m);
  return report;
}

}  // namespace daze::backup
