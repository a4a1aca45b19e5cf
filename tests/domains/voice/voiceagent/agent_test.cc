// The agent's turns: model calls, tool calls recorded as actions, errors.
#include <gtest/gtest.h>

#include "testlib/logcapture.h"
#include "voice_fixture.h"

namespace daze::voiceagent::testing {
namespace {

class AgentTest : public LiveTest {
 protected:
  void SetUp() override {
    LiveTest::SetUp();
    if (HasFatalFailure()) return;
    // The tests call the agent's turn directly on the session. Errors it reports end up in
    // errors_, so a test can tell them from tool failures, which go back to the model.
    agent_ = std::make_unique<agent>(client_, *live_.sess, [this](const Error& e) { errors_.push_back(e); });
  }

  std::string Sid() const { return live_.handle.Session.ID; }

  // The answers the model got for its calls in request i, by call id.
  std::vector<std::pair<std::string, std::string>> Answers(size_t i) {
    // Request i carries the answers to the calls the model made in the request before it. After
    // one turn with tool calls they are therefore in request 1.
    auto reqs = model_->Requests();
    // An empty list lets the caller's size check fail cleanly instead of reading past the end.
    if (i >= reqs.size() || reqs[i].Messages.empty()) return {};
    return reqs[i].Messages.back().Results;
  }

