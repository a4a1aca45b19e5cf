// The number-range assistant's operations over the API chain, against the
// offline model service: availability, the clarifying question, jobs, and
// the assistant's rate limit through the daemon's mount.
#include <thread>

#include "../../../frame/api.h"
#include "net/httpserver/public.h"
#include "testlib/llmfake/llmfake.h"

namespace daze::frame::test {
namespace {

using namespace std::chrono_literals;
using NumberScripted = llmfake::Answer;

// Both clarify paths use this body, and its parts can be traced in the replies: kind and
// conversation come back in the draft unchanged, while the description gives way to the one the
// model supplies.
constexpr std::string_view kClarify = R"({"conversation":[],"description":"Mit Jahr","kind":"invoice","turn":0})";
constexpr std::string_view kJob =
    R"({"draft":{"description":"Jahr und Nummer","kind":"invoice","state":{},"conversation":[{"role":"user","content":"Jahr"}]}})";
// A well-formed id that no test starts, so the status it gets depends only on whether a model is
// configured: 503 without one, 404 with one.
constexpr std::string_view kUnknownJob = "/v1/number-ranges/ai/jobs/0190d5a3-0000-7000-8000-000000000000";

// The model service starts for each test, but the server learns of it only through Configure(). A
// test that skips that call exercises a deployment without a model.
class NumberRangeAI : public APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the setup would carry on with a half-built fixture.
    if (HasFatalFailure()) return;
    auto s = llmfake::Service::Start();
    ASSERT_TRUE(s.ok()) << s.error().message();
    svc_ = std::move(*s);
  }
  void TearDown() override {
    // The server's jobs end before the model service goes.
    chain_ = nullptr;
    // The explicit reset is needed because svc_ belongs to this derived class and would otherwise
    // be destroyed before the inherited server_, while a job might still be calling it.
    server_.reset();
  }

  // Call this before the first request that needs a model, and only after SetUp, since the base
  // URL is taken from the running svc_.
  void Configure() {
    auto cfg = conf::Defaults<processconfig::Config>();
    cfg.ai.model = "gpt-test";
    cfg.ai.openai_api_key = "sk-test";
    cfg.ai.openai_base_url = svc_->OpenAIBase();
    Build(cfg);
  }

