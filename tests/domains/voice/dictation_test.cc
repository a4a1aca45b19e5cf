// A meeting dictated end to end in process: a session opened over the API,
// a browser on the core's socket, the offline transcription and model
// services, the item raised on the protocol by the meeting tool set, and
// the action listed and taken back over the API.
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../frame/api.h"
#include "cmd/daze/voice.h"
#include "domains/voice/voice.h"
#include "frame/chain.h"
#include "net/httpserver/server.h"
#include "net/router/router.h"
#include "testlib/holidayfake/holidayfake.h"
#include "testlib/llmfake/llmfake.h"
#include "testlib/pcm.h"
#include "testlib/realtimefake/realtimefake.h"
#include "testlib/wait.h"
#include "testlib/wsclient.h"

namespace daze::voice::dictationtest {
namespace {

using frame::test::Answer;

// Drives a whole dictation in one process: API calls open a session, a websocket client sends
// audio, scripted services return the transcript and the tool call, and SQL queries show what
// reached the database. The fixture runs two entrances to the same server, the handler chain
// behind Call and a real listener for the core's socket. Tests script the fakes first, then create
// a session and hand it to Dictate, which stops it once the expected row exists. Listing and undo
// follow on the stopped session.
constexpr int64_t kRate = 24000;

// A missing or non-string field becomes "<null>", so a comparison fails with a visible marker
// instead of passing for an empty string.
std::string Str(const json::Value& v) { return std::string(v.string_or("<null>")); }

using testwait::Eventually;

// Uses the 24000 rate that the meeting test also sends as sampleRate; the week test sends none and
// gets the same frames.
std::vector<std::string> Frames(int ms) { return pcm::Frames(ms, kRate); }

class Dictation : public frame::test::APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    if (HasFatalFailure()) return;
    UseTemporaryBlobs();
    auto model = llmfake::Service::Start();
    ASSERT_TRUE(model.ok()) << model.error().message();
    model_ = std::move(*model);
    auto rt = realtimefake::Service::Start("sk-test");
    ASSERT_TRUE(rt.ok()) << rt.error().message();
    rt_ = std::move(*rt);
    auto holidays = holidayfake::Service::Start();
    ASSERT_TRUE(holidays.ok()) << holidays.error().message();
    holidays_ = std::move(*holidays);

    auto cfg = conf::Defaults<processconfig::Config>();
    cfg.services.holiday_base_url = holidays_->URL();
    cfg.ai.openai_api_key = "sk-test";
    cfg.ai.openai_base_url = model_->OpenAIBase();
    cfg.ai.agent_model = "gpt-test";
    // The transcription goes to its own offline service.
    Options opts{.Transcribe = [base = rt_->BaseURL(), real = cmd::RealtimeTranscriber()](
                                   const Context& ctx, const voiceagent::TranscriptionSetup& s) {
      // The setup arrives as const, so a copy is changed. Only the address differs; the other
      // settings reach the real transcriber as the core chose them.
      voiceagent::TranscriptionSetup to = s;
      to.BaseURL = base;
      return real(ctx, to);
    }};
    // Released before server_ is replaced, because the old chain refers to the old server.
    chain_ = nullptr;
    server_ = assembly::NewWithOptions(*pool_, "off", blob::Store(blobs_), std::move(cfg), opts);
    // The lambda reads actor on each request, not when the chain is built. That is why the
    // employee can be assigned further down and still count as the caller.
    chain_ = auth::OffMiddlewareFor([this](const Context&) { return actor; },
                                    auth::Principal{})(frame::HandlerForServer(*server_));
    core_ = CoreOf(*server_);
    ASSERT_NE(core_, nullptr);
    router_ = std::make_unique<router::Router>();
    router_->MustHandle("GET /voice/{session}", core_->Handler());
    // Port 0 lets the system pick a free port. The handler holds a bare pointer to the router, so
    // router_ has to stay alive for as long as http_ serves.
    auto srv = httpserver::Server::Listen(
        {.listen = {"127.0.0.1:0"}}, [r = router_.get()](http::ResponseWriter& w, http::Request& req) { r->Serve(w, req); });
    ASSERT_TRUE(srv.ok()) << srv.error().message();
    http_ = std::move(*srv);
    http_->Start();
    const std::string addr = http_->Addresses().front();
    port_ = std::atoi(addr.substr(addr.rfind(':') + 1).c_str());

