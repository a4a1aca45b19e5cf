// The store's file work: keys checked and hashed, objects written through a synced
// temporary file and renamed, readers, and the size and presence of an object.
#include "data/blob/blob.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <openssl/evp.h>

#include "base/ids/ids.h"
#include "data/blob/internal.h"

namespace daze::blob {

const Error ErrNotFound = Error::New("blob: object not found");

namespace {

Error SysError(int err) { return Error::New(std::strerror(err)); }

// "op path: reason", the shape of file-system errors.
Error PathError(const char* op, const std::string& path, int err) {
  return Error::New(std::string(op) + " " + path + ": " + std::strerror(err));
}

std::string Hex(const unsigned char* d, size_t n) {
  static const char* hex = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = hex[d[i] >> 4];
    out[2 * i + 1] = hex[d[i] & 0xF];
  }
  return out;
}

std::string DirOf(const std::string& root, std::string_view key) {
  if (key.size() < 2) return root;
  return root + "/" + std::string(key.substr(0, 2));
}

// The directory part of a path ("." for a bare name).
std::string ParentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Flushes a directory's entries (names created or renamed in it) to disk.
Error SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return PathError("open", dir, errno);
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return PathError("sync", dir, err);
  return Error();
}

// Creates dir and its parents with 0755; the entry of every directory it
// creates is synced in its parent, so the path survives a power loss.
Error MkdirAll(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    return PathError("mkdir", dir, ENOTDIR);
  }
  auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (Error e = MkdirAll(dir.substr(0, slash))) return e;
  }
  if (::mkdir(dir.c_str(), 0755) != 0) {
    if (errno == EEXIST) return Error();
    return PathError("mkdir", dir, errno);
  }
  return SyncDir(ParentOf(dir));
}

struct Hasher {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Hasher() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~Hasher() { EVP_MD_CTX_free(ctx); }
  void Update(const void* p, size_t n) { EVP_DigestUpdate(ctx, p, n); }
};

Error WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return SysError(errno);
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return Error();
}

// Stat of the place: true when it exists; an error for failures other than
// "does not exist".
Result<bool> Exists(const std::string& place) {
  struct stat st;
  if (::stat(place.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return Wrapf(PathError("stat", place, errno), "blob: stat {}", place);
}

// Steps common to Put and PutFile once the key is known and the object is
// new: temp file in the object's directory, write, sync, close, rename, sync
// the directory (only then does the new name survive a power loss). A
// pending object (a journalled writer's) is made read-only before it is
// placed, and it is placed only where no object lies: linked, not renamed,
// so that it never replaces an object another writer has stored meanwhile.
// True when this write placed the object.
template <class WriteFn>
Result<bool> WriteObject(const Context& ctx, const std::string& dir, const std::string& place, WriteFn write,
                         std::string_view tag = {}, bool pending = false, int attempts = 3) {
  if (Error e = MkdirAll(dir)) return Wrapf(e, "blob: mkdir {}", dir);
  std::string tmp = dir + "/.tmp-" + (tag.empty() ? "" : std::string(tag) + "-") + ids::New();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, internal::kObjectMode);
  if (fd < 0) return Wrap(PathError("open", tmp, errno), "blob: create temp");
  Error err = write(fd);
  if (err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Wrap(err, "blob: write temp");
  }
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return Wrap(SysError(e), "blob: sync temp");
  }
  if (pending && ::fchmod(fd, internal::kPendingMode) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return Wrap(SysError(e), "blob: mark temp pending");
  }
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Wrap(SysError(e), "blob: close temp");
  }
  if (pending) {
    const int linked = ::link(tmp.c_str(), place.c_str());
    const int e = errno;
    ::unlink(tmp.c_str());
    if (linked != 0 && e == EEXIST) {
      // Another writer's object: relied on, so claimed; one taken back
      // meanwhile is written again.
      Result<bool> held = internal::Held(ctx, place);
      if (!held.ok()) return held.error();
      if (*held) return false;
      if (attempts <= 1) return Errorf("blob: link into place: {} was taken back while it was written", place);
      return WriteObject(ctx, dir, place, write, tag, pending, attempts - 1);
    }
    if (linked != 0) return Wrap(PathError("link", tmp, e), "blob: link into place");
  } else if (::rename(tmp.c_str(), place.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    auto exists = Exists(place);
    if (exists.ok() && *exists) return false;
    return Wrap(PathError("rename", tmp, e), "blob: rename into place");
  }
  if (Error e = SyncDir(dir)) return Wrap(e, "blob: sync directory");
  return true;
}

