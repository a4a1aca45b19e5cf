// Pieces the three wire formats share.
#include "services/llm/wire.h"

#include "base/core/text.h"

namespace daze::llm::detail {

// Small stateless helpers that bring settings, stop reasons and tool arguments into the forms the
// wire formats use. Blank or unusable input falls back to a default instead of an error, and an
// unknown stop reason counts as a complete answer.
Finish FinishOf(std::string_view reason) {
  if (reason == "max_tokens" || reason == "length" || reason == "incomplete" || reason == "max_output_tokens") {
    return Finish::kLength;
  }
  if (reason == "refusal") return Finish::kRefused;
  if (reason == "content_filter") return Finish::kBlocked;
  if (reason == "tool_use" || reason == "tool_calls") return Finish::kToolCalls;
  // "end_turn", "stop", "stop_sequence", "completed" and whatever a provider
  // adds later: the answer is there.
  return Finish::kComplete;
}

httpclient::Pairs BearerHeaders(const Config& cfg) {
  return {{"Authorization", "Bearer " + std::string(TrimSpace(cfg.APIKey))}, {"Content-Type", "application/json"}};
}

std::string OutputName(const OutputSchema& out) { return out.Name.empty() ? std::string("answer") : out.Name; }

std::string BaseOr(const std::string& base, std::string_view fallback) {
  std::string_view b = TrimSpace(base);
  // The fallback goes through the slash trimming too, so callers can append a path that starts
  // with "/".
  if (b.empty()) b = fallback;
  while (b.ends_with('/')) b.remove_suffix(1);
  return std::string(b);
}

std::string ArgumentsText(const json::Value& input) {
  if (input.is_null()) return "{}";
  auto s = json::Encode(input);
  // Arguments that cannot be encoded also become an empty object.
  return s ? *s : std::string("{}");
}

json::Value ArgumentsValue(std::string_view text) {
  auto v = json::Parse(text);
  // Valid JSON of another kind, such as [1], is replaced by {} as well.
  if (v && v->is_object()) return std::move(*v);
  return json::Value::EmptyObject();
}

std::string EffortOf(const Config& cfg) { return ToLowerASCII(TrimSpace(cfg.Effort)); }

}  // namespace daze::llm::detail
