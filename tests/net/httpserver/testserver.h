// Helpers of the server tests: a started server on a loopback port, and the
// log lines written meanwhile.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/logging.h"
#include "net/httpserver/server.h"

namespace daze::testing {

// Waits until `cond` holds or a minute passes; the bound only ends a stuck test.
template <class F>
bool Eventually(F cond) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

inline std::unique_ptr<httpserver::Server> StartServer(http::Handler h, httpserver::Options opts = {}) {
  opts.listen = {"127.0.0.1:0"};
  auto s = httpserver::Server::Listen(std::move(opts), std::move(h));
  EXPECT_TRUE(s.ok()) << s.error().message();
  if (!s.ok()) return nullptr;
  (*s)->Start();
  return std::move(*s);
}

// Collects the process's log lines until destroyed.
class LogCapture {
 public:
  LogCapture() {
    logging::SetWriter([this](std::string_view l) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(l);
    });
  }
  ~LogCapture() { logging::SetWriter(nullptr); }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Every line, each ended by a line feed.
  std::string All() {
    std::string all;
    for (const auto& l : Lines()) all += l + "\n";
    return all;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace daze::testing
