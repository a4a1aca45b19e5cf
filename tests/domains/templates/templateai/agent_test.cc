// The template assistant against the offline model service, on the template
// service's draft and real typesetting workers (this binary in worker mode):
// the events of a turn, its tools, its limits and repair requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "base/core/errors.h"
#include "base/errors/errors.h"
#include "domains/templates/templateai/templateai.h"
#include "domains/templates/templateai/tools.h"
#include "domains/templates/templatedraft/templatedraft.h"
#include "print/builtins/builtin.h"
#include "print/printer/printer.h"
#include "testlib/dbtest.h"
#include "testlib/llmfake/llmfake.h"

namespace daze::templateai {
namespace {

using namespace std::chrono_literals;
using llmfake::Answer;

// Two paragraphs of an invoice template.
constexpr std::string_view kTemplate =
    R"({"body":[{"k":"para","id":"title","style":"title","spans":[{"k":"lit","text":"Honorarnote"}]},)"
    R"({"k":"para","id":"note","spans":[{"k":"lit","text":"Danke"}]}]})";
// Keeps the id note, so the same id still addresses the paragraph after the edit, and sending this
// node a second time changes nothing.
constexpr std::string_view kNewNote = R"({"k":"para","id":"note","spans":[{"k":"lit","text":"Vielen Dank!"}]})";
// A node that decodes but names a text style the theme does not have.
constexpr std::string_view kBadNote = R"({"k":"para","id":"note","style":"nope","spans":[{"k":"lit","text":"x"}]})";

// The node is spliced in as raw JSON, so it has to be a complete JSON value. The id goes between
// quotes without escaping. The summary comes back as the text of the step event.
std::string Args(std::string_view id, std::string_view node) {
  return fmt::format(R"({{"id":"{}","node":{},"summary":"Dank geändert"}})", id, node);
}

// Returns a value, so it cannot use ASSERT. A failure is recorded and the empty string returned,
// which lets the caller's comparison run on.
std::string Canonical(std::string_view json) {
  auto c = CanonicalTemplate(json);
  EXPECT_TRUE(c.ok()) << c.error().message();
  return c.ok() ? *c : "";
}

// The template with the note replaced.
std::string WithNote(std::string_view node) {
  auto doc = json::Parse(kTemplate).value();
  // Edits a copy of the body and sets it back whole. Index 1 is the note, index 0 the title.
  json::Array body = *doc.Get("body").as_array();
  body[1] = json::Parse(node).value();
  doc.Set("body", json::Value(std::move(body)));
  // Events carry the canonical form, so the expected text has to take it too before the two can be
  // compared as strings.
  return Canonical(json::Encode(doc).value());
}

// The database and pool are shared by the suite because they are costly to set up, while the model
// service and the recorded events belong to one test.
class AgentTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto db = dbtest::Migrated();
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(*db).release();
    auto pool = dbtest::OpenPool(*db_);
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    pool_ = std::move(*pool).release();
  }
  static void TearDownTestSuite() {
    // The pool goes first, since it was opened on the database deleted after it.
    delete pool_;
    delete db_;
  }

  void SetUp() override {
    // A fresh service for each test: request counts start at zero and no scripted answer is left
    // over from the test before.
    auto s = llmfake::Service::Start();
    ASSERT_TRUE(s.ok()) << s.error().message();
    svc_ = std::move(*s);
  }

  Agent Make(std::string provider = "anthropic") {
    // Anything but "anthropic" gets the OpenAI address and model name, which is how Make("chat")
    // reaches the chat completions side of the same service.
    const bool anthropic = provider == "anthropic";
    auto c = llm::New(Context::Background(), {.APIKey = "k",
                                              .BaseURL = anthropic ? svc_->URL() : svc_->OpenAIBase(),
                                              .Model = anthropic ? "claude-test" : "gpt-test",
                                              .Provider = provider});
    EXPECT_TRUE(c.ok()) << c.error().message();
    // After a failure already recorded above, a default client stands in, so that the error result
    // is not dereferenced.
    return Agent(c.ok() ? *c : llm::Client());
  }

