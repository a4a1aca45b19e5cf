// The assistants' model settings and the clients the server builds from them.
#include "frame/model_config.h"
#include "fixture.h"

namespace daze::frame::test {
namespace {

using namespace std::chrono_literals;

// Defaults plus a key and a base URL for both providers, each padded with blanks, a tab or a
// newline. The padding makes every expected value below a check of trimming too: " sk-openai " has
// to arrive as "sk-openai".
processconfig::Config Keys() {
  auto cfg = conf::Defaults<processconfig::Config>();
  cfg.ai.openai_api_key = " sk-openai ";
  cfg.ai.openai_base_url = " http://openai.test/v1 ";
  cfg.ai.anthropic_api_key = "\tsk-anthropic\n";
  cfg.ai.anthropic_base_url = " http://anthropic.test ";
  return cfg;
}

// Each row starts from Keys(), changes the AI settings and compares all six fields of the
// resulting llm::Config. Nothing in a row names a provider: "gpt-5" has to lead to the OpenAI key
// and URL, "claude-sonnet-5" to the Anthropic ones.
TEST(ModelConfig, TheFourAssistantsRows) {
  struct Want {
    std::string model, effort, provider, key, base;
    std::chrono::milliseconds limit;
  };
  const Want openai{"", "", "responses", "sk-openai", "http://openai.test/v1", 0ms};
  const Want claude{"", "", "anthropic", "sk-anthropic", "http://anthropic.test", 0ms};
  // Takes the row by value, so filling in model, effort and limit leaves the shared openai and
  // claude rows untouched.
  auto with = [](Want w, std::string model, std::string effort, std::chrono::milliseconds limit) {
    w.model = std::move(model);
    w.effort = std::move(effort);
    w.limit = limit;
    return w;
  };
  const struct {
    std::string name;
    // Works on the AI section before make builds the config. The voice rows wrap voiceConfig in a
    // lambda, because it returns a whole voiceSettings of which only AgentConfig is compared here.
    std::function<void(processconfig::AI&)> set;
    std::function<llm::Config(const processconfig::Config&)> make;
    Want want;
  } cases[] = {
      {"number ranges", [](processconfig::AI& a) { a.model = " gpt-5 "; }, numberRangeModelConfig,
       with(openai, "gpt-5", "medium", 45s)},
      {"number ranges on claude", [](processconfig::AI& a) { a.model = " claude-sonnet-5 "; }, numberRangeModelConfig,
       with(claude, "claude-sonnet-5", "medium", 45s)},
      {"template defaults", [](processconfig::AI&) {}, templateModelConfig,
       with(claude, "claude-haiku-5-5", "medium", 120s)},
      {"template configured",
       [](processconfig::AI& a) {
         a.template_model = "gpt-5-mini ";
         a.template_effort = " low";
       },
       templateModelConfig, with(openai, "gpt-5-mini", "low", 120s)},
      {"import falls back to the model", [](processconfig::AI& a) { a.model = "gpt-5"; }, importModelConfig,
       with(openai, "gpt-5", "high", 0ms)},
      {"import of its own",
       [](processconfig::AI& a) {
         // Both models are set to show precedence: the import's own model wins over a.model and
         // takes the provider with it, from OpenAI to Anthropic. The next row shows that blanks
         // count as unset, giving "gpt-5" and "high" again.
         a.model = "gpt-5";
         a.import_model = " claude-opus-5 ";
         a.import_effort = " medium ";
       },
       importModelConfig, with(claude, "claude-opus-5", "medium", 0ms)},
      {"import of blanks", [](processconfig::AI& a) { a.model = "gpt-5"; a.import_model = "  "; a.import_effort = " "; },
       importModelConfig, with(openai, "gpt-5", "high", 0ms)},
      {"voice agent", [](processconfig::AI& a) { a.agent_model = " claude-haiku-5-5"; },
       [](const processconfig::Config& c) { return voiceConfig(c).AgentConfig; },
       with(claude, "claude-haiku-5-5", "low", 45s)},
      {"voice agent without fallback", [](processconfig::AI& a) { a.model = "gpt-5"; },
       [](const processconfig::Config& c) { return voiceConfig(c).AgentConfig; }, with(openai, "", "low", 45s)},
  };
  for (const auto& c : cases) {
    // A fresh configuration per row, so no setting leaks into the next one.
    processconfig::Config cfg = Keys();
    c.set(cfg.ai);
    llm::Config got = c.make(cfg);
    EXPECT_EQ(got.Model, c.want.model) << c.name;
    EXPECT_EQ(got.Effort, c.want.effort) << c.name;
    EXPECT_EQ(got.Provider, c.want.provider) << c.name;
    EXPECT_EQ(got.APIKey, c.want.key) << c.name;
    EXPECT_EQ(got.BaseURL, c.want.base) << c.name;
    EXPECT_EQ(got.Timeout, c.want.limit) << c.name;
  }

  // The voice settings as a whole. The transcription side takes the OpenAI key and URL, and Agent
  // holds a client built for the agent's model.
  processconfig::Config cfg = Keys();
  cfg.ai.agent_model = "gpt-5-mini";
  cfg.voice.language = " de ";
  cfg.voice.audio_dir = " /var/audio ";
  voiceSettings v = voiceConfig(cfg);
  EXPECT_EQ(v.APIKey, "sk-openai");
  EXPECT_EQ(v.BaseURL, "http://openai.test/v1");
  EXPECT_EQ(v.AgentModel, "gpt-5-mini");
  EXPECT_EQ(v.Language, "de");
  EXPECT_EQ(v.AudioDir, "/var/audio");
  ASSERT_TRUE(v.Agent.has_value());
  EXPECT_EQ(v.Agent->config().Model, "gpt-5-mini");
  // The agent model stays configured, so the blank key alone must make the client disappear.
  cfg.ai.openai_api_key = " ";
  EXPECT_FALSE(voiceConfig(cfg).Agent.has_value());
}

using ModelClients = HandlersTest;

TEST_F(ModelClients, KeptOnlyWhenTheirModelIsConfigured) {
  const struct {
    std::string name;
    // Receives the whole configuration, unlike the table above, since one row also changes the
    // server section.
    std::function<void(processconfig::Config&)> set;
    bool number, tmpl, import, voice;
  } cases[] = {
      {"no keys", [](processconfig::Config& c) { c.ai = conf::Defaults<processconfig::Config>().ai; c.ai.model = "gpt-5"; },
       false, false, false, false},
      {"keys without models", [](processconfig::Config& c) { c.ai.template_model = ""; }, false, false, false, false},
      {"keys and the default template model", [](processconfig::Config&) {}, false, true, false, false},
      {"every model",
       [](processconfig::Config& c) {
         // No import model is set, so the import client comes from this fallback. The template
         // client comes from the default template model.
         c.ai.model = "gpt-5";
         c.ai.agent_model = "gpt-5-mini";
       },
       true, true, true, true},
      {"the Anthropic key missing",
       [](processconfig::Config& c) {
         // The template default is a Claude model as well, and the import falls back to ai.model,
         // so three clients go. The voice agent needs just the OpenAI key and stays.
         c.ai.anthropic_api_key = "";
         c.ai.model = "claude-sonnet-5";
         c.ai.agent_model = "gpt-5-mini";
       },
       false, false, false, true},
      {"a throwaway copy sends nothing",
       [](processconfig::Config& c) {
         // modelClient sees only an llm::Config and cannot know about the copy. outboundClient
         // also gets cfg and withholds its client, although key and model are present.
         c.server.copy = true;
         c.ai.model = "gpt-5";
         c.ai.agent_model = "gpt-5-mini";
       },
       true, true, false, false},
  };
  for (const auto& c : cases) {
    processconfig::Config cfg = Keys();
    c.set(cfg);
    EXPECT_EQ(modelClient(numberRangeModelConfig(cfg)).has_value(), c.number) << c.name;
    const std::optional<llm::Client> tmpl = modelClient(templateModelConfig(cfg));
    EXPECT_EQ(tmpl.has_value(), c.tmpl) << c.name;
    // The import planner's and the voice agent's only where outbound traffic is allowed.
    const std::optional<llm::Client> import = outboundClient(cfg, importModelConfig(cfg));
    EXPECT_EQ(import.has_value(), c.import) << c.name;
    EXPECT_EQ(outboundClient(cfg, voiceConfig(cfg).AgentConfig).has_value(), c.voice) << c.name;
    if (tmpl) {
      EXPECT_EQ(tmpl->config().Timeout, 120s) << c.name;
    }
    if (import) {
      // importModelConfig leaves Timeout at 0ms, which the client has to turn into the default
      // limit rather than keep as zero.
      EXPECT_EQ(import->config().Timeout, llm::kDefaultCallLimit) << c.name;
      EXPECT_EQ(import->config().Effort, "high") << c.name;
    }
  }
}

}  // namespace
}  // namespace daze::frame::test
