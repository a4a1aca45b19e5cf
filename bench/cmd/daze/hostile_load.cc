// Replays hostile requests against a running daemon on loopback and reports,
// for each case, the answers it got, the daemon's peak resident memory while
// the case ran, and the latency of GET /livez probed alongside.
//
//   bench_hostile_load ADDR PID [SCALE [SKIP]]
//
// ADDR is the public listener ("127.0.0.1:8080"; loopback only), PID the
// daemon's process id (for /proc/PID/status). SCALE (default 1) multiplies
// the request counts; cases whose name contains SKIP are left out (to get
// past a case that ends the daemon). Every case is bounded in count and in time; the whole
// run ends within a few minutes. bench/cmd/daze/run.sh starts a throwaway
// database and daemon and runs this against it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

sockaddr_in g_addr{};

int Connect() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&g_addr), sizeof g_addr) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Sends what the socket takes within `limit`; false when the peer stopped
// reading or closed.
bool SendAll(int fd, const std::string& data, Clock::time_point limit) {
  size_t off = 0;
  while (off < data.size()) {
    pollfd p{fd, POLLOUT, 0};
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count());
    if (left <= 0 || ::poll(&p, 1, left) <= 0) return false;
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// The status code of the first answer line ("431"), "closed" when the peer
// closed without one, "reset", or "no answer" when `limit` passed.
std::string ReadStatus(int fd, Clock::time_point limit, std::string* head = nullptr) {
  std::string buf;
  while (buf.find("\r\n") == std::string::npos || (head && buf.find("\r\n\r\n") == std::string::npos)) {
    pollfd p{fd, POLLIN, 0};
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count());
    if (left <= 0 || ::poll(&p, 1, left) <= 0) {
      if (buf.find("\r\n") != std::string::npos) break;
      return "no answer";
    }
    char tmp[4096];
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n < 0) return buf.empty() ? "reset" : buf.substr(9, 3);
    if (n == 0) {
      if (buf.size() >= 12) break;
      return "closed";
    }
    buf.append(tmp, static_cast<size_t>(n));
    if (buf.size() > 65536) break;
  }
  if (head) *head = buf.substr(0, buf.find("\r\n\r\n"));
  if (buf.size() < 12 || !buf.starts_with("HTTP/1.")) return "garbage";
  return buf.substr(9, 3);
}

// A number of /proc/PID/status ("VmRSS:" in KiB, "Threads:"); -1 when the
// process is gone.
long StatusValue(int pid, std::string_view key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.starts_with(key)) return std::atol(line.c_str() + key.size());
  }
  return -1;
}

