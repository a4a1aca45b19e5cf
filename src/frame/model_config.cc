// The assistants' model settings and their clients on the server.
#include "frame/model_config.h"

#include "base/core/text.h"

namespace daze::frame {

using namespace std::chrono_literals;

// Builds the settings in one place for every assistant here; the functions below differ only in
// the model, effort and limit they pass. The single provider test picks key, base URL and provider
// together, so they cannot come from different services.
llm::Config modelConfig(std::string_view model, std::string_view effort, std::chrono::milliseconds limit,
                        const processconfig::AI& ai) {
  const bool claude = llm::IsClaude(model);
  return llm::Config{
      .APIKey = std::string(TrimSpace(claude ? ai.anthropic_api_key : ai.openai_api_key)),
      .BaseURL = std::string(TrimSpace(claude ? ai.anthropic_base_url : ai.openai_base_url)),
      .Model = std::string(TrimSpace(model)),
      .Effort = std::string(TrimSpace(effort)),
      .Provider = claude ? "anthropic" : "responses",
      .Timeout = limit,
  };
}

llm::Config numberRangeModelConfig(const processconfig::Config& cfg) {
  return modelConfig(cfg.ai.model, "medium", 45s, cfg.ai);
}

llm::Config templateModelConfig(const processconfig::Config& cfg) {
  return modelConfig(cfg.ai.template_model, cfg.ai.template_effort, 120s, cfg.ai);
}

llm::Config importModelConfig(const processconfig::Config& cfg) {
  std::string_view model = TrimSpace(cfg.ai.import_model);
  // A value of nothing but white space counts as unset, because the test runs on the trimmed text.
  if (model.empty()) model = cfg.ai.model;
  std::string_view effort = TrimSpace(cfg.ai.import_effort);
  if (effort.empty()) effort = "high";
  return modelConfig(model, effort, 0ms, cfg.ai);
}

std::optional<llm::Client> modelClient(const llm::Config& model) {
  auto c = llm::New(Context::Background(), model);
  // The reason for the failure is dropped here; callers learn only that there is no client.
  if (!c) return std::nullopt;
  return std::move(*c);
}

voiceSettings voiceConfig(const processconfig::Config& cfg) {
  // The top-level key stays the OpenAI one even when the agent runs on a "claude-" model, whose
  // own key is in AgentConfig.
  voiceSettings v{
      .APIKey = std::string(TrimSpace(cfg.ai.openai_api_key)),
      .BaseURL = std::string(TrimSpace(cfg.ai.openai_base_url)),
      .AgentModel = std::string(TrimSpace(cfg.ai.agent_model)),
      .AgentConfig = modelConfig(cfg.ai.agent_model, "low", 45s, cfg.ai),
      .Language = std::string(TrimSpace(cfg.voice.language)),
      .AudioDir = std::string(TrimSpace(cfg.voice.audio_dir)),
  };
  // Made last, because it is built from the AgentConfig filled in above.
  v.Agent = modelClient(v.AgentConfig);
  return v;
}

std::optional<llm::Client> outboundClient(const processconfig::Config& cfg, const llm::Config& model) {
  // Decided before the client is constructed, so a barred instance never makes one.
  if (cfg.server.NoOutbound()) return std::nullopt;
  return modelClient(model);
}

}  // namespace daze::frame
