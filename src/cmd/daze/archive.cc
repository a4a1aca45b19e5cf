#include "cmd/daze/archive.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "appconfig/appconfig.h"
#include "backup/backup.h"
#include "blob/blob.h"
#include "buildinfo/buildinfo.h"
#include "conf/flags.h"
#include "dbx/migrate.h"
#include "migrations/migrations.h"

namespace daze::cmd {
namespace {

// A file sink with a small write buffer in front of the descriptor.
class BufferedFile final : public backup::Sink {
 public:
  static constexpr size_t kSize = 4096;
  explicit BufferedFile(int fd) : fd_(fd) { buf_.reserve(kSize); }
  Error Write(std::string_view data) override {
    if (buf_.size() + data.size() <= kSize) {
      buf_.append(data);
      return {};
    }
    DAZE_RETURN_IF_ERROR(Flush());
    if (data.size() >= kSize) return zipx::FdSink(fd_).Write(data);
    buf_.append(data);
    return {};
  }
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
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    auto [c, cancel] = WithCancel(Context::Background());
    ctx = c;
    std::thread([set, cancel = cancel] {
      int sig = 0;
      if (sigwait(&set, &sig) == 0) cancel();
    }).detach();
  }
};

// Creates the archive file exclusively (0600) and exports into it; a failed
// export or flush removes the file again.
Result<backup::Manifest> writeArchive(const Context& ctx, const std::string& path, const backup::Options& opts) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Errorf("open {}: {}", path, strerror(errno));
  BufferedFile out(fd);
  Result<backup::Manifest> m = backup::Export(ctx, out, opts);
  Error err = m.ok() ? out.Flush() : m.error();
  if (err) {
    ::close(fd);
    ::unlink(path.c_str());
    return err;
  }
  if (::close(fd) != 0) return Errorf("close {}: {}", path, strerror(errno));
  return m;
}

Error runArchive(const Context& ctx, const appconfig::Config& cfg, const std::string& out_path) {
  if (out_path.empty()) return Error::New("backup needs -o");
  DAZE_ASSIGN_OR_RETURN(std::unique_ptr<dbx::Pool> pool,
                        dbx::Open(ctx, cfg.database.dsn, migrations::Schema(), dbx::kAppPoolDefaults.FromEnv("NUV_DB")));
  blob::Store blobs(cfg.storage.blob_dir.empty() ? "blobs" : cfg.storage.blob_dir);
  backup::Options opts{.DB = pool.get(),
                       .DumpDSN = cfg.database.direct_dsn,
                       .Blobs = &blobs,
                       .Slug = backup::SlugFromHost(cfg.server.public_host),
                       .BinaryVersion = buildinfo::Revision(),
                       .SecretKey = cfg.security.secret_key};
  Result<backup::Manifest> m = writeArchive(ctx, out_path, opts);
  pool->Close();
  if (!m.ok()) return m.error();
  std::string payloads;
  for (const std::string& p : m->Payloads) payloads += (payloads.empty() ? "" : " ") + p;
  std::printf("%s: %zu tables, %lld blobs, payloads [%s]\n", out_path.c_str(), m->TableCounts.size(),
              static_cast<long long>(m->BlobsReferenced), payloads.c_str());
  return {};
}

}  // namespace

int RunArchive(std::string_view word, const std::vector<std::string>& args) {
  conf::FlagSet fs("daze " + std::string(word));
  std::string config_path, out_path;
  fs.String("config", "path to the ini configuration file; explicit flags win over it", &config_path);
  fs.String("o", "archive to write", &out_path);
  appconfig::Binder binder = appconfig::Binder::Bind(fs);
  auto fail = [&](const Error& e) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(word.size()), word.data(), e.message().c_str());
    return 1;
  };
  if (Error e = fs.Parse(args)) {
    std::fprintf(stderr, "%s\n%s", e.message().c_str(), fs.Usage().c_str());
    return fail(e);
  }
  Result<appconfig::Config> loaded = appconfig::Load(config_path);
  if (!loaded.ok()) return fail(Wrap(loaded.error(), "config"));
  appconfig::Config cfg = binder.Resolve(*loaded);
  SignalContext sig;
  Error e = runArchive(sig.ctx, cfg, out_path);
  std::fflush(stdout);
  return e ? fail(e) : 0;
}

}  // namespace daze::cmd
