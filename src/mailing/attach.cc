#include <memory>

#include "mailing/mailing.h"

namespace daze::mailing {

void Attach(handlers::Frame& srv) {
  auto api = std::make_shared<API>(srv);
  srv.Operations.Mail = api.get();
  srv.Adapters.push_back(std::move(api));
}

}  // namespace daze::mailing
