// The template operations put on the server with the assistant the configured
// model gives, and the replacement of that assistant.
#include <memory>
#include <utility>

#include "domains/templates/templateai/templateai.h"
#include "domains/templates/templates.h"
#include "frame/model_config.h"

namespace daze::templates {

void Attach(frame::Frame& srv) {
  std::shared_ptr<const templateai::Assistant> assistant;
  if (auto model = frame::modelClient(frame::templateModelConfig(srv.cfg()))) {
    assistant = std::make_shared<const templateai::Agent>(std::move(*model));
  }
  srv.AttachAdapter<API>(std::move(assistant));
}

void UseAssistant(frame::Frame& srv, std::shared_ptr<const templateai::Assistant> assistant) {
  if (auto* api = dynamic_cast<API*>(srv.Operations.TemplateAssistant)) api->assistant_ = std::move(assistant);
}

}  // namespace daze::templates
