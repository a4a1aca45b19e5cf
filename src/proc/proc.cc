#include "proc/proc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/text.h"

namespace daze::proc {
namespace {

// The child's state shared with the cancellation callback: the process is
// killed only while it has not been reaped, so a reused pid is never hit.
struct Child {
  std::mutex mu;
  pid_t pid = -1;
  bool reaped = false;
  bool killed = false;
  int wake[2] = {-1, -1};

  ~Child() {
    for (int fd : wake) {
      if (fd >= 0) ::close(fd);
    }
  }
  void Kill() {
    std::lock_guard lock(mu);
    if (!reaped && pid > 0) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    char b = 1;
    (void)!::write(wake[1], &b, 1);
  }
};

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

Error Errno(const std::string& what, int err) { return Errorf("{}: {}", what, std::strerror(err)); }

std::string SignalName(int sig) {
  const char* s = ::strsignal(sig);
  return s ? ToLowerASCII(s) : "signal " + std::to_string(sig);
}

// Reads what is there; false at the end of the stream (or an error).
bool Drain(int fd, std::string& into) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;
  }
}

// Everything the child needs, prepared before fork: after it only
// async-signal-safe calls are made.
struct Prepared {
  std::vector<std::string> argv_s;
  std::vector<char*> argv, envp;
  explicit Prepared(const Command& cmd) : argv_s{cmd.path} {
    argv_s.insert(argv_s.end(), cmd.args.begin(), cmd.args.end());
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (const auto& e : cmd.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
};

[[noreturn]] void ChildMain(const Command& cmd, const Prepared& p, pid_t parent, int in_fd, int out_fd, int err_fd,
                            int report_fd) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) ::signal(sig, SIG_DFL);
  }
  int err = 0;
  if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) err = errno;
  if (err == 0 && !cmd.dir.empty() && ::chdir(cmd.dir.c_str()) != 0) err = errno;
  if (err == 0) {
    ::execve(p.argv[0], p.argv.data(), const_cast<char* const*>(p.envp.data()));
    err = errno;
  }
  (void)!::write(report_fd, &err, sizeof err);
  ::_exit(127);
}

}  // namespace

Outcome Run(const Context& ctx, const Command& cmd) {
  Outcome r;
  const std::string start = "start " + cmd.path;
  if (Error e = ctx.Err()) {
    r.err = Wrap(e, start);
    return r;
  }
  Prepared prepared(cmd);
  auto child = std::make_shared<Child>();
  int out[2] = {-1, -1}, errp[2] = {-1, -1}, in[2] = {-1, -1}, report[2] = {-1, -1};
  auto close_all = [&] {
    for (int* fds : {out, errp, in, report}) {
      CloseFd(fds[0]);
      CloseFd(fds[1]);
    }
  };
  bool ok = ::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(report, O_CLOEXEC) == 0 &&
            ::pipe2(child->wake, O_CLOEXEC | O_NONBLOCK) == 0 &&
            (!cmd.separate_errors || ::pipe2(errp, O_CLOEXEC) == 0);
  if (ok) {
    if (cmd.input) {
      ok = ::pipe2(in, O_CLOEXEC) == 0;
    } else {
      in[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      ok = in[0] >= 0;
    }
  }
  if (!ok) {
    r.err = Errno(start, errno);
    close_all();
    return r;
  }

  // A program that closes its input early must not end us by SIGPIPE: the
  // signal is held back on this thread while we write and dropped after.
  sigset_t pipe_set, old_mask;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  if (cmd.input) ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);

  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ChildMain(cmd, prepared, parent, in[0], out[1], cmd.separate_errors ? errp[1] : out[1], report[1]);
  }
  if (pid < 0) {
    r.err = Errno(start, errno);
    close_all();
    if (cmd.input) ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return r;
  }
  {
    std::lock_guard lock(child->mu);
    child->pid = pid;
  }
  CloseFd(in[0]);
  CloseFd(out[1]);
  CloseFd(errp[1]);
  CloseFd(report[1]);

  // The report pipe closes at a successful execve; an errno arrives on failure.
  int exec_err = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &exec_err, sizeof exec_err);
  } while (got < 0 && errno == EINTR);
  CloseFd(report[0]);

  CancelRegistration reg;
  if (got != static_cast<ssize_t>(sizeof exec_err)) {
    reg = ctx.OnCancel([child](const Error&) { child->Kill(); });
    if (in[1] >= 0) ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    size_t written = 0;
    if (in[1] >= 0 && cmd.input->empty()) CloseFd(in[1]);
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    if (errp[0] >= 0) ::fcntl(errp[0], F_SETFL, O_NONBLOCK);
    bool cancelled = false;
    while (!cancelled && (out[0] >= 0 || errp[0] >= 0)) {
      pollfd fds[4];
      int n = 0;
      fds[n++] = {child->wake[0], POLLIN, 0};
      int i_out = -1, i_err = -1, i_in = -1;
      if (out[0] >= 0) fds[i_out = n++] = {out[0], POLLIN, 0};
      if (errp[0] >= 0) fds[i_err = n++] = {errp[0], POLLIN, 0};
      if (in[1] >= 0) fds[i_in = n++] = {in[1], POLLOUT, 0};
      if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents != 0) cancelled = true;
      if (i_out >= 0 && fds[i_out].revents != 0 && !Drain(out[0], r.output)) CloseFd(out[0]);
      if (i_err >= 0 && fds[i_err].revents != 0 && !Drain(errp[0], r.errors)) CloseFd(errp[0]);
      if (i_in >= 0 && fds[i_in].revents != 0) {
        const std::string& data = *cmd.input;
        ssize_t w = ::write(in[1], data.data() + written, data.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == data.size()) CloseFd(in[1]);
      }
    }
    CloseFd(in[1]);
  }

  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  int st = 0;
  bool killed;
  {
    std::lock_guard lock(child->mu);
    child->reaped = true;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    killed = child->killed;
  }
  reg.Reset();
  // What a killed program wrote before it died; descendants that still hold
  // the pipes are not waited for.
  if (out[0] >= 0) Drain(out[0], r.output);
  if (errp[0] >= 0) Drain(errp[0], r.errors);
  close_all();
  if (cmd.input) {
    timespec zero{};
    while (::sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  }

  if (got == static_cast<ssize_t>(sizeof exec_err)) {
    r.err = Errno(start, exec_err);
    return r;
  }
  if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return r;
  Exit exit;
  std::string msg;
  if (WIFEXITED(st)) {
    exit.status = WEXITSTATUS(st);
    msg = "exit status " + std::to_string(exit.status);
  } else {
    exit.signal = WTERMSIG(st);
    msg = "signal: " + SignalName(exit.signal);
  }
  Error done = ctx.Err();
  if (killed && done) {
    r.err = Error::WithPayload(msg + ": " + done.message(), exit, {done});
  } else {
    r.err = Error::WithPayload(msg, exit);
  }
  return r;
}

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  return t != nullptr && *t != '\0' ? t : "/tmp";
}

Result<std::string> MakeTempDir(std::string_view prefix) {
  const std::string pattern = TempDir() + "/" + std::string(prefix) + "XXXXXX";
  std::string path = pattern;
  if (::mkdtemp(path.data()) == nullptr) return Errno("mkdir " + pattern, errno);
  return path;
}

}  // namespace daze::proc
