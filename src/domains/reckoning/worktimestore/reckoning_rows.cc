// One statement each: flextime period checks and their months, time
// settlements, statement releases, month notes and the stored statements' rows.
#include "domains/reckoning/worktimestore/reckoning_rows.h"

namespace daze::worktimestore {

// Gives the reckoning operations one free function per SQL statement, each building a sql::Queries
// on the caller's handle and returning its result unchanged. Nothing is kept between calls, and no
// function opens a transaction, retries or translates an error. Steps that must stand or fall
// together therefore need the same transaction handle from the caller. Writers of flextime checks
// take the employee lock first, then supersede and insert; a lock is of use only while the
// transaction behind the handle stays open.
Result<std::string> LockFlextimePeriodCheckEmployee(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).LockFlextimePeriodCheckEmployee(ctx, id);
}

Result<sql::FlextimePeriodCheck> InsertFlextimePeriodCheck(const Context& ctx, dbx::DBTX& db,
                                                           const sql::InsertFlextimePeriodCheckParams& arg) {
  // The stored row comes back, so the caller can go on with its values without a second read.
  return sql::Queries(db).InsertFlextimePeriodCheck(ctx, arg);
}

// Writes a single month per call, so a check over three months takes three calls. They belong in
// the transaction that inserts the check, or a failure halfway leaves it with some of its months.
Error InsertFlextimePeriodCheckMonth(const Context& ctx, dbx::DBTX& db,
                                     const sql::InsertFlextimePeriodCheckMonthParams& arg) {
  return sql::Queries(db).InsertFlextimePeriodCheckMonth(ctx, arg);
}

Result<int64_t> SupersedeFlextimePeriodCheck(const Context& ctx, dbx::DBTX& db,
                                             const sql::SupersedeFlextimePeriodCheckParams& arg) {
  // A count of 0 arrives as a success, not as an error, so a caller that needs the check to have
  // been current must look at the number.
  return sql::Queries(db).SupersedeFlextimePeriodCheck(ctx, arg);
}

Result<sql::FlextimePeriodCheck> GetFlextimePeriodCheck(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetFlextimePeriodCheck(ctx, id);
}

// Takes the same id as GetFlextimePeriodCheck but yields a row type of its own, made for display;
// the plain row is the one the insert returns too.
Result<sql::GetFlextimePeriodCheckDetailRow> GetFlextimePeriodCheckDetail(const Context& ctx, dbx::DBTX& db,
                                                                          const std::string& id) {
  return sql::Queries(db).GetFlextimePeriodCheckDetail(ctx, id);
}

Result<sql::FlextimePeriodCheck> GetCurrentFlextimePeriodCheck(const Context& ctx, dbx::DBTX& db,
                                                               const sql::GetCurrentFlextimePeriodCheckParams& arg) {
  return sql::Queries(db).GetCurrentFlextimePeriodCheck(ctx, arg);
}

Result<sql::FlextimePeriodCheck> GetCurrentFlextimePeriodCheckForWindow(
    const Context& ctx, dbx::DBTX& db, const sql::GetCurrentFlextimePeriodCheckForWindowParams& arg) {
  // Stricter than GetCurrentFlextimePeriodCheck, which goes by the start day: a check of a window
  // with the same start but another end is not found here.
  return sql::Queries(db).GetCurrentFlextimePeriodCheckForWindow(ctx, arg);
}

Result<std::vector<sql::FlextimePeriodCheckMonth>> ListFlextimePeriodCheckMonths(
    const Context& ctx, dbx::DBTX& db, const std::string& flextime_period_check_id) {
  return sql::Queries(db).ListFlextimePeriodCheckMonths(ctx, flextime_period_check_id);
}

Result<bool> SettlementPaysFlextimeExcess(const Context& ctx, dbx::DBTX& db,
                                          const std::optional<std::string>& settlement_id) {
  // The optional id is handed on as it is, so a caller without a settlement need not branch first.
  return sql::Queries(db).SettlementPaysFlextimeExcess(ctx, settlement_id);
}

// The page and CountFlextimePeriodChecks take separate parameter types. The caller fills the same
// filter into both, or the total will not fit the pages.
Result<std::vector<sql::ListFlextimePeriodChecksRow>> ListFlextimePeriodChecks(
    const Context& ctx, dbx::DBTX& db, const sql::ListFlextimePeriodChecksParams& arg) {
  return sql::Queries(db).ListFlextimePeriodChecks(ctx, arg);
}

Result<int64_t> CountFlextimePeriodChecks(const Context& ctx, dbx::DBTX& db,
                                          const sql::CountFlextimePeriodChecksParams& arg) {
  return sql::Queries(db).CountFlextimePeriodChecks(ctx, arg);
}

Result<std::vector<std::string>> GetFlextimePeriodCheckedEmployees(
    const Context& ctx, dbx::DBTX& db, const sql::GetFlextimePeriodCheckedEmployeesParams& arg) {
  // Yields plain strings instead of check rows, for callers that need just the employees.
  return sql::Queries(db).GetFlextimePeriodCheckedEmployees(ctx, arg);
}

