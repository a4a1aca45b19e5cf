#include <memory>

#include "invoicing/invoicing.h"

namespace daze::invoicing {

void Attach(handlers::Frame& srv) {
  auto api = std::make_shared<API>(srv);
  srv.Operations.Invoices = api.get();
  srv.Operations.Bank = api.get();
  srv.Operations.NumberRanges = api.get();
  srv.Adapters.push_back(std::move(api));
}

}  // namespace daze::invoicing