  std::unique_ptr<agent> agent_;
  std::vector<Error> errors_;
};

TEST_F(AgentTest, ABlockRunsTheModelsCallsInOrderAndRecordsThem) {
  // Both calls arrive in a single model answer; the second script entry is the closing text that
  // ends the turn.
  model_->Script(llmfake::Answer::Tools({{"c1", "raise", R"({"by":2})"}, {"c2", "raise", R"({"by":3})"}}));
  model_->Script(llmfake::Answer::Say("done"));
  // The middle segment is blank and must not become a message, hence two messages from three
  // segments.
  Block b = Said(Sid(), {"raise it by two", "  ", "and then by three"});
  agent_->turn(ctx_, b);
  EXPECT_TRUE(errors_.empty()) << errors_[0].message();

  auto reqs = model_->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The instructions show the counter as it was before the calls, since they are part of the
  // request that led to them.
  EXPECT_EQ(reqs[0].System, "You keep the counter of a site meeting.\n\nThe counter stands at 0.");
  std::vector<std::string> tools;
  for (const auto& t : reqs[0].Tools) tools.push_back(t.Name);
  EXPECT_EQ(tools, (std::vector<std::string>{"raise", "refuse", "note", "undo_action"}));
  ASSERT_EQ(reqs[0].Messages.size(), 2u);
  EXPECT_EQ(reqs[0].Messages[0].Text, "raise it by two");
  EXPECT_EQ(reqs[0].Messages[1].Text, "and then by three");

  EXPECT_EQ(Counter(), 5);
  auto actions = Actions(Sid());
  ASSERT_EQ(actions.size(), 2u);
  // The texts are compared as they are read back from the store, which puts a blank after each
  // colon although the model sent none. The second value is 5 because the calls run in order, 2
  // and then 3 more.
  struct Want {
    const char* request;
    const char* result;
  } want[] = {
      {R"({"by": 2})", R"({"refs": {"counter": "main"}, "payload": {"value": 2}})"},
      {R"({"by": 3})", R"({"refs": {"counter": "main"}, "payload": {"value": 5}})"},
  };
  auto answers = Answers(1);
  ASSERT_EQ(answers.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const auto& a = actions[i];
    EXPECT_EQ(a.Seq, static_cast<int64_t>(i));
    EXPECT_EQ(a.Tool, "raise");
    EXPECT_EQ(a.Status, "applied");
    EXPECT_EQ(a.Request, want[i].request);
    EXPECT_EQ(a.Result.value_or("<null>"), want[i].result);
    // Both actions point to the block's last segment, not to the sentence that asked for them.
    EXPECT_EQ(a.SegmentID, b.Segments.back().ID);
    EXPECT_FALSE(a.Error);
    EXPECT_EQ(answers[i].first, i == 0 ? "c1" : "c2");
    auto answer = json::Parse(answers[i].second);
    ASSERT_TRUE(answer.ok()) << answers[i].second;
    // The answer names the stored action, which gives the model the id it needs for a later
    // undo_action.
    EXPECT_EQ(answer->Get("actionId").string_or(""), a.ID);
    EXPECT_EQ(answer->Get("result").Get("value").as_int64(), i == 0 ? 2 : 5);
  }
  EXPECT_EQ(actions[0].Inverse.value_or(""), R"({"by": 2})");
  // Each action went to the session's browsers as it was stored.
  auto pushed = live_.Pushed();
  ASSERT_EQ(pushed.size(), 2u);
  EXPECT_EQ(pushed[0].ID, actions[0].ID);
  EXPECT_EQ(pushed[1].ID, actions[1].ID);
}

TEST_F(AgentTest, RefusedAndMalformedCallsAreStoredAsFailed) {
  // Arguments that cannot be parsed are stored as "{}", so the request column holds valid JSON. An
  // empty error in the table means that some error is needed but its wording is left open.
  struct Case {
    llmfake::Call call;
    std::string request;  // stored
    std::string error;    // stored and answered
  } cases[] = {
      {{"c1", "raise", "{oops"}, "{}", ""},
      {{"c2", "raise", ""}, "{}", "missing argument \"by\""},
      {{"c3", "raise", R"({"by":"two"})"}, R"({"by": "two"})", "argument \"by\" must be an integer"},
      {{"c4", "refuse", "{}"}, "{}", "the counter is locked"},
      {{"c5", "dig", R"({"deep":true})"}, R"({"deep": true})", "unknown tool \"dig\""},
  };
  std::vector<llmfake::Call> calls;
  for (const Case& c : cases) calls.push_back(c.call);
  model_->Script(llmfake::Answer::Tools(calls));
  model_->Script(llmfake::Answer::Say("sorry"));
  agent_->turn(ctx_, Said(Sid(), {"do odd things"}));

  EXPECT_EQ(Counter(), 0);
  auto actions = Actions(Sid());
  auto answers = Answers(1);
  // Five calls leave five rows and five answers; one bad call does not stop those after it, and
  // even an unknown tool is recorded.
  ASSERT_EQ(actions.size(), std::size(cases));
  ASSERT_EQ(answers.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const auto& a = actions[i];
    EXPECT_EQ(a.Tool, c.call.Name);
    EXPECT_EQ(a.Request, c.request) << c.call.ID;
    EXPECT_EQ(a.Status, "failed") << c.call.ID;
    // A failed action has neither result nor inverse, so nothing about it can be undone.
    EXPECT_FALSE(a.Result) << c.call.ID;
    EXPECT_FALSE(a.Inverse) << c.call.ID;
    ASSERT_TRUE(a.Error) << c.call.ID;
    if (!c.error.empty()) {
      EXPECT_EQ(*a.Error, c.error) << c.call.ID;
    }
    auto answer = json::Parse(answers[i].second);
    ASSERT_TRUE(answer.ok());
    // The model reads the same error text that was stored, but gets no action id it could try to
    // undo.
    EXPECT_EQ(answer->Get("error").string_or("<none>"), *a.Error) << c.call.ID;
    EXPECT_TRUE(answer->Get("actionId").is_null());
  }
  // Failing tools are part of the conversation and do not count as errors of the agent.
  EXPECT_TRUE(errors_.empty());
}

TEST_F(AgentTest, NoMoreThanThreeModelCallsPerBlock) {
  // Four answers are scripted but a block may use three, so the fourth stays queued for the next
  // turn.
  for (int i = 0; i < 4; ++i)
    model_->Script(llmfake::Answer::Tools({{"c" + std::to_string(i), "raise", R"({"by":1})"}}));
  agent_->turn(ctx_, Said(Sid(), {"keep raising"}));
  EXPECT_EQ(model_->Requests().size(), 3u);
  EXPECT_EQ(Counter(), 3);
  EXPECT_TRUE(errors_.empty());
  // The next block takes up where the last one ended.
  model_->Script(llmfake::Answer::Say("ok"));
  agent_->turn(ctx_, Said(Sid(), {"stop now"}));
  // The leftover answer raises the counter once more, from 3 to 4, and "ok" ends the turn. That
  // adds two requests to the first three.
  EXPECT_EQ(Counter(), 4);
  EXPECT_EQ(model_->Requests().size(), 5u);
}

TEST_F(AgentTest, TheModelsFailuresEndOnlyTheBlock) {
  struct Case {
    const char* what;
    std::vector<llmfake::Answer> answers;
    Error want;  // nil: only that some error was reported
  } cases[] = {
      {"rate limited",
       {llmfake::Answer::Fail(429, "0"), llmfake::Answer::Fail(429, "0"), llmfake::Answer::Fail(429, "0")},
       llm::ErrRateLimited},
      {"refused", {llmfake::Answer::Say("I will not", "refusal")}, {}},
      {"refused a bad request", {llmfake::Answer::Fail(400, "", "bad request")}, {}},
  };
  for (const Case& c : cases) {
    errors_.clear();
    for (const auto& a : c.answers) model_->Script(a);
    agent_->turn(ctx_, Said(Sid(), {c.what}));
    ASSERT_EQ(errors_.size(), 1u) << c.what;
    // An empty wanted error is false, so for those cases the count above is the whole check.
    if (c.want) {
      EXPECT_TRUE(Is(errors_[0], c.want)) << c.what << ": " << errors_[0].message();
    }
  }
  // The session goes on.
  errors_.clear();
  model_->Script(llmfake::Answer::Tools({{"c1", "raise", R"({"by":1})"}}));
  model_->Script(llmfake::Answer::Say("done"));
  agent_->turn(ctx_, Said(Sid(), {"raise it"}));
  EXPECT_TRUE(errors_.empty());
  // One raise gives 1, so none of the failed blocks changed the counter, and the session still
  // works after them.
  EXPECT_EQ(Counter(), 1);
}

TEST_F(AgentTest, FailingInstructionsSkipTheModel) {
  knobs_->instructions_fail = true;
  agent_->turn(ctx_, Said(Sid(), {"raise it"}));
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], ErrNoState);
  // The instructions are needed before a request can be made, so their failure leaves the model
  // unasked.
  EXPECT_TRUE(model_->Requests().empty());

