// The number-range assistant against the offline model service and the real
// numbering sandbox: the clarifying question, and jobs with their repairs,
// cancellation, slots, time limit and expiry.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "base/core/errors.h"
#include "domains/numbering/numberrangeai/numberrangeai.h"
#include "testlib/llmfake/llmfake.h"

namespace daze::numberrangeai {
namespace {

using namespace std::chrono_literals;
using llmfake::Answer;

// The tests run in one shared sandbox, as the daemon has one.
const TestRun& Sandbox() {
  static const TestRun* run =
      new TestRun(std::bind_front(&numbers::Numbering::RunTests, numbers::Numbering::New()));
  return *run;
}

constexpr std::string_view kRule = "var seq = bump(year);\\nreturn {name: year + \\\"-\\\" + pad(seq, 3), rank: seq};";

// A rule answer whose one test expects `want` as the first number of 2025.
std::string RuleAnswer(std::string_view want) {
  return fmt::format(
      R"({{"script":"{}","tests":[{{"name":"erste Nummer","code":"var a = generate({{issue_date: \"2025-01-10\"}});\nassert(a.name === \"{}\", a.name);"}}]}})",
      kRule, want);
}

class Assistant : public testing::Test {
 protected:
  void SetUp() override {
    auto s = llmfake::Service::Start();
    ASSERT_TRUE(s.ok()) << s.error().message();
    svc_ = std::move(*s);
    auto c = llm::New(Context::Background(),
                      {.APIKey = "k", .BaseURL = svc_->OpenAIBase(), .Model = "gpt-test", .Provider = "responses"});
    ASSERT_TRUE(c.ok()) << c.error().message();
    model_ = LLMClient{*c};
  }

  // Polls until the job is no longer running (at most a minute).
  static Job Settled(const Registry& r, const std::string& id) {
    const auto until = Clock::now() + 60s;
    for (;;) {
      std::optional<Job> j = r.Get(id);
      if (!j) return Job{.ID = id, .Status = "gone"};
      if (j->Status != "running" || Clock::now() > until) return *j;
      std::this_thread::sleep_for(20ms);
    }
  }

  static const Draft kDraft;
  std::unique_ptr<llmfake::Service> svc_;
  LLMClient model_;
};

const Draft Assistant::kDraft{.Description = "Jahr, Bindestrich, dreistellig",
                              .Kind = "invoice",
                              .State = json::Object{{"start", 1}}};

TEST_F(Assistant, ClarifyAsksOrHandsBackTheDraft) {
  const ClarifyInput in{.Conversation = {{"assistant", "Pro Jahr neu?"}, {"user", "Ja."}},
                        .Description = "Rechnungsnummern mit Jahr",
                        .Kind = "invoice",
                        .Turn = 1};
  svc_->Script(Answer::Say(R"({"question":"Wie viele Stellen?"})"));
  auto asked = model_.Clarify(Context::Background(), in);
  ASSERT_TRUE(asked.ok()) << asked.error().message();
  EXPECT_EQ(asked->Question, "Wie viele Stellen?");
  EXPECT_FALSE(asked->Draft.has_value());
  const llmfake::Seen seen = svc_->Requests().back();
  EXPECT_FALSE(seen.Output.is_null());
  EXPECT_NE(seen.Messages[0].Text.find("Pro Jahr neu?"), std::string::npos);

  svc_->Script(Answer::Say(R"({"question":null,"description":"  Jahr-Nummer, vierstellig ","state":{"n":1}})"));
  auto done = model_.Clarify(Context::Background(), in);
  ASSERT_TRUE(done.ok()) << done.error().message();
  EXPECT_FALSE(done->Question.has_value());
  ASSERT_TRUE(done->Draft.has_value());
  EXPECT_EQ(done->Draft->Description, "Jahr-Nummer, vierstellig");
  EXPECT_EQ(done->Draft->Kind, "invoice");
  EXPECT_EQ(done->Draft->State, json::Value(json::Object{{"n", 1}}));
  ASSERT_TRUE(done->Draft->Conversation.has_value());
  EXPECT_EQ(done->Draft->Conversation->size(), 2u);

  // A blank description keeps the person's; a state that is no object is {}.
  svc_->Script(Answer::Say(R"({"question":"","description":" ","state":[1]})"));
  done = model_.Clarify(Context::Background(), in);
  ASSERT_TRUE(done.ok()) << done.error().message();
  EXPECT_EQ(done->Draft->Description, "Rechnungsnummern mit Jahr");
  EXPECT_EQ(done->Draft->State, json::Value::EmptyObject());

  const struct {
    std::string reason, text;
  } stops[] = {{"refusal", "Nein."}, {"content_filter", "x"}};
  for (const auto& s : stops) {
    svc_->Script(Answer::Say(s.text, s.reason));
    auto r = model_.Clarify(Context::Background(), in);
    ASSERT_FALSE(r.ok()) << s.reason;
    EXPECT_TRUE(Is(r.error(), ErrUnusable)) << r.error().message();
  }
  svc_->Script(Answer::Say("Nein.", "refusal"));
  EXPECT_EQ(model_.Clarify(Context::Background(), in).error().message(),
            "the model gave no usable answer (finish \"refused\")");
  svc_->Script(Answer::Say("no json"));
  EXPECT_TRUE(Is(model_.Clarify(Context::Background(), in).error(), ErrUnusable));
}

