// daze update: finds the newest release of the configured channel, installs
// it only when its digest sidecar carries the publisher's signature and its
// executable reports the release's commit, replaces this executable through
// "<path>.new" and a rename, prunes the release store and restarts in place.
// The restarted process finds itself current; it never restarts again.
#include "cmd/daze/update.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/buildinfo/buildinfo.h"
#include "base/core/text.h"
#include "cmd/daze/usage.h"
#include "config/conf/flags.h"
#include "config/processconfig/processconfig.h"
#include "net/httpclient/httpclient.h"
#include "sandbox/proc/proc.h"
#include "services/channel/artifact/artifact.h"
#include "services/channel/channel.h"

// Runs one update from start to finish: configuration becomes an updater, the registry names a
// release, the artifact store unpacks it, and the running file is swapped and executed again.
// RunUpdate blocks the stop signals and hands their set through Run to Reexec, which must unblock
// it just before the exec. The steps in Run are ordered so that everything that can reject a
// release happens before the installed file is touched. Errors travel back as values to RunUpdate,
// which prints them and picks the exit status.
extern char** environ;

namespace daze::cmd {
namespace {

namespace fs = std::filesystem;

// Set in the environment of the restarted process.
constexpr std::string_view kReexecVar = "DAZE_UPDATE_REEXEC";
// Every registry call and download.
constexpr auto kRequestLimit = std::chrono::minutes(5);
// The release's executable must answer -version within this.
constexpr auto kVersionCheckLimit = std::chrono::seconds(30);
// Bytes of that answer looked at.
constexpr size_t kVersionOutputLimit = 64 << 10;

// What one update needs from the configuration. The registry and the store share one HTTP client,
// so the same request limit covers both.
struct Updater {
  std::string channel;
  channel::GenericPackages registry;
  artifact::Store store;
};

// Rejects incomplete settings before any network call. An empty storage.release_dir is accepted
// here, because Run fills it in once the executable's path is known.
Result<Updater> NewUpdater(const processconfig::Config& cfg) {
  Updater u;
  u.channel = std::string(TrimSpace(cfg.services.release_channel));
  if (u.channel.empty()) return Error::New("services.release_channel is not set");
  if (TrimSpace(cfg.services.packages_base_url).empty() || TrimSpace(cfg.services.packages_owner).empty()) {
    return Error::New("services.packages_base_url and services.packages_owner are not set");
  }
  if (TrimSpace(cfg.services.release_signing_key).empty()) {
    return Error::New("services.release_signing_key is not set; an unsigned release is never installed");
  }
  // A malformed key fails here under its setting's name instead of later as a signature that does
  // not verify.
  if (Error e = channel::CheckSigningKey(cfg.services.release_signing_key)) {
    return Wrap(e, "services.release_signing_key");
  }
  auto client = std::make_shared<const httpclient::Client>(httpclient::Options{.timeout = kRequestLimit});
  u.registry = channel::GenericPackages{.base_url = cfg.services.packages_base_url,
                                        .owner = cfg.services.packages_owner,
                                        .package = "daze",
                                        .signing_key = cfg.services.release_signing_key,
                                        .client = client};
  u.store = artifact::Store{.root = cfg.storage.release_dir, .client = client};
  return u;
}

// The build revision without one trailing "+".
std::string CleanRevision(std::string rev) {
  // A revision "3f2a9c1+" becomes "3f2a9c1", so it can be compared with a release's commit by
  // prefix.
  if (!rev.empty() && rev.back() == '+') rev.pop_back();
  return rev;
}

// The path of the running executable with its symbolic links resolved.
Result<std::string> ExecutablePath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Errorf("find the executable: {}", ec.message());
  // The rename in ReplaceExecutable must land on the real file; given a symbolic link it would
  // replace the link and leave its target old. This also fails if the running file has been
  // deleted or replaced, since the link's text then names no existing file.
  fs::path real = fs::canonical(p, ec);
  if (ec) return Errorf("resolve {}: {}", p.string(), ec.message());
  return real.string();
}

// Runs the release's executable with -version in a minimal environment; its
// first line must name a revision that begins with the release's commit.
Error CheckNewExecutable(const Context& ctx, const std::string& path, const std::string& commit) {
  // The limit is derived from the caller's context, so a stop signal ends the check as well as the
  // timeout.
  auto [c, cancel] = WithTimeout(ctx, kVersionCheckLimit);
  proc::Outcome o = proc::Run(c, proc::Command{.path = path,
                                                .args = {"-version"},
                                                .env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C"},
                                                .separate_errors = true});
  cancel();
  if (o.err) return Wrapf(o.err, "run {} -version", path);
  std::string_view out = std::string_view(o.output).substr(0, kVersionOutputLimit);
  // Without a newline, find returns npos and the whole output counts as the first line.
  std::string_view first = out.substr(0, out.find('\n'));
  std::string_view rev = first.starts_with("daze ") ? first.substr(5) : std::string_view();
  std::string clean = CleanRevision(std::string(rev));
  // For commit "3f2a9c1" the line "daze 3f2a9c1e77+" passes: rev is "3f2a9c1e77+" and clean is
  // "3f2a9c1e77". "daze 3f2a9c1e77 x" fails on the space, and a line without the "daze " prefix
  // leaves rev empty and fails too.
  if (rev.empty() || rev.find(' ') != std::string_view::npos || !clean.starts_with(commit)) {
    return Errorf("the release's executable reports {}, not commit {}", Quote(first), commit);
  }
  return {};
}

// Takes the error number as an argument so that callers read errno right after the failed call,
// before a close or unlink can change it.
Error SysError(std::string_view what, const std::string& path, int err) {
  return Errorf("{} {}: {}", what, path, std::strerror(err));
}

// Copies the new executable to "<old>.new" (mode 0755) and renames it over
// the old one; on any failure "<old>.new" is removed.
Error ReplaceExecutable(const std::string& from, const std::string& old) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return SysError("open", from, errno);
  // The copy sits in the same directory as the target, hence normally on the same file system,
  // which rename requires. The release store may be on another one.
  std::string tmp = old + ".new";
  // O_TRUNC reuses a file left by an interrupted run, while O_NOFOLLOW makes the open fail if that
  // name is a symbolic link.
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755);
  if (out < 0) {
    Error e = SysError("create", tmp, errno);
    ::close(in);
    return e;
  }
  Error err;
  // The mode given to open is cut by the umask (0755 under umask 077 gives 0700) and is ignored
  // for a file that already exists, so it is set explicitly.
  if (::fchmod(out, 0755) != 0) err = SysError("chmod", tmp, errno);
  std::vector<char> buf(1 << 20);
  while (!err) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = SysError("read", from, errno);
      break;
    }
    if (n == 0) break;
    // write may take fewer bytes than asked. If 1000000 of 1048576 are accepted, the next call
    // starts at offset 1000000 with the remaining 48576.
    for (ssize_t done = 0; done < n && !err;) {
      ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) err = SysError("write", tmp, errno);
      else done += w;
    }
  }
  ::close(in);
  // The data must reach the disk before the rename, or a crash could leave the executable's name
  // on an incomplete file.
  if (!err && ::fsync(out) != 0) err = SysError("sync", tmp, errno);
  // close can report a late write failure, so it counts as an error, but it does not hide an
  // earlier one.
  if (::close(out) != 0 && !err) err = SysError("close", tmp, errno);
  // The rename switches the name in one step: a reader sees either the old file or the new one.
  // The running process keeps its old file open, and that file is never written to.
  if (!err && ::rename(tmp.c_str(), old.c_str()) != 0) err = SysError("rename", tmp, errno);
  if (err) ::unlink(tmp.c_str());
  return err;
}

