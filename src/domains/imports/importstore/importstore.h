// The import tables: the sessions in which the office brings records kept
// elsewhere into the tenant, their uploaded files (content in the blob store)
// and the runs of the import program. The import operations run the steps
// below in their own transactions (a DBTX of a transaction) or on the pool;
// the trial-copy runner and the planner, which sit below them, read and
// record through these entry points.
//
//   Result<std::vector<importstore::sql::ImportFile>> files =
//       importstore::ListImportFiles(ctx, *srv.DB, session_id);
//
// Errors of the database come back unchanged (ErrNoRows: no such session).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "domains/imports/importstore/sql/queries.h"

namespace daze::importstore {

// The most files one session holds, and the most bytes they hold together.
inline constexpr int kMaxFiles = 20;
inline constexpr int64_t kMaxSessionBytes = int64_t{128} << 20;

// Why AddFile refused a file: the session has moved past its draft, or the
// file would go over one of the caps.
extern const Error ErrPastDraft;
extern const Error ErrTooManyFiles;
extern const Error ErrTooManyBytes;

// An uploaded file whose content the blob store holds under Sha256.
struct NewFile {
  std::string SessionID;
  std::string Filename;
  std::string Sha256;
  int64_t SizeBytes = 0;
  std::string ContentType;
};

// Records the file and its blob row inside the caller's transaction `tx`.
// The session row is locked first, so overlapping uploads into one session
// keep the caps; ErrNoRows: the session is gone.
Result<sql::ImportFile> AddFile(const Context& ctx, dbx::DBTX& tx, const NewFile& f);

Result<sql::ImportSession> GetImportSession(const Context& ctx, dbx::DBTX& db, const std::string& id);

// One page of the sessions, newest first, and how many there are.
struct SessionPage {
  std::vector<sql::ImportSession> Items;
  int64_t Total = 0;
};
Result<SessionPage> ListImportSessions(const Context& ctx, dbx::DBTX& db, int32_t limit, int32_t offset);

// A new session in its draft; CreatedByID also stands as its last editor.
struct NewSession {
  std::string Title;
  std::string Goal;
  std::optional<std::string> CreatedByID;
};
Result<sql::ImportSession> CreateImportSession(const Context& ctx, dbx::DBTX& db, const NewSession& s);

// The session's title and goal; ErrNoRows when the session is gone.
struct SessionEdit {
  std::string ID;
  std::string Title;
  std::string Goal;
  std::optional<std::string> UpdatedByID;
};
Result<sql::ImportSession> UpdateImportSession(const Context& ctx, dbx::DBTX& db, const SessionEdit& e);

// Deletes the session row; the rows deleted.
Result<int64_t> DeleteImportSession(const Context& ctx, dbx::DBTX& db, const std::string& id);

// One file by id (ErrNoRows: none), the count of a session's files and the
// bytes they hold together.
Result<sql::ImportFile> GetImportFile(const Context& ctx, dbx::DBTX& db, const std::string& id);
Result<int64_t> CountImportFiles(const Context& ctx, dbx::DBTX& db, const std::string& session_id);
Result<int64_t> SumImportFileBytes(const Context& ctx, dbx::DBTX& db, const std::string& session_id);
// Deletes the file's row (its content stays in the blob store); the rows
// deleted.
Result<int64_t> DeleteImportFile(const Context& ctx, dbx::DBTX& db, const std::string& id);

// The runs of a session, the latest attempt first; one run by id
// (ErrNoRows: none).
Result<std::vector<sql::ImportRun>> ListImportRuns(const Context& ctx, dbx::DBTX& db, const std::string& session_id);
Result<sql::ImportRun> GetImportRun(const Context& ctx, dbx::DBTX& db, const std::string& id);

// The files of the session in the order of upload.
Result<std::vector<sql::ImportFile>> ListImportFiles(const Context& ctx, dbx::DBTX& db, const std::string& session_id);

// Records the session's trial copy (absent fields clear it); ErrNoRows when
// the session is gone.
Result<sql::ImportSession> SetImportSessionTrial(const Context& ctx, dbx::DBTX& db,
                                                 const sql::SetImportSessionTrialParams& p);

// How long a run may stay "running" without an outcome before the next step
// on its import fails it.
inline constexpr std::chrono::minutes kStaleRun{15};

// Why the steps of a run refuse: a run of the session is still going; the
// session's state takes no run (the planner is still working on it, it was
// accepted or discarded, or it is in any other state that takes none).
extern const Error ErrRunGoing;
extern const Error ErrStillWorking;
extern const Error ErrAccepted;
extern const Error ErrDiscarded;
extern const Error ErrTakesNoRun;

// Recovery of a session before a step on it. Planning tells whether a
// planner of this process works on the session; it is asked only for a
// session "preparing" without a running run.
struct Recovery {
  std::string SessionID;
  std::optional<std::string> UpdatedByID;
  std::function<bool()> Planning;
};

// Locks the session row inside the caller's transaction `tx`, fails its
// runs that stayed "running" longer than kStaleRun, and fails the session
// when that happened or when it is "preparing" with no run and no planner
// (a settled session keeps its state). ErrNoRows: no such session;
// ErrRunGoing: a run is still going (the recovery stays in `tx`).
Result<sql::ImportSession> RecoverSession(const Context& ctx, dbx::DBTX& tx, const Recovery& r);

// Nil when the session's state takes a run (planner: an attempt of the
// planner, which may run while the session is "preparing"), else one of
// ErrStillWorking, ErrAccepted, ErrDiscarded, ErrTakesNoRun.
Error Runnable(bool planner, const sql::ImportSession& s);

// A run to open; Planner: the run is an attempt of the planner.
struct NewRun {
  std::string SessionID;
  std::string Script;
  std::string Instruction;
  bool Planner = false;
  std::optional<std::string> CreatedByID;
  std::function<bool()> Planning;  // as for Recovery
};

// Recovers the session, checks that it takes the run, and records the run
// as the session's next attempt "running", the session "preparing"; inside
// the caller's transaction `tx`. Errors as RecoverSession's and Runnable's.
Result<sql::ImportRun> OpenRun(const Context& ctx, dbx::DBTX& tx, const NewRun& run);

// The outcome of a run; Failure absent: it succeeded. Planner: an attempt
// of the planner, whose outcome leaves the session's state to the plan.
struct RunOutcome {
  std::string SessionID;
  std::string RunID;
  std::optional<std::string> Failure;
  std::vector<std::string> Log;  // stored one line each
  std::string Calls;             // the calls as a JSON array
  bool Planner = false;
};

// What became of storing an outcome: State, the session's state could not
// be stored; Outcome, any other failure. Either rolled the outcome back.
struct RunFinish {
  Error State;
  Error Outcome;
};

// Stores the run's outcome and, for a run of the office, moves the session
// to "ready" or "failed" unless it is settled ("accepted", "discarded"):
// then the outcome is kept and the state left alone. One transaction of its
// own ("import.outcome") on `db`.
RunFinish FinishRun(const Context& ctx, dbx::Pool& db, const RunOutcome& o);

// The outcome of a planner: the session "ready" when it succeeded, else
// "failed", with the summary for the office. ErrNoRows: the session is
// settled (or gone) and keeps its state.
struct PlanOutcome {
  std::string SessionID;
  bool Succeeded = false;
  std::string Summary;
};
Result<sql::ImportSession> FinishPlan(const Context& ctx, dbx::DBTX& db, const PlanOutcome& o);

// Writes the plan steps (a JSON array) and, when Title is not empty, the
// title. ErrNoRows: the session is settled (or gone).
struct Plan {
  std::string SessionID;
  std::string Title;
  std::string Steps;
};
Result<sql::ImportSession> SetPlan(const Context& ctx, dbx::DBTX& db, const Plan& p);

// Sets the session's state unguarded (settling, or putting a state back).
Result<sql::ImportSession> SetState(const Context& ctx, dbx::DBTX& db, const std::string& id, std::string_view state,
                                    const std::optional<std::string>& updated_by);

}  // namespace daze::importstore