  knobs_->instructions_fail = false;
  model_->Script(llmfake::Answer::Say("ok"));
  agent_->turn(ctx_, Said(Sid(), {"again"}));
  // The total is one because the failed block sent nothing; that single request carries both
  // blocks as messages.
  ASSERT_EQ(model_->Requests().size(), 1u);
  // What was said before is still part of the conversation.
  ASSERT_EQ(model_->Requests()[0].Messages.size(), 2u);
  EXPECT_EQ(model_->Requests()[0].Messages[0].Text, "raise it");
}

TEST_F(AgentTest, BlocksWithoutTextAskNothing) {
  agent_->turn(ctx_, Said(Sid(), {" ", "\n"}));
  // A block with no segments at all must be handled like one whose segments are blank. No answer
  // is scripted, as no request may be made.
  agent_->turn(ctx_, Block{});
  EXPECT_TRUE(model_->Requests().empty());
  EXPECT_TRUE(errors_.empty());
}

TEST_F(AgentTest, SwitchedOffMidSessionTheNextCallFailsAndWritesNothing) {
  model_->Script(llmfake::Answer::Tools({{"c1", "raise", R"({"by":1})"}}));
  model_->Script(llmfake::Answer::Say("ok"));
  agent_->turn(ctx_, Said(Sid(), {"raise it"}));
  // A false error means the scope is allowed.
  EXPECT_FALSE(srv_->Allowed(ctx_, "protocol"));
  knobs_->enabled = false;
  EXPECT_EQ(srv_->Allowed(ctx_, "protocol"), ErrSwitchedOff);
  model_->Script(llmfake::Answer::Tools({{"c2", "raise", R"({"by":1})"}}));
  model_->Script(llmfake::Answer::Say("ok"));
  // The same session goes on, so the switch has to be checked at the call itself and not just when
  // a session starts. The model is still asked, but its tool call is refused.
  agent_->turn(ctx_, Said(Sid(), {"raise it again"}));

  EXPECT_EQ(Counter(), 1);
  auto actions = Actions(Sid());
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[1].Status, "failed");
  EXPECT_EQ(actions[1].Error.value_or(""), "the voice assistant is switched off");
  // Each turn made two requests, so the second turn's tool answer is in the last of requests 0 to
  // 3.
  auto answer = json::Parse(Answers(3).at(0).second);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->Get("error").string_or(""), "the voice assistant is switched off");
}