// The arguments this process was started with.
std::vector<std::string> StartArguments() {
  // The kernel ends each argument with a NUL byte, so empty arguments survive the split. If the
  // file cannot be read the list is empty, which Reexec treats as an error.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string a;
  while (std::getline(in, a, '\0')) args.push_back(a);
  return args;
}

// Replaces the process by the executable at `path`, with the arguments it
// was started with and the environment plus the restart mark. Returns only
// on failure.
Error Reexec(const std::string& path, const sigset_t& blocked) {
  std::vector<std::string> args = StartArguments();
  if (args.empty()) return Error::New("restart: the arguments of this process cannot be read");
  std::vector<std::string> env;
  std::string mark = std::string(kReexecVar) + "=";
  for (char** e = environ; *e; ++e) {
    // An inherited mark is dropped so that the new environment holds exactly one.
    if (!std::string_view(*e).starts_with(mark)) env.emplace_back(*e);
  }
  env.push_back(mark + "1");
  // These arrays point into the strings of args and env, so neither vector may change between here
  // and the exec.
  std::vector<char*> argv, envp;
  for (auto& s : args) argv.push_back(s.data());
  for (auto& s : env) envp.push_back(s.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  // A successful exec discards unwritten stdio buffers, and with them the message Run has just
  // printed.
  std::fflush(nullptr);
  // The signal mask survives an exec; without this the new process would start with SIGINT and
  // SIGTERM blocked.
  pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
  ::execve(path.c_str(), argv.data(), envp.data());
  return SysError("restart", path, errno);
}

// Returns success only when the executable is already current. After an installation it either
// does not return, because the process has been replaced, or returns an error.
Error Run(const Context& ctx, const Updater& u, const sigset_t& blocked) {
  DAZE_ASSIGN_OR_RETURN(std::string exe, ExecutablePath());
  artifact::Store store = u.store;
  if (TrimSpace(store.root).empty()) store.root = (fs::path(exe).parent_path() / "releases").string();
  DAZE_ASSIGN_OR_RETURN(channel::Release rel, u.registry.Latest(ctx, u.channel));
  std::string commit = channel::ReleaseCommit(rel.version);
  std::string revision = buildinfo::Revision();
  // Compares by prefix because the release may carry a shortened commit: revision "3f2a9c1e77+" is
  // current for commit "3f2a9c1".
  if (CleanRevision(revision).starts_with(commit)) {
    std::printf("daze is at %s\n", rel.version.c_str());
    return {};
  }
  // Reached only when the revision does not match. With the mark set, a restart has already
  // happened, so stopping here prevents an endless cycle of install and restart.
  if (const char* again = std::getenv(std::string(kReexecVar).c_str()); again && std::string_view(again) == "1") {
    return Errorf("the restarted executable (revision {}) is not release {} either; not updating again", revision,
                  rel.version);
  }
  DAZE_ASSIGN_OR_RETURN(std::string dir, store.Ensure(ctx, artifact::Ref{.url = rel.url, .digest = rel.digest}));
  std::string fresh = dir + "/bin/daze";
  // Must come before the replacement: a release that fails the check leaves the installed
  // executable as it was.
  DAZE_RETURN_IF_ERROR(CheckNewExecutable(ctx, fresh, commit));
  DAZE_RETURN_IF_ERROR(ReplaceExecutable(fresh, exe));
  artifact::Pruned pruned = store.Prune({rel.digest});
  if (pruned.error) return pruned.error;
  // Printed before the restart, since nothing after a successful exec runs.
  std::printf("daze updated to %s\n", rel.version.c_str());
  return Reexec(exe, blocked);
}

// Builds its own flag set just to print the defaults; `config` is only a destination for the flag.
// Keep the flag in step with the one registered in RunUpdate.
std::string UpdateUsage() {
  conf::FlagSet own("daze update");
  std::string config;
  own.String("config", "path to the ini configuration file; explicit flags win over it", &config);
  return CommandUsage(
      "update", "daze update [flags]",
      "Looks up the newest release of services.release_channel in the generic package registry at\n"
      "services.packages_base_url (owner services.packages_owner, package daze). Its checksum file\n"
      "<archive>.sha256 must carry a signature <archive>.sha256.sig (base64 of an Ed25519 signature over\n"
      "the checksum file's bytes) that services.release_signing_key (base64 of the 32-byte public key)\n"
      "verifies, and its executable must report the release's commit; then it replaces this executable,\n"
      "keeps the release under storage.release_dir (\"releases\" beside the executable when empty) and\n"
      "restarts with the same arguments. Prints \"daze is at <version>\" when there is nothing newer.\n",
      own, true);
}

}  // namespace