Result<sql::TimeSettlement> CreateTimeSettlement(const Context& ctx, dbx::DBTX& db,
                                                 const sql::CreateTimeSettlementParams& arg) {
  return sql::Queries(db).CreateTimeSettlement(ctx, arg);
}

Result<sql::TimeSettlement> GetTimeSettlement(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetTimeSettlement(ctx, id);
}

Result<int64_t> DeleteTimeSettlement(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  // Deleting nothing is no error: the caller tells a refused or missing draft from a deleted one
  // by the count.
  return sql::Queries(db).DeleteTimeSettlement(ctx, id);
}

// Answers with a number, unlike CanViewWorktimeStatement, which gives a bool. Check for an error
// before reading it, since a failed query is not the same as a 0.
Result<int64_t> CanViewTimeSettlement(const Context& ctx, dbx::DBTX& db, const sql::CanViewTimeSettlementParams& arg) {
  return sql::Queries(db).CanViewTimeSettlement(ctx, arg);
}

Result<int64_t> CountTimeSettlements(const Context& ctx, dbx::DBTX& db, const sql::CountTimeSettlementsParams& arg) {
  // Takes its own parameters, which have to select the same settlements as those given to
  // ListTimeSettlements.
  return sql::Queries(db).CountTimeSettlements(ctx, arg);
}

Result<std::vector<sql::TimeSettlement>> ListTimeSettlements(const Context& ctx, dbx::DBTX& db,
                                                             const sql::ListTimeSettlementsParams& arg) {
  return sql::Queries(db).ListTimeSettlements(ctx, arg);
}

Result<sql::TimeSettlement> GetPreviousTimeSettlement(const Context& ctx, dbx::DBTX& db,
                                                      const sql::GetPreviousTimeSettlementParams& arg) {
  // An employee's first settlement has no predecessor, so ErrNoRows is an ordinary outcome here
  // and has to be told apart from a real failure.
  return sql::Queries(db).GetPreviousTimeSettlement(ctx, arg);
}

Result<int64_t> CountLaterTimeSettlements(const Context& ctx, dbx::DBTX& db,
                                          const sql::CountLaterTimeSettlementsParams& arg) {
  // Gives the number alone; a caller that wants to name the later settlements has to list them
  // separately.
  return sql::Queries(db).CountLaterTimeSettlements(ctx, arg);
}

Result<int64_t> CountRequestedTimeDaysInPeriod(const Context& ctx, dbx::DBTX& db,
                                               const sql::CountRequestedTimeDaysInPeriodParams& arg) {
  // The count holds for the moment of the query. To act on it, run it in the same transaction as
  // the write that depends on it.
  return sql::Queries(db).CountRequestedTimeDaysInPeriod(ctx, arg);
}

Result<std::vector<sql::ListTimeSettlementFactsRow>> ListTimeSettlementFacts(
    const Context& ctx, dbx::DBTX& db, const sql::ListTimeSettlementFactsParams& arg) {
  return sql::Queries(db).ListTimeSettlementFacts(ctx, arg);
}

Result<sql::TimeSettlement> UpdateTimeSettlementDraft(const Context& ctx, dbx::DBTX& db,
                                                      const sql::UpdateTimeSettlementDraftParams& arg) {
  // Because the statement returns the updated row, an update that matches none shows up as
  // ErrNoRows. If two writers hold the same draft and one changes it first, the other learns of it
  // this way and should read the settlement again.
  return sql::Queries(db).UpdateTimeSettlementDraft(ctx, arg);
}

Result<sql::TimeSettlement> RefreshTimeSettlementProposal(const Context& ctx, dbx::DBTX& db,
                                                          const sql::RefreshTimeSettlementProposalParams& arg) {
  // Replaces the proposal, where UpdateTimeSettlementDraft replaces the agreed figures; neither
  // call stands in for the other.
  return sql::Queries(db).RefreshTimeSettlementProposal(ctx, arg);
}

Result<sql::TimeSettlement> CloseTimeSettlement(const Context& ctx, dbx::DBTX& db,
                                                const sql::CloseTimeSettlementParams& arg) {
  // Covers the settlement row only. The days it stamps are claimed through the recording store, so
  // both steps need one transaction.
  return sql::Queries(db).CloseTimeSettlement(ctx, arg);
}

Error SupersedeTimeSettlement(const Context& ctx, dbx::DBTX& db, const sql::SupersedeTimeSettlementParams& arg) {
  // Reports no row count, unlike SupersedeFlextimePeriodCheck, so success alone does not show that
  // a row was changed.
  return sql::Queries(db).SupersedeTimeSettlement(ctx, arg);
}

Error InsertWorktimeStatementRelease(const Context& ctx, dbx::DBTX& db,
                                     const sql::InsertWorktimeStatementReleaseParams& arg) {
  // Returns nothing of the stored release; a caller that needs it reads it back.
  return sql::Queries(db).InsertWorktimeStatementRelease(ctx, arg);
}

