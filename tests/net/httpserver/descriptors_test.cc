// The server's descriptors are close-on-exec: its listening sockets, bound
// or adopted, and every connection it accepted. No program the process
// starts inherits one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "net/httpserver/server.h"
#include "rawclient.h"
#include "testlib/fdtest.h"
#include "testserver.h"

namespace daze::httpserver {
namespace {

TEST(ServerDescriptors, ListenersAndAcceptedConnectionsAreCloseOnExec) {
  // Adopted as made elsewhere, without close-on-exec.
  int adopted = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(adopted, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(adopted, 16), 0);
  auto srv = Server::Listen({.listen = {"127.0.0.1:0"}, .optional_listen = {"[::1]:0"}, .adopt = {adopted}},
                            [](http::ResponseWriter& w, http::Request&) { (void)w.Write("ok"); });
  ASSERT_TRUE(srv) << srv.error().message();
  (*srv)->Start();
  std::set<int> ports;
  std::vector<std::unique_ptr<daze::testing::RawClient>> clients;
  for (const std::string& addr : (*srv)->Addresses()) {
    ports.insert(std::stoi(addr.substr(addr.rfind(':') + 1)));
    if (addr.starts_with("[")) continue;  // the client speaks IPv4
    clients.push_back(std::make_unique<daze::testing::RawClient>(addr));
    ASSERT_TRUE(clients.back()->ok()) << addr;
  }
  ASSERT_GE(ports.size(), 2u);

  // The server's sockets among this process's descriptors: those on its
  // ports, listening or accepted (the clients' ends are on other ports).
  std::vector<std::pair<int, std::string>> listening, accepted;
  ASSERT_TRUE(daze::testing::Eventually([&] {
    listening.clear();
    accepted.clear();
    const std::map<std::string, fdtest::TcpSocket> tcp = fdtest::TcpSockets();
    for (const auto& [fd, name] : fdtest::Open(::getpid())) {
      auto s = tcp.find(name);
      if (s == tcp.end() || ports.count(s->second.local_port) == 0) continue;
      (s->second.listening ? listening : accepted).emplace_back(fd, name);
    }
    return accepted.size() == clients.size();
  })) << "waited for the server to accept " << clients.size() << " connections";
  EXPECT_EQ(listening.size(), ports.size());
  for (const auto* kind : {&listening, &accepted}) {
    for (const auto& [fd, name] : *kind) {
      EXPECT_EQ(fdtest::CloseOnExec(::getpid(), fd), true)
          << (kind == &listening ? "listening " : "accepted ") << fd << " " << name;
    }
  }
  ASSERT_FALSE((*srv)->Shutdown(Context::Background()));
}

}  // namespace
}  // namespace daze::httpserver
