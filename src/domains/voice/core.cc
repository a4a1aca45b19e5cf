// The shared pieces of the voice operations: the scope check the core asks
// before every socket and tool call, the protocol check of a new meeting
// session, the records, the problems of the core's errors, and the core
// with its tool sets.
#include <memory>
#include <string>
#include <utility>

#include "base/errors/errors.h"
#include "config/modules/modules.h"
#include "data/dbx/handle.h"
#include "domains/documents/docbase/document.h"
#include "domains/documents/services.h"
#include "domains/voice/protocoltools/protocoltools.h"
#include "domains/voice/timetools/timetools.h"
#include "domains/voice/voice.h"
#include "frame/helpers.h"
#include "frame/model_config.h"

namespace daze::voice {

// An empty error means the scope may be used. The configuration is asked for on each call, not
// captured when the core is built, and a failure to read it counts as a refusal: the cause is
// replaced by a fixed sentence.
Error voiceScopeEnabled(frame::Frame& srv, const Context& ctx, std::string_view scope) {
  auto config = srv.effectiveOrgConfig(ctx, srv.Q);
  if (!config.ok()) return Error::New("the org configuration could not be read");
  if (!modules::CapabilityEnabled(**config, "voiceAssistant")) return Error::New("the voice assistant is switched off");
  // Only "time" has a second switch. Any other scope passes once the voice assistant is on.
  if (scope == "time" && !modules::CapabilityEnabled(**config, "timeTracking")) {
    return Error::New("time tracking is switched off");
  }
  return {};
}

// An empty refusal means a meeting may be dictated into this document. The first failed check
// decides the answer: a protocol that is not open and also belongs to another project is reported
// as immutable, not as a project mismatch.
problem::Refusal requireOpenProtocolDocument(frame::Frame& srv, const Context& ctx, const std::string& document_id,
                                             const std::string& project_id) {
  auto doc = docbase::GetDocumentOwner(ctx, *srv.DB, document_id);
  if (!doc) {
    if (auto missing = problem::NoRows(doc.error(), "document not found")) return missing;
    return problem::Internal(doc.error());
  }
  if (doc->DocType != "protocol") return problem::Validation("document is not a protocol");
  if (doc->Status != "open") return problem::FromError(errors::ErrImmutableDocument);
  if (doc->ProjectID != project_id) return problem::Validation("the meeting belongs to a different project");
  return {};
}

// The audio blob's id stays out of the answer, and clients learn only whether there is one.
// Optional columns stay absent instead of turning into empty text, so a session without a
// WeekStart carries no date.
apigen::VoiceSession voiceSessionToAPI(const voicestore::sql::VoiceSession& s) {
  return apigen::VoiceSession{
      .AgentModel = s.AgentModel,
      .CreatedAt = frame::instantFrom(s.CreatedAt),
      .CreatedById = s.CreatedByID,
      .DocumentId = s.DocumentID,
      .EndedAt = frame::nullInstant(s.EndedAt),
      .HasAudio = s.AudioBlobID.has_value(),
      .Id = s.ID,
      .ProjectId = s.ProjectID,
      .SampleRate = s.AudioSampleRate,
      .Scope = s.Scope,
      .StartedAt = frame::instantFrom(s.StartedAt),
      .Status = s.Status,
      .TranscribeModel = s.TranscribeModel,
      .WeekStart = s.WeekStart ? std::optional<std::string>(FormatDate(*s.WeekStart)) : std::nullopt,
  };
}

// Turns stored text into an object or null, and never fails. "null" stays null, while empty text,
// broken JSON and other kinds become the empty object: "[1]" gives {}, and {"a":1} comes back as
// it is.
json::Value voiceJSONObject(std::string_view text) {
  if (text.empty()) return json::Value::EmptyObject();
  auto v = json::Parse(text);
  if (!v.ok()) return json::Value::EmptyObject();
  if (v->is_null()) return json::Value();
  if (!v->is_object()) return json::Value::EmptyObject();
  return std::move(*v);
}

namespace {

// The string elements of the result's list `key`, in order.
std::vector<std::string> stringsOf(const json::Value& result, std::string_view key) {
  std::vector<std::string> out;
  if (!result.is_object()) return out;
  // A missing key or a value that is not an array ends up as the empty list, so callers need not
  // check the shape of a result first.
  const json::Array* list = result.Get(key).as_array();
  if (!list) return out;
  for (const json::Value& e : *list) {
    // Elements of another kind are skipped without an error: ["a", 3, "b"] gives "a" and "b".
    if (e.is_string()) out.emplace_back(e.string_or(""));
  }
  return out;
}

}  // namespace

apigen::VoiceAction voiceActionToAPI(const voicestore::sql::VoiceAction& a) {
  // An action without a result gets null, but one whose stored result is empty text gets {} from
  // voiceJSONObject.
  json::Value result = a.Result ? voiceJSONObject(*a.Result) : json::Value();
  // Both lists are copied out before the result is moved into the answer below. Reading them after
  // that move would find an emptied value.
  std::vector<std::string> dates = stringsOf(result, "dates");
  std::vector<std::string> entries = stringsOf(result, "entryIds");
  return apigen::VoiceAction{
      .CreatedAt = frame::instantFrom(a.CreatedAt),
      .Dates = std::move(dates),
      .EntryIds = std::move(entries),
      .Error = a.Error,
      .Id = a.ID,
      .Request = voiceJSONObject(a.Request),
      .Result = std::move(result),
      .SegmentId = a.SegmentID,
      .Seq = a.Seq,
      .SessionId = a.SessionID,
      .Status = a.Status,
      .Tool = a.Tool,
      .Undoable = voiceagent::Undoable(a),
      .UndoneAt = frame::nullInstant(a.UndoneAt),
      .UndoneBy = a.UndoneBy,
  };
}

problem::Problem unavailableProblem() {
  return problem::Of(problem::kVoiceUnavailable, std::string(kUnavailableDetail));
}

// Maps a core error to the problem the client sees, with an empty refusal for no error, so it
// serves both as a test and as a converter. The order matters: the specific errors come first to
// get their own wording, then service errors keep theirs, and whatever is left becomes internal.
problem::Refusal voiceProblem(const Error& err) {
  if (!err) return {};
  if (auto missing = problem::NoRows(err, std::string(kActionNotFound))) return missing;
  if (Is(err, voiceagent::ErrNotUndoable)) return problem::Conflict("this action cannot be undone");
  if (Is(err, voiceagent::ErrUnavailable)) return unavailableProblem();
  if (problem::IsServiceError(err)) return problem::FromError(err);
  return problem::Internal(err);
}

voiceagent::ToolSetFactory voiceToolSets(voiceagent::ToolSetFactory week, voiceagent::ToolSetFactory meeting) {
  // The returned closure owns both factories, so it can outlive this call. The choice is made for
  // each session reference: "time" goes to the week tools, and every other scope to the meeting
  // tools.
  return [week = std::move(week), meeting = std::move(meeting)](
             const Context& ctx, const voiceagent::SessionRef& ref) -> Result<std::shared_ptr<voiceagent::ToolSet>> {
    if (ref.Scope == "time") return week(ctx, ref);
    return meeting(ctx, ref);
  };
}

// Returns null when the server may not send outbound or the voice settings are incomplete. The
// adapter is attached all the same, and its undo and delete then answer with unavailableProblem.
// The Enabled callback keeps a reference to the frame, so the frame must outlive the core.
std::unique_ptr<voiceagent::Server> NewCore(frame::Frame& srv, const Options& opts, const Services& shared) {
  if (srv.cfg().server.NoOutbound()) return nullptr;
  frame::voiceSettings settings = frame::voiceConfig(srv.cfg());
  voiceagent::Config cfg{
      .APIKey = settings.APIKey,
      .BaseURL = settings.BaseURL,
      .AgentModel = settings.AgentModel,
      .Agent = settings.Agent,
      .Language = settings.Language,
      .AudioDir = settings.AudioDir,
      .Enabled = [&srv](const Context& ctx, std::string_view scope) { return voiceScopeEnabled(srv, ctx, scope); },
      .Transcribe = opts.Transcribe,
  };
  // Has to be asked before cfg is moved into the core at the end.
  if (!cfg.Configured()) return nullptr;
  // Built once and shared as const: the factory hands the same services to each meeting tool set
  // instead of building them per session.
  auto services = std::make_shared<const protocoltools::Services>(
      protocoltools::Services{protocolstore::ItemService(*srv.DB, shared.Numbering),
                              protocolstore::ProtocolService(*srv.DB, shared.Numbering),
                              documents::documentBlocks(srv, shared.Editing)});
  voiceagent::ToolSetFactory meeting = protocoltools::Factory(*srv.DB, std::move(services));
  voiceagent::ToolSetFactory week =
      timetools::Factory(*srv.DB, timetools::Options{.Worktime = shared.Worktime, .Language = settings.Language});
  return voiceagent::New(std::move(cfg), voiceagent::NewSQLStore(*srv.DB), srv.Blobs,
                         voiceToolSets(std::move(week), std::move(meeting)));
}

// The resource answers are registered whether or not a core can be built, since the access checks
// need only the database and the frame.
void Attach(frame::Frame& srv, const Options& opts, const Services& services) {
  registerResourceAnswers(srv);
  srv.AttachAdapter<API>(NewCore(srv, opts, services));
}

// The cast yields null both when no voice adapter is attached and when another implementation
// serves the part. Callers must also expect null from an adapter built without a core. The pointer
// is borrowed and must not be deleted.
voiceagent::Server* CoreOf(frame::Frame& srv) {
  auto* api = dynamic_cast<API*>(srv.Operations.Voice);
  return api ? api->core() : nullptr;
}

}  // namespace daze::voice