  Error Run(const Agent& agent, std::vector<Message> messages = {{.Role = "user", .Text = "Bitte anpassen."}},
            std::string_view tpl = kTemplate, const Context& ctx = Context::Background()) {
    // Events hold one run only, but the requests seen by svc_ add up over all runs of a test.
    // Later expectations on request counts include the earlier runs.
    events_.clear();
    auto draft = templatedraft::Draft(doccore::TemplateService(*pool_, &printer_), "invoice", "");
    EXPECT_TRUE(draft.ok()) << draft.error().message();
    return agent.Run(ctx, **draft, [&](const Event& e) { events_.push_back(e); }, "invoice", tpl, messages);
  }

  std::vector<std::string> Types() const {
    std::vector<std::string> out;
    for (const Event& e : events_) out.push_back(e.Type);
    return out;
  }

  // The content of the tool results of the n-th request, in order.
  std::vector<std::string> Results(size_t n) const {
    std::vector<std::string> out;
    // Tool results travel in the last message of the request after the one that asked for them.
    // Results(1) therefore answers the tool calls of the first reply. A request that was not made
    // gives an empty list, so the comparison fails instead of reading out of range.
    auto seen = svc_->Requests();
    if (n >= seen.size() || seen[n].Messages.empty()) return out;
    for (const auto& [id, content] : seen[n].Messages.back().Results) out.push_back(content);
    return out;
  }

  static pgtest::Database* db_;
  static dbx::Pool* pool_;
  // Hands over the built-in mark's SVG under its hash, next to a null first argument.
  printer::Printer printer_{nullptr, {{builtins::MarkSHA(), std::string(builtins::MarkSVG())}}};
  std::unique_ptr<llmfake::Service> svc_;
  std::vector<Event> events_;
};

pgtest::Database* AgentTest::db_ = nullptr;
dbx::Pool* AgentTest::pool_ = nullptr;

