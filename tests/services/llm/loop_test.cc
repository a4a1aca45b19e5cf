// The model client against the offline model service, in each wire format:
// the tool-calling loop, finish reasons, effort, output schemas.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/core/errors.h"
#include "services/llm/llm.h"
#include "testlib/llmfake/llmfake.h"

namespace daze::llm {
namespace {

using namespace std::chrono_literals;
using llmfake::Answer;

// One row per wire format; every TEST_P below runs once for each.
struct Format {
  std::string provider;  // as configured
  std::string wire;      // as the fake names it
  std::string model;
  // Chooses the service's plain URL over its OpenAI base in Cfg.
  bool anthropic_base;
};

// The wire names also serve as keys of the expectation maps in the tests, which look them up with
// at(), so a new row needs an entry in each of those maps.
const Format kFormats[] = {
    {"anthropic", "anthropic", "claude-sonnet-5", true},
    {"chat", "chat", "gpt-5-mini", false},
    {"responses", "responses", "gpt-5", false},
};

// GoogleTest accepts only unique names of letters, digits and underscores here, which limits what
// a wire name may contain.
std::string Name(const testing::TestParamInfo<Format>& info) { return info.param.wire; }

// Lets `n` parties through only once all of them have arrived; false when
// the others do not come within the limit.
class Barrier {
 public:
  // Good for one use: the count goes down and is never reset.
  explicit Barrier(int n) : left_(n) {}
  bool Arrive() {
    std::unique_lock<std::mutex> l(mu_);
    // The last party finds its own wait condition already true and passes without sleeping.
    if (--left_ == 0) cv_.notify_all();
    // The predicate covers both spurious wakeups and a notify that came before the wait. On
    // timeout its value is returned, so a lone arrival gets false after 60 s instead of hanging
    // the test.
    return cv_.wait_for(l, 60s, [&] { return left_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  int left_;
};

// Every property is a string and every one is required. Schema({"q"}) gives
// {"type":"object","properties":{"q":{"type":"string","description":"the q"}},"required":["q"]}.
json::Value Schema(std::initializer_list<const char*> required) {
  json::Value props = json::Value::EmptyObject();
  json::Array req;
  for (const char* k : required) {
    props.Set(k, json::Object{{"type", "string"}, {"description", std::string("the ") + k}});
    req.push_back(k);
  }
  return json::Object{{"type", "object"}, {"properties", props}, {"required", req}};
}

// What the tool does is entirely up to `run`. Description and schema are fixed, and the first test
// compares both with what the service received.
ToolDef Echo(std::string name, std::function<Result<json::Value>(const Context&, std::string_view)> run) {
  return ToolDef{.Name = std::move(name), .Description = "Looks something up.", .Schema = Schema({"q"}), .Run = run};
}

class Loop : public testing::TestWithParam<Format> {
 protected:
  // Each test gets its own service, so request counts start at zero. A failed ASSERT here keeps
  // the test body from running with a null svc.
  void SetUp() override {
    auto s = llmfake::Service::Start();
    ASSERT_TRUE(s.ok()) << s.error().message();
    svc = std::move(*s);
  }

  // The model name is padded with spaces, and the tests expect it to arrive without them.
  Config Cfg(std::string effort = "") const {
    const Format& f = GetParam();
    return Config{.APIKey = "sk-test-secret",
                  .BaseURL = f.anthropic_base ? svc->URL() : svc->OpenAIBase(),
                  .Model = " " + f.model + " ",
                  .Effort = std::move(effort),
                  .Provider = f.provider};
  }

  // ASSERT cannot be used in a function that returns a value, so a failure is recorded and an
  // empty Client returned; its calls then fail with an error.
  Client Make(Config cfg) const {
    auto c = New(Context::Background(), std::move(cfg));
    EXPECT_TRUE(c.ok()) << c.error().message();
    return c.ok() ? *c : Client();
  }

  // Some tests replace it midway. A client carries the URL of the service it was made for, so Make
  // has to follow each replacement.
  std::unique_ptr<llmfake::Service> svc;
};

TEST_P(Loop, TwoToolsRunAtOnceAndTheirResultsGoBackByCallID) {
  Client c = Make(Cfg());
  // Each tool waits here for the other. Run one after the other, the first would time out and
  // return an error, and the result checks further down would fail.
  Barrier both(2);
  std::vector<ToolDef> tools = {
      Echo("weather", [&](const Context&, std::string_view args) -> Result<json::Value> {
        if (!both.Arrive()) return Error::New("the other tool never ran alongside");
        return json::Value(json::Object{{"sky", "clear"}, {"args", std::string(args)}});
      }),
      Echo("time", [&](const Context&, std::string_view) -> Result<json::Value> {
        if (!both.Arrive()) return Error::New("the other tool never ran alongside");
        return json::Value("noon");
      }),
  };
  // The model calls "time" before "weather", the reverse of the order in which the tools are
  // declared. Results sorted by declaration would therefore be caught.
  svc->Script(Answer::Tools({{"call_b", "time", R"({"q":"now"})"}, {"call_a", "weather", R"({"q":"Wien"})"}}));
  svc->Script(Answer::Say("Clear at noon."));

  auto res = c.Generate(Context::Background(),
                        {.System = "You help with the site.", .Messages = {Message::User("Weather and time?")}, .Tools = tools});
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->Message.Text(), "Clear at noon.");
  EXPECT_EQ(res->Finish, Finish::kComplete);
  EXPECT_EQ(FinishName(res->Finish), "complete");

  auto seen = svc->Requests();
  ASSERT_EQ(seen.size(), 2u);
  // Both requests must carry the system prompt, model and full tool list, not just the first.
  for (const llmfake::Seen& s : seen) {
    EXPECT_EQ(s.Format, GetParam().wire);
    EXPECT_EQ(s.Model, GetParam().model);
    EXPECT_EQ(s.System, "You help with the site.");
    ASSERT_EQ(s.Tools.size(), 2u);
    EXPECT_EQ(s.Tools[0].Name, "weather");
    EXPECT_EQ(s.Tools[0].Description, "Looks something up.");
    EXPECT_EQ(s.Tools[0].Schema, Schema({"q"}));
    if (GetParam().wire == "anthropic") {
      EXPECT_EQ(s.Headers.Get("x-api-key"), "sk-test-secret");
      EXPECT_EQ(s.Headers.Get("anthropic-version"), "2023-06-01");
      // The request sets no token limit, so this is the client's own default.
      EXPECT_EQ(s.Body.Get("max_tokens").as_int64(), 32000);
    } else {
      EXPECT_EQ(s.Headers.Get("Authorization"), "Bearer sk-test-secret");
    }
  }
  // The second request carries the conversation: question, the model's two
  // calls, and both results in the model's order.
  const auto& msgs = seen[1].Messages;
  // Both results are expected in a single entry after the assistant's turn, whichever format is in
  // use.
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0].Role, "user");
  EXPECT_EQ(msgs[0].Text, "Weather and time?");
  EXPECT_EQ(msgs[1].Role, "assistant");
  ASSERT_EQ(msgs[1].Calls.size(), 2u);
  EXPECT_EQ(msgs[1].Calls[0].ID, "call_b");
  EXPECT_EQ(msgs[1].Calls[1].ID, "call_a");
  EXPECT_EQ(msgs[1].Calls[1].Name, "weather");
  ASSERT_EQ(msgs[2].Results.size(), 2u);
  // A tool's value is sent as JSON text, so the string noon arrives with its quotes.
  EXPECT_EQ(msgs[2].Results[0], (std::pair<std::string, std::string>{"call_b", R"("noon")"}));
  EXPECT_EQ(msgs[2].Results[1].first, "call_a");
  // Compared after parsing, so member order and spacing do not matter. The args member is itself a
  // string of JSON and needs a second parse.
  auto weather = json::Parse(msgs[2].Results[1].second);
  ASSERT_TRUE(weather.ok()) << msgs[2].Results[1].second;
  EXPECT_EQ(weather->Get("sky").string_or(""), "clear");
  EXPECT_EQ(json::Parse(weather->Get("args").string_or("")).value(), json::Parse(R"({"q":"Wien"})").value());
}

TEST_P(Loop, ToolErrorsInterruptsAndEndedContexts) {
  // A failing tool's text goes to the model and the loop goes on.
  {
    Client c = Make(Cfg());
    svc->Script(Answer::Tools({{"c1", "lookup", "{}"}}));
    svc->Script(Answer::Say("sorry"));
    auto res = c.Generate(Context::Background(),
                          {.Messages = {Message::User("go")},
                           .Tools = {Echo("lookup", [](const Context&, std::string_view) -> Result<json::Value> {
                             return Error::New("no such site");
                           })}});
    ASSERT_TRUE(res.ok()) << res.error().message();
    EXPECT_EQ(res->Message.Text(), "sorry");
    auto seen = svc->Requests();
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_EQ(seen[1].Messages.back().Results.size(), 1u);
    // The error text is wrapped as an object with an "error" member, so the model can tell a
    // failure from an ordinary result.
    EXPECT_EQ(json::Parse(seen[1].Messages.back().Results[0].second).value(),
              (json::Value(json::Object{{"error", "no such site"}})));
  }
  // An interrupt ends the generation at once: no further model call.
  {
    // A fresh service restarts the request count, so the check for exactly one request covers this
    // block alone.
    auto s = llmfake::Service::Start();
    ASSERT_TRUE(s.ok());
    svc = std::move(*s);
    Client c = Make(Cfg());
    svc->Script(Answer::Tools({{"c1", "finish", R"({"q":"x"})"}, {"c2", "lookup", "{}"}}));
    // Tools of one answer run at the same time on different threads, hence the atomic.
    std::atomic<int> lookups{0};
    auto res = c.Generate(
        Context::Background(),
        {.Messages = {Message::User("go")},
         .Tools = {Echo("finish",
                        [](const Context&, std::string_view) -> Result<json::Value> {
                          // The interrupt travels through the error channel, yet Generate
                          // succeeds: the object given here comes back as the response's Metadata,
                          // with Finish set to kInterrupted.
                          return Interrupt(json::Object{{"script", "ok"}});
                        }),
                   Echo("lookup", [&](const Context&, std::string_view) -> Result<json::Value> {
                     ++lookups;
                     return json::Value("x");
                   })}});
    ASSERT_TRUE(res.ok()) << res.error().message();
    EXPECT_EQ(res->Finish, Finish::kInterrupted);
    EXPECT_EQ(FinishName(res->Finish), "interrupted");
    EXPECT_EQ(res->Metadata, (json::Value(json::Object{{"script", "ok"}})));
    // The response keeps the model's message with both calls, not only the one that interrupted.
    EXPECT_EQ(res->Message.ToolCalls().size(), 2u);
    EXPECT_EQ(svc->Requests().size(), 1u);
    EXPECT_EQ(lookups.load(), 1);  // the calls of that answer all ran
    EXPECT_EQ(Interrupt({}).message(), "the tool ended the generation");
  }
  // An error after the context ended stops the generation with its error.
  {
    auto s = llmfake::Service::Start();
    ASSERT_TRUE(s.ok());
    svc = std::move(*s);
    Client c = Make(Cfg());
    svc->Script(Answer::Tools({{"c1", "stop", "{}"}}));
    // Were the loop to go on after the cancellation, this answer would make Generate succeed and
    // the test fail.
    svc->Script(Answer::Say("never asked"));
    auto [ctx, cancel] = WithCancel(Context::Background());
    auto res = c.Generate(ctx, {.Messages = {Message::User("go")},
                                .Tools = {Echo("stop", [&](const Context& tctx, std::string_view) -> Result<json::Value> {
                                  // Cancelling inside the tool means the context has ended by the
                                  // time the error is returned. That is the difference from the
                                  // first block, where the error went to the model; here it
                                  // becomes the result of Generate, and ErrCanceled is still found
                                  // through the wrapping.
                                  cancel();
                                  return Wrap(tctx.Err(), "lookup");
                                })}});
    ASSERT_FALSE(res.ok());
    EXPECT_TRUE(Is(res.error(), ErrCanceled)) << res.error().message();
    EXPECT_EQ(svc->Requests().size(), 1u);
  }
}

TEST_P(Loop, AModelThatKeepsAskingForToolsHitsTheTurnLimit) {
  Client c = Make(Cfg());
  for (int i = 0; i < 3; ++i) svc->Script(Answer::Tools({{"c" + std::to_string(i), "lookup", "{}"}}));
  auto res = c.Generate(Context::Background(),
                        {.Messages = {Message::User("loop")},
                         .Tools = {Echo("lookup", [](const Context&, std::string_view) -> Result<json::Value> {
                           return json::Value("again");
                         })},
                         .MaxTurns = 2});
  // MaxTurns counts rounds of tool calls, not requests. Answers c0 and c1 use up the two rounds;
  // the third request brings c2, which asks for yet another round and ends the call, so three
  // requests are seen.
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().message(), "exceeded maximum tool call iterations (2)");
  EXPECT_TRUE(Is(res.error(), ErrMaxTurns));
  EXPECT_EQ(svc->Requests().size(), 3u);
}

TEST_P(Loop, FinishReasons) {
  // The same outcome has a different name in each format: a length cut is "max_tokens", "length"
  // or "incomplete".
  const struct {
    std::map<std::string, std::string> reason;  // by wire format
    Finish want;
  } cases[] = {
      {{{"anthropic", "end_turn"}, {"chat", "stop"}, {"responses", "completed"}}, Finish::kComplete},
      {{{"anthropic", "max_tokens"}, {"chat", "length"}, {"responses", "incomplete"}}, Finish::kLength},
      {{{"anthropic", "refusal"}, {"chat", "refusal"}, {"responses", "refusal"}}, Finish::kRefused},
      {{{"anthropic", "content_filter"}, {"chat", "content_filter"}, {"responses", "content_filter"}},
       Finish::kBlocked},
  };
  Client c = Make(Cfg());
  for (const auto& tc : cases) {
    const std::string& reason = tc.reason.at(GetParam().wire);
    svc->Script(Answer::Say("partial answer", reason));
    auto res = c.Generate(Context::Background(), {.Messages = {Message::User("hi")}});
    // A cut, refused or blocked answer is still a successful call. Callers have to look at Finish,
    // and the text received so far is kept.
    ASSERT_TRUE(res.ok()) << reason << ": " << res.error().message();
    EXPECT_EQ(res->Finish, tc.want) << reason;
    EXPECT_EQ(res->Message.Text(), "partial answer") << reason;
  }
}

TEST_P(Loop, EffortAndStructuredAnswers) {
  // The complete effort value for one level, compared whole so that an extra or lost member is
  // noticed; the checks for the other levels read a single member.
  const std::map<std::string, std::string> high = {
      {"anthropic", R"({"type":"enabled","budget_tokens":16384})"},
      {"chat", R"("high")"},
      {"responses", R"({"effort":"high"})"},
  };
  // Only the anthropic format turns a level into a token budget; the other two pass the word on.
  const std::map<std::string, int64_t> budgets = {{"low", 1024}, {"medium", 4096}, {"high", 16384}};
  for (const auto& [effort, budget] : budgets) {
    // The padding must be gone from the value sent.
    Client c = Make(Cfg(" " + effort + " "));
    svc->Script(Answer::Tools({{"c1", "lookup", "{}"}}));
    svc->Script(Answer::Say("done"));
    auto res = c.Generate(Context::Background(),
                          {.Messages = {Message::User("think")},
                           .Tools = {Echo("lookup", [](const Context&, std::string_view) -> Result<json::Value> {
                             return json::Value(1);
                           })}});
    ASSERT_TRUE(res.ok()) << res.error().message();
    // All levels share one service, so the last request is the one that followed this round's tool
    // call.
    auto seen = svc->Requests();
    const json::Value& sent = seen.back().Effort;
    if (GetParam().wire == "anthropic") {
      EXPECT_EQ(sent.Get("budget_tokens").as_int64(), budget) << effort;
      // The thinking block of the first answer went back with its call.
      EXPECT_EQ(seen.back().ReasoningItems, 1) << effort;
    } else if (GetParam().wire == "chat") {
      EXPECT_EQ(sent.string_or(""), effort);
    } else {
      EXPECT_EQ(sent.Get("effort").string_or(""), effort);
      // As with anthropic, the first answer's reasoning has to be returned along with its tool
      // call.
      EXPECT_EQ(seen.back().ReasoningItems, 1) << effort;
    }
    if (effort == "high") {
      EXPECT_EQ(sent, json::Parse(high.at(GetParam().wire)).value());
    }
  }

  // A blank effort sends nothing; an output schema shapes the answer.
  Client c = Make(Cfg("  "));
  // Two required properties, so the comparison below also covers their order in the "required"
  // list.
  json::Value schema = Schema({"street", "city"});
  svc->Script(Answer::Say(R"({"street":"Ring 1","city":"Wien"})"));
  auto res = c.Generate(Context::Background(), {.Messages = {Message::User("address?")},
                                                .Output = OutputSchema{.Name = "address", .Schema = schema}});
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->Finish, Finish::kComplete);
  auto decoded = res->JSON();
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  EXPECT_EQ(decoded->Get("city").string_or(""), "Wien");
  // Copied, so it does not depend on the lifetime of what Requests() returns.
  const llmfake::Seen last = svc->Requests().back();
  EXPECT_TRUE(last.Effort.is_null()) << GetParam().wire;
  EXPECT_EQ(last.Output, schema);
  // The schema travels in its own field and must not show up as an extra tool.
  EXPECT_TRUE(last.Tools.empty());
}

