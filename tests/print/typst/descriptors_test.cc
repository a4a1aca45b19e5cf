// A worker holds nothing of the process that started it: its standard input,
// output and error come from there, everything else it holds it opened
// itself. Neither the sandbox's launcher nor the worker inside holds a
// socket the starter listens on or a connection it accepted.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "print/typst/sandbox.h"
#include "print/typst/worker.h"
#include "sandbox/proc/proc.h"
#include "testlib/fdtest.h"
#include "testlib/wait.h"

namespace daze::typst {
namespace {

TEST(WorkerDescriptors, AWorkerHoldsNothingOfItsStarterButItsStandardStreams) {
  // Opened without close-on-exec, as a library may open them: a listening
  // socket, a connection accepted from it and the client's end, a pipe, a
  // file.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  int open_pipe[2];
  ASSERT_EQ(::pipe(open_pipe), 0);
  int file = ::open("/proc/self/status", O_RDONLY);
  ASSERT_GE(file, 0);

  Result<WorkerCommand> self = Invocation({std::string(kSpareArg)});
  ASSERT_TRUE(self.ok()) << self.error().message();
  Result<std::string> dir = proc::MakeTempDir("daze-descriptors-test-");
  ASSERT_TRUE(dir.ok()) << dir.error().message();
  SCOPED_TRACE("sandbox " + std::string(DefaultSandbox().Name()));
  // A spare waits for its job: it stays to be looked at.
  Result<proc::Process> p =
      DefaultSandbox().Start({.Bin = self->path, .Args = self->args, .Root = *dir, .Env = WorkerEnv()});
  ASSERT_TRUE(p.ok()) << p.error().message();

  // The sandbox's process and, under bubblewrap, those below it, down to
  // the worker: the executable with the marker.
  std::vector<pid_t> procs;
  const bool worker_runs = testwait::Eventually([&] {
    procs = fdtest::Descendants(p->pid());
    procs.insert(procs.begin(), p->pid());
    for (pid_t pid : procs) {
      std::vector<std::string> args = fdtest::CommandLine(pid);
      if (args.size() >= 2 && args[0] == self->path && args[1] == kWorkerMarker) return true;
    }
    return false;
  });
  ASSERT_TRUE(worker_runs) << "waited a minute for the worker under " << DefaultSandbox().Name();

  // What this process holds that a process of its own could not have opened
  // itself: its sockets, its pipes and this file.
  std::set<std::string> ours;
  for (const auto& [fd, name] : fdtest::Open(::getpid())) {
    if (name.starts_with("socket:") || name.starts_with("pipe:") || fd == file) ours.insert(name);
  }
  const std::set<std::string> listening = fdtest::Listening();
  ASSERT_GE(procs.size(), DefaultSandbox().Name() == "bwrap" ? 2u : 1u);
  ASSERT_EQ(listening.count(fdtest::Open(::getpid())[listener]), 1u);
  for (pid_t pid : procs) {
    const std::map<int, std::string> held = fdtest::Open(pid);
    SCOPED_TRACE("process " + std::to_string(pid) + " " + fdtest::CommandLine(pid)[0]);
    EXPECT_FALSE(held.empty());
    for (const auto& [fd, name] : held) {
      if (fd <= 2) {
        EXPECT_TRUE(name.starts_with("pipe:")) << fd << " " << name;
        continue;
      }
      EXPECT_EQ(ours.count(name), 0u) << "descriptor " << fd << " is the starter's " << name;
      EXPECT_EQ(listening.count(name), 0u) << "descriptor " << fd << " listens: " << name;
    }
  }

  p->Kill();
  std::filesystem::remove_all(*dir);
  for (int fd : {listener, client, accepted, open_pipe[0], open_pipe[1], file}) ::close(fd);
}

}  // namespace
}  // namespace daze::typst
