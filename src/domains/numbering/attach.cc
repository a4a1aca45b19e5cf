// Attaching the numbering adapter, with the rule assistant and its test jobs where
// a model is configured.
#include <functional>
#include <memory>
#include <utility>

#include "domains/numbering/number_ranges.h"
#include "domains/numbering/numberrangeai/numberrangeai.h"
#include "frame/model_config.h"

namespace daze::numbering {

void Attach(frame::Frame& srv, const numbers::Numbering& numbering) {
  std::shared_ptr<const numberrangeai::LLMClient> ai;
  std::shared_ptr<numberrangeai::Registry> jobs;
  if (auto model = frame::modelClient(frame::numberRangeModelConfig(srv.cfg()))) {
    ai = std::make_shared<const numberrangeai::LLMClient>(numberrangeai::LLMClient{std::move(*model)});
    jobs = std::make_shared<numberrangeai::Registry>(*ai, std::bind_front(&numbers::Numbering::RunTests, numbering));
  }
  srv.AttachAdapter<API>(numbering, std::move(ai), std::move(jobs));
}

}  // namespace daze::numbering
