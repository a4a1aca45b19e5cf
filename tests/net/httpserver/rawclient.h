// A minimal blocking HTTP/1.1 client over a raw socket, so tests see the
// exact bytes the server sends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace daze::testing {

class RawClient {
 public:
  // `from`: the local IPv4 address to connect from (a loopback one such as
  // "127.0.0.2"); empty: any. `rcvbuf`: the receive buffer's size, so that
  // the server's answer soon waits for this client's reads; 0: the system's.
  explicit RawClient(const std::string& addr, const std::string& from = "", int rcvbuf = 0) {
    auto colon = addr.rfind(':');
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::stoi(addr.substr(colon + 1))));
    inet_pton(AF_INET, addr.substr(0, colon).c_str(), &sa.sin_addr);
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    if (!from.empty()) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, from.c_str(), &local.sin_addr);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    if (connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // Ends the sending side only; the answer can still be read.
  void ShutdownSend() { ::shutdown(fd_, SHUT_WR); }
  // Closes with a reset instead of an orderly end.
  void Reset() {
    if (fd_ < 0) return;
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
    fd_ = -1;
  }
  void Send(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
  // Reads until `pred(buffer)` holds, the peer closes, or `ms` pass.
  template <class Pred>
  std::string ReadUntil(Pred pred, int ms = 5000) {
    while (!pred(buf_)) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) break;
      char tmp[65536];
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      buf_.append(tmp, static_cast<size_t>(n));
    }
    return buf_;
  }
  // One whole answer framed by Content-Length or chunked encoding (or by
  // the close); removes it from the buffer.
  std::string ReadResponse(int ms = 5000) {
    auto complete = [](const std::string& b) -> size_t {
      size_t he = b.find("\r\n\r\n");
      if (he == std::string::npos) return 0;
      std::string head = b.substr(0, he);
      std::string lower;
      for (char c : head) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      size_t body = he + 4;
      if (lower.find(" 204 ") != std::string::npos || lower.find(" 304 ") != std::string::npos) return body;
      size_t cl = lower.find("content-length: ");
      if (cl != std::string::npos) {
        size_t n = std::stoul(head.substr(cl + 16));
        return b.size() >= body + n ? body + n : 0;
      }
      if (lower.find("transfer-encoding: chunked") != std::string::npos) {
        size_t end = b.find("\r\n0\r\n\r\n", body - 2);
        return end == std::string::npos ? 0 : end + 7;
      }
      return 0;
    };
    ReadUntil([&](const std::string& b) { return complete(b) != 0; }, ms);
    size_t n = complete(buf_);
    if (n == 0) n = buf_.size();
    std::string r = buf_.substr(0, n);
    buf_.erase(0, n);
    return r;
  }
  void Clear() { buf_.clear(); }
  bool WaitClosed(int ms = 30000) {
    ReadUntil([](const std::string&) { return false; }, ms);
    return closed_;
  }

 private:
  int fd_ = -1;
  std::string buf_;
  bool closed_ = false;
};

}  // namespace daze::testing
