#include <memory>

#include "imports/imports.h"

namespace daze::imports {

void Attach(handlers::Frame& srv) {
  auto api = std::make_shared<API>(srv);
  srv.Operations.Imports = api.get();
  srv.Adapters.push_back(std::move(api));
}

void UseRunner(handlers::Frame& srv, std::shared_ptr<const Runner> runner) {
  if (auto* api = dynamic_cast<API*>(srv.Operations.Imports)) api->SetRunner(std::move(runner));
}

}  // namespace daze::imports
