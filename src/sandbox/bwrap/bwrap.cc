// The launcher copy made runnable: a sealed memory file or a private directory,
// the carried bubblewrap's version checked against the one built in, its cleanup.
#include "sandbox/bwrap/bwrap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/core/context.h"
#include "base/core/text.h"
#include "sandbox/proc/proc.h"

namespace daze::bwrap {
namespace {

// Reads errno, so call it directly after the failed call, before any cleanup that could overwrite
// the value.
Error Errno(std::string_view what) { return Errorf("{}: {}", what, std::strerror(errno)); }

// A write may take only part of the bytes: if 60 of 100 are accepted, the next pass sends the
// remaining 40. An interrupted call is repeated unchanged.
Error WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::New(std::strerror(errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

void RemoveDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// Never deleted, so ~Launcher does not run for this instance; its disk copy goes away only through
// Cleanup.
Launcher& Default() {
  static Launcher* l = new Launcher({.binary = Embedded(), .want = std::string(EmbeddedVersion())});
  return *l;
}

}  // namespace

std::string_view EmbeddedVersion() { return DAZE_BWRAP_VERSION; }

Result<std::string> VersionAt(const std::string& path) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), kVersionLimit);
  proc::Outcome run = proc::Run(ctx, {.path = path, .args = {"--version"}, .separate_errors = true});
  cancel();
  if (run.err) {
    // An Exit error means the program ran and failed, so its own error output is added; other
    // causes have none worth quoting.
    if (As<proc::Exit>(run.err)) return Errorf("{} --version: {} ({})", path, run.err.message(), TrimSpace(run.errors));
    return Wrapf(run.err, "{} --version", path);
  }
  return std::string(TrimSpace(run.output));
}

// Splits on white space and compares whole words, ignoring those after the second: with want
// "0.8.0", "bubblewrap 0.8.0 x" passes and "bubblewrap 0.8.01" fails.
Error Verify(const std::string& path, std::string_view text, std::string_view want) {
  std::vector<std::string_view> words;
  std::string_view rest = text;
  while (!(rest = TrimSpace(rest)).empty()) {
    size_t end = 0;
    while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end]))) ++end;
    words.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  if (words.size() >= 2 && words[0] == "bubblewrap" && words[1] == want) return Error();
  return Errorf("{} reports {}, want bubblewrap {}", path, Quote(text), want);
}

Launcher::Launcher(Options opts) : opts_(std::move(opts)) {}

Launcher::~Launcher() { Cleanup(); }

// The lock is held while the copy is made, so concurrent first callers wait and share one result.
// A failure is kept too and returned to later callers without another attempt.
Result<std::string> Launcher::Path() {
  std::lock_guard lock(mu_);
  if (released_) return Error::New("bwrap: the embedded binary was released by Cleanup");
  if (path_.empty() && !err_) Materialise();
  if (err_) return err_;
  return path_;
}

// Every handle is reset after its release, which makes a second call do nothing; released_ stays
// set, so Path cannot make a new copy.
void Launcher::Cleanup() {
  std::lock_guard lock(mu_);
  released_ = true;
  path_.clear();
  err_ = Error();
  if (memfd_ >= 0) ::close(memfd_);
  memfd_ = -1;
  if (!dir_.empty()) RemoveDir(dir_);
  dir_.clear();
}

// Runs with mu_ held by Path. The disk copy is tried after any memory file failure, including a
// failed version check, and only when both fail are the two causes joined in err_.
void Launcher::Materialise() {
  if (opts_.binary.empty()) {
    err_ = Error::New("bwrap: binary not embedded, run make bwrap-build");
    return;
  }
  Result<std::string> mem = MemfdPath();
  if (mem) {
    path_ = *mem;
    return;
  }
  Result<std::string> disk = DiskPath();
  if (disk) {
    path_ = *disk;
    return;
  }
  err_ = Error::Wrapping(
      "bwrap: cannot materialise the embedded binary: " + mem.error().message() + "\n" + disk.error().message(),
      {mem.error(), disk.error()});
}

Result<std::string> Launcher::MemfdPath() {
  if (!opts_.memory_files) {
    // Sets the error a kernel without the call would give, so the message reads the same in both
    // cases.
    errno = ENOSYS;
    return Errno("memfd_create");
  }
  // Without MFD_ALLOW_SEALING the later F_ADD_SEALS would be refused.
  int fd = ::memfd_create("nuv-bwrap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return Errno("memfd_create");
  if (Error e = WriteAll(fd, opts_.binary)) {
    ::close(fd);
    return Wrap(e, "write memfd");
  }
  // Must follow the write, since the seals forbid further writing and resizing; F_SEAL_SEAL then
  // fixes the set of seals itself.
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0) {
    Error e = Errno("seal memfd");
    ::close(fd);
    return e;
  }
  // The descriptor stays open after success because the returned path refers to it by number.
  memfd_ = fd;
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  Result<std::string> version = VersionAt(path);
  Error bad = version ? Verify(path, *version, opts_.want) : version.error();
  if (bad) {
    ::close(fd);
    memfd_ = -1;
    return bad;
  }
  return path;
}

Result<std::string> Launcher::DiskPath() {
  Result<std::string> dir = proc::MakeTempDir("nuv-bwrap-");
  if (!dir) return dir.error();
  std::string path = *dir + "/bwrap";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  Error e = fd < 0 ? Errno("open " + path) : Wrapf(WriteAll(fd, opts_.binary), "write {}", path);
  // The file must be closed before it is run, as Linux refuses to execute a file still open for
  // writing. A close failure is reported only when no earlier error exists.
  if (fd >= 0 && ::close(fd) != 0 && !e) e = Errno("close " + path);
  if (e) {
    RemoveDir(*dir);
    return e;
  }
  dir_ = *dir;
  Result<std::string> version = VersionAt(path);
  Error bad = version ? Verify(path, *version, opts_.want) : version.error();
  if (bad) {
    RemoveDir(dir_);
    dir_.clear();
    return bad;
  }
  return path;
}

Result<std::string> Path() { return Default().Path(); }

void Cleanup() { Default().Cleanup(); }

// Affects only a copy not yet made; once Path has stored a result, that result is still returned.
void Launcher::DisableMemoryFiles() {
  std::lock_guard lock(mu_);
  opts_.memory_files = false;
}

void DisableMemoryFilesForTesting() { Default().DisableMemoryFiles(); }

}  // namespace daze::bwrap
