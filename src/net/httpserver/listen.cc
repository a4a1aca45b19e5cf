// Parsing a listen address into an endpoint, its text, the addresses an empty or
// loopback host listens on, the connection cap per address and the raised open-file limit.
#include "net/httpserver/listen.h"

#include <sys/resource.h>

#include <algorithm>

#include <boost/beast/core/error.hpp>

#include "base/core/text.h"
#include "net/httpserver/server.h"

namespace daze::httpserver {

Result<tcp::endpoint> ParseEndpoint(std::string_view addr) {
  std::string host;
  std::string_view port;
  if (!addr.empty() && addr.front() == '[') {
    size_t close = addr.find(']');
    if (close == std::string_view::npos || close + 1 >= addr.size() || addr[close + 1] != ':') {
      return Errorf("httpserver: bad listen address {}", Quote(addr));
    }
    host = std::string(addr.substr(1, close - 1));
    port = addr.substr(close + 2);
  } else {
    size_t colon = addr.rfind(':');
    if (colon == std::string_view::npos) return Errorf("httpserver: bad listen address {}", Quote(addr));
    host = std::string(addr.substr(0, colon));
    port = addr.substr(colon + 1);
  }
  unsigned p = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return Errorf("httpserver: bad port in {}", Quote(addr));
    p = p * 10 + (c - '0');
    if (p > 65535) return Errorf("httpserver: bad port in {}", Quote(addr));
  }
  if (port.empty()) return Errorf("httpserver: bad port in {}", Quote(addr));
  if (host.empty()) host = "0.0.0.0";
  if (host == "localhost") host = "127.0.0.1";
  boost::system::error_code ec;
  auto ip = net::ip::make_address(host, ec);
  if (ec) return Errorf("httpserver: listen host {} is not an IP address", Quote(host));
  return tcp::endpoint(ip, static_cast<unsigned short>(p));
}

std::string EndpointText(const tcp::endpoint& ep) {
  if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

Result<ListenPlan> PlanListen(std::string_view listen, bool loopback_only, bool loopback_default) {
  listen = TrimSpace(listen);
  size_t colon = listen.rfind(':');
  if (colon == std::string_view::npos) return Errorf("listen address {} has no port", Quote(listen));
  std::string_view host = listen.substr(0, colon);
  std::string_view port = listen.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  ListenPlan plan;
  if (host.empty()) {
    if (loopback_only || loopback_default) {
      plan.required.push_back(fmt::format("127.0.0.1:{}", port));
      plan.optional.push_back(fmt::format("[::1]:{}", port));
    } else {
      plan.required.push_back(fmt::format("0.0.0.0:{}", port));
      plan.optional.push_back(fmt::format("[::]:{}", port));
    }
    return plan;
  }
  std::string h(host);
  if (h == "localhost") h = "127.0.0.1";
  beast::error_code ec;
  auto ip = net::ip::make_address(h, ec);
  if (ec) return Errorf("listen host {} is not an IP address", Quote(host));
  if (loopback_only && !ip.is_loopback()) {
    return Errorf(
        "listen address {} is not a loopback address; without authentication every caller is administrator, so "
        "the server listens only on loopback (set a loopback host, or server.auth=broker)",
        Quote(listen));
  }
  plan.required.push_back(ip.is_v6() ? fmt::format("[{}]:{}", h, port) : fmt::format("{}:{}", h, port));
  return plan;
}

int PerAddressCap(int max_conns) { return std::clamp(max_conns / 4, 16, 256); }

int LongAnswerCap(int max_conns) { return std::clamp(max_conns / 8, 16, 512); }

int RaiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 768;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    // An unlimited hard limit is not a count select() or anyone can use.
    raised.rlim_cur = lim.rlim_max == RLIM_INFINITY ? std::max<rlim_t>(lim.rlim_cur, 1 << 20) : lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  int64_t soft = lim.rlim_cur == RLIM_INFINITY ? (1 << 20) : static_cast<int64_t>(std::min<rlim_t>(lim.rlim_cur, 1 << 30));
  // Room for the database, files, pipes and the temporary bodies.
  int64_t reserve = std::min<int64_t>(soft / 4, 1024);
  return static_cast<int>(std::max<int64_t>(16, soft - reserve));
}

}  // namespace daze::httpserver
