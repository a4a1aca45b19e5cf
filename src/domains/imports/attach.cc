// Attaching the imports' adapter with a model planner where outbound traffic is
// allowed, and replacing its runner or planner.
#include <memory>
#include <utility>

#include "domains/imports/importagent/sessionfiles.h"
#include "domains/imports/imports.h"
#include "frame/model_config.h"

namespace daze::imports {

void Attach(frame::Frame& srv) {
  API& api = srv.AttachAdapter<API>();
  // The planner plans with a model only where outbound traffic is allowed.
  if (auto model = frame::outboundClient(srv.cfg(), frame::importModelConfig(srv.cfg()))) {
    api.SetPlanner(std::make_shared<AgentPlanner>(std::make_shared<const importagent::Planner>(
        importagent::ClientModel(std::move(*model)), std::make_shared<importagent::SessionFiles>(*srv.DB, srv.Blobs))));
  }
}

void UseRunner(frame::Frame& srv, std::shared_ptr<const Runner> runner) {
  if (auto* api = dynamic_cast<API*>(srv.Operations.Imports)) api->SetRunner(std::move(runner));
}

void UsePlanner(frame::Frame& srv, std::shared_ptr<const Planner> planner) {
  if (auto* api = dynamic_cast<API*>(srv.Operations.Imports)) api->SetPlanner(std::move(planner));
}

}  // namespace daze::imports
