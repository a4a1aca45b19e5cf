// The edge tunnel: makes the server reachable through the operator's
// WireGuard edge without touching the host's network configuration.
//
// The WireGuard device is Debian's wireguard-go, run as a child process in a
// private user, network and mount namespace of its own (no privileges
// needed), with a TUN device holding the tenant's address. slirp4netns gives
// that namespace its one route out, through a user-space TCP/IP stack, for
// the UDP traffic to the edge. The TCP listener on port 8080 of the tenant's
// address is made inside the namespace and handed to this process, which
// serves on it like on any other listener.
//
//   const tunnel::Config tcfg{cfg.tunnel.private_key, cfg.tunnel.edge_public_key, cfg.tunnel.edge_endpoint,
//                             cfg.tunnel.address};
//   auto t = tunnel::Up(ctx, tcfg, {});
//   if (!t) ...;                   // logged as "tunnel failed"
//   serve on t->listener ...
//   t->closer.Close();             // stops both children
#pragma once

#include <netinet/in.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"

namespace daze::tunnel {

class Device;

// The four settings of the tunnel section, each trimmed before use.
struct Config {
  std::string private_key;      // this server's key: 32 bytes, standard base64 with padding
  std::string edge_public_key;  // the edge's public key, same form
  std::string edge_endpoint;    // "host:port" of the edge's UDP endpoint; the host may be a name
  std::string address;          // the tenant's IPv4 address with the subnet's prefix length

  // Checks all four settings without touching the network.
  Error Validate() const;
};

// An IPv4 address in host byte order.
struct IPv4 {
  uint32_t value = 0;
  std::string String() const;
  bool operator==(const IPv4&) const = default;
};

struct AddressPair {
  IPv4 tenant;
  IPv4 edge;  // the first host of the subnet: the network address plus one
  int prefix = 0;
};

struct Endpoint {
  IPv4 ip;
  uint16_t port = 0;
  std::string String() const;  // "192.0.2.10:51820"
};

using KeyBytes = std::array<uint8_t, 32>;

// Decodes one key: trimmed, standard base64 with padding, exactly 32 bytes.
Result<KeyBytes> Key(std::string_view text);
// The tenant's and the edge's address for an address setting.
Result<AddressPair> Addresses(std::string_view text);
// Resolves the endpoint setting to an IPv4 address and port (a name is
// looked up).
Result<Endpoint> EdgeEndpoint(std::string_view text);
// The text of the one set operation that configures the device.
std::string SetText(const KeyBytes& private_key, const KeyBytes& edge_public_key, const Endpoint& endpoint,
                    IPv4 edge);
// A key as 64 lower-case hexadecimal digits.
std::string Hex(const KeyBytes& key);

// Something that can be closed once; its Close calls the function.
class Closer {
 public:
  Closer() = default;
  explicit Closer(std::function<Error()> fn) : fn_(std::move(fn)) {}
  Closer(Closer&&) = default;
  Closer& operator=(Closer&&) = default;
  // Closes what remains open on the way out.
  ~Closer() { (void)Close(); }
  Error Close() {
    if (!fn_) return {};
    auto fn = std::move(fn_);
    fn_ = nullptr;
    return fn();
  }

 private:
  std::function<Error()> fn_;
};

struct UpOptions {
  // Called once, from a thread of the tunnel, when wireguard-go or
  // slirp4netns ends before the closer is called.
  std::function<void(const Error&)> on_exit;
  // Lets the namespace reach the host's loopback, an endpoint on 127.0.0.1
  // then meaning the host's. Only for tests, whose edge runs on this host.
  bool host_loopback = false;
  // How long the start may take at most (the context may end it earlier).
  std::chrono::milliseconds start_timeout{std::chrono::seconds(20)};
};

struct Tunnel {
  int listener = -1;     // the listening TCP socket, owned by the caller once taken
  std::string addr;      // "10.79.1.7:8080"
  Closer closer;         // stops the device (wireguard-go and slirp4netns)
  // The running device, for its configuration socket ("get=1").
  std::shared_ptr<Device> device;
};

// Brings the tunnel up. Fails with a clear error when a piece it needs is
// missing ("tunnel: wireguard-go is not installed", user namespaces, the TUN
// device); what was started is stopped again then.
Result<Tunnel> Up(const Context& ctx, const Config& cfg, UpOptions opts);

}  // namespace daze::tunnel
