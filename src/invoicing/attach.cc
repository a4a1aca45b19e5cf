/*
 * Wires the invoicing API into the server frame, with an AI client and its job registry only where
 * a model is configured.
 */
#include <memory>
#include <utility>

#include "handlers/model_config.h"
#include "invoicing/invoicing.h"
#include "numberrangeai/numberrangeai.h"

namespace daze::invoicing {

void Attach(handlers::Frame& srv, const numbering::Numbering& numbering, docservices::RecipientFreeze freeze_issued) {
  std::shared_ptr<const numberrangeai::LLMClient> ai;
  std::shared_ptr<numberrangeai::Registry> jobs;
  if (auto model = handlers::modelClient(handlers::numberRangeModelConfig(srv.cfg()))) {
    ai = std::make_shared<const numberrangeai::LLMClient>(numberrangeai::LLMClient{std::move(*model)});
    // Built from *ai, so the client comes first; without a model both pointers stay null.
    jobs = std::make_shared<numberrangeai::Registry>(*ai, numbering);
  }
  srv.AttachAdapter<API>(numbering, std::move(freeze_issued), std::move(ai), std::move(jobs));
}

}  // namespace daze::invoicing
