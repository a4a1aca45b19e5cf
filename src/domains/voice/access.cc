// Who may reach a voice session and its actions.
#include "domains/voice/voice.h"

namespace daze::voice {

// The frame: the caller and its claims.
using frame::can;
using frame::currentEmployeeID;
using frame::currentPrincipal;
using frame::Frame;
using frame::noPrincipalProblem;
using frame::requireClaim;
using frame::ResourceAnswers;

// Both ids must be present and non-empty before they are compared. Without those tests, a session
// with a blank creator and a caller with no employee would match as two empty strings.
bool voiceSessionDictator(const Context& ctx, const voicestore::sql::VoiceSession& session) {
  std::string employee = currentEmployeeID(ctx);
  return session.CreatedByID && !session.CreatedByID->empty() && !employee.empty() && *session.CreatedByID == employee;
}

// The session is loaded before the capability and claim checks because its Scope decides which of
// them apply. A success hands back the loaded row, so a caller needs no second read.
problem::OrProblem<voicestore::sql::VoiceSession> authorizedVoiceSession(Frame& s, const Context& ctx,
                                                                         const std::string& session_id, bool write) {
  if (!currentPrincipal(ctx)) return noPrincipalProblem();
  auto session = voicestore::SessionByID(ctx, *s.DB, session_id);
  if (!session) {
    if (auto missing = problem::NoRows(session.error(), "voice session not found")) return *missing;
    return problem::Internal(session.error());
  }
  if (problem::Refusal r = s.requireCapability(ctx, "voiceAssistant")) return *r;
  const std::string_view level = write ? auth::kWrite : auth::kRead;
  if (session->Scope == "time") {
    // A dictated week is its employee's own; others need the worktime claim.
    if (problem::Refusal r = s.requireCapability(ctx, "timeTracking")) return *r;
    // The dictator passes without any claim, for writing too. Anyone else needs "worktime" at the
    // level asked for: with write set, a read claim is not enough.
    if (!voiceSessionDictator(ctx, *session) && !can(ctx, "worktime", level)) {
      return problem::Forbidden("a dictated week belongs to the employee who dictated it");
    }
  } else if (problem::Refusal r = requireClaim(ctx, "projects", level)) {
    return *r;
  }
  return std::move(*session);
}

// An action carries no access rule of its own: its SessionID leads to the session, and write
// access there decides. Only the refusal is kept, and an empty one means allowed.
problem::Refusal requireWritableVoiceAction(Frame& s, const Context& ctx, const std::string& action_id) {
  if (!currentPrincipal(ctx)) return noPrincipalProblem();
  auto action = voicestore::ActionByID(ctx, *s.DB, action_id);
  if (!action) {
    if (auto missing = problem::NoRows(action.error(), "action not found")) return missing;
    return problem::Internal(action.error());
  }
  return authorizedVoiceSession(s, ctx, action->SessionID, true).refusal();
}

void registerResourceAnswers(Frame& s) {
  ResourceAnswers& a = s.Resources;
  // The closures hold the frame by reference and are stored in that frame's own Resources, so they
  // must not be copied to anything that outlives it.
  a.VoiceSession = [&s](const Context& ctx, const std::string& session_id, bool write) {
    return authorizedVoiceSession(s, ctx, session_id, write).refusal();
  };
  a.VoiceActionWrite = [&s](const Context& ctx, const std::string& action_id) {
    return requireWritableVoiceAction(s, ctx, action_id);
  };
}

}  // namespace daze::voice
