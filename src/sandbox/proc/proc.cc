// Starting a child in a pid namespace of its own where one can be had, feeding
// and draining its pipes, killing its whole tree, and the error of how it ended.
#include "sandbox/proc/proc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <utility>

#include "base/core/descriptors.h"
#include "base/core/text.h"

namespace daze::proc {
namespace {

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

// How a program with Command::pid_namespace starts; found once per process.
enum class Namespaces {
  kNone,        // none can be made: started as any other
  kPid,         // a new pid namespace (we may make one)
  kUserAndPid,  // a new pid namespace inside a new user namespace
};

struct NamespaceStart {
  Namespaces how = Namespaces::kNone;
  std::string uid_map, gid_map;  // ours, mapped to themselves: "<id> <id> 1"
};

// What the child of a namespace start needs beyond the command.
struct ChildNamespaces {
  const NamespaceStart* start = nullptr;  // null: an ordinary child
  pid_t starter = -1;  // the starting process's number as /proc shows it
};

// Writes `text` to the file whole; async-signal-safe. False with errno set.
bool WriteWhole(const char* path, std::string_view text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = ::write(fd, text.data(), text.size());
  int err = n < 0 ? errno : EIO;
  ::close(fd);
  if (n == static_cast<ssize_t>(text.size())) return true;
  errno = err;
  return false;
}

// In the first process of a new user namespace: our own user and group are
// mapped to themselves, nothing else; async-signal-safe.
bool MapOurIds(const NamespaceStart& ns) {
  return WriteWhole("/proc/self/setgroups", "deny") && WriteWhole("/proc/self/uid_map", ns.uid_map) &&
         WriteWhole("/proc/self/gid_map", ns.gid_map);
}

int CloneFlags(Namespaces how) {
  switch (how) {
    case Namespaces::kPid:
      return CLONE_NEWPID;
    case Namespaces::kUserAndPid:
      return CLONE_NEWPID | CLONE_NEWUSER;
    case Namespaces::kNone:
      break;
  }
  return 0;
}

// fork with namespace flags: the child runs on a copy of our memory, as after
// fork, but no fork handler runs; it makes only system calls.
pid_t ForkInto(int flags) {
  return static_cast<pid_t>(
      ::syscall(SYS_clone, static_cast<unsigned long>(SIGCHLD | flags), nullptr, nullptr, nullptr, nullptr));
}

// Whether a child started this way sets itself up. In a user namespace of
// ours it must be able to make one of its own in turn, as a launcher does.
bool CanStart(const NamespaceStart& ns) {
  pid_t pid = ForkInto(CloneFlags(ns.how));
  if (pid == 0) {
    if (ns.how == Namespaces::kUserAndPid && (!MapOurIds(ns) || ::unshare(CLONE_NEWUSER) != 0)) ::_exit(1);
    ::_exit(0);
  }
  if (pid < 0) return false;
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Field `field` (4: the parent) of /proc/self/stat, or field 1 (the process
// itself) when `field` is 1, as /proc counts; -1 when it cannot be read.
// Async-signal-safe.
pid_t ProcSelf(int field) {
  char buf[512];
  int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return -1;
  buf[n] = '\0';
  const char* p = buf;
  if (field != 1) {
    // After the command name in parentheses: state, then the parent.
    const char* close = nullptr;
    for (const char* q = buf; *q != '\0'; ++q) {
      if (*q == ')') close = q;
    }
    if (close == nullptr) return -1;
    p = close + 1;
    for (int f = 3; f < field; ++f) {
      while (*p == ' ') ++p;
      while (*p != ' ' && *p != '\0') ++p;
    }
    while (*p == ' ') ++p;
  }
  pid_t v = 0;
  bool any = false;
  for (; *p >= '0' && *p <= '9'; ++p, any = true) v = v * 10 + (*p - '0');
  return any ? v : -1;
}

// Tried on first use: a pid namespace of our own, else one inside a user
// namespace of our own, else none. A namespace start needs /proc as well
// (see ChildMain).
const NamespaceStart& Namespace() {
  static const NamespaceStart* chosen = [] {
    auto* ns = new NamespaceStart();
    ns->uid_map = std::to_string(::geteuid()) + " " + std::to_string(::geteuid()) + " 1";
    ns->gid_map = std::to_string(::getegid()) + " " + std::to_string(::getegid()) + " 1";
    if (ProcSelf(1) < 0 || ProcSelf(4) < 0) return ns;
    for (Namespaces how : {Namespaces::kPid, Namespaces::kUserAndPid}) {
      ns->how = how;
      if (CanStart(*ns)) return ns;
    }
    ns->how = Namespaces::kNone;
    return ns;
  }();
  return *chosen;
}

[[noreturn]] void ChildMain(const Command& cmd, const Prepared& p, pid_t parent, const ChildNamespaces& ns, int in_fd,
                            int out_fd, int err_fd, int report_fd) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The starter may have died before the line above, and we then belong to
  // another process. From inside a new pid namespace our parent is not seen;
  // /proc, which counts outside it, names it.
  const bool still_ours = ns.start == nullptr ? ::getppid() == parent : ProcSelf(4) == ns.starter;
  if (!still_ours) ::_exit(127);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) ::signal(sig, SIG_DFL);
  }
  int err = 0;
  if (ns.start != nullptr && ns.start->how == Namespaces::kUserAndPid && !MapOurIds(*ns.start)) err = errno;
  if (err == 0 && cmd.whole_tree && ::setpgid(0, 0) != 0) err = errno;
  if (err == 0 && (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0)) err = errno;
  if (err == 0 && !cmd.dir.empty() && ::chdir(cmd.dir.c_str()) != 0) err = errno;
  if (err == 0 && cmd.data_limit > 0) {
    rlimit data{};
    if (::getrlimit(RLIMIT_DATA, &data) != 0) err = errno;
    const rlim_t want = static_cast<rlim_t>(cmd.data_limit);
    if (err == 0 && (data.rlim_max == RLIM_INFINITY || want < data.rlim_max)) {
      data.rlim_cur = data.rlim_max = want;
    } else if (err == 0) {
      data.rlim_cur = data.rlim_max;
    }
    if (err == 0 && ::setrlimit(RLIMIT_DATA, &data) != 0) err = errno;
  }
  // The program gets its standard input, output and error and nothing else
  // of ours, whether or not a descriptor was opened close-on-exec.
  if (err == 0 && !CloseAtExecFrom(3)) err = errno;
  if (err == 0) {
    ::execve(p.argv[0], p.argv.data(), const_cast<char* const*>(p.envp.data()));
    err = errno;
  }
  (void)!::write(report_fd, &err, sizeof err);
  ::_exit(127);
}

// The children of every thread of `pid`.
void AddChildren(pid_t pid, std::vector<pid_t>& into) {
  const std::string task = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(task.c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = ::open((task + "/" + e->d_name + "/children").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    pid_t v = 0;
    for (char c : text) {
      if (c >= '0' && c <= '9') {
        v = v * 10 + (c - '0');
      } else if (v > 0) {
        into.push_back(v);
        v = 0;
      }
    }
    if (v > 0) into.push_back(v);
  }
  ::closedir(d);
}

// Kills `root`, which leads its own process group, and every process below
// it. Each is stopped before its children are read, and a stopped process
// starts no new fork; but a fork already under way when the stop arrives
// still completes, and its child can be missing from the list. While that
// child is still in the group, the kill of the group reaches it (a fork under
// way when a group is signalled gives its child the signal too); in a pid
// namespace of its own (Command::pid_namespace) the end of `root` ends it
// anyway. The deepest are killed first: a killed process stays a zombie of its
// stopped parent until that one dies, so no number is signalled after its
// process was reaped. At most kMaxTree processes.
void KillTree(pid_t root) {
  constexpr size_t kMaxTree = 4096;
  std::vector<pid_t> found{root};
  ::kill(root, SIGSTOP);
  for (size_t i = 0; i < found.size() && found.size() < kMaxTree; ++i) {
    const size_t before = found.size();
    AddChildren(found[i], found);
    for (size_t j = before; j < found.size(); ++j) ::kill(found[j], SIGSTOP);
  }
  ::kill(-root, SIGKILL);
  for (auto it = found.rbegin(); it != found.rend(); ++it) ::kill(*it, SIGKILL);
}

}  // namespace

// The program's state shared with the cancellation callback: the process is
// killed only while it has not been reaped, so a reused pid is never hit.
struct Process::State {
  std::mutex mu;
  pid_t pid = -1;
  bool reaped = false;
  bool killed = false;
  bool finished = false;
  bool tree = false;  // Command::whole_tree
  int wake[2] = {-1, -1};
  int in = -1, out = -1, err = -1;  // our ends: the input (a pipe), output, separate errors
  int status = 0;  // the wait status, once reaped

