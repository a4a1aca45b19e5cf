// The template assistant: a language model that edits a working copy of a
// print template with tools while the person watches, checked and shown
// through a draft handle of the template service.
//
//   templateai::Agent agent(client);
//   Error err = agent.Run(ctx, draft, [&](const templateai::Event& e) { send(e); },
//                         "invoice", template_json, messages);
//   if (Is(err, templateai::ErrNotFinished)) ...
//
// One turn: the model reads and edits the copy (every edit is decoded before
// it is kept), checks and looks at it, and ends; a copy that changed must
// print, else the model gets at most two repair requests. The turn emits
// "text" (what the model says), "step" (an edit) and finally "done".
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "base/errors/errors.h"
#include "base/json/json.h"
#include "print/render/schema_field.h"
#include "services/llm/llm.h"

namespace daze::templateai {

// The conversation or the template cannot be worked on.
extern const Error ErrInvalidInput;  // "invalid assistant input"
// 20 model calls without an end, three edits in a row that changed nothing,
// or the turn's time limit.
extern const Error ErrNotFinished;  // "the assistant did not finish"
// The changed copy still has problems after two repair requests.
extern const Error ErrUnprintable;  // "the assistant left the template unprintable"

// Model calls of one turn.
inline constexpr int kMaxCalls = 20;
// Edits in a row that change nothing before the turn gives up.
inline constexpr int kMaxIdleEdits = 2;
// Repair requests of one turn.
inline constexpr int kMaxRepairs = 2;
// The time limit of one turn.
inline constexpr std::chrono::seconds kTurnLimit{240};

// What the turn reports along the way. Type "text" (Text), "step" (Text
// describing the edit, Target the node it touched, Template the copy when it
// is valid), "done" (Template when the copy changed); the stream adds
// "error" (Code).
struct Event {
  std::string Type;
  std::string Text;
  std::string Target;
  std::string Template;  // JSON
  std::string Code;
};
// Compact JSON: type, text, target, template, code; empty members left out.
std::string EncodeEvent(const Event& e);

using Emit = std::function<void(const Event&)>;

// One message of the conversation, oldest first.
struct Message {
  std::string Role;    // "user" or "assistant"
  std::string Text;
  std::string Anchor;  // the element the person pointed at; may be empty
  std::vector<std::string> Steps;  // what an assistant message changed
};

// What a template of the draft's kind may refer to.
struct FormatRef {
  std::string Kind;  // the value kind's name
  std::vector<std::string> Bases;
  std::vector<std::string> Modifiers;
};
struct ThemeRef {
  std::string ID;
  std::string Name;
};
struct StyleNames {
  std::vector<std::string> Text;
  std::vector<std::string> Row;
  std::vector<std::string> Grid;
};
struct TemplateReference {
  std::vector<render::SchemaField> Fields;
  std::vector<FormatRef> Formats;
  std::vector<ThemeRef> Themes;
  // Absent when the theme the draft names does not exist.
  std::optional<StyleNames> Styles;
};
// {"fields", "formats", "themes", "styles"}; "modifiers" only when there are
// some, "styles" null when absent.
std::string EncodeReference(const TemplateReference& r);

// A picture of a page or of the band around one element.
struct Screenshot {
  std::string PNG;
  int Page = 0;   // the page shown, first 1
  int Pages = 0;  // the document's page count
};

// The draft handle the assistant works through: each call gets the copy's
// current JSON. Its operations write nothing.
class Draft {
 public:
  virtual ~Draft() = default;
  // The copy's problems, checked alone or by printing it whole.
  virtual Result<std::vector<errors::RenderProblem>> Problems(const Context& ctx, std::string_view json,
                                                              bool print) const = 0;
  virtual Result<TemplateReference> Reference(const Context& ctx, std::string_view json) const = 0;
  // The band around `element`, or else page `page` (0: the first).
  virtual Result<templateai::Screenshot> Screenshot(const Context& ctx, std::string_view json,
                                                    const std::string& element, int page) const = 0;
};

// What runs one turn of the assistant.
class Assistant {
 public:
  virtual ~Assistant() = default;
  // Nil after the "done" event; else the failure: ErrInvalidInput,
  // ErrNotFinished, ErrUnprintable (wrapped), or the model provider's or
  // the draft's error unchanged.
  virtual Error Run(const Context& ctx, const Draft& draft, const Emit& emit, std::string_view doc_type,
                    std::string_view template_json, const std::vector<Message>& messages) const = 0;
};

// The assistant over a model client.
class Agent : public Assistant {
 public:
  explicit Agent(llm::Client model) : Model(std::move(model)) {}

  llm::Client Model;
  // The whole turn's time limit.
  Clock::duration Limit = kTurnLimit;

  Error Run(const Context& ctx, const Draft& draft, const Emit& emit, std::string_view doc_type,
            std::string_view template_json, const std::vector<Message>& messages) const override;
};

// The template's canonical JSON, or why it does not decode.
Result<std::string> CanonicalTemplate(std::string_view json);

}  // namespace daze::templateai
