// Voice sessions with their transcript segments and actions, numbered per
// session, and the audio blob row one of two racing sessions creates.
#include "domains/voice/voicestore/voicestore.h"

#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "data/blob/blobrows/blobrows.h"

namespace daze::voicestore {

// Stores `p` as given: unlike AppendSegment and AppendAction, no id or time is filled in here, so
// the caller sets them beforehand.
Result<sql::VoiceSession> CreateSession(const Context& ctx, dbx::DBTX& db, const sql::InsertVoiceSessionParams& p) {
  return sql::Queries(db).InsertVoiceSession(ctx, p);
}

// Looks up by the hash exactly as passed. Nothing is hashed here, so a caller holding the plain
// token must hash it first, the same way as when the session was created.
Result<sql::VoiceSession> SessionByTokenHash(const Context& ctx, dbx::DBTX& db, const std::string& hash) {
  return sql::Queries(db).GetVoiceSessionByTokenHash(ctx, hash);
}

Error EndSession(const Context& ctx, dbx::DBTX& db, const std::string& id, const std::string& status,
                 std::optional<std::string> audio_blob_id) {
  // The status goes to the query unchecked, so keeping to the two allowed words is up to the
  // caller.
  return sql::Queries(db).EndVoiceSession(
      ctx, {.ID = id, .Status = status, .EndedAt = Now(), .AudioBlobID = std::move(audio_blob_id)});
}

// A digest stored by two sessions at once: the loser of the insert finds
// the winner's row.
Result<std::string> EnsureBlob(const Context& ctx, dbx::DBTX& db, const std::string& sha256, int64_t size,
                               const std::string& content_type) {
  // At most two rounds of look up, then insert. A row found on either lookup is returned as it is:
  // `size` and `content_type` are used only for a new row and are not compared with the stored
  // ones.
  for (int attempt = 0;; ++attempt) {
    auto found = blobrows::RowBySha256(ctx, db, sha256);
    if (found) return found->ID;
    // Only a missing row leads on to the insert; any other lookup error ends the call.
    if (!Is(found.error(), ErrNoRows)) return found.error();
    auto made = blobrows::CreateRow(ctx, db,
                                    {.ID = ids::New(), .Sha256 = sha256, .SizeBytes = size, .ContentType = content_type,
                                     .CreatedAt = Now()});
    if (made) return made->ID;
    // A first failed insert, whatever its error, leads to one more lookup, which finds the row if
    // another session has just made it. Failing again returns the error, so a lasting fault cannot
    // loop forever.
    if (attempt > 0) return made.error();
  }
}

// Numbering reads the next number and inserts with it; the unique index on
// (session, number) refuses a concurrent duplicate instead of writing twice.
Result<sql::VoiceTranscriptSegment> AppendSegment(const Context& ctx, dbx::DBTX& db, const std::string& session_id,
                                                 int64_t start_ms, int64_t end_ms, const std::string& text) {
  // Both queries run on the caller's `db`, so inside a transaction the number is read and used in
  // that same transaction.
  const sql::Queries q(db);
  auto seq = q.NextVoiceSegmentSeq(ctx, session_id);
  if (!seq) return seq.error();
  // There is no retry here, unlike EnsureBlob. If two callers both read 7, one insert takes it and
  // the other caller gets the refusal as an error, with its segment not stored.
  return q.InsertVoiceTranscriptSegment(ctx, {.ID = ids::New(),
                                              .SessionID = session_id,
                                              .Seq = *seq,
                                              .AudioStartMs = start_ms,
                                              .AudioEndMs = end_ms,
                                              .Text = text,
                                              .CreatedAt = Now()});
}

// Works like AppendSegment, but takes the number from the actions' own query. The caller decides
// the outcome beforehand: status, result, inverse and error are stored as given, and a failed
// action uses up a number too.
Result<sql::VoiceAction> AppendAction(const Context& ctx, dbx::DBTX& db, const NewAction& a) {
  const sql::Queries q(db);
  auto seq = q.NextVoiceActionSeq(ctx, a.SessionID);
  if (!seq) return seq.error();
  return q.InsertVoiceAction(ctx, {.ID = ids::New(),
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

// The status is not read here first. The single query both picks the applied action and changes
// it, so a caller needs no check of its own and should take ErrNoRows as "nothing was undone".
Result<sql::VoiceAction> MarkActionUndone(const Context& ctx, dbx::DBTX& db, const std::string& id,
                                          const std::string& by) {
  return sql::Queries(db).MarkVoiceActionUndone(ctx, {.ID = id, .UndoneBy = by, .UndoneAt = Now()});
}

// Takes back what MarkActionUndone did. Only an Error comes back, so a caller that needs the row
// afterwards reads it with ActionByID.
Error RestoreAction(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).RestoreVoiceAction(ctx, id);
}

Error DeleteAction(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).DeleteVoiceAction(ctx, id);
}

Result<sql::VoiceSession> SessionByID(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetVoiceSession(ctx, id);
}

Result<sql::VoiceAction> ActionByID(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetVoiceAction(ctx, id);
}

Result<std::vector<sql::VoiceAction>> SessionActions(const Context& ctx, dbx::DBTX& db, const std::string& session_id) {
  return sql::Queries(db).ListVoiceActions(ctx, session_id);
}

Result<std::vector<sql::VoiceTranscriptSegment>> SessionSegments(const Context& ctx, dbx::DBTX& db,
                                                                const std::string& session_id) {
  return sql::Queries(db).ListVoiceTranscriptSegments(ctx, session_id);
}

}  // namespace daze::voicestore
