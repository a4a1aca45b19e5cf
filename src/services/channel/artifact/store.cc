// The store's downloads over HTTPS or from a local file, hashed and bounded while
// written, retried, unpacked and renamed into place; the pruning of the store.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/core/errors.h"
#include "base/core/text.h"
#include "net/http/http.h"
#include "services/channel/artifact/artifact.h"

namespace daze::artifact {
namespace {

namespace fs = std::filesystem;

constexpr int kDefaultAttempts = 3;
constexpr auto kDefaultDelay = std::chrono::seconds(2);

// Upper-case hex fails here, so Path lower-cases first, while Prune tests raw directory names and
// leaves an upper-case one alone.
bool IsDigest(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

Error SysError(std::string_view what, const std::string& path, int err) {
  return Errorf("{} {}: {}", what, path, std::strerror(err));
}

// High nibble first, two characters a byte: 0xa3 gives "a3", so a 32-byte hash gives the 64
// characters that IsDigest expects.
std::string HexOf(const unsigned char* p, size_t n) {
  static const char* kHex = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}

std::string RandomSuffix() {
  unsigned char b[8];
  if (RAND_bytes(b, sizeof b) != 1) {
    // Still unique enough for a temporary name: creation is exclusive anyway.
    uint64_t t = static_cast<uint64_t>(Clock::now().time_since_epoch().count()) ^ static_cast<uint64_t>(::getpid());
    std::memcpy(b, &t, sizeof b);
  }
  return HexOf(b, sizeof b);
}

std::string RootOf(const Store& s) {
  return TrimSpace(s.root).empty() ? std::string(kDefaultRoot) : s.root;
}

std::shared_ptr<const httpclient::Client> ClientOf(const Store& s) {
  if (s.client) return s.client;
  // Built on the first call that needs it and then shared, so stores without a client of their own
  // do not each make one.
  static const auto fallback =
      std::make_shared<const httpclient::Client>(httpclient::Options{.timeout = std::chrono::minutes(5)});
  return fallback;
}

// Every run of white space as one blank, the ends dropped.
std::string Flatten(std::string_view s) {
  std::string out;
  bool blank = false;
  // A run of white space only sets the flag; the blank is written when the next visible character
  // arrives. "a \n\t b" therefore gives "a b", and a run can never end the result.
  for (char c : TrimSpace(s)) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      blank = true;
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// The file being downloaded: written and hashed in one pass.
class Sink {
 public:
  // The calls go Create, Write as often as needed, Finish, Hex, then Keep once the content is
  // accepted. The object owns the descriptor, the hash context and, until Keep, the file on disk.
  explicit Sink(std::string path) : path_(std::move(path)), md_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(md_, EVP_sha256(), nullptr);
  }
  ~Sink() {
    if (fd_ >= 0) ::close(fd_);
    EVP_MD_CTX_free(md_);
    // Removal is the default, so each early return in DownloadOnce after a started transfer leaves
    // no partial file behind.
    if (!keep_) ::unlink(path_.c_str());
  }
  Error Create() {
    // O_EXCL makes a name that is already taken an error instead of writing into a file someone
    // else made.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) return SysError("create", path_, errno);
    return {};
  }
  // False once the limit is passed or a write failed; nothing past the
  // limit plus one byte is taken.
  bool Write(std::string_view piece) {
    if (err_) return false;
    // The one extra byte tells a full archive from an oversized one. With 10 bytes left below the
    // limit and a piece of 100, room is 11, so written_ ends one past the limit and Finish can
    // report it. An archive of exactly the limit still returns true.
    int64_t room = kMaxArchiveBytes + 1 - written_;
    if (static_cast<int64_t>(piece.size()) > room) piece = piece.substr(0, static_cast<size_t>(room));
    // The hash takes the piece before the disk does. If the write then fails the two differ, but
    // err_ is set and DownloadOnce returns at Finish without reading the hash.
    EVP_DigestUpdate(md_, piece.data(), piece.size());
    while (!piece.empty()) {
      ssize_t n = ::write(fd_, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err_ = SysError("write", path_, errno);
        return false;
      }
      // write may take fewer bytes than asked, so count and piece advance by n and the loop offers
      // the rest.
      written_ += n;
      piece.remove_prefix(static_cast<size_t>(n));
    }
    return written_ <= kMaxArchiveBytes;
  }
  // Closes the file; the copy's error, else the close's, else the size.
  Error Finish() {
    int rc = ::close(fd_);
    int close_errno = errno;
    // Cleared so that the destructor does not close the same number again, which by then could
    // belong to another open file.
    fd_ = -1;
    if (err_) return err_;
    if (rc != 0) return SysError("close", path_, close_errno);
    if (written_ > kMaxArchiveBytes) return Errorf("archive exceeds {} bytes", kMaxArchiveBytes);
    return {};
  }
  std::string Hex() {
    unsigned char out[32];
    unsigned len = 0;
    // Finalizes the hash context, so this may be called only once, after the last Write.
    EVP_DigestFinal_ex(md_, out, &len);
    return HexOf(out, len);
  }
  void Keep() { keep_ = true; }
  // Hands a transfer error to the sink so that it comes back from Finish, after the file is
  // closed.
  void Fail(Error e) { err_ = std::move(e); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  EVP_MD_CTX* md_;
  int fd_ = -1;
  int64_t written_ = 0;
  Error err_;
  bool keep_ = false;
};

// Copies a local file into the sink.
Error CopyFile(const std::string& url, Sink& sink) {
  auto u = httpclient::ParseURL(url);
  if (!u.ok()) return u.error();
  if (!u->host.empty() && u->host != "localhost") return Errorf("{} names another host", url);
  auto path = http::PathUnescape(u->path);
  if (!path) return Errorf("{}: malformed escape in the path", url);
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SysError("open", *path, errno);
  std::vector<char> buf(1 << 20);
  Error err;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = SysError("read", *path, errno);
      break;
    }
    // Zero is the end of the file. A false from Write also ends the loop but sets no error here:
    // the sink remembers the failure or the excess, and Finish returns it.
    if (n == 0 || !sink.Write(std::string_view(buf.data(), static_cast<size_t>(n)))) break;
  }
  ::close(fd);
  return err;
}

// Fetches over HTTP into the sink; a refused answer is "<status>: <body>".
Error Fetch(const Store& s, const Context& ctx, const std::string& url, Sink& sink) {
  httpclient::Request req{.method = "GET", .url = url};
  if (std::string_view t = TrimSpace(s.token); !t.empty()) req.headers.emplace_back("Authorization", fmt::format("token {}", t));
  std::string refused;
  req.on_body = [&](int status, std::string_view piece) {
    // The body of a refused answer goes into the message, never into the archive file. refused
    // stops growing at kMaxErrorBody, so the subtraction cannot wrap.
    if (status != 200) {
      refused.append(piece.substr(0, kMaxErrorBody - refused.size()));
      return refused.size() < kMaxErrorBody;
    }
    return sink.Write(piece);
  };
  auto res = ClientOf(s)->Do(ctx, req);
  if (!res.ok()) return res.error();
  if (res->status != 200) {
    std::string_view reason = http::StatusText(res->status);
    // Gives for example "404 Not Found: no such file"; a status without a known reason leaves out
    // the blank as well, as in "599: text".
    return Errorf("{}{}{}: {}", res->status, reason.empty() ? "" : " ", reason, Flatten(refused));
  }
  return {};
}

// One attempt: the archive in a new .download- file under the root, checked.
Result<std::string> DownloadOnce(const Store& s, const Context& ctx, const std::string& root, const Ref& ref) {
  // The .download- prefix is what Prune looks for when it clears leftovers of an interrupted run.
  Sink sink(root + "/.download-" + RandomSuffix());
  DAZE_RETURN_IF_ERROR(sink.Create());
  Error err = ref.url.starts_with("file://") ? CopyFile(ref.url, sink) : Fetch(s, ctx, ref.url, sink);
  if (err) sink.Fail(err);
  DAZE_RETURN_IF_ERROR(sink.Finish());
  std::string got = sink.Hex();
  std::string want = ToLowerASCII(TrimSpace(ref.digest));
  if (got != want) return Errorf("sha256 mismatch: got {}, want {}", got, ref.digest);
  // Reached only after a clean Finish and a matching hash. From here the caller owns the file and
  // has to delete it; Ensure does so with its Remove guard.
  sink.Keep();
  return sink.path();
}

// Each attempt starts again with a new, empty file; nothing is resumed. Any failure of an attempt
// is retried, a digest mismatch included.
Result<std::string> Download(const Store& s, const Context& ctx, const std::string& root, const Ref& ref) {
  int attempts = s.attempts > 0 ? s.attempts : kDefaultAttempts;
  std::chrono::nanoseconds delay = s.retry_delay > std::chrono::nanoseconds::zero() ? s.retry_delay : kDefaultDelay;
  Error last;
  for (int i = 0; i < attempts; ++i) {
    if (i > 0) {
      Error waited = s.wait ? s.wait(ctx, delay) : SleepFor(ctx, delay);
      // An error from the wait ends the download at once and is returned in place of the last
      // attempt's error.
      if (waited) return waited;
    }
    auto got = DownloadOnce(s, ctx, root, ref);
    if (got.ok()) return got;
    last = got.error();
    // A finished context makes further attempts pointless, so the last real error is reported
    // without another wait.
    if (ctx.Done()) break;
  }
  return Wrapf(last, "download {} after {} attempts", ref.url, attempts);
}

Error RepairMode(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return SysError("stat", dir, errno);
  // The mask includes the set-id and sticky bits, so 01755 is reset as well. chmod needs
  // ownership, so it is skipped when the mode is already right.
  if ((st.st_mode & 07777) != 0755 && ::chmod(dir.c_str(), 0755) != 0) return SysError("chmod", dir, errno);
  return {};
}

}  // namespace

Result<std::string> Store::Path(std::string_view digest) const {
  std::string d = ToLowerASCII(TrimSpace(digest));
  if (!IsDigest(d)) return Errorf("artifact digest must be 64 hex characters, got {}", Quote(d));
  // After the check d is 64 hex characters, so it is one path element directly under the root.
  return (fs::path(RootOf(*this)) / d).string();
}

Result<bool> Store::Present(std::string_view digest) const {
  DAZE_ASSIGN_OR_RETURN(std::string p, Path(digest));
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) {
    // Only these two mean "not there". Another failure, such as a refused permission, is returned
    // so that Ensure does not start a download on a wrong guess.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return SysError("stat", p, errno);
  }
  return S_ISDIR(st.st_mode);
}

