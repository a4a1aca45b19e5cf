// The voice operations over the real chain: sessions of both scopes opened,
// read, stopped and refused; their transcripts, recordings and actions; and
// the same server without a voice core.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../../frame/api.h"
#include "domains/voice/voice.h"

namespace daze::voice {
namespace {

using frame::test::Answer;

// A missing or non-string field becomes "<null>", which keeps it apart from an empty string; the
// lifecycle test relies on this for endedAt.
inline std::string Str(const json::Value& v) { return std::string(v.string_or("<null>")); }

// A configuration under which the server builds a voice core.
processconfig::Config WithKeys() {
  auto cfg = conf::Defaults<processconfig::Config>();
  cfg.ai.openai_api_key = "sk-test";
  // A loopback address keeps requests to the model on this machine.
  cfg.ai.openai_base_url = "http://127.0.0.1:9/v1";
  cfg.ai.agent_model = "gpt-test";
  return cfg;
}

class VoiceAPI : public frame::test::APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // rest would run on a half-built fixture.
    if (HasFatalFailure()) return;
    UseTemporaryBlobs();
    Build(WithKeys());
    staff = NewEmployee("Huber");
    // Later calls are made as this employee, who then appears as the session's creator. Resetting
    // actor switches to the synthetic administrator.
    actor = staff;
    Capabilities(R"({"projects":true,"protocol":true,"voiceAssistant":true,"timeTracking":true})");
    project = NewProject("Schule");
    Answer s = Call("POST", "/v1/protocol-series", R"({"title":"Baubesprechung","defaultRecipients":[],"projectId":")" +
                                                       project + R"("})");
    // When this fails, SetUp ends here and GoogleTest skips the test body, so no test runs without
    // a series.
    ASSERT_EQ(s.status, 201) << s.detail();
    series = Str(s.body.Get("id"));
    // Comes last because the protocol row is inserted with the id of the series created just
    // above.
    document = NewProtocolDocument();
  }

  void Capabilities(const std::string& json) {
    Answer on = Call("PUT", "/v1/org/config", R"({"capabilities":)" + json + "}");
    // A failure here leaves only this helper; the calling test carries on with the failure
    // recorded.
    ASSERT_EQ(on.status, 200) << on.detail();
  }
  // The document of a new open protocol in the fixture's series.
  std::string NewProtocolDocument() {
    // The counter is static and so runs on across the tests of one process, which gives the
    // protocols of a series distinct numbers.
    static int sequence = 0;
    const std::string doc = ids::New();
    // The document goes in before the protocol because the protocol row names it. A document left
    // without such a row is treated as not found, as the refusal test shows.
    Exec("INSERT INTO document (id, doc_type, subject_extra_enabled, language, revision, created_at, updated_at) "
         "VALUES ('" + doc + "', 'protocol', false, 'de', 0, now(), now())");
    Exec("INSERT INTO protocol (id, document_id, series_id, sequence_no, created_at, updated_at) VALUES ('" +
         ids::New() + "', '" + doc + "', '" + series + "', " + std::to_string(++sequence) + ", now(), now())");
    return doc;
  }
  Answer Meeting() {
    // No scope is sent, and the server then takes the session for a protocol sitting.
    return Call("POST", "/v1/voice/sessions",
                R"({"projectId":")" + project + R"(","documentId":")" + document + R"("})");
  }
  // An action of the session stored as the core stores one.
  std::string NewAction(const std::string& session, const std::string& result, const std::string& inverse,
                        const std::string& tool = "create_item") {
    const std::string id = ids::New();
    // Result and inverse are pasted in as SQL, so the caller chooses between "NULL" for no value
    // and a quoted JSON text such as "'null'" for a stored JSON null. The sequence number is one
    // more than the session's rows so far: 1, then 2.
    Exec("INSERT INTO voice_action (id, session_id, seq, tool, request, result, inverse, status, created_at) VALUES ('" +
         id + "', '" + session + "', (SELECT count(*) + 1 FROM voice_action WHERE session_id = '" + session +
         "'), '" + tool + "', '{\"title\":\"Gerüst\"}', " + result + ", " + inverse + ", 'applied', now())");
    return id;
  }

  std::string staff, project, series, document;
};

