// The voice store over the voice tables' entry points.
#include "base/core/errors.h"
#include "domains/voice/voiceagent/voiceagent.h"
#include "domains/voice/voicestore/voicestore.h"

namespace daze::voiceagent {

// Forwards the store's operations to the voicestore functions, adding the database handle db_.
// Results and errors pass through as they are, except in MarkUndone, which turns the no-rows error
// into ErrNotUndoable. db_ is a reference, so the handle given to NewSQLStore must outlive the
// store.
Result<sql::VoiceSession> sqlStore::CreateSession(const Context& ctx, const sql::InsertVoiceSessionParams& p) {
  return voicestore::CreateSession(ctx, db_, p);
}

Result<sql::VoiceSession> sqlStore::Session(const Context& ctx, const std::string& id) {
  return voicestore::SessionByID(ctx, db_, id);
}

// Takes the result of auth::hashToken, not the token; attachSocket tells an unknown token from a
// failure by ErrNoRows.
Result<sql::VoiceSession> sqlStore::SessionByTokenHash(const Context& ctx, const std::string& hash) {
  return voicestore::SessionByTokenHash(ctx, db_, hash);
}

Result<std::string> sqlStore::EnsureBlob(const Context& ctx, const std::string& sha256, int64_t size,
                                         const std::string& content_type) {
  return voicestore::EnsureBlob(ctx, db_, sha256, size, content_type);
}

Error sqlStore::EndSession(const Context& ctx, const std::string& id, const std::string& status,
                           std::optional<std::string> audio_blob_id) {
  return voicestore::EndSession(ctx, db_, id, status, std::move(audio_blob_id));
}

Result<sql::VoiceTranscriptSegment> sqlStore::AppendSegment(const Context& ctx, const std::string& session_id,
                                                           int64_t start_ms, int64_t end_ms, const std::string& text) {
  return voicestore::AppendSegment(ctx, db_, session_id, start_ms, end_ms, text);
}

Result<std::vector<sql::VoiceTranscriptSegment>> sqlStore::Segments(const Context& ctx, const std::string& session_id) {
  return voicestore::SessionSegments(ctx, db_, session_id);
}

Result<sql::VoiceAction> sqlStore::AppendAction(const Context& ctx, const NewAction& a) {
  return voicestore::AppendAction(ctx, db_, a);
}

Result<sql::VoiceAction> sqlStore::Action(const Context& ctx, const std::string& id) {
  return voicestore::ActionByID(ctx, db_, id);
}

Result<std::vector<sql::VoiceAction>> sqlStore::Actions(const Context& ctx, const std::string& session_id) {
  return voicestore::SessionActions(ctx, db_, session_id);
}

Result<sql::VoiceAction> sqlStore::MarkUndone(const Context& ctx, const std::string& id, const std::string& by) {
  auto a = voicestore::MarkActionUndone(ctx, db_, id, by);
  // No row here means the action is missing or no longer applied, as when another undo came first
  // after Server::Undo had loaded it.
  if (!a && Is(a.error(), ErrNoRows)) return ErrNotUndoable;
  return a;
}

Error sqlStore::RestoreAction(const Context& ctx, const std::string& id) {
  return voicestore::RestoreAction(ctx, db_, id);
}

// Removes the row without replaying its inverse; Server::Delete runs the undo before it calls
// this.
Error sqlStore::DeleteAction(const Context& ctx, const std::string& id) {
  return voicestore::DeleteAction(ctx, db_, id);
}

std::shared_ptr<Store> NewSQLStore(dbx::DBTX& db) { return std::make_shared<sqlStore>(db); }

}  // namespace daze::voiceagent
