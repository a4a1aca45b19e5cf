#include <functional>
#include <memory>
#include <utility>

#include "domains/invoicing/invoicing.h"
#include "domains/numbering/numberrangeai/numberrangeai.h"
#include "frame/model_config.h"

namespace daze::invoicing {

void Attach(frame::Frame& srv, const numbering::Numbering& numbering, docservices::RecipientFreeze freeze_issued) {
  std::shared_ptr<const numberrangeai::LLMClient> ai;
  std::shared_ptr<numberrangeai::Registry> jobs;
  if (auto model = frame::modelClient(frame::numberRangeModelConfig(srv.cfg()))) {
    ai = std::make_shared<const numberrangeai::LLMClient>(numberrangeai::LLMClient{std::move(*model)});
    jobs = std::make_shared<numberrangeai::Registry>(*ai, std::bind_front(&numbering::Numbering::RunTests, numbering));
  }
  srv.AttachAdapter<API>(numbering, std::move(freeze_issued), std::move(ai), std::move(jobs));
}

}  // namespace daze::invoicing