TEST_F(VoiceAPI, CapabilityAndMeetingSessionLifecycle) {
  // The fallback is false, so a missing field fails the check just as a plain "no" does.
  EXPECT_TRUE(Call("GET", "/v1/voice/capability").body.Get("available").as_bool().value_or(false));

  Answer created = Meeting();
  ASSERT_EQ(created.status, 201) << created.detail();
  const std::string id = Str(created.body.Get("session").Get("id"));
  EXPECT_EQ(Str(created.body.Get("wsPath")), "/voice/" + id);
  EXPECT_FALSE(Str(created.body.Get("token")).empty());
  EXPECT_TRUE(Str(created.body.Get("expiresAt")).ends_with("Z"));
  // A session counts as recording as soon as it is created; no client has connected to wsPath yet.
  EXPECT_EQ(Str(created.body.Get("session").Get("status")), "recording");
  EXPECT_EQ(Str(created.body.Get("session").Get("createdById")), staff);
  // The request named no sample rate, so this is the default.
  EXPECT_EQ(created.body.Get("session").Get("sampleRate").as_int64().value_or(0), 24000);

  Answer got = Call("GET", "/v1/voice/sessions/" + id);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(Str(got.body.Get("documentId")), document);
  EXPECT_EQ(json::Encode(Call("GET", "/v1/voice/sessions/" + id + "/transcript").body.Get("items")).value(), "[]");
  EXPECT_EQ(json::Encode(Call("GET", "/v1/voice/sessions/" + id + "/actions").body.Get("items")).value(), "[]");
  // The session exists but holds no audio, which has its own message, apart from an unknown
  // session and from a recording whose object has vanished.
  EXPECT_EQ(Call("GET", "/v1/voice/sessions/" + id + "/audio").brief(),
            "404 this session has no recording; it may still be running");

  // Stopping is idempotent: both answers show the same ended session.
  Answer first = Call("POST", "/v1/voice/sessions/" + id + "/stop");
  Answer second = Call("POST", "/v1/voice/sessions/" + id + "/stop");
  ASSERT_EQ(first.status, 200) << first.detail();
  EXPECT_EQ(Str(first.body.Get("status")), "completed");
  EXPECT_NE(Str(first.body.Get("endedAt")), "<null>");
  // Comparing the whole bodies also covers endedAt: a second stop that set a new end time would
  // show up here.
  EXPECT_EQ(json::Encode(first.body).value(), json::Encode(second.body).value());

  // A well-formed id without a row gives 404; a malformed one gives 400, as a later test shows.
  EXPECT_EQ(Call("GET", "/v1/voice/sessions/" + ids::New()).brief(), "404 voice session not found");
}

TEST_F(VoiceAPI, SampleRateDefaults) {
  // The text is added right after the document id's closing quote. A missing, zero or negative
  // rate all end at the default and are not refused.
  for (const char* rate : {"", R"(,"sampleRate":0)", R"(,"sampleRate":-1)"}) {
    Answer a = Call("POST", "/v1/voice/sessions",
                    R"({"projectId":")" + project + R"(","documentId":")" + document + "\"" + rate + "}");
    ASSERT_EQ(a.status, 201) << rate << " " << a.detail();
    EXPECT_EQ(a.body.Get("session").Get("sampleRate").as_int64().value_or(0), 24000) << rate;
  }
}