  // Polls the job until it is no longer running (at most a minute).
  Answer Settled(const std::string& id) {
    // Past this deadline the last answer is returned still "running", so the caller's status check
    // fails instead of the test hanging.
    const auto until = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      Answer a = Call("GET", "/v1/number-ranges/ai/jobs/" + id);
      // An answer other than 200, or a body without a status, also ends the polling and is left to
      // the caller to judge.
      if (a.status != 200 || a.body.Get("status").string_or("") != "running" ||
          std::chrono::steady_clock::now() > until) {
        return a;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  std::unique_ptr<llmfake::Service> svc_;
};

TEST_F(NumberRangeAI, WithoutAModelOnlyTheCapabilityAnswers) {
  Answer cap = Call("GET", "/v1/number-ranges/ai/capability");
  EXPECT_EQ(cap.status, 200);
  EXPECT_EQ(cap.body, json::Parse(R"({"available":false})").value());
  const struct {
    std::string method, path, body;
  } calls[] = {
      {"POST", "/v1/number-ranges/ai/clarify", std::string(kClarify)},
      {"POST", "/v1/number-ranges/ai/jobs", std::string(kJob)},
      {"GET", std::string(kUnknownJob), ""},
      {"DELETE", std::string(kUnknownJob), ""},
  };
  // Even the job lookups with an unknown id answer 503 here, so availability is decided before the
  // id is looked up.
  for (const auto& c : calls) {
    Answer a = Call(c.method, c.path, c.body);
    EXPECT_EQ(a.status, 503) << c.path;
    EXPECT_EQ(a.code(), "ai_unavailable") << c.path;
    EXPECT_EQ(a.detail(), "the OpenAI API key and model must be configured for this deployment");
  }
  // A malformed body is refused first.
  Answer bad = Call("POST", "/v1/number-ranges/ai/clarify", R"({"description":"x","kind":"nope","turn":0})");
  // 400 rather than 503, although no model is configured: validation comes ahead of the
  // availability check.
  EXPECT_EQ(bad.status, 400) << bad.detail();
  EXPECT_EQ(bad.code(), "validation_failed");
  bad = Call("POST", "/v1/number-ranges/ai/jobs", "{}");
  EXPECT_EQ(bad.status, 400) << bad.detail();
}

TEST_F(NumberRangeAI, ClarifyAnswersTheQuestionOrTheDraftAndAStoppedModelIsTheProvidersFault) {
  Configure();
  EXPECT_EQ(Call("GET", "/v1/number-ranges/ai/capability").body, json::Parse(R"({"available":true})").value());

  svc_->Script(NumberScripted::Say(R"({"question":"Wie viele Stellen?"})"));
  Answer a = Call("POST", "/v1/number-ranges/ai/clarify", std::string(kClarify));
  EXPECT_EQ(a.status, 200) << a.detail();
  EXPECT_EQ(a.body, json::Parse(R"({"draft":null,"question":"Wie viele Stellen?"})").value());

  // With a null question the reply becomes a draft: description and state are the model's, the
  // rest is the caller's.
  svc_->Script(NumberScripted::Say(R"({"question":null,"description":"Jahr-Nummer","state":{"b":1,"a":2}})"));
  a = Call("POST", "/v1/number-ranges/ai/clarify", std::string(kClarify));
  EXPECT_EQ(a.status, 200) << a.detail();
  EXPECT_EQ(a.body, json::Parse(R"({"draft":{"conversation":[],"description":"Jahr-Nummer","kind":"invoice",)"
                                R"("state":{"a":2,"b":1}},"question":null})")
                        .value());

  for (const char* reason : {"refusal", "content_filter"}) {
    svc_->Script(NumberScripted::Say("Nein.", reason));
    a = Call("POST", "/v1/number-ranges/ai/clarify", std::string(kClarify));
    EXPECT_EQ(a.status, 502) << reason;
    EXPECT_EQ(a.code(), "ai_provider_error") << reason;
    // The detail names the stop in its own words, in quotes: refusal becomes "refused" and
    // content_filter becomes "blocked". Wrapping one side in std::string compares the text, not
    // the pointers.
    EXPECT_NE(a.detail().find(reason == std::string("refusal") ? "\"refused\"" : "\"blocked\""), std::string::npos)
        << a.detail();
  }
}

TEST_F(NumberRangeAI, AJobRunsDetachedUntilItIsDoneOrCanceled) {
  Configure();
  // The rule must pass its own test before the job is done: for 2024-05-01 the first bump(year)
  // gives 1, pad makes it "01", and the name is "2024-01".
  svc_->Script(NumberScripted::Say(
      R"({"script":"return {name: year + \"-\" + pad(bump(year), 2), rank: 1};","tests":[{"name":"erste","code":"assert(generate({issue_date: \"2024-05-01\"}).name === \"2024-01\");"}]})"));
  Answer started = Call("POST", "/v1/number-ranges/ai/jobs", std::string(kJob));
  ASSERT_EQ(started.status, 202) << started.detail();
  EXPECT_EQ(started.body.Get("status").string_or(""), "running");
  // The 202 body shows the job before any result: script and error are null, but tests is already
  // an empty array.
  EXPECT_TRUE(started.body.Get("script").is_null());
  EXPECT_TRUE(started.body.Get("error").is_null());
  EXPECT_EQ(started.body.Get("tests"), json::Value::EmptyArray());
  const std::string id(started.body.Get("id").string_or(""));
  Answer done = Settled(id);
  EXPECT_EQ(done.body.Get("status").string_or(""), "done") << done.body.Get("error").string_or("");
  EXPECT_EQ(done.body.Get("script").string_or(""), R"(return {name: year + "-" + pad(bump(year), 2), rank: 1};)");
  EXPECT_EQ(done.body.Get("tests").At(0).Get("name").string_or(""), "erste");
  EXPECT_EQ(Call("DELETE", "/v1/number-ranges/ai/jobs/" + id).status, 404) << "a finished job cancels no more";

  // A stalled answer keeps the job running, so the DELETE below cannot race with its completion.
  svc_->Script(NumberScripted::Stalled());
  const std::string stalled(Call("POST", "/v1/number-ranges/ai/jobs", std::string(kJob)).body.Get("id").string_or(""));
  // The count covers the whole test: one request from the finished job and one from this one.
  // Waiting for the second means the cancel arrives during the model call.
  ASSERT_TRUE(svc_->WaitRequests(2));
  EXPECT_EQ(Call("DELETE", "/v1/number-ranges/ai/jobs/" + stalled).status, 204);
  // Canceling does not remove the job: it can still be read, while a second DELETE finds nothing
  // to cancel.
  Answer canceled = Call("GET", "/v1/number-ranges/ai/jobs/" + stalled);
  EXPECT_EQ(canceled.body.Get("status").string_or(""), "canceled");
  Answer again = Call("DELETE", "/v1/number-ranges/ai/jobs/" + stalled);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.code(), "not_found");
  EXPECT_EQ(Call("GET", std::string(kUnknownJob)).status, 404);
  EXPECT_EQ(Call("DELETE", std::string(kUnknownJob)).status, 404);
}

TEST_F(NumberRangeAI, TheEleventhClarifyOfABurstIsRateLimitedThroughTheMount) {
  router::Router r;
  httpserver::RootRoutes routes;
  routes.api = HandlerForServer(*server_);
  routes.authenticate = [this](http::Handler next) {
    return auth::OffMiddlewareFor([this](const Context&) { return actor; }, auth::Principal{})(std::move(next));
  };
  // A constant key puts all eleven requests on one caller's account.
  routes.rate_key = [](const http::Request&) { return std::string("caller"); };
  httpserver::MountRoot(r, std::move(routes));
  const http::Handler mount = r.AsHandler();
  auto clarify = [&] {
    auto req = http::Request::Make("POST", "/v1/number-ranges/ai/clarify");
    req->headers.Set("Content-Type", "application/json");
    req->body = http::Body(std::string(kClarify));
    http::Recorder rec;
    mount(rec, *req);
    // The response is returned by value, so it outlives the recorder, which is new for each call.
    return rec.response();
  };
  // Without a model every allowed request answers 503: the limiter counts
  // them all the same.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(clarify().status, 503) << i;
  http::Response limited = clarify();
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(json::Parse(limited.body).value().Get("code").string_or(""), "ai_rate_limited");
  EXPECT_FALSE(limited.headers.Get("Retry-After").empty());
}

}  // namespace
}  // namespace daze::frame::test
