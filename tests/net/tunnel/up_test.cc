// The tunnel end to end, without privileges: the test's edge is a second
// private namespace with its own wireguard-go and slirp4netns, its WireGuard
// port forwarded from a free UDP port on the host's loopback; requests come
// from inside the edge's namespace through curl.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "base/core/base64.h"
#include "net/httpserver/server.h"
#include "net/tunnel/device.h"
#include "net/tunnel/tunnel.h"
#include "testlib/tunneledge/tunneledge.h"

namespace daze::tunnel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tunneledge::Field;
using tunneledge::HexKey;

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

std::string DeviceState(Device& d) {
  auto got = d.Operate(Context::Background(), "get=1\n");
  return got ? *got : got.error().message();
}

class TunnelEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    tenant_keys_ = tunneledge::MakeKeys();
    edge_ = std::make_unique<tunneledge::Edge>("127.0.0.1", tenant_keys_);
    if (Error e = edge_->Start()) {
      if (std::string why = tunneledge::Unavailable(e); !why.empty()) {
        if (const char* ci = std::getenv("CI"); ci && *ci) FAIL() << why;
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
  }

  // The tenant's side with `edge_key` as the edge's key, served by a server
  // that counts its requests.
  Error StartTenant(const std::string& edge_key, const std::string& address = "10.79.1.7/24") {
    Config cfg{tenant_keys_.priv, edge_key, edge_->Endpoint(), address};
    UpOptions opts;
    opts.host_loopback = true;
    opts.on_exit = [this](const Error& e) {
      std::lock_guard lock(mu_);
      exit_error_ = e.message();
      exited_.store(true);
    };
    DAZE_ASSIGN_OR_RETURN(Tunnel t, Up(Context::Background(), cfg, std::move(opts)));
    tunnel_ = std::make_unique<Tunnel>(std::move(t));
    auto srv = httpserver::Server::Listen({.adopt = {tunnel_->listener}}, [this](http::ResponseWriter& w,
                                                                              http::Request& req) {
      requests_.fetch_add(1);
      (void)w.Write(req.target == "/big" ? std::string_view(BigBody()) : std::string_view("ok"));
    });
    tunnel_->listener = -1;
    if (!srv) return srv.error();
    server_ = std::move(*srv);
    server_->Start();
    return {};
  }

  // Repeats `path` until it answers "ok" or the bound passes (handshakes may
  // take their time on a loaded machine).
  bool EventuallyOK(const std::string& path, std::chrono::seconds bound) {
    const auto until = Clock::now() + bound;
    for (;;) {
      auto out = edge_->Curl(path, {"--max-time", "5"});
      if (!out.err && out.output == "ok") return true;
      if (Clock::now() > until) {
        ADD_FAILURE() << "last try: " << out.err.message() << " " << out.errors
                      << "\nedge: " << DeviceState(edge_->device())
                      << "\ntenant: " << (tunnel_ ? DeviceState(*tunnel_->device) : "");
        return false;
      }
      std::this_thread::sleep_for(500ms);
    }
  }

  tunneledge::KeyPair tenant_keys_;
  std::unique_ptr<tunneledge::Edge> edge_;
  std::unique_ptr<Tunnel> tunnel_;
  std::unique_ptr<httpserver::Server> server_;
  std::atomic<int> requests_{0};
  std::atomic<bool> exited_{false};
  std::mutex mu_;
  std::string exit_error_;
};

