// The gate middleware over gate records of the test's own, the gate table and
// the binding of the resource gates.
#include <map>

#include "base/json/json.h"
#include "base/logging/logging.h"
#include "fixture.h"
#include "frame/gates.h"

namespace daze::frame::test {
namespace {

// Checks how a gate record decides whether an operation runs, how records arise from annotations,
// and whether the resource gates are bound to their check functions. The main test wraps a stub
// operation in the gate middleware with a small table of its own, so its cases do not change with
// the shipped table. Each case gives operation, caller and stored configuration, and expects
// either that the stub ran or one exact refusal. The log is captured as well, because a missing
// record is explained only there. The remaining tests compare records and bindings directly,
// without a server.
constexpr std::string_view kSharing[] = {"contactsSharing"};
// The same two gates appear in both orders. As both refuse in the test below, the refusal that
// comes back shows which one was asked first.
constexpr std::string_view kSharingThenSession[] = {"contactsSharing", "voiceSessionRead"};
constexpr std::string_view kSessionThenSharing[] = {"voiceSessionRead", "contactsSharing"};
constexpr std::string_view kPartyNarrowing[] = {"partyKindNarrowing"};

// Gate records as the contract annotates them.
GateTable TestTable() {
  const std::pair<std::string_view, apigen::Gate> annotated[] = {
      {"StartAuthFlow", {.claim = "none", .is_public = true}},
      {"ListAuditEntries", {.claim = "administrator"}},
      {"ApproveTimeDays", {.claim = "worktime:write", .capability = "timeTracking"}},
      {"ListBankTransactions", {.claim = "finance:read", .capability = "invoicing"}},
      {"GetOrgSettings", {.claim = "none", .reason = "read by every app"}},
      {"ListParties", {.claim = "none", .narrows = kPartyNarrowing, .reason = "narrowed"}},
      {"SyncContacts", {.claim = "none", .capability = "contacts", .resource = kSharing, .reason = "sync"}},
      {"SharingThenSession", {.claim = "none", .resource = kSharingThenSession, .reason = "two gates"}},
      {"SessionThenSharing", {.claim = "none", .resource = kSessionThenSharing, .reason = "two gates"}},
  };
  // The transparent comparator lets a map keyed by strings be searched with a string_view, without
  // building a string.
  std::map<std::string, gate, std::less<>> records;
  // The records go through the same conversion that the annotation test below checks field by
  // field.
  for (const auto& [op, g] : annotated) records.emplace(std::string(op), gateFromAnnotation(g));
  return GateTable(std::move(records));
}

// Collects log lines for as long as it lives. The writer holds a pointer to this object, so it
// must not be copied or moved, and the destructor has to unhook the writer before the vector is
// gone.
struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() {
    logging::SetWriter([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~LogCapture() { logging::SetWriter(nullptr); }
};

using Gate = HandlersTest;

TEST_F(Gate, EvaluatesInOrderAndFirstRefusalAnswers) {
  const GateTable table = TestTable();
  Context admin = auth::ContextWithPrincipal(Context::Background(), auth::SyntheticAdminPrincipal());
  // Every domain is at write except settings, which is enough to fail the administrator gate. The
  // synthetic administrator passes the same operation.
  Context narrowed = As({"projects:write", "worktime:write", "people:write", "finance:write", "settings:read",
                         "backup:write"});
  const std::string kDefaults = "{}";
  // Switches off all three party capabilities at once. ListParties must still run with this, while
  // SyncContacts is refused for its capability before its resource gate is asked.
  const std::string kPartiesOff = R"({"capabilities":{"companies":false,"contacts":false,"employees":false}})";
  struct Case {
    std::string name, op;
    Context ctx;
    std::string config, want;  // "ran": the operation ran
  } cases[] = {
      {"no record, also for a public operation", "GetAuthConfig", admin, kDefaults, "500 internal_error error"},
      {"public: nothing checked, no caller needed", "StartAuthFlow", Context::Background(), kDefaults, "ran"},
      {"no principal is never the administrator", "GetOrgSettings", Context::Background(), kDefaults,
       "401 unauthorized no authenticated principal"},
      {"signed in only", "GetOrgSettings", As({}), kDefaults, "ran"},
      {"administrator", "ListAuditEntries", admin, kDefaults, "ran"},
      {"administrator, view narrowed below write", "ListAuditEntries", narrowed, kDefaults,
       "403 forbidden this needs every domain at write"},
      {"claim before the switched-off capability", "ApproveTimeDays", As({"worktime:read"}), kDefaults,
       "403 forbidden missing claim worktime:write"},
      {"capability after the claim", "ApproveTimeDays", As({"worktime:write"}), kDefaults,
       "400 validation_failed capability timeTracking is disabled"},
      {"capability off", "ListBankTransactions", As({"finance:read"}), kDefaults,
       "400 validation_failed capability invoicing is disabled"},
      {"narrowings never refuse", "ListParties", As({}), kPartiesOff, "ran"},
      {"capability before the resource gate", "SyncContacts", As({}), kPartiesOff,
       "400 validation_failed capability contacts is disabled"},
      {"resource gate", "SyncContacts", As({}), kDefaults,
       "403 forbidden contact sharing is disabled by an administrator"},
      {"a refusing resource gate stops the later ones", "SharingThenSession", As({}), kDefaults,
       "403 forbidden contact sharing is disabled by an administrator"},
      {"resource gates in list order", "SessionThenSharing", As({}), kDefaults,
       "404 not_found voice session not found"},
  };
  // Makes the contactsSharing gate refuse in all cases below. Without it the cases that expect the
  // sharing refusal would not get it from the setting.
  Exec("UPDATE setting SET contacts_sharing_enabled = false");
  for (const Case& c : cases) {
    // Stored anew for each case, since the overrides of the case before are still in the database.
    Configure(c.config);
    http::Request req;
    req.ctx = c.ctx;
    // The id is fresh and matches no voice session, so the voiceSessionRead gate answers 404 when
    // it is reached.
    req.path_params = {{"id", ids::New()}};
    apigen::RequestObject ro;
    bool ran = false;
    // Stands in for the operation. It records that it was called and checks that the middleware
    // handed on the very same request objects and the same caller, not copies.
    apigen::StrictOperationFunc next = [&](const Context& ctx, http::ResponseWriter&, http::Request& r,
                                           apigen::RequestObject& o) -> apigen::Reply {
      ran = true;
      EXPECT_EQ(&r, &req) << c.name;
      EXPECT_EQ(&o, &ro) << c.name;
      EXPECT_EQ(currentPrincipal(ctx), currentPrincipal(c.ctx)) << c.name;
      // Status 299 only marks the stub's reply; the test goes by the flag, not by this status.
      return apigen::ProblemResponse(problem::Make(299, "ran", "Ran", ""));
    };
    // Created after Configure and once per case, so the lines it holds come from this one call.
    LogCapture log;
    apigen::StrictOperationFunc handler = server().gateMiddlewareWith(table)(next, c.op);
    http::Recorder w;
    apigen::Reply reply = handler(c.ctx, w, req, ro);
    // A refusal arrives as a normal problem response. An error in the reply would mean that the
    // middleware itself failed.
    ASSERT_FALSE(reply.error()) << c.name << ": " << reply.error().message();
    ASSERT_NE(reply.response(), nullptr) << c.name;
    ASSERT_FALSE(reply.response()->Visit(w)) << c.name;

    std::string got = "ran";
    // Only a refusal has a problem body worth parsing. Its parts are joined in the format Verdict
    // uses, for example "403 forbidden missing claim worktime:write".
    if (!ran) {
      auto doc = json::Parse(w.response().body);
      ASSERT_TRUE(doc.ok()) << c.name << ": " << w.response().body;
      got = std::to_string(w.response().status) + " " + *doc->Find("code")->as_string() + " " +
            *doc->Find("detail")->as_string();
      EXPECT_EQ(w.response().headers.Get("Content-Type"), "application/problem+json") << c.name;
    }
    EXPECT_EQ(got, c.want) << c.name;
    // This operation has no record in the table. The caller sees only the bare detail "error"; the
    // operation's name must appear in the log, in exactly one line.
    if (c.op == "GetAuthConfig") {
      ASSERT_EQ(log.lines.size(), 1u);
      EXPECT_NE(log.lines[0].find("msg=\"internal error\""), std::string::npos) << log.lines[0];
      EXPECT_NE(log.lines[0].find("no gate for GetAuthConfig"), std::string::npos) << log.lines[0];
    }
  }
}

TEST(GateTable, RecordsOfTheAnnotations) {
  constexpr std::string_view kScope[] = {"voiceScopeCreate"};
  constexpr std::string_view kSearch[] = {"searchTypeNarrowing"};
  struct Case {
    apigen::Gate annotation;
    gate want;
  } cases[] = {
      {{.claim = "none", .is_public = true}, {.Public = true}},
      {{.claim = "administrator"}, {.Administrator = true}},
      {{.claim = "worktime:write", .capability = "timeTracking"},
       {.Claim = {"worktime", "write"}, .Capability = "timeTracking"}},
      {{.claim = "none", .resource = kScope, .reason = "r"}, {.Resource = {resourceGateID::voiceScopeCreate}}},
      {{.claim = "none", .narrows = kSearch, .reason = "r"}, {.Narrows = {resourceGateID::searchTypeNarrowing}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gateFromAnnotation(c.annotation), c.want) << c.annotation.claim;
  }
  // The shipped table holds a record for every operation of the contract.
  EXPECT_EQ(Gates().size(), apigen::Routes().size());
  // The equal sizes above and a hit for each operation here belong together: the first notices a
  // surplus record, the second a missing one.
  for (const apigen::Operation* op : apigen::Routes()) EXPECT_NE(Gates().Find(op->id), nullptr) << op->id;
}

// Always lets the request through; used below to fill a binding with something that is not null.
problem::Refusal Pass(const Context&, Frame&, const gateRequest&) { return {}; }

TEST(GateTable, ResourceGateBinding) {
  EXPECT_EQ(bindingFault(resourceGates()), "");
  // The ids 0 to 7 need a check function. partyKindNarrowing, tested after the loop, has none,
  // because a narrowing never refuses.
  for (int i = 0; i < 8; i++) {
    resourceGateEntry e = byID(resourceGates(), static_cast<resourceGateID>(i));
    EXPECT_EQ(static_cast<int>(e.ID), i);
    EXPECT_NE(e.Check, nullptr) << i;
  }
  EXPECT_EQ(byID(resourceGates(), resourceGateID::partyKindNarrowing).Check, nullptr);

  // Works on a copy, so the faults made below do not touch the real bindings.
  std::vector<resourceGateEntry> set(resourceGates().begin(), resourceGates().end());
  // Entry 1 now carries another gate's id, which leaves gate 1 with no entry.
  set[1].ID = resourceGateID::blockCapability;
  EXPECT_EQ(bindingFault(set), "resource gate 1 is bound to 0");
  // Each fault is mended before or along with the next one, so the message can come only from the
  // fault under test.
  set[1] = {resourceGateID::contactsSharing, &Pass};
  // An entry that is present but has no function counts as not bound.
  set[3].Check = nullptr;
  EXPECT_EQ(bindingFault(set), "resource gate 3 is bound to 0");
  // Cuts the list after entry 6, so gate 7 has no entry at all. Entry 3 gets its function back
  // before the check.
  set.resize(7);
  set[3].Check = &Pass;
  EXPECT_EQ(bindingFault(set), "resource gate 7 is bound to 0");
  // This style starts the test program afresh for the death test instead of continuing from a
  // plain fork, which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(mustBindAll(set), "resource gate 7 is bound to 0");
}

}  // namespace
}  // namespace daze::frame::test
