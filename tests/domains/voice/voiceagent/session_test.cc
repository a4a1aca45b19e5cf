// Creating sessions: settings, token, stored row.
#include <gtest/gtest.h>

#include <set>

#include "data/blob/blob.h"
#include "voice_fixture.h"

namespace daze::voiceagent::testing {
namespace {

// Checks what Create needs and what it leaves behind. Settings without a usable key or an agent
// are refused before a row is written. Otherwise Create returns a handle with the token, path,
// reference and expiry, and the tests read the row back through the store to compare the two. The
// key is trimmed before it counts, so "  k " is enough and a space with a tab is not.
TEST(Config, ConfiguredNeedsAKeyAndAnAgent) {
  struct Case {
    const char* key;
    bool agent;
    bool want;
  } cases[] = {
      {"k", true, true}, {"  k ", true, true}, {"", true, false}, {" \t", true, false}, {"k", false, false},
  };
  for (const Case& c : cases) {
    Config cfg{.APIKey = c.key};
    if (c.agent) cfg.Agent = llm::Client();
    EXPECT_EQ(cfg.Configured(), c.want) << "key=\"" << c.key << "\" agent=" << c.agent;
  }
}

using CreateTest = VoiceTest;

TEST_F(CreateTest, WithoutKeyOrAgentTheAssistantIsUnavailable) {
  Config no_key{.APIKey = " "};
  no_key.Agent = client_;
  // Made with New directly, because MakeServer fills in a missing agent and an empty key and would
  // hide what is tested here.
  auto srv = New(no_key, store_, std::nullopt, nullptr);
  EXPECT_TRUE(Is(srv->Create(ctx_, {}).error(), ErrUnavailable));
  auto no_agent = New({.APIKey = "k"}, store_, std::nullopt, nullptr);
  auto h = no_agent->Create(ctx_, {});
  ASSERT_FALSE(h.ok());
  EXPECT_TRUE(Is(h.error(), ErrUnavailable));
  EXPECT_EQ(h.error().message(), "the voice assistant is unavailable");
  // A refused Create must leave no row behind.
  EXPECT_EQ(Scalar("SELECT count(*) FROM voice_session"), "0");
}

TEST_F(CreateTest, StoresTheSessionAndHandsOutTheTokenOnce) {
  std::string employee = NewEmployee("Berger");
  struct Case {
    CreateInput in;
    std::string scope;
    int64_t rate;
  } cases[] = {
      {{.Scope = "time", .WeekStart = "2026-03-02", .ActorID = employee, .SampleRate = 16000}, "time", 16000},
      {{.Scope = "protocol"}, "protocol", 24000},
      {{.Scope = "meeting", .SampleRate = -5}, "protocol", 24000},
      {{.Scope = "", .SampleRate = 0}, "protocol", 24000},
  };
  std::set<std::string> tokens;
  for (const Case& c : cases) {
    // The clock is read on both sides of the call, so the expiry can be checked as a range.
    const SysTime before = Now();
    auto h = srv_->Create(ctx_, c.in);
    const SysTime after = Now();
    ASSERT_TRUE(h.ok()) << h.error().message();
    // 43 characters from an alphabet of 64 hold up to 258 bits; the alphabet has no "=", so
    // padding would fail the next check.
    EXPECT_EQ(h->Token.size(), 43u);
    EXPECT_EQ(h->Token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << h->Token;
    // insert reports false for a token seen before; the set is also used for the search after the
    // loop.
    EXPECT_TRUE(tokens.insert(h->Token).second);
    EXPECT_TRUE(ids::IsCanonical(h->Session.ID));
    // Index 14 of a canonical UUID is its version digit, after eight digits, a dash, four digits
    // and a dash.
    EXPECT_EQ(h->Session.ID[14], '7') << h->Session.ID;
    EXPECT_EQ(h->WSPath, "/voice/" + h->Session.ID);
    EXPECT_EQ(h->Ref.ID, h->Session.ID);
    EXPECT_EQ(h->Ref.Scope, c.scope);
    EXPECT_EQ(h->Ref.WeekStart, c.in.WeekStart);
    EXPECT_EQ(h->Ref.ActorID, c.in.ActorID);
    // Four hours from the call, as the database keeps instants (microseconds).
    EXPECT_GE(h->ExpiresAt, std::chrono::floor<std::chrono::microseconds>(before) + std::chrono::hours(4));
    // No rounding is needed on this side, since cutting to microseconds can only lower the stored
    // instant.
    EXPECT_LE(h->ExpiresAt, after + std::chrono::hours(4));

    auto row = store_->Session(ctx_, h->Session.ID);
    ASSERT_TRUE(row.ok()) << row.error().message();
    EXPECT_EQ(*row, h->Session);
    EXPECT_EQ(row->Scope, c.scope);
    EXPECT_EQ(row->Status, "recording");
    EXPECT_EQ(row->AudioSampleRate, c.rate);
    EXPECT_EQ(row->TokenHash, blob::Sha256Hex(h->Token));
    EXPECT_EQ(row->TranscribeModel, "gpt-live-transcribe");
    // This name comes from the fixture's client; the transcribe model is not set there, so the
    // line above checks the default.
    EXPECT_EQ(row->AgentModel, "gpt-test");
    EXPECT_EQ(row->CreatedByID, c.in.ActorID);
    EXPECT_FALSE(row->EndedAt);
    auto by_hash = store_->SessionByTokenHash(ctx_, blob::Sha256Hex(h->Token));
    ASSERT_TRUE(by_hash.ok());
    EXPECT_EQ(by_hash->ID, h->Session.ID);
  }
  // The token itself is stored nowhere.
  for (const std::string& t : tokens) {
    // Searches the whole row as JSON text, so a token in any column would be found; strpos gives 0
    // when there is no match.
    EXPECT_EQ(
        Scalar("SELECT count(*) FROM voice_session WHERE strpos(row_to_json(voice_session)::text, '" + t + "') > 0"),
        "0");
  }
}

TEST_F(CreateTest, TokenLifetimeFromTheSettings) {
  auto srv = MakeServer({.TokenTTL = std::chrono::minutes(10)});
  const SysTime before = Now();
  auto h = srv->Create(ctx_, {});
  ASSERT_TRUE(h.ok()) << h.error().message();
  EXPECT_GE(h->ExpiresAt, std::chrono::floor<std::chrono::microseconds>(before) + std::chrono::minutes(10));
  // Rules out the default of four hours, which the lower bound alone would let through.
  EXPECT_LT(h->ExpiresAt, before + std::chrono::hours(1));
  // A negative lifetime falls back to the default.
  EXPECT_EQ(MakeServer({.TokenTTL = std::chrono::seconds(-1)})->config().TokenTTL, std::chrono::hours(4));
}

}  // namespace
}  // namespace daze::voiceagent::testing
