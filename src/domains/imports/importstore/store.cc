// The import steps: files added under the draft's limits, sessions and runs read and
// written, the recovery of a stale session, a run opened and finished, plan and state set.
#include "domains/imports/importstore/importstore.h"

#include "base/ids/ids.h"
#include "base/logging/logging.h"
#include "data/blob/blobrows/blobrows.h"
#include "data/dbx/tx.h"

namespace daze::importstore {

// AddFile's three refusals, tested in this order: state, number of files, bytes. A file that
// breaks more than one limit is reported under the first.
const Error ErrPastDraft = Error::New("import past its draft");
const Error ErrTooManyFiles = Error::New("import holds its most files");
const Error ErrTooManyBytes = Error::New("import holds its most bytes");
// RecoverSession returns this one; the four below are Runnable's answers. OpenRun passes on either
// kind, so its caller has to expect all five.
const Error ErrRunGoing = Error::New("a run of the import is still going");
const Error ErrStillWorking = Error::New("the importer is still working on the import");
const Error ErrAccepted = Error::New("the import is accepted");
const Error ErrDiscarded = Error::New("the import is discarded");
const Error ErrTakesNoRun = Error::New("the import takes no further run");

// The caller must pass a transaction, not the pool: the lock taken first has to last until the
// insert, or two uploads could both count the same files and together go over a cap.
Result<sql::ImportFile> AddFile(const Context& ctx, dbx::DBTX& tx, const NewFile& f) {
  const sql::Queries q(tx);
  auto locked = q.LockImportSession(ctx, f.SessionID);
  if (!locked.ok()) return locked.error();
  if (locked->State != "draft") return ErrPastDraft;
  auto n = q.CountImportFiles(ctx, f.SessionID);
  if (!n.ok()) return n.error();
  // The count excludes the new file, hence >=: with 19 files stored the 20th is taken, with 20
  // stored the next is refused.
  if (*n >= kMaxFiles) return ErrTooManyFiles;
  auto sum = q.SumImportFileBytes(ctx, f.SessionID);
  if (!sum.ok()) return sum.error();
  // Reaching the cap exactly is allowed. The cap is 134217728 bytes: with 134217700 stored, a file
  // of 28 bytes fits and one of 29 is refused.
  if (*sum + f.SizeBytes > kMaxSessionBytes) return ErrTooManyBytes;
  // The blob row and the file row go through the same tx, so when the insert fails and the caller
  // rolls back, neither remains.
  auto blob_row = blobrows::EnsureRow(ctx, tx, f.Sha256, f.SizeBytes, f.ContentType, Now());
  if (!blob_row.ok()) return blob_row.error();
  return q.InsertImportFile(ctx, {.ID = ids::New(),
                                  .SessionID = f.SessionID,
                                  .Filename = f.Filename,
                                  .Sha256 = f.Sha256,
                                  .SizeBytes = f.SizeBytes,
                                  .ContentType = f.ContentType,
                                  .CreatedAt = Now()});
}

Result<sql::ImportSession> GetImportSession(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetImportSession(ctx, id);
}

Result<SessionPage> ListImportSessions(const Context& ctx, dbx::DBTX& db, int32_t limit, int32_t offset) {
  const sql::Queries q(db);
  auto rows = q.ListImportSessions(ctx, {.Limit = limit, .Offset = offset});
  if (!rows.ok()) return rows.error();
  // Total counts the sessions regardless of limit and offset, so a page past the end has no Items
  // but still the full Total. On the pool the two queries are separate statements, and a session
  // created between them can show in Total alone.
  auto total = q.CountImportSessions(ctx);
  if (!total.ok()) return total.error();
  return SessionPage{.Items = std::move(*rows), .Total = *total};
}

Result<sql::ImportSession> CreateImportSession(const Context& ctx, dbx::DBTX& db, const NewSession& s) {
  // One reading of the clock for both stamps, so a new session has CreatedAt equal to UpdatedAt.
  const SysTime now = Now();
  return sql::Queries(db).CreateImportSession(ctx, {.ID = ids::New(),
                                                    .Title = s.Title,
                                                    .Goal = s.Goal,
                                                    .State = "draft",
                                                    .CreatedByID = s.CreatedByID,
                                                    .CreatedAt = now,
                                                    .UpdatedAt = now,
                                                    .UpdatedByID = s.CreatedByID});
}

Result<sql::ImportSession> UpdateImportSession(const Context& ctx, dbx::DBTX& db, const SessionEdit& e) {
  return sql::Queries(db).UpdateImportSession(
      ctx, {.Title = e.Title, .Goal = e.Goal, .UpdatedAt = Now(), .UpdatedByID = e.UpdatedByID, .ID = e.ID});
}

Result<int64_t> DeleteImportSession(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).DeleteImportSession(ctx, id);
}

