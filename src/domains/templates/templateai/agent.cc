// One turn of the template assistant: the model calls, the tools run one
// after the other on the working copy, the repair requests and the limits.
#include <fmt/format.h>

#include "base/core/text.h"
#include "base/json/writer.h"
#include "domains/templates/templateai/templateai.h"
#include "domains/templates/templateai/tools.h"

namespace daze::templateai {

namespace {

using detail::Copy;

// The tool names stand here as plain text, so renaming a tool means changing this prompt too. The
// last rule, to answer without a tool call when finished, is what Go takes as the end of the work.
// The text is a format string: a literal brace would have to be doubled.
std::string SystemPrompt(std::string_view doc_type) {
  return fmt::format(
      "Du bist der Vorlagen-Assistent eines Büroprogramms für Bau- und Handwerksbetriebe. Du bearbeitest eine "
      "Druckvorlage für Dokumente der Art \"{}\", während die Person die Vorschau sieht.\n"
      "- Lies die Vorlage zuerst mit read_template. Ändere sie mit replace_node (ein Element über seine id) oder "
      "replace_template (die ganze Vorlage). Jede Änderung muss sich als Vorlage lesen lassen, sonst bleibt die "
      "Arbeitskopie, wie sie war.\n"
      "- reference nennt die Felder des Datensatzes, die Formate, die Themen und die Stilnamen, auf die sich die "
      "Vorlage beziehen darf. check prüft die Vorlage und druckt sie zur Probe.\n"
      "- Ändere nur, worum die Person bittet, und behalte die ids bestehender Elemente.\n"
      "- Antworte der Person auf Deutsch, kurz und ohne JSON. Wenn du fertig bist, antworte ohne weiteren "
      "Werkzeugaufruf.",
      doc_type);
}

// The conversation as the model reads it: the element a person pointed at
// before the text, an assistant's steps after it.
std::vector<llm::Message> Conversation(const std::vector<Message>& messages) {
  std::vector<llm::Message> out;
  for (const Message& m : messages) {
    std::string text = m.Text;
    if (m.Role == "user") {
      // The marker is added before the blank test, so a message with an anchor and no text is
      // still sent. Anchor "t1" with the text "breiter" becomes "[Markiertes Element: t1]", a line
      // break and "breiter".
      if (!m.Anchor.empty()) text = fmt::format("[Markiertes Element: {}]\n{}", m.Anchor, text);
      if (!TrimSpace(text).empty()) out.push_back(llm::Message::User(std::move(text)));
      // Roles other than "user" fall through to the assistant branch below.
      continue;
    }
    if (!m.Steps.empty()) {
      // An empty text with the steps A and B gives "Änderungen:" followed by the lines "- A" and
      // "- B"; with a text, a blank line separates the two.
      text += text.empty() ? "Änderungen:" : "\n\nÄnderungen:";
      for (const std::string& s : m.Steps) text += "\n- " + s;
    }
    if (!TrimSpace(text).empty()) out.push_back(llm::Message::Assistant(std::move(text)));
  }
  return out;
}

// Writes a key and its array into an object the caller has already opened and will close. That
// lets Edit put "changed" in front of the same list that the check tool returns alone.
void WriteProblems(json::Writer& w, const std::vector<errors::RenderProblem>& problems) {
  w.Key("problems").BeginArray();
  for (const errors::RenderProblem& p : problems) {
    w.BeginObject();
    if (!p.node.empty()) w.Field("node", p.node);
    w.Field("message", p.msg).EndObject();
  }
  w.EndArray();
}

// Goes to the model as a user message. A problem "zu breit" on node "t1" gives the line "- t1: zu
// breit"; without a node it is "- zu breit".
std::string RepairRequest(const std::vector<errors::RenderProblem>& problems) {
  std::string out = "Die Vorlage lässt sich so nicht drucken. Behebe bitte diese Probleme:";
  for (const errors::RenderProblem& p : problems) {
    out += p.node.empty() ? fmt::format("\n- {}", p.msg) : fmt::format("\n- {}: {}", p.node, p.msg);
  }
  return out;
}

// The message passes through the writer, so quotes in it are escaped. Sent as a tool result, it
// lets the model correct its call while the turn goes on.
std::string ErrorContent(const Error& err) {
  std::string out;
  json::Writer w(&out);
  w.BeginObject().Field("error", err.message()).EndObject();
  return out;
}

// What one tool call gave: the content for the model, and for an edit
// whether it changed the copy.
struct Outcome {
  llm::ToolResult result;
  bool edit = false;
  // Stays false when an edit fails, so failed edits count as idle just like those that leave the
  // copy as it was.
  bool changed = false;
  Error fatal;  // ends the turn
};

// Holds the state of one turn: the working copy, which successive tool calls build on, and the
// starting text it is compared with at the end. Go drives the model, Run carries out one tool call
// and Edit handles both replacing tools.
class Turn {
 public:
  // initial is copied into initial_ before it is moved into copy_. Members are initialised in the
  // order of their declaration, so swapping those two declarations would leave initial_ with a
  // moved-from string.
  Turn(const Agent& agent, const Context& ctx, const Draft& draft, const Emit& emit, std::string doc_type,
       std::string initial)
      : agent_(agent), ctx_(ctx), draft_(draft), emit_(emit), doc_type_(std::move(doc_type)),
        initial_(initial), copy_(std::move(initial)) {}

