// The template assistant in front of the template designer: whether one is
// configured, and one turn of it streamed as server-sent events.
#include "domains/documents/access.h"
#include "domains/documents/services.h"
#include "domains/templates/templates.h"

#include <mutex>
#include <thread>

#include "base/logging/logging.h"
#include "domains/templates/templateai/templateai.h"
#include "domains/templates/templatedraft/templatedraft.h"
#include "frame/frame.h"
#include "frame/answers.h"

namespace daze::templates {

namespace {

constexpr std::string_view kAIUnavailable = "the OpenAI API key and model must be configured for this deployment";

using runFunc = std::function<Error(const Context&, const templateai::Emit&)>;

// The code of the stream's error event.
std::string assistantErrorCode(const Error& err) {
  if (Is(err, templateai::ErrInvalidInput)) return "invalid";
  if (Is(err, templateai::ErrUnprintable) || Is(err, templateai::ErrNotFinished)) return "assistant_unfixed";
  logging::Error("template assistant failed", {logging::Err(err)});
  return "ai_provider_error";
}

// One turn as "text/event-stream": ": open", a "data: " line per event, a
// ": keepalive" comment at every interval, and an error event when the turn
// fails while the client is still there.
class assistantStream final : public apigen::Response {
 public:
  assistantStream(Context ctx, runFunc run, Clock::duration keepalive)
      : ctx_(std::move(ctx)), run_(std::move(run)), keepalive_(keepalive) {}

  Error Visit(http::ResponseWriter& w) override {
    w.header().Set("Content-Type", "text/event-stream");
    w.header().Set("Cache-Control", "no-cache");
    w.WriteHeader(200);
    // Every record with its flush under one lock: a comment never splits an
    // event. Write failures are the client's going away, which the context
    // reports.
    std::mutex mu;
    auto write = [&](std::string_view text) {
      std::lock_guard lock(mu);
      (void)w.Write(text);
      (void)w.Flush();
    };
    write(": open\n\n");
    auto [ctx, cancel] = WithCancel(ctx_);
    std::thread keepalive([&, ctx = ctx] {
      while (!ctx.WaitFor(keepalive_)) write(": keepalive\n\n");
    });
    auto event = [&](const templateai::Event& e) { write("data: " + templateai::EncodeEvent(e) + "\n\n"); };
    Error err = run_(ctx, event);
    if (err && !ctx.Err()) event({.Type = "error", .Code = assistantErrorCode(err)});
    cancel();
    keepalive.join();
    return {};
  }
  bool Serves(std::string_view operation) const override { return operation == "RunTemplateAssistant"; }
  std::string_view TypeName() const override { return "assistantStream"; }

 private:
  Context ctx_;
  runFunc run_;
  Clock::duration keepalive_;
};

}  // namespace

apigen::Reply API::GetTemplateAssistantCapability(const Context&,
                                                     apigen::GetTemplateAssistantCapabilityRequestObject&) {
  apigen::GetTemplateAssistantCapability200JSONResponse out;
  out.Body.Available = assistant_ != nullptr;
  return out;
}

apigen::Reply API::RunTemplateAssistant(const Context& ctx, apigen::RunTemplateAssistantRequestObject& request) {
  if (!assistant_) return frame::answer(problem::Of(problem::kAIUnavailable, std::string(kAIUnavailable)));
  const apigen::TemplateAssistantInput& in = request.Body;
  const std::string document_id = in.DocumentId.value_or("");
  if (in.DocumentId) {
    auto head = documents::readableDocument(srv_, ctx, document_id);
    if (!head.ok()) return frame::answer(head.problem());
  }
  auto draft = templatedraft::Draft(documents::templates(srv_), in.DocType, document_id);
  if (!draft) return frame::answer(problem::FromError(draft.error()));
  auto tpl = json::Encode(in.Template);
  if (!tpl) return frame::answer(problem::Validation("invalid template"));
  std::vector<templateai::Message> messages;
  for (const apigen::TemplateAssistantMessage& m : in.Messages.value_or(std::vector<apigen::TemplateAssistantMessage>{})) {
    messages.push_back({.Role = m.Role,
                        .Text = m.Text,
                        .Anchor = m.Anchor.value_or(""),
                        .Steps = m.Steps.value_or(std::vector<std::string>{})});
  }
  auto run = [assistant = assistant_, draft = std::move(*draft),
              doc_type = in.DocType, tpl = std::move(*tpl),
              messages = std::move(messages)](const Context& c, const templateai::Emit& emit) {
    return assistant->Run(c, *draft, emit, doc_type, tpl, messages);
  };
  return apigen::Reply(std::unique_ptr<apigen::Response>(
      std::make_unique<assistantStream>(ctx, std::move(run), srv_.TemplateAssistantKeepalive)));
}

}  // namespace daze::templates
