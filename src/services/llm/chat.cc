// The OpenAI chat-completions interface: POST {base}/chat/completions.
#include "base/core/text.h"
#include "base/json/writer.h"
#include "services/llm/wire.h"

namespace daze::llm::detail {
namespace {

class Chat : public Wire {
 public:
  std::string_view Name() const override { return "chat"; }

  std::string URL(const Config& cfg) const override { return BaseOr(cfg.BaseURL, kOpenAIBase) + "/chat/completions"; }

  httpclient::Pairs Headers(const Config& cfg) const override { return BearerHeaders(cfg); }

  std::string Encode(const Config& cfg, const CallRequest& req) const override {
    std::string out;
    json::Writer w(&out);
    w.BeginObject().Field("model", TrimSpace(cfg.Model));
    w.Key("messages").BeginArray();
    if (!req.System.empty()) w.BeginObject().Field("role", "system").Field("content", req.System).EndObject();
    for (const Message& m : req.Messages) WriteMessage(w, m);
    w.EndArray();
    if (!req.Tools.empty()) {
      w.Key("tools").BeginArray();
      for (const ToolDef& t : req.Tools) {
        w.BeginObject().Field("type", "function").Key("function").BeginObject();
        w.Field("name", t.Name).Field("description", t.Description).Field("parameters", t.Schema);
        w.EndObject().EndObject();
      }
      w.EndArray();
    }
    if (std::string effort = EffortOf(cfg); !effort.empty()) w.Field("reasoning_effort", effort);
    if (req.Output) {
      w.Key("response_format").BeginObject().Field("type", "json_schema").Key("json_schema").BeginObject();
      w.Field("name", OutputName(*req.Output));
      w.Field("schema", req.Output->Schema).EndObject().EndObject();
    }
    w.EndObject();
    return out;
  }

  Result<Response> Decode(const json::Value& answer, const CallRequest&) const override {
    const json::Value& choice = answer.Get("choices").At(0);
    if (!choice.is_object()) return Error::New("no choices");
    const json::Value& msg = choice.Get("message");
    Response res;
    res.Message.Role = Role::kAssistant;
    if (const std::string* text = msg.Get("content").as_string(); text && !text->empty()) {
      res.Message.Parts.push_back({.Kind = Part::Kind::kText, .Text = *text});
    }
    if (const json::Array* calls = msg.Get("tool_calls").as_array()) {
      for (const json::Value& c : *calls) {
        res.Message.Parts.push_back(
            {.Kind = Part::Kind::kToolCall,
             .Call = {.ID = std::string(c.Get("id").string_or("")),
                      .Name = std::string(c.Get("function").Get("name").string_or("")),
                      .Arguments = std::string(c.Get("function").Get("arguments").string_or("{}"))}});
      }
    }
    res.Finish = FinishOf(choice.Get("finish_reason").string_or(""));
    if (const std::string* refusal = msg.Get("refusal").as_string(); refusal && !refusal->empty()) {
      res.Finish = Finish::kRefused;
      if (res.Message.Parts.empty()) res.Message.Parts.push_back({.Kind = Part::Kind::kText, .Text = *refusal});
    }
    return res;
  }

 private:
  static void WriteMessage(json::Writer& w, const Message& m) {
    if (m.Role == Role::kTool) {
      for (const Part& p : m.Parts) {
        if (p.Kind != Part::Kind::kToolResult) continue;
        w.BeginObject().Field("role", "tool").Field("tool_call_id", p.Result.CallID);
        w.Field("content", p.Result.Content).EndObject();
      }
      return;
    }
    w.BeginObject().Field("role", m.Role == Role::kAssistant ? "assistant" : "user");
    std::vector<ToolCall> calls = m.ToolCalls();
    std::string text = m.Text();
    if (text.empty() && !calls.empty()) {
      w.Key("content").Null();
    } else {
      w.Field("content", text);
    }
    if (!calls.empty()) {
      w.Key("tool_calls").BeginArray();
      for (const ToolCall& c : calls) {
        w.BeginObject().Field("id", c.ID).Field("type", "function").Key("function").BeginObject();
        w.Field("name", c.Name).Field("arguments", c.Arguments).EndObject().EndObject();
      }
      w.EndArray();
    }
    w.EndObject();
  }
};

}  // namespace

std::unique_ptr<Wire> NewChat() { return std::make_unique<Chat>(); }

}  // namespace daze::llm::detail
