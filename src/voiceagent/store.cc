// The voice store over the database statements.
#include "blobrows/blobrows.h"
#include "core/errors.h"
#include "ids/ids.h"
#include "voiceagent/voiceagent.h"

namespace daze::voiceagent {

// Passes the parameters on unchanged: unlike the append methods below, it makes no ID and takes no
// time, so the caller must have filled in whatever the row needs.
Result<sql::VoiceSession> sqlStore::CreateSession(const Context& ctx, const sql::InsertVoiceSessionParams& p) {
  return v_.InsertVoiceSession(ctx, p);
}

Result<sql::VoiceSession> sqlStore::Session(const Context& ctx, const std::string& id) {
  return v_.GetVoiceSession(ctx, id);
}

// The argument is the hash, not the token itself; no hashing happens here, so the caller must hash
// in the same way as when the session was stored.
Result<sql::VoiceSession> sqlStore::SessionByTokenHash(const Context& ctx, const std::string& hash) {
  return v_.GetVoiceSessionByTokenHash(ctx, hash);
}

// A digest stored by two sessions at once: the loser of the insert finds
// the winner's row.
Result<std::string> sqlStore::EnsureBlob(const Context& ctx, const std::string& sha256, int64_t size,
                                         const std::string& content_type) {
  // At most two rounds: look up, insert, and after a failed insert look up once more. The size and
  // content type count only when the row is created; a digest already stored keeps its row as it
  // is, and only its ID is returned.
  for (int attempt = 0;; ++attempt) {
    auto found = blobrows::RowBySha256(ctx, q_.db(), sha256);
    if (found) return found->ID;
    // Only a missing row leads on to the insert; any other lookup error ends the call, since it
    // does not tell whether the digest is stored.
    if (!Is(found.error(), ErrNoRows)) return found.error();
    auto made = blobrows::CreateRow(ctx, q_.db(),
                                    {.ID = ids::New(), .Sha256 = sha256, .SizeBytes = size, .ContentType = content_type,
                                     .CreatedAt = Now()});
    if (made) return made->ID;
    // The first insert error is not returned, whatever its kind, because a concurrent insert may
    // have caused it and the next lookup then finds that row. If the second round finds nothing
    // and its insert fails too, that error is returned.
    if (attempt > 0) return made.error();
  }
}

// The end time is taken here, at the moment of the call. Without an audio recording the blob ID
// stays empty; with one, it is an ID such as EnsureBlob returns, so the blob row has to be made
// first.
Error sqlStore::EndSession(const Context& ctx, const std::string& id, const std::string& status,
                           std::optional<std::string> audio_blob_id) {
  return v_.EndVoiceSession(ctx,
                            {.ID = id, .Status = status, .EndedAt = Now(), .AudioBlobID = std::move(audio_blob_id)});
}

// Numbering reads the next number and inserts with it; the unique index on
// (session, number) refuses a concurrent duplicate instead of writing twice.
Result<sql::VoiceTranscriptSegment> sqlStore::AppendSegment(const Context& ctx, const std::string& session_id,
                                                           int64_t start_ms, int64_t end_ms, const std::string& text) {
  // Read and insert are two statements, so two callers can get the same number. The one refused
  // gets the insert's error back; nothing is retried here.
  auto seq = v_.NextVoiceSegmentSeq(ctx, session_id);
  if (!seq) return seq.error();
  return v_.InsertVoiceTranscriptSegment(ctx, {.ID = ids::New(),
                                               .SessionID = session_id,
                                               .Seq = *seq,
                                               .AudioStartMs = start_ms,
                                               .AudioEndMs = end_ms,
                                               .Text = text,
                                               .CreatedAt = Now()});
}

Result<std::vector<sql::VoiceTranscriptSegment>> sqlStore::Segments(const Context& ctx, const std::string& session_id) {
  return v_.ListVoiceTranscriptSegments(ctx, session_id);
}

Result<sql::VoiceAction> sqlStore::AppendAction(const Context& ctx, const NewAction& a) {
  // Actions are numbered by a query of their own, apart from the transcript segments, so an
  // action's number says nothing about its place among the segments; SegmentID carries that link.
  auto seq = v_.NextVoiceActionSeq(ctx, a.SessionID);
  if (!seq) return seq.error();
  return v_.InsertVoiceAction(ctx, {.ID = ids::New(),
                                    .SessionID = a.SessionID,
                                    .Seq = *seq,
                                    .SegmentID = a.SegmentID,
                                    .Tool = a.Tool,
                                    .Request = a.Request,
                                    .Result = a.Result,
                                    .Inverse = a.Inverse,
                                    .Status = a.Status,
                                    .Error = a.Error,
                                    .CreatedAt = Now()});
}

Result<sql::VoiceAction> sqlStore::Action(const Context& ctx, const std::string& id) {
  return v_.GetVoiceAction(ctx, id);
}

Result<std::vector<sql::VoiceAction>> sqlStore::Actions(const Context& ctx, const std::string& session_id) {
  return v_.ListVoiceActions(ctx, session_id);
}

Result<sql::VoiceAction> sqlStore::MarkUndone(const Context& ctx, const std::string& id, const std::string& by) {
  auto a = v_.MarkVoiceActionUndone(ctx, {.ID = id, .UndoneBy = by, .UndoneAt = Now()});
  // An update that hits no row comes back as ErrNoRows and is turned into ErrNotUndoable, so that
  // callers can tell a refused undo from a database failure. Other errors pass through unchanged.
  if (!a && Is(a.error(), ErrNoRows)) return ErrNotUndoable;
  return a;
}

Error sqlStore::RestoreAction(const Context& ctx, const std::string& id) { return v_.RestoreVoiceAction(ctx, id); }

Error sqlStore::DeleteAction(const Context& ctx, const std::string& id) { return v_.DeleteVoiceAction(ctx, id); }

std::shared_ptr<Store> NewSQLStore(db::Queries q) { return std::make_shared<sqlStore>(q); }

// This and the three functions below read without a store: each wraps the given handle in a query
// object for one call, so the read runs on whatever connection or transaction the caller passes.
Result<std::vector<sql::VoiceAction>> SessionActions(const Context& ctx, dbx::DBTX& db, const std::string& session_id) {
  return sql::Queries(db).ListVoiceActions(ctx, session_id);
}

Result<std::vector<sql::VoiceTranscriptSegment>> SessionSegments(const Context& ctx, dbx::DBTX& db,
                                                                const std::string& session_id) {
  return sql::Queries(db).ListVoiceTranscriptSegments(ctx, session_id);
}

Result<sql::VoiceSession> SessionByID(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetVoiceSession(ctx, id);
}

Result<sql::VoiceAction> ActionByID(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetVoiceAction(ctx, id);
}

}  // namespace daze::voiceagent
