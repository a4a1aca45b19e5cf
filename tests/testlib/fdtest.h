// The descriptors of processes as /proc shows them: what each names, whether
// it is close-on-exec, the sockets listening here, and a process's
// descendants. For the tests that no started program inherits what it was not
// given.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace daze::fdtest {

// Descriptor number -> what it names: "socket:[123]", "pipe:[45]", a path,
// "anon_inode:[eventfd]". Empty when the process is gone.
inline std::map<int, std::string> Open(pid_t pid) {
  std::map<int, std::string> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    char buf[4096];
    ssize_t n = ::readlink((dir + "/" + name).c_str(), buf, sizeof buf - 1);
    if (n > 0) out[std::atoi(name.c_str())] = std::string(buf, static_cast<size_t>(n));
  }
  return out;
}

// Whether the descriptor is close-on-exec, as its fdinfo's flags say;
// nothing when it cannot be read.
inline std::optional<bool> CloseOnExec(pid_t pid, int fd) {
  std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
  for (std::string line; std::getline(info, line);) {
    if (line.starts_with("flags:")) return (std::stoul(line.substr(6), nullptr, 8) & O_CLOEXEC) != 0;
  }
  return std::nullopt;
}

// A TCP socket of this process's network namespace, IPv4 or IPv6.
struct TcpSocket {
  int local_port = 0;
  int remote_port = 0;
  bool listening = false;
};

// Every TCP socket of this network namespace by its name ("socket:[inode]").
inline std::map<std::string, TcpSocket> TcpSockets() {
  std::map<std::string, TcpSocket> out;
  auto port = [](const std::string& address) {
    const size_t colon = address.rfind(':');
    return colon == std::string::npos ? 0 : static_cast<int>(std::stoul(address.substr(colon + 1), nullptr, 16));
  };
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (inode.empty() || inode == "0") continue;
      out["socket:[" + inode + "]"] = {port(local), port(remote), state == "0A"};
    }
  }
  return out;
}

// The names of the TCP sockets listening in this network namespace.
inline std::set<std::string> Listening() {
  std::set<std::string> out;
  for (const auto& [name, s] : TcpSockets()) {
    if (s.listening) out.insert(name);
  }
  return out;
}

// The processes below `root`, children before their own children.
inline std::vector<pid_t> Descendants(pid_t root) {
  std::vector<pid_t> out;
  std::vector<pid_t> todo{root};
  for (size_t i = 0; i < todo.size(); ++i) {
    std::error_code ec;
    const std::string tasks = "/proc/" + std::to_string(todo[i]) + "/task";
    for (std::filesystem::directory_iterator it(tasks, ec), end; !ec && it != end; it.increment(ec)) {
      std::ifstream children(it->path() / "children");
      for (pid_t c; children >> c;) {
        out.push_back(c);
        todo.push_back(c);
      }
    }
  }
  return out;
}

// The process's command line, one entry an argument.
inline std::vector<std::string> CommandLine(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
  return args;
}

}  // namespace daze::fdtest
