// The resource gates on the seeded database.
#include "fixture.h"
#include "frame/gates.h"

namespace daze::frame::test {
namespace {

// The body of CreateVoiceSession as the adapter decodes it, described the
// way the generator describes records.
struct VoiceSessionInput {
  // An absent scope stays distinct from an empty string. The case that sends an empty object
  // relies on this: it has no scope and is gated like a meeting.
  std::optional<std::string> Scope;
};
// Derives from RequestObject because gateRequest carries the request by a pointer to that base.
// The Body member is reached again through the body_at accessor of the operation below.
struct CreateVoiceSessionRequestObject : apigen::RequestObject {
  VoiceSessionInput Body;
};
// The accessor gets an untyped pointer and casts it, so this table may only be used with a
// VoiceSessionInput. The member it returns must have the type the text operations beside it
// expect, here an optional string.
constexpr apigen::FieldDesc kVoiceSessionInputFields[] = {
    {"scope", apigen::Presence::kOptional, &apigen::kOptText,
     [](void* r) -> void* { return &static_cast<VoiceSessionInput*>(r)->Scope; }},
};
constexpr apigen::RecordDesc kVoiceSessionInputDesc{"VoiceSessionInput", kVoiceSessionInputFields};
constexpr apigen::TypeOps kVoiceSessionInput = apigen::Record(&kVoiceSessionInputDesc);
// body_at casts down without a check, so this operation may only be set on a
// CreateVoiceSessionRequestObject; on a plain RequestObject the cast would be undefined. body_type
// describes the same struct that body_at points to, and the two must be changed together.
const apigen::Operation kCreateVoiceSession{
    .id = "CreateVoiceSession",
    .method = "POST",
    .path = "/v1/voice/sessions",
    .body = apigen::BodyKind::kJSON,
    .body_type = &kVoiceSessionInput,
    .body_at = [](apigen::RequestObject* r) -> void* { return &static_cast<CreateVoiceSessionRequestObject*>(r)->Body; },
};

// Names no capability, so the defaults decide. The cases below count on contacts being on and
// voiceAssistant being off under it.
const std::string kDefaults = "{}";
// This configuration and the next are mirror images. Running the same document under both shows
// which of the two capabilities its gate asks for, since exactly one of them is off each time.
const std::string kProtocolOff = R"({"capabilities":{"documents":true,"protocol":false}})";
const std::string kDocumentsOff = R"({"capabilities":{"documents":false,"protocol":true}})";
const std::string kContactsOff = R"({"capabilities":{"contacts":false}})";
const std::string kPartiesOff = R"({"capabilities":{"companies":false,"contacts":false,"employees":false}})";
// Switches timeTracking on as well, because a dictated week needs both capabilities. kTimeOff
// differs in that one value, so a refusal under it can only come from time tracking.
const std::string kVoiceOn = R"({"capabilities":{"voiceAssistant":true,"timeTracking":true}})";
const std::string kTimeOff = R"({"capabilities":{"voiceAssistant":true,"timeTracking":false}})";

// One call of one gate. The path pairs stand in for the parameters the router would have matched,
// and want is the whole verdict as text: "pass", or the status, the code and the message, such as
// "403 forbidden missing claim projects:write".
struct Case {
  std::string name;
  resourceGateID gate;
  std::string op;
  std::vector<std::pair<std::string, std::string>> path;
  Context ctx;
  std::string config, want;
};

class Resource : public HandlersTest {
 protected:
  // Stores each case's configuration before its check, so cases don't depend on the one before.
  // The request object is bare and has no operation set; a gate that reads the body therefore
  // can't be run here, which is why the scope of a new voice session has a loop of its own.
  void Run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      Configure(c.config);
      http::Request req;
      req.path_params = c.path;
      apigen::RequestObject ro;
      gateRequest r{.Operation = c.op, .HTTP = &req, .Request = &ro};
      resourceGateFunc check = byID(resourceGates(), c.gate).Check;
      // A gate without a function ends Run here, because calling it would crash. The cases after
      // it are then not run.
      ASSERT_NE(check, nullptr) << c.name;
      EXPECT_EQ(Verdict(check(c.ctx, server(), r)), c.want) << c.name;
    }
  }
};

