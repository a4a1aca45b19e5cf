// The journal of what a writer added to the store, and the roll-back of the
// journals whose writers died before they kept or took back their objects.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "base/ids/ids.h"
#include "data/blob/blob.h"
#include "data/blob/internal.h"

namespace daze::blob {
namespace {

constexpr std::string_view kJournalPrefix = ".additions-";
constexpr int kAttempts = 3;

std::string JournalPath(const Store& store, std::string_view id) {
  return store.Root() + "/" + std::string(kJournalPrefix) + std::string(id);
}

bool Present(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool HexPair(std::string_view s) {
  return s.size() == 2 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// What a journal holds. A line cut by the writer's death is ignored, and so
// is anything that does not name a key or a key's directory.
struct Recorded {
  bool root = false;
  std::vector<std::string> dirs;  // in the order they were made
  std::vector<std::string> keys;
};

Recorded Parse(std::string_view text) {
  Recorded r;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    if (nl == std::string_view::npos) break;
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    if (line == "root") {
      r.root = true;
    } else if (line.starts_with("dir ") && HexPair(line.substr(4))) {
      r.dirs.emplace_back(line.substr(4));
    } else if (line.starts_with("key ") && ValidKey(line.substr(4))) {
      r.keys.emplace_back(line.substr(4));
    }
  }
  return r;
}

Result<std::string> ReadAll(int fd) {
  std::string out;
  char buf[8192];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errorf("blob: read journal: {}", std::strerror(errno));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
}

// Removes the temporary files of writer `id` in `dir`.
void RemoveTemps(const std::string& dir, std::string_view id) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const std::string prefix = ".tmp-" + std::string(id) + "-";
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (std::string_view(e->d_name).starts_with(prefix)) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  for (const std::string& name : names) ::unlink((dir + "/" + name).c_str());
}

// Takes back what journal `id` records, then removes the journal. Only an
// object still pending goes: one that another writer has put since the
// journal named it was claimed by that put and stays, as does one in use.
Result<int64_t> Undo(const Store& store, std::string_view id, const Recorded& r,
                     const std::function<Result<bool>(std::string_view)>& keep) {
  int64_t removed = 0;
  std::set<std::string> dirs(r.dirs.begin(), r.dirs.end());
  for (const std::string& key : r.keys) {
    dirs.insert(key.substr(0, 2));
    const std::string place = store.PathOf(key);
    if (keep) {
      DAZE_ASSIGN_OR_RETURN(bool kept, keep(key));
      if (kept) {
        DAZE_RETURN_IF_ERROR(internal::MakeOrdinary(place));
        continue;
      }
    }
    DAZE_ASSIGN_OR_RETURN(bool gone, internal::RemovePending(place));
    if (gone) ++removed;
  }
  for (const std::string& dir : dirs) RemoveTemps(store.Root() + "/" + dir, id);
  // Only those it made, and only when nothing else lies in them now.
  for (auto it = r.dirs.rbegin(); it != r.dirs.rend(); ++it) ::rmdir((store.Root() + "/" + *it).c_str());
  const std::string journal = JournalPath(store, id);
  if (::unlink(journal.c_str()) != 0 && errno != ENOENT) {
    return Errorf("blob: remove {}: {}", journal, std::strerror(errno));
  }
  if (r.root) ::rmdir(store.Root().c_str());
  return removed;
}

}  // namespace

Additions::Additions(const Store& store, std::string id, int fd, bool made_root)
    : store_(store), id_(std::move(id)), fd_(fd), made_root_(made_root) {}

Additions::~Additions() { RollBack(); }

Result<std::unique_ptr<Additions>> Additions::Begin(const Store& store) {
  const bool made_root = !Present(store.Root());
  std::error_code ec;
  std::filesystem::create_directories(store.Root(), ec);
  if (ec) return Errorf("blob: mkdir {}: {}", store.Root(), ec.message());
  // A roll-back in another process may take a journal between its creation
  // and its lock; then it is made anew.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string id = ids::New();
    const std::string path = JournalPath(store, id);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Errorf("blob: create journal: {}", std::strerror(errno));
    struct stat st;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
      ::close(fd);
      continue;
    }
    std::unique_ptr<Additions> a(new Additions(store, std::move(id), fd, made_root));
    if (made_root) DAZE_RETURN_IF_ERROR(a->Record("root"));
    return a;
  }
  return Errorf("blob: create journal in {}: taken away while it was made", store.Root());
}

