// Voice: the API's side of the voice assistant. The operations that open a
// dictation session, follow and stop it, read its transcript, recording and
// actions and take actions back; the checks they share (whether the
// organisation allows a scope now, whether a meeting hangs on an open
// protocol), the records of sessions and actions, and the voice core itself,
// built over the frame's pool, blob store and the two tool sets when the
// deployment may run it.
//
//   voice::Attach(srv, {.Transcribe = transcriber}, {.Numbering = numbering});  // as assembly::Attach does
//   voiceagent::Server* core = voice::CoreOf(srv);    // nullptr: no assistant
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/apigen/parts/voice.h"
#include "base/json/json.h"
#include "domains/numbering/numbers/numbers.h"
#include "domains/voice/voiceagent/voiceagent.h"
#include "domains/voice/voicestore/voicestore.h"
#include "frame/frame.h"

namespace daze::collab {
class Server;  // domains/collab/server.h
}  // namespace daze::collab
namespace daze::worktimestore {
struct Service;  // domains/reckoning/worktimestore/worktimestore.h
}  // namespace daze::worktimestore

namespace daze::voice {

inline constexpr std::string_view kUnavailableDetail =
    "the OpenAI API key and voice model must be configured for this deployment";
inline constexpr std::string_view kSessionNotFound = "voice session not found";
inline constexpr std::string_view kActionNotFound = "action not found";

// What the core is built with beyond the frame's services.
struct Options {
  // Connects a live session to the transcription service; unset: sessions
  // are registered but cannot go live.
  voiceagent::Transcriber Transcribe;
};

// The nine voice operations over the frame and the core (none: the reading
// operations still serve the stored rows; the others answer 503).
class API final : public apigen::VoiceServer {
 public:
  API(frame::Frame& srv, std::unique_ptr<voiceagent::Server> core) : srv_(srv), core_(std::move(core)) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  DAZE_APIGEN_VOICE_OPERATIONS  // sessions.cc, actions.cc

  voiceagent::Server* core() const { return core_.get(); }

 private:
  frame::Frame& srv_;
  std::unique_ptr<voiceagent::Server> core_;
};

// Whether the organisation allows the scope now: an error naming why not.
Error voiceScopeEnabled(frame::Frame& srv, const Context& ctx, std::string_view scope);
// The document is an open protocol of the project.
problem::Refusal requireOpenProtocolDocument(frame::Frame& srv, const Context& ctx, const std::string& document_id,
                                             const std::string& project_id);

apigen::VoiceSession voiceSessionToAPI(const voicestore::sql::VoiceSession& s);
apigen::VoiceAction voiceActionToAPI(const voicestore::sql::VoiceAction& a);
// Stored JSON text as an object: empty or not an object gives {}, "null"
// gives null.
json::Value voiceJSONObject(std::string_view text);
// The answer to an error of the core's Undo or Delete; nothing for none.
problem::Refusal voiceProblem(const Error& err);
// 503 "voice_unavailable".
problem::Problem unavailableProblem();

// A session reference of scope "time" goes to `week`, any other to `meeting`.
voiceagent::ToolSetFactory voiceToolSets(voiceagent::ToolSetFactory week, voiceagent::ToolSetFactory meeting);

// The process's services the core's tool sets run on: the numbering of
// protocol items, the editing server (none: no rooms) and the work-time
// statement store (none: the week's statements are not recomputed).
struct Services {
  const numbers::Numbering& Numbering;
  collab::Server* Editing = nullptr;
  worktimestore::Service* Worktime = nullptr;
};

// The core over the frame's and the process's services, or nullptr when the
// settings are not complete or the instance may send no traffic out.
std::unique_ptr<voiceagent::Server> NewCore(frame::Frame& srv, const Options& opts, const Services& shared);

// Who may reach a session (access.cc): the session when the caller may read
// it (write false) or change it (write true); a week session ("time") is its
// dictating employee's, or needs "worktime" at the level, any other
// "projects".
problem::OrProblem<voicestore::sql::VoiceSession> authorizedVoiceSession(frame::Frame& s, const Context& ctx,
                                                                         const std::string& session_id, bool write);
// The action exists and its session may be changed.
problem::Refusal requireWritableVoiceAction(frame::Frame& s, const Context& ctx, const std::string& action_id);
// The caller is the employee who opened the session.
bool voiceSessionDictator(const Context& ctx, const voicestore::sql::VoiceSession& session);
// Sets the frame's resource answers of sessions and actions.
void registerResourceAnswers(frame::Frame& s);

// Serves the part "voice" on the server with an API that the server keeps,
// holding the core NewCore builds.
void Attach(frame::Frame& srv, const Options& opts, const Services& services);
// The core of the attached API; nullptr when there is none.
voiceagent::Server* CoreOf(frame::Frame& srv);

}  // namespace daze::voice