  // Repeats model calls until an answer has no tool calls and the copy is unchanged or free of
  // problems. History grows with each answer, tool result and repair request, and is sent in full
  // each time. An empty Error means a "done" event was emitted; on failure none was, and the
  // caller reports the error.
  Error Go(std::vector<llm::Message> history) {
    const std::string& provider = agent_.Model.config().Provider;
    const llm::GenerateOptions base{.System = SystemPrompt(doc_type_),
                                    .Tools = detail::ToolDefs(provider == "anthropic" || provider == "responses")};
    int calls = 0, repairs = 0, idle = 0;
    for (;;) {
      // Tested before the call, so exactly kMaxCalls calls are possible. Calls made after a repair
      // request count as well. ErrNotFinished is wrapped so that callers can recognise it with Is.
      if (calls == kMaxCalls) {
        return Error::Wrapping(fmt::format("{} after {} model calls", ErrNotFinished.message(), kMaxCalls),
                               {ErrNotFinished});
      }
      llm::GenerateOptions opts = base;
      opts.Messages = history;
      auto res = agent_.Model.Call(ctx_, opts);
      ++calls;
      if (!res) return res.error();
      if (std::string text = res->Message.Text(); !TrimSpace(text).empty()) {
        emit_(Event{.Type = "text", .Text = std::move(text)});
      }
      // The tool calls are taken out before the message is moved into the history. The message
      // must stand there ahead of the tool results that answer it.
      std::vector<llm::ToolCall> tool_calls = res->Message.ToolCalls();
      history.push_back(std::move(res->Message));

      if (tool_calls.empty()) {
        // An unchanged copy ends the turn without a check and without a template, so a plain
        // question succeeds even on a template that has problems. Edits that cancel each other out
        // end here too.
        if (copy_.json() == initial_) {
          emit_(Event{.Type = "done"});
          return {};
        }
        auto problems = draft_.Problems(ctx_, copy_.json(), true);
        if (!problems) return problems.error();
        if (problems->empty()) {
          emit_(Event{.Type = "done", .Template = copy_.json()});
          return {};
        }
        // repairs is not reset during a turn. With a limit of 2, the third final answer that still
        // has problems ends the turn.
        if (repairs == kMaxRepairs) {
          return Error::Wrapping(fmt::format("{}: {} problems left after {} repair requests",
                                             ErrUnprintable.message(), problems->size(), kMaxRepairs),
                                 {ErrUnprintable});
        }
        ++repairs;
        history.push_back(llm::Message::User(RepairRequest(*problems)));
        continue;
      }

      std::vector<llm::ToolResult> results;
      for (const llm::ToolCall& call : tool_calls) {
        Outcome o = Run(call);
        if (o.fatal) return o.fatal;
        // Calls that are not edits leave idle as it is, and it carries over between model answers:
        // a failed edit, a read and another failed edit make 2. The test below uses >, so with a
        // limit of 3 the fourth idle edit ends the turn.
        if (o.edit) idle = o.changed ? 0 : idle + 1;
        if (idle > kMaxIdleEdits) {
          return Error::Wrapping(
              fmt::format("{}: {} edits in a row changed nothing", ErrNotFinished.message(), idle),
              {ErrNotFinished});
        }
        results.push_back(std::move(o.result));
      }
      // All results of one answer go back in a single message, each carrying the CallID of its
      // call.
      history.push_back(llm::Message::ToolResults(std::move(results)));
    }
  }

