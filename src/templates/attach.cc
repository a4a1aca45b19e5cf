/*
 * Puts the template operations on the server, with an assistant built from the configured model or
 * handed in afterwards through UseAssistant.
 */
#include <memory>
#include <utility>

#include "handlers/model_config.h"
#include "templateai/templateai.h"
#include "templates/templates.h"

namespace daze::templates {

void Attach(handlers::Frame& srv) {
  std::shared_ptr<const templateai::Assistant> assistant;
  // Without a model client `assistant` stays null and the API is attached all the same.
  if (auto model = handlers::modelClient(handlers::templateModelConfig(srv.cfg()))) {
    assistant = std::make_shared<const templateai::Agent>(std::move(*model));
  }
  srv.AttachAdapter<API>(std::move(assistant));
}

void UseAssistant(handlers::Frame& srv, std::shared_ptr<const templateai::Assistant> assistant) {
  // Does nothing when the slot is empty or holds another implementation.
  if (auto* api = dynamic_cast<API*>(srv.Operations.TemplateAssistant)) api->assistant_ = std::move(assistant);
}

}  // namespace daze::templates
