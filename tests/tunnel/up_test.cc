// The tunnel end to end, without privileges: the test's edge is a second
// private namespace with its own wireguard-go and slirp4netns, its WireGuard
// port forwarded from a free UDP port on the host's loopback; requests come
// from inside the edge's namespace through curl.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "core/base64.h"
#include "core/text.h"
#include "httpserver/server.h"
#include "proc/proc.h"
#include "tunnel/device.h"
#include "tunnel/tunnel.h"

namespace daze::tunnel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::vector<std::string> Environ() {
  std::vector<std::string> env;
  for (char** e = ::environ; *e; ++e) env.emplace_back(*e);
  return env;
}

struct KeyPair {
  std::string priv, pub;
};

KeyPair MakeKeys() {
  auto priv = proc::Run(Context::Background(), {.path = "/usr/bin/wg", .args = {"genkey"}, .env = Environ()});
  EXPECT_FALSE(priv.err) << priv.err.message();
  auto pub = proc::Run(Context::Background(),
                       {.path = "/usr/bin/wg", .args = {"pubkey"}, .env = Environ(), .input = priv.output});
  EXPECT_FALSE(pub.err) << pub.err.message();
  return {std::string(TrimSpace(priv.output)), std::string(TrimSpace(pub.output))};
}

std::string HexOf(const std::string& key) {
  auto k = Key(key);
  EXPECT_TRUE(k);
  return k ? Hex(*k) : "";
}

int FreeUDPPort() {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
    port = ntohs(sa.sin_port);
  }
  ::close(s);
  return port;
}