  ~State() {
    for (int* fd : {&wake[0], &wake[1], &in, &out, &err}) CloseFd(*fd);
  }
  void Kill() {
    std::lock_guard lock(mu);
    if (!reaped && pid > 0) {
      if (tree) {
        KillTree(pid);
      } else {
        ::kill(pid, SIGKILL);
      }
      killed = true;
    }
    char b = 1;
    (void)!::write(wake[1], &b, 1);
  }
  // Waits for the end and reaps; the wait status.
  int Reap() {
    {
      // A reaped pid may already name another child.
      std::lock_guard lock(mu);
      if (reaped) return status;
    }
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    int st = 0;
    std::lock_guard lock(mu);
    if (!reaped) {
      reaped = true;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      status = st;
    }
    return status;
  }
};

namespace {

// Forks and executes the program; its standard input is a pipe (kept open on
// our side) or /dev/null. Returns once the execve succeeded.
Result<std::shared_ptr<Process::State>> Spawn(const Command& cmd, bool pipe_input) {
  const std::string start = "start " + cmd.path;
  Prepared prepared(cmd);
  auto child = std::make_shared<Process::State>();
  child->tree = cmd.whole_tree;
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
    if (pipe_input) {
      ok = ::pipe2(in, O_CLOEXEC) == 0;
    } else {
      in[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      ok = in[0] >= 0;
    }
  }
  if (!ok) {
    Error e = Errno(start, errno);
    close_all();
    return e;
  }
  const pid_t parent = ::getpid();
  ChildNamespaces ns;
  if (cmd.whole_tree && cmd.pid_namespace && Namespace().how != Namespaces::kNone) {
    ns.starter = ProcSelf(1);
    if (ns.starter >= 0) ns.start = &Namespace();
  }
  pid_t pid = ns.start != nullptr ? ForkInto(CloneFlags(ns.start->how)) : ::fork();
  if (pid == 0) {
    ChildMain(cmd, prepared, parent, ns, in[0], out[1], cmd.separate_errors ? errp[1] : out[1], report[1]);
  }
  const int fork_err = errno;
  if (pid < 0) {
    Error e = Errno(start, fork_err);
    close_all();
    return e;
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
  if (got == static_cast<ssize_t>(sizeof exec_err)) {
    child->Reap();
    close_all();
    return Errno(start, exec_err);
  }
  child->in = std::exchange(in[1], -1);
  child->out = std::exchange(out[0], -1);
  child->err = std::exchange(errp[0], -1);
  return child;
}

// The error of a program that ended with wait status `st`; nil for exit 0.
Error EndError(const Context& ctx, int st, bool killed) {
  if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return {};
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
  if (killed && done) return Error::WithPayload(msg + ": " + done.message(), exit, {done});
  return Error::WithPayload(msg, exit);
}

}  // namespace

Process::Process() = default;
Process::Process(std::shared_ptr<State> st) : st_(std::move(st)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    Kill();
    st_ = std::move(o.st_);
  }
  return *this;
}
Process::~Process() { Kill(); }

pid_t Process::pid() const { return st_ ? st_->pid : -1; }

bool Process::Exited() const {
  if (!st_) return true;
  std::lock_guard lock(st_->mu);
  if (st_->reaped) return true;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(st_->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid == st_->pid;
}

void Process::Kill() {
  if (!st_) return;
  st_->Kill();
  st_->Reap();
  for (int* fd : {&st_->in, &st_->out, &st_->err}) CloseFd(*fd);
}

Outcome Process::Finish(const Context& ctx, std::optional<std::string_view> input) {
  Outcome r;
  if (!st_ || st_->finished) {
    r.err = Error::New("proc: the program was already finished");
    return r;
  }
  State& child = *st_;
  child.finished = true;
  int& in = child.in;
  int& out = child.out;
  int& errp = child.err;

  // A program that closes its input early must not end us by SIGPIPE: the
  // signal is held back on this thread while we write and dropped after.
  sigset_t pipe_set, old_mask;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  const bool writing = in >= 0;
  if (writing) ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);

  CancelRegistration reg = ctx.OnCancel([st = st_](const Error&) { st->Kill(); });
  if (in >= 0) ::fcntl(in, F_SETFL, O_NONBLOCK);
  size_t written = 0;
  std::string_view data = input.value_or(std::string_view());
  if (in >= 0 && data.empty()) CloseFd(in);
  ::fcntl(out, F_SETFL, O_NONBLOCK);
  if (errp >= 0) ::fcntl(errp, F_SETFL, O_NONBLOCK);
  bool cancelled = false;
  while (!cancelled && (out >= 0 || errp >= 0)) {
    pollfd fds[4];
    int n = 0;
    fds[n++] = {child.wake[0], POLLIN, 0};
    int i_out = -1, i_err = -1, i_in = -1;
    if (out >= 0) fds[i_out = n++] = {out, POLLIN, 0};
    if (errp >= 0) fds[i_err = n++] = {errp, POLLIN, 0};
    if (in >= 0) fds[i_in = n++] = {in, POLLOUT, 0};
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) cancelled = true;
    if (i_out >= 0 && fds[i_out].revents != 0 && !Drain(out, r.output)) CloseFd(out);
    if (i_err >= 0 && fds[i_err].revents != 0 && !Drain(errp, r.errors)) CloseFd(errp);
    if (i_in >= 0 && fds[i_in].revents != 0) {
      ssize_t w = ::write(in, data.data() + written, data.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == data.size()) CloseFd(in);
    }
  }
  CloseFd(in);