Result<std::string> Store::Ensure(const Context& ctx, const Ref& ref) const {
  DAZE_ASSIGN_OR_RETURN(std::string dir, Path(ref.digest));
  DAZE_ASSIGN_OR_RETURN(bool present, Present(ref.digest));
  // A directory under its digest name counts as complete, because Ensure renames it into place
  // only after unpacking. Its content is not hashed again, and the URL is not looked at, so it may
  // be empty here.
  if (present) {
    if (Error e = RepairMode(dir)) return e;
    return dir;
  }
  std::string_view url = TrimSpace(ref.url);
  if (url.empty()) return Error::New("artifact ref has no URL");
  if (!ref.url.starts_with("file://")) {
    // Releases come over TLS; plain http only from this machine.
    auto u = httpclient::ParseURL(url);
    if (!u.ok()) return u.error();
    std::string scheme = ToLowerASCII(u->scheme);
    if (!(scheme == "https" || (scheme == "http" && httpclient::IsLoopbackIP(u->Hostname())))) {
      return Errorf("download URL {} must be https (plain http only to a loopback address)", Quote(u->Origin()));
    }
  }
  std::string root = RootOf(*this);
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return Errorf("create {}: {}", root, ec.message());

  DAZE_ASSIGN_OR_RETURN(std::string archive, Download(*this, ctx, root, ref));
  // Deletes the downloaded archive on every way out from here, success included; only the unpacked
  // tree stays.
  struct Remove {
    std::string path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove_archive{archive};

  // The work directory sits in the root so that the later rename stays within one directory. The
  // name is .tmp-, 12 characters of the digest, a dash and 16 random hex characters.
  std::string tmp = fmt::format("{}/.tmp-{}-{}", root, fs::path(dir).filename().string().substr(0, 12), RandomSuffix());
  if (::mkdir(tmp.c_str(), 0700) != 0) return SysError("create", tmp, errno);
  auto discard = [&tmp] {
    std::error_code ignored;
    fs::remove_all(tmp, ignored);
  };
  if (Error e = Unpack(archive, tmp)) {
    discard();
    return e;
  }
  // Done before the rename, so the final name never shows the private 0700 mode.
  if (::chmod(tmp.c_str(), 0755) != 0) {
    Error e = SysError("chmod", tmp, errno);
    discard();
    return e;
  }
  // The rename publishes the whole tree in one step, so a reader sees either no directory or a
  // complete one. It fails when a non-empty directory already has the name.
  if (::rename(tmp.c_str(), dir.c_str()) != 0) {
    Error e = SysError("rename", tmp, errno);
    discard();
    // Another process finished the same release first.
    auto now = Present(ref.digest);
    if (now.ok() && *now) return dir;
    return e;
  }
  return dir;
}

Pruned Store::Prune(const std::set<std::string>& keep) const {
  Pruned out;
  std::string root = RootOf(*this);
  std::error_code ec;
  std::vector<std::string> names;
  // Names are collected first and removed afterwards, so the iterator never walks a directory that
  // is being changed.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) {
    // A root that does not exist yet has nothing to prune and is no error.
    if (ec != std::errc::no_such_file_or_directory) out.error = Errorf("read {}: {}", root, ec.message());
    return out;
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> failures;
  for (const std::string& name : names) {
    bool temporary = name.starts_with(".tmp-") || name.starts_with(".download-");
    // Names that are neither temporary nor a digest are left alone. keep is compared byte for
    // byte, so its entries have to be lower-case digests.
    if (!temporary && (!IsDigest(name) || keep.contains(name))) continue;
    std::error_code rm;
    fs::remove_all(fs::path(root) / name, rm);
    // A failed removal is noted and the loop goes on. Only releases are listed in removed; deleted
    // temporaries are not.
    if (rm) {
      failures.push_back(fmt::format("remove {}/{}: {}", root, name, rm.message()));
    } else if (!temporary) {
      out.removed.push_back(name);
    }
  }
  if (!failures.empty()) {
    std::string text;
    for (const std::string& f : failures) text += (text.empty() ? "" : "\n") + f;
    out.error = Error::New(std::move(text));
  }
  return out;
}

}  // namespace daze::artifact
