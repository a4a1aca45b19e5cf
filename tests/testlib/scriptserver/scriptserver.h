// A scripted HTTP/1.1 server on 127.0.0.1 for client tests: keeps
// connections open between requests, serves each connection on a thread of
// its own, records every request and counts the connections it accepted.
//
//   scriptserver::Server srv([](const scriptserver::Request& r) {
//     return scriptserver::Reply{.status = 200, .body = "{}"};
//   });
//   ... srv.URL() + "/v1/x" ...; srv.Accepted(); srv.Requests();
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace daze::scriptserver {

struct Request {
  std::string method;
  std::string target;  // as written on the request line
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int64_t connection = 0;  // 1 for the first connection accepted, and so on

  // Every value of the header, compared without letter case.
  std::vector<std::string> Values(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  // Extra header lines, each ending in "\r\n".
  std::string headers;
  // Leaves the request unanswered; the connection stays open until the
  // client closes it or the server stops.
  bool silent = false;
};

class Server {
 public:
  using Handler = std::function<Reply(const Request&)>;
  explicit Server(Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "http://127.0.0.1:<port>".
  std::string URL() const;
  int port() const { return port_; }
  int64_t Accepted() const { return accepted_.load(); }
  std::vector<Request> Requests() const;

 private:
  void AcceptLoop();
  void Serve(int fd, int64_t number);

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> accepted_{0};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::thread> workers_;
  std::vector<int> fds_;
  std::vector<Request> requests_;
};

}  // namespace daze::scriptserver