TEST_F(Resource, DocumentsAndBlocksNeedTheirCapability) {
  const Seed& s = seed();
  const auto doc = resourceGateID::documentIDCapability;
  const auto block = resourceGateID::blockCapability;
  // A fresh id that no seeded row has, used for documents, blocks and shares alike.
  const std::string missing = ids::New();
  const std::string kProtocol = "400 validation_failed capability protocol is disabled";
  const std::string kDocuments = "400 validation_failed capability documents is disabled";
  const std::string kFigures =
      "403 forbidden document financial information is restricted to administrators and the project manager";
  // A protocol document asks for the protocol capability alone and passes with documents off; an
  // invoice asks for documents. A block or a share is judged by the document or item it hangs on.
  // When the id finds nothing there is no kind to go by, so only documents is asked for: the
  // missing id passes under kProtocolOff and is refused under kDocumentsOff. Invoice blocks also
  // need finance:read or the project's manager, and projects:write does not replace either.
  Run({
      {"protocol document", doc, "GetDocument", {{"id", s.protocol_doc}}, As({}), kProtocolOff, kProtocol},
      {"protocol document, documents off", doc, "GetDocument", {{"id", s.protocol_doc}}, As({}), kDocumentsOff, "pass"},
      {"invoice document by documentId", doc, "ListDocumentBlocks", {{"documentId", s.invoice_doc}}, As({}),
       kDocumentsOff, kDocuments},
      {"missing document needs documents only", doc, "GetDocument", {{"id", missing}}, As({}), kProtocolOff, "pass"},
      {"missing document, documents off", doc, "GetDocument", {{"id", missing}}, As({}), kDocumentsOff, kDocuments},
      {"missing share needs documents only", block, "RevokeDocumentBlockShare", {{"id", missing}}, As({}),
       kProtocolOff, "pass"},
      {"missing share, documents off", block, "RevokeDocumentBlockShare", {{"id", missing}}, As({}), kDocumentsOff,
       kDocuments},
      {"share of an invoice block, manager", block, "RevokeDocumentBlockShare", {{"id", s.invoice_share}},
       As({}, s.manager), kProtocolOff, "pass"},
      {"share of an invoice block, another employee", block, "RevokeDocumentBlockShare", {{"id", s.invoice_share}},
       As({"projects:write"}, s.clerk), kProtocolOff, kFigures},
      {"block of a protocol item", block, "ListDocumentBlockShares", {{"blockId", s.item_block}}, As({}),
       kProtocolOff, kProtocol},
      {"block of a protocol item, documents off", block, "ListDocumentBlockShares", {{"blockId", s.item_block}},
       As({}), kDocumentsOff, "pass"},
      {"invoice block, project not managed", block, "DeleteDocumentBlock", {{"id", s.invoice_block}},
       As({"projects:write"}, s.clerk), kProtocolOff, kFigures},
      {"invoice block, finance", block, "DeleteDocumentBlock", {{"id", s.invoice_block}}, As({"finance:read"}),
       kProtocolOff, "pass"},
      {"invoice block, documents off", block, "DeleteDocumentBlock", {{"id", s.invoice_block}}, As({"finance:read"}),
       kDocumentsOff, kDocuments},
      {"missing block", block, "DeleteDocumentBlock", {{"id", missing}}, As({}), kDocumentsOff, kDocuments},
  });
}

TEST_F(Resource, PartiesByTheirKind) {
  const Seed& s = seed();
  const auto party = resourceGateID::partyKindCapability;
  // The capability follows from the kind of the party found, not from the operation, which is
  // GetParty throughout. An unknown id has no kind and passes even with all three party
  // capabilities off.
  Run({
      {"unknown id passes", party, "GetParty", {{"id", ids::New()}}, As({}), kPartiesOff, "pass"},
      {"person", party, "GetParty", {{"id", s.person}}, As({}), kContactsOff,
       "400 validation_failed capability contacts is disabled"},
      {"person, contacts on", party, "GetParty", {{"id", s.person}}, As({}), kDefaults, "pass"},
      {"company", party, "GetParty", {{"id", s.company}}, As({}), kPartiesOff,
       "400 validation_failed capability companies is disabled"},
      {"employee", party, "GetParty", {{"id", s.clerk}}, As({}), kPartiesOff,
       "400 validation_failed capability employees is disabled"},
  });
}

TEST_F(Resource, ContactSharingSwitch) {
  // With no setting row at all sharing counts as disabled, so the switch has to be turned on
  // explicitly.
  Exec("DELETE FROM setting");
  // Carries neither an HTTP request nor a request object: the verdict has to come from the stored
  // setting alone.
  gateRequest r{.Operation = "SyncContacts"};
  EXPECT_EQ(Verdict(gateContactsSharing(As({}), server(), r)),
            "403 forbidden contact sharing is disabled by an administrator");
  auto row = orgsettings::UpsertMap(ctx_, server().Q, {{"contacts.sharing.enabled", "true"}});
  ASSERT_TRUE(row.ok()) << row.error().message();
  EXPECT_EQ(Verdict(gateContactsSharing(As({}), server(), r)), "pass");
  Exec("UPDATE setting SET contacts_sharing_enabled = false");
}

