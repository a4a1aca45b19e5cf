// The least an HTTP/1.1 server can do: epoll threads that answer every
// request (a GET without body) with fixed bytes chosen by its path, on
// kept-alive connections. The yardstick for the server's cost per request.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace daze::bench {

class Responder {
 public:
  // Binds 127.0.0.1 on a free port; `answers` maps a path to the whole
  // answer (status line, headers, body).
  Responder(std::map<std::string, std::string> answers, int threads);
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  int port() const { return port_; }
  uint64_t answered() const { return answered_.load(); }

 private:
  void Loop();

  std::map<std::string, std::string> answers_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  int port_ = 0;
  std::atomic<uint64_t> answered_{0};
  std::vector<std::thread> threads_;
};

}  // namespace daze::bench
