// Reading release archives: libarchive decompresses and parses the tar
// stream (pax and GNU long names folded into their entries); every target
// path, entry type and limit is decided here.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/core/text.h"
#include "services/channel/artifact/artifact.h"

namespace daze::artifact {
namespace {

namespace fs = std::filesystem;

struct ArchiveDeleter {
  // archive_read_free also closes the archive, so every return in Unpack releases the file.
  void operator()(archive* a) const { archive_read_free(a); }
};

Error ArchiveError(archive* a, std::string_view prefix) {
  const char* s = archive_error_string(a);
  return Errorf("{}: {}", prefix, s ? s : "unknown error");
}

// The tar stream read so far is past its limit.
Error OverLimit(archive* a) {
  // Filter 0 is the one nearest the tar reader, so this counts decompressed bytes: headers,
  // padding and skipped data as well as file content. A small file that expands enormously is
  // caught here.
  if (archive_filter_bytes(a, 0) > kMaxTarBytes) {
    return Errorf("read archive: the unpacked archive exceeds {} bytes", kMaxTarBytes);
  }
  return {};
}

// The type flag of an entry that is neither a regular file nor a directory.
char TypeFlag(archive_entry* e) {
  // Asked first because a hard link can carry the file type of a regular file and would otherwise
  // pass as '0'.
  if (archive_entry_hardlink(e)) return '1';
  switch (archive_entry_filetype(e)) {
    case AE_IFLNK: return '2';
    case AE_IFCHR: return '3';
    case AE_IFBLK: return '4';
    case AE_IFDIR: return '5';
    case AE_IFIFO: return '6';
    // A sparse file gets its own flag so that Unpack refuses it; WriteEntry relies on that.
    case AE_IFREG: return archive_entry_sparse_count(e) > 0 ? 'S' : '0';
    default: return '?';
  }
}

Error MakeDirs(const std::string& path) {
  std::error_code ec;
  // A directory that already exists is no error, so an archive may list one twice or after its
  // files.
  fs::create_directories(path, ec);
  if (ec) return Errorf("create {}: {}", path, ec.message());
  return {};
}

Error WriteEntry(archive* a, archive_entry* e, const std::string& target) {
  DAZE_RETURN_IF_ERROR(MakeDirs(fs::path(target).parent_path().string()));
  // Only the question whether anyone may execute survives from the archive: 0700 becomes 0755 and
  // 0640 becomes 0644, before the umask. Set-id bits are dropped.
  mode_t mode = (archive_entry_perm(e) & 0111) ? 0755 : 0644;
  // O_EXCL makes a second entry with the same path an error instead of overwriting the first.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return Errorf("create {}: {}", target, std::strerror(errno));
  Error err;
  for (;;) {
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    // offset is not used: blocks are appended as they come, which is right only for files without
    // holes.
    int r = archive_read_data_block(a, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) {
      err = ArchiveError(a, "read archive");
      break;
    }
    // Checked for each block before it is written, so one huge entry stops partway and not at its
    // end.
    if ((err = OverLimit(a))) break;
    const char* p = static_cast<const char*>(buf);
    while (size > 0) {
      ssize_t n = ::write(fd, p, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = Errorf("write {}: {}", target, std::strerror(errno));
        break;
      }
      p += n;
      size -= static_cast<size_t>(n);
    }
    if (err) break;
  }
  // A failed close is reported only when nothing failed earlier, which keeps the first cause.
  if (::close(fd) != 0 && !err) err = Errorf("close {}: {}", target, std::strerror(errno));
  return err;
}

// Name elements with "." dropped and ".." resolved; a ".." left in front
// means the name climbs out.
std::vector<std::string_view> CleanElements(std::string_view name) {
  std::vector<std::string_view> out;
  while (!name.empty()) {
    size_t slash = name.find('/');
    std::string_view el = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (el.empty() || el == ".") continue;
    // "a/./b//c" gives a, b, c. "a/../../b" removes a, then keeps the second ".." because nothing
    // is left to remove, giving "..", "b". A kept ".." can only stand at the front, so SafeJoin
    // needs to test just the first element. The views point into name.
    if (el == ".." && !out.empty() && out.back() != "..") {
      out.pop_back();
    } else {
      out.push_back(el);
    }
  }
  return out;
}

}  // namespace

Result<std::string> SafeJoin(const std::string& dest, std::string_view name) {
  if (name.empty()) return Error::New("archive entry has an empty name");
  if (name.front() == '/') return Errorf("archive entry {} is an absolute path", Quote(name));
  std::vector<std::string_view> els = CleanElements(name);
  if (!els.empty() && els.front() == "..") return Errorf("archive entry {} escapes the destination", Quote(name));
  std::string out = dest;
  // A name such as "./" has no elements left and yields dest itself.
  for (std::string_view el : els) {
    out += '/';
    out += el;
  }
  return out;
}

// An error leaves whatever was already written in dest; Ensure removes the whole directory then.
Error Unpack(const std::string& archive_path, const std::string& dest) {
  std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
  if (!a) return Error::New("open archive: out of memory");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_filename(a.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK) {
    return ArchiveError(a.get(), "open archive");
  }
  // The count includes the raw file reader, so gzip input has at least two filters. Without this
  // test a plain, uncompressed tar would be accepted.
  if (archive_filter_count(a.get()) < 2 || archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP) {
    return Error::New("open archive: gzip: invalid header");
  }
  int entries = 0;
  for (;;) {
    archive_entry* e = nullptr;
    int r = archive_read_next_header(a.get(), &e);
    // Comes before the result is looked at, so the limit also holds for data skipped on the way to
    // the end, and an oversized stream is reported as such.
    DAZE_RETURN_IF_ERROR(OverLimit(a.get()));
    if (r == ARCHIVE_EOF) return {};
    // A warning still delivers a usable header, so it is accepted here, whereas WriteEntry takes
    // nothing but ARCHIVE_OK for data.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return ArchiveError(a.get(), "read archive");
    if (++entries > kMaxEntries) return Errorf("archive has more than {} entries", kMaxEntries);
    const char* raw = archive_entry_pathname(e);
    // A missing name becomes empty, which SafeJoin refuses.
    std::string_view name = raw ? raw : "";
    DAZE_ASSIGN_OR_RETURN(std::string target, SafeJoin(dest, name));
    char flag = TypeFlag(e);
    if (flag == '0') {
      DAZE_RETURN_IF_ERROR(WriteEntry(a.get(), e, target));
    } else if (flag == '5') {
      DAZE_RETURN_IF_ERROR(MakeDirs(target));
    } else {
      return Errorf("archive entry {} has unsupported type {}", Quote(name), Quote(std::string(1, flag)));
    }
  }
}

}  // namespace daze::artifact