Result<sql::GetWorktimeStatementReleaseRow> GetWorktimeStatementRelease(const Context& ctx, dbx::DBTX& db,
                                                                        const std::string& id) {
  return sql::Queries(db).GetWorktimeStatementRelease(ctx, id);
}

Result<sql::GetLatestWorktimeStatementReleaseRow> GetLatestWorktimeStatementRelease(
    const Context& ctx, dbx::DBTX& db, const sql::GetLatestWorktimeStatementReleaseParams& arg) {
  // A month that was never released gives ErrNoRows, while ListWorktimeStatementReleases serves
  // callers that want the whole series.
  return sql::Queries(db).GetLatestWorktimeStatementRelease(ctx, arg);
}

Result<std::vector<sql::ListWorktimeStatementReleasesRow>> ListWorktimeStatementReleases(
    const Context& ctx, dbx::DBTX& db, const sql::ListWorktimeStatementReleasesParams& arg) {
  return sql::Queries(db).ListWorktimeStatementReleases(ctx, arg);
}

Result<sql::WorktimeNote> UpsertWorktimeNote(const Context& ctx, dbx::DBTX& db,
                                             const sql::UpsertWorktimeNoteParams& arg) {
  // A second write for the same employee and month replaces the first note, so callers need not
  // check whether one exists.
  return sql::Queries(db).UpsertWorktimeNote(ctx, arg);
}

Error DeleteWorktimeNote(const Context& ctx, dbx::DBTX& db, const sql::DeleteWorktimeNoteParams& arg) {
  // Does not tell whether there was a note to remove.
  return sql::Queries(db).DeleteWorktimeNote(ctx, arg);
}

Result<sql::WorktimeStatement> GetWorktimeStatementByEmployeeMonth(
    const Context& ctx, dbx::DBTX& db, const sql::GetWorktimeStatementByEmployeeMonthParams& arg) {
  // Finds the statement by employee and month; the row's id is then the key to the days, spans,
  // absences, contracts and agreements below.
  return sql::Queries(db).GetWorktimeStatementByEmployeeMonth(ctx, arg);
}

Result<sql::GetWorktimeStatementDetailRow> GetWorktimeStatementDetail(const Context& ctx, dbx::DBTX& db,
                                                                      const std::string& id) {
  return sql::Queries(db).GetWorktimeStatementDetail(ctx, id);
}

Result<std::string> LockWorktimeStatementRow(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  // The hold lasts until the transaction ends, so on a bare connection it would be gone once the
  // statement finished. Take it before reading what a release is to confirm.
  return sql::Queries(db).LockWorktimeStatementRow(ctx, id);
}

Result<bool> CanViewWorktimeStatement(const Context& ctx, dbx::DBTX& db,
                                      const sql::CanViewWorktimeStatementParams& arg) {
  return sql::Queries(db).CanViewWorktimeStatement(ctx, arg);
}

Result<int64_t> CountWorktimeStatements(const Context& ctx, dbx::DBTX& db,
                                        const sql::CountWorktimeStatementsParams& arg) {
  // Has to be given the same viewer and filter as the list it counts for.
  return sql::Queries(db).CountWorktimeStatements(ctx, arg);
}

Result<std::vector<sql::WorktimeStatementDay>> ListWorktimeStatementDays(const Context& ctx, dbx::DBTX& db,
                                                                         const std::string& worktime_statement_id) {
  // This and the four reads below are separate statements. Without a shared transaction holding
  // the statement's lock, a recompute between two of them could mix old parts with new ones.
  return sql::Queries(db).ListWorktimeStatementDays(ctx, worktime_statement_id);
}

Result<std::vector<sql::WorktimeStatementDaySpan>> ListWorktimeStatementDaySpans(
    const Context& ctx, dbx::DBTX& db, const std::string& worktime_statement_id) {
  // Brings the spans of all the statement's days in one list, so the caller assigns them to their
  // days instead of querying day by day.
  return sql::Queries(db).ListWorktimeStatementDaySpans(ctx, worktime_statement_id);
}

Result<std::vector<sql::WorktimeStatementAbsence>> ListWorktimeStatementAbsences(
    const Context& ctx, dbx::DBTX& db, const std::string& worktime_statement_id) {
  return sql::Queries(db).ListWorktimeStatementAbsences(ctx, worktime_statement_id);
}

Result<std::vector<sql::WorktimeStatementContract>> ListWorktimeStatementContracts(
    const Context& ctx, dbx::DBTX& db, const std::string& worktime_statement_id) {
  return sql::Queries(db).ListWorktimeStatementContracts(ctx, worktime_statement_id);
}

Result<std::vector<sql::WorktimeStatementAgreement>> ListWorktimeStatementAgreements(
    const Context& ctx, dbx::DBTX& db, const std::string& worktime_statement_id) {
  // Keyed by the statement, not the employee: these are the terms frozen with it, which may differ
  // from the agreements in force today.
  return sql::Queries(db).ListWorktimeStatementAgreements(ctx, worktime_statement_id);
}

}  // namespace daze::worktimestore
