// A small program around the process-wide sandbox, which is chosen once per
// process: each test case runs it afresh. With the worker marker as argument
// 1 it stands in for a worker (the probe's `--version` succeeds). Otherwise it
// works through its arguments in order and reports on standard output; the
// sandbox's own lines stay on standard error.
//
//   --no-memfd              the launcher copy behaves as without memory files
//   --policy P              SetSandboxPolicy(P)
//   status                  "status <name> <confined>"
//   launcher                "launcher <path or error>"
//   run ROOT BIN ARGS...    runs BIN through the sandbox: "run ok" or
//                           "run error <message>"
// At the end: "tmp <entries of TMPDIR>", Cleanup, "tmp-after <entries>", and
// after a run "output" and the run's output.
//
// Two more commands stand alone:
//   own                     an owner of workers that never stops starting
//                           them: it keeps spares and takes each at once (its
//                           processes are killed), and runs one-shot workers
//                           beside; "owning <sandbox>" once it starts, and it
//                           ends by itself after a minute. Its stand-in
//                           spares wait until they are killed.
//   watch US PROG ARGS...   runs PROG ARGS as the owner above, kills it with
//                           SIGKILL US microseconds after its first line and
//                           reports what it left: as the subreaper of its
//                           descendants it receives every process the owner
//                           left, waits up to kLeftLimit for them to end,
//                           then names each that did not ("left <pid>
//                           <command line>", else "left none"), kills and
//                           reaps them. "owner <its first line>" first.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "print/typst/sandbox.h"
#include "print/typst/spare.h"
#include "print/typst/worker.h"
#include "sandbox/bwrap/bwrap.h"
#include "sandbox/proc/proc.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kOwnLimit = 60s;
constexpr auto kOwnerStartLimit = 60s;
constexpr auto kLeftLimit = 60s;

// The owner: spares taken as soon as they are there, one-shot workers beside.
int Own() {
  using namespace daze;
  typst::KeepSpares({.count = 2, .check_every = 5ms});
  std::printf("owning %s\n", std::string(typst::DefaultSandbox().Name()).c_str());
  std::fflush(stdout);
  Result<typst::WorkerCommand> once = typst::Invocation({"--version"});
  Result<std::string> root = proc::MakeTempDir("nuv-layout-");
  if (!once || !root) return 1;
  const auto until = Clock::now() + kOwnLimit;
  std::thread([&] {
    while (Clock::now() < until) {
      (void)typst::DefaultSandbox().Run(Context::Background(),
                                        {.Bin = once->path, .Args = once->args, .Root = *root, .Env = typst::WorkerEnv()});
    }
  }).detach();
  while (Clock::now() < until) {
    std::optional<typst::Spare> spare = typst::TakeSpare();
    if (!spare) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    spare->process.Kill();
    std::error_code ec;
    std::filesystem::remove_all(spare->dir, ec);
  }
  std::_Exit(0);
}

// Our children (of every thread).
std::vector<pid_t> Children() {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t pid; in >> pid;) out.push_back(pid);
  }
  return out;
}

std::string CommandLine(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string line = ss.str();
  for (char& c : line) {
    if (c == '\0') c = ' ';
  }
  return line;
}

void ReapEnded() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

int Watch(long delay_us, char** argv) {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::perror("watch: subreaper");
    return 1;
  }
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return 1;
  pid_t owner = ::fork();
  if (owner == 0) {
    ::dup2(out[1], 1);
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string first;
  const auto started = Clock::now();
  while (first.find('\n') == std::string::npos && Clock::now() < started + kOwnerStartLimit) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    first.append(buf, static_cast<size_t>(n));
  }
  std::printf("owner %s\n", first.substr(0, first.find('\n')).c_str());
  std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
  ::kill(owner, SIGKILL);
  ::waitpid(owner, nullptr, 0);
  ::close(out[0]);

  std::vector<pid_t> left;
  const auto until = Clock::now() + kLeftLimit;
  for (;;) {
    ReapEnded();
    left = Children();
    if (left.empty() || Clock::now() >= until) break;
    std::this_thread::sleep_for(10ms);
  }
  for (pid_t pid : left) std::printf("left %d %s\n", pid, CommandLine(pid).c_str());
  if (left.empty()) std::printf("left none\n");
  // Nothing stays: whatever is left is killed, and what it started comes to
  // us in turn.
  for (int round = 0; round < 1000; ++round) {
    ReapEnded();
    std::vector<pid_t> now = Children();
    if (now.empty()) break;
    for (pid_t pid : now) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

std::string TempEntries() {
  std::set<std::string> names;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(daze::proc::TempDir(), ec)) {
    names.insert(e.path().filename().string());
  }
  std::string out;
  for (const auto& n : names) out += " " + n;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace daze;
  if (typst::IsWorker(argc, argv)) {
    if (argc == 3 && std::string_view(argv[2]) == "--version") {
      std::puts("stand-in worker");
      return 0;
    }
    if (argc == 3 && std::string_view(argv[2]) == typst::kSpareArg) {
      for (;;) ::pause();
    }
    return 1;
  }
  if (argc == 2 && std::string_view(argv[1]) == "own") return Own();
  if (argc >= 4 && std::string_view(argv[1]) == "watch") return Watch(std::atol(argv[2]), argv + 3);
  std::optional<std::string> output;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--no-memfd") {
      bwrap::DisableMemoryFilesForTesting();
    } else if (a == "--policy" && i + 1 < argc) {
      typst::SetSandboxPolicy(argv[++i]);
    } else if (a == "status") {
      auto [name, confined] = typst::SandboxStatus();
      std::printf("status %s %s\n", name.c_str(), confined ? "true" : "false");
    } else if (a == "launcher") {
      Result<std::string> p = bwrap::Path();
      std::printf("launcher %s\n", p ? p->c_str() : p.error().message().c_str());
    } else if (a == "run" && i + 2 < argc) {
      typst::SandboxSpec spec{.Bin = argv[i + 2], .Args = {}, .Root = argv[i + 1], .Env = typst::WorkerEnv("0")};
      for (int j = i + 3; j < argc; ++j) spec.Args.emplace_back(argv[j]);
      typst::SandboxRun r = typst::DefaultSandbox().Run(Context::Background(), spec);
      if (r.err) {
        std::printf("run error %s\n", r.err.message().c_str());
      } else {
        std::printf("run ok\n");
      }
      output = std::move(r.output);
      break;
    } else {
      std::fprintf(stderr, "sandbox_prog: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  std::printf("tmp%s\n", TempEntries().c_str());
  bwrap::Cleanup();
  std::printf("tmp-after%s\n", TempEntries().c_str());
  if (output) std::printf("output\n%s", output->c_str());
  return 0;
}
