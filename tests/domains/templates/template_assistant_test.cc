// The template assistant's stream over the API chain: the checks before it,
// its framing, keepalive comments, error events, and a client that leaves.
// A scripted assistant stands in for the model, except where the real one
// meets the offline model service.
#include <condition_variable>
#include <mutex>

#include "../../frame/api.h"
#include "../../frame/logs.h"
#include "domains/templates/templateai/templateai.h"
#include "domains/templates/templates.h"
#include "testlib/llmfake/llmfake.h"

namespace daze::frame::test {
namespace {

using namespace std::chrono_literals;

// A writer whose text can be read and waited for while the stream writes.
class StreamWriter : public http::ResponseWriter {
 public:
  // Returned without the lock: the tests read the headers only after the turn has ended.
  http::Headers& header() override { return headers_; }
  void WriteHeader(int status) override {
    std::lock_guard lock(mu_);
    // The first status wins and later ones are ignored.
    if (status_ == 0) status_ = status;
  }
  Error Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    // Text written before any status implies 200, as in HTTP servers generally.
    if (status_ == 0) status_ = 200;
    body_ += data;
    // Waiters search the whole body again after each write, so a text that arrives in several
    // pieces is found as well.
    cv_.notify_all();
    return {};
  }
  // True once the text has been written (at most a minute).
  bool WaitFor(std::string_view text) {
    std::unique_lock lock(mu_);
    // Text that is already there is found without waiting. The limit turns a text that never comes
    // into a false result instead of a test that hangs.
    return cv_.wait_for(lock, 60s, [&] { return body_.find(text) != std::string::npos; });
  }
  std::string body() {
    // The copy is made under the lock, because the stream may be appending from another thread.
    std::lock_guard lock(mu_);
    return body_;
  }
  int status() {
    std::lock_guard lock(mu_);
    return status_;
  }

 private:
  http::Headers headers_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string body_;
  int status_ = 0;
};

using Script = std::function<Error(const Context&, const templateai::Emit&)>;

class Scripted : public templateai::Assistant {
 public:
  explicit Scripted(Script s) : script_(std::move(s)) {}
  Error Run(const Context& ctx, const templateai::Draft&, const templateai::Emit& emit, std::string_view,
            std::string_view, const std::vector<templateai::Message>&) const override {
    // The draft and the messages are ignored. The script's error is handed back unchanged, so a
    // test decides exactly which failure the handler sees.
    return script_(ctx, emit);
  }

 private:
  Script script_;
};

constexpr std::string_view kTurn =
    R"({"docType":"invoice","template":{"body":[]},"messages":[{"role":"user","text":"Größer bitte"}]})";

class TemplateAssistant : public APITest {
 protected:
  // Replaces the assistant used so far. The server keeps the script, so whatever it captures by
  // reference has to live until the last turn that runs it.
  void Use(Script s) { templates::UseAssistant(*server_, std::make_shared<Scripted>(std::move(s))); }

  // Runs one turn into the writer; `ctx` is the request's.
  void Turn(StreamWriter& w, std::string_view body = kTurn, Context ctx = Context::Background()) {
    auto r = http::Request::Make("POST", "/v1/template-assistant");
    r->headers.Set("Content-Type", "application/json");
    r->body = http::Body(std::string(body));
    // The handler sees this context, so cancelling it acts like a client that hangs up.
    r->ctx = std::move(ctx);
    // Returns only when the stream has ended, so the writer's body is then complete.
    chain_(w, *r);
  }
  // The JSON of the data lines, in order.
  static std::vector<std::string> Events(const std::string& body) {
    std::vector<std::string> out;
    // An event runs from "data: " (6 characters) to the next blank line. For data: {"a":1} at
    // position 0 the blank line is found at 13, and 13 - 0 - 6 = 7 characters are taken. Comment
    // lines lack the prefix and are skipped. A text in a script must not contain the prefix
    // itself, or it would count as another event.
    for (size_t at = body.find("data: "); at != std::string::npos; at = body.find("data: ", at + 1)) {
      out.push_back(body.substr(at + 6, body.find("\n\n", at) - at - 6));
    }
    return out;
  }
};

TEST_F(TemplateAssistant, WithoutAnAssistantNothingStreams) {
  EXPECT_EQ(Call("GET", "/v1/template-assistant").body, json::Parse(R"({"available":false})").value());
  // The refusal is an ordinary answer with a status and a code, because no stream has been opened
  // yet.
  Answer a = Call("POST", "/v1/template-assistant", std::string(kTurn));
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.code(), "ai_unavailable");
  EXPECT_EQ(a.detail(), "the OpenAI API key and model must be configured for this deployment");

