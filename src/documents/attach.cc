#include <memory>

#include "documents/documents.h"

namespace daze::documents {

void Attach(handlers::Frame& srv) {
  auto api = std::make_shared<API>(srv);
  apigen::BindParts(srv.Operations, api.get());
  srv.Adapters.push_back(std::move(api));
}

}  // namespace daze::documents