TEST_F(VoiceAPI, CreateRefusalsStoreNothing) {
  const std::string other_project = NewProject("Halle");
  // A document whose owning record is gone reads as no document.
  const std::string ownerless = ids::New();
  // The type says invoice, but no invoice row is stored to own the document.
  Exec("INSERT INTO document (id, doc_type, subject_extra_enabled, language, revision, created_at, updated_at) "
       "VALUES ('" + ownerless + "', 'invoice', false, 'de', 0, now(), now())");
  // A second protocol of the same series is issued directly in the table, so the fixture's own
  // document stays open for the other cases.
  const std::string issued = NewProtocolDocument();
  Exec("UPDATE protocol SET status = 'issued' WHERE document_id = '" + issued + "'");
  auto meeting = [&](const std::string& p, const std::string& d) {
    return R"({"projectId":")" + p + R"(","documentId":")" + d + R"("})";
  };
  // Each case has one fault. The two protocol cases show that a missing scope and an explicit one
  // meet the same requirement, and an ownerless document answers just like one that does not
  // exist.
  const struct {
    std::string name, body, want, code;
  } cases[] = {
      {"no document", R"({"projectId":")" + project + R"("})",
       "400 projectId and documentId are required for a protocol sitting", "validation_failed"},
      {"explicit protocol, nothing", R"({"scope":"protocol"})",
       "400 projectId and documentId are required for a protocol sitting", "validation_failed"},
      {"bad week", R"({"scope":"time","weekStart":"2024-02-30"})", "400 weekStart must be a date (YYYY-MM-DD)",
       "validation_failed"},
      {"other project", meeting(other_project, document), "400 the meeting belongs to a different project",
       "validation_failed"},
      {"issued", meeting(project, issued), "409 document is immutable", "conflict_immutable"},
      {"document without its owner", meeting(project, ownerless), "404 document not found", "not_found"},
      {"missing document", meeting(project, ids::New()), "404 document not found", "not_found"},
  };
  for (const auto& c : cases) {
    Answer a = Call("POST", "/v1/voice/sessions", c.body);
    // The brief joins status and message; the code is checked apart from it because a client can
    // branch on it.
    EXPECT_EQ(a.brief(), c.want) << c.name;
    EXPECT_EQ(a.code(), c.code) << c.name;
  }
  // An unknown scope is refused by the contract's own check.
  Answer unknown = Call("POST", "/v1/voice/sessions", R"({"scope":"x"})");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.code(), "validation_failed");
  // One count after the whole table is enough: a refusal that had left a session row behind would
  // make it more than zero.
  EXPECT_EQ(Scalar("SELECT count(*) FROM voice_session"), "0");

  // The synthetic administrator has no week to dictate; its week start is
  // not even read.
  actor.reset();
  // The same impossible date gave 400 for an employee above. Here the answer is 403, so the check
  // of the actor comes before the reading of the week.
  EXPECT_EQ(Call("POST", "/v1/voice/sessions", R"({"scope":"time","weekStart":"2024-02-30"})").brief(),
            "403 dictating working hours needs a signed-in employee");
  EXPECT_EQ(Scalar("SELECT count(*) FROM voice_session"), "0");
}

TEST_F(VoiceAPI, WeekSessionIsTheDictatorsAndFollowsTheSwitches) {
  // The project id is sent along on purpose: a week session must drop it, and the checks below
  // expect null.
  Answer a = Call("POST", "/v1/voice/sessions",
                  R"({"scope":"time","weekStart":"2024-02-26","projectId":")" + project + R"("})");
  ASSERT_EQ(a.status, 201) << a.detail();
  const json::Value& s = a.body.Get("session");
  EXPECT_EQ(Str(s.Get("scope")), "time");
  EXPECT_EQ(Str(s.Get("weekStart")), "2024-02-26");
  EXPECT_TRUE(s.Get("projectId").is_null());
  EXPECT_TRUE(s.Get("documentId").is_null());
  const std::string id = Str(s.Get("id"));

  // The session was opened while time tracking was on. Switching it off afterwards must close the
  // routes of the existing session too.
  Capabilities(R"({"projects":true,"protocol":true,"voiceAssistant":true,"timeTracking":false})");
  // This session has no recording, so an open audio route would answer 404. The 400 shows that the
  // switch is checked first.
  for (const std::string path : {"", "/transcript", "/actions", "/audio"}) {
    EXPECT_EQ(Call("GET", "/v1/voice/sessions/" + id + path).brief(), "400 capability timeTracking is disabled")
        << path;
  }
  EXPECT_EQ(Call("POST", "/v1/voice/sessions/" + id + "/stop").brief(), "400 capability timeTracking is disabled");

  frame::Frame& frame = *server_;
  // An error that tests as true means the scope is off and carries the reason; a false one means
  // it is on.
  EXPECT_EQ(voiceScopeEnabled(frame, Context::Background(), "time").message(), "time tracking is switched off");
  // The protocol scope does not depend on time tracking, so it stays open with that switch off.
  EXPECT_FALSE(voiceScopeEnabled(frame, Context::Background(), "protocol"));
  // Now the other way round: time tracking is back on and the voice assistant itself is off.
  Capabilities(R"({"projects":true,"protocol":true,"voiceAssistant":false,"timeTracking":true})");
  EXPECT_EQ(voiceScopeEnabled(frame, Context::Background(), "protocol").message(),
            "the voice assistant is switched off");
}

