// The daemon behind the edge tunnel: it comes up after the background tasks,
// serves through it, and shuts down cleanly when the tunnel's device dies.
// The test's edge is a private namespace with its own wireguard-go, its
// WireGuard port forwarded from a free UDP port on the host's own (not
// loopback) address, which the daemon's namespace may reach.
#include "daemon.h"
#include "testlib/testbroker.h"
#include "testlib/tunneledge/tunneledge.h"

namespace daze {
namespace {

// The children of `parent` named `comm`.
std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& comm) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and the read, which then
    // fails (the stream buffer throws on that error; << catches it).
    std::ifstream f(e.path() / "stat");
    std::ostringstream read;
    read << f.rdbuf();
    const std::string stat = read.str();
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && stat.substr(open + 1, close - open - 1) == comm) out.push_back(std::stoi(name));
  }
  return out;
}

class TunnelDaemon : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    broker_ = testbroker::Shared();
    ASSERT_NE(broker_, nullptr);
    tenant_keys_ = tunneledge::MakeKeys();
    // The daemon's namespace does not reach the host's loopback: the edge
    // listens on another host address.
    const std::string host = tunneledge::HostAddress();
    std::string missing = host.empty() ? "no IPv4 address besides loopback" : "";
    if (missing.empty()) {
      edge_ = std::make_unique<tunneledge::Edge>(host, tenant_keys_);
      if (Error e = edge_->Start()) {
        missing = tunneledge::Unavailable(e);
        ASSERT_FALSE(missing.empty()) << e.message();
      }
    }
    if (!missing.empty()) {
      if (const char* ci = std::getenv("CI"); ci && *ci) FAIL() << missing;
      GTEST_SKIP() << missing;
    }
  }

  void TearDown() override {
    edge_.reset();
    DaemonTest::TearDown();
  }

  std::vector<std::string> TunnelConfig(const std::string& endpoint, bool broker = true) {
    const testbroker::Broker& b = *broker_;
    std::string text = "[tunnel]\nedge_public_key = " + edge_->keys().pub + "\nedge_endpoint = " + endpoint +
                       "\naddress = 10.79.1.7/24\n";
    if (!broker) return Config(text);
    const std::string base = "http://127.0.0.1:" + std::to_string(port_);
    return Config(text + "[auth_broker]\nenabled = true\nissuer = " + b.issuer() + "\njwks_uri = " + b.URL("/jwks") +
                      "\naudience = " + b.audience() + "\nauthorize_url = " + b.URL("/authorize") +
                      "\ntoken_url = " + b.URL("/token") + "\ncallback_url = " + base +
                      "/v1/auth/callback\nproviders = [\"google\"]\n",
                  "auth = broker\n");
  }

  std::map<std::string, std::string> TunnelEnv() {
    auto env = Env();
    env["NUV_TUNNEL_KEY"] = tenant_keys_.priv;
    return env;
  }

  testbroker::Broker* broker_ = nullptr;
  tunneledge::KeyPair tenant_keys_;
  std::unique_ptr<tunneledge::Edge> edge_;
};

TEST_F(TunnelDaemon, ServesThroughTheTunnelUntilItsDeviceDies) {
  const std::string endpoint = edge_->Endpoint();
  Daemon d(TunnelConfig(endpoint), TunnelEnv());
  ASSERT_TRUE(d.WaitFor("msg=\"tunnel listening\"")) << d.Log();
  EXPECT_NE(d.Log().find("msg=\"tunnel listening\" addr=10.79.1.7:8080 edge=" + endpoint), std::string::npos)
      << d.Log();
  EXPECT_EQ(d.Log().find(tenant_keys_.priv), std::string::npos) << "the private key reached the log";

  proc::Outcome live;
  for (const auto until = Clock::now() + 60s; Clock::now() < until;) {
    live = edge_->Curl("/livez", {"--max-time", "5"});
    if (!live.err && live.output == "ok") break;
  }
  EXPECT_EQ(live.output, "ok") << live.err.message() << live.errors;
  // A request the tunnel's listener refuses (a body larger than its route
  // takes) is counted under its route.
  proc::Outcome refused = edge_->Curl("/v1/org/settings", {"-o", "/dev/null", "-w", "%{http_code}", "-X", "PUT",
                                                           "-H", "Content-Length: 1073741824", "--max-time", "30"});
  EXPECT_EQ(refused.output, "413") << refused.err.message() << refused.errors;
  const std::string metrics = GetRaw(metrics_port_, "/metrics");
  EXPECT_NE(metrics.find("nuv_http_requests_total{method=\"PUT\",route=\"/v1/org/settings\",code=\"413\"} 1\n"),
            std::string::npos)
      << metrics;

  // The WireGuard device dies: the daemon says so and stops in order,
  // taking slirp4netns with it.
  const auto wg = ChildrenNamed(d.pid(), "wireguard-go");
  const auto slirp = ChildrenNamed(d.pid(), "slirp4netns");
  ASSERT_EQ(wg.size(), 1u);
  ASSERT_EQ(slirp.size(), 1u);
  ::kill(wg[0], SIGKILL);
  EXPECT_TRUE(d.WaitFor("msg=\"tunnel server failed\"")) << d.Log();
  EXPECT_EQ(d.Wait(), 0) << d.Log();
  EXPECT_NE(::kill(slirp[0], 0), 0) << "slirp4netns outlived the daemon";
  EXPECT_EQ(d.TempEntries(), 0);
}

TEST_F(TunnelDaemon, RefusesToStart) {
  struct Case {
    std::string name, endpoint;
    bool broker;
    int status;
    std::string message;
  } cases[] = {
      {"development mode", edge_->Endpoint(), false, 2,
       "level=ERROR msg=\"tunnel failed\" error.class=error error.text=\"tunnel: development mode without "
       "authentication serves no tunnel\""},
      {"unresolvable edge", "no-such-edge.invalid:51820", true, 1,
       "level=ERROR msg=\"tunnel failed\" error.class=error error.text=\"tunnel.edge_endpoint: "},
      {"empty host", ":51820", true, 1,
       "level=ERROR msg=\"tunnel failed\" error.class=error error.text=\"tunnel.edge_endpoint: \\\":51820\\\" has no "
       "address\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Daemon d(TunnelConfig(c.endpoint, c.broker), TunnelEnv());
    EXPECT_EQ(d.Wait(), c.status) << d.Log();
    EXPECT_NE(d.Log().find(c.message), std::string::npos) << d.Log();
    EXPECT_TRUE(ChildrenNamed(d.pid(), "wireguard-go").empty());
  }
}

}  // namespace
}  // namespace daze