Result<sql::ImportFile> GetImportFile(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetImportFile(ctx, id);
}

Result<int64_t> CountImportFiles(const Context& ctx, dbx::DBTX& db, const std::string& session_id) {
  return sql::Queries(db).CountImportFiles(ctx, session_id);
}

Result<int64_t> SumImportFileBytes(const Context& ctx, dbx::DBTX& db, const std::string& session_id) {
  return sql::Queries(db).SumImportFileBytes(ctx, session_id);
}

Result<int64_t> DeleteImportFile(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).DeleteImportFile(ctx, id);
}

Result<std::vector<sql::ImportRun>> ListImportRuns(const Context& ctx, dbx::DBTX& db, const std::string& session_id) {
  return sql::Queries(db).ListImportRuns(ctx, session_id);
}

Result<sql::ImportRun> GetImportRun(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetImportRun(ctx, id);
}

Result<std::vector<sql::ImportFile>> ListImportFiles(const Context& ctx, dbx::DBTX& db, const std::string& session_id) {
  return sql::Queries(db).ListImportFiles(ctx, session_id);
}

Result<sql::ImportSession> SetImportSessionTrial(const Context& ctx, dbx::DBTX& db,
                                                 const sql::SetImportSessionTrialParams& p) {
  return sql::Queries(db).SetImportSessionTrial(ctx, p);
}

// Works in a fixed order: lock the row, fail the stale runs, count what still runs, then settle
// the session's state. The returned session is the row as it stands afterwards, so Runnable can
// judge it directly.
Result<sql::ImportSession> RecoverSession(const Context& ctx, dbx::DBTX& tx, const Recovery& r) {
  const sql::Queries q(tx);
  const std::string& id = r.SessionID;
  const SysTime now = Now();
  auto s = q.LockImportSession(ctx, id);
  if (!s.ok()) return s.error();
  sql::ImportSession session = std::move(*s);
  // The cutoff is fifteen minutes back: at 12:00 it is 11:45, and a run left "running" from 11:40
  // is failed here, while one from 11:50 is kept and counted below.
  auto cleared = q.RecoverStaleImportRuns(
      ctx, {.FinishedAt = now, .UpdatedAt = now, .SessionID = id, .Cutoff = now - kStaleRun});
  if (!cleared.ok()) return cleared.error();
  for (const std::string& run : *cleared) {
    logging::Warn("import run interrupted; recovered", {{"import", id}, {"run", run}});
  }
  // Counted after the stale runs were failed, so that they no longer block the session.
  auto running = q.CountRunningImportRuns(ctx, id);
  if (!running.ok()) return running.error();
  // Planning is asked last, only for a "preparing" session with nothing running. An empty Planning
  // counts as no planner, so such a session is then taken as abandoned.
  const bool abandoned = session.State == "preparing" && *running == 0 && !(r.Planning && r.Planning());
  if ((!cleared->empty() || abandoned) && session.State != "accepted" && session.State != "discarded") {
    auto failed = q.SetImportSessionState(
        ctx, {.State = "failed", .UpdatedAt = now, .UpdatedByID = r.UpdatedByID, .ID = id});
    if (!failed.ok()) return failed.error();
    session = std::move(*failed);
  }
  // Checked after the writes above, so a caller that wants to keep the recovery has to commit
  // despite this error.
  if (*running > 0) return ErrRunGoing;
  return session;
}

// An empty Error means the run may start. "failed" is among the accepted states, which is what
// lets an import be tried again after a recovery.
Error Runnable(bool planner, const sql::ImportSession& s) {
  if (s.State == "draft" || s.State == "ready" || s.State == "failed") return Error();
  if (s.State == "preparing") return planner ? Error() : ErrStillWorking;
  if (s.State == "accepted") return ErrAccepted;
  if (s.State == "discarded") return ErrDiscarded;
  return ErrTakesNoRun;
}

