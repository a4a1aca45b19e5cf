// Configuration, retries and limits of one model call, against the offline
// model service.
#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "base/core/errors.h"
#include "services/llm/llm.h"
#include "testlib/llmfake/llmfake.h"

namespace daze::llm {
namespace {

using namespace std::chrono_literals;
using llmfake::Answer;

TEST(Config, ConfiguredNewAndProvider) {
  const struct {
    Config cfg;
    bool configured;
  } cases[] = {
      {{.APIKey = "k", .Model = "gpt-5"}, true},
      {{.APIKey = " \t ", .Model = "gpt-5"}, false},
      {{.APIKey = "k", .Model = ""}, false},
      {{.APIKey = "k", .Model = "  "}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.cfg.Configured(), c.configured) << c.cfg.APIKey << "/" << c.cfg.Model;
    auto client = New(Context::Background(), c.cfg);
    EXPECT_EQ(client.ok(), c.configured);
    if (!client.ok()) {
      EXPECT_EQ(client.error(), ErrNotConfigured);
      EXPECT_EQ(client.error().message(), "no model is configured");
    }
  }
  EXPECT_TRUE(IsClaude(" claude-haiku-5-5 "));
  EXPECT_FALSE(IsClaude("gpt-5"));
  EXPECT_FALSE(IsClaude("claude"));

  auto dflt = New(Context::Background(), {.APIKey = "k", .Model = "m"});
  ASSERT_TRUE(dflt.ok());
  EXPECT_EQ(dflt->config().Timeout, kDefaultCallLimit);
  auto own = New(Context::Background(), {.APIKey = "k", .Model = "m", .Timeout = 45s});
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(own->config().Timeout, 45s);
  EXPECT_TRUE(Is(Client().Generate(Context::Background(), {}).error(), ErrNotConfigured));

  // The provider picks the interface; anything unknown is chat completions.
  auto svc = llmfake::Service::Start();
  ASSERT_TRUE(svc.ok());
  const struct {
    std::string provider, base, wire;
  } providers[] = {
      {"anthropic", (*svc)->URL(), "anthropic"},
      {"responses", (*svc)->OpenAIBase() + "/", "responses"},
      {"openai", (*svc)->OpenAIBase(), "chat"},
      {"", (*svc)->OpenAIBase(), "chat"},
  };
  for (const auto& p : providers) {
    auto c = New(Context::Background(), {.APIKey = "k", .BaseURL = p.base, .Model = "m", .Provider = p.provider});
    ASSERT_TRUE(c.ok());
    (*svc)->Script(Answer::Say("hi"));
    auto res = c->Generate(Context::Background(), {.Messages = {Message::User("hello")}});
    ASSERT_TRUE(res.ok()) << p.provider << ": " << res.error().message();
    EXPECT_EQ((*svc)->Requests().back().Format, p.wire) << p.provider;
    EXPECT_EQ(res->Message.Text(), "hi");
  }
}

class Retries : public testing::Test {
 protected:
  void SetUp() override {
    auto s = llmfake::Service::Start();
    ASSERT_TRUE(s.ok()) << s.error().message();
    svc = std::move(*s);
  }

  Client Make(std::chrono::milliseconds limit = 0ms, std::string provider = "responses") {
    auto c = New(Context::Background(),
                 {.APIKey = "sk-secret-key",
                  .BaseURL = provider == "anthropic" ? svc->URL() : svc->OpenAIBase(),
                  .Model = "gpt-5",
                  .Provider = provider,
                  .Timeout = limit});
    EXPECT_TRUE(c.ok());
    return c.ok() ? *c : Client();
  }

  Result<Response> Ask(const Client& c, const Context& ctx = Context::Background()) {
    return c.Generate(ctx, {.System = "private system prompt", .Messages = {Message::User("private question")}});
  }

  std::unique_ptr<llmfake::Service> svc;
};

TEST_F(Retries, RetryAfterIsHonouredAndRateLimitsEndInTheirOwnError) {
  Client c = Make();
  svc->Script(Answer::Fail(429, "1"));
  svc->Script(Answer::Say("after the wait"));
  auto start = Clock::now();
  auto res = Ask(c);
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->Message.Text(), "after the wait");
  auto seen = svc->Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_GE(seen[1].At - seen[0].At, 1s);
  EXPECT_GE(Clock::now() - start, 1s);

  // Retry-After as an HTTP date three seconds ahead waits past the 1 s a
  // missing header would give.
  std::time_t at = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + 3s);
  char date[64];
  std::tm tm{};
  gmtime_r(&at, &tm);
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  svc->Script(Answer::Fail(503, date));
  svc->Script(Answer::Say("later"));
  res = Ask(c);
  ASSERT_TRUE(res.ok()) << res.error().message();
  seen = svc->Requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_GE(seen[3].At - seen[2].At, 2s);

  // Three 429s (with a wait of zero) use up the attempts.
  for (int i = 0; i < 3; ++i) svc->Script(Answer::Fail(429, "0", "slow down"));
  svc->Script(Answer::Say("not reached"));
  res = Ask(c);
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(Is(res.error(), ErrRateLimited)) << res.error().message();
  EXPECT_EQ(res.error().message(), "the model provider rate-limited the request");
  EXPECT_EQ(svc->Requests().size(), 7u);
}

