#include <memory>

#include "parties/parties.h"

namespace daze::parties {

void Attach(handlers::Frame& srv) {
  auto api = std::make_shared<API>(srv);
  srv.Operations.Companies = api.get();
  srv.Operations.Contacts = api.get();
  srv.Operations.Parties = api.get();
  srv.Adapters.push_back(std::move(api));
}

}  // namespace daze::parties
