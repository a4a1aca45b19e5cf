// The edge tunnel's namespace with wireguard-go, its keys, and slirp4netns forwarding its
// port from a host address; programs and curl run inside it; all gone with the object.
#include "testlib/tunneledge/tunneledge.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "base/core/text.h"
#include "net/tunnel/tunnel.h"

namespace daze::tunneledge {

namespace {

// Runs one end of a WireGuard tunnel for tests and starts programs inside its network namespace.
// The constructor makes the edge's keys and picks a host port once; Start then brings up the
// device, writes keys and peer to it, and asks slirp4netns over a Unix socket to forward that port
// to 51820 inside. Run and Curl enter the namespace through the wireguard-go process, so they need
// a successful Start and no Stop since. Keys, port and directory outlive Stop, so a restarted edge
// keeps its endpoint.
int FreeUDPPort(const std::string& host) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  ::inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
  socklen_t len = sizeof sa;
  int port = 0;
  // The zeroed struct asks for port 0, so the kernel picks a free one and getsockname reads it
  // back. On failure port stays 0, which Start reports as an error.
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
    port = ntohs(sa.sin_port);
  }
  ::close(s);
  return port;
}

// One request on slirp4netns's API socket; its answer.
std::string SlirpAPI(const std::string& path, const std::string& request) {
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  // One byte less than the array is copied, so the last zero of un{} remains as terminator.
  std::strncpy(un.sun_path, path.c_str(), sizeof un.sun_path - 1);
  std::string answer;
  if (::connect(s, reinterpret_cast<sockaddr*>(&un), sizeof un) == 0 &&
      ::write(s, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    ::shutdown(s, SHUT_WR);
    char buf[4096];
    // Reads until the other side closes; the shutdown above has marked the end of the request.
    for (ssize_t n; (n = ::read(s, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
  }
  ::close(s);
  return answer;
}

}  // namespace

std::vector<std::string> Environ() {
  std::vector<std::string> env;
  for (char** e = ::environ; *e; ++e) env.emplace_back(*e);
  return env;
}

KeyPair MakeKeys() {
  auto priv = proc::Run(Context::Background(), {.path = "/usr/bin/wg", .args = {"genkey"}, .env = Environ()});
  // `wg pubkey` takes the private key on standard input, so genkey's output goes in as it came;
  // both are trimmed only on return.
  auto pub = proc::Run(Context::Background(),
                       {.path = "/usr/bin/wg", .args = {"pubkey"}, .env = Environ(), .input = priv.output});
  return {std::string(TrimSpace(priv.output)), std::string(TrimSpace(pub.output))};
}

std::string HexKey(const std::string& base64) {
  auto k = tunnel::Key(base64);
  return k ? tunnel::Hex(*k) : "";
}

// Matches by substring, so text around a reason does not matter, and returns the whole message.
std::string Unavailable(const Error& err) {
  const std::string& m = err.message();
  for (const char* reason : {"tunnel: user namespaces are not available", "tunnel: the TUN device cannot be opened",
                             "is not installed"}) {
    if (m.find(reason) != std::string::npos) return m;
  }
  return "";
}

std::string HostAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return "";
  std::string found;
  for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
    // An interface may have no address at all, so the null test must come before sa_family is
    // read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK) ||
        !(i->ifa_flags & IFF_UP)) {
      continue;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    found = text;
  }
  ::freeifaddrs(list);
  return found;
}

std::string Field(const std::string& answer, const std::string& key) {
  size_t at = 0;
  while (at < answer.size()) {
    size_t nl = answer.find('\n', at);
    if (nl == std::string::npos) nl = answer.size();
    const std::string_view line(answer.data() + at, nl - at);
    // The "=" belongs to the match: key "rx" does not take the line "rx_bytes=5". A missing key
    // and an empty value both give "".
    if (line.rfind(key + "=", 0) == 0) return std::string(line.substr(key.size() + 1));
    at = nl + 1;
  }
  return "";
}

Edge::Edge(std::string host, KeyPair tenant, std::string edge)
    : host_(std::move(host)), edge_(std::move(edge)), keys_(MakeKeys()), tenant_(std::move(tenant)) {
  port_ = FreeUDPPort(host_);
}

Edge::~Edge() {
  // The device goes first, since its API socket lies in the directory removed next.
  Stop();
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

void Edge::Stop() { device_.reset(); }

std::string Edge::Endpoint() const { return host_ + ":" + std::to_string(port_); }

Error Edge::Start(const std::string& tenant_endpoint) {
  // Ends the previous device before its socket path and host port are used again.
  Stop();
  if (port_ == 0) return Errorf("no free UDP port on {}", host_);
  if (dir_.empty()) {
    DAZE_ASSIGN_OR_RETURN(dir_, proc::MakeTempDir("daze-tunnel-edge-"));
  }
  const std::string api = dir_ + "/slirp.sock";
  std::error_code ec;
  std::filesystem::remove(api, ec);
  tunnel::DeviceOptions o;
  const size_t slash = edge_.find('/');
  in_addr ip{};
  if (slash == std::string::npos || ::inet_pton(AF_INET, edge_.substr(0, slash).c_str(), &ip) != 1) {
    return Errorf("bad edge address {}", edge_);
  }
  o.address.value = ntohl(ip.s_addr);
  o.prefix = std::stoi(edge_.substr(slash + 1));
  o.slirp_api_socket = api;
  // Its answers go back to the tenant through the host.
  o.host_loopback = true;
  DAZE_ASSIGN_OR_RETURN(device_, tunnel::Device::Start(Context::Background(), o));
  std::string set = fmt::format("private_key={}\nlisten_port=51820\npublic_key={}\nallowed_ip=10.79.1.7/32\n",
                                HexKey(keys_.priv), HexKey(tenant_.pub));
  // Settings after a public_key line belong to that peer, so the endpoint has to be appended
  // behind it.
  if (!tenant_endpoint.empty()) set += "endpoint=" + tenant_endpoint + "\n";
  DAZE_RETURN_IF_ERROR(device_->Set(Context::Background(), set));
  const std::string answer = SlirpAPI(
      api, fmt::format(R"({{"execute": "add_hostfwd", "arguments": {{"proto": "udp", "host_addr": "{}", )"
                       R"("host_port": {}, "guest_port": 51820}}}})",
                       host_, port_));
  // Success is recognised by a "return" member in the answer; an empty answer, as after a failed
  // connect, is an error too. The device keeps running until the next Start, Stop or destruction.
  if (answer.find("\"return\"") == std::string::npos) return Errorf("add_hostfwd: {}", answer);
  return {};
}

proc::Outcome Edge::Run(const std::string& program, const std::vector<std::string>& args) {
  // Keeping the credentials: an ordinary user may not set groups in there.
  std::vector<std::string> all = {"--target", std::to_string(device_->WireGuardPid()), "--user", "--net",
                                  "--preserve-credentials", program};
  all.insert(all.end(), args.begin(), args.end());
  return proc::Run(Context::Background(),
                   {.path = "/usr/bin/nsenter", .args = all, .env = Environ(), .separate_errors = true});
}

proc::Outcome Edge::Curl(const std::string& path, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"-sS", "--max-time", "10"};
  // The extra arguments follow the defaults, so a second --max-time overrides the 10 seconds.
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("http://10.79.1.7:8080" + path);
  return Run("curl", args);
}

}  // namespace daze::tunneledge
