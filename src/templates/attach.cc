#include <memory>

#include "templates/templates.h"

namespace daze::templates {

void Attach(handlers::Frame& srv) {
  auto api = std::make_shared<API>(srv);
  apigen::BindParts(srv.Operations, api.get());
  srv.Adapters.push_back(std::move(api));
}

}  // namespace daze::templates
