// The action operations: a session's actions, and taking one back or away
// through the core.
#include <string>
#include <utility>
#include <vector>

#include "domains/voice/voice.h"
#include "frame/answers.h"

namespace daze::voice {

using frame::answer;
using frame::reply;

// Reads the store directly and needs no core, so past actions can still be listed where undo and
// delete answer unavailable. A session without actions gives an empty list.
apigen::Reply API::ListVoiceActions(const Context& ctx, apigen::ListVoiceActionsRequestObject& request) {
  auto rows = voicestore::SessionActions(ctx, *srv_.DB, request.Id);
  if (!rows) return answer(problem::Internal(rows.error()));
  std::vector<apigen::VoiceAction> items;
  items.reserve(rows->size());
  for (const voicestore::sql::VoiceAction& a : *rows) items.push_back(voiceActionToAPI(a));
  return reply<apigen::ListVoiceActions200JSONResponse>(apigen::VoiceActionList{.Items = std::move(items)});
}

apigen::Reply API::UndoVoiceAction(const Context& ctx, apigen::UndoVoiceActionRequestObject& request) {
  if (!core_) return answer(unavailableProblem());
  auto undone = core_->Undo(ctx, request.Id, "user");
  // The dereference holds because voiceProblem returns an empty refusal only for an empty error,
  // and this branch has a set one.
  if (!undone) return answer(std::move(*voiceProblem(undone.error())));
  // The row is read again so that the answer shows the action as stored after the undo. If this
  // read fails, the answer is an internal problem although the undo has already happened.
  auto stored = voicestore::ActionByID(ctx, *srv_.DB, undone->ID);
  if (!stored) return answer(problem::Internal(stored.error()));
  return reply<apigen::UndoVoiceAction200JSONResponse>(voiceActionToAPI(*stored));
}

apigen::Reply API::DeleteVoiceAction(const Context& ctx, apigen::DeleteVoiceActionRequestObject& request) {
  if (!core_) return answer(unavailableProblem());
  // An empty error from Delete becomes an empty refusal, which falls through to the 204.
  if (auto refused = voiceProblem(core_->Delete(ctx, request.Id))) return answer(std::move(*refused));
  return apigen::DeleteVoiceAction204Response{};
}

}  // namespace daze::voice
