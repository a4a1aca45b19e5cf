// Up: the tenant's side of the tunnel.

#include <unistd.h>

#include "net/tunnel/device.h"
#include "net/tunnel/tunnel.h"

namespace daze::tunnel {

Result<Tunnel> Up(const Context& ctx, const Config& cfg, UpOptions opts) {
  if (Error e = cfg.Validate()) return e;
  DAZE_ASSIGN_OR_RETURN(KeyBytes private_key, Key(cfg.private_key));
  DAZE_ASSIGN_OR_RETURN(KeyBytes edge_key, Key(cfg.edge_public_key));
  DAZE_ASSIGN_OR_RETURN(AddressPair addrs, Addresses(cfg.address));
  auto endpoint = EdgeEndpoint(cfg.edge_endpoint);
  if (!endpoint) return Wrap(endpoint.error(), "tunnel.edge_endpoint");

  DeviceOptions dopts;
  dopts.address = addrs.tenant;
  dopts.prefix = addrs.prefix;
  dopts.peer = addrs.edge;
  dopts.tcp_port = 8080;
  dopts.host_loopback = opts.host_loopback;
  dopts.on_exit = std::move(opts.on_exit);
  dopts.start_timeout = opts.start_timeout;
  DAZE_ASSIGN_OR_RETURN(std::unique_ptr<Device> dev, Device::Start(ctx, std::move(dopts)));

  Endpoint target = *endpoint;
  // Inside the namespace the host's loopback is slirp4netns's gateway.
  if (opts.host_loopback && (target.ip.value >> 24) == 127) target.ip = dev->Gateway();
  if (Error e = dev->Set(ctx, SetText(private_key, edge_key, target, addrs.edge))) return e;

  Tunnel t;
  t.listener = dev->TakeListener();
  t.addr = fmt::format("{}:{}", addrs.tenant.String(), 8080);
  std::shared_ptr<Device> shared = std::move(dev);
  t.device = shared;
  t.closer = Closer([shared] {
    shared->Stop();
    return Error();
  });
  return t;
}

}  // namespace daze::tunnel
