// Folders made with a mode, whole files written and read back, each failure
// naming the operation, the path and the system's cause.
#include "print/typst/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace daze::typst {
namespace {

// Wraps the POSIX file calls so that a failure comes back as an Error instead of an errno value.
// PathError takes errno as an argument, so the caller has to read it before another call can
// overwrite it. Reads and writes handle whole contents, and repeat a call that a signal
// interrupted.
Error PathError(std::string_view op, const std::string& path, int err) {
  return Errorf("{} {}: {}", op, path, std::strerror(err));
}

}  // namespace

Error MakeDir(const std::string& path, mode_t mode) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return Errorf("mkdir {}: {}", path, ec.message());
  // create_directories applies the umask and leaves an existing folder's mode alone, so the mode
  // is set separately here.
  if (::chmod(path.c_str(), mode) != 0) return PathError("chmod", path, errno);
  return Error();
}

Error WriteFile(const std::string& path, std::string_view bytes, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return PathError("open", path, errno);
  Error err;
  // The mode given to open is cut by the umask and ignored for an existing file.
  if (::fchmod(fd, mode) != 0) err = PathError("chmod", path, errno);
  // write may take fewer bytes than offered; `done` marks where the next call resumes.
  for (size_t done = 0; !err && done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = PathError("write", path, errno);
    else done += static_cast<size_t>(n);
  }
  // close can report a delayed write failure; an earlier error is kept.
  if (::close(fd) != 0 && !err) err = PathError("close", path, errno);
  return err;
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  std::string out;
  struct stat st {};
  // The size is only a hint for the buffer; the loop reads until end of file.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno.
      int e = errno;
      ::close(fd);
      return PathError("read", path, e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace daze::typst
