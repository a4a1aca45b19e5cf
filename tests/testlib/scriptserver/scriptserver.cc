// The scripted server's accept loop and connections: each request's head and body read,
// kept, and answered by the handler on the connection's own thread.
#include "testlib/scriptserver/scriptserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace daze::scriptserver {
namespace {

bool SameFold(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

bool WriteAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::vector<std::string> Request::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (SameFold(k, name)) out.push_back(v);
  }
  return out;
}

// The thread starts last, when the socket listens and port_ is known. Port zero in the address
// lets the system choose a free one.
Server::Server(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listen_fd_, 128);
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

// The order matters: shutting the listener down ends a blocked accept, and joining the acceptor
// means no worker is added afterwards. The workers are joined outside mu_, because Serve takes
// that lock on its way out.
Server::~Server() {
  stop_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> l(mu_);
    // Only shut down here, which ends a blocked read; Serve closes the descriptor itself.
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

std::string Server::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<Request> Server::Requests() const {
  std::lock_guard<std::mutex> l(mu_);
  return requests_;
}

void Server::AcceptLoop() {
  while (!stop_) {
    int c = ::accept(listen_fd_, nullptr, nullptr);
    if (c < 0) return;
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int64_t number = ++accepted_;
    std::lock_guard<std::mutex> l(mu_);
    // Asked again under the lock, since the server may have begun to stop while accept was
    // returning.
    if (stop_) {
      ::close(c);
      return;
    }
    fds_.push_back(c);
    workers_.emplace_back([this, c, number] { Serve(c, number); });
  }
}

// Handles one request after another on the same connection. Bytes read past the end of a request
// stay in buf and begin the next one.
void Server::Serve(int fd, int64_t number) {
  std::string buf;
  char chunk[16384];
  // Reads on until `enough` holds; false when the connection ends first.
  auto fill = [&](auto enough) {
    while (!enough()) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<size_t>(n));
    }
    return true;
  };
  while (!stop_) {
    // One request: the head, then Content-Length bytes of body.
    size_t head_end = std::string::npos;
    if (!fill([&] { return (head_end = buf.find("\r\n\r\n")) != std::string::npos; })) break;
    Request req;
    req.connection = number;
    std::string_view head(buf.data(), head_end);
    size_t eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    // For "GET /v1/x HTTP/1.1" the spaces are at 3 and 9, so the target is the 5 characters from
    // position 4, "/v1/x".
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    req.method = std::string(line.substr(0, sp1));
    req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    size_t length = 0;
    // A head without any line break is only a request line, so the header loop is skipped.
    size_t pos = eol == std::string_view::npos ? head.size() : eol + 2;
    while (pos < head.size()) {
      size_t next = head.find("\r\n", pos);
      if (next == std::string_view::npos) next = head.size();
      std::string_view h = head.substr(pos, next - pos);
      size_t colon = h.find(':');
      if (colon != std::string_view::npos) {
        req.headers.emplace_back(Trim(h.substr(0, colon)), Trim(h.substr(colon + 1)));
        if (SameFold(req.headers.back().first, "Content-Length")) length = std::stoul(req.headers.back().second);
      }
      pos = next + 2;
    }
    buf.erase(0, head_end + 4);
    if (!fill([&] { return buf.size() >= length; })) break;
    req.body = buf.substr(0, length);
    buf.erase(0, length);
    {
      std::lock_guard<std::mutex> l(mu_);
      // Recorded before the handler runs, so a client that has its reply finds the request in
      // Requests().
      requests_.push_back(req);
    }
    Reply reply = handler_(req);
    if (reply.silent) {
      // Whatever still arrives is dropped; the read ends when the client closes or the destructor
      // shuts the socket down.
      while (!stop_ && ::read(fd, chunk, sizeof chunk) > 0) {
      }
      break;
    }
    // Content-Length tells the client where the body ends, as the connection stays open for the
    // next request.
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Length: " +
                      std::to_string(reply.body.size()) + "\r\n" + reply.headers + "\r\n" + reply.body;
    if (!WriteAll(fd, out)) break;
  }
  // Taken off the list and closed under one lock, so the destructor cannot shut down a descriptor
  // number that has since been given to something else.
  std::lock_guard<std::mutex> l(mu_);
  fds_.erase(std::remove(fds_.begin(), fds_.end(), fd), fds_.end());
  ::close(fd);
}

}  // namespace daze::scriptserver