// Template is embedded as JSON, so "{}" becomes an object and not a quoted string, while Text is
// encoded as a string with its angle brackets escaped.
TEST(Event, JSONLeavesOutEmptyMembersInItsOrder) {
  const struct {
    Event e;
    std::string want;
  } cases[] = {
      {{.Type = "done"}, R"({"type":"done"})"},
      {{.Type = "done", .Template = R"({"body":[]})"}, R"({"type":"done","template":{"body":[]}})"},
      {{.Type = "step", .Text = "a <b>", .Target = "n1", .Template = "{}"},
       R"({"type":"step","text":"a \u003cb\u003e","target":"n1","template":{}})"},
      {{.Type = "error", .Code = "invalid"}, R"({"type":"error","code":"invalid"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeEvent(c.e), c.want);
}

TEST(Tools, DecodersAgreeWithTheirSchemas) {
  auto check = [](const json::Value& schema, auto read) {
    json::Value full = json::Object{{"template", json::Object{}}, {"summary", "s"}, {"id", "x"},
                                    {"node", json::Object{}}, {"element", "e"}, {"page", 2}};
    // The reader notes which arguments a decoder asks for and how. These uses are then held
    // against the schema, so a decoder and its schema cannot drift apart unnoticed.
    llm::ArgReader r(full);
    read(r);
    return llm::CheckSchema(schema, r.uses());
  };
  // CheckSchema's result is an error, so false means that schema and decoder agree.
  EXPECT_FALSE(check(detail::NoArgs::Schema(), [](llm::ArgReader& r) { detail::NoArgs::Read(r); }));
  EXPECT_FALSE(check(detail::ReplaceTemplateArgs::Schema(),
                     [](llm::ArgReader& r) { detail::ReplaceTemplateArgs::Read(r); }));
  EXPECT_FALSE(check(detail::ReplaceNodeArgs::Schema(), [](llm::ArgReader& r) { detail::ReplaceNodeArgs::Read(r); }));
  EXPECT_FALSE(check(detail::ScreenshotArgs::Schema(), [](llm::ArgReader& r) { detail::ScreenshotArgs::Read(r); }));
}

TEST_F(AgentTest, RefusesWhatItCannotWorkOnBeforeAnyModelCall) {
  const struct {
    std::string name;
    std::vector<Message> messages;
    std::string tpl;
    std::string want;  // the error's text, or its beginning
  } cases[] = {
      {"last from the assistant", {{.Role = "user", .Text = "a"}, {.Role = "assistant", .Text = "b"}},
       std::string(kTemplate), "invalid assistant input: the last message must come from the user"},
      {"no message", {}, std::string(kTemplate), "invalid assistant input: the last message must come from the user"},
      {"unreadable JSON", {{.Role = "user", .Text = "a"}}, "{", "invalid assistant input: template: "},
      {"unknown kind", {{.Role = "user", .Text = "a"}}, R"({"body":[{"k":"nope"}]})",
       "invalid assistant input: template: "},
  };
  for (const auto& c : cases) {
    Error err = Run(Make(), c.messages, c.tpl);
    EXPECT_TRUE(Is(err, ErrInvalidInput)) << c.name;
    // Only the beginning is compared: the JSON cases stop after "template: ", which leaves the
    // wording of the parser's own message open.
    EXPECT_EQ(err.message().substr(0, c.want.size()), c.want) << c.name;
    EXPECT_TRUE(events_.empty()) << c.name;
  }
  // Checked once after the loop, this covers all four cases, since they share one service.
  EXPECT_TRUE(svc_->Requests().empty());
}

TEST_F(AgentTest, ATurnThatReplacesANodeReportsTextStepAndDoneWithTheTemplate) {
  Answer first = Answer::Tools({{"c1", "replace_node", Args("note", kNewNote)}});
  first.Text = "Ich ändere den Dank.";
  svc_->Script(first);
  svc_->Script(Answer::Say("Erledigt."));
  Error err = Run(Make(), {{.Role = "user", .Text = "Herzlicher", .Anchor = "note"}});
  ASSERT_FALSE(err) << err.message();

  // The first reply holds both text and a tool call, and its text is reported before the step. The
  // second reply calls no tool, which ends the turn.
  EXPECT_EQ(Types(), (std::vector<std::string>{"text", "step", "text", "done"}));
  ASSERT_EQ(events_.size(), 4u);
  EXPECT_EQ(events_[0].Text, "Ich ändere den Dank.");
  EXPECT_EQ(events_[1].Text, "Dank geändert");
  EXPECT_EQ(events_[1].Target, "note");
  // A step carries the whole template after the edit, not just the node that changed, and the
  // closing done repeats it.
  EXPECT_EQ(events_[1].Template, WithNote(kNewNote));
  EXPECT_EQ(events_[3].Template, WithNote(kNewNote));

  // The model heard what the person pointed at, and that its edit took.
  auto seen = svc_->Requests();
  ASSERT_EQ(seen.size(), 2u);
  // The person's own word, "Herzlicher", does not contain "note", so the match must come from what
  // the agent put around it.
  EXPECT_NE(seen[0].Messages[0].Text.find("note"), std::string::npos);
  EXPECT_EQ(Results(1), (std::vector<std::string>{R"({"changed":true,"problems":[]})"}));
}

TEST_F(AgentTest, EditsThatDoNotTakeLeaveTheCopyAndATurnWithoutChangeEndsWithABareDone) {
  // Two failed edits: a third in a row would end the turn.
  svc_->Script(Answer::Tools({{"c1", "replace_node", Args("missing", kNewNote)},
                              {"c2", "replace_node", Args("note", R"({"k":"nope"})")},
                              {"c3", "read_template", "{}"}}));
  svc_->Script(Answer::Say("Passt so."));
  Error err = Run(Make());
  ASSERT_FALSE(err) << err.message();
  // Failed edits give no step event. The one text is from the second reply.
  EXPECT_EQ(Types(), (std::vector<std::string>{"text", "done"}));
  EXPECT_EQ(EncodeEvent(events_.back()), R"({"type":"done"})");
  std::vector<std::string> results = Results(1);
  ASSERT_EQ(results.size(), 3u);
  // The prefix compared, from the brace to the opening quote of the message, is exactly 10
  // characters long.
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(results[i].substr(0, 10), R"({"error":")") << results[i];
  EXPECT_NE(results[0].find("missing"), std::string::npos) << results[0];
  // The read comes after both failed edits in the same reply, so getting the original template
  // back proves that neither left a trace.
  EXPECT_EQ(results[2], fmt::format(R"({{"template":{}}})", Canonical(kTemplate)));
}

TEST_F(AgentTest, CheckReferenceAndScreenshotAnswerFromTheDraft) {
  svc_->Script(Answer::Tools({{"c1", "check", "{}"}, {"c2", "reference", "{}"}, {"c3", "screenshot", "{}"},
                              {"c4", "screenshot", R"({"element":"title"})"},
                              {"c5", "screenshot", R"({"element":"nowhere"})"}}));
  svc_->Script(Answer::Say("Sieht gut aus."));
  Error err = Run(Make());
  ASSERT_FALSE(err) << err.message();
  std::vector<std::string> results = Results(1);
  // One result for each call, in the order of the calls; the indexes below rely on it.
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(results[0], R"({"problems":[]})");
  auto ref = json::Parse(results[1]);
  ASSERT_TRUE(ref.ok()) << results[1];
  EXPECT_GT(ref->Get("fields").size(), 0u);
  ASSERT_EQ(ref->Get("formats").size(), 4u);
  EXPECT_EQ(ref->Get("formats").At(0).Get("kind").string_or(""), "money");
  EXPECT_TRUE(ref->Get("styles").Get("text").is_array());
  // The result's text gives only the page numbers. The picture itself travels beside it in the
  // message's Images.
  EXPECT_EQ(results[2], R"({"page":1,"pages":1})");
  EXPECT_EQ(results[3], R"({"page":1,"pages":1})");
  EXPECT_EQ(results[4].substr(0, 10), R"({"error":")") << results[4];
  // Two pictures went back with their results.
  const auto images = svc_->Requests()[1].Messages.back().Images;
  // Three screenshots were asked for, but the one of the unknown element failed and adds no
  // picture.
  ASSERT_EQ(images.size(), 2u);
  for (const std::string& png : images) EXPECT_EQ(png.substr(0, 4), "\x89PNG");

  // Chat completions carries no pictures: no screenshot tool is offered.
  svc_->Script(Answer::Say("Passt."));
  // A second run on the same service, so its request is the last one in the list.
  ASSERT_FALSE(Run(Make("chat")));
  std::vector<std::string> offered;
  const llmfake::Seen last = svc_->Requests().back();
  for (const auto& t : last.Tools) offered.push_back(t.Name);
  EXPECT_EQ(offered, (std::vector<std::string>{"read_template", "replace_template", "replace_node", "check",
                                                "reference"}));
}

// The bad note decodes, so the edit is taken and reported as a step. Its unknown style only counts
// against the template as a whole, which the agent will not finish with.
TEST_F(AgentTest, ACopyThatDoesNotPrintGetsTwoRepairRequests) {
  // Repaired after the first request.
  svc_->Script(Answer::Tools({{"c1", "replace_node", Args("note", kBadNote)}}));
  // A reply without tool calls would end the turn, but the copy is still invalid, so the agent
  // answers with a repair request instead.
  svc_->Script(Answer::Say("Fertig."));
  svc_->Script(Answer::Tools({{"c2", "replace_node", Args("note", kNewNote)}}));
  svc_->Script(Answer::Say("Jetzt passt es."));
  Error err = Run(Make());
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(Types(), (std::vector<std::string>{"step", "text", "step", "text", "done"}));
  EXPECT_TRUE(events_[0].Template.empty()) << "an invalid copy travels with no step";
  EXPECT_EQ(events_.back().Template, WithNote(kNewNote));
  auto seen = svc_->Requests();
  ASSERT_EQ(seen.size(), 4u);
  // Request 0 led to the bad edit and request 1 to "Fertig.", so request 2 is the first to end in
  // a repair message. It goes out in the user's role and lists each problem after its node's id.
  const auto& repair = seen[2].Messages.back();
  EXPECT_EQ(repair.Role, "user");
  EXPECT_NE(repair.Text.find("- note: "), std::string::npos) << repair.Text;

  // Never repaired.
  svc_->Script(Answer::Tools({{"c1", "replace_node", Args("note", kBadNote)}}));
  // One "Fertig." closes the edit and one answers each of the two repair requests. With the edit
  // itself that makes 4 requests, and 8 with the 4 of the first run.
  for (int i = 0; i < 3; ++i) svc_->Script(Answer::Say("Fertig."));
  err = Run(Make());
  EXPECT_TRUE(Is(err, ErrUnprintable)) << err.message();
  EXPECT_EQ(svc_->Requests().size(), 8u);
  EXPECT_NE(Types().back(), "done");
}

TEST_F(AgentTest, LimitsEndTheTurnAsNotFinished) {
  // Twenty model calls that never end.
  for (int i = 0; i < kMaxCalls; ++i) svc_->Script(Answer::Tools({{"c", "read_template", "{}"}}));
  Error err = Run(Make());
  EXPECT_TRUE(Is(err, ErrNotFinished)) << err.message();
  // Wrapping adds text but keeps the kind of the error, so callers can still test for it.
  EXPECT_TRUE(Is(Wrap(err, "stream"), ErrNotFinished));
  // The limit is exact: no further call follows the last one allowed.
  EXPECT_EQ(svc_->Requests().size(), size_t(kMaxCalls));

  // Three edits in a row that change nothing (a failed one counts too); a
  // change in between starts the count afresh.
  const std::string same = fmt::format(R"({{"template":{}}})", kTemplate);
  // Both replacements equal the current template, so the count of edits without effect stands at
  // 2, one short of the limit.
  svc_->Script(Answer::Tools({{"a", "replace_template", same}, {"b", "replace_template", same}}));
  // A real change sets the count back to 0; otherwise the next edit without effect would already
  // end the turn.
  svc_->Script(Answer::Tools({{"c", "replace_node", Args("note", kNewNote)}}));
  // Call d repeats the current note (1), e passes a string where an object is needed and fails
  // (2), f repeats the note again (3) and ends the turn.
  svc_->Script(Answer::Tools({{"d", "replace_node", Args("note", kNewNote)},
                              {"e", "replace_template", R"({"template":"no object"})"},
                              {"f", "replace_node", Args("note", kNewNote)},
                              {"g", "read_template", "{}"}}));
  err = Run(Make());
  EXPECT_TRUE(Is(err, ErrNotFinished)) << err.message();
  // Three replies were used, and no fourth request went out after the limit was hit.
  EXPECT_EQ(svc_->Requests().size(), size_t(kMaxCalls) + 3);

  // The turn's time runs out while the model thinks.
  Agent slow = Make();
  // The stalled answer never completes, so this limit is what ends the run, and the short value
  // keeps the test quick.
  slow.Limit = 1s;
  svc_->Script(Answer::Stalled());
  err = Run(slow);
  EXPECT_TRUE(Is(err, ErrNotFinished)) << err.message();
}

TEST_F(AgentTest, ProviderFailuresAndTheCallersEndComeBackUnchanged) {
  svc_->Script(Answer::Fail(400, "", "bad request"));
  Error err = Run(Make());
  // The full text is compared, which shows that the agent puts nothing in front of the provider's
  // message.
  EXPECT_EQ(err.message(), "model provider returned 400: bad request");
  EXPECT_FALSE(Is(err, ErrNotFinished));
  EXPECT_TRUE(events_.empty());

  auto [ctx, cancel] = WithCancel(Context::Background());
  svc_->Script(Answer::Stalled());
  std::thread stop([&, cancel = cancel] {
    // The failed run above made request 1, so the wait for 2 cancels only once the stalled call is
    // under way, not before the run has started.
    svc_->WaitRequests(2);
    cancel();
  });
  err = Run(Make(), {{.Role = "user", .Text = "a"}}, kTemplate, ctx);
  // Joined before any expectation, because the thread uses svc_ by reference and a std::thread
  // destroyed while joinable terminates the program.
  stop.join();
  // The caller's cancellation stays distinct from the agent's own time limit, which is reported as
  // ErrNotFinished.
  EXPECT_TRUE(Is(err, ErrCanceled)) << err.message();
  EXPECT_FALSE(Is(err, ErrNotFinished));
}

}  // namespace
}  // namespace daze::templateai
