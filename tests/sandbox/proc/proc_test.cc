// Tests of running child programs: arguments, environment and input, failures, the end
// of the context, whole process trees and pid namespaces ended, temporary dirs, streams.
#include "sandbox/proc/proc.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/core/errors.h"
#include "testlib/fdtest.h"
#include "testlib/wait.h"

namespace daze::proc {
namespace {

using namespace std::chrono_literals;

Command Sh(const std::string& script) { return {.path = "/bin/sh", .args = {"-c", script}}; }

TEST(Run, ArgumentsEnvironmentDirectoryAndInput) {
  char tmpl[] = "/tmp/daze-proc-test.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  Command c = Sh("printf '%s|' \"$0\" \"$1\"; echo; pwd; env | sort; cat; echo err >&2");
  c.args.insert(c.args.end(), {"zero", "one two"});
  c.env = {"B=2", "A=1"};
  c.dir = tmpl;
  c.input = "from stdin\n";
  Outcome r = proc::Run(Context::Background(), c);
  EXPECT_FALSE(r.err) << r.err.message();
  // dash exports PWD of its own; nothing else of ours reaches the child.
  EXPECT_EQ(r.output, "zero|one two|\n" + std::string(tmpl) + "\nA=1\nB=2\nPWD=" + tmpl + "\nfrom stdin\nerr\n");
  std::filesystem::remove_all(tmpl);
}

TEST(Run, ADataLimitBindsTheProgramAndWhatItStarts) {
  // 64 MiB in the program and in its child; without one, ours.
  Command c = Sh("ulimit -d; /bin/sh -c 'ulimit -Hd'");
  c.data_limit = int64_t{64} << 20;
  Outcome r = proc::Run(Context::Background(), c);
  EXPECT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.output, "65536\n65536\n");
  c.data_limit = 0;
  rlimit ours{};
  ASSERT_EQ(::getrlimit(RLIMIT_DATA, &ours), 0);
  r = proc::Run(Context::Background(), c);
  auto shown = [](rlim_t v) { return v == RLIM_INFINITY ? std::string("unlimited") : std::to_string(v / 1024); };
  EXPECT_EQ(r.output, shown(ours.rlim_cur) + "\n" + shown(ours.rlim_max) + "\n");
}

TEST(Run, SeparateErrorsAndNoInput) {
  Command c = Sh("echo out; echo err >&2; cat; echo end");
  c.separate_errors = true;
  Outcome r = proc::Run(Context::Background(), c);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.output, "out\nend\n");
  EXPECT_EQ(r.errors, "err\n");
}

TEST(Run, InputLargerThanAPipeAndAProgramThatStopsReading) {
  std::string big(3 << 20, 'x');
  Command all{.path = "/usr/bin/wc", .args = {"-c"}, .input = big};
  Outcome r = proc::Run(Context::Background(), all);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.output, std::to_string(big.size()) + "\n");
  // The program closes its input after one byte: we are not ended by SIGPIPE.
  Command one{.path = "/usr/bin/head", .args = {"-c", "1"}, .input = big};
  r = proc::Run(Context::Background(), one);
  EXPECT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.output, "x");
}

TEST(Run, FailuresAsErrors) {
  struct Case {
    Command cmd;
    std::string message;
    int status, signal;
  };
  std::vector<Case> cases = {
      {Sh("echo partial; exit 3"), "exit status 3", 3, 0},
      {Sh("kill -TERM $$; sleep 5"), "signal: terminated", -1, SIGTERM},
      {Sh("kill -SEGV $$"), "signal: segmentation fault", -1, SIGSEGV},
  };
  // The daemon blocks SIGTERM on every thread; its children start unblocked.
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &term, &old);
  for (const Case& c : cases) {
    Outcome r = proc::Run(Context::Background(), c.cmd);
    EXPECT_EQ(r.err.message(), c.message);
    const Exit* e = As<Exit>(r.err);
    ASSERT_NE(e, nullptr) << c.message;
    EXPECT_EQ(e->status, c.status);
    EXPECT_EQ(e->signal, c.signal);
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(proc::Run(Context::Background(), Sh("echo partial; exit 3")).output, "partial\n");

  Outcome missing = proc::Run(Context::Background(), {.path = "/nonexistent/prog"});
  EXPECT_EQ(missing.err.message(), "start /nonexistent/prog: No such file or directory");
  EXPECT_EQ(As<Exit>(missing.err), nullptr);
  Outcome dir = proc::Run(Context::Background(), {.path = "/tmp", .dir = "/"});
  EXPECT_EQ(dir.err.message(), "start /tmp: Permission denied");
  Outcome baddir = proc::Run(Context::Background(), {.path = "/bin/true", .dir = "/nonexistent"});
  EXPECT_EQ(baddir.err.message(), "start /bin/true: No such file or directory");
}

