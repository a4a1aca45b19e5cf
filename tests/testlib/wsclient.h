// A WebSocket client of the tests, on a plain socket: the handshake and its
// answer, binary and text messages out, and the server's frames read up to
// its close.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace daze::wstest {

// One socket to the server: a WebSocket handshake, its answer and, when
// admitted, the frames that follow.
class Client {
 public:
  Client(int port, const std::string& target) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    std::string req = "GET " + target +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    (void)::write(fd_, req.data(), req.size());
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return;
    }
    std::string head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    status_ = std::atoi(head.substr(9, 3).c_str());
    if (status_ == 101) return;
    size_t cl = head.find("Content-Length: ");
    size_t len = cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 16));
    while (buf_.size() < len && Fill()) {
    }
    body_ = buf_.substr(0, len);
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;

  // "101", or the refusal as "status|body".
  std::string Answer() const {
    if (status_ == 101) return "101";
    std::string body = body_;
    while (!body.empty() && body.back() == '\n') body.pop_back();
    return std::to_string(status_) + "|" + body;
  }

  // Sends one binary message (masked, as a client must).
  void Send(std::string_view payload) { SendFrame(0x2, payload); }
  // Sends one text message.
  void SendText(std::string_view payload) { SendFrame(0x1, payload); }

  // Sends one final frame of the opcode.
  void SendFrame(int op, std::string_view payload) {
    std::string f(1, static_cast<char>(0x80 | op));
    // The length in its shortest form, as the protocol demands.
    if (payload.size() < 126) {
      f.push_back(static_cast<char>(0x80 | payload.size()));
    } else if (payload.size() < 65536) {
      f.push_back(static_cast<char>(0x80 | 126));
      for (int i = 1; i >= 0; --i) f.push_back(static_cast<char>((payload.size() >> (8 * i)) & 0xff));
    } else {
      f.push_back(static_cast<char>(0x80 | 127));
      for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((payload.size() >> (8 * i)) & 0xff));
    }
    f.append(4, '\0');  // a zero mask leaves the payload as it is
    f.append(payload);
    // A server that already closed does not end the test with a signal.
    (void)::send(fd_, f.data(), f.size(), MSG_NOSIGNAL);
  }

  // Ends the receive wait of Next after this long (seconds).
  void SetReadLimit(int seconds) {
    timeval limit{seconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }

  struct Frame {
    int op = -1;  // -1: the connection ended; 1 text, 2 binary, 8 close
    std::string payload;
  };
  // The next frame of the server.
  Frame Next() {
    if (!Need(2)) return {};
    const int op = buf_[0] & 0x0f;
    uint64_t len = static_cast<uint8_t>(buf_[1]) & 0x7f;
    size_t at = 2;
    if (len == 126 || len == 127) {
      const size_t n = len == 126 ? 2 : 8;
      if (!Need(2 + n)) return {};
      len = 0;
      for (size_t i = 0; i < n; ++i) len = (len << 8) | static_cast<uint8_t>(buf_[2 + i]);
      at += n;
    }
    if (!Need(at + len)) return {};
    Frame f{op, buf_.substr(at, len)};
    buf_.erase(0, at + len);
    return f;
  }

  // Reads frames until the server's close frame; its code, or 0 when the
  // connection ended without one.
  int CloseCode() {
    while (true) {
      Frame f = Next();
      if (f.op < 0) return 0;
      if (f.op == 8) {
        return f.payload.size() >= 2
                   ? (static_cast<uint8_t>(f.payload[0]) << 8) | static_cast<uint8_t>(f.payload[1])
                   : 1005;
      }
    }
  }

 private:
  bool Fill() {
    char tmp[65536];
    ssize_t n = ::read(fd_, tmp, sizeof tmp);
    if (n <= 0) return false;
    buf_.append(tmp, n);
    return true;
  }
  bool Need(size_t n) {
    while (buf_.size() < n) {
      if (!Fill()) return false;
    }
    return true;
  }

  int fd_ = -1;
  int status_ = 0;
  std::string buf_, body_;
};

}  // namespace daze::wstest