TEST_F(VoiceAPI, ActionsListUndoAndDelete) {
  Answer created = Meeting();
  ASSERT_EQ(created.status, 201) << created.detail();
  const std::string session = Str(created.body.Get("session").Get("id"));
  const std::string with_result =
      NewAction(session, R"('{"payload":{"ok":true},"dates":["2024-02-26",3],"entryIds":"x"}')", "'null'");
  const std::string bare = NewAction(session, "NULL", "NULL", "list_items");

  Answer list = Call("GET", "/v1/voice/sessions/" + session + "/actions");
  ASSERT_EQ(list.status, 200) << list.detail();
  ASSERT_EQ(list.body.Get("items").size(), 2u);
  const json::Value& first = list.body.Get("items").At(0);
  // The number 3 is dropped and the valid date kept. The next check shows that a value that is not
  // a list reads as an empty one, so one bad field does not spoil the answer.
  EXPECT_EQ(json::Encode(first.Get("dates")).value(), R"(["2024-02-26"])");
  EXPECT_EQ(json::Encode(first.Get("entryIds")).value(), "[]");
  // The action is applied, but its inverse is a JSON null, which leaves nothing to replay. The
  // fallback of true makes a missing field fail.
  EXPECT_FALSE(first.Get("undoable").as_bool().value_or(true));
  EXPECT_EQ(Str(first.Get("request").Get("title")), "Gerüst");
  const json::Value& second = list.body.Get("items").At(1);
  EXPECT_TRUE(second.Get("result").is_null());
  // Even without a result the lists are sent as empty arrays, so a client need not handle null
  // there.
  EXPECT_EQ(json::Encode(second.Get("dates")).value(), "[]");

  EXPECT_EQ(Call("POST", "/v1/voice/actions/" + with_result + "/undo").brief(), "409 this action cannot be undone");
  EXPECT_EQ(Call("POST", "/v1/voice/actions/" + ids::New() + "/undo").brief(), "404 action not found");
  EXPECT_EQ(Call("DELETE", "/v1/voice/actions/" + ids::New()).brief(), "404 action not found");
  // An action that cannot be undone can still be deleted, so deletion does not depend on an
  // inverse.
  EXPECT_EQ(Call("DELETE", "/v1/voice/actions/" + bare).status, 204);
  EXPECT_EQ(Scalar("SELECT count(*) FROM voice_action"), "1");
}