Error Additions::Record(std::string_view line) {
  std::string text = std::string(line) + "\n";
  for (std::string_view rest = text; !rest.empty();) {
    ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errorf("blob: write journal: {}", std::strerror(errno));
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::fdatasync(fd_) != 0) return Errorf("blob: sync journal: {}", std::strerror(errno));
  return {};
}

Result<PutResult> Additions::PutFile(const Context& ctx, const std::string& path, std::string_view key) {
  if (done_) return Error::New("blob: journal already ended");
  if (!ValidKey(key)) return Errorf("blob: {} is not a key", key);
  // Held already (another writer's pending object is claimed: this one
  // relies on it from now on).
  DAZE_ASSIGN_OR_RETURN(bool held, internal::Held(ctx, store_.PathOf(key)));
  if (held) {
    DAZE_ASSIGN_OR_RETURN(int64_t size, store_.Stat(ctx, key));
    return PutResult{std::string(key), size};
  }
  const std::string dir = std::string(key.substr(0, 2));
  if (!Present(store_.Root() + "/" + dir)) DAZE_RETURN_IF_ERROR(Record("dir " + dir));
  DAZE_RETURN_IF_ERROR(Record("key " + std::string(key)));
  Result<internal::PendingPut> put = internal::PutPending(ctx, store_, path, id_);
  if (!put.ok()) return put.error();
  // A file that changed under the writer was stored under another key.
  if (put->put.key != key) DAZE_RETURN_IF_ERROR(Record("key " + put->put.key));
  if (put->added) {
    ++added_;
    placed_.push_back(put->put.key);
  }
  return put->put;
}

Error Additions::Keep() {
  if (done_) return {};
  done_ = true;
  // What it placed becomes ordinary; on a failure the journal stays, and the
  // roll-back after this writer keeps what rows name.
  for (const std::string& key : placed_) {
    if (Error e = internal::MakeOrdinary(store_.PathOf(key))) {
      ::close(fd_);
      return e;
    }
  }
  const std::string journal = JournalPath(store_, id_);
  Error e;
  if (::unlink(journal.c_str()) != 0) e = Errorf("blob: remove {}: {}", journal, std::strerror(errno));
  ::close(fd_);
  return e;
}

void Additions::RollBack() {
  if (done_) return;
  done_ = true;
  Result<std::string> text = ReadAll(fd_);
  Recorded r = text.ok() ? Parse(*text) : Recorded{};
  r.root = r.root || made_root_;
  (void)Undo(store_, id_, r, nullptr);
  ::close(fd_);
}

Result<int64_t> RollBackAbandoned(const Store& store,
                                  const std::function<Result<bool>(std::string_view key)>& keep) {
  DIR* d = ::opendir(store.Root().c_str());
  if (!d) return int64_t{0};
  std::vector<std::string> ids;
  while (dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name.starts_with(kJournalPrefix)) ids.emplace_back(name.substr(kJournalPrefix.size()));
  }
  ::closedir(d);
  int64_t removed = 0;
  for (const std::string& id : ids) {
    int fd = ::open(JournalPath(store, id).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    // A living writer holds the lock; nobody holds that of a dead one.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_nlink == 0) {
      ::close(fd);
      continue;
    }
    Result<std::string> text = ReadAll(fd);
    Result<int64_t> undone = text.ok() ? Undo(store, id, Parse(*text), keep) : Result<int64_t>(text.error());
    ::close(fd);
    if (!undone.ok()) return undone.error();
    removed += *undone;
  }
  return removed;
}

}  // namespace daze::blob
