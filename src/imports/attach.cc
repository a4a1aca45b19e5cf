#include <memory>

#include "imports/imports.h"

namespace daze::imports {

void Attach(handlers::Frame& srv) {
  auto api = std::make_shared<API>(srv);
  srv.Operations.Imports = api.get();
  srv.Adapters.push_back(std::move(api));
}

}  // namespace daze::imports
