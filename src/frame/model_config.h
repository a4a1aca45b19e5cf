// The language-model settings of the assistants, from the configuration's
// "ai" section (and "voice" for the voice assistant).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "config/processconfig/processconfig.h"
#include "services/llm/llm.h"

namespace daze::frame {

// The settings of one model: a "claude-" model takes the Anthropic key and
// base URL and the provider "anthropic", any other the OpenAI ones and
// "responses". Model, effort, key and base URL are trimmed; a zero limit
// leaves the client's default.
llm::Config modelConfig(std::string_view model, std::string_view effort, std::chrono::milliseconds limit,
                        const processconfig::AI& ai);

// ai.model, "medium", 45 s.
llm::Config numberRangeModelConfig(const processconfig::Config& cfg);
// ai.template_model, ai.template_effort, 120 s.
llm::Config templateModelConfig(const processconfig::Config& cfg);
// ai.import_model (else ai.model), ai.import_effort (else "high"), the
// client's default limit.
llm::Config importModelConfig(const processconfig::Config& cfg);

// The voice assistant's settings: the realtime transcription service is
// always OpenAI's; the agent's model is ai.agent_model without fallback,
// "low", 45 s.
struct voiceSettings {
  std::string APIKey;
  std::string BaseURL;
  std::string AgentModel;
  llm::Config AgentConfig;
  // Absent when the agent's model cannot be made.
  std::optional<llm::Client> Agent;
  std::string Language;
  std::string AudioDir;
};
voiceSettings voiceConfig(const processconfig::Config& cfg);

// The client of one model, absent when it cannot be made.
std::optional<llm::Client> modelClient(const llm::Config& model);
// The client of one model, absent when it cannot be made or when the
// configuration's server section allows no outbound traffic.
std::optional<llm::Client> outboundClient(const processconfig::Config& cfg, const llm::Config& model);

}  // namespace daze::frame