    actor = NewEmployee("Huber");
    Answer on = Call("PUT", "/v1/org/config",
                     R"({"capabilities":{"projects":true,"protocol":true,"voiceAssistant":true,"timeTracking":true}})");
    ASSERT_EQ(on.status, 200) << on.detail();
    project = NewProject("Schule");
    Answer s = Call("POST", "/v1/protocol-series", R"({"title":"Baubesprechung","defaultRecipients":[],"projectId":")" +
                                                       project + R"("})");
    ASSERT_EQ(s.status, 201) << s.detail();
    document = ids::New();
    // The meeting is written directly to the tables. The protocol row ties the document to the
    // series, whose id comes from the API answer above, so that call has to succeed first.
    Exec("INSERT INTO document (id, doc_type, subject_extra_enabled, language, revision, created_at, updated_at) "
         "VALUES ('" + document + "', 'protocol', false, 'de', 0, now(), now())");
    Exec("INSERT INTO protocol (id, document_id, series_id, sequence_no, created_at, updated_at) VALUES ('" +
         ids::New() + "', '" + document + "', '" + Str(s.body.Get("id")) + "', 1, now(), now())");
  }
  // Tears down from the outside in: the core ends first, then the listener gets up to ten seconds,
  // then the chain goes before the server it refers to, and the fakes go after the server that
  // calls them. The null checks cover a SetUp that stopped early.
  void TearDown() override {
    if (core_) (void)core_->Shutdown(Context::Background());
    if (http_) {
      auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(10));
      (void)http_->Shutdown(ctx);
      cancel();
    }
    http_.reset();
    chain_ = nullptr;
    server_.reset();
    rt_.reset();
    model_.reset();
    holidays_.reset();
    APITest::TearDown();
  }

  std::unique_ptr<llmfake::Service> model_;
  std::unique_ptr<realtimefake::Service> rt_;
  std::unique_ptr<holidayfake::Service> holidays_;
  // Borrowed from server_, which owns it; it must not be used once server_ is reset.
  voiceagent::Server* core_ = nullptr;
  std::unique_ptr<router::Router> router_;
  std::unique_ptr<httpserver::Server> http_;
  int port_ = 0;
  std::string project, document;

  // A browser on the handle's socket speaks a second and pauses; once the
  // query reads `want` the session is stopped over the API.
  void Dictate(const Answer& created, const std::string& query, const std::string& want) {
    const std::string session = Str(created.body.Get("session").Get("id"));
    // Path and token both come from the answer that created the session, so the browser is
    // admitted by what the API handed out.
    wstest::Client browser(port_, Str(created.body.Get("wsPath")) + "?token=" + Str(created.body.Get("token")));
    ASSERT_EQ(browser.Answer(), "101");
    for (const std::string& f : Frames(1000)) browser.Send(f);
    browser.SendText(R"({"type":"pause"})");
    // The tool call runs behind the socket, so the database is polled rather than read once. On a
    // timeout the message lists the error, or else the status, of the recorded actions.
    ASSERT_TRUE(Eventually([&] { return Scalar(query) == want; }))
        << Scalar("SELECT string_agg(coalesce(error, status), '; ') FROM voice_action");
    // Stopping waits until the wanted row is there, so the stop cannot overtake the dictated
    // change.
    Answer stopped = Call("POST", "/v1/voice/sessions/" + session + "/stop");
    ASSERT_EQ(stopped.status, 200) << stopped.detail();
    EXPECT_EQ(Str(stopped.body.Get("status")), "completed");
  }
};

TEST_F(Dictation, AMeetingItemIsRaisedListedAndTakenBack) {
  // The delta is a partial text and the final one replaces it: the transcript checked below holds
  // a single item with the final wording.
  rt_->Script({.Deltas = {"neuer Punkt"}, .Final = "neuer Punkt Gerüst prüfen"});
  // Answers are queued before the session opens. The tool call comes first, and three plain
  // replies stand ready for further model turns.
  model_->Script(llmfake::Answer::Tools({{"call_1", "create_item", R"({"title":"Gerüst prüfen"})"}}));
  for (int i = 0; i < 3; ++i) model_->Script(llmfake::Answer::Say("erledigt"));

  Answer created = Call("POST", "/v1/voice/sessions",
                        R"({"projectId":")" + project + R"(","documentId":")" + document + R"(","sampleRate":24000})");
  ASSERT_EQ(created.status, 201) << created.detail();
  const std::string session = Str(created.body.Get("session").Get("id"));
  const std::string items = "SELECT count(*) FROM protocol_entry e JOIN protocol p ON p.id = e.protocol_id "
                            "WHERE p.document_id = '" + document + "'";
  Dictate(created, items, "1");
  // A failed ASSERT inside Dictate returns only from Dictate, so the test has to stop itself here.
  if (HasFatalFailure()) return;

  Answer transcript = Call("GET", "/v1/voice/sessions/" + session + "/transcript");
  ASSERT_EQ(transcript.body.Get("items").size(), 1u);
  EXPECT_EQ(Str(transcript.body.Get("items").At(0).Get("text")), "neuer Punkt Gerüst prüfen");
  Answer actions = Call("GET", "/v1/voice/sessions/" + session + "/actions");
  ASSERT_EQ(actions.body.Get("items").size(), 1u);
  const json::Value& action = actions.body.Get("items").At(0);
  EXPECT_EQ(Str(action.Get("tool")), "create_item");
  EXPECT_EQ(Str(action.Get("status")), "applied");
  EXPECT_TRUE(action.Get("undoable").as_bool().value_or(false));

  Answer undone = Call("POST", "/v1/voice/actions/" + Str(action.Get("id")) + "/undo");
  ASSERT_EQ(undone.status, 200) << undone.detail();
  // Read once, without polling: the entry must already be gone when the undo answers 200.
  EXPECT_EQ(Scalar(items), "0");
  EXPECT_EQ(Call("GET", "/v1/voice/sessions/" + session + "/audio").status, 200);
}

