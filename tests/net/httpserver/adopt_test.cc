// Serving on listening sockets made elsewhere (the edge tunnel hands one
// over): the same handler as on bound addresses; a descriptor that is no
// listening socket fails the start and is closed all the same.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "net/httpserver/server.h"
#include "rawclient.h"

namespace daze::httpserver {
namespace {

// A listening TCP socket on a free loopback port, and that port.
std::pair<int, int> LoopbackListener() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  EXPECT_EQ(::listen(fd, 16), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len), 0);
  return {fd, ntohs(sa.sin_port)};
}

TEST(AdoptedListener, ServesBesideTheBoundOnes) {
  auto [fd, port] = LoopbackListener();
  auto srv = Server::Listen({.listen = {"127.0.0.1:0"}, .adopt = {fd}},
                            [](http::ResponseWriter& w, http::Request& r) { (void)w.Write("at " + r.target); });
  ASSERT_TRUE(srv) << srv.error().message();
  (*srv)->Start();
  const auto addrs = (*srv)->Addresses();
  ASSERT_EQ(addrs.size(), 2u);
  EXPECT_NE(std::find(addrs.begin(), addrs.end(), "127.0.0.1:" + std::to_string(port)), addrs.end());
  for (const std::string& addr : addrs) {
    daze::testing::RawClient c(addr);
    c.Send("GET /x HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    EXPECT_NE(c.ReadResponse().find("\r\n\r\nat /x"), std::string::npos) << addr;
  }
  ASSERT_FALSE((*srv)->Shutdown(Context::Background()));
  srv->reset();
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the server closes what it adopted";
}

TEST(AdoptedListener, RefusesWhatIsNoSocketAndClosesIt) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  ::close(p[1]);
  auto [fd, port] = LoopbackListener();
  (void)port;
  auto srv = Server::Listen({.adopt = {p[0], fd}}, [](http::ResponseWriter&, http::Request&) {});
  ASSERT_FALSE(srv);
  EXPECT_EQ(srv.error().message().rfind("adopt listener: ", 0), 0u) << srv.error().message();
  EXPECT_EQ(::fcntl(p[0], F_GETFD), -1);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

}  // namespace
}  // namespace daze::httpserver
