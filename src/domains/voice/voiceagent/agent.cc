// The agent's turns and the recording of the model's tool calls as actions.
#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "base/core/errors.h"
#include "base/logging/logging.h"
#include "domains/voice/voiceagent/voiceagent.h"

namespace daze::voiceagent {

namespace {

// Recording a change that was made, or taking it back, must not depend on
// the caller's context, which may be what is ending the session.
constexpr auto kRecordLimit = std::chrono::seconds(30);

const Error ErrRefused = Error::New("the model refused to answer");
const Error ErrBlocked = Error::New("a content filter stopped the model's answer");

json::Value ErrorAnswer(std::string_view text) { return json::Object{{"error", std::string(text)}}; }

// The property name has to match the "actionId" that undoFromModel reads from the arguments.
json::Value UndoSchema() {
  return json::Object{
      {"type", "object"},
      {"properties",
       json::Object{{"actionId", json::Object{{"type", "string"}, {"description", "The id of the action to undo."}}}}},
      {"required", json::Array{"actionId"}},
      {"additionalProperties", false},
  };
}

// The stored request: the arguments when they are JSON, else "{}".
std::string RequestOf(std::string_view args) {
  // Text that parses is kept as the model wrote it, not re-encoded. Blank or cut-off text such as
  // {"a": becomes "{}", so the stored request is JSON either way.
  if (TrimSpace(args).empty() || !json::Parse(args).ok()) return "{}";
  return std::string(args);
}

// The stored result: {"payload", "refs", "dates", "entryIds"}, the last
// three only when not empty.
json::Value ResultOf(const ToolResult& r) {
  json::Value out = json::Value::EmptyObject();
  if (!r.Payload.is_null()) out.Set("payload", r.Payload);
  if (!r.Refs.empty()) {
    json::Object refs;
    for (const auto& [k, v] : r.Refs) refs.emplace_back(k, v);
    out.Set("refs", std::move(refs));
  }
  if (!r.Dates.empty()) out.Set("dates", json::Array(r.Dates.begin(), r.Dates.end()));
  if (!r.EntryIDs.empty()) out.Set("entryIds", json::Array(r.EntryIDs.begin(), r.EntryIDs.end()));
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// session

session::session(Server& srv, SessionRef ref, std::shared_ptr<ToolSet> tools)
    : srv_(srv), ref_(std::move(ref)), tools_(std::move(tools)) {}

void session::setPush(std::function<void(const sql::VoiceAction&)> push) {
  std::lock_guard lock(mu_);
  push_ = std::move(push);
}

// The callback is copied under mu_ and called after the lock is released, so a slow callback does
// not hold up setPush, and one that calls setPush itself does not deadlock.
void session::push(const sql::VoiceAction& a) const {
  std::function<void(const sql::VoiceAction&)> fn;
  {
    std::lock_guard lock(mu_);
    fn = push_;
  }
  if (fn) fn(a);
}

Result<ToolResult> session::undoFromModel(const Context& ctx, std::string_view args) {
  auto v = llm::DecodeToolArguments(args);
  if (!v) return v.error();
  llm::ArgReader r(*v);
  std::string id = r.Text("actionId");
  if (r.err()) return r.err();
  // The model undoes only what this session did.
  auto a = srv_.store().Action(ctx, id);
  if (!a) {
    if (Is(a.error(), ErrNoRows)) return Errorf("there is no action {} in this session", id);
    return a.error();
  }
  // An action of another session gets the same answer as one that does not exist. The check has to
  // come before Undo, which is not told the session.
  if (a->SessionID != ref_.ID) return Errorf("there is no action {} in this session", id);
  auto undone = srv_.Undo(ctx, id, "ai");
  if (!undone) return undone.error();
  // Inverse stays unset here. executeCall records the undo as an action of its own, as it does for
  // other tools.
  ToolResult out;
  out.Payload = json::Object{{"actionId", id}, {"status", undone->Status}};
  return out;
}

Result<ToolResult> ToolSet::Execute(const Context& ctx, const ToolCall& call) {
  for (auto& def : Tools()) {
    if (def.Name == call.Name) return def.Exec(ctx, call.Args);
  }
  return Errorf("unknown tool {}", Quote(call.Name));
}

// The scope is checked on each call, so access withdrawn during the session stops the next tool.
// The undo tool is matched before the tool set, which therefore cannot replace it.
Result<ToolResult> session::run(const Context& ctx, const ToolCall& call) {
  if (Error e = srv_.Allowed(ctx, ref_.Scope)) return e;
  if (call.Name == kUndoTool) return undoFromModel(ctx, call.Args);
  auto tools = tools_->Tools();
  if (std::none_of(tools.begin(), tools.end(), [&](const ToolDef& t) { return t.Name == call.Name; })) {
    return Errorf("unknown tool \"{}\"", call.Name);
  }
  // An exception that got out here would leave the agent's thread and end the process. As an error
  // it is recorded as a failed action and told to the model.
  try {
    return tools_->Execute(ctx, call);
  } catch (const std::exception& e) {
    return Errorf("tool {} failed: {}", call.Name, e.what());
  } catch (...) {
    return Errorf("tool {} failed", call.Name);
  }
}

// Runs the call, stores it as applied or failed, pushes the stored row and returns the model's
// answer. When a change succeeds but its row cannot be stored, the model gets an error that says
// whether the change was taken back.
json::Value session::executeCall(const Context& ctx, const ToolCall& call,
                                 const std::optional<std::string>& segment_id) {
  Result<ToolResult> res = run(ctx, call);

  NewAction a{.SessionID = ref_.ID, .SegmentID = segment_id, .Tool = call.Name, .Request = RequestOf(call.Args)};
  Error record_err;
  if (res) {
    // An encoding failure counts as a failure to store: record_err skips AppendAction and leads to
    // the taking back below.
    auto result = json::Encode(ResultOf(*res));
    auto inverse = json::Encode(res->Inverse);
    if (!result) record_err = result.error();
    if (!inverse) record_err = inverse.error();
    a.Status = "applied";
    if (result) a.Result = std::move(*result);
    if (inverse) a.Inverse = std::move(*inverse);
  } else {
    a.Status = "failed";
    a.Error = res.error().message();
  }

  auto [rctx, cancel] = WithTimeout(WithoutCancel(ctx), kRecordLimit);
  Result<sql::VoiceAction> stored =
      record_err ? Result<sql::VoiceAction>(record_err) : srv_.store().AppendAction(rctx, a);
  if (!stored) {
    logging::Error("voice action not stored",
                   {{"session", ref_.ID}, {"tool", call.Name}, logging::Err(stored.error())});
    // A failed call keeps its own message for the model; that its row was not stored is only
    // logged.
    if (!res) {
      cancel();
      return ErrorAnswer(res.error().message());
    }
    // A change recorded nowhere could not be seen nor undone: take it back.
    Error back = ErrNotUndoable;
    auto* undoer = dynamic_cast<Undoer*>(tools_.get());
    // Undoable judges a row, and none was stored, so one is put together from the inverse and the
    // status. back keeps ErrNotUndoable when the tool set is no Undoer or the probe is turned
    // down. Reading *a.Inverse needs Undoable to refuse an action without an inverse.
    sql::VoiceAction probe{.Inverse = a.Inverse, .Status = "applied"};
    if (undoer && Undoable(probe)) back = undoer->Undo(rctx, call.Name, a.Request, *a.Inverse);
    cancel();
    if (back) {
      logging::Error("voice action not taken back", {{"session", ref_.ID}, {"tool", call.Name}, logging::Err(back)});
      return ErrorAnswer("the change could not be recorded and could not be taken back");
    }
    return ErrorAnswer("the change could not be recorded and was taken back");
  }
  cancel();
  // Failed actions are pushed too, but only once stored, so what a browser gets has an id.
  push(*stored);
  if (!res) return ErrorAnswer(res.error().message());
  // The model sees the payload only; refs, dates and entry ids stay in the stored row. The
  // actionId is what it passes to the undo tool.
  return json::Object{{"actionId", stored->ID}, {"result", res->Payload}};
}

// ---------------------------------------------------------------------------
// agent

agent::agent(llm::Client client, session& s, std::function<void(const Error&)> on_error)
    : client_(std::move(client)), s_(s), on_error_(std::move(on_error)) {}

std::vector<llm::Message> agent::messages() const {
  std::vector<llm::Message> out;
  for (const auto& b : blocks_) out.insert(out.end(), b.begin(), b.end());
  return out;
}

void agent::turn(const Context& ctx, const Block& block) {
  std::vector<llm::Message> said;
  // Actions of this turn are tied to the last segment that has text and an id. Segments "add milk"
  // (id 4) and " " (id 5) give one user message, and the actions carry segment 4.
  std::optional<std::string> segment;
  for (const Segment& sg : block.Segments) {
    if (TrimSpace(sg.Text).empty()) continue;
    said.push_back(llm::Message::User(sg.Text));
    if (!sg.ID.empty()) segment = sg.ID;
  }
  // Text counts only for a block without segments; a block of blank segments starts no turn.
  if (block.Segments.empty() && !TrimSpace(block.Text).empty()) said.push_back(llm::Message::User(block.Text));
  if (said.empty()) return;

  // One entry holds a whole turn, so dropping from the front removes tool calls together with
  // their results. The reference taken below stays valid because blocks_ itself does not change
  // until the next turn.
  blocks_.push_back(std::move(said));
  while (blocks_.size() > kKeptBlocks) blocks_.pop_front();
  std::vector<llm::Message>& mine = blocks_.back();

  ToolSet& set = s_.tools();
  auto instructions = set.Instructions(ctx);
  if (!instructions) {
    // The user's words stay in blocks_, so the next turn still sends them to the model.
    on_error_(instructions.error());
    return;
  }
  llm::GenerateOptions opts;
  opts.System = set.Preamble() + "\n\n" + *instructions;
  // The definitions are moved from, so Tools() has to hand out a new list on each call.
  for (ToolDef& d : set.Tools()) {
    opts.Tools.push_back(
        {.Name = std::move(d.Name), .Description = std::move(d.Description), .Schema = std::move(d.Schema)});
  }
  opts.Tools.push_back({.Name = std::string(kUndoTool),
                        .Description = "Undoes an earlier action of this session by its id.",
                        .Schema = UndoSchema()});

  // A round is one model call and the tools it asks for. The turn ends with the first answer that
  // has no calls, or quietly after kMaxRounds, with the last results kept for the next turn.
  for (int round = 0; round < kMaxRounds; ++round) {
    if (ctx.Err()) return;
    opts.Messages = messages();
    auto resp = client_.Call(ctx, opts);
    if (!resp) {
      if (!ctx.Err()) on_error_(resp.error());
      return;
    }
    // The answer is kept before its tools run, so that the next request shows the calls ahead of
    // their results.
    mine.push_back(resp->Message);
    std::vector<llm::ToolCall> calls = resp->Message.ToolCalls();
    if (calls.empty()) {
      if (resp->Finish == llm::Finish::kRefused) on_error_(ErrRefused);
      if (resp->Finish == llm::Finish::kBlocked) on_error_(ErrBlocked);
      return;
    }
    std::vector<llm::ToolResult> results;
    for (const llm::ToolCall& c : calls) {
      // Every call gets an answer, so the conversation stays well-formed;
      // once the session ends nothing more is run.
      json::Value answer = ctx.Err() ? ErrorAnswer(ctx.Err().message())
                                     : s_.executeCall(ctx, {.ID = c.ID, .Name = c.Name, .Args = c.Arguments}, segment);
      auto content = json::Encode(answer);
      results.push_back({.CallID = c.ID, .Name = c.Name, .Content = content ? *content : "{}"});
    }
    mine.push_back(llm::Message::ToolResults(std::move(results)));
  }
}

}  // namespace daze::voiceagent
