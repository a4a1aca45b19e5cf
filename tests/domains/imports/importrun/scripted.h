// What import tests share: a scripted HTTP server on a loopback port that
// gives the answers a real tenant never gives, a file source in memory, and
// a short way to run a program.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/core/text.h"
#include "domains/imports/importrun/importrun.h"

namespace daze::importrun {

// A target no program of the test reaches.
inline constexpr std::string_view kBase = "http://127.0.0.1:9/";

// One request as the server read it.
struct Seen {
  std::string method;
  std::string target;                          // path and query as sent
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// Answers by path (the query ignored):
//   /empty    204 without body
//   /moved    302 to /echo
//   /text500  500 with 600 bytes of plain text
//   /problem  422 problem with a blank detail
//   /ok       200 "ok"
//   /stall    no answer until the client goes away or the server stops
//   /drop     the connection closed without an answer
//   /huge     200 with a JSON array of 9 MiB
//   anything else: 200 with {"method", "target", "body"} of the request.
class ScriptedServer {
 public:
  ScriptedServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Loop(); });
  }
  ~ScriptedServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::string Base(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<Seen> Requests() {
    std::lock_guard<std::mutex> l(mu_);
    return seen_;
  }

 private:
  static std::string Reply(int status, const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extra + "\r\n" + body;
  }

  static std::string Quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }

  void Loop() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      timeval limit{60, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      std::string req;
      char buf[65536];
      size_t need = std::string::npos, head = 0;
      while (need == std::string::npos || req.size() < need) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
        size_t end = req.find("\r\n\r\n");
        if (end != std::string::npos && need == std::string::npos) {
          head = end + 4;
          std::string lower = ToLowerASCII(std::string_view(req).substr(0, end));
          size_t cl = lower.find("content-length: ");
          need = head + (cl != std::string::npos ? std::stoul(lower.substr(cl + 16)) : 0);
        }
      }
      Seen s;
      size_t eol = req.find("\r\n");
      std::string line = req.substr(0, eol);
      size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
      if (sp1 != std::string::npos && sp2 > sp1) {
        s.method = line.substr(0, sp1);
        s.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      }
      for (size_t at = eol + 2; head && at < head - 2;) {
        size_t next = req.find("\r\n", at);
        std::string h = req.substr(at, next - at);
        size_t colon = h.find(':');
        if (colon != std::string::npos) {
          s.headers[ToLowerASCII(h.substr(0, colon))] = std::string(TrimSpace(h.substr(colon + 1)));
        }
        at = next + 2;
      }
      if (head) s.body = req.substr(head);
      {
        std::lock_guard<std::mutex> l(mu_);
        seen_.push_back(s);
      }
      std::string path = s.target.substr(0, s.target.find('?'));
      std::string out;
      if (path.ends_with("/empty")) {
        out = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
      } else if (path.ends_with("/moved")) {
        out = Reply(302, "", "Location: /echo\r\n");
      } else if (path.ends_with("/text500")) {
        out = Reply(500, std::string(600, 'x'), "Content-Type: text/plain\r\n");
      } else if (path.ends_with("/problem")) {
        out = Reply(422, R"({"type":"about:blank","title":"Unprocessable Entity","status":422,"detail":"  "})",
                    "Content-Type: application/problem+json\r\n");
      } else if (path.ends_with("/ok")) {
        out = Reply(200, "ok", "Content-Type: text/plain\r\n");
      } else if (path.ends_with("/stall")) {
        while (!stop_ && ::read(c, buf, sizeof buf) > 0) {
        }
      } else if (path.ends_with("/huge")) {
        out = Reply(200, "[" + std::string(9 << 20, '1') + "]", "Content-Type: application/json\r\n");
      } else if (path.ends_with("/drop")) {
      } else {
        std::string body = s.body.size() > 1000 ? std::to_string(s.body.size()) + " bytes" : s.body;
        out = Reply(200,
                    "{\"method\":" + Quoted(s.method) + ",\"target\":" + Quoted(s.target) +
                        ",\"body\":" + Quoted(body) + "}",
                    "Content-Type: application/json\r\n");
      }
      if (!out.empty()) (void)::write(c, out.data(), out.size());
      ::close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// Files held in memory; counts how often each was opened.
class MemorySource final : public Source {
 public:
  explicit MemorySource(std::vector<std::pair<std::string, std::string>> files) : files_(std::move(files)) {}
  std::vector<File> List() const override {
    std::vector<File> out;
    for (const auto& [name, bytes] : files_) out.push_back({name, static_cast<int64_t>(bytes.size())});
    return out;
  }
  daze::Result<std::string> Open(const Context&, std::string_view name) const override {
    std::lock_guard<std::mutex> l(mu_);
    ++opens_[std::string(name)];
    for (const auto& [n, bytes] : files_) {
      if (n == name) return bytes;
    }
    return daze::Errorf("no file named {} was uploaded", Quote(name));
  }
  int Opens(const std::string& name) const {
    std::lock_guard<std::mutex> l(mu_);
    auto it = opens_.find(name);
    return it == opens_.end() ? 0 : it->second;
  }

 private:
  std::vector<std::pair<std::string, std::string>> files_;
  mutable std::mutex mu_;
  mutable std::map<std::string, int> opens_;
};

}  // namespace daze::importrun
