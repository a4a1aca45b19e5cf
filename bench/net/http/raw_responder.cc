// The raw responder of the request-path benchmark (run.sh): epoll threads
// sharing one loopback listener, answering every complete request on a
// kept-alive connection with the same bytes, read from a file (the daemon's
// own answer to GET /livez). It reads, finds the end of each header section
// and writes: the floor a server's answer cannot go below on these cores.
//
//   daze_raw_responder PORT THREADS ANSWER_FILE
//
// Prints "ready" once it listens; runs until killed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

int listen_fd = -1;
std::string answer;

void Loop() {
  int ep = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLEXCLUSIVE;
  ev.data.fd = listen_fd;
  epoll_ctl(ep, EPOLL_CTL_ADD, listen_fd, &ev);
  std::unordered_map<int, std::string> pending;  // bytes of an unfinished request per connection
  std::string out;
  char buf[16384];
  epoll_event events[64];
  for (;;) {
    int n = epoll_wait(ep, events, 64, -1);
    for (int i = 0; i < n; i++) {
      int fd = events[i].data.fd;
      if (fd == listen_fd) {
        for (;;) {
          int c = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (c < 0) break;
          int one = 1;
          setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          epoll_event cev{};
          cev.events = EPOLLIN;
          cev.data.fd = c;
          epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
          pending[c];
        }
        continue;
      }
      std::string& in = pending[fd];
      bool closed = false;
      for (;;) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r > 0) {
          in.append(buf, static_cast<size_t>(r));
          if (static_cast<size_t>(r) < sizeof buf) break;
          continue;
        }
        closed = r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
      }
      out.clear();
      size_t from = 0, end;
      while ((end = in.find("\r\n\r\n", from)) != std::string::npos) {
        out += answer;
        from = end + 4;
      }
      in.erase(0, from);
      if (!out.empty()) (void)!write(fd, out.data(), out.size());
      if (closed) {
        epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        pending.erase(fd);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PORT THREADS ANSWER_FILE\n", argv[0]);
    return 2;
  }
  std::ifstream f(argv[3], std::ios::binary);
  answer.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  if (answer.empty()) {
    std::fprintf(stderr, "%s: no answer in %s\n", argv[0], argv[3]);
    return 1;
  }
  listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  if (bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_fd, 1024) != 0) {
    std::fprintf(stderr, "%s: cannot listen on port %s: %s\n", argv[0], argv[1], std::strerror(errno));
    return 1;
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < std::max(1, std::atoi(argv[2])); i++) threads.emplace_back(Loop);
  std::printf("ready\n");
  std::fflush(stdout);
  for (auto& t : threads) t.join();
  return 0;
}