// The file lock of an object, waited for a few seconds at most: its holders
// (a claim, a roll-back) keep it for a few system calls only.
Error LockObject(const Context& ctx, int fd, const std::string& place) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Error();
    if (errno != EWOULDBLOCK && errno != EINTR) return PathError("lock", place, errno);
    if (Error e = ctx.Err()) return e;
    if (std::chrono::steady_clock::now() >= until) return Error::New("lock " + place + ": held for too long");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool IsPending(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & 07777) == internal::kPendingMode;
}

// An open object's descriptor, closed when it goes.
struct OpenObject {
  int fd = -1;
  ~OpenObject() {
    if (fd >= 0) ::close(fd);
  }
};

// Maps "does not exist" to ErrNotFound, keeping the file system's error.
Error NotFoundOr(int err, const char* op, const std::string& path) {
  Error fs = PathError(op, path, err);
  if (err == ENOENT || err == ENOTDIR) {
    return Error::Wrapping(ErrNotFound.message() + ": " + fs.message(), {ErrNotFound, fs});
  }
  return fs;
}

}  // namespace

bool ValidKey(std::string_view key) {
  if (key.size() != 64) return false;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string Sha256Hex(std::string_view data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  return Hex(d, n);
}

Reader& Reader::operator=(Reader&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Reader::~Reader() { Close(); }

void Reader::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<size_t> Reader::Read(char* buf, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd_, buf, n);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) return SysError(errno);
  }
}

Result<std::string> Reader::ReadAll() {
  std::string out;
  char buf[65536];
  for (;;) {
    auto r = Read(buf, sizeof buf);
    if (!r) return r.error();
    if (*r == 0) return out;
    out.append(buf, *r);
  }
}

std::string Store::PathOf(std::string_view key) const {
  return DirOf(root_, key) + "/" + std::string(key);
}

Result<PutResult> Store::Put(const Context& ctx, std::string_view content) const {
  if (Error e = ctx.Err()) return e;
  std::string key = Sha256Hex(content);
  std::string dir = DirOf(root_, key);
  std::string place = dir + "/" + key;
  PutResult res{key, static_cast<int64_t>(content.size())};
  auto exists = internal::Held(ctx, place);
  if (!exists) return exists.error();
  if (*exists) return res;
  auto written = WriteObject(ctx, dir, place, [&](int fd) { return WriteAll(fd, content.data(), content.size()); });
  if (!written.ok()) return written.error();
  return res;
}

Result<PutResult> Store::PutFile(const Context& ctx, const std::string& path) const { return PutFile(ctx, path, {}); }

namespace {

// PutFile, writing a new object pending or not.
Result<internal::PendingPut> PutFileIn(const Context& ctx, const std::string& root, const std::string& path,
                                       std::string_view tag, bool pending) {
  if (Error e = ctx.Err()) return e;
  int src = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (src < 0) return Wrap(PathError("open", path, errno), "blob: open source");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{src};

  Hasher h;
  int64_t size = 0;
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(src, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Wrap(PathError("read", path, errno), "blob: hash source");
    }
    if (r == 0) break;
    h.Update(buf, static_cast<size_t>(r));
    size += r;
  }
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(h.ctx, d, &n);
  std::string key = Hex(d, n);
  std::string dir = DirOf(root, key);
  std::string place = dir + "/" + key;
  internal::PendingPut res{{key, size}, false};
  auto exists = internal::Held(ctx, place);
  if (!exists) return exists.error();
  if (*exists) return res;
  if (::lseek(src, 0, SEEK_SET) != 0) return Wrap(PathError("seek", path, errno), "blob: rewind source");
  auto written = WriteObject(ctx, dir, place, [&](int fd) -> Error {
    // Again for a write that is made anew.
    if (::lseek(src, 0, SEEK_SET) != 0) return Wrap(PathError("seek", path, errno), "blob: rewind source");
    for (;;) {
      ssize_t r = ::read(src, buf, sizeof buf);
      if (r < 0) {
        if (errno == EINTR) continue;
        return PathError("read", path, errno);
      }
      if (r == 0) return Error();
      if (Error e = WriteAll(fd, buf, static_cast<size_t>(r))) return e;
    }
  }, tag, pending);
  if (!written.ok()) return written.error();
  res.added = *written;
  return res;
}

}  // namespace