TEST_F(AgentTest, TheModelUndoesAnActionOfItsSession) {
  model_->Script(llmfake::Answer::Tools({{"c1", "raise", R"({"by":4})"}}));
  model_->Script(llmfake::Answer::Say("ok"));
  agent_->turn(ctx_, Said(Sid(), {"raise it by four"}));
  auto first = Actions(Sid()).at(0);

  // Another session's action is out of reach.
  Live other = Start(*srv_);
  agent other_agent(client_, *other.sess, [](const Error&) {});
  model_->Script(llmfake::Answer::Tools({{"o1", "raise", R"({"by":10})"}}));
  model_->Script(llmfake::Answer::Say("ok"));
  other_agent.turn(ctx_, Said(other.handle.Session.ID, {"raise it by ten"}));
  auto foreign = Actions(other.handle.Session.ID).at(0);

  // Three undo calls in one answer: the session's own action, the other session's, and the first
  // one again after it has been undone.
  model_->Script(llmfake::Answer::Tools({{"c2", "undo_action", R"({"actionId":")" + first.ID + R"("})"},
                                         {"c3", "undo_action", R"({"actionId":")" + foreign.ID + R"("})"},
                                         {"c4", "undo_action", R"({"actionId":")" + first.ID + R"("})"}}));
  model_->Script(llmfake::Answer::Say("undone"));
  agent_->turn(ctx_, Said(Sid(), {"no, take that back"}));

  // The counter went to 4 and then 14; taking back the 4 leaves 10. Undoing the foreign action or
  // repeating the first undo would give another number.
  EXPECT_EQ(Counter(), 10);
  auto undone = store_->Action(ctx_, first.ID);
  ASSERT_TRUE(undone.ok());
  EXPECT_EQ(undone->Status, "undone");
  EXPECT_EQ(undone->UndoneBy.value_or(""), "ai");
  EXPECT_TRUE(undone->UndoneAt);
  EXPECT_EQ(store_->Action(ctx_, foreign.ID)->Status, "applied");

  auto actions = Actions(Sid());
  ASSERT_EQ(actions.size(), 4u);
  EXPECT_EQ(actions[1].Tool, "undo_action");
  EXPECT_EQ(actions[1].Status, "applied");
  // The undo is itself recorded as applied, but it cannot be undone in turn.
  EXPECT_FALSE(Undoable(actions[1]));
  EXPECT_EQ(actions[2].Status, "failed");
  EXPECT_EQ(actions[2].Error.value_or(""), "there is no action " + foreign.ID + " in this session");
  EXPECT_EQ(actions[3].Error.value_or(""), "this action cannot be undone");
  // Three turns of two requests each, the other session's included, put these answers in request
  // 5.
  auto answers = Answers(5);
  ASSERT_EQ(answers.size(), 3u);
  auto ok = json::Parse(answers[0].second);
  ASSERT_TRUE(ok.ok());
  // The outer id is that of the undo's own record, while the one inside the result names the
  // action taken back.
  EXPECT_EQ(ok->Get("actionId").string_or(""), actions[1].ID);
  EXPECT_EQ(ok->Get("result").Get("actionId").string_or(""), first.ID);
  // The undone action reached the browsers too.
  auto pushed = live_.Pushed();
  bool seen = false;
  // The action was pushed once when it was applied, so the id alone proves nothing; the status
  // must be "undone" as well.
  for (const auto& p : pushed) seen = seen || (p.ID == first.ID && p.Status == "undone");
  EXPECT_TRUE(seen);
}

TEST_F(AgentTest, AChangeThatCannotBeRecordedIsTakenBack) {
  // The capture has to exist before the turn, or the log line checked at the end would be missed.
  testlib::LogCapture log;
  knobs_->drop_session = true;
  model_->Script(llmfake::Answer::Tools({{"c1", "raise", R"({"by":7})"}}));
  model_->Script(llmfake::Answer::Say("ok"));
  agent_->turn(ctx_, Said(Sid(), {"raise it by seven"}));

  // The tool had already raised the counter by 7 when storing the action failed. Zero means the
  // change was reversed, so no change stays without a record.
  EXPECT_EQ(Counter(), 0);
  EXPECT_EQ(Scalar("SELECT count(*) FROM voice_action"), "0");
  EXPECT_TRUE(live_.Pushed().empty());
  auto answer = json::Parse(Answers(1).at(0).second);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->Get("error").string_or(""), "the change could not be recorded and was taken back");
  EXPECT_NE(log.Text().find("level=ERROR msg=\"voice action not stored\""), std::string::npos) << log.Text();
}

TEST_F(AgentTest, TheConversationKeepsTheLastThirtyBlocks) {
  for (int i = 0; i < 32; ++i) {
    // The last block makes a tool call, which shows that the limit counts blocks and not messages.
    if (i == 31) {
      model_->Script(llmfake::Answer::Tools({{"c", "note", "{}"}}));
    }
    model_->Script(llmfake::Answer::Say("ok " + std::to_string(i)));
    agent_->turn(ctx_, Said(Sid(), {"block " + std::to_string(i)}));
  }
  auto msgs = agent_->messages();
  // Thirty blocks; the last with its call and the call's answer.
  ASSERT_EQ(msgs.size(), 29u * 2 + 4);
  EXPECT_EQ(msgs.front().Text(), "block 2");
  EXPECT_EQ(msgs.back().Text(), "ok 31");
  auto reqs = model_->Requests();
  EXPECT_EQ(reqs.back().Messages.front().Text, "block 2");
  // The last request was sent before its closing answer existed, so it has one message fewer, 61.
  EXPECT_EQ(reqs.back().Messages.size(), 29u * 2 + 3);
}

}  // namespace
}  // namespace daze::voiceagent::testing