TEST_F(Retries, ServerFaultsAndDroppedConnectionsAreRetriedOtherStatusesAreNot) {
  Client c = Make();
  svc->Script(Answer::Fail(529, "0"));
  svc->Script(Answer::Dropped());
  svc->Script(Answer::Say("third time"));
  auto res = Ask(c);
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->Message.Text(), "third time");
  EXPECT_EQ(svc->Requests().size(), 3u);

  // Exhausted server faults name the last status.
  for (int i = 0; i < 3; ++i) svc->Script(Answer::Fail(503, "0", "overloaded"));
  res = Ask(c);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().message(), "model provider returned 503: overloaded");
  EXPECT_EQ(svc->Requests().size(), 6u);

  // Another 4xx is answered at once, with the provider's message cut and
  // nothing of the key or the request.
  for (std::string provider : {"anthropic", "responses", "chat"}) {
    Client p = Make(0ms, provider);
    size_t before = svc->Requests().size();
    svc->Script(Answer::Fail(400, "", "bad request: " + std::string(2000, 'x')));
    svc->Script(Answer::Say("not reached"));
    res = Ask(p);
    ASSERT_FALSE(res.ok()) << provider;
    const std::string& msg = res.error().message();
    EXPECT_TRUE(msg.starts_with("model provider returned 400: bad request: xxx")) << msg;
    EXPECT_TRUE(msg.ends_with("...(truncated)")) << msg;
    EXPECT_LT(msg.size(), 600u);
    for (const char* secret : {"sk-secret-key", "private"}) EXPECT_EQ(msg.find(secret), std::string::npos) << msg;
    EXPECT_EQ(svc->Requests().size(), before + 1) << provider;
    (void)Ask(p);  // takes the unused answer
  }
}

TEST_F(Retries, AStalledAnswerFailsAfterTheLimitAndCancellationEndsAWait) {
  // The limit is the whole call's: a stall uses it up, and no second
  // attempt follows.
  Client c = Make(300ms);
  for (int i = 0; i < 3; ++i) svc->Script(Answer::Stalled());
  auto res = Ask(c);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().message(), "llm: the model did not answer within the time limit of 300ms");
  EXPECT_TRUE(Is(res.error(), ErrDeadlineExceeded));
  EXPECT_EQ(svc->Requests().size(), 1u);
  (void)Ask(c);  // take the two unused stalls
  (void)Ask(c);

  // A wait the provider asks for that would pass the budget is not waited
  // out: the provider's refusal is the answer, after one request.
  Client brief = Make(2000ms);
  svc->Script(Answer::Fail(503, "20", "overloaded"));
  svc->Script(Answer::Say("not reached"));
  size_t before = svc->Requests().size();
  res = Ask(brief);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().message(), "model provider returned 503: overloaded");
  EXPECT_EQ(svc->Requests().size(), before + 1);
  (void)Ask(brief);  // takes the unused answer

  // A fault that leaves time for a retry still gets it within the budget.
  svc->Script(Answer::Fail(503, "0"));
  svc->Script(Answer::Say("awake"));
  res = Ask(brief);
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->Message.Text(), "awake");

  // Cancelled while waiting out a Retry-After of 30 s, and while the
  // provider stalls: the call ends with the context's error, untried again.
  for (Answer a : {Answer::Fail(429, "30"), Answer::Stalled()}) {
    Client patient = Make();
    svc->Script(a);
    auto [ctx, cancel] = WithCancel(Context::Background());
    size_t before = svc->Requests().size();
    std::thread canceller([&, cancel = cancel] {
      if (svc->WaitRequests(before + 1)) cancel();
    });
    res = Ask(patient, ctx);
    canceller.join();
    ASSERT_FALSE(res.ok());
    EXPECT_TRUE(Is(res.error(), ErrCanceled)) << res.error().message();
    EXPECT_EQ(svc->Requests().size(), before + 1);
  }
}

// Call makes one model call and leaves the tool calls to the caller.
TEST_F(Retries, CallReturnsToolCallsWithoutRunningThem) {
  Client c = Make();
  svc->Script(Answer::Fail(500, "0"));
  svc->Script(Answer::Tools({{"c1", "undo_action", R"({"id":"7"})"}}));
  bool ran = false;
  auto res = c.Call(Context::Background(),
                    {.Messages = {Message::User("undo that")},
                     .Tools = {ToolDef{.Name = "undo_action",
                                       .Description = "Undoes an action.",
                                       .Schema = json::Object{{"type", "object"}},
                                       .Run = [&](const Context&, std::string_view) -> Result<json::Value> {
                                         ran = true;
                                         return json::Value();
                                       }}}});
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->Finish, Finish::kToolCalls);
  ASSERT_EQ(res->Message.ToolCalls().size(), 1u);
  EXPECT_EQ(res->Message.ToolCalls()[0].Arguments, R"({"id":"7"})");
  EXPECT_FALSE(ran);
  EXPECT_EQ(svc->Requests().size(), 2u);
}

}  // namespace
}  // namespace daze::llm
