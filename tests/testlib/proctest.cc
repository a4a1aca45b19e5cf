// Programs run whole with their output captured through files and killed past a bound,
// and servers started on a pipe that say their port on the first line and end by SIGKILL.
#include "testlib/proctest.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "testlib/testpaths.h"

namespace daze::proctest {
namespace {

// A file that cannot be opened reads as "".
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Whether our child `pid` ended (it is not reaped) within `limit`.
bool WaitEnd(pid_t pid, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // A pidfd lets poll wake as soon as the child ends. Where the call fails, fd is negative and the
  // loop checks every 10 ms instead.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool ended = false;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the child unreaped, so the caller can still collect its status and the pid
    // cannot be reused before a kill. With WNOHANG a running child also returns 0; si_pid, zeroed
    // above, tells the two apart.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      ended = true;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) break;
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // Readable once the program has ended.
    pollfd p{fd, POLLIN, 0};
    // The cast rounds down, so 0.4 ms left becomes 0; adding 1 keeps poll from spinning. Each wait
    // is capped at a second.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left + 1, 1000)));
  }
  if (fd >= 0) ::close(fd);
  return ended;
}

}  // namespace

// argv_s[0] must be a path, since execve does not search PATH, and env_s is the program's whole
// environment.
Outcome RunProgram(const std::vector<std::string>& argv_s, const std::vector<std::string>& env_s) {
  char tmpl[] = "/tmp/daze-proctest.XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  std::string dir = tmpl, out_path = dir + "/out", err_path = dir + "/err";
  // The arrays point into the caller's strings and are filled before the fork, so the child need
  // not allocate memory.
  std::vector<char*> argv, envp;
  for (const auto& a : argv_s) argv.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env_s) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // A test binary killed by its runner takes the program with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl; a changed parent pid shows it
    // died earlier.
    if (::getppid() != parent) ::_exit(127);
    int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  Outcome r;
  const bool ended = pid > 0 && WaitEnd(pid, kRunLimit);
  if (pid > 0 && !ended) ::kill(pid, SIGKILL);
  int st = 0;
  // Reaps the child WaitEnd left behind, trying again when a signal interrupts the wait.
  while (pid > 0 && ::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  // Shell-style status: exit code 3 gives 3, death by SIGKILL (9) gives 128 + 9 = 137, and a
  // failed fork or exec gives 127.
  r.status = pid < 0 ? 127 : WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = Slurp(out_path);
  r.err = Slurp(err_path);
  if (pid > 0 && !ended) {
    r.err += "proctest: " + argv_s[0] + " did not end within " + std::to_string(kRunLimit.count()) + " s; killed\n";
  }
  std::filesystem::remove_all(dir);
  return r;
}

std::string BuiltDaze() { return testpaths::Built("src/cmd/daze/daze"); }

Result<std::unique_ptr<Server>> Server::Start(const std::vector<std::string>& argv_s, std::chrono::milliseconds limit) {
  std::string what = argv_s.size() > 1 ? argv_s[1] : argv_s[0];
  int in[2], out[2];
  // Close-on-exec keeps these ends out of other programs the test starts, where a stray copy of
  // the stdin writer would hold back end of file. The dup2 copies in the child do not carry the
  // flag.
  if (::pipe2(in, O_CLOEXEC) != 0) return Errorf("{}: pipe failed", what);
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return Errorf("{}: pipe failed", what);
  }
  std::vector<std::string> args = argv_s;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // Made before the checks below, so each error return runs the destructor, which closes stdin and
  // reaps the child.
  std::unique_ptr<Server> s(new Server());
  s->pid_ = pid;
  s->stdin_ = in[1];
  if (pid < 0) {
    ::close(out[0]);
    return Errorf("{}: fork failed", what);
  }
  std::string line;
  auto until = std::chrono::steady_clock::now() + limit;
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{out[0], POLLIN, 0};
    // Short waits let the loop recheck the deadline, which is overrun by about 200 ms at most.
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[64];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    // End of file means the program closed its output before a full line, so there is no point in
    // waiting out the limit.
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  if (line.find('\n') == std::string::npos) return Errorf("{}: did not start", what);
  // The first line must begin with the port number; stoi ignores what follows the digits. The pipe
  // is closed by now, so later output from the server has no reader.
  s->port_ = std::stoi(line);
  return s;
}

Server::~Server() {
  // Closing stdin gives the server end of file, its cue to finish by itself. It gets 250 waits of
  // 20 ms, about 5 s, before SIGKILL.
  if (stdin_ >= 0) ::close(stdin_);
  if (pid_ <= 0) return;
  for (int i = 0; i < 250; i++) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace daze::proctest