TEST_F(Dictation, AWeekBlockIsAddedFollowedByItsStatementAndTakenBack) {
  const std::string employee = *actor;
  // An open-ended contract from January covers the dictated day: five days of 480 minutes make the
  // 2400 of the reference week.
  Exec("INSERT INTO employment_period (id, employee_id, starts_on, ends_on, minutes_mon, minutes_tue, minutes_wed, "
       "minutes_thu, minutes_fri, reference_minutes_per_week, workload_percent, created_at, updated_at) VALUES ('" +
       ids::New() + "', '" + employee + "', '2026-01-01', NULL, 480, 480, 480, 480, 480, 2400, 100, now(), now())");
  rt_->Script({.Deltas = {"Dienstag"}, .Final = "Dienstag acht bis zwölf"});
  // The week starts on Monday 2026-06-01, so the spoken Tuesday is 2026-06-02.
  model_->Script(llmfake::Answer::Tools(
      {{"call_1", "add_entry", R"({"date":"2026-06-02","startTime":"08:00","endTime":"12:00"})"}}));
  for (int i = 0; i < 3; ++i) model_->Script(llmfake::Answer::Say("erledigt"));

  Answer created = Call("POST", "/v1/voice/sessions", R"({"scope":"time","weekStart":"2026-06-01"})");
  ASSERT_EQ(created.status, 201) << created.detail();
  const std::string session = Str(created.body.Get("session").Get("id"));
  const std::string entries = "SELECT count(*) FROM time_entry e JOIN time_day d ON d.id = e.time_day_id "
                              "WHERE d.employee_id = '" + employee + "' AND d.day = '2026-06-02'";
  // max over no rows is NULL, which becomes -1. This keeps "no statement yet" apart from a
  // statement of 0 minutes.
  const std::string recorded = "SELECT coalesce(max(recorded_minutes), -1) FROM worktime_statement "
                               "WHERE employee_id = '" + employee + "' AND month = '2026-06-01'";
  Dictate(created, entries, "1");
  if (HasFatalFailure()) return;
  // 08:00 to 12:00 is 4 hours, so 240 minutes. The statement may follow the entry with a delay,
  // hence the polling.
  EXPECT_TRUE(Eventually([&] { return Scalar(recorded) == "240"; })) << Scalar(recorded);

  Answer actions = Call("GET", "/v1/voice/sessions/" + session + "/actions");
  ASSERT_EQ(actions.body.Get("items").size(), 1u);
  const json::Value& action = actions.body.Get("items").At(0);
  EXPECT_EQ(Str(action.Get("tool")), "add_entry");
  EXPECT_EQ(json::Encode(action.Get("dates")).value(), R"(["2026-06-02"])");
  Answer undone = Call("POST", "/v1/voice/actions/" + Str(action.Get("id")) + "/undo");
  ASSERT_EQ(undone.status, 200) << undone.detail();
  EXPECT_EQ(Scalar(entries), "0");
  // The entry is gone at once, but the statement is awaited again. It must read 0 and not -1: the
  // row stays and is recalculated.
  EXPECT_TRUE(Eventually([&] { return Scalar(recorded) == "0"; })) << Scalar(recorded);
}

// With the assistant switched off a new browser is refused before the
// upgrade.
TEST_F(Dictation, ASwitchedOffAssistantAdmitsNoBrowser) {
  // The session and its token are made while the assistant is still on, so the refusal below comes
  // from the switch and not from a bad token.
  Answer created = Call("POST", "/v1/voice/sessions",
                        R"({"projectId":")" + project + R"(","documentId":")" + document + R"("})");
  ASSERT_EQ(created.status, 201) << created.detail();
  Answer off = Call("PUT", "/v1/org/config",
                    R"({"capabilities":{"projects":true,"protocol":true,"voiceAssistant":false}})");
  ASSERT_EQ(off.status, 200) << off.detail();
  wstest::Client browser(port_, Str(created.body.Get("wsPath")) + "?token=" + Str(created.body.Get("token")));
  // For a refused upgrade the client reports status and body joined by a bar, where an accepted
  // one gives just "101".
  EXPECT_EQ(browser.Answer(), "403|voice is not available for this workspace");
}

}  // namespace
}  // namespace daze::voice::dictationtest