TEST(Run, TheEndOfTheContextKillsTheProgram) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 200ms);
  Outcome r = proc::Run(ctx, Sh("exec sleep 600"));
  cancel();
  EXPECT_TRUE(Is(r.err, ErrDeadlineExceeded)) << r.err.message();
  EXPECT_EQ(r.err.message(), "signal: killed: context deadline exceeded");

  // What it wrote before it was killed is kept. The context ends once the
  // program has written it (and said so with a file).
  char tmpl[] = "/tmp/daze-proc-test.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  auto [written, end] = WithCancel(Context::Background());
  bool ready = false;
  std::thread ender([&, end = end] {
    ready = testwait::Eventually([&] { return std::filesystem::exists(std::string(tmpl) + "/ready"); });
    end();
  });
  Command c = Sh("echo started; : > ready; exec sleep 600");
  c.dir = tmpl;
  r = proc::Run(written, c);
  ender.join();
  std::filesystem::remove_all(tmpl);
  ASSERT_TRUE(ready) << "waited a minute for the program to start";
  EXPECT_TRUE(Is(r.err, ErrCanceled)) << r.err.message();
  EXPECT_EQ(r.output, "started\n");

  auto [done, cancel2] = WithCancel(Context::Background());
  cancel2();
  Outcome never = proc::Run(done, Sh("echo should not run"));
  EXPECT_TRUE(Is(never.err, ErrCanceled));
  EXPECT_EQ(never.output, "");
}

