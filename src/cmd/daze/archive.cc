// The backup and restore commands: flags and the ini file, a buffered archive file,
// the run cancelled by SIGINT or SIGTERM, and the report of what was written or read.
#include "cmd/daze/archive.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "base/buildinfo/buildinfo.h"
#include "cmd/daze/usage.h"
#include "config/conf/flags.h"
#include "config/processconfig/processconfig.h"
#include "data/blob/blob.h"
#include "data/dbx/migrate.h"
#include "data/migrations/migrations.h"
#include "domains/tenantbackup/backup/backup.h"

namespace daze::cmd {
namespace {

constexpr const char* kConfigUsage = "path to the ini configuration file; explicit flags win over it";

// A file sink with a small write buffer in front of the descriptor.
class BufferedFile final : public backup::Sink {
 public:
  static constexpr size_t kSize = 4096;
  explicit BufferedFile(int fd) : fd_(fd) { buf_.reserve(kSize); }
  // Data that fits is only collected. With 4000 bytes in the buffer, another 200 would pass 4096,
  // so the 4000 are flushed and the 200 start a new buffer; a piece of 5000 goes straight to the
  // descriptor.
  Error Write(std::string_view data) override {
    if (buf_.size() + data.size() <= kSize) {
      buf_.append(data);
      return {};
    }
    // Buffered bytes must go out before anything newer, or the archive's bytes would be out of
    // order.
    DAZE_RETURN_IF_ERROR(Flush());
    if (data.size() >= kSize) return zipx::FdSink(fd_).Write(data);
    buf_.append(data);
    return {};
  }
  // The class has no destructor that calls this, so the owner has to flush after the last Write,
  // or up to 4096 bytes stay unwritten.
  Error Flush() {
    if (buf_.empty()) return {};
    Error e = zipx::FdSink(fd_).Write(buf_);
    buf_.clear();
    return e;
  }

 private:
  int fd_;
  std::string buf_;
};

// A context that SIGINT and SIGTERM cancel, for the command's lifetime.
struct SignalContext {
  Context ctx = Context::Background();
  SignalContext() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Blocking comes before the thread starts, and threads started later inherit the mask, so the
    // signal waits for sigwait. Its default action would end the process at once and leave a
    // partial archive behind; a cancelled export lets writeArchive remove it.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    auto [c, cancel] = WithCancel(Context::Background());
    ctx = c;
    // Detached because sigwait may never return. The thread holds its own copies of the set and
    // the cancel function and touches nothing of this object.
    std::thread([set, cancel = cancel] {
      int sig = 0;
      if (sigwait(&set, &sig) == 0) cancel();
    }).detach();
  }
};

// Creates the archive file exclusively (0600) and exports into it; a failed
// export or flush removes the file again.
Result<backup::Manifest> writeArchive(const Context& ctx, const std::string& path, const backup::Options& opts) {
  // O_EXCL makes an existing file an error, so the unlink after a failed export concerns a file
  // created here and not an older archive.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Errorf("open {}: {}", path, strerror(errno));
  BufferedFile out(fd);
  Result<backup::Manifest> m = backup::Export(ctx, out, opts);
  // The flush follows only a successful export, and its error counts as much as an export error,
  // since the tail of the archive may still be in the buffer.
  Error err = m.ok() ? out.Flush() : m.error();
  if (err) {
    ::close(fd);
    ::unlink(path.c_str());
    return err;
  }
  if (::close(fd) != 0) return Errorf("close {}: {}", path, strerror(errno));
  return m;
}

// What a restore with mismatches did: the data stays loaded, the lines
// above name what differs, and for a secret key of another instance what to
// do about it.
std::string MismatchExplanation(const backup::Report& r) {
  // Tables with 3 and 5 rows are reported as 8 rows in 2 tables.
  int64_t rows = 0;
  for (const auto& [table, n] : r.RowsLoaded) rows += n;
  std::string out = fmt::format(
      "The archive was loaded and stays loaded: {} rows in {} tables and {} blobs. The \"mismatch:\" lines above "
      "name what differs from the archive's manifest.\n",
      rows, r.RowsLoaded.size(), r.BlobsWritten);
  for (const std::string& m : r.Mismatches) {
    // The hint depends on how the mismatch line from the import begins; a change of that wording
    // has to be made here too.
    if (m.starts_with("secret key differs")) {
      out +=
          "This server's secret key is not the archive's: run it with the key of the instance the archive came "
          "from (security.secret_key, NUV_SECRET_KEY or NUV_SECRET_KEY_FILE), or enter the stored third-party "
          "credentials (mail passwords and tokens) again.\n";
    }
  }
  return out;
}

// Restores the archive file into the configured database and blob store;
// mismatches are printed and then fail the command.
Error readArchive(const Context& ctx, const std::string& path, const backup::Options& opts) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Errorf("open {}: {}", path, strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    Error e = Errorf("stat {}: {}", path, strerror(errno));
    ::close(fd);
    return e;
  }
  // Import gets the open descriptor and the size from fstat. The file is closed straight after,
  // before the result is looked at, so success and failure both close it.
  Result<backup::Report> r = backup::Import(ctx, fd, static_cast<uint64_t>(st.st_size), opts);
  ::close(fd);
  if (!r.ok()) return r.error();
  std::printf("%s: restored from %s, %lld blobs\n", path.c_str(), r->Payload.c_str(),
              static_cast<long long>(r->BlobsWritten));
  for (const std::string& m : r->Mismatches) std::printf("mismatch: %s\n", m.c_str());
  if (!r->Mismatches.empty()) {
    // Standard output may be buffered while standard error is not. Without the flush the
    // "mismatch:" lines could appear below the text that says they are above.
    std::fflush(stdout);
    std::fputs(MismatchExplanation(*r).c_str(), stderr);
    // The error makes the exit status 1, although the loaded data is kept.
    return Error::New("the restored tenant does not match the archive");
  }
  return {};
}

