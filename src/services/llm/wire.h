// The wire formats behind Client: each turns one model call into a request
// body and the provider's answer back into a Response. The loop, retries and
// limits above them are shared.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/httpclient/httpclient.h"
#include "services/llm/llm.h"

namespace daze::llm::detail {

// One model call.
struct CallRequest {
  const std::string& System;
  const std::vector<Message>& Messages;
  const std::vector<ToolDef>& Tools;
  const std::optional<OutputSchema>& Output;
};

class Wire {
 public:
  virtual ~Wire() = default;
  // The name its answers carry as Message::Origin.
  virtual std::string_view Name() const = 0;
  virtual std::string URL(const Config& cfg) const = 0;
  virtual httpclient::Pairs Headers(const Config& cfg) const = 0;
  virtual std::string Encode(const Config& cfg, const CallRequest& req) const = 0;
  virtual Result<Response> Decode(const json::Value& answer, const CallRequest& req) const = 0;
};

std::unique_ptr<Wire> NewAnthropic();
std::unique_ptr<Wire> NewChat();
std::unique_ptr<Wire> NewResponses();

// The OpenAI base when none is configured.
inline constexpr std::string_view kOpenAIBase = "https://api.openai.com/v1";
// The headers of both OpenAI interfaces.
httpclient::Pairs BearerHeaders(const Config& cfg);
// The name of the output schema ("answer" when it has none).
std::string OutputName(const OutputSchema& out);

// The finish of a provider's stop reason (any of the three formats).
Finish FinishOf(std::string_view reason);
// The base URL without trailing slashes, or `fallback` when blank.
std::string BaseOr(const std::string& base, std::string_view fallback);
// The text of a tool call's argument object as JSON ("{}" when absent).
std::string ArgumentsText(const json::Value& input);
// The arguments' text as a value; an object that does not parse is sent as
// an empty one, the model's own text kept nowhere else.
json::Value ArgumentsValue(std::string_view text);
// The configured effort, trimmed and lower-cased ("" for none).
std::string EffortOf(const Config& cfg);

}  // namespace daze::llm::detail
