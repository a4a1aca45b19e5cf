// The OpenAI Responses interface: POST {base}/responses.
#include "base/core/base64.h"
#include "base/core/text.h"
#include "base/json/writer.h"
#include "base/logsafe/logsafe.h"
#include "services/llm/wire.h"

namespace daze::llm::detail {
namespace {

// Builds the JSON body of one model call and reads the provider's answer back into a Response.
// Encode writes the settings and hands each message to WriteItems, while Decode turns each output
// item into one Part and derives the finish. The two meet in Part::Raw: Decode stores the whole
// item there, and WriteItems sends it back unchanged when the message's Origin equals Name(). The
// class has no fields, so calls share no state through it.
class Responses : public Wire {
 public:
  std::string_view Name() const override { return "responses"; }

  std::string URL(const Config& cfg) const override { return BaseOr(cfg.BaseURL, kOpenAIBase) + "/responses"; }

  httpclient::Pairs Headers(const Config& cfg) const override { return BearerHeaders(cfg); }

  std::string Encode(const Config& cfg, const CallRequest& req) const override {
    std::string out;
    json::Writer w(&out);
    w.BeginObject().Field("model", TrimSpace(cfg.Model));
    if (!req.System.empty()) w.Field("instructions", req.System);
    w.Key("input").BeginArray();
    // One message can become several input items, because each part is written as an item of its
    // own.
    for (const Message& m : req.Messages) WriteItems(w, m);
    w.EndArray();
    if (!req.Tools.empty()) {
      w.Key("tools").BeginArray();
      for (const ToolDef& t : req.Tools) {
        w.BeginObject().Field("type", "function").Field("name", t.Name).Field("description", t.Description);
        w.Field("parameters", t.Schema).EndObject();
      }
      w.EndArray();
    }
    // With a blank effort the whole "reasoning" object is left out rather than sent empty.
    if (std::string effort = EffortOf(cfg); !effort.empty()) {
      w.Key("reasoning").BeginObject().Field("effort", effort).EndObject();
    }
    if (req.Output) {
      w.Key("text").BeginObject().Key("format").BeginObject().Field("type", "json_schema");
      w.Field("name", OutputName(*req.Output));
      w.Field("schema", req.Output->Schema).EndObject().EndObject();
    }
    w.EndObject();
    return out;
  }

  Result<Response> Decode(const json::Value& answer, const CallRequest&) const override {
    const json::Array* output = answer.Get("output").as_array();
    if (!output) return Error::New("no output");
    // An answer without a status counts as completed.
    std::string_view status = answer.Get("status").string_or("completed");
    if (status == "failed") {
      return Error::New("the model failed: " + logsafe::Cut(answer.Get("error").Get("message").string_or("")));
    }
    Response res;
    res.Message.Role = Role::kAssistant;
    bool refused = false;
    for (const json::Value& item : *output) {
      std::string_view type = item.Get("type").string_or("");
      if (type == "message") {
        std::string text;
        // The conditional yields a temporary array that the loop keeps alive; content that is
        // missing or not an array gives no passes.
        for (const json::Value& c : item.Get("content").as_array() ? *item.Get("content").as_array() : json::Array{}) {
          std::string_view ctype = c.Get("type").string_or("");
          if (ctype == "output_text") text += c.Get("text").string_or("");
          if (ctype == "refusal") {
            refused = true;
            // The refusal's words join the text, so the caller can still show them.
            text += c.Get("refusal").string_or("");
          }
        }
        // All text pieces of the item become one part: "Hel" and "lo" give "Hello", while Raw
        // keeps them apart.
        res.Message.Parts.push_back({.Kind = Part::Kind::kText, .Text = std::move(text), .Raw = item});
      } else if (type == "function_call") {
        // The ID is call_id, the value a function_call_output must repeat; the item's other fields
        // survive in Raw.
        res.Message.Parts.push_back({.Kind = Part::Kind::kToolCall,
                                     .Call = {.ID = std::string(item.Get("call_id").string_or("")),
                                              .Name = std::string(item.Get("name").string_or("")),
                                              .Arguments = std::string(item.Get("arguments").string_or("{}"))},
                                     .Raw = item});
      } else {
        // Kept so that items such as reasoning go back with the next request.
        res.Message.Parts.push_back({.Kind = Part::Kind::kOpaque, .Raw = item});
      }
    }
    // A refusal outranks the status: an incomplete answer that holds one is still kRefused.
    if (refused) {
      res.Finish = Finish::kRefused;
    } else if (status == "incomplete") {
      std::string_view why = answer.Get("incomplete_details").Get("reason").string_or("");
      // Any reason but "content_filter", a missing one included, counts as the length limit.
      res.Finish = why == "content_filter" ? Finish::kBlocked : Finish::kLength;
    } else {
      res.Finish = FinishOf(status);
    }
    return res;
  }

 private:
  void WriteItems(json::Writer& w, const Message& m) const {
    const bool own = m.Origin == Name();
    for (const Part& p : m.Parts) {
      // Raw wins over the decoded fields, so a change to Text or Call in such a part does not
      // reach the model.
      if (own && !p.Raw.is_null()) {
        w.Write(p.Raw);
        continue;
      }
      switch (p.Kind) {
        case Part::Kind::kText:
          // Only assistant messages keep their role; text in a message of any other role goes out
          // as "user".
          w.BeginObject().Field("role", m.Role == Role::kAssistant ? "assistant" : "user");
          w.Field("content", p.Text).EndObject();
          break;
        case Part::Kind::kToolCall:
          w.BeginObject().Field("type", "function_call").Field("call_id", p.Call.ID).Field("name", p.Call.Name);
          w.Field("arguments", p.Call.Arguments).EndObject();
          break;
        case Part::Kind::kToolResult:
          w.BeginObject().Field("type", "function_call_output").Field("call_id", p.Result.CallID);
          // Without a picture the output is a plain string; with one it must be an array, text
          // first and then the image as a data URL.
          if (p.Result.PNG.empty()) {
            w.Field("output", p.Result.Content).EndObject();
            break;
          }
          w.Key("output").BeginArray();
          w.BeginObject().Field("type", "input_text").Field("text", p.Result.Content).EndObject();
          w.BeginObject().Field("type", "input_image");
          w.Field("image_url", "data:image/png;base64," + base64::EncodeStd(p.Result.PNG)).EndObject();
          w.EndArray().EndObject();
          break;
        case Part::Kind::kOpaque:
          break;  // another provider's reasoning
      }
    }
  }
};

}  // namespace

std::unique_ptr<Wire> NewResponses() { return std::make_unique<Responses>(); }

}  // namespace daze::llm::detail