// An item the meeting tool set raised, recorded as the core records a call,
// and taken back over the API; an action on an issued protocol stays.
TEST_F(VoiceAPI, UndoReplaysTheMeetingToolSet) {
  Answer created = Meeting();
  ASSERT_EQ(created.status, 201) << created.detail();
  const std::string session = Str(created.body.Get("session").Get("id"));
  // The core of the running server is used, so the item is raised through the same store and
  // factory that belong to the API under test.
  voiceagent::Server* core = CoreOf(*server_);
  ASSERT_NE(core, nullptr);
  const Context ctx = Context::Background();
  auto row = core->store().Session(ctx, session);
  ASSERT_TRUE(row.ok()) << row.error().message();
  // The tool set is built from the stored session row, which ties its calls to this meeting's
  // document.
  auto tools = core->factory()(ctx, voiceagent::RefOf(*row));
  ASSERT_TRUE(tools.ok()) << tools.error().message();
  // Raises an item and stores the call as an applied action; its id.
  auto raise = [&](const std::string& title) {
    const std::string args = R"({"title":")" + title + R"("})";
    auto r = (*tools)->Execute(ctx, {.ID = "call", .Name = "create_item", .Args = args});
    EXPECT_TRUE(r.ok()) << r.error().message();
    // ASSERT is not possible in a function that returns a value, so a failed call is reported
    // above and an empty id goes back.
    if (!r.ok()) return std::string();
    // The inverse returned by the tool is stored as text, since the undo request later brings only
    // the action's id and has to find the way back in the row.
    auto a = core->store().AppendAction(ctx, {.SessionID = session,
                                              .Tool = "create_item",
                                              .Request = args,
                                              .Result = "{}",
                                              .Inverse = json::Encode(r->Inverse).value(),
                                              .Status = "applied"});
    EXPECT_TRUE(a.ok()) << a.error().message();
    return a.ok() ? a->ID : std::string();
  };
  // Counts the entries of this document alone, so it shows whether an undo reached the protocol
  // and not just the action's status.
  const std::string items = "SELECT count(*) FROM protocol_entry e JOIN protocol p ON p.id = e.protocol_id "
                            "WHERE p.document_id = '" + document + "'";

  const std::string first = raise("Gerüst");
  EXPECT_EQ(Scalar(items), "1");
  Answer undone = Call("POST", "/v1/voice/actions/" + first + "/undo");
  ASSERT_EQ(undone.status, 200) << undone.detail();
  EXPECT_EQ(Str(undone.body.Get("status")), "undone");
  // An undo over the API is marked "user"; one that the model asks for is marked "ai".
  EXPECT_EQ(Str(undone.body.Get("undoneBy")), "user");
  EXPECT_FALSE(undone.body.Get("undoable").as_bool().value_or(true));
  EXPECT_EQ(Scalar(items), "0");
  // The first undo used the inverse up. Replaying it would act on an item that is already gone.
  EXPECT_EQ(Call("POST", "/v1/voice/actions/" + first + "/undo").brief(), "409 this action cannot be undone");

  // Deleting an applied action takes it back first.
  const std::string second = raise("Kran");
  // The item must go together with the action; dropping the action row alone would leave an entry
  // in the protocol with no way to take it back.
  EXPECT_EQ(Call("DELETE", "/v1/voice/actions/" + second).status, 204);
  EXPECT_EQ(Scalar(items), "0");

  const std::string third = raise("Zaun");
  // The protocol is issued only after the item was raised, so the action has a valid inverse and
  // the document's state is what stops it.
  Exec("UPDATE protocol SET status = 'issued' WHERE document_id = '" + document + "'");
  // Delete has to fail like undo, because it would first change the issued document.
  for (std::string_view method : {"POST", "DELETE"}) {
    Answer a = method == "POST" ? Call("POST", "/v1/voice/actions/" + third + "/undo")
                                : Call("DELETE", "/v1/voice/actions/" + third);
    EXPECT_EQ(a.brief(), "409 document is immutable") << method;
    EXPECT_EQ(a.code(), "conflict_immutable") << method;
  }
  // The row is still there and still applied, so a refused delete neither removes it nor marks it
  // undone.
  EXPECT_EQ(Scalar("SELECT status FROM voice_action WHERE id = '" + third + "'"), "applied");
  EXPECT_EQ(Scalar(items), "1");
}

