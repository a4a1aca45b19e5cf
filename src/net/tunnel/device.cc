// The namespace, the TUN device, wireguard-go and slirp4netns.

#include "net/tunnel/device.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/core/descriptors.h"
#include "base/core/text.h"
#include "base/logging/logging.h"
#include "net/tunnel/netlink.h"

namespace daze::tunnel {

namespace {

constexpr char kDevice[] = "daze0";
constexpr char kRunDir[] = "/run";
constexpr char kSocketDir[] = "/run/wireguard";
constexpr char kSocketPath[] = "/run/wireguard/daze0.sock";
constexpr int kMTU = 1420;
constexpr size_t kMaxAnswer = 1 << 20;
constexpr size_t kMaxLogLine = 4096;

// The steps of the namespace child, for its report.
enum Step : int32_t {
  kOK = 0,
  kUnshare,
  kMapIDs,
  kMounts,
  kLoopback,
  kOpenTUN,
  kMakeTUN,
  kAddress,
  kRoute,
  kListen,
  kConfigSocket,
  kHandOver,
  kExec,
};

struct Report {
  int32_t step = 0;
  int32_t err = 0;
};

Error StepError(const Report& r, std::string_view program) {
  const std::string cause = std::strerror(r.err);
  switch (r.step) {
    case kUnshare:
    case kMapIDs: return Errorf("tunnel: user namespaces are not available: {}", cause);
    case kMounts: return Errorf("tunnel: private run directory: {}", cause);
    case kLoopback: return Errorf("tunnel: loopback interface: {}", cause);
    case kOpenTUN: return Errorf("tunnel: the TUN device cannot be opened: {}", cause);
    case kMakeTUN: return Errorf("tunnel: create TUN device: {}", cause);
    case kAddress: return Errorf("tunnel: TUN device address: {}", cause);
    case kRoute: return Errorf("tunnel: route to the edge: {}", cause);
    case kListen: return Errorf("tunnel: listen: {}", cause);
    case kConfigSocket: return Errorf("tunnel: configuration socket: {}", cause);
    case kHandOver: return Errorf("tunnel: hand over the listener: {}", cause);
    case kExec: return Errorf("tunnel: start {}: {}", program, cause);
  }
  return Errorf("tunnel: namespace set-up failed: {}", cause);
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

sockaddr_in Sock4(uint32_t ip, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(ip);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  return sa;
}

// Writes all of `s` to a descriptor (a file in the child: no allocation).
bool WriteAll(int fd, const char* s, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, s, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    s += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool WriteFile(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text.data(), text.size());
  int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

// Sends the report, with descriptors when given.
void SendReport(int sock, Report r, const int* fds, int nfds) {
  iovec iov{&r, sizeof r};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char ctrl[CMSG_SPACE(sizeof(int) * 2)] = {};
  if (nfds > 0) {
    msg.msg_control = ctrl;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * nfds);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * nfds);
    std::memcpy(CMSG_DATA(c), fds, sizeof(int) * nfds);
  }
  while (::sendmsg(sock, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

// Receives a report and the descriptors that came with it (close-on-exec);
// returns the bytes read, as recvmsg does.
ssize_t ReceiveReport(int sock, Report& r, std::vector<int>& fds) {
  iovec iov{&r, sizeof r};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char ctrl[CMSG_SPACE(sizeof(int) * 2)] = {};
  msg.msg_control = ctrl;
  msg.msg_controllen = sizeof ctrl;
  ssize_t n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      const size_t k = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < k; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        fds.push_back(fd);
      }
    }
  }
  return n;
}

// The start of each child: it dies with this process (and with the thread
// that started it), keeps out of the terminal's process group (a ^C reaches
// daze, which stops it in order) and runs with the default signal mask and
// dispositions, whatever this process blocks or ignores.
bool Detach(pid_t parent) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) return false;
  ::setpgid(0, 0);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  return true;
}

[[noreturn]] void Fail(int sock, Step step) {
  SendReport(sock, {step, errno}, nullptr, 0);
  ::_exit(127);
}

// Everything the namespace child needs, prepared before fork: after it only
// system calls are made.
struct NamespacePlan {
  int report = -1;  // the child's end of the report socket (close-on-exec)
  int log = -1;     // where wireguard-go writes (close-on-exec here)
  pid_t parent = 0;
  std::string uid_map, gid_map;
  DeviceOptions opts;
  std::string program;
  std::vector<std::string> argv_s, env_s;
  std::vector<char*> argv, envp;
};

