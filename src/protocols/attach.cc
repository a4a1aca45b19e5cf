#include <memory>

#include "protocols/protocols.h"

namespace daze::protocols {

void Attach(handlers::Frame& srv) {
  auto api = std::make_shared<API>(srv);
  srv.Operations.Protocols = api.get();
  srv.Operations.ProtocolSeries = api.get();
  srv.Operations.Items = api.get();
  srv.Operations.DocumentBlockShares = api.get();
  srv.Adapters.push_back(std::move(api));
}

}  // namespace daze::protocols