int RunUpdate(const std::vector<std::string>& args) {
  auto fail = [](const Error& e) {
    std::fprintf(stderr, "update: %s\n", e.message().c_str());
    return 1;
  };
  // Within this function `fs` is the flag set and hides the file system alias of the same name.
  conf::FlagSet fs("daze update");
  std::string config_path;
  fs.String("config", "path to the ini configuration file; explicit flags win over it", &config_path);
  // The configuration flags must be registered before Parse, and Resolve must follow both Parse
  // and Load, because it lays the parsed flags over the loaded file.
  processconfig::Binder binder = processconfig::Binder::Bind(fs);
  if (Error err = fs.Parse(args)) {
    PrintFlagError(err, UpdateUsage());
    return fail(err);
  }
  Result<processconfig::Config> loaded = processconfig::Load(config_path);
  if (!loaded.ok()) return fail(loaded.error());
  auto updater = NewUpdater(binder.Resolve(*loaded));
  if (!updater.ok()) return fail(updater.error());

  // SIGINT and SIGTERM end the registry calls and downloads.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Blocked before the thread is created, since threads inherit the mask. In a thread that left
  // them unblocked, the default action would end the process before sigwait could turn the signal
  // into a cancellation.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The thread is detached and may still be waiting when this function returns, so it holds copies
  // of the set and of cancel instead of references.
  std::thread([set, cancel = cancel] {
    int sig = 0;
    if (sigwait(&set, &sig) == 0) cancel();
  }).detach();

  if (Error err = Run(ctx, *updater, set)) return fail(err);
  std::fflush(stdout);
  return 0;
}

}  // namespace daze::cmd