TEST_F(TunnelEnd, ServesThroughTheTunnelAndCloses) {
  ASSERT_FALSE(StartTenant(edge_->keys().pub));
  EXPECT_EQ(tunnel_->addr, "10.79.1.7:8080");

  // The device holds what the set text said.
  auto got = tunnel_->device->Operate(Context::Background(), "get=1\n");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(Field(*got, "private_key"), HexKey(tenant_keys_.priv));
  EXPECT_EQ(Field(*got, "public_key"), HexKey(edge_->keys().pub));
  EXPECT_EQ(Field(*got, "endpoint"),
            fmt::format("{}:{}", tunnel_->device->Gateway().String(),
                        edge_->Endpoint().substr(edge_->Endpoint().rfind(':') + 1)));
  EXPECT_EQ(Field(*got, "allowed_ip"), "10.79.1.1/32");
  EXPECT_EQ(Field(*got, "persistent_keepalive_interval"), "25");
  EXPECT_EQ(Field(*got, "errno"), "0");

  ASSERT_TRUE(EventuallyOK("/livez", 60s));
  auto big = edge_->Curl("/big", {"--max-time", "60"});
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

TEST_F(TunnelEnd, ServesASingleHostAddress) {
  // 10.79.1.7/32: the edge is the address after it, outside the tenant's
  // one-address subnet, and reached over the device all the same.
  edge_ = std::make_unique<tunneledge::Edge>("127.0.0.1", tenant_keys_, "10.79.1.8/24");
  ASSERT_FALSE(edge_->Start());
  ASSERT_FALSE(StartTenant(edge_->keys().pub, "10.79.1.7/32"));
  auto got = tunnel_->device->Operate(Context::Background(), "get=1\n");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(Field(*got, "allowed_ip"), "10.79.1.8/32");
  EXPECT_TRUE(EventuallyOK("/livez", 60s));
}

TEST_F(TunnelEnd, ReportsAChildThatEnds) {
  struct Case {
    std::string name;
    pid_t (Device::*pid)() const;
  };
  const Case cases[] = {{"wireguard-go", &Device::WireGuardPid}, {"slirp4netns", &Device::SlirpPid}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exited_.store(false);
    ASSERT_FALSE(StartTenant(edge_->keys().pub));
    ::kill(((*tunnel_->device).*c.pid)(), SIGKILL);
    for (const auto until = Clock::now() + 60s; !exited_.load() && Clock::now() < until;) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(exited_.load());
    {
      std::lock_guard lock(mu_);
      EXPECT_EQ(exit_error_, "tunnel: " + c.name + " ended: signal: killed");
    }
    ASSERT_FALSE(server_->Shutdown(Context::Background()));
    server_.reset();
    tunnel_.reset();  // its closer stops the other child
  }
}

TEST_F(TunnelEnd, KeepsAliveAndHandshakesAgainAfterTheEdgeRestarts) {
  ASSERT_FALSE(StartTenant(edge_->keys().pub));
  ASSERT_TRUE(EventuallyOK("/livez", 60s));

  // Idle: the tenant's keepalives reach the edge all the same. A keepalive
  // is a transport packet without payload: 32 bytes, where any packet that
  // carries something is longer.
  auto rx = [this] {
    auto got = edge_->device().Operate(Context::Background(), "get=1\n");
    return got ? std::stoull("0" + Field(*got, "rx_bytes")) : 0ull;
  };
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
  auto state = edge_->device().Operate(Context::Background(), "get=1\n");
  ASSERT_TRUE(state);
  const std::string endpoint = Field(*state, "endpoint");
  ASSERT_FALSE(endpoint.empty());
  edge_->Stop();
  ASSERT_FALSE(edge_->Start(endpoint));
  EXPECT_TRUE(EventuallyOK("/livez", 180s));
  auto after = edge_->device().Operate(Context::Background(), "get=1\n");
  ASSERT_TRUE(after);
  EXPECT_NE(Field(*after, "last_handshake_time_sec"), "0");
  EXPECT_FALSE(exited_.load());
}

TEST_F(TunnelEnd, RefusesStrangers) {
  // A tenant that expects another edge key: the edge's handshake is never
  // answered and nothing reaches the server.
  const tunneledge::KeyPair other = tunneledge::MakeKeys();
  ASSERT_FALSE(StartTenant(other.pub));
  for (int i = 0; i < 3; ++i) {
    auto out = edge_->Curl("/livez", {"--max-time", "3"});
    EXPECT_TRUE(out.err) << "answered: " << out.output;
  }
  EXPECT_EQ(requests_.load(), 0);
  auto got = edge_->device().Operate(Context::Background(), "get=1\n");
  ASSERT_TRUE(got);
  EXPECT_EQ(Field(*got, "last_handshake_time_sec"), "0");
}

TEST_F(TunnelEnd, DropsOtherInnerSources) {
  ASSERT_FALSE(StartTenant(edge_->keys().pub));
  ASSERT_TRUE(EventuallyOK("/livez", 60s));
  const int served = requests_.load();
  // The edge sends from a second address of the subnet: the tenant's device
  // takes only the edge's own address.
  auto add = edge_->Run("ip", {"addr", "add", "10.79.1.2/24", "dev", "daze0"});
  ASSERT_FALSE(add.err) << add.output << add.errors;
  auto out = edge_->Curl("/livez", {"--max-time", "5", "--interface", "10.79.1.2"});
  EXPECT_TRUE(out.err) << "answered: " << out.output;
  EXPECT_EQ(requests_.load(), served);
  EXPECT_TRUE(EventuallyOK("/livez", 60s)) << "the edge's own address still gets through";
}

TEST(TunnelUp, FailsWithAClearError) {
  const std::string key = base64::EncodeStd(std::string(32, 'k'));
  struct Case {
    std::string name, private_key, endpoint, path, want;
    bool prefix = false;
  };
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const Case cases[] = {
      {"empty host", key, ":51820", path, "tunnel.edge_endpoint: \":51820\" has no address"},
      {"unresolvable", key, "no-such-host.invalid:51820", path, "tunnel.edge_endpoint: lookup ", true},
      {"no wireguard-go", key, "192.0.2.10:51820", "/nonexistent", "tunnel: wireguard-go is not installed"},
      {"bad key", "", "192.0.2.10:51820", path, "tunnel.private_key: ", true},
  };
  for (const auto& c : cases) {
    ::setenv("PATH", c.path.c_str(), 1);
    auto t = Up(Context::Background(), Config{c.private_key, key, c.endpoint, "10.79.1.7/24"}, {});
    ::setenv("PATH", path.c_str(), 1);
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