TEST_F(Resource, VoiceSessionScopeOnCreate) {
  // Unlike Case this has a body and no path, since a session that is being created has no id to
  // look up.
  struct ScopeCase {
    std::string name;
    std::optional<std::string> body;  // JSON body; none for another operation
    Context ctx;
    std::string config, want;
  } cases[] = {
      {"no scope is a meeting", "{}", As({}), kVoiceOn, "403 forbidden missing claim projects:write"},
      {"no scope, projects:write", "{}", As({"projects:write"}), kVoiceOn, "pass"},
      {"protocol", R"({"scope":"protocol"})", As({"projects:read"}), kVoiceOn,
       "403 forbidden missing claim projects:write"},
      {"a week needs no claim", R"({"scope":"time"})", As({}), kVoiceOn, "pass"},
      {"a week needs time tracking", R"({"scope":"time"})", As({}), kTimeOff,
       "400 validation_failed capability timeTracking is disabled"},
      {"voice assistant off", R"({"scope":"time"})", As({"projects:write"}), kDefaults,
       "400 validation_failed capability voiceAssistant is disabled"},
      {"another operation passes after the capability", std::nullopt, As({}), kVoiceOn, "pass"},
  };
  for (const ScopeCase& c : cases) {
    Configure(c.config);
    CreateVoiceSessionRequestObject ro;
    // The gate knows the request only by its base type, so it needs the operation's description to
    // find the body and the scope in it. It must be set before the gate is called.
    ro.operation = &kCreateVoiceSession;
    if (c.body) {
      // Decode returns an error on failure, so a false result means that the body was read into
      // ro.Body.
      ASSERT_FALSE(apigen::Decode(kVoiceSessionInput, *c.body, &ro.Body)) << c.name;
    }
    http::Request req;
    // The case without a body names another operation but keeps the same, empty Body. It passes
    // without claims, where the create operation with an empty scope is refused for want of
    // projects:write, so the operation's name decides whether the scope is looked at.
    gateRequest r{.Operation = c.body ? "CreateVoiceSession" : "GetVoiceCapability", .HTTP = &req, .Request = &ro};
    EXPECT_EQ(Verdict(gateVoiceScopeCreate(c.ctx, server(), r)), c.want) << c.name;
  }
}

TEST_F(Resource, VoiceSessionsAndActions) {
  const Seed& s = seed();
  const auto read = resourceGateID::voiceSessionRead;
  const auto write = resourceGateID::voiceSessionWrite;
  const auto action = resourceGateID::voiceActionWrite;
  // Sessions and actions share this message, because an action is judged by the session it belongs
  // to.
  const std::string kOthersWeek = "403 forbidden a dictated week belongs to the employee who dictated it";
  // The clerk dictated the week session, so the clerk needs no claim for it, while the manager
  // needs worktime:read to read and worktime:write to change; projects:write does not help there.
  // The meeting session goes by the project claims instead. A missing session answers 404 to a
  // caller who holds claims, and a context without a principal answers 401 even though its session
  // exists.
  Run({
      {"dictator reads without claims", read, "GetVoiceSession", {{"id", s.week_session}}, As({}, s.clerk), kVoiceOn,
       "pass"},
      {"dictator stops without claims", write, "StopVoiceSession", {{"id", s.week_session}}, As({}, s.clerk),
       kVoiceOn, "pass"},
      {"another reads with worktime:read", read, "GetVoiceTranscript", {{"id", s.week_session}},
       As({"worktime:read"}, s.manager), kVoiceOn, "pass"},
      {"another stops only with worktime:write", write, "StopVoiceSession", {{"id", s.week_session}},
       As({"worktime:read", "projects:write"}, s.manager), kVoiceOn, kOthersWeek},
      {"another stops with worktime:write", write, "StopVoiceSession", {{"id", s.week_session}},
       As({"worktime:write"}, s.manager), kVoiceOn, "pass"},
      {"a week with time tracking off", read, "GetVoiceSession", {{"id", s.week_session}}, As({}, s.clerk), kTimeOff,
       "400 validation_failed capability timeTracking is disabled"},
      {"meeting read", read, "ListVoiceActions", {{"id", s.protocol_session}}, As({"projects:read"}), kVoiceOn,
       "pass"},
      {"meeting write", write, "StopVoiceSession", {{"id", s.protocol_session}}, As({"projects:read"}, s.manager),
       kVoiceOn, "403 forbidden missing claim projects:write"},
      {"voice assistant off", read, "GetVoiceSession", {{"id", s.protocol_session}}, As({"projects:read"}),
       kDefaults, "400 validation_failed capability voiceAssistant is disabled"},
      {"missing session", read, "GetVoiceSession", {{"id", ids::New()}}, As({"projects:write"}), kVoiceOn,
       "404 not_found voice session not found"},
      {"no principal", read, "GetVoiceSession", {{"id", s.protocol_session}}, Context::Background(), kVoiceOn,
       "401 unauthorized no authenticated principal"},
      {"missing action", action, "UndoVoiceAction", {{"id", ids::New()}}, As({"worktime:write"}), kVoiceOn,
       "404 not_found action not found"},
      {"action of another's week", action, "DeleteVoiceAction", {{"id", s.week_action}},
       As({"worktime:read"}, s.manager), kVoiceOn, kOthersWeek},
      {"action of the own week", action, "UndoVoiceAction", {{"id", s.week_action}}, As({}, s.clerk), kVoiceOn,
       "pass"},
  });
}

}  // namespace
}  // namespace daze::frame::test
