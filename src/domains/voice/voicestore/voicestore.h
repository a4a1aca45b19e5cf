// The voice tables: the sessions of live dictation, their transcript
// segments and the numbered actions the assistant took, each with what
// undoes it. The voice core writes through these entry points (its store),
// the voice operations read sessions, segments and actions through them.
//
//   Result<voicestore::sql::VoiceSession> s = voicestore::SessionByID(ctx, *srv.DB, id);
//
// Errors of the database come back unchanged (ErrNoRows: no such row).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "domains/voice/voicestore/sql/queries.h"

namespace daze::voicestore {

// An action to append: numbered and stamped by AppendAction.
struct NewAction {
  std::string SessionID;
  std::optional<std::string> SegmentID;
  std::string Tool;
  std::string Request;
  std::optional<std::string> Result;
  std::optional<std::string> Inverse;
  std::string Status;  // "applied" or "failed"
  std::optional<std::string> Error;
};

Result<sql::VoiceSession> CreateSession(const Context& ctx, dbx::DBTX& db, const sql::InsertVoiceSessionParams& p);
Result<sql::VoiceSession> SessionByTokenHash(const Context& ctx, dbx::DBTX& db, const std::string& hash);
// Status "completed" or "failed", ended now; the recording when given (else
// the stored one stays).
Error EndSession(const Context& ctx, dbx::DBTX& db, const std::string& id, const std::string& status,
                 std::optional<std::string> audio_blob_id);
// The id of the `blob` row of a stored object, made when missing.
Result<std::string> EnsureBlob(const Context& ctx, dbx::DBTX& db, const std::string& sha256, int64_t size,
                               const std::string& content_type);

// Numbered next in the session, stamped now.
Result<sql::VoiceTranscriptSegment> AppendSegment(const Context& ctx, dbx::DBTX& db, const std::string& session_id,
                                                 int64_t start_ms, int64_t end_ms, const std::string& text);
Result<sql::VoiceAction> AppendAction(const Context& ctx, dbx::DBTX& db, const NewAction& a);

// Applied to undone by `by`, now, once; ErrNoRows for any other action or
// none.
Result<sql::VoiceAction> MarkActionUndone(const Context& ctx, dbx::DBTX& db, const std::string& id,
                                          const std::string& by);
// Back to applied, whatever the status.
Error RestoreAction(const Context& ctx, dbx::DBTX& db, const std::string& id);
Error DeleteAction(const Context& ctx, dbx::DBTX& db, const std::string& id);

// One session and one action by id; ErrNoRows without it.
Result<sql::VoiceSession> SessionByID(const Context& ctx, dbx::DBTX& db, const std::string& id);
Result<sql::VoiceAction> ActionByID(const Context& ctx, dbx::DBTX& db, const std::string& id);
// A session's actions and its transcript segments in order.
Result<std::vector<sql::VoiceAction>> SessionActions(const Context& ctx, dbx::DBTX& db, const std::string& session_id);
Result<std::vector<sql::VoiceTranscriptSegment>> SessionSegments(const Context& ctx, dbx::DBTX& db,
                                                                const std::string& session_id);

}  // namespace daze::voicestore