Error runArchive(const Context& ctx, std::string_view word, const processconfig::Config& cfg, const std::string& out_path,
                 const std::vector<std::string>& positional) {
  const bool restore = word == "restore";
  // Both checks come before the database is opened, so a wrong call ends without touching it.
  if (!restore && out_path.empty()) return Error::New("backup needs -o");
  if (restore && positional.size() != 1) return Error::New("restore takes one archive");
  DAZE_ASSIGN_OR_RETURN(std::unique_ptr<dbx::Pool> pool,
                        dbx::Open(ctx, cfg.database.dsn, migrations::Schema(), dbx::kAppPoolDefaults.FromEnv("NUV_DB")));
  blob::Store blobs(cfg.storage.blob_dir.empty() ? "blobs" : cfg.storage.blob_dir);
  // The options are given the addresses of the pool and the blob store, so both have to live until
  // the export or import returns.
  backup::Options opts{.DB = pool.get(),
                       .DumpDSN = cfg.database.direct_dsn,
                       .Blobs = &blobs,
                       .Slug = backup::SlugFromHost(cfg.server.public_host),
                       .BinaryVersion = buildinfo::Revision(),
                       .SecretKey = cfg.security.secret_key};
  if (restore) {
    Error e = readArchive(ctx, positional[0], opts);
    pool->Close();
    return e;
  }
  Result<backup::Manifest> m = writeArchive(ctx, out_path, opts);
  // Closed before the result is examined, so that a failed backup closes the pool as well.
  pool->Close();
  if (!m.ok()) return m.error();
  std::string payloads;
  // The space goes before each name but the first: payloads a and b print as [a b].
  for (const std::string& p : m->Payloads) payloads += (payloads.empty() ? "" : " ") + p;
  std::printf("%s: %zu tables, %lld blobs, payloads [%s]\n", out_path.c_str(), m->TableCounts.size(),
              static_cast<long long>(m->BlobsReferenced), payloads.c_str());
  // A backup without a dump still succeeds with exit status 0; the user learns only from this
  // warning that it cannot be restored.
  if (!m->HasPayload("db.dump")) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "warning: %s carries no database dump, so daze restore cannot load it (the CSV copies are an export "
                 "only). A dump needs database.direct_dsn (NUV_DB_DIRECT or NUV_DB_DIRECT_FILE: a direct URL of the "
                 "database) and pg_dump on the PATH.\n",
                 out_path.c_str());
  }
  return {};
}