  // A script that does nothing is enough to make the assistant available, so the refusals below
  // come from the request itself: an unknown document gives 404, a type without templates 400.
  Use([](const Context&, const templateai::Emit&) { return Error(); });
  EXPECT_EQ(Call("GET", "/v1/template-assistant").body, json::Parse(R"({"available":true})").value());
  Answer unknown = Call("POST", "/v1/template-assistant",
                        R"({"docType":"invoice","template":{},"documentId":")" + ids::New() +
                            R"(","messages":[{"role":"user","text":"x"}]})");
  EXPECT_EQ(unknown.status, 404) << unknown.detail();
  EXPECT_EQ(Call("POST", "/v1/template-assistant",
                 R"({"docType":"worktime","template":{},"messages":[{"role":"user","text":"x"}]})")
                .status,
            400);
}

TEST_F(TemplateAssistant, EventsAreFramedEscapedAndFlushedInOrder) {
  // With an hour between keepalives none falls into this short turn, which keeps the body the same
  // on each run.
  server_->TemplateAssistantKeepalive = std::chrono::hours(1);
  Use([](const Context&, const templateai::Emit& emit) {
    emit({.Type = "text", .Text = "a <b> & c"});
    emit({.Type = "step", .Text = "Titel", .Target = "title", .Template = R"({"body":[]})"});
    emit({.Type = "done"});
    return Error();
  });
  StreamWriter w;
  Turn(w);
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.header().Get("Content-Type"), "text/event-stream");
  EXPECT_EQ(w.header().Get("Cache-Control"), "no-cache");
  const std::string body = w.body();
  // ": open" and its blank line are 8 characters. It is a comment in the event stream format,
  // which clients ignore.
  EXPECT_EQ(body.substr(0, 8), ": open\n\n");
  EXPECT_EQ(body.find(": keepalive"), std::string::npos);
  EXPECT_EQ(Events(body), (std::vector<std::string>{
                              R"({"type":"text","text":"a \u003cb\u003e \u0026 c"})",
                              R"({"type":"step","text":"Titel","target":"title","template":{"body":[]}})",
                              R"({"type":"done"})"}));
}

TEST_F(TemplateAssistant, ALongTurnCarriesKeepaliveComments) {
  server_->TemplateAssistantKeepalive = 20ms;
  // Declared before the script, which refers to it while the turn is running.
  StreamWriter w;
  Use([&](const Context&, const templateai::Emit& emit) {
    emit({.Type = "text", .Text = "denke"});
    // The script holds the turn open until the comment has been written, so keepalives have to
    // come from elsewhere while the assistant is still at work. If none comes, the error returned
    // here shows up as an event and fails the comparison below.
    if (!w.WaitFor(": keepalive\n\n")) return Error::New("no keepalive came");
    emit({.Type = "done"});
    return Error();
  });
  Turn(w);
  const std::string body = w.body();
  EXPECT_EQ(Events(body), (std::vector<std::string>{R"({"type":"text","text":"denke"})", R"({"type":"done"})"}));
  const size_t keep = body.find(": keepalive\n\n");
  // The comment has to lie between the two events, not merely somewhere in the body.
  EXPECT_GT(keep, body.find("denke"));
  EXPECT_LT(keep, body.find(R"({"type":"done"})"));
}

