// A WireGuard device in a private network namespace: the building block of
// Up (and of the edge that tests put opposite it).
//
// Start forks a child that enters a new user, network and mount namespace
// (its own ids mapped to 0 inside, an empty tmpfs over /run), brings up lo,
// makes the TUN device "daze0" with the address and MTU 1420, optionally
// opens a TCP listener on the address, creates wireguard-go's configuration
// socket, hands the listener and a connection to that socket to this process
// and then executes wireguard-go on the TUN device. slirp4netns attached to
// the namespace gives it its route out. Nothing of the host's network
// configuration is touched; the namespace ends with its last process and the
// last descriptor that refers to it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/core/context.h"
#include "base/core/error.h"
#include "net/tunnel/tunnel.h"

namespace daze::tunnel {

struct DeviceOptions {
  IPv4 address;
  int prefix = 32;
  // A host route to this address over the device (for a /32 whose peer lies
  // outside it); zero for none.
  IPv4 peer;
  // Above zero: a TCP listener on address:tcp_port is handed back.
  int tcp_port = 0;
  // Whether the namespace may reach the host's loopback (through slirp4netns's
  // gateway address).
  bool host_loopback = false;
  // When set, slirp4netns's API socket at this path.
  std::string slirp_api_socket;
  // Called once, from the device's supervising thread, when wireguard-go or
  // slirp4netns ends before Stop.
  std::function<void(const Error&)> on_exit;
  std::chrono::milliseconds start_timeout{std::chrono::seconds(20)};
};

class Device {
 public:
  static Result<std::unique_ptr<Device>> Start(const Context& ctx, DeviceOptions opts);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // One operation on the configuration socket: "set=1\n" or "get=1\n" and
  // its lines; the empty line that ends it is added here. Returns the
  // answer's lines, up to and without the empty line that ends it.
  Result<std::string> Operate(const Context& ctx, std::string_view op);
  // A set operation with `lines`; anything but "errno=0" is an error.
  Error Set(const Context& ctx, std::string_view lines);

  // The TCP listener (owned by the caller from here on); -1 when none or
  // taken already.
  int TakeListener();
  // slirp4netns's address for the host (its gateway), as seen inside.
  IPv4 Gateway() const;
  pid_t WireGuardPid() const;
  pid_t SlirpPid() const;
  // Stops both children (SIGKILL), reaps them and closes every descriptor.
  // Safe to call more than once.
  void Stop();

  struct State;

 private:
  explicit Device(std::unique_ptr<State> st);
  std::unique_ptr<State> st_;
};

// Where `name` is found on PATH; empty when it is not.
std::string FindProgram(std::string_view name);

}  // namespace daze::tunnel