TEST(Run, AProgramInAnOpenMemoryFileStarts) {
  // Close-on-exec, as the launcher copy's descriptor is: it stays open until
  // the exec itself.
  int fd = ::memfd_create("proc-test", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::ifstream in("/usr/bin/echo", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string bytes = ss.str();
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  Outcome r = proc::Run(Context::Background(), {.path = "/proc/self/fd/" + std::to_string(fd), .args = {"hello"}});
  ::close(fd);
  EXPECT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.output, "hello\n");
}

TEST(Run, TheProgramDiesWithTheProcessThatStartedIt) {
  char tmpl[] = "/tmp/daze-proc-test.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string pidfile = std::string(tmpl) + "/pid";
  pid_t starter = ::fork();
  if (starter == 0) {
    (void)proc::Run(Context::Background(), Sh("echo $$ > " + pidfile + ".tmp && mv " + pidfile + ".tmp " + pidfile +
                                        " && exec sleep 600"));
    ::_exit(0);
  }
  pid_t child = 0;
  for (int i = 0; i < 6000 && child == 0; ++i) {
    std::ifstream f(pidfile);
    f >> child;
    if (child == 0) std::this_thread::sleep_for(10ms);
  }
  ::kill(starter, SIGKILL);
  ::waitpid(starter, nullptr, 0);
  ASSERT_GT(child, 0) << "waited a minute for the program to write its pid";
  // The orphan is killed by the kernel; wait until it is gone (or a zombie
  // of the reaper), with a generous bound.
  auto gone = [child] {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    size_t p = line.rfind(')');
    return p != std::string::npos && p + 2 < line.size() && line[p + 2] == 'Z';
  };
  bool ended = false;
  for (int i = 0; i < 6000 && !(ended = gone()); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(ended) << "waited a minute for the program " << child << " to end";
  if (!ended) ::kill(child, SIGKILL);
  std::filesystem::remove_all(tmpl);
}

// Whether the process has ended (gone, or a zombie waiting for its reaper).
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  size_t p = line.rfind(')');
  return p != std::string::npos && p + 2 < line.size() && (line[p + 2] == 'Z' || line[p + 2] == 'X');
}

// The numbers the script wrote to the file "pids" in `dir`, once there are
// `n` (waited for, with a generous bound); fewer when they did not come.
std::vector<pid_t> WrittenPids(const std::string& dir, int n) {
  std::vector<pid_t> pids;
  for (int i = 0; i < 6000 && static_cast<int>(pids.size()) < n; ++i) {
    std::this_thread::sleep_for(10ms);
    std::ifstream f(dir + "/pids");
    pids.clear();
    for (pid_t v; f >> v;) pids.push_back(v);
  }
  return pids;
}

// Waits until every process has ended, with a generous bound.
bool AllEnd(const std::vector<pid_t>& pids) {
  auto all = [&] {
    for (pid_t p : pids) {
      if (!Ended(p)) return false;
    }
    return true;
  };
  for (int i = 0; i < 6000; ++i) {
    if (all()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return all();
}

TEST(Start, KillingAWholeTreeEndsEveryProcessOfIt) {
  // Each script starts processes that would outlive it, writes their
  // numbers to the file "pids" and waits; the one sleeping in a new session
  // is what a launcher's inner process is while it sets up.
  struct Case {
    std::string name;
    std::string script;
    int processes;
  };
  const std::vector<Case> cases = {
      {"in its group", "sleep 600 & echo $! >> pids; wait", 1},
      {"in a new session", "setsid sleep 600 & echo $! >> pids; wait", 1},
      {"two levels down, one of each",
       "sh -c 'setsid sleep 600 & echo $! >> pids; sleep 600 & echo $! >> pids; wait' & wait", 2},
  };
  for (const Case& c : cases) {
    for (bool by_context : {false, true}) {
      SCOPED_TRACE(c.name + (by_context ? ", context ended" : ", killed"));
      char tmpl[] = "/tmp/daze-proc-test.XXXXXX";
      ASSERT_NE(::mkdtemp(tmpl), nullptr);
      Command cmd = Sh(c.script);
      cmd.dir = tmpl;
      cmd.whole_tree = true;
      Result<Process> p = Start(cmd);
      ASSERT_TRUE(p.ok()) << p.error().message();
      std::vector<pid_t> pids = WrittenPids(tmpl, c.processes);
      ASSERT_EQ(static_cast<int>(pids.size()), c.processes) << "waited a minute for the script's processes";
      if (by_context) {
        auto [ctx, cancel] = WithCancel(Context::Background());
        cancel();
        Outcome r = p->Finish(ctx, std::nullopt);
        EXPECT_TRUE(Is(r.err, ErrCanceled)) << r.err.message();
      } else {
        p->Kill();
      }
      bool ended = AllEnd(pids);
      EXPECT_TRUE(ended) << "waited a minute for every process of the tree to end";
      if (!ended) {
        for (pid_t v : pids) ::kill(v, SIGKILL);
      }
      std::filesystem::remove_all(tmpl);
    }
  }
}

// Writes the script "stay" into `dir`: run there, it adds its number as we
// see it (not as its namespace does) to the file "pids" and sleeps.
void WriteStay(const std::string& dir) {
  std::ofstream(dir + "/stay") << "read -r pid rest < /proc/self/stat\necho $pid >> pids\nexec sleep 600\n";
}

TEST(Start, EveryProcessOfAPidNamespaceEndsWithItsFirst) {
  if (!PidNamespaces()) GTEST_SKIP() << "no pid namespace can be made here";
  // Two processes that left the group and the session and set no parent-death
  // signal, as a launcher's inner process is while it sets up, one of them
  // orphaned at once. However the first process ends, they end with it.
  const std::string start = "setsid sh stay & sh -c 'setsid sh stay &'; ";
  struct Case {
    std::string name, script;
    std::string want;  // the run's error
  };
  const std::vector<Case> cases = {
      {"killed by another", start + "wait", "signal: killed"},
      {"ending by itself", start + "until [ \"$(cat pids 2>/dev/null | wc -l)\" -ge 2 ]; do sleep 0.01; done; exit 3",
       "exit status 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char tmpl[] = "/tmp/daze-proc-test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    WriteStay(tmpl);
    Command cmd = Sh(c.script);
    cmd.dir = tmpl;
    cmd.whole_tree = true;
    cmd.pid_namespace = true;
    Result<Process> p = Start(cmd);
    ASSERT_TRUE(p.ok()) << p.error().message();
    std::vector<pid_t> pids = WrittenPids(tmpl, 2);
    ASSERT_EQ(pids.size(), 2u) << "waited a minute for the script's processes";
    if (c.name == "killed by another") ::kill(p->pid(), SIGKILL);
    // The processes hold the output pipe: the run ends only once they have.
    auto [ctx, cancel] = WithTimeout(Context::Background(), 60s);
    Outcome r = p->Finish(ctx, std::nullopt);
    cancel();
    EXPECT_EQ(r.err.message(), c.want);
    bool ended = AllEnd(pids);
    EXPECT_TRUE(ended) << "waited a minute for every process of the namespace to end";
    if (!ended) {
      for (pid_t v : pids) ::kill(v, SIGKILL);
    }
    std::filesystem::remove_all(tmpl);
  }
}

TEST(Start, EveryProcessOfAPidNamespaceEndsWithTheProcessThatStartedIt) {
  if (!PidNamespaces()) GTEST_SKIP() << "no pid namespace can be made here";
  char tmpl[] = "/tmp/daze-proc-test.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  WriteStay(tmpl);
  pid_t starter = ::fork();
  if (starter == 0) {
    Command cmd = Sh("setsid sh stay & exec sleep 600");
    cmd.dir = tmpl;
    cmd.whole_tree = true;
    cmd.pid_namespace = true;
    (void)proc::Run(Context::Background(), cmd);
    ::_exit(0);
  }
  std::vector<pid_t> pids = WrittenPids(tmpl, 1);
  ::kill(starter, SIGKILL);
  ::waitpid(starter, nullptr, 0);
  ASSERT_EQ(pids.size(), 1u) << "waited a minute for the script's process";
  bool ended = AllEnd(pids);
  EXPECT_TRUE(ended) << "waited a minute for the process in a session of its own to end";
  if (!ended) ::kill(pids[0], SIGKILL);
  std::filesystem::remove_all(tmpl);
}

// Makes the given system calls fail with ENOSYS in this process and every
// process it starts from now on, as on a kernel without them. False when the
// filter cannot be installed.
bool Refuse(const std::vector<long>& calls) {
#if defined(__x86_64__)
  constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#endif
  std::vector<sock_filter> f = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (long nr : calls) {
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
  }
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog prog{static_cast<unsigned short>(f.size()), f.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

TEST(Start, TheProgramStartsWithItsStandardDescriptorsAlone) {
  // The starting process holds descriptors opened without close-on-exec, as
  // a library may open them: a listening socket, a connection it accepted,
  // a pipe and a file. The program holds none of them, on a kernel that marks
  // a range of descriptors at once and on one that does not, with /proc to
  // list them or without, and started into a pid namespace of its own too.
  struct Case {
    std::string name;
    std::vector<long> refused;
    bool pid_namespace;
  };
  const std::vector<Case> cases = {
      {"a range at once", {}, false},
      {"one by one as /proc lists them", {SYS_close_range}, false},
      {"one by one up to the limit", {SYS_close_range, SYS_getdents64}, false},
      {"a range at once, in a pid namespace", {}, true},
      {"one by one up to the limit, in a pid namespace", {SYS_close_range, SYS_getdents64}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char tmpl[] = "/tmp/daze-proc-test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    int report[2], hold[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    // The starter is a process of its own: the filter stays with it.
    pid_t starter = ::fork();
    if (starter == 0) {
      ::close(report[0]);
      ::close(hold[1]);
      int listener = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 4) != 0 ||
          ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::_exit(2);
      }
      int client = ::socket(AF_INET, SOCK_STREAM, 0);
      if (::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(2);
      int accepted = ::accept(listener, nullptr, nullptr);
      int open_pipe[2];
      int file = ::open("/proc/self/stat", O_RDONLY);
      if (accepted < 0 || ::pipe(open_pipe) != 0 || file < 0) ::_exit(2);
      if (!c.refused.empty()) {
        if (!Refuse(c.refused)) ::_exit(3);
        // The filter holds: the calls fail as on an older kernel.
        for (long nr : c.refused) {
          if (::syscall(nr, -1, nullptr, 0) != -1 || errno != ENOSYS) ::_exit(4);
        }
      }
      // The shell is loaded once the file is there; it waits for its input.
      // The file gets its name only after the redirection that made it has
      // ended: while it lasts the shell holds the file and its saved
      // standard output on descriptors of its own.
      Command cmd = Sh(": > ready.new; mv ready.new ready; read line");
      cmd.dir = tmpl;
      cmd.whole_tree = cmd.pid_namespace = c.pid_namespace;
      Result<Process> p = Start(cmd);
      const std::string ready_file = std::string(tmpl) + "/ready";
      const bool ready = p.ok() && testwait::Eventually([&] { return std::filesystem::exists(ready_file); });
      pid_t pid = ready ? p->pid() : -1;
      (void)!::write(report[1], &pid, sizeof pid);
      char b;
      (void)!::read(hold[0], &b, 1);  // until the test has looked
      if (p.ok()) p->Kill();
      ::_exit(0);
    }
    ASSERT_GT(starter, 0);
    ::close(report[1]);
    ::close(hold[0]);
    pid_t pid = -1;
    const bool reported = ::read(report[0], &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid);
    std::map<int, std::string> held = reported && pid > 0 ? fdtest::Open(pid) : std::map<int, std::string>{};
    ::close(hold[1]);
    ::close(report[0]);
    int st = 0;
    ::waitpid(starter, &st, 0);
    std::filesystem::remove_all(tmpl);
    ASSERT_TRUE(reported && pid > 0) << "the starter failed, status " << st;
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
    std::string listed;
    std::vector<int> numbers;
    for (const auto& [fd, name] : held) {
      listed += " " + std::to_string(fd) + "=" + name;
      numbers.push_back(fd);
    }
    EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2})) << listed;
  }
}

TEST(TempDirs, FreshPrivateDirectoriesInTheTemporaryDirectory) {
  char tmpl[] = "/tmp/daze-proc-test.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", tmpl, 1);
  EXPECT_EQ(TempDir(), tmpl);
  Result<std::string> a = MakeTempDir("nuv-x-"), b = MakeTempDir("nuv-x-");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(a->starts_with(std::string(tmpl) + "/nuv-x-"));
  EXPECT_EQ(std::filesystem::status(*a).permissions(), std::filesystem::perms::owner_all);
  ::setenv("TMPDIR", "/nonexistent", 1);
  Result<std::string> bad = MakeTempDir("nuv-x-");
  EXPECT_EQ(bad.error().message(), "mkdir /nonexistent/nuv-x-XXXXXX: No such file or directory");
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(TempDir(), "/tmp");
  if (old) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  std::filesystem::remove_all(tmpl);
}

// Stream: the output in pieces as it comes, standard error apart, and a
// consumer that stops the program.
TEST(Stream, PiecesErrorsAndAConsumerThatStops) {
  struct Case {
    std::string name, script;
    size_t stop_after;  // bytes the consumer takes before it fails; 0: all
    std::string want_err, want_errors;
  };
  const std::vector<Case> cases = {
      {"whole output", "head -c 1000000 /dev/zero | tr '\\0' a; echo warn >&2", 0, "", "warn\n"},
      {"exit status", "printf abc; echo bad >&2; exit 3", 0, "exit status 3", "bad\n"},
      {"consumer stops", "yes", 100000, "enough", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    Outcome o = Stream(Context::Background(), Sh(c.script), [&](std::string_view piece) -> Error {
      got.append(piece);
      if (c.stop_after > 0 && got.size() >= c.stop_after) return Error::New("enough");
      return {};
    });
    EXPECT_EQ(o.err ? o.err.message() : "", c.want_err);
    EXPECT_EQ(o.errors, c.want_errors);
    EXPECT_TRUE(o.output.empty());
    if (c.name == "whole output") { EXPECT_EQ(got, std::string(1000000, 'a')); }
    if (c.name == "exit status") { EXPECT_EQ(got, "abc"); }
  }
}

}  // namespace
}  // namespace daze::proc