TEST_F(TemplateAssistant, AFailedTurnEndsWithItsErrorCode) {
  server_->TemplateAssistantKeepalive = std::chrono::hours(1);
  const struct {
    // Two of the errors are wrapped, so they must be recognised through the wrapping. An
    // unfinished and an unprintable result share one code. Any other error counts as the
    // provider's, and that is the only case that is logged.
    Error err;
    std::string want;
    bool logged;
  } cases[] = {
      {Wrap(templateai::ErrInvalidInput, "x"), R"({"type":"error","code":"invalid"})", false},
      {Wrap(templateai::ErrNotFinished, "x"), R"({"type":"error","code":"assistant_unfixed"})", false},
      {templateai::ErrUnprintable, R"({"type":"error","code":"assistant_unfixed"})", false},
      {Error::New("model provider returned 500"), R"({"type":"error","code":"ai_provider_error"})", true},
  };
  for (const auto& c : cases) {
    Use([&](const Context&, const templateai::Emit&) { return c.err; });
    // Made anew for each case, so a line logged for an earlier one is not counted.
    LoggedLines logs;
    StreamWriter w;
    Turn(w);
    // The error is the only event: no done follows it.
    EXPECT_EQ(Events(w.body()), std::vector<std::string>{c.want}) << c.want;
    int errors = 0;
    for (const std::string& line : logs.lines) {
      if (line.find("template assistant failed") != std::string::npos) ++errors;
    }
    EXPECT_EQ(errors, c.logged ? 1 : 0) << c.want;
  }
}

TEST_F(TemplateAssistant, AClientThatLeavesGetsNoErrorEvent) {
  server_->TemplateAssistantKeepalive = 20ms;
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The script cancels the request's context and then waits on the one it was given, so it gets on
  // only if the cancellation reaches the turn. The error it returns would otherwise be reported as
  // a provider error; here no event at all may follow.
  Use([cancel = cancel](const Context& turn, const templateai::Emit&) {
    cancel();
    turn.Wait();
    return turn.Err();
  });
  StreamWriter w;
  Turn(w, kTurn, ctx);
  // The turn returned, the keepalive task with it.
  EXPECT_TRUE(Events(w.body()).empty()) << w.body();
}

TEST_F(TemplateAssistant, TheRealAssistantOverTheOfflineModel) {
  auto svc = llmfake::Service::Start();
  ASSERT_TRUE(svc.ok()) << svc.error().message();
  auto cfg = conf::Defaults<processconfig::Config>();
  cfg.ai.anthropic_api_key = "sk-test";
  cfg.ai.anthropic_base_url = (*svc)->URL();
  cfg.ai.template_model = "claude-test";
  Build(cfg);
  ASSERT_EQ(Call("GET", "/v1/template-assistant").body, json::Parse(R"({"available":true})").value());
  // Set once Build has applied the configuration, so that it holds for the server the turns below
  // use.
  server_->TemplateAssistantKeepalive = std::chrono::hours(1);

  (*svc)->Script(llmfake::Answer::Fail(400, "", "bad request"));
  LoggedLines logs;
  StreamWriter failed;
  Turn(failed);
  std::vector<std::string> events = Events(failed.body());
  // back() on an empty list is undefined, so the test stops here if no event came.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), R"({"type":"error","code":"ai_provider_error"})");
  StreamWriter invalid;
  // The only message is the assistant's own, so there is nothing from the user to answer. This is
  // found after the stream has opened and is therefore an event, not a status. The model needs no
  // scripted answer for it.
  Turn(invalid, R"({"docType":"invoice","template":{},"messages":[{"role":"assistant","text":"x"}]})");
  EXPECT_EQ(Events(invalid.body()), std::vector<std::string>{R"({"type":"error","code":"invalid"})"});
  (*svc)->Script(llmfake::Answer::Say("Passt so."));
  StreamWriter done;
  Turn(done);
  EXPECT_EQ(Events(done.body()),
            (std::vector<std::string>{R"({"type":"text","text":"Passt so."})", R"({"type":"done"})"}));
  // The server belongs to the fixture and would outlive svc, which is local to this test. It goes
  // first, so nothing in it can still use the model service after that has stopped.
  server_.reset();
}

}  // namespace
}  // namespace daze::frame::test