Result<PutResult> Store::PutFile(const Context& ctx, const std::string& path, std::string_view tag) const {
  auto put = PutFileIn(ctx, root_, path, tag, false);
  if (!put.ok()) return put.error();
  return put->put;
}

Result<Reader> Store::Open(const Context& ctx, std::string_view key) const {
  if (Error e = ctx.Err()) return e;
  // Only a well-formed key can name an object; anything else (from outside
  // input) must never reach the file system as a path.
  if (!ValidKey(key)) return ErrNotFound;
  std::string place = PathOf(key);
  int fd = ::open(place.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return NotFoundOr(errno, "open", place);
  return Reader(fd);
}

Result<int64_t> Store::Stat(const Context& ctx, std::string_view key) const {
  if (Error e = ctx.Err()) return e;
  if (!ValidKey(key)) return ErrNotFound;
  std::string place = PathOf(key);
  struct stat st;
  if (::stat(place.c_str(), &st) != 0) return NotFoundOr(errno, "stat", place);
  return static_cast<int64_t>(st.st_size);
}

namespace internal {

Result<bool> Held(const Context& ctx, const std::string& place) {
  struct stat st;
  if (::stat(place.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return Wrapf(PathError("stat", place, errno), "blob: stat {}", place);
  }
  if (!IsPending(st)) return true;
  OpenObject obj{::open(place.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (obj.fd < 0) {
    if (errno == ENOENT) return false;
    return Wrapf(PathError("open", place, errno), "blob: claim {}", place);
  }
  if (Error e = LockObject(ctx, obj.fd, place)) return Wrapf(e, "blob: claim {}", place);
  if (::fstat(obj.fd, &st) != 0) return Wrapf(PathError("stat", place, errno), "blob: claim {}", place);
  // Taken back before the lock came free.
  if (st.st_nlink == 0) return false;
  if (IsPending(st) && ::fchmod(obj.fd, kObjectMode) != 0) {
    return Wrapf(PathError("chmod", place, errno), "blob: claim {}", place);
  }
  return true;
}

Result<PendingPut> PutPending(const Context& ctx, const Store& store, const std::string& path, std::string_view tag) {
  return PutFileIn(ctx, store.Root(), path, tag, true);
}

Error MakeOrdinary(const std::string& place) {
  struct stat st;
  if (::stat(place.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Error();
    return Wrapf(PathError("stat", place, errno), "blob: keep {}", place);
  }
  if (IsPending(st) && ::chmod(place.c_str(), kObjectMode) != 0) {
    return Wrapf(PathError("chmod", place, errno), "blob: keep {}", place);
  }
  return Error();
}

Result<bool> RemovePending(const std::string& place) {
  OpenObject obj{::open(place.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (obj.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return false;
    return Wrapf(PathError("open", place, errno), "blob: remove {}", place);
  }
  if (Error e = LockObject(Context::Background(), obj.fd, place)) return Wrapf(e, "blob: remove {}", place);
  struct stat held, named;
  if (::fstat(obj.fd, &held) != 0) return Wrapf(PathError("stat", place, errno), "blob: remove {}", place);
  // Claimed by another writer, or replaced by an object of its own.
  if (!IsPending(held) || held.st_nlink == 0) return false;
  if (::lstat(place.c_str(), &named) != 0 || named.st_ino != held.st_ino || named.st_dev != held.st_dev) return false;
  if (::unlink(place.c_str()) != 0) {
    if (errno == ENOENT) return false;
    return Wrapf(PathError("remove", place, errno), "blob: remove {}", place);
  }
  return true;
}

}  // namespace internal

}  // namespace daze::blob