TEST_F(Assistant, AJobWritesARuleWhoseTestsPassRepairingTwiceAtMost) {
  Registry r(model_, Sandbox());
  svc_->Script(Answer::Say(RuleAnswer("2025-001")));
  Job started = r.Start(kDraft, "");
  EXPECT_EQ(started.Status, "running");
  Job done = Settled(r, started.ID);
  EXPECT_EQ(done.Status, "done") << done.Error;
  EXPECT_EQ(done.Script, "var seq = bump(year);\nreturn {name: year + \"-\" + pad(seq, 3), rank: seq};");
  ASSERT_EQ(done.Tests.size(), 1u);
  EXPECT_EQ(done.Tests[0].Name, "erste Nummer");
  EXPECT_NE(svc_->Requests()[0].Messages[0].Text.find("Jahr, Bindestrich, dreistellig"), std::string::npos);

  // A failing test goes back to the model with its failure.
  svc_->Script(Answer::Say(RuleAnswer("2025-0001")));
  svc_->Script(Answer::Say(RuleAnswer("2025-001")));
  done = Settled(r, r.Start(kDraft, "project").ID);
  EXPECT_EQ(done.Status, "done") << done.Error;
  auto seen = svc_->Requests();
  ASSERT_EQ(seen.size(), 3u);
  const std::string& repair = seen[2].Messages.back().Text;
  EXPECT_NE(repair.find("\"erste Nummer\""), std::string::npos) << repair;
  EXPECT_NE(repair.find("2025-001"), std::string::npos) << repair;
  EXPECT_NE(seen[2].Messages[0].Text.find("Projekte"), std::string::npos) << "the kind given wins";

  // Still failing after two repairs; a rule without tests is no rule either.
  svc_->Script(Answer::Say(RuleAnswer("x")));
  svc_->Script(Answer::Say(R"({"script":"return 1;","tests":[]})"));
  svc_->Script(Answer::Say(RuleAnswer("y")));
  Job failed = Settled(r, r.Start(kDraft, "").ID);
  EXPECT_EQ(failed.Status, "failed");
  EXPECT_EQ(failed.Error.substr(0, 50), "the rule's tests still fail after 2 repairs: Test ") << failed.Error;
  EXPECT_TRUE(failed.Script.empty());
  EXPECT_EQ(svc_->Requests().size(), 6u);

  // The model's failure is the job's.
  svc_->Script(Answer::Fail(400, "", "bad request"));
  failed = Settled(r, r.Start(kDraft, "").ID);
  EXPECT_EQ(failed.Status, "failed");
  EXPECT_EQ(failed.Error, "model provider returned 400: bad request");
}

TEST_F(Assistant, JobsWaitForASlotAndCancelOnce) {
  Registry r(model_, Sandbox());
  for (int i = 0; i < 5; ++i) svc_->Script(Answer::Stalled());
  std::vector<std::string> ids;
  for (int i = 0; i < kSlots; ++i) ids.push_back(r.Start(kDraft, "").ID);
  ASSERT_TRUE(svc_->WaitRequests(kSlots));
  // A fifth job waits for a slot; cancelling one that holds one lets it in.
  ids.push_back(r.Start(kDraft, "").ID);
  EXPECT_EQ(r.Active(), kSlots);
  for (const std::string& id : ids) EXPECT_EQ(r.Get(id)->Status, "running");
  ASSERT_TRUE(r.Cancel(ids[0]));
  EXPECT_EQ(r.Get(ids[0])->Status, "canceled");
  EXPECT_FALSE(r.Cancel(ids[0]));
  EXPECT_FALSE(r.Cancel("0190d5a3-0000-7000-8000-000000000000"));
  ASSERT_TRUE(svc_->WaitRequests(5));
  for (size_t i = 1; i < ids.size(); ++i) EXPECT_TRUE(r.Cancel(ids[i]));
  // The registry's end waits for the canceled jobs' threads.
}

TEST_F(Assistant, AJobEndsAtItsTimeLimitAndFinishedJobsExpire) {
  std::atomic<int64_t> skew{0};
  auto now = [&] { return Clock::now() + std::chrono::seconds(skew.load()); };
  // Only a model that never answers meets the short limit.
  Registry r(model_, Sandbox(), 1s);
  r.Now = now;
  svc_->Script(Answer::Stalled());
  Job late = Settled(r, r.Start(kDraft, "").ID);
  EXPECT_EQ(late.Status, "failed");
  EXPECT_EQ(late.Error, "the assistant did not finish within 1s");

  // A job that finishes runs under the usual limit, so a slow machine
  // cannot turn it into a failure.
  Registry usual(model_, Sandbox());
  usual.Now = now;
  svc_->Script(Answer::Say(RuleAnswer("2025-001")));
  const std::string id = usual.Start(kDraft, "").ID;
  EXPECT_EQ(Settled(usual, id).Status, "done");
  skew = 599;
  EXPECT_TRUE(usual.Get(id).has_value());
  skew = 600;
  EXPECT_FALSE(usual.Get(id).has_value());
  EXPECT_FALSE(r.Get(late.ID).has_value());
  EXPECT_FALSE(usual.Cancel(id));
}

}  // namespace
}  // namespace daze::numberrangeai
