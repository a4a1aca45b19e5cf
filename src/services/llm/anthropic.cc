// The Anthropic messages interface: POST {base}/v1/messages.
#include "base/core/base64.h"
#include "base/core/text.h"
#include "base/json/writer.h"
#include "services/llm/wire.h"

namespace daze::llm::detail {
namespace {

constexpr std::string_view kDefaultBase = "https://api.anthropic.com";
constexpr int64_t kMaxTokens = 32000;
constexpr std::string_view kOutputDescription = "Give your answer by calling this tool with it.";

// The thinking budget of an effort; 0 for none.
int64_t ThinkingBudget(std::string_view effort) {
  if (effort == "low") return 1024;
  if (effort == "medium") return 4096;
  if (effort == "high") return 16384;
  return 0;
}

class Anthropic : public Wire {
 public:
  std::string_view Name() const override { return "anthropic"; }

  std::string URL(const Config& cfg) const override { return BaseOr(cfg.BaseURL, kDefaultBase) + "/v1/messages"; }

  httpclient::Pairs Headers(const Config& cfg) const override {
    return {{"x-api-key", std::string(TrimSpace(cfg.APIKey))},
            {"anthropic-version", "2023-06-01"},
            {"Content-Type", "application/json"}};
  }

  std::string Encode(const Config& cfg, const CallRequest& req) const override {
    std::string out;
    json::Writer w(&out);
    w.BeginObject();
    w.Field("model", TrimSpace(cfg.Model)).Field("max_tokens", kMaxTokens);
    if (!req.System.empty()) w.Field("system", req.System);
    w.Key("messages").BeginArray();
    // Tool results travel as user turns; consecutive turns of one role are
    // merged, since the interface wants them alternating.
    std::string role;
    for (const Message& m : req.Messages) {
      std::string r = m.Role == Role::kAssistant ? "assistant" : "user";
      if (r != role) {
        if (!role.empty()) w.EndArray().EndObject();
        w.BeginObject().Field("role", r).Key("content").BeginArray();
        role = r;
      }
      WriteContent(w, m);
    }
    if (!role.empty()) w.EndArray().EndObject();
    w.EndArray();
    if (!req.Tools.empty() || req.Output) {
      w.Key("tools").BeginArray();
      for (const ToolDef& t : req.Tools) {
        w.BeginObject().Field("name", t.Name).Field("description", t.Description).Field("input_schema", t.Schema);
        w.EndObject();
      }
      if (req.Output) {
        w.BeginObject().Field("name", OutputName(*req.Output)).Field("description", kOutputDescription);
        w.Field("input_schema", req.Output->Schema).EndObject();
      }
      w.EndArray();
    }
    if (req.Output) {
      w.Key("tool_choice").BeginObject().Field("type", "tool").Field("name", OutputName(*req.Output)).EndObject();
    } else if (int64_t budget = ThinkingBudget(EffortOf(cfg))) {
      // A forced tool and thinking exclude each other: the structured answer
      // goes without thinking.
      w.Key("thinking").BeginObject().Field("type", "enabled").Field("budget_tokens", budget).EndObject();
    }
    w.EndObject();
    return out;
  }

  Result<Response> Decode(const json::Value& answer, const CallRequest& req) const override {
    const json::Array* content = answer.Get("content").as_array();
    if (!content) return Error::New("no content");
    Response res;
    res.Message.Role = Role::kAssistant;
    for (const json::Value& block : *content) {
      std::string_view type = block.Get("type").string_or("");
      if (type == "text") {
        res.Message.Parts.push_back({.Kind = Part::Kind::kText, .Text = std::string(block.Get("text").string_or("")),
                                     .Raw = block});
      } else if (type == "tool_use") {
        std::string name(block.Get("name").string_or(""));
        if (req.Output && name == OutputName(*req.Output)) {
          res.Message.Parts.push_back({.Kind = Part::Kind::kText, .Text = ArgumentsText(block.Get("input"))});
          continue;
        }
        res.Message.Parts.push_back({.Kind = Part::Kind::kToolCall,
                                     .Call = {.ID = std::string(block.Get("id").string_or("")),
                                              .Name = std::move(name),
                                              .Arguments = ArgumentsText(block.Get("input"))},
                                     .Raw = block});
      } else {
        res.Message.Parts.push_back({.Kind = Part::Kind::kOpaque, .Raw = block});
      }
    }
    res.Finish = FinishOf(answer.Get("stop_reason").string_or(""));
    return res;
  }

 private:
  void WriteContent(json::Writer& w, const Message& m) const {
    const bool own = m.Origin == Name();
    for (const Part& p : m.Parts) {
      if (own && !p.Raw.is_null()) {
        w.Write(p.Raw);
        continue;
      }
      switch (p.Kind) {
        case Part::Kind::kText:
          if (!p.Text.empty()) w.BeginObject().Field("type", "text").Field("text", p.Text).EndObject();
          break;
        case Part::Kind::kToolCall:
          w.BeginObject().Field("type", "tool_use").Field("id", p.Call.ID).Field("name", p.Call.Name);
          w.Field("input", ArgumentsValue(p.Call.Arguments)).EndObject();
          break;
        case Part::Kind::kToolResult:
          w.BeginObject().Field("type", "tool_result").Field("tool_use_id", p.Result.CallID);
          if (p.Result.PNG.empty()) {
            w.Field("content", p.Result.Content).EndObject();
            break;
          }
          w.Key("content").BeginArray();
          w.BeginObject().Field("type", "text").Field("text", p.Result.Content).EndObject();
          w.BeginObject().Field("type", "image").Key("source").BeginObject().Field("type", "base64");
          w.Field("media_type", "image/png").Field("data", base64::EncodeStd(p.Result.PNG)).EndObject().EndObject();
          w.EndArray().EndObject();
          break;
        case Part::Kind::kOpaque:
          break;  // another provider's reasoning
      }
    }
  }
};

}  // namespace

std::unique_ptr<Wire> NewAnthropic() { return std::make_unique<Anthropic>(); }

}  // namespace daze::llm::detail
