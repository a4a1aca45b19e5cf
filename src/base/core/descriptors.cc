// Close-on-exec for one descriptor, and for every descriptor from a number up
// in a child about to execute a program: by range, else one by one.
#include "base/core/descriptors.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace daze {
namespace {

// The kernel's record of one entry of a directory read by getdents64.
struct DirEntry64 {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[];
};

// Marks the descriptor; a number that names none is not an error.
bool Mark(int fd) noexcept {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) return errno == EBADF;
  return (flags & FD_CLOEXEC) != 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

// The descriptors /proc/self/fd lists, from `first` up; false when the list
// cannot be read (no /proc), or a descriptor could not be marked.
bool MarkListed(int first) noexcept {
  int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  alignas(8) char buf[4096];
  bool ok = true;
  for (;;) {
    long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = ok && n == 0;
      break;
    }
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const DirEntry64*>(buf + at);
      at += e->reclen;
      int fd = 0;
      bool number = e->name[0] != '\0';
      for (const char* c = e->name; *c != '\0' && number; ++c) {
        number = *c >= '0' && *c <= '9' && fd < INT_MAX / 10;
        if (number) fd = fd * 10 + (*c - '0');
      }
      if (number && fd >= first && fd != dir && !Mark(fd)) ok = false;
    }
  }
  const int err = errno;
  ::close(dir);
  errno = err;
  return ok;
}

}  // namespace

Error SetCloseOnExec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0 && ((flags & FD_CLOEXEC) != 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0)) return {};
  return Errorf("close-on-exec: {}", std::strerror(errno));
}

bool CloseAtExecFrom(int first) noexcept {
  if (first < 0) first = 0;
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) == 0) return true;
  // ENOSYS before Linux 5.9, EINVAL without the flag (before 5.11).
  if (MarkListed(first)) return true;
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  const int end = lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur > INT_MAX ? INT_MAX : static_cast<int>(lim.rlim_cur);
  bool ok = true;
  for (int fd = first; fd < end; ++fd) ok = Mark(fd) && ok;
  return ok;
}

}  // namespace daze