[[noreturn]] void NamespaceChild(NamespacePlan& p) {
  const int rep = p.report;
  if (!Detach(p.parent)) ::_exit(127);
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0) Fail(rep, kUnshare);
  // Denying setgroups is what lets an ordinary user map its group; it is
  // missing on old kernels only.
  if (!WriteFile("/proc/self/setgroups", "deny") && errno != ENOENT) Fail(rep, kMapIDs);
  if (!WriteFile("/proc/self/uid_map", p.uid_map)) Fail(rep, kMapIDs);
  if (!WriteFile("/proc/self/gid_map", p.gid_map)) Fail(rep, kMapIDs);
  // Set again in case the new credentials cleared it.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != p.parent) ::_exit(127);
  // The mount table's changes stay in here; wireguard-go finds an empty run
  // directory for its configuration socket.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Fail(rep, kMounts);
  if (::mount("tmpfs", kRunDir, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755,size=1m") != 0) {
    Fail(rep, kMounts);
  }
  if (::mkdir(kSocketDir, 0700) != 0) Fail(rep, kMounts);

  Netlink nl;
  const int lo = static_cast<int>(::if_nametoindex("lo"));
  if (!nl.ok() || lo == 0 || !nl.LinkUp(lo, 0)) Fail(rep, kLoopback);

  int tun = ::open("/dev/net/tun", O_RDWR);
  if (tun < 0) Fail(rep, kOpenTUN);
  {
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, kDevice, IFNAMSIZ - 1);
    // With the packet information header: wireguard-go expects it on a
    // device handed to it.
    ifr.ifr_flags = IFF_TUN;
    if (::ioctl(tun, TUNSETIFF, &ifr) != 0) Fail(rep, kMakeTUN);
  }
  const DeviceOptions& o = p.opts;
  const int dev = static_cast<int>(::if_nametoindex(kDevice));
  if (dev == 0 || !nl.AddAddress(dev, o.address.value, o.prefix) || !nl.LinkUp(dev, kMTU)) Fail(rep, kAddress);
  // A peer outside the subnet (a single-host address) is reached over the
  // device all the same.
  const uint32_t mask = o.prefix == 0 ? 0 : ~uint32_t{0} << (32 - o.prefix);
  if (o.peer.value != 0 && (o.peer.value & mask) != (o.address.value & mask)) {
    if (!nl.AddHostRoute(dev, o.peer.value)) Fail(rep, kRoute);
  }

  int listener = -1;
  if (o.tcp_port > 0) {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    sockaddr_in sa = Sock4(o.address.value, o.tcp_port);
    if (listener < 0 || ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listener, SOMAXCONN) != 0) {
      Fail(rep, kListen);
    }
  }

  // wireguard-go's configuration socket, at the place where it watches it,
  // and this process's connection to it (accepted once wireguard-go runs).
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  std::strncpy(un.sun_path, kSocketPath, sizeof un.sun_path - 1);
  int uapi = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (uapi < 0 || ::bind(uapi, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0 || ::listen(uapi, 16) != 0) {
    Fail(rep, kConfigSocket);
  }
  int conn = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (conn < 0 || ::connect(conn, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0) Fail(rep, kConfigSocket);

  // Descriptors 3 and 4 for wireguard-go; moved clear of them first.
  int tun_hi = ::fcntl(tun, F_DUPFD, 10), uapi_hi = ::fcntl(uapi, F_DUPFD, 10);
  if (tun_hi < 0 || uapi_hi < 0) Fail(rep, kExec);
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(p.log, 1) < 0 || ::dup2(p.log, 2) < 0 || ::dup2(tun_hi, 3) < 0 ||
      ::dup2(uapi_hi, 4) < 0) {
    Fail(rep, kExec);
  }
  // Nothing else of this process reaches wireguard-go; the report socket
  // stays open until the program runs.
  if (!CloseAtExecFrom(5)) Fail(rep, kExec);

  const int handed[2] = {conn, listener};
  SendReport(rep, {kOK, 0}, handed, listener >= 0 ? 2 : 1);
  ::close(conn);
  if (listener >= 0) ::close(listener);
  ::execve(p.program.c_str(), p.argv.data(), p.envp.data());
  Fail(rep, kExec);
}

