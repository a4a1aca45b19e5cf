/*
 * Installs the imports API on the server frame, with a model-backed planner where a client is
 * available; the two setters later replace its runner or planner, finding the API through
 * srv.Operations.Imports.
 */
#include <memory>
#include <utility>

#include "handlers/model_config.h"
#include "importagent/sessionfiles.h"
#include "imports/imports.h"

namespace daze::imports {

void Attach(handlers::Frame& srv) {
  API& api = srv.AttachAdapter<API>();
  // The planner plans with a model only where outbound traffic is allowed.
  if (auto model = handlers::outboundClient(srv.cfg(), handlers::importModelConfig(srv.cfg()))) {
    // Dereferences srv.DB, so the database must be set before Attach whenever a model client
    // exists.
    api.SetPlanner(std::make_shared<AgentPlanner>(std::make_shared<const importagent::Planner>(
        importagent::ClientModel(std::move(*model)), std::make_shared<importagent::SessionFiles>(*srv.DB, srv.Blobs))));
  }
}

void UseRunner(handlers::Frame& srv, std::shared_ptr<const Runner> runner) {
  // The cast gives null when Imports is unset or another implementation; the runner is then
  // dropped silently.
  if (auto* api = dynamic_cast<API*>(srv.Operations.Imports)) api->SetRunner(std::move(runner));
}

void UsePlanner(handlers::Frame& srv, std::shared_ptr<const Planner> planner) {
  if (auto* api = dynamic_cast<API*>(srv.Operations.Imports)) api->SetPlanner(std::move(planner));
}

}  // namespace daze::imports