TEST_F(VoiceAPI, MalformedIdsAnswerBeforeAnyCheck) {
  // The ids are malformed in sessions and actions alike; the answer is 400 and not the 404 of a
  // well-formed unknown id.
  for (const std::string target : {"/v1/voice/sessions/nonsense", "/v1/voice/sessions/nonsense/actions",
                                   "/v1/voice/actions/nonsense/undo"}) {
    Answer a = Call(target.ends_with("undo") ? "POST" : "GET", target);
    EXPECT_EQ(a.status, 400) << target << " " << a.brief();
  }
}

TEST_F(VoiceAPI, WithoutACoreReadsServeAndWritesAnswer503) {
  // The session is opened while the server still has a core; once the loop has rebuilt the server,
  // this call would answer 503.
  Answer created = Meeting();
  ASSERT_EQ(created.status, 201) << created.detail();
  const std::string id = Str(created.body.Get("session").Get("id"));
  // The action has an inverse, so the 503 below cannot be mistaken for an action that cannot be
  // undone.
  const std::string action = NewAction(id, "NULL", R"('{"itemId":"x"}')");
  // The recording of the session, as the core stores it.
  auto put = blob::Store(blobs_).Put(Context::Background(), "RIFF....WAVE");
  ASSERT_TRUE(put.ok()) << put.error().message();
  const std::string blob_id = ids::New();
  // The key returned by the store goes into the sha256 column, and the audio route finds the
  // stored object through this row.
  Exec("INSERT INTO blob (id, sha256, size_bytes, content_type, created_at) VALUES ('" + blob_id + "', '" + put->key +
       "', 12, 'audio/wav', now())");
  Exec("UPDATE voice_session SET audio_blob_id = '" + blob_id + "', status = 'completed', ended_at = now()");

  // Two separate reasons for having no core: a server marked as a copy, even with a key, and a key
  // made of blanks only.
  for (bool copy : {true, false}) {
    auto cfg = WithKeys();
    if (copy) {
      cfg.server.copy = true;
    } else {
      cfg.ai.openai_api_key = " ";
    }
    // The server is replaced while database and blobs stay, so the session and its recording must
    // remain readable.
    Build(cfg);
    // Here the fallback is true, so a missing field fails instead of passing for "not available".
    EXPECT_FALSE(Call("GET", "/v1/voice/capability").body.Get("available").as_bool().value_or(true)) << copy;
    EXPECT_EQ(Call("GET", "/v1/voice/sessions/" + id).status, 200);
    EXPECT_EQ(Call("GET", "/v1/voice/sessions/" + id + "/actions").status, 200);
    http::Response audio = Raw("GET", "/v1/voice/sessions/" + id + "/audio");
    EXPECT_EQ(audio.status, 200);
    EXPECT_EQ(audio.body, "RIFF....WAVE");
    EXPECT_EQ(audio.headers.Get("Content-Type"), "audio/wav");
    EXPECT_EQ(audio.headers.Get("Content-Length"), "12");
    EXPECT_EQ(audio.headers.Get("Content-Disposition"), "");
    // A malformed body is still refused first.
    EXPECT_EQ(Call("POST", "/v1/voice/sessions", R"({"scope":"x"})").status, 400);
    // The list is built before the loop body runs, so all four requests are made first and their
    // answers checked afterwards. In both configurations the message is the same.
    for (Answer a : {Meeting(), Call("POST", "/v1/voice/sessions/" + id + "/stop"),
                     Call("POST", "/v1/voice/actions/" + action + "/undo"),
                     Call("DELETE", "/v1/voice/actions/" + action)}) {
      EXPECT_EQ(a.brief(), "503 the OpenAI API key and voice model must be configured for this deployment");
      EXPECT_EQ(a.code(), "voice_unavailable");
    }
  }

  // The blob row stays but its object is gone.
  std::filesystem::remove(blob::Store(blobs_).PathOf(put->key));
  EXPECT_EQ(Call("GET", "/v1/voice/sessions/" + id + "/audio").brief(), "404 the recording is no longer stored");
}

}  // namespace
}  // namespace daze::voice