struct SlirpPlan {
  int report = -1;  // close-on-exec pipe: errno of a failed exec
  int ready = -1;   // the ready pipe's write end
  int log = -1;
  pid_t parent = 0;
  std::string program;
  std::vector<std::string> argv_s;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

[[noreturn]] void SlirpChild(SlirpPlan& p) {
  if (!Detach(p.parent)) ::_exit(127);
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int ready_hi = ::fcntl(p.ready, F_DUPFD, 10);
  if (null >= 0 && ready_hi >= 0 && ::dup2(null, 0) >= 0 && ::dup2(null, 1) >= 0 && ::dup2(p.log, 2) >= 0 &&
      ::dup2(ready_hi, 3) >= 0 && CloseAtExecFrom(4)) {
    ::execve(p.program.c_str(), p.argv.data(), p.envp.data());
  }
  int err = errno;
  WriteAll(p.report, reinterpret_cast<const char*>(&err), sizeof err);
  ::_exit(127);
}

// The slirp4netns network for a tunnel subnet: the first of a few ranges
// that does not overlap it.
uint32_t SlirpNetwork(IPv4 addr, int prefix) {
  static constexpr uint32_t kCandidates[] = {0x0a000200u /* 10.0.2.0 */, 0xac1ffe00u /* 172.31.254.0 */,
                                             0xc0a8fe00u /* 192.168.254.0 */};
  for (uint32_t net : kCandidates) {
    const int common = std::min(prefix, 24);
    const uint32_t mask = common == 0 ? 0 : ~uint32_t{0} << (32 - common);
    if ((net & mask) != (addr.value & mask)) return net;
  }
  return kCandidates[0];
}

Clock::time_point DeadlineOf(const Context& ctx, std::chrono::milliseconds bound) {
  auto d = Clock::now() + bound;
  if (auto cd = ctx.Deadline(); cd && *cd < d) d = *cd;
  return d;
}

// Waits for `fd` to be ready for `events` until the deadline or the
// context's end.
Error WaitFd(const Context& ctx, int fd, short events, Clock::time_point deadline, std::string_view what) {
  for (;;) {
    if (Error e = ctx.Err()) return Wrapf(e, "tunnel: {}", what);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Errorf("tunnel: {}: timed out", what);
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
    if (rc < 0 && errno != EINTR) return Errorf("tunnel: {}: {}", what, std::strerror(errno));
    if (rc > 0) return {};
  }
}

std::string ExitText(const siginfo_t& si) {
  if (si.si_code == CLD_EXITED) return fmt::format("exit status {}", si.si_status);
  const char* s = ::strsignal(si.si_status);
  return fmt::format("signal: {}", s ? ToLowerASCII(s) : std::to_string(si.si_status));
}

// What slirp4netns reports on its error output about its regular work; not
// errors, so not logged.
bool Chatter(std::string_view line) {
  for (std::string_view p : {"sent tapfd=", "received tapfd=", "apifd event", "api_handler: "}) {
    if (line.substr(0, p.size()) == p) return true;
  }
  return false;
}

int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

std::string FindProgram(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      std::string full = std::string(dir) + "/" + std::string(name);
      struct stat st{};
      if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0) return full;
    }
    if (colon == std::string_view::npos) break;
    rest = rest.substr(colon + 1);
  }
  return {};
}

struct Device::State {
  DeviceOptions opts;
  uint32_t slirp_net = 0;
  pid_t wg = -1, slirp = -1;
  int wg_pidfd = -1, slirp_pidfd = -1;
  int config = -1, listener = -1;
  int log_read = -1;
  int stop_event = -1;
  std::thread log_thread, supervisor;
  std::mutex op_mu;
  std::mutex stop_mu;
  bool stopped = false;
  std::atomic<bool> stopping{false};

  // The steps of Start.
  Error StartLogging(int& log_write);
  Error ForkWireGuard(const std::string& wg_path, int log_write, int& rep_read);
  Error AwaitWireGuard(const Context& ctx, int rep_read, Clock::time_point deadline);
  Error ForkSlirp(const std::string& slirp_path, int log_write, int (&pipes)[4]);
  Error AwaitSlirp(const Context& ctx, int report_read, int ready_read, Clock::time_point deadline);

  void LogLoop();
  void Supervise();
};

