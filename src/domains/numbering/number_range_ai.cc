// The number-range assistant: whether it is available, its clarifying
// question, and the jobs that write a rule with its tests.
#include "domains/numbering/number_ranges.h"

#include "domains/numbering/numberrangeai/numberrangeai.h"
#include "frame/frame.h"
#include "frame/answers.h"

namespace daze::numbering {

namespace {

// Maps the assistant's requests to the types of numberrangeai and its results back to the
// contract's. Clarify calls the model within the request and gives back a question or a draft. The
// client posts such a draft to start a job, then polls or cancels that job by its id. Both
// assistant pointers may be null, so every handler tests its pointer before use; the capability
// query reports the null as not available, the others answer with the same problem.
constexpr std::string_view kAIUnavailable = "the OpenAI API key and model must be configured for this deployment";

apigen::Reply unavailable() {
  return frame::answer(problem::Of(problem::kAIUnavailable, std::string(kAIUnavailable)));
}

// An absent conversation and an empty one both come out as an empty list, so the assistant sees no
// difference between them.
std::vector<numberrangeai::ChatMessage> chatFromAPI(const std::optional<std::vector<apigen::NumberRangeAIMessage>>& in) {
  std::vector<numberrangeai::ChatMessage> out;
  if (!in) return out;
  for (const apigen::NumberRangeAIMessage& m : *in) out.push_back({m.Role, m.Content});
  return out;
}

std::vector<apigen::NumberRangeAIMessage> chatToAPI(const std::vector<numberrangeai::ChatMessage>& in) {
  std::vector<apigen::NumberRangeAIMessage> out;
  for (const numberrangeai::ChatMessage& m : in) out.push_back({.Content = m.Content, .Role = m.Role});
  return out;
}

// Script, tests and error follow the status: script and tests are filled only for "done", the
// error only for "failed". Tests is set before the status is looked at, so a job in another status
// still carries an empty list and not an absent one.
apigen::NumberRangeAIJob jobToAPI(const numberrangeai::Job& j) {
  apigen::NumberRangeAIJob out{.Id = j.ID, .Status = j.Status};
  out.Tests.emplace();
  if (j.Status == "done") {
    out.Script = j.Script;
    for (const numbers::NumberScriptTestCase& t : j.Tests) out.Tests->push_back({.Code = t.Code, .Name = t.Name});
  }
  if (j.Status == "failed") out.Error = j.Error;
  return out;
}

}  // namespace

apigen::Reply API::GetNumberRangeAICapability(const Context&, apigen::GetNumberRangeAICapabilityRequestObject&) {
  apigen::GetNumberRangeAICapability200JSONResponse out;
  out.Body.Available = numberRangeAI_ != nullptr;
  return out;
}

apigen::Reply API::ClarifyNumberRangeAI(const Context& ctx, apigen::ClarifyNumberRangeAIRequestObject& request) {
  if (!numberRangeAI_) return unavailable();
  const apigen::NumberRangeAIClarifyInput& in = request.Body;
  auto res = numberRangeAI_->Clarify(ctx, {.Conversation = chatFromAPI(in.Conversation),
                                          .Description = in.Description,
                                          .Kind = in.Kind,
                                          .Turn = in.Turn});
  // Each failure of the call gets this one problem, an unusable model answer included, with the
  // error's message as the detail.
  if (!res) return frame::answer(problem::Of(problem::kAIProviderError, res.error().message()));
  apigen::ClarifyNumberRangeAI200JSONResponse out;
  out.Body.Question = res->Question;
  if (res->Draft) {
    // A draft without a conversation goes out with an empty list.
    out.Body.Draft = apigen::NumberRangeAIDraft{.Conversation = chatToAPI(res->Draft->Conversation.value_or(std::vector<numberrangeai::ChatMessage>{})),
                                                .Description = res->Draft->Description,
                                                .Kind = res->Draft->Kind,
                                                .State = res->Draft->State};
  }
  return out;
}

apigen::Reply API::CreateNumberRangeAIJob(const Context&, apigen::CreateNumberRangeAIJobRequestObject& request) {
  if (!numberRangeJobs_) return unavailable();
  const apigen::NumberRangeAIDraft& d = request.Body.Draft;
  // Start hands back a job record at once, which is the body of the 202; its id is what the client
  // needs for the get and cancel operations. A kind left out of the request is passed as the empty
  // string, beside the draft's own kind.
  numberrangeai::Job job = numberRangeJobs_->Start(
      {.Description = d.Description, .Kind = d.Kind, .State = d.State, .Conversation = chatFromAPI(d.Conversation)},
      request.Body.Kind.value_or(""));
  apigen::CreateNumberRangeAIJob202JSONResponse out;
  out.Body = jobToAPI(job);
  return out;
}

apigen::Reply API::GetNumberRangeAIJob(const Context&, apigen::GetNumberRangeAIJobRequestObject& request) {
  if (!numberRangeJobs_) return unavailable();
  std::optional<numberrangeai::Job> job = numberRangeJobs_->Get(request.Id);
  if (!job) return frame::answer(problem::NotFound("job not found"));
  apigen::GetNumberRangeAIJob200JSONResponse out;
  out.Body = jobToAPI(*job);
  return out;
}

apigen::Reply API::CancelNumberRangeAIJob(const Context&, apigen::CancelNumberRangeAIJobRequestObject& request) {
  if (!numberRangeJobs_) return unavailable();
  // False from Cancel gets the same 404 as an id that Get does not find.
  if (!numberRangeJobs_->Cancel(request.Id)) return frame::answer(problem::NotFound("job not found"));
  return apigen::CancelNumberRangeAIJob204Response{};
}

}  // namespace daze::numbering