// Samples the daemon's memory and probes /livez while a case runs.
class Watch {
 public:
  explicit Watch(int pid) : pid_(pid) {
    sampler_ = std::thread([this] {
      while (!stop_) {
        peak_ = std::max(peak_.load(), StatusValue(pid_, "VmRSS:"));
        threads_ = std::max(threads_.load(), static_cast<int>(StatusValue(pid_, "Threads:")));
        std::this_thread::sleep_for(20ms);
      }
    });
    prober_ = std::thread([this] {
      while (!stop_) {
        auto t0 = Clock::now();
        int fd = Connect();
        bool ok = false;
        if (fd >= 0) {
          auto limit = t0 + 5s;
          ok = SendAll(fd, "GET /livez HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n", limit) &&
               ReadStatus(fd, limit) == "200";
          ::close(fd);
        }
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        {
          std::lock_guard lock(mu_);
          if (ok) lat_.push_back(ms);
          else ++failed_;
        }
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  void Stop() {
    stop_ = true;
    sampler_.join();
    prober_.join();
  }
  long peak() const { return peak_; }
  int threads() const { return threads_; }
  std::string Livez() {
    std::lock_guard lock(mu_);
    if (lat_.empty()) return "no answer (" + std::to_string(failed_) + " failed)";
    std::sort(lat_.begin(), lat_.end());
    char out[128];
    std::snprintf(out, sizeof out, "p50 %.1f ms, max %.1f ms, %zu ok, %d failed", lat_[lat_.size() / 2], lat_.back(),
                  lat_.size(), failed_);
    return out;
  }

 private:
  int pid_;
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_{0};
  std::atomic<int> threads_{0};
  std::mutex mu_;
  std::vector<double> lat_;
  int failed_ = 0;
  std::thread sampler_, prober_;
};

struct Case {
  std::string name;
  std::string request;         // sent on each connection
  int count;                   // connections in all
  int concurrency;             // connections open at once
  std::chrono::seconds wait;   // for each answer
  bool hold_all = false;       // open all `count` first, then read the answers
  std::string expect_header;   // a header line every answer must carry
};

std::map<std::string, int> RunCase(const Case& c, Clock::time_point case_limit) {
  std::map<std::string, int> answers;
  std::mutex mu;
  auto note = [&](const std::string& a) {
    std::lock_guard lock(mu);
    ++answers[a];
  };
  auto one = [&](int fd) {
    auto limit = std::min(case_limit, Clock::now() + c.wait);
    if (!c.request.empty() && !SendAll(fd, c.request, limit)) {
      // The server may answer before it has read everything.
      std::string a = ReadStatus(fd, Clock::now() + 1s);
      note(a == "no answer" ? "send failed" : a);
      return;
    }
    std::string head;
    std::string a = ReadStatus(fd, limit, c.expect_header.empty() ? nullptr : &head);
    if (!c.expect_header.empty() && a != "no answer" && head.find(c.expect_header) == std::string::npos) {
      a += " without " + c.expect_header;
    }
    note(a);
  };
  if (c.hold_all) {
    std::vector<int> fds;
    for (int i = 0; i < c.count && Clock::now() < case_limit; ++i) {
      int fd = Connect();
      if (fd < 0) {
        note("connect failed");
        continue;
      }
      fds.push_back(fd);
    }
    std::vector<std::thread> ts;
    std::atomic<size_t> next{0};
    for (int t = 0; t < std::min<int>(c.concurrency, static_cast<int>(fds.size())); ++t) {
      ts.emplace_back([&] {
        for (size_t i = next++; i < fds.size(); i = next++) one(fds[i]);
      });
    }
    for (auto& t : ts) t.join();
    for (int fd : fds) ::close(fd);
    return answers;
  }
  std::atomic<int> next{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < c.concurrency; ++t) {
    ts.emplace_back([&] {
      while (next++ < c.count && Clock::now() < case_limit) {
        int fd = Connect();
        if (fd < 0) {
          note("connect failed");
          continue;
        }
        one(fd);
        ::close(fd);
      }
    });
  }
  for (auto& t : ts) t.join();
  return answers;
}

std::string Fields(int n) {
  std::string s;
  s.reserve(static_cast<size_t>(n) * 12);
  for (int i = 0; i < n; ++i) s += "X-" + std::to_string(i) + ": v\r\n";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ADDR PID [SCALE]\n", argv[0]);
    return 2;
  }
  std::string addr = argv[1];
  int pid = std::atoi(argv[2]);
  double scale = argc > 3 ? std::atof(argv[3]) : 1.0;
  const std::string skip = argc > 4 ? argv[4] : "";
  if (scale <= 0 || scale > 10) scale = 1;
  size_t colon = addr.rfind(':');
  g_addr.sin_family = AF_INET;
  g_addr.sin_port = htons(static_cast<uint16_t>(std::atoi(addr.c_str() + colon + 1)));
  if (colon == std::string::npos || inet_pton(AF_INET, addr.substr(0, colon).c_str(), &g_addr.sin_addr) != 1 ||
      (ntohl(g_addr.sin_addr.s_addr) >> 24) != 127) {
    std::fprintf(stderr, "%s: only loopback addresses (127.x.x.x:port)\n", argv[0]);
    return 2;
  }
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  auto n = [&](int base) { return std::max(1, static_cast<int>(base * scale)); };

  const std::string big(70000, 'a');
  std::string query = "/?";
  for (int i = 0; i < 50000; ++i) query += "k" + std::to_string(i) + "=v&";
  const std::vector<Case> cases = {
      {"field value of 70,000 bytes", "GET / HTTP/1.1\r\nHost: b\r\nX: " + big + "\r\n\r\n", n(2000), 16, 10s},
      {"field name of 70,000 bytes", "GET / HTTP/1.1\r\nHost: b\r\n" + big + ": 1\r\n\r\n", n(2000), 16, 10s},
      {"trailer field of 70,000 bytes",
       "POST /livez HTTP/1.1\r\nHost: b\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nT: " + big + "\r\n\r\n",
       n(2000), 16, 10s},
      {"40,000 header fields", "GET / HTTP/1.1\r\nHost: b\r\n" + Fields(40000) + "\r\n", n(200), 8, 20s},
      {"300 header fields", "GET / HTTP/1.1\r\nHost: b\r\n" + Fields(300) + "\r\n", n(2000), 16, 10s},
      {"Transfer-Encoding xchunked + smuggled request",
       "POST / HTTP/1.1\r\nHost: b\r\nTransfer-Encoding: xchunked\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: b\r\n\r\n",
       n(2000), 16, 10s},
      {"Transfer-Encoding chunked, gzip", "POST / HTTP/1.1\r\nHost: b\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
       n(2000), 16, 10s},
      {"HTTP/1.1 without Host", "GET /livez HTTP/1.1\r\n\r\n", n(2000), 16, 10s},
      {"two Host fields", "GET /livez HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", n(2000), 16, 10s},
      {"absolute-form target", "GET http://b/livez HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n", n(2000), 16,
       10s},
      {"redirect //\\evil.example/", "GET //\\evil.example/ HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n",
       n(2000), 16, 10s, false, "Location: /%5Cevil.example/"},
      {"method of 5,000 bytes", std::string(5000, 'G') + " / HTTP/1.1\r\nHost: b\r\n\r\n", n(2000), 16, 10s},
      {"50,000 query parameters", "GET " + query + " HTTP/1.1\r\nHost: b\r\n\r\n", n(200), 8, 10s},
      {"non-canonical share path", "GET //share/abc/SECRET/x HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n",
       n(2000), 16, 10s},
      {"body of 240 MiB sent to /livez (4 at once)",
       "POST /livez HTTP/1.1\r\nHost: b\r\nContent-Length: 251658240\r\n\r\n" + std::string(251658240, 'x'), 4, 4,
       30s},
      {"body of 256 MiB declared on /livez (100 held)",
       "POST /livez HTTP/1.1\r\nHost: b\r\nContent-Length: 268435456\r\n\r\n" + std::string(60000, 'x'), n(100), 100,
       10s, true},
      {"1 MiB /v1/ uploads held after 100-continue (400 held)",
       "POST /v1/upload HTTP/1.1\r\nHost: b\r\nContent-Length: 1048576\r\nExpect: 100-continue\r\n\r\n", n(400), 400,
       5s, true},
      {"silent connections (1,100 held)", "", n(1100), 1100, 15s, true},
  };
  std::printf("%-52s | %-34s | %9s | %7s | %s\n", "case", "answers", "peak RSS", "threads", "/livez while running");
  for (const Case& c : cases) {
    if (!skip.empty() && c.name.find(skip) != std::string::npos) continue;
    Watch w(pid);
    auto t0 = Clock::now();
    auto answers = RunCase(c, t0 + 60s);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    w.Stop();
    std::string a;
    for (const auto& [k, v] : answers) a += (a.empty() ? "" : ", ") + k + " x" + std::to_string(v);
    std::printf("%-52s | %-34s | %6ld MiB | %7d | %s (%.1f s)\n", c.name.c_str(), a.c_str(), w.peak() / 1024,
                w.threads(), w.Livez().c_str(), secs);
    std::fflush(stdout);
    if (StatusValue(pid, "VmRSS:") < 0) {
      std::printf("the daemon is gone\n");
      return 1;
    }
  }
  return 0;
}