constexpr std::string_view kEnvironment =
    "The database comes from NUV_DB (or the file NUV_DB_FILE names), the direct database URL for pg_dump and\n"
    "pg_restore from NUV_DB_DIRECT (or NUV_DB_DIRECT_FILE), the secret key from NUV_SECRET_KEY (or\n"
    "NUV_SECRET_KEY_FILE); the blob store is storage.blob_dir (-blob-dir), \"blobs\" under the working directory\n"
    "when empty.\n";

std::string BackupUsage() {
  // This flag set only describes the flags for the help text and is never parsed, so its names
  // have to agree with those RunArchive registers.
  conf::FlagSet own("daze backup");
  std::string config, o;
  own.String("config", kConfigUsage, &config);
  own.String("o", "archive to write", &o);
  return CommandUsage(
      "backup", "daze backup -o FILE [flags]",
      fmt::format("Writes the tenant archive (manifest, database dump, CSV copies of the tables, the blobs the\n"
                  "records reference) of the configured database and blob store to FILE, a new file (mode 0600).\n"
                  "Without NUV_DB_DIRECT the archive carries no dump, and daze restore refuses it.\n{}",
                  kEnvironment),
      own, true);
}

std::string RestoreUsage() {
  conf::FlagSet own("daze restore");
  std::string config;
  own.String("config", kConfigUsage, &config);
  return CommandUsage(
      "restore", "daze restore [flags] ARCHIVE",
      fmt::format("Loads ARCHIVE, one tenant archive that daze backup wrote with its database dump, into the\n"
                  "configured database and blob store. Flags come before ARCHIVE. The database must hold no data:\n"
                  "an empty one, which the command migrates first, or that of a new instance that holds nothing yet;\n"
                  "restart a server that runs on it afterwards. pg_restore turns the dump into statements that load\n"
                  "through NUV_DB, whose role must be allowed to set session_replication_role. Use the secret key\n"
                  "of the archive's instance, else its stored third-party credentials will not decrypt.\n{}",
                  kEnvironment),
      own, true);
}

}  // namespace

int RunArchive(std::string_view word, const std::vector<std::string>& args) {
  conf::FlagSet fs("daze " + std::string(word));
  std::string config_path, out_path;
  fs.String("config", kConfigUsage, &config_path);
  fs.String("o", "archive to write", &out_path);
  // The order matters: the binder gets the flag set before Parse, the file is loaded after it
  // because -config names the file, and Resolve comes last so that explicit flags win.
  processconfig::Binder binder = processconfig::Binder::Bind(fs);
  auto fail = [&](const Error& e) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(word.size()), word.data(), e.message().c_str());
    return 1;
  };
  if (Error e = fs.Parse(args)) {
    PrintFlagError(e, word == "restore" ? RestoreUsage() : BackupUsage());
    return fail(e);
  }
  Result<processconfig::Config> loaded = processconfig::Load(config_path);
  if (!loaded.ok()) return fail(loaded.error());
  processconfig::Config cfg = binder.Resolve(*loaded);
  // Created before runArchive opens the pool, so that threads started from there on have both
  // signals blocked.
  SignalContext sig;
  Error e = runArchive(sig.ctx, word, cfg, out_path, fs.Args());
  // Puts the results ahead of an error that fail prints on standard error.
  std::fflush(stdout);
  return e ? fail(e) : 0;
}

}  // namespace daze::cmd
