// The edge tunnel's cost: a 5 MiB download and GET /livez through the
// tunnel (from inside a test edge's namespace, as the operator's edge would
// ask) against the same requests to the same server directly on loopback,
// in the same run. Prints MB/s for the download and p50/p99 for /livez.
//
//   bench_tunnel [--benchmark_filter=...]
//
// Needs what the tunnel needs: wireguard-go, slirp4netns, wireguard-tools,
// user namespaces and a usable TUN device.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "benchlib/stats.h"
#include "net/httpserver/server.h"
#include "net/tunnel/tunnel.h"
#include "testlib/tunneledge/tunneledge.h"

namespace daze {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBig = 5 << 20;

// The tunnel, the edge and one server on both the tunnel's listener and a
// loopback port; made once.
struct Setup {
  std::unique_ptr<tunneledge::Edge> edge;
  tunnel::Tunnel tun;
  std::unique_ptr<httpserver::Server> server;
  int loopback_port = 0;
  std::string error;
};

Setup& Shared() {
  static Setup* s = [] {
    auto* s = new Setup;
    const tunneledge::KeyPair tenant = tunneledge::MakeKeys();
    s->edge = std::make_unique<tunneledge::Edge>("127.0.0.1", tenant);
    if (Error e = s->edge->Start()) {
      s->error = e.message();
      return s;
    }
    tunnel::UpOptions opts;
    opts.host_loopback = true;
    auto t = tunnel::Up(Context::Background(),
                        {tenant.priv, s->edge->keys().pub, s->edge->Endpoint(), "10.79.1.7/24"}, std::move(opts));
    if (!t) {
      s->error = t.error().message();
      return s;
    }
    s->tun = std::move(*t);
    static const std::string big(kBig, 'b');
    auto srv = httpserver::Server::Listen({.listen = {"127.0.0.1:0"}, .adopt = {s->tun.listener}},
                                          [](http::ResponseWriter& w, http::Request& req) {
                                            (void)w.Write(req.target == "/big" ? std::string_view(big) : "ok");
                                          });
    s->tun.listener = -1;
    if (!srv) {
      s->error = srv.error().message();
      return s;
    }
    s->server = std::move(*srv);
    s->server->Start();
    for (const std::string& a : s->server->Addresses()) {
      if (a.rfind("127.0.0.1:", 0) == 0) s->loopback_port = std::stoi(a.substr(10));
    }
    // The first request makes the handshake.
    for (const auto until = Clock::now() + std::chrono::minutes(5); Clock::now() < until;) {
      auto out = s->edge->Curl("/livez", {"--max-time", "5"});
      if (!out.err && out.output == "ok") break;
    }
    return s;
  }();
  return *s;
}

// A one-byte message with room for one descriptor.
struct FdMessage {
  char byte = 0;
  iovec iov{&byte, 1};
  alignas(cmsghdr) char ctrl[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  FdMessage() {
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = ctrl;
    msg.msg_controllen = sizeof ctrl;
  }
};

// A TCP socket made inside the edge's network namespace: a child joins it,
// makes the socket and hands it over.
int SocketInEdge(pid_t in) {
  int sp[2];
  if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sp) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    int user = ::open(("/proc/" + std::to_string(in) + "/ns/user").c_str(), O_RDONLY);
    int net = ::open(("/proc/" + std::to_string(in) + "/ns/net").c_str(), O_RDONLY);
    if (user < 0 || net < 0 || ::setns(user, CLONE_NEWUSER) != 0 || ::setns(net, CLONE_NEWNET) != 0) ::_exit(1);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    FdMessage m;
    cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    ::_exit(::sendmsg(sp[1], &m.msg, 0) == 1 ? 0 : 1);
  }
  ::close(sp[1]);
  int fd = -1;
  FdMessage m;
  if (::recvmsg(sp[0], &m.msg, MSG_CMSG_CLOEXEC) == 1) {
    if (cmsghdr* c = CMSG_FIRSTHDR(&m.msg); c && c->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
  }
  ::close(sp[0]);
  ::waitpid(pid, nullptr, 0);
  return fd;
}

// A connection to the server: through the tunnel, or directly.
int Connect(bool through_tunnel) {
  Setup& s = Shared();
  int fd = through_tunnel ? SocketInEdge(s.edge->device().WireGuardPid()) : ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(through_tunnel ? 8080 : s.loopback_port);
  ::inet_pton(AF_INET, through_tunnel ? "10.79.1.7" : "127.0.0.1", &sa.sin_addr);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request on a kept-alive connection; the body's size, or -1. Takes
// answers framed by length or in chunks.
long Request(int fd, const std::string& path, std::string& buf) {
  const std::string req = "GET " + path + " HTTP/1.1\r\nHost: bench\r\n\r\n";
  if (::write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) return -1;
  buf.clear();
  size_t at = 0;  // what is consumed of buf
  char chunk[65536];
  auto more = [&] {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
    return true;
  };
  auto line = [&](std::string& out) {
    for (;;) {
      if (size_t eol = buf.find("\r\n", at); eol != std::string::npos) {
        out = buf.substr(at, eol - at);
        at = eol + 2;
        return true;
      }
      if (!more()) return false;
    }
  };
  auto skip = [&](size_t n) {
    while (buf.size() < at + n) {
      if (!more()) return false;
    }
    at += n;
    return true;
  };
  long length = -1;
  bool chunked = false;
  for (std::string h;;) {
    if (!line(h)) return -1;
    if (h.empty()) break;
    if (h.rfind("Content-Length: ", 0) == 0) length = std::stol(h.substr(16));
    if (h == "Transfer-Encoding: chunked") chunked = true;
  }
  if (!chunked) return length >= 0 && skip(static_cast<size_t>(length)) ? length : -1;
  long total = 0;
  for (std::string size;;) {
    if (!line(size)) return -1;
    const long n = std::stol(size, nullptr, 16);
    if (n == 0) return line(size) ? total : -1;
    if (!skip(static_cast<size_t>(n) + 2)) return -1;
    total += n;
    // Keep the buffer small: drop what is read.
    buf.erase(0, at);
    at = 0;
  }
}

void Percentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_Livez(benchmark::State& state) {
  const bool tunnel = state.range(0) == 1;
  if (!Shared().error.empty()) return state.SkipWithError(Shared().error.c_str());
  int fd = Connect(tunnel);
  if (fd < 0) return state.SkipWithError("connect failed");
  std::string buf;
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (Request(fd, "/livez", buf) != 2) {
      state.SkipWithError("bad answer");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  ::close(fd);
  Percentiles(state, us);
  state.SetLabel(tunnel ? "through the tunnel" : "loopback");
}
BENCHMARK(BM_Livez)->Arg(0)->Arg(1)->MinTime(::daze::bench::smoke() ? 0.01 : 2.0)->UseRealTime();

void BM_Download5MiB(benchmark::State& state) {
  const bool tunnel = state.range(0) == 1;
  if (!Shared().error.empty()) return state.SkipWithError(Shared().error.c_str());
  int fd = Connect(tunnel);
  if (fd < 0) return state.SkipWithError("connect failed");
  std::string buf;
  buf.reserve(kBig + 4096);
  for (auto _ : state) {
    if (Request(fd, "/big", buf) != static_cast<long>(kBig)) {
      state.SkipWithError("bad answer");
      break;
    }
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBig));
  state.SetLabel(tunnel ? "through the tunnel" : "loopback");
}
BENCHMARK(BM_Download5MiB)->Arg(0)->Arg(1)->MinTime(::daze::bench::smoke() ? 0.01 : 3.0)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace daze

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // The tunnel's children go with the server and the closer.
  daze::Setup& s = daze::Shared();
  if (s.server) (void)s.server->Shutdown(daze::Context::Background());
  (void)s.tun.closer.Close();
  s.edge.reset();
  benchmark::Shutdown();
  return 0;
}