TEST_P(Loop, APictureGoesBackWithItsToolResultWhereTheFormatCarriesOne) {
  Client c = Make(Cfg());
  // Bytes that are no valid text, as a PNG's are.
  const std::string png("\x89PNG\r\n\x1a\n\0\xff", 10);
  // Call runs no tool loop, so the assistant's turn is built by hand. The result below refers to
  // it through the same ID, "c1".
  Message call{.Role = Role::kAssistant,
               .Parts = {Part{.Kind = Part::Kind::kToolCall, .Call = {"c1", "screenshot", "{}"}}}};
  svc->Script(Answer::Say("looks fine"));
  auto res = c.Call(Context::Background(),
                    {.Messages = {Message::User("look"), call,
                                  Message::ToolResults({{.CallID = "c1", .Name = "screenshot",
                                                         .Content = R"({"page":1})", .PNG = png}})}});
  ASSERT_TRUE(res.ok()) << res.error().message();
  const llmfake::Seen seen = svc->Requests().back();
  ASSERT_EQ(seen.Messages.size(), 3u);
  const auto& tool = seen.Messages[2];
  ASSERT_EQ(tool.Results.size(), 1u);
  EXPECT_EQ(tool.Results[0].first, "c1");
  EXPECT_EQ(tool.Results[0].second, R"({"page":1})");
  // The chat format drops the picture without an error; the textual result checked above still
  // arrives.
  if (GetParam().wire == "chat") {
    EXPECT_TRUE(tool.Images.empty());
  } else {
    // All ten bytes must survive, the NUL and 0xff included. The string was built with an explicit
    // length because a plain literal would end at the NUL, after eight bytes.
    EXPECT_EQ(tool.Images, std::vector<std::string>{png});
  }
}

// Name supplies the last part of each test's name, as in Formats/Loop.FinishReasons/chat.
INSTANTIATE_TEST_SUITE_P(Formats, Loop, testing::ValuesIn(kFormats), Name);

}  // namespace
}  // namespace daze::llm