Result<sql::ImportRun> OpenRun(const Context& ctx, dbx::DBTX& tx, const NewRun& r) {
  // For a "preparing" session whose only run went stale, this turns the state to "failed",
  // Runnable below accepts it, and the new run sets it back to "preparing".
  auto s = RecoverSession(ctx, tx, {.SessionID = r.SessionID, .UpdatedByID = r.CreatedByID, .Planning = r.Planning});
  if (!s.ok()) return s.error();
  if (Error refused = Runnable(r.Planner, *s)) return refused;
  const sql::Queries q(tx);
  const SysTime now = Now();
  // The session row is still locked from the recovery, so two runs opened at once cannot draw the
  // same attempt number.
  auto attempt = q.NextImportAttempt(ctx, r.SessionID);
  if (!attempt.ok()) return attempt.error();
  auto run = q.CreateImportRun(ctx, {.ID = ids::New(),
                                     .SessionID = r.SessionID,
                                     .Attempt = *attempt,
                                     .Script = r.Script,
                                     .Instruction = r.Instruction,
                                     .State = "running",
                                     .StartedAt = now,
                                     .CreatedByID = r.CreatedByID,
                                     .CreatedAt = now,
                                     .UpdatedAt = now,
                                     .UpdatedByID = r.CreatedByID});
  if (!run.ok()) return run.error();
  auto moved = q.SetImportSessionState(
      ctx, {.State = "preparing", .UpdatedAt = now, .UpdatedByID = r.CreatedByID, .ID = r.SessionID});
  if (!moved.ok()) return moved.error();
  return std::move(*run);
}

RunFinish FinishRun(const Context& ctx, dbx::Pool& db, const RunOutcome& o) {
  const SysTime now = Now();
  // Line breaks go between entries only: "a" and "b" become "a\nb", and an empty log stays an
  // empty text.
  std::string log;
  for (size_t i = 0; i < o.Log.size(); ++i) {
    if (i > 0) log += '\n';
    log += o.Log[i];
  }
  RunFinish out;
  out.Outcome = dbx::InTx(ctx, db, {.name = "import.outcome"}, [&](dbx::Tx& tx) -> Error {
    const sql::Queries q(tx);
    // Failure decides by being present, not by its text: an empty string still marks the run
    // "failed".
    auto run = q.FinishImportRun(ctx, {.State = o.Failure ? "failed" : "succeeded",
                                       .Log = std::move(log),
                                       .Calls = o.Calls,
                                       .Error = o.Failure,
                                       .FinishedAt = now,
                                       .UpdatedAt = now,
                                       .ID = o.RunID});
    if (!run.ok()) return run.error();
    // The run's row is stored by now; a planner may make further attempts, so the session's state
    // waits for FinishPlan.
    if (o.Planner) return Error();
    auto s = q.SetImportSessionStateIfUnsettled(
        ctx, {.State = o.Failure ? "failed" : "ready", .UpdatedAt = now, .ID = o.SessionID});
    if (s.ok()) return Error();
    // Sets State and returns the same error, which rolls the run's outcome back too. ErrNoRows is
    // no failure here: the guarded update found no unsettled session, and the outcome is
    // committed.
    if (!Is(s.error(), ErrNoRows)) return out.State = s.error();
    logging::Info("import already settled; run outcome kept, state left alone",
                  {{"import", o.SessionID}, {"run", o.RunID}});
    return Error();
  });
  return out;
}

Result<sql::ImportSession> FinishPlan(const Context& ctx, dbx::DBTX& db, const PlanOutcome& o) {
  // Goes through a query of its own rather than SetState, because a session settled while the
  // planner worked must keep its state.
  return sql::Queries(db).FinishImportPlan(
      ctx, {.State = o.Succeeded ? "ready" : "failed", .Summary = o.Summary, .UpdatedAt = Now(), .ID = o.SessionID});
}

Result<sql::ImportSession> SetPlan(const Context& ctx, dbx::DBTX& db, const Plan& p) {
  // An empty Title is passed on as it is; the query then leaves the stored title alone.
  return sql::Queries(db).SetImportPlan(ctx, {.Title = p.Title, .Plan = p.Steps, .UpdatedAt = Now(), .ID = p.SessionID});
}

Result<sql::ImportSession> SetState(const Context& ctx, dbx::DBTX& db, const std::string& id, std::string_view state,
                                    const std::optional<std::string>& updated_by) {
  // Neither the old state nor the new name is checked here, so the caller must have made sure that
  // the change is allowed.
  return sql::Queries(db).SetImportSessionState(
      ctx, {.State = std::string(state), .UpdatedAt = Now(), .UpdatedByID = updated_by, .ID = id});
}

}  // namespace daze::importstore
