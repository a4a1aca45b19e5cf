// Who may read and change a dictated week, with the employees' own tokens.
#include <string>

#include "../reckoning/worktime_api.h"
#include "frame/chain.h"

namespace daze::frame::test {
namespace {

// Checks over HTTP which employees may open, read and stop a dictated week. SetUp replaces the
// base fixture's server and handler chain with a pair configured for voice, then switches both
// capabilities on. The test opens one session as the dictator, sends a table of requests with four
// different tokens against it, and ends by turning time tracking off. The requests share that
// session, so their order matters.
class VoiceAccess : public WorktimeAPI {
 protected:
  void SetUp() override {
    WorktimeAPI::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the lines below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    // The same server with the keys of a voice core.
    processconfig::Config cfg = conf::Defaults<processconfig::Config>();
    cfg.services.holiday_base_url = fake_->URL();
    cfg.ai.openai_api_key = "sk-test";
    cfg.ai.openai_base_url = "http://127.0.0.1:9/v1";
    cfg.ai.agent_model = "gpt-test";
    const std::string secret(32, 'w');
    auto verifier = auth::NewAccessVerifier(secret);
    ASSERT_TRUE(verifier.ok());
    // The old chain was built around the old server, so it is let go before the assignment below
    // destroys that server.
    chain_ = nullptr;
    server_ = assembly::NewWithOptions(*pool_, "broker", blob::Store("blobs"), std::move(cfg));
    chain_ = auth::BearerMiddleware(std::make_shared<const auth::AccessVerifier>(*verifier),
                                    std::make_shared<const auth::AccessResolver>(*pool_))(HandlerForServer(*server_));
    auto row = orgsettings::UpsertMap(Context::Background(), server_->Q,
                                      {{"org.config", R"({"capabilities":{"timeTracking":true,"voiceAssistant":true}})"}});
    ASSERT_TRUE(row.ok()) << row.error().message();
  }
};

TEST_F(VoiceAccess, ADictatedWeekBelongsToItsDictator) {
  const Staff dictator = Employee({}), stranger = Employee({}), reader = Employee({"worktime:read"}),
              writer = Employee({"worktime:write"});
  // The employee refused here opens a time session in the next request, so projects:write is not
  // what admits someone to a dictated week.
  EXPECT_EQ(Get(dictator, "/v1/voice/capability").brief(), "403 missing claim projects:write");

  Answer created = Send(dictator, "POST", "/v1/voice/sessions", R"({"scope":"time","weekStart":"2026-06-01"})");
  ASSERT_EQ(created.status, 201) << created.detail();
  EXPECT_EQ(std::string(created.body.Get("session").Get("createdById").string_or("")), dictator.id);
  const std::string session = "/v1/voice/sessions/" + std::string(created.body.Get("session").Get("id").string_or(""));

  constexpr std::string_view kTheirs = "403 a dictated week belongs to the employee who dictated it";
  // Rows run from top to bottom on one session. The refused stops come first, then the writer's
  // stop succeeds, so the dictator's row also shows that stopping an already stopped session still
  // answers 200.
  const struct {
    std::string name;
    const Staff* who;
    std::string method, path, want;
  } cases[] = {
      {"dictator reads", &dictator, "GET", session, "200"},
      {"dictator lists", &dictator, "GET", session + "/actions", "200"},
      {"stranger reads", &stranger, "GET", session, std::string(kTheirs)},
      {"stranger transcript", &stranger, "GET", session + "/transcript", std::string(kTheirs)},
      {"stranger stops", &stranger, "POST", session + "/stop", std::string(kTheirs)},
      {"reader reads", &reader, "GET", session, "200"},
      {"reader stops", &reader, "POST", session + "/stop", std::string(kTheirs)},
      {"writer stops", &writer, "POST", session + "/stop", "200"},
      {"dictator stops", &dictator, "POST", session + "/stop", "200"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Send(*c.who, c.method, c.path).brief(), c.want) << c.name;
  }

  // With time tracking off not even the dictator gets through.
  auto off = orgsettings::UpsertMap(Context::Background(), server_->Q,
                                    {{"org.config", R"({"capabilities":{"timeTracking":false,"voiceAssistant":true}})"}});
  ASSERT_TRUE(off.ok());
  // The row was written straight to the settings, past the API, so the server is told to drop the
  // configuration it holds before the next request.
  server_->InvalidateOrgConfig();
  EXPECT_EQ(Get(dictator, session).brief(), "400 capability timeTracking is disabled");
  EXPECT_EQ(Send(dictator, "POST", session + "/stop").brief(), "400 capability timeTracking is disabled");
}

}  // namespace
}  // namespace daze::frame::test