void Device::State::LogLoop() {
  std::string pending;
  char buf[4096];
  auto flush = [&](bool all) {
    // Lines longer than kMaxLogLine are logged in pieces.
    while (!pending.empty()) {
      const size_t nl = pending.find('\n');
      if (nl == std::string::npos && !all && pending.size() < kMaxLogLine) return;
      const size_t len = std::min({nl, pending.size(), kMaxLogLine});
      std::string line = pending.substr(0, len);
      pending.erase(0, len == nl ? len + 1 : len);
      if (!TrimSpace(line).empty() && !Chatter(line)) logging::Error("tunnel: " + line);
    }
  };
  for (;;) {
    pollfd p[2] = {{log_read, POLLIN, 0}, {stop_event, POLLIN, 0}};
    int rc = ::poll(p, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) break;
    if (p[0].revents) {
      ssize_t n = ::read(log_read, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      flush(false);
      continue;
    }
    if (p[1].revents) break;
  }
  // What is still there once the children are gone.
  ::fcntl(log_read, F_SETFL, O_NONBLOCK);
  for (ssize_t n; (n = ::read(log_read, buf, sizeof buf)) > 0;) pending.append(buf, static_cast<size_t>(n));
  flush(true);
}

void Device::State::Supervise() {
  pollfd p[3] = {{wg_pidfd, POLLIN, 0}, {slirp_pidfd, POLLIN, 0}, {stop_event, POLLIN, 0}};
  for (;;) {
    int rc = ::poll(p, 3, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || p[2].revents || stopping.load()) return;
    for (int i = 0; i < 2; ++i) {
      if (!p[i].revents) continue;
      siginfo_t si{};
      ::waitid(P_PID, i == 0 ? wg : slirp, &si, WEXITED | WNOWAIT);
      if (stopping.load()) return;
      if (opts.on_exit) {
        opts.on_exit(Errorf("tunnel: {} ended: {}", i == 0 ? "wireguard-go" : "slirp4netns", ExitText(si)));
      }
      return;
    }
  }
}

Device::Device(std::unique_ptr<State> st) : st_(std::move(st)) {}

Device::~Device() { Stop(); }

void Device::Stop() {
  State& s = *st_;
  std::lock_guard lock(s.stop_mu);
  if (s.stopped) return;
  s.stopped = true;
  s.stopping.store(true);
  for (pid_t* pid : {&s.wg, &s.slirp}) {
    if (*pid > 0) ::kill(*pid, SIGKILL);
  }
  if (s.stop_event >= 0) {
    const uint64_t one = 1;
    (void)!::write(s.stop_event, &one, sizeof one);
  }
  if (s.supervisor.joinable()) s.supervisor.join();
  for (pid_t* pid : {&s.wg, &s.slirp}) {
    if (*pid > 0) {
      while (::waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    *pid = -1;
  }
  if (s.log_thread.joinable()) s.log_thread.join();
  for (int* fd : {&s.wg_pidfd, &s.slirp_pidfd, &s.config, &s.listener, &s.log_read, &s.stop_event}) CloseFd(*fd);
}

int Device::TakeListener() {
  int fd = st_->listener;
  st_->listener = -1;
  return fd;
}

IPv4 Device::Gateway() const { return {st_->slirp_net + 2}; }
pid_t Device::WireGuardPid() const { return st_->wg; }
pid_t Device::SlirpPid() const { return st_->slirp; }

Result<std::string> Device::Operate(const Context& ctx, std::string_view op) {
  State& s = *st_;
  std::lock_guard lock(s.op_mu);
  if (s.config < 0) return Error::New("tunnel: the device is stopped");
  const auto deadline = DeadlineOf(ctx, std::chrono::seconds(10));
  std::string out(op);
  if (out.empty() || out.back() != '\n') out += '\n';
  out += '\n';
  size_t off = 0;
  while (off < out.size()) {
    DAZE_RETURN_IF_ERROR(WaitFd(ctx, s.config, POLLOUT, deadline, "configuration socket"));
    ssize_t n = ::send(s.config, out.data() + off, out.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return Errorf("tunnel: configuration socket: {}", std::strerror(errno));
    off += static_cast<size_t>(n);
  }
  std::string answer;
  for (;;) {
    if (answer == "\n") return std::string();
    if (size_t end = answer.find("\n\n"); end != std::string::npos) return answer.substr(0, end + 1);
    if (answer.size() > kMaxAnswer) return Error::New("tunnel: configuration answer too long");
    DAZE_RETURN_IF_ERROR(WaitFd(ctx, s.config, POLLIN, deadline, "configuration socket"));
    char buf[4096];
    ssize_t n = ::recv(s.config, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return Errorf("tunnel: configuration socket: {}", std::strerror(errno));
    if (n == 0) return Error::New("tunnel: configuration socket: closed by wireguard-go");
    answer.append(buf, static_cast<size_t>(n));
  }
}

Error Device::Set(const Context& ctx, std::string_view lines) {
  auto answer = Operate(ctx, "set=1\n" + std::string(lines));
  if (!answer) return answer.error();
  if (*answer != "errno=0\n") return Errorf("tunnel: configure wireguard-go: {}", TrimSpace(*answer));
  return {};
}

// The log pipe of both children, drained by the log thread, and the event
// that stops it.
Error Device::State::StartLogging(int& log_write) {
  int logp[2];
  if (::pipe2(logp, O_CLOEXEC) != 0) return Errorf("tunnel: pipe: {}", std::strerror(errno));
  log_read = logp[0];
  log_write = logp[1];
  stop_event = ::eventfd(0, EFD_CLOEXEC);
  if (stop_event < 0) return Errorf("tunnel: eventfd: {}", std::strerror(errno));
  log_thread = std::thread([this] { LogLoop(); });
  return {};
}

// The namespace child, which becomes wireguard-go; `rep_read` is this
// process's end of its report socket.
Error Device::State::ForkWireGuard(const std::string& wg_path, int log_write, int& rep_read) {
  int rep[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, rep) != 0) {
    return Errorf("tunnel: socketpair: {}", std::strerror(errno));
  }
  rep_read = rep[0];
  NamespacePlan p;
  p.report = rep[1];
  p.log = log_write;
  p.parent = ::getpid();
  p.uid_map = fmt::format("0 {} 1", ::geteuid());
  p.gid_map = fmt::format("0 {} 1", ::getegid());
  p.opts = opts;
  p.program = wg_path;
  p.argv_s = {wg_path, "-f", kDevice};
  for (auto& a : p.argv_s) p.argv.push_back(a.data());
  p.argv.push_back(nullptr);
  // A minimal environment: the descriptors, errors only, and the
  // foreground flag that also quiets its start-up banner.
  p.env_s = {"WG_TUN_FD=3", "WG_UAPI_FD=4", "LOG_LEVEL=error", "WG_PROCESS_FOREGROUND=1",
             "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  for (auto& e : p.env_s) p.envp.push_back(e.data());
  p.envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(rep[1]);
    return Errorf("tunnel: fork: {}", std::strerror(errno));
  }
  if (pid == 0) NamespaceChild(p);
  ::close(rep[1]);
  wg = pid;
  return {};
}

// Its report: the descriptors, then the end of the socket once
// wireguard-go runs (or why it did not start).
Error Device::State::AwaitWireGuard(const Context& ctx, int rep_read, Clock::time_point deadline) {
  DAZE_RETURN_IF_ERROR(WaitFd(ctx, rep_read, POLLIN, deadline, "namespace set-up"));
  Report r;
  std::vector<int> fds;
  ssize_t n = ReceiveReport(rep_read, r, fds);
  if (n != static_cast<ssize_t>(sizeof r)) {
    for (int fd : fds) ::close(fd);
    return Error::New("tunnel: the namespace child ended without a report");
  }
  if (r.step != kOK) {
    for (int fd : fds) ::close(fd);
    return StepError(r, "wireguard-go");
  }
  if (fds.empty()) return Error::New("tunnel: the namespace child handed over no descriptor");
  config = fds[0];
  if (fds.size() > 1) listener = fds[1];
  DAZE_RETURN_IF_ERROR(WaitFd(ctx, rep_read, POLLIN, deadline, "start wireguard-go"));
  n = ::recv(rep_read, &r, sizeof r, 0);
  if (n == static_cast<ssize_t>(sizeof r)) return StepError(r, "wireguard-go");
  return {};
}

// slirp4netns, attached to the namespace. `pipes` gets the ready pipe and
// the report pipe, read end first.
Error Device::State::ForkSlirp(const std::string& slirp_path, int log_write, int (&pipes)[4]) {
  int ready[2], srep[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return Errorf("tunnel: pipe: {}", std::strerror(errno));
  if (::pipe2(srep, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return Errorf("tunnel: pipe: {}", std::strerror(errno));
  }
  pipes[0] = ready[0], pipes[1] = ready[1], pipes[2] = srep[0], pipes[3] = srep[1];
  SlirpPlan p;
  p.report = pipes[3];
  p.ready = pipes[1];
  p.log = log_write;
  p.parent = ::getpid();
  p.program = slirp_path;
  const IPv4 net{slirp_net};
  p.argv_s = {slirp_path,
              "--configure",
              "--disable-dns",
              "--enable-sandbox",
              "--enable-seccomp",
              "--cidr=" + net.String() + "/24",
              "--ready-fd=3",
              "--userns-path=/proc/" + std::to_string(wg) + "/ns/user"};
  if (!opts.host_loopback) p.argv_s.push_back("--disable-host-loopback");
  if (!opts.slirp_api_socket.empty()) p.argv_s.push_back("--api-socket=" + opts.slirp_api_socket);
  p.argv_s.push_back(std::to_string(wg));
  p.argv_s.push_back("tap0");
  for (auto& a : p.argv_s) p.argv.push_back(a.data());
  p.argv.push_back(nullptr);
  static char path_env[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  p.envp = {path_env, nullptr};
  pid_t pid = ::fork();
  if (pid < 0) return Errorf("tunnel: fork: {}", std::strerror(errno));
  if (pid == 0) SlirpChild(p);
  slirp = pid;
  return {};
}

// slirp4netns is ready once it wrote to its ready pipe; a failed exec
// writes its errno to the report pipe.
Error Device::State::AwaitSlirp(const Context& ctx, int report_read, int ready_read, Clock::time_point deadline) {
  int err = 0;
  DAZE_RETURN_IF_ERROR(WaitFd(ctx, report_read, POLLIN, deadline, "start slirp4netns"));
  if (::read(report_read, &err, sizeof err) == static_cast<ssize_t>(sizeof err)) {
    return Errorf("tunnel: start slirp4netns: {}", std::strerror(err));
  }
  DAZE_RETURN_IF_ERROR(WaitFd(ctx, ready_read, POLLIN, deadline, "slirp4netns"));
  char c = 0;
  if (::read(ready_read, &c, 1) != 1) return Error::New("tunnel: slirp4netns ended before the network was up");
  return {};
}

Result<std::unique_ptr<Device>> Device::Start(const Context& ctx, DeviceOptions opts) {
  const std::string wg_path = FindProgram("wireguard-go");
  if (wg_path.empty()) return Error::New("tunnel: wireguard-go is not installed");
  const std::string slirp_path = FindProgram("slirp4netns");
  if (slirp_path.empty()) return Error::New("tunnel: slirp4netns is not installed");
  const auto deadline = DeadlineOf(ctx, opts.start_timeout);

  auto st = std::make_unique<State>();
  st->opts = opts;
  st->slirp_net = SlirpNetwork(opts.address, opts.prefix);
  // The device stops whatever was started when a later step fails.
  auto dev = std::unique_ptr<Device>(new Device(std::move(st)));
  State& s = *dev->st_;

  int log_write = -1;
  struct CloseLater {
    int& fd;
    ~CloseLater() { CloseFd(fd); }
  } close_log{log_write};
  DAZE_RETURN_IF_ERROR(s.StartLogging(log_write));

  int rep_read = -1;
  CloseLater close_rep{rep_read};
  DAZE_RETURN_IF_ERROR(s.ForkWireGuard(wg_path, log_write, rep_read));
  DAZE_RETURN_IF_ERROR(s.AwaitWireGuard(ctx, rep_read, deadline));
  s.wg_pidfd = PidfdOpen(s.wg);
  if (s.wg_pidfd < 0) return Errorf("tunnel: pidfd: {}", std::strerror(errno));

  struct CloseAll {
    int* fds;
    int n;
    ~CloseAll() {
      for (int i = 0; i < n; ++i) CloseFd(fds[i]);
    }
  };
  int pipes[4] = {-1, -1, -1, -1};
  CloseAll close_pipes{pipes, 4};
  DAZE_RETURN_IF_ERROR(s.ForkSlirp(slirp_path, log_write, pipes));
  // The children hold the write ends now.
  CloseFd(pipes[1]);
  CloseFd(pipes[3]);
  CloseFd(log_write);
  DAZE_RETURN_IF_ERROR(s.AwaitSlirp(ctx, pipes[2], pipes[0], deadline));
  s.slirp_pidfd = PidfdOpen(s.slirp);
  if (s.slirp_pidfd < 0) return Errorf("tunnel: pidfd: {}", std::strerror(errno));
  s.supervisor = std::thread([&s] { s.Supervise(); });
  return dev;
}

}  // namespace daze::tunnel
