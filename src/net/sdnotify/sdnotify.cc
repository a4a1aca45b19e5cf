// Sending one state datagram (abstract socket names too), the watchdog interval
// read from the environment for this process, and the loop that pings at half of it.
#include "net/sdnotify/sdnotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/logging/logging.h"

namespace daze::sdnotify {

Result<Sent> Notify(std::string_view state) {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (!path || !*path) return Sent{false};
  std::string p(path);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (p.size() >= sizeof(addr.sun_path)) return Error::New("sd_notify: socket path too long");
  std::memcpy(addr.sun_path, p.data(), p.size());
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + p.size());
  if (p[0] == '@') {
    addr.sun_path[0] = '\0';  // abstract namespace
  } else {
    ++len;
  }
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Errorf("sd_notify: socket: {}", std::strerror(errno));
  ssize_t n = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), len);
  int err = errno;
  ::close(fd);
  if (n < 0) return Errorf("sd_notify: send to {}: {}", p, std::strerror(err));
  return Sent{true};
}

namespace {

bool ParseUnsigned(const char* s, unsigned long long* out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(s, &end, 10);
  if (errno != 0 || *end != '\0' || s[0] == '-' || s[0] == '+') return false;
  *out = v;
  return true;
}

}  // namespace

Result<std::optional<std::chrono::microseconds>> WatchdogInterval() {
  const char* usec = std::getenv("WATCHDOG_USEC");
  if (!usec || !*usec) return std::optional<std::chrono::microseconds>();
  unsigned long long v;
  if (!ParseUnsigned(usec, &v)) return Errorf("sd_notify: malformed WATCHDOG_USEC {}", Quote(usec));
  const char* pid = std::getenv("WATCHDOG_PID");
  if (pid && *pid) {
    unsigned long long p;
    if (!ParseUnsigned(pid, &p)) return Errorf("sd_notify: malformed WATCHDOG_PID {}", Quote(pid));
    if (p != static_cast<unsigned long long>(::getpid())) return std::optional<std::chrono::microseconds>();
  }
  if (v == 0) return std::optional<std::chrono::microseconds>();
  return std::optional<std::chrono::microseconds>(std::chrono::microseconds(v));
}

void RunWatchdog(const Context& ctx) {
  auto interval = WatchdogInterval();
  if (!interval) {
    logging::Warn("systemd watchdog unavailable", {logging::Err(interval.error())});
    return;
  }
  if (!*interval) return;
  auto half = **interval / 2;
  while (!ctx.WaitFor(half)) {
    auto r = Notify("WATCHDOG=1");
    if (!r) logging::Warn("sd_notify WATCHDOG failed", {logging::Err(r.error())});
  }
}

}  // namespace daze::sdnotify
