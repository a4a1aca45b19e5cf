// The typesetting workers kept in reserve end with the daemon, also when it
// is killed outright: no sandbox process outlives its owner. They hold
// nothing of the daemon but their standard streams, and every descriptor the
// daemon holds, what its starter left open included, is close-on-exec.
#include <signal.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "daemon.h"
#include "testlib/fdtest.h"

namespace daze {
namespace {

// Every process below `root`, children before their own children.
std::vector<pid_t> Descendants(pid_t root) {
  std::vector<pid_t> out = ChildrenOf(root);
  for (size_t i = 0; i < out.size(); ++i) {
    for (pid_t grandchild : ChildrenOf(out[i])) out.push_back(grandchild);
  }
  return out;
}

// Whether the process has ended or is ending: gone, dead, or with SIGKILL
// pending.
bool Ending(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return true;
  uint64_t pending = 0;
  bool dead = false, read = false;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("State:")) {
      read = true;
      dead = line.find('Z') != std::string::npos || line.find('X') != std::string::npos;
    } else if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
      pending |= std::stoull(line.substr(7), nullptr, 16);
    }
  }
  return !read || dead || (pending >> (SIGKILL - 1) & 1) != 0;
}

TEST_F(DaemonTest, SpareWorkersEndWithTheKilledDaemon) {
  Daemon d(Config(), Env());
  ASSERT_TRUE(d.WaitFor("pdf engine warmed")) << d.Log();
  // The spares come after the warm-up: each a sandbox launcher with its
  // worker inside.
  std::vector<pid_t> spares;
  for (auto until = Clock::now() + 60s; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
    spares = Descendants(d.pid());
    if (spares.size() >= 2 && ChildrenOf(spares.front()).size() >= 1) break;
  }
  ASSERT_GE(spares.size(), 2u) << d.Log();

  const std::vector<pid_t> launchers = ChildrenOf(d.pid());
  d.Signal(SIGKILL);
  EXPECT_EQ(d.Wait(), 128 + SIGKILL);
  // Once the daemon is gone, every launcher it started has been told to end
  // with it (the workers inside end with their launcher). A launcher that has
  // taken the signal shows no pending one while it winds down, so it is
  // watched until it is ending, gone or dead, however slow the machine.
  auto outliving = [&] {
    std::vector<pid_t> out;
    for (pid_t p : launchers) {
      if (!Ending(p)) out.push_back(p);
    }
    return out;
  };
  for (auto until = Clock::now() + 60s; !outliving().empty() && Clock::now() < until;) std::this_thread::sleep_for(20ms);
  for (pid_t p : outliving()) ADD_FAILURE() << "launcher " << p << " outlives the daemon";
  // Ended: gone, or dead and waiting for whoever took them over to reap them.
  auto alive = [&] {
    std::vector<pid_t> out;
    for (pid_t p : spares) {
      const char state = StateOf(p).state;
      if (state != 0 && state != 'Z') out.push_back(p);
    }
    return out;
  };
  for (auto until = Clock::now() + 60s; !alive().empty() && Clock::now() < until;) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(alive().empty()) << "still running: " << ::testing::PrintToString(alive());
}

TEST_F(DaemonTest, SpareWorkersHoldNothingOfTheDaemonWhoseDescriptorsAreCloseOnExec) {
  // A starter that leaves a descriptor open (as a shell or a test runner
  // may): the daemon holds it close-on-exec too.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  Daemon d(Config(), Env());
  ::close(leaked);
  ASSERT_TRUE(d.WaitFor("pdf engine warmed")) << d.Log();
  // The spares come after the warm-up, once the daemon listens: each a
  // sandbox launcher with its worker inside (or the worker alone, unconfined).
  std::vector<pid_t> spares;
  auto worker_runs = [&] {
    spares = Descendants(d.pid());
    for (pid_t pid : spares) {
      std::vector<std::string> args = fdtest::CommandLine(pid);
      if (args.size() >= 2 && args[0] == Binary() && args[1] == "__nuv_typst_worker__") return true;
    }
    return false;
  };
  bool runs = false;
  for (auto until = Clock::now() + 60s; !(runs = worker_runs()) && Clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(runs) << d.Log();
  // Connections the daemon accepted, on the API and on the metrics port.
  int api = DialLoopback(port_), metrics = DialLoopback(metrics_port_);
  ASSERT_GE(api, 0);
  ASSERT_GE(metrics, 0);

  std::map<int, std::string> daemon_fds;
  int accepted = 0;
  for (auto until = Clock::now() + 60s; accepted < 2 && Clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
    daemon_fds = fdtest::Open(d.pid());
    const std::map<std::string, fdtest::TcpSocket> tcp = fdtest::TcpSockets();
    accepted = 0;
    for (const auto& [fd, name] : daemon_fds) {
      auto s = tcp.find(name);
      accepted += s != tcp.end() && !s->second.listening &&
                  (s->second.local_port == port_ || s->second.local_port == metrics_port_);
    }
  }
  EXPECT_EQ(accepted, 2) << "the daemon accepted the two connections";
  std::set<std::string> daemons;  // the daemon's sockets and pipes
  for (const auto& [fd, name] : daemon_fds) {
    if (name.starts_with("socket:") || name.starts_with("pipe:")) daemons.insert(name);
    if (fd <= 2) continue;
    EXPECT_EQ(fdtest::CloseOnExec(d.pid(), fd), true) << "the daemon's descriptor " << fd << " " << name;
  }
  const std::set<std::string> listening = fdtest::Listening();
  for (pid_t pid : spares) {
    SCOPED_TRACE("process " + std::to_string(pid));
    for (const auto& [fd, name] : fdtest::Open(pid)) {
      if (fd <= 2) continue;
      EXPECT_EQ(daemons.count(name), 0u) << "descriptor " << fd << " is the daemon's " << name;
      EXPECT_EQ(listening.count(name), 0u) << "descriptor " << fd << " listens: " << name;
    }
  }
  ::close(api);
  ::close(metrics);
}

}  // namespace
}  // namespace daze
