// Mixed traffic against one server for a bounded time: kept-alive and
// pipelined requests whose answers go out whole or streamed, clients that
// leave in the middle of an answer, one-shot connections and WebSockets, all
// at once. Every answer must arrive complete and in request order, and once
// the clients are done and the server is shut down nothing of it may be
// left: no request, no connection, no descriptor.
//
// DAZE_STRESS_SECONDS sets the time (20 s unless told); the test asserts no
// timing, only that the traffic comes out right.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testlib/wsclient.h"
#include "testserver.h"

namespace daze::httpserver {
namespace {

using namespace std::chrono_literals;
using daze::testing::Eventually;
using daze::testing::StartServer;

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

// What the server answers for one request, computed the same way by the
// handler and by the client that checks it: "/small/ID", "/sized/ID/N"
// (N bytes), "/slow/ID" (after a short wait), "/stream/ID/K" (K pieces of
// 16 KiB, flushed one by one).
constexpr size_t kPiece = 16 * 1024;
std::string Filler(const std::string& id, size_t n) {
  std::string out = id + ":";
  const char c = static_cast<char>('a' + std::hash<std::string>{}(id) % 26);
  if (out.size() < n) out.append(n - out.size(), c);
  return out;
}
std::string Expected(const std::vector<std::string>& seg) {
  if (seg[0] == "small" || seg[0] == "slow") return seg[0] + " " + seg[1];
  if (seg[0] == "sized") return Filler(seg[1], std::stoul(seg[2]));
  std::string all;
  for (size_t i = 0, k = std::stoul(seg[2]); i < k; ++i) all += Filler(seg[1] + "." + std::to_string(i), kPiece);
  return all;
}
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> out;
  size_t at = 1;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    out.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return out;
}

// A client connection that reads whole answers (framed by length or
// chunked) and decodes their bodies. Every wait is bounded generously: the
// bound ends a stuck run, it measures nothing.
class StressClient {
 public:
  explicit StressClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~StressClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  bool Send(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  // Takes in at most `max` more bytes, waiting at most `ms`.
  bool Fill(size_t max = 1 << 16, int ms = 120000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char tmp[1 << 16];
    ssize_t n = ::recv(fd_, tmp, std::min(sizeof tmp, max), 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }
  struct Answer {
    int status = 0;
    std::string head, body;
    bool complete = false;
  };
  // The next answer; `complete` false when the connection ended first.
  Answer Next() {
    Answer a;
    size_t he;
    while ((he = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return a;
    }
    a.head = buf_.substr(0, he);
    buf_.erase(0, he + 4);
    if (a.head.size() < 12) return a;
    a.status = std::atoi(a.head.c_str() + 9);
    if (size_t cl = a.head.find("\r\nContent-Length: "); cl != std::string::npos) {
      const size_t n = std::stoul(a.head.substr(cl + 18));
      while (buf_.size() < n) {
        if (!Fill()) return a;
      }
      a.body = buf_.substr(0, n);
      buf_.erase(0, n);
      a.complete = true;
      return a;
    }
    if (a.head.find("\r\nTransfer-Encoding: chunked") == std::string::npos) return a;
    while (true) {
      size_t le;
      while ((le = buf_.find("\r\n")) == std::string::npos) {
        if (!Fill()) return a;
      }
      const size_t n = std::stoul(buf_.substr(0, le), nullptr, 16);
      while (buf_.size() < le + 2 + n + 2) {
        if (!Fill()) return a;
      }
      if (buf_.compare(le + 2 + n, 2, "\r\n") != 0) return a;
      a.body.append(buf_, le + 2, n);
      buf_.erase(0, le + 2 + n + 2);
      if (n == 0) break;
    }
    a.complete = true;
    return a;
  }
  // Waits for the server to close (true) or 120 s.
  bool Closed() {
    while (Fill()) buf_.clear();
    return true;
  }
  // Closes with a reset instead of an orderly end.
  void Reset() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::string buf_;
};

std::string Get(const std::string& path, bool close = false) {
  return "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + (close ? "Connection: close\r\n" : "") + "\r\n";
}

// The answers above, a WebSocket echo at "/ws", and a count of the
// handlers running.
http::Handler StressHandler(std::atomic<int>* running) {
  return [running](http::ResponseWriter& w, http::Request& r) {
    ++*running;
    const std::vector<std::string>& seg = r.segments;
    if (seg.size() == 1 && seg[0] == "ws") {
      auto ws = w.Upgrade(r, {});
      if (ws.ok()) {
        std::weak_ptr<http::WebSocket> weak = *ws;
        (*ws)->Start({.on_message = [weak](std::string m) {
          if (auto sock = weak.lock()) sock->Send("echo:" + m);
        }});
      }
    } else if (seg.size() >= 3 && seg[0] == "stream") {
      w.header().Set("Content-Type", "text/plain");
      for (size_t i = 0, k = std::stoul(seg[2]); i < k; ++i) {
        if (w.Write(Filler(seg[1] + "." + std::to_string(i), kPiece)) || w.Flush()) break;
      }
    } else if (seg.size() >= 2) {
      if (seg[0] == "slow") (void)r.ctx.WaitFor(std::chrono::milliseconds(1 + seg[1].size() % 7));
      w.header().Set("Content-Type", "text/plain");
      (void)w.Write(Expected(seg));
    } else {
      w.WriteHeader(404);
    }
    --*running;
  };
}

// A random request of the kinds above, its id unique in the run.
std::string RequestPath(std::mt19937& rng, const std::string& id, bool streams) {
  switch (rng() % (streams ? 4 : 3)) {
    case 0: return "/small/" + id;
    case 1: return "/slow/" + id;
    case 2: return "/sized/" + id + "/" + std::to_string(1 + rng() % (60 * 1024));
    default: return "/stream/" + id + "/" + std::to_string(1 + rng() % 12);
  }
}

int PortOfServer(const Server& s) {
  const std::string addr = s.Addresses()[0];
  return std::atoi(addr.substr(addr.rfind(':') + 1).c_str());
}

// One client's failures, gathered for the test to report once.
struct Findings {
  std::mutex mu;
  std::vector<std::string> lines;
  void Add(std::string s) {
    std::lock_guard lock(mu);
    if (lines.size() < 20) lines.push_back(std::move(s));
  }
};

TEST(Stress, MixedTrafficArrivesCompleteAndInOrderAndLeavesNothing) {
  const char* env = std::getenv("DAZE_STRESS_SECONDS");
  const auto run_for = std::chrono::seconds(env && *env ? std::atoi(env) : 20);
  const int fds_before = OpenDescriptors();

  std::atomic<int> handlers{0};
  Options opts;
  // Few handler threads, so that requests queue and threads are handed on.
  opts.workers = 6;
  opts.io_threads = 3;
  auto s = StartServer(StressHandler(&handlers), opts);
  ASSERT_TRUE(s);
  const int port = PortOfServer(*s);
  const auto until = std::chrono::steady_clock::now() + run_for;
  auto more = [&] { return std::chrono::steady_clock::now() < until; };
  Findings bad;
  std::atomic<int64_t> answers{0}, messages{0}, left_early{0};

  // Sends `depth` requests at once on one connection and checks their
  // answers in order; false when the connection failed.
  auto exchange = [&](StressClient& c, std::mt19937& rng, const std::string& who, int& n, int depth) {
    std::vector<std::string> paths;
    std::string batch;
    for (int i = 0; i < depth; ++i) {
      paths.push_back(RequestPath(rng, who + "-" + std::to_string(n++), true));
      batch += Get(paths.back());
    }
    if (!c.Send(batch)) return bad.Add(who + ": send failed"), false;
    for (const auto& p : paths) {
      StressClient::Answer a = c.Next();
      if (!a.complete || a.status != 200) return bad.Add(who + ": " + p + ": incomplete: " + a.head), false;
      if (a.body != Expected(Split(p))) return bad.Add(who + ": " + p + ": wrong or out of order: " + a.body.substr(0, 40)), false;
      ++answers;
    }
    return true;
  };

  std::vector<std::thread> clients;
  // Kept-alive connections, one request at a time or pipelined.
  for (int t = 0; t < 6; ++t) {
    clients.emplace_back([&, t] {
      std::mt19937 rng(t);
      const std::string who = "keep" + std::to_string(t);
      int n = 0;
      do {
        StressClient c(port);
        if (!c.ok()) return bad.Add(who + ": connect failed");
        for (int round = 0; round < 50; ++round) {
          if (!exchange(c, rng, who, n, t < 3 ? 1 : 1 + static_cast<int>(rng() % 8))) return;
        }
      } while (more());
    });
  }
  // Clients that leave in the middle: pipelined requests, a part of the
  // answers read, then a close or a reset.
  for (int t = 0; t < 3; ++t) {
    clients.emplace_back([&, t] {
      std::mt19937 rng(100 + t);
      const std::string who = "leave" + std::to_string(t);
      int n = 0;
      do {
        StressClient c(port);
        if (!c.ok()) return bad.Add(who + ": connect failed");
        std::string batch;
        const int depth = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < depth; ++i) batch += Get(RequestPath(rng, who + "-" + std::to_string(n++), true));
        if (!c.Send(batch)) continue;
        // A short wait: the answers may be shorter than what is read here.
        for (size_t read = rng() % (256 * 1024); read > 0 && c.Fill(std::min<size_t>(read, 4096), 20);) {
          read -= std::min<size_t>(read, 4096);
        }
        if (rng() % 2) c.Reset();
        ++left_early;
      } while (more());
    });
  }
  // One request per connection, closed by the server after its answer.
  clients.emplace_back([&] {
    std::mt19937 rng(200);
    int n = 0;
    do {
      StressClient c(port);
      if (!c.ok()) return bad.Add("once: connect failed");
      const std::string p = RequestPath(rng, "once-" + std::to_string(n++), true);
      c.Send(Get(p, /*close=*/true));
      StressClient::Answer a = c.Next();
      if (!a.complete || a.body != Expected(Split(p))) return bad.Add("once: " + p + ": " + a.head);
      if (a.head.find("\r\nConnection: close") == std::string::npos) return bad.Add("once: not closed: " + a.head);
      c.Closed();
      ++answers;
    } while (more());
  });
  // WebSockets: messages echoed in order, then a close frame or a vanished
  // peer.
  for (int t = 0; t < 2; ++t) {
    clients.emplace_back([&, t] {
      std::mt19937 rng(300 + t);
      do {
        wstest::Client ws(port, "/ws");
        if (ws.Answer() != "101") return bad.Add("ws: " + ws.Answer());
        ws.SetReadLimit(120);
        const int count = 1 + static_cast<int>(rng() % 30);
        std::vector<std::string> sent;
        for (int i = 0; i < count; ++i) {
          sent.push_back(std::to_string(t) + "." + std::to_string(i) + std::string(rng() % 20000, 'w'));
          ws.Send(sent.back());
        }
        for (const auto& m : sent) {
          auto f = ws.Next();
          if (f.op != 2 || f.payload != "echo:" + m) return bad.Add("ws: echo lost or out of order");
          ++messages;
        }
        if (rng() % 2) {
          ws.SendFrame(8, std::string("\x03\xe8", 2));
          if (ws.CloseCode() != 1000) return bad.Add("ws: no close answer");
        }
      } while (more());
    });
  }
  for (auto& c : clients) c.join();
  for (const auto& line : bad.lines) ADD_FAILURE() << line;
  std::printf("%lld answers, %lld WebSocket messages, %lld clients left early\n",
              static_cast<long long>(answers.load()), static_cast<long long>(messages.load()),
              static_cast<long long>(left_early.load()));
  EXPECT_GT(answers.load(), 0);
  EXPECT_GT(messages.load(), 0);
  EXPECT_GT(left_early.load(), 0);

  // Nothing left running once the clients are gone; the shutdown finds no
  // connection it would have to give up on.
  EXPECT_TRUE(Eventually([&] { return s->InFlight() == 0 && handlers.load() == 0; }));
  auto [ctx, cancel] = WithTimeout(Context::Background(), 120s);
  EXPECT_FALSE(s->Shutdown(ctx));
  EXPECT_TRUE(Eventually([&] { return s->WorkerThreads() == 0; }));
  s.reset();
  EXPECT_TRUE(Eventually([&] { return OpenDescriptors() == fds_before; }))
      << OpenDescriptors() << " descriptors open, " << fds_before << " before";
}

// A shutdown that gives up on running requests while answers are being
// sent, directly by handler threads and by the strands: connections close
// under the writers. Every answer that arrives whole is right and in order,
// and afterwards nothing is left.
TEST(Stress, ShutdownGivingUpAmidTrafficLeavesNothing) {
  const int fds_before = OpenDescriptors();
  std::atomic<int> handlers{0};
  auto s = StartServer(StressHandler(&handlers), {.io_threads = 3, .workers = 6});
  ASSERT_TRUE(s);
  const int port = PortOfServer(*s);
  Findings bad;
  std::atomic<int64_t> answers{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&, t] {
      std::mt19937 rng(400 + t);
      const std::string who = "down" + std::to_string(t);
      for (int n = 0;;) {
        StressClient c(port);
        if (!c.ok()) return;  // no longer accepting
        while (true) {
          std::vector<std::string> paths;
          std::string batch;
          for (int i = 0, depth = 1 + static_cast<int>(rng() % 4); i < depth; ++i) {
            paths.push_back(RequestPath(rng, who + "-" + std::to_string(n++), true));
            batch += Get(paths.back());
          }
          if (!c.Send(batch)) return;
          for (const auto& p : paths) {
            StressClient::Answer a = c.Next();
            if (!a.complete) return;  // closed by the shutdown
            if (a.status == 200 && a.body == Expected(Split(p))) {
              ++answers;
              continue;
            }
            // Past the start of the shutdown an answer may be refused.
            if (a.status != 503) bad.Add(who + ": " + p + ": wrong or out of order: " + a.head);
            return;
          }
        }
      }
    });
  }
  // Traffic under way (the bound only keeps a slow machine from waiting
  // longer; fewer answers by then make the shutdown no less telling).
  (void)Eventually([&] { return answers.load() >= 500; });
  // So short that it gives up on whatever runs.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 1ms);
  (void)s->Shutdown(ctx);
  for (auto& c : clients) c.join();
  for (const auto& line : bad.lines) ADD_FAILURE() << line;
  EXPECT_GT(answers.load(), 0);
  EXPECT_EQ(s->InFlight(), 0);
  EXPECT_EQ(handlers.load(), 0);
  EXPECT_TRUE(Eventually([&] { return s->WorkerThreads() == 0; }));
  s.reset();
  EXPECT_TRUE(Eventually([&] { return OpenDescriptors() == fds_before; }))
      << OpenDescriptors() << " descriptors open, " << fds_before << " before";
}

}  // namespace
}  // namespace daze::httpserver