  int st = child.Reap();
  bool killed;
  {
    std::lock_guard lock(child.mu);
    killed = child.killed;
  }
  reg.Reset();
  // What a killed program wrote before it died; descendants that still hold
  // the pipes are not waited for.
  if (out >= 0) Drain(out, r.output);
  if (errp >= 0) Drain(errp, r.errors);
  CloseFd(out);
  CloseFd(errp);
  if (writing) {
    timespec zero{};
    while (::sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  }

  r.err = EndError(ctx, st, killed);
  return r;
}

Result<Process> Start(const Command& cmd) {
  Result<std::shared_ptr<Process::State>> st = Spawn(cmd, true);
  if (!st) return st.error();
  return Process(std::move(*st));
}

Outcome Stream(const Context& ctx, const Command& cmd, const std::function<Error(std::string_view)>& each) {
  constexpr size_t kErrorsKept = 64 * 1024;
  Outcome r;
  if (Error e = ctx.Err()) {
    r.err = Wrap(e, "start " + cmd.path);
    return r;
  }
  Command c = cmd;
  c.separate_errors = true;
  c.input.reset();
  Result<std::shared_ptr<Process::State>> spawned = Spawn(c, false);
  if (!spawned) {
    r.err = spawned.error();
    return r;
  }
  std::shared_ptr<Process::State> st = *spawned;
  Process p(st);  // kills and reaps on every way out
  Process::State& child = *st;
  CancelRegistration reg = ctx.OnCancel([st](const Error&) { st->Kill(); });
  ::fcntl(child.out, F_SETFL, O_NONBLOCK);
  ::fcntl(child.err, F_SETFL, O_NONBLOCK);
  // A larger pipe lets the program run ahead while a piece is consumed (a
  // refusal leaves the default size).
  ::fcntl(child.out, F_SETPIPE_SZ, 1 << 20);
  Error stopped;
  std::string buf(256 * 1024, '\0');
  bool cancelled = false;
  while (!cancelled && !stopped && (child.out >= 0 || child.err >= 0)) {
    pollfd fds[3];
    int n = 0;
    fds[n++] = {child.wake[0], POLLIN, 0};
    int i_out = -1, i_err = -1;
    if (child.out >= 0) fds[i_out = n++] = {child.out, POLLIN, 0};
    if (child.err >= 0) fds[i_err = n++] = {child.err, POLLIN, 0};
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) cancelled = true;
    if (i_err >= 0 && fds[i_err].revents != 0) {
      std::string more;
      if (!Drain(child.err, more)) CloseFd(child.err);
      if (r.errors.size() < kErrorsKept) r.errors.append(more, 0, kErrorsKept - r.errors.size());
    }
    if (i_out >= 0 && fds[i_out].revents != 0) {
      for (;;) {
        ssize_t got = ::read(child.out, buf.data(), buf.size());
        if (got > 0) {
          if ((stopped = each(std::string_view(buf.data(), static_cast<size_t>(got))))) break;
          continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) break;
        CloseFd(child.out);
        break;
      }
    }
  }
  if (stopped) child.Kill();
  int status = child.Reap();
  bool killed;
  {
    std::lock_guard lock(child.mu);
    killed = child.killed;
  }
  reg.Reset();
  if (child.err >= 0) {
    std::string more;
    Drain(child.err, more);
    if (r.errors.size() < kErrorsKept) r.errors.append(more, 0, kErrorsKept - r.errors.size());
  }
  r.err = stopped ? stopped : EndError(ctx, status, killed);
  return r;
}

Outcome Run(const Context& ctx, const Command& cmd) {
  if (Error e = ctx.Err()) {
    Outcome r;
    r.err = Wrap(e, "start " + cmd.path);
    return r;
  }
  Result<std::shared_ptr<Process::State>> st = Spawn(cmd, cmd.input.has_value());
  if (!st) {
    Outcome r;
    r.err = st.error();
    return r;
  }
  Process p(std::move(*st));
  if (cmd.input) return p.Finish(ctx, *cmd.input);
  return p.Finish(ctx, std::nullopt);
}

bool PidNamespaces() { return Namespace().how != Namespaces::kNone; }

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