 private:
  // Carries out one call and sets its result. Errors the model can react to go into Content; fatal
  // is kept for failures of the draft's own work and for an ended context.
  Outcome Run(const llm::ToolCall& call) {
    Outcome o{.result = {.CallID = call.ID, .Name = call.Name}};
    auto args = llm::DecodeToolArguments(call.Arguments);
    if (!args) {
      o.result.Content = ErrorContent(args.error());
      // Edit is not reached when the arguments do not decode, so the call is marked as an edit
      // here. Otherwise a model repeating broken edits would not run into the idle limit.
      o.edit = call.Name == detail::kReplaceTemplate || call.Name == detail::kReplaceNode;
      return o;
    }
    llm::ArgReader r(*args);
    if (call.Name == detail::kReadTemplate) {
      // The copy is already JSON and is inserted unquoted; the doubled braces yield single ones.
      o.result.Content = fmt::format(R"({{"template":{}}})", copy_.json());
    } else if (call.Name == detail::kReplaceTemplate) {
      auto a = detail::ReplaceTemplateArgs::Read(r);
      // The lambda delays the change until Edit has looked at the reader's error, so badly read
      // arguments do not touch the copy. The target is empty because the whole template is
      // replaced.
      Edit(o, r.err(), [&] { return copy_.Replace(a.Template); }, "", a.Summary.value_or("Vorlage ersetzt"));
    } else if (call.Name == detail::kReplaceNode) {
      auto a = detail::ReplaceNodeArgs::Read(r);
      Edit(o, r.err(), [&] { return copy_.ReplaceNode(a.ID, a.Node); }, a.ID,
           a.Summary.value_or(fmt::format("Element {} geändert", a.ID)));
    } else if (call.Name == detail::kCheck) {
      // Passes true like the final check in Go, so the model can see beforehand what would hold
      // back the end of the turn. Edit passes false.
      auto problems = draft_.Problems(ctx_, copy_.json(), true);
      if (!problems) {
        o.fatal = problems.error();
        return o;
      }
      json::Writer w(&o.result.Content);
      w.BeginObject();
      WriteProblems(w, *problems);
      w.EndObject();
    } else if (call.Name == detail::kReference) {
      auto ref = draft_.Reference(ctx_, copy_.json());
      if (!ref) {
        o.fatal = ref.error();
        return o;
      }
      o.result.Content = EncodeReference(*ref);
    } else if (call.Name == detail::kScreenshot) {
      auto a = detail::ScreenshotArgs::Read(r);
      if (r.err()) {
        o.result.Content = ErrorContent(r.err());
        return o;
      }
      auto shot = draft_.Screenshot(ctx_, copy_.json(), a.Element.value_or(""), static_cast<int>(a.Page.value_or(0)));
      if (!shot) {
        // What the model asked for may not exist or not print; it hears why.
        if (ctx_.Err()) o.fatal = shot.error();
        o.result.Content = ErrorContent(shot.error());
        return o;
      }
      o.result.Content = fmt::format(R"({{"page":{},"pages":{}}})", shot->Page, shot->Pages);
      o.result.PNG = std::move(shot->PNG);
    } else {
      // An unknown name is reported to the model and is not counted as an edit.
      o.result.Content = ErrorContent(Errorf("unknown tool {}", Quote(call.Name)));
    }
    return o;
  }

  // An edit: applied when its arguments read, then reported as a step with
  // the copy when the copy is valid.
  template <class Apply>
  void Edit(Outcome& o, const Error& args, Apply apply, const std::string& target, std::string summary) {
    o.edit = true;
    if (args) {
      o.result.Content = ErrorContent(args);
      return;
    }
    Result<bool> changed = apply();
    if (!changed) {
      o.result.Content = ErrorContent(changed.error());
      return;
    }
    o.changed = *changed;
    // Problems found here do not undo the edit: the copy keeps it, and the model gets the list in
    // order to continue from there.
    auto problems = draft_.Problems(ctx_, copy_.json(), false);
    if (!problems) {
      o.fatal = problems.error();
      return;
    }
    json::Writer w(&o.result.Content);
    w.BeginObject().Field("changed", o.changed);
    WriteProblems(w, *problems);
    w.EndObject();
    // An edit without effect is answered to the model but produces no step event.
    if (!o.changed) return;
    // With problems left, Template is empty and EncodeEvent omits it, so the receiver learns of
    // the step without getting a template that has problems.
    emit_(Event{.Type = "step",
                .Text = std::move(summary),
                .Target = target,
                .Template = problems->empty() ? copy_.json() : std::string()});
  }

  // These references are not owned. The Turn is a temporary inside Agent::Run, and what they refer
  // to outlives that one expression.
  const Agent& agent_;
  const Context& ctx_;
  const Draft& draft_;
  const Emit& emit_;
  const std::string doc_type_;
  const std::string initial_;
  Copy copy_;
};

}  // namespace

Error Agent::Run(const Context& ctx, const Draft& draft, const Emit& emit, std::string_view doc_type,
                 std::string_view template_json, const std::vector<Message>& messages) const {
  // The copy is compared with this text at the end of the turn, so it has to be in canonical form.
  // Otherwise mere differences in spacing could pass for a change.
  auto initial = CanonicalTemplate(template_json);
  if (!initial) {
    return Error::Wrapping(fmt::format("{}: template: {}", ErrInvalidInput.message(), initial.error().message()),
                           {ErrInvalidInput, initial.error()});
  }
  if (messages.empty() || messages.back().Role != "user") {
    return Error::Wrapping(ErrInvalidInput.message() + ": the last message must come from the user",
                           {ErrInvalidInput});
  }
  // An empty emit is replaced by one that does nothing, so Turn can call it without testing. It is
  // a named variable because Turn keeps a reference to it.
  const Emit sink = emit ? emit : [](const Event&) {};
  auto [turn_ctx, cancel] = WithTimeout(ctx, Limit);
  Error err = Turn(*this, turn_ctx, draft, sink, std::string(doc_type), std::move(*initial))
                  .Go(Conversation(messages));
  // The turn's own limit, not the caller's end, stopped it.
  if (err && turn_ctx.Err() && !ctx.Err()) {
    err = Error::Wrapping(fmt::format("{}: the turn's time limit of {} expired", ErrNotFinished.message(),
                                      FormatDuration(Limit)),
                          {ErrNotFinished, err});
  }
  // Must come after the test above: a cancelled turn_ctx would make an ordinary error look like an
  // expired time limit.
  cancel();
  return err;
}

}  // namespace daze::templateai
