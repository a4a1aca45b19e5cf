#include <memory>

#include "importagent/sessionfiles.h"
#include "imports/imports.h"

namespace daze::imports {

void Attach(handlers::Frame& srv) {
  auto api = std::make_shared<API>(srv);
  // The server holds an import model only where outbound traffic is allowed.
  if (srv.ImportModel) {
    api->SetPlanner(std::make_shared<AgentPlanner>(std::make_shared<const importagent::Planner>(
        importagent::ClientModel(*srv.ImportModel), std::make_shared<importagent::SessionFiles>(srv.Q, srv.Blobs))));
  }
  srv.Operations.Imports = api.get();
  srv.Adapters.push_back(std::move(api));
}

void UseRunner(handlers::Frame& srv, std::shared_ptr<const Runner> runner) {
  if (auto* api = dynamic_cast<API*>(srv.Operations.Imports)) api->SetRunner(std::move(runner));
}

void UsePlanner(handlers::Frame& srv, std::shared_ptr<const Planner> planner) {
  if (auto* api = dynamic_cast<API*>(srv.Operations.Imports)) api->SetPlanner(std::move(planner));
}

}  // namespace daze::imports