// One request on slirp4netns's API socket.
std::string SlirpAPI(const std::string& path, const std::string& request) {
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  std::strncpy(un.sun_path, path.c_str(), sizeof un.sun_path - 1);
  std::string answer;
  if (::connect(s, reinterpret_cast<sockaddr*>(&un), sizeof un) == 0 &&
      ::write(s, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    ::shutdown(s, SHUT_WR);
    char buf[4096];
    for (ssize_t n; (n = ::read(s, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
  }
  ::close(s);
  return answer;
}

// The value of `key` in the first peer section of a get=1 answer (or the
// interface's, before any peer).
std::string Field(const std::string& answer, const std::string& key) {
  size_t at = 0;
  while (at < answer.size()) {
    size_t nl = answer.find('\n', at);
    if (nl == std::string::npos) nl = answer.size();
    const std::string_view line(answer.data() + at, nl - at);
    if (line.rfind(key + "=", 0) == 0) return std::string(line.substr(key.size() + 1));
    at = nl + 1;
  }
  return "";
}

bool Alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

std::string NetNamespace(pid_t pid) {
  std::error_code ec;
  auto target = fs::read_symlink(fmt::format("/proc/{}/ns/net", pid), ec);
  return ec ? "" : target.string();
}

// Whether any process still lives in the network namespace.
bool NamespaceInUse(const std::string& ns) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec2;
    auto target = fs::read_symlink(entry.path() / "ns" / "net", ec2);
    if (!ec2 && target.string() == ns) return true;
  }
  return false;
}

// 5 MiB that show a missing or moved piece.
const std::string& BigBody() {
  static const std::string body = [] {
    std::string b;
    b.reserve(5 << 20);
    for (uint32_t i = 0; b.size() < (5u << 20); ++i) b += fmt::format("{:08x}", i * 2654435761u);
    b.resize(5 << 20);
    return b;
  }();
  return body;
}

// Whether namespaces and the TUN device are there; a reason when not.
std::string Unavailable(const Error& err) {
  const std::string& m = err.message();
  for (const char* reason : {"tunnel: user namespaces are not available", "tunnel: the TUN device cannot be opened",
                             "is not installed"}) {
    if (m.find(reason) != std::string::npos) return m;
  }
  return "";
}

constexpr char kTenant[] = "10.79.1.7/24";

class TunnelEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = proc::MakeTempDir("daze-tunnel-test-");
    ASSERT_TRUE(dir) << dir.error().message();
    dir_ = *dir;
    edge_keys_ = MakeKeys();
    tenant_keys_ = MakeKeys();
    port_ = FreeUDPPort();
    ASSERT_GT(port_, 0);
    if (Error e = StartEdge()) {
      if (std::string why = Unavailable(e); !why.empty()) {
        if (!Env("CI").empty()) FAIL() << why;
        GTEST_SKIP() << why;
      }
      FAIL() << e.message();
    }
  }

  void TearDown() override {
    if (server_) (void)server_->Shutdown(Context::Background());
    server_.reset();
    tunnel_.reset();
    edge_.reset();
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  // The edge: 10.79.1.1, the tenant as its one peer, its WireGuard port
  // reachable on the host's loopback at port_.
  Error StartEdge(const std::string& tenant_endpoint = "") {
    edge_.reset();
    const std::string api = dir_ + "/slirp.sock";
    std::error_code ec;
    fs::remove(api, ec);
    DeviceOptions o;
    o.address.value = 0x0a4f0101;  // 10.79.1.1
    o.prefix = 24;
    o.slirp_api_socket = api;
    // Its answers go back to the tenant through the host's loopback.
    o.host_loopback = true;
    DAZE_ASSIGN_OR_RETURN(edge_, Device::Start(Context::Background(), o));
    std::string set = fmt::format("private_key={}\nlisten_port=51820\npublic_key={}\nallowed_ip=10.79.1.7/32\n",
                                  HexOf(edge_keys_.priv), HexOf(tenant_keys_.pub));
    if (!tenant_endpoint.empty()) set += "endpoint=" + tenant_endpoint + "\n";
    DAZE_RETURN_IF_ERROR(edge_->Set(Context::Background(), set));
    const std::string answer = SlirpAPI(
        api, fmt::format(R"({{"execute": "add_hostfwd", "arguments": {{"proto": "udp", "host_addr": "127.0.0.1", )"
                         R"("host_port": {}, "guest_port": 51820}}}})",
                         port_));
    if (answer.find("\"return\"") == std::string::npos) return Errorf("add_hostfwd: {}", answer);
    return {};
  }

  // The tenant's side with `edge_key` as the edge's key, served by a server
  // that counts its requests.
  Error StartTenant(const std::string& edge_key) {
    Config cfg{tenant_keys_.priv, edge_key, fmt::format("127.0.0.1:{}", port_), kTenant};
    UpOptions opts;
    opts.host_loopback = true;
    opts.on_exit = [this](const Error&) { exited_.store(true); };
    DAZE_ASSIGN_OR_RETURN(Tunnel t, Up(Context::Background(), cfg, std::move(opts)));
    tunnel_ = std::make_unique<Tunnel>(std::move(t));
    auto srv = httpserver::Server::Listen({.adopt = {tunnel_->listener}}, [this](http::ResponseWriter& w,
                                                                              http::Request& req) {
      requests_.fetch_add(1);
      if (req.target == "/big") {
        (void)w.Write(BigBody());
        return;
      }
      (void)w.Write("ok");
    });
    if (!srv) return srv.error();
    server_ = std::move(*srv);
    server_->Start();
    return {};
  }

  // curl inside the edge's namespace; the answer's body, or the failure.
  proc::Outcome Curl(const std::string& path, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--target", std::to_string(edge_->WireGuardPid()), "--user", "--net",
                                     "curl", "-sS", "--max-time", "10"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(fmt::format("http://10.79.1.7:8080{}", path));
    return proc::Run(Context::Background(),
                     {.path = "/usr/bin/nsenter", .args = args, .env = Environ(), .separate_errors = true});
  }

  // Repeats `path` until it answers "ok" or the bound passes (handshakes may
  // take their time on a loaded machine).
  bool EventuallyOK(const std::string& path, std::chrono::seconds bound) {
    const auto until = Clock::now() + bound;
    for (;;) {
      auto out = Curl(path, {"--max-time", "5"});
      if (!out.err && out.output == "ok") return true;
      if (Clock::now() > until) {
        ADD_FAILURE() << "last try: " << out.err.message() << " " << out.errors << "\nedge: " << State(*edge_)
                      << "\ntenant: " << (tunnel_ ? State(*tunnel_->device) : "");
        return false;
      }
      std::this_thread::sleep_for(500ms);
    }
  }

  static std::string State(Device& d) {
    auto got = d.Operate(Context::Background(), "get=1\n");
    return got ? *got : got.error().message();
  }

  std::string dir_;
  KeyPair edge_keys_, tenant_keys_;
  int port_ = 0;
  std::unique_ptr<Device> edge_;
  std::unique_ptr<Tunnel> tunnel_;
  std::unique_ptr<httpserver::Server> server_;
  std::atomic<int> requests_{0};
  std::atomic<bool> exited_{false};
};

TEST_F(TunnelEnd, ServesThroughTheTunnelAndCloses) {
  ASSERT_FALSE(StartTenant(edge_keys_.pub));
  EXPECT_EQ(tunnel_->addr, "10.79.1.7:8080");

  // The device holds what the set text said.
  auto got = tunnel_->device->Operate(Context::Background(), "get=1\n");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(Field(*got, "private_key"), HexOf(tenant_keys_.priv));
  EXPECT_EQ(Field(*got, "public_key"), HexOf(edge_keys_.pub));
  EXPECT_EQ(Field(*got, "endpoint"), fmt::format("{}:{}", tunnel_->device->Gateway().String(), port_));
  EXPECT_EQ(Field(*got, "allowed_ip"), "10.79.1.1/32");
  EXPECT_EQ(Field(*got, "persistent_keepalive_interval"), "25");
  EXPECT_EQ(Field(*got, "errno"), "0");

  ASSERT_TRUE(EventuallyOK("/livez", 60s));
  auto big = Curl("/big", {"--max-time", "60"});
  ASSERT_FALSE(big.err) << big.err.message() << big.errors;
  EXPECT_EQ(big.output.size(), BigBody().size());
  EXPECT_TRUE(big.output == BigBody()) << "the 5 MiB answer arrived changed";

  // Closing stops both children and leaves no namespace behind.
  const pid_t wg = tunnel_->device->WireGuardPid(), slirp = tunnel_->device->SlirpPid();
  const std::string ns = NetNamespace(wg);
  ASSERT_FALSE(ns.empty());
  ASSERT_TRUE(NamespaceInUse(ns));
  ASSERT_FALSE(server_->Shutdown(Context::Background()));
  server_.reset();
  EXPECT_FALSE(tunnel_->closer.Close());
  EXPECT_FALSE(Alive(wg));
  EXPECT_FALSE(Alive(slirp));
  EXPECT_FALSE(NamespaceInUse(ns));
  EXPECT_FALSE(exited_.load()) << "a regular close is not reported as an ending child";
}

TEST_F(TunnelEnd, KeepsAliveAndHandshakesAgainAfterTheEdgeRestarts) {
  ASSERT_FALSE(StartTenant(edge_keys_.pub));
  ASSERT_TRUE(EventuallyOK("/livez", 60s));

  // Idle: the tenant's keepalives reach the edge all the same.
  auto rx = [this] {
    auto got = edge_->Operate(Context::Background(), "get=1\n");
    return got ? std::stoull("0" + Field(*got, "rx_bytes")) : 0ull;
  };
  // A keepalive is a transport packet without payload: 32 bytes, where any
  // packet that carries something is longer.
  const int served = requests_.load();
  unsigned long long last = rx();
  bool keepalive = false;
  for (const auto until = Clock::now() + 120s; !keepalive && Clock::now() < until;) {
    std::this_thread::sleep_for(200ms);
    const unsigned long long now = rx();
    keepalive = now - last == 32;
    last = now;
  }
  EXPECT_TRUE(keepalive) << "no keepalive arrived while idle";
  EXPECT_EQ(requests_.load(), served);

  // The edge comes back with its keys and the tenant's last endpoint, as an
  // edge that keeps its peers' state does: a new handshake is made and
  // requests get through again. (Knowing nothing, the edge would wait for
  // the tenant's rekeying, up to two minutes.)
  auto state = edge_->Operate(Context::Background(), "get=1\n");
  ASSERT_TRUE(state);
  const std::string endpoint = Field(*state, "endpoint");
  ASSERT_FALSE(endpoint.empty());
  edge_.reset();
  ASSERT_FALSE(StartEdge(endpoint));
  EXPECT_TRUE(EventuallyOK("/livez", 180s));
  auto after = edge_->Operate(Context::Background(), "get=1\n");
  ASSERT_TRUE(after);
  EXPECT_NE(Field(*after, "last_handshake_time_sec"), "0");
  EXPECT_FALSE(exited_.load());
}

TEST_F(TunnelEnd, RefusesStrangers) {
  // A tenant that expects another edge key: the edge's handshake is never
  // answered and nothing reaches the server.
  const KeyPair other = MakeKeys();
  ASSERT_FALSE(StartTenant(other.pub));
  for (int i = 0; i < 3; ++i) {
    auto out = Curl("/livez", {"--max-time", "3"});
    EXPECT_TRUE(out.err) << "answered: " << out.output;
  }
  EXPECT_EQ(requests_.load(), 0);
  auto got = edge_->Operate(Context::Background(), "get=1\n");
  ASSERT_TRUE(got);
  EXPECT_EQ(Field(*got, "last_handshake_time_sec"), "0");
}

TEST_F(TunnelEnd, DropsOtherInnerSources) {
  ASSERT_FALSE(StartTenant(edge_keys_.pub));
  ASSERT_TRUE(EventuallyOK("/livez", 60s));
  const int served = requests_.load();
  // The edge sends from a second address of the subnet: the tenant's device
  // takes only the edge's own address.
  auto add = proc::Run(Context::Background(),
                       {.path = "/usr/bin/nsenter",
                        .args = {"--target", std::to_string(edge_->WireGuardPid()), "--user", "--net", "ip", "addr",
                                 "add", "10.79.1.2/24", "dev", "daze0"},
                        .env = Environ()});
  ASSERT_FALSE(add.err) << add.output;
  auto out = Curl("/livez", {"--max-time", "5", "--interface", "10.79.1.2"});
  EXPECT_TRUE(out.err) << "answered: " << out.output;
  EXPECT_EQ(requests_.load(), served);
  EXPECT_TRUE(EventuallyOK("/livez", 60s)) << "the edge's own address still gets through";
}

TEST(TunnelUp, FailsWithAClearError) {
  const std::string key = base64::EncodeStd(std::string(32, 'k'));
  struct Case {
    std::string name, endpoint, path, want;
    bool prefix = false;
  };
  const Case cases[] = {
      {"empty host", ":51820", Env("PATH"), "tunnel.edge_endpoint: \":51820\" has no address"},
      {"unresolvable", "no-such-host.invalid:51820", Env("PATH"), "tunnel.edge_endpoint: lookup ", true},
      {"no wireguard-go", "192.0.2.10:51820", "/nonexistent", "tunnel: wireguard-go is not installed"},
      {"bad address", "192.0.2.10:51820", Env("PATH"), "tunnel.private_key: ", true},
  };
  for (const auto& c : cases) {
    const std::string saved = Env("PATH");
    ::setenv("PATH", c.path.c_str(), 1);
    Config cfg{c.name == "bad address" ? "" : key, key, c.endpoint, kTenant};
    auto t = Up(Context::Background(), cfg, {});
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_FALSE(t) << c.name;
    if (c.prefix) {
      EXPECT_EQ(t.error().message().rfind(c.want, 0), 0u) << c.name << ": " << t.error().message();
    } else {
      EXPECT_EQ(t.error().message(), c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace daze::tunnel
