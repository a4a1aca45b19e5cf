// The test's end of an edge tunnel: a private namespace with its own
// wireguard-go (at 10.79.1.1/24 unless told) and one peer, the tenant at
// 10.79.1.7; its
// WireGuard port forwarded by its slirp4netns from a free UDP port of a host
// address. Requests into the tunnel are made from inside its namespace.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "base/core/error.h"
#include "net/tunnel/device.h"
#include "sandbox/proc/proc.h"

namespace daze::tunneledge {

struct KeyPair {
  std::string priv, pub;  // standard base64, as the configuration takes them
};

// A fresh pair from `wg genkey` and `wg pubkey`.
KeyPair MakeKeys();
// A key as the configuration protocol writes it (hexadecimal).
std::string HexKey(const std::string& base64);
// The environment of this process, for child programs.
std::vector<std::string> Environ();
// The reason the tunnel cannot run here (no user namespaces, no TUN device,
// a program missing) when `err` says so; empty for any other error.
std::string Unavailable(const Error& err);
// The host's first IPv4 address that is not loopback; empty when none.
std::string HostAddress();

class Edge {
 public:
  // host: the host address the WireGuard port is forwarded from
  // ("127.0.0.1" or HostAddress()).
  // edge: the edge's address with the prefix of its device.
  Edge(std::string host, KeyPair tenant, std::string edge = "10.79.1.1/24");
  ~Edge();

  // Starts (or restarts, with the same keys and port) the edge; with
  // `tenant_endpoint`, the edge knows where the tenant is.
  Error Start(const std::string& tenant_endpoint = "");
  void Stop();

  // "host:port" of the edge's WireGuard port, for the tenant's settings.
  std::string Endpoint() const;
  const KeyPair& keys() const { return keys_; }
  tunnel::Device& device() { return *device_; }

  // curl inside the namespace to http://10.79.1.7:8080<path> with the extra
  // arguments; the body is the output.
  proc::Outcome Curl(const std::string& path, const std::vector<std::string>& extra = {});
  // A program inside the namespace (as root there).
  proc::Outcome Run(const std::string& program, const std::vector<std::string>& args);

 private:
  std::string host_, edge_, dir_;
  KeyPair keys_, tenant_;
  int port_ = 0;
  std::unique_ptr<tunnel::Device> device_;
};

// The value of `key` in a get=1 answer: its first line "key=value".
std::string Field(const std::string& answer, const std::string& key);

}  // namespace daze::tunneledge
