// The work-time records the reckoning operations read and write beside the
// statements the store computes: the views of a month's statement, its
// releases and the office's month notes, the time settlements and the
// flextime period checks. Every function runs one statement on the caller's
// connection or transaction; a get reports ErrNoRows when there is no row.
//
//   DAZE_ASSIGN_OR_RETURN(worktimestore::sql::TimeSettlement s, worktimestore::GetTimeSettlement(ctx, q.db(), id));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "domains/reckoning/worktimestore/sql/queries.h"

namespace daze::worktimestore {

// Flextime period checks (sql/flextime_check.sql): a check is written once; a
// new check, a decision or a withdrawal writes a successor.

// The employee locked first by every writer of its checks, deleted ones
// too; its id.
Result<std::string> LockFlextimePeriodCheckEmployee(const Context& ctx, dbx::DBTX& db, const std::string& id);
// A new check; the stored row.
Result<sql::FlextimePeriodCheck> InsertFlextimePeriodCheck(const Context& ctx, dbx::DBTX& db,
                                                           const sql::InsertFlextimePeriodCheckParams& arg);
// One calendar month of a check's window.
Error InsertFlextimePeriodCheckMonth(const Context& ctx, dbx::DBTX& db,
                                     const sql::InsertFlextimePeriodCheckMonthParams& arg);
// The current check marked superseded by its successor; the rows changed.
Result<int64_t> SupersedeFlextimePeriodCheck(const Context& ctx, dbx::DBTX& db,
                                             const sql::SupersedeFlextimePeriodCheckParams& arg);
// A check by id.
Result<sql::FlextimePeriodCheck> GetFlextimePeriodCheck(const Context& ctx, dbx::DBTX& db, const std::string& id);
// A check by id as the answers show it.
Result<sql::GetFlextimePeriodCheckDetailRow> GetFlextimePeriodCheckDetail(const Context& ctx, dbx::DBTX& db,
                                                                          const std::string& id);
// The employee's current check of the window starting that day.
Result<sql::FlextimePeriodCheck> GetCurrentFlextimePeriodCheck(const Context& ctx, dbx::DBTX& db,
                                                               const sql::GetCurrentFlextimePeriodCheckParams& arg);
// The employee's current check of exactly that window.
Result<sql::FlextimePeriodCheck> GetCurrentFlextimePeriodCheckForWindow(
    const Context& ctx, dbx::DBTX& db, const sql::GetCurrentFlextimePeriodCheckForWindowParams& arg);
// The months of a check in their order.
Result<std::vector<sql::FlextimePeriodCheckMonth>> ListFlextimePeriodCheckMonths(
    const Context& ctx, dbx::DBTX& db, const std::string& flextime_period_check_id);
// Whether the settlement carries a current decision paying out a flextime
// excess; false for none.
Result<bool> SettlementPaysFlextimeExcess(const Context& ctx, dbx::DBTX& db,
                                          const std::optional<std::string>& settlement_id);
// A page of the checks the filter selects.
Result<std::vector<sql::ListFlextimePeriodChecksRow>> ListFlextimePeriodChecks(
    const Context& ctx, dbx::DBTX& db, const sql::ListFlextimePeriodChecksParams& arg);
// The number of checks ListFlextimePeriodChecks pages through.
Result<int64_t> CountFlextimePeriodChecks(const Context& ctx, dbx::DBTX& db,
                                          const sql::CountFlextimePeriodChecksParams& arg);
// The employees with checks the filter selects.
Result<std::vector<std::string>> GetFlextimePeriodCheckedEmployees(
    const Context& ctx, dbx::DBTX& db, const sql::GetFlextimePeriodCheckedEmployeesParams& arg);

// Time settlements (sql/time_settlement.sql); the days a closed settlement
// stamps are the recording store's (recordstore::ClaimTimeDaysForSettlement).

// A new settlement; the stored row.
Result<sql::TimeSettlement> CreateTimeSettlement(const Context& ctx, dbx::DBTX& db,
                                                 const sql::CreateTimeSettlementParams& arg);
// A settlement by id.
Result<sql::TimeSettlement> GetTimeSettlement(const Context& ctx, dbx::DBTX& db, const std::string& id);
// A draft deleted; the rows deleted (0 for a closed one or none).
Result<int64_t> DeleteTimeSettlement(const Context& ctx, dbx::DBTX& db, const std::string& id);
// 1 when the viewer may see the settlement, else 0.
Result<int64_t> CanViewTimeSettlement(const Context& ctx, dbx::DBTX& db, const sql::CanViewTimeSettlementParams& arg);
// The number of settlements ListTimeSettlements pages through.
Result<int64_t> CountTimeSettlements(const Context& ctx, dbx::DBTX& db, const sql::CountTimeSettlementsParams& arg);
// A page of the settlements the viewer sees that touch the range.
Result<std::vector<sql::TimeSettlement>> ListTimeSettlements(const Context& ctx, dbx::DBTX& db,
                                                             const sql::ListTimeSettlementsParams& arg);
// The settlement a new period opens from (a closed one before its correction
// draft).
Result<sql::TimeSettlement> GetPreviousTimeSettlement(const Context& ctx, dbx::DBTX& db,
                                                      const sql::GetPreviousTimeSettlementParams& arg);
// The employee's other settlements, not superseded, after a period.
Result<int64_t> CountLaterTimeSettlements(const Context& ctx, dbx::DBTX& db,
                                          const sql::CountLaterTimeSettlementsParams& arg);
// The employee's days of a period still waiting for approval.
Result<int64_t> CountRequestedTimeDaysInPeriod(const Context& ctx, dbx::DBTX& db,
                                               const sql::CountRequestedTimeDaysInPeriodParams& arg);
// The day facts a settlement of a period reckons with.
Result<std::vector<sql::ListTimeSettlementFactsRow>> ListTimeSettlementFacts(
    const Context& ctx, dbx::DBTX& db, const sql::ListTimeSettlementFactsParams& arg);
// A draft's agreed figures replaced; ErrNoRows when it moved on.
Result<sql::TimeSettlement> UpdateTimeSettlementDraft(const Context& ctx, dbx::DBTX& db,
                                                      const sql::UpdateTimeSettlementDraftParams& arg);
// A draft's proposal replaced; ErrNoRows when it moved on.
Result<sql::TimeSettlement> RefreshTimeSettlementProposal(const Context& ctx, dbx::DBTX& db,
                                                          const sql::RefreshTimeSettlementProposalParams& arg);
// A draft closed; ErrNoRows when it moved on.
Result<sql::TimeSettlement> CloseTimeSettlement(const Context& ctx, dbx::DBTX& db,
                                                const sql::CloseTimeSettlementParams& arg);
// A closed settlement marked superseded.
Error SupersedeTimeSettlement(const Context& ctx, dbx::DBTX& db, const sql::SupersedeTimeSettlementParams& arg);

// Releases and month notes (sql/statement_release.sql), keyed by employee
// and month.

// A month's statement released as the office confirmed it.
Error InsertWorktimeStatementRelease(const Context& ctx, dbx::DBTX& db,
                                     const sql::InsertWorktimeStatementReleaseParams& arg);
// A release by id.
Result<sql::GetWorktimeStatementReleaseRow> GetWorktimeStatementRelease(const Context& ctx, dbx::DBTX& db,
                                                                        const std::string& id);
// The latest release of an employee's month.
Result<sql::GetLatestWorktimeStatementReleaseRow> GetLatestWorktimeStatementRelease(
    const Context& ctx, dbx::DBTX& db, const sql::GetLatestWorktimeStatementReleaseParams& arg);
// The releases of an employee's month with the releasing employee's name.
Result<std::vector<sql::ListWorktimeStatementReleasesRow>> ListWorktimeStatementReleases(
    const Context& ctx, dbx::DBTX& db, const sql::ListWorktimeStatementReleasesParams& arg);
// The office's note of an employee's month, written or replaced.
Result<sql::WorktimeNote> UpsertWorktimeNote(const Context& ctx, dbx::DBTX& db,
                                             const sql::UpsertWorktimeNoteParams& arg);
// The note of an employee's month removed.
Error DeleteWorktimeNote(const Context& ctx, dbx::DBTX& db, const sql::DeleteWorktimeNoteParams& arg);

// The reads of the statement operations (sql/statement_view.sql).

// An employee's statement of a month.
Result<sql::WorktimeStatement> GetWorktimeStatementByEmployeeMonth(
    const Context& ctx, dbx::DBTX& db, const sql::GetWorktimeStatementByEmployeeMonthParams& arg);
// A statement by id as the answers show it.
Result<sql::GetWorktimeStatementDetailRow> GetWorktimeStatementDetail(const Context& ctx, dbx::DBTX& db,
                                                                      const std::string& id);
// A statement held, shared, so that no recompute changes it before a release
// commits; its id.
Result<std::string> LockWorktimeStatementRow(const Context& ctx, dbx::DBTX& db, const std::string& id);
// Whether the viewer may see the statement.
Result<bool> CanViewWorktimeStatement(const Context& ctx, dbx::DBTX& db,
                                      const sql::CanViewWorktimeStatementParams& arg);
// The number of statements the viewer sees that the filter selects.
Result<int64_t> CountWorktimeStatements(const Context& ctx, dbx::DBTX& db,
                                        const sql::CountWorktimeStatementsParams& arg);
// The frozen days of a statement.
Result<std::vector<sql::WorktimeStatementDay>> ListWorktimeStatementDays(const Context& ctx, dbx::DBTX& db,
                                                                         const std::string& worktime_statement_id);
// The frozen spans of a statement's days.
Result<std::vector<sql::WorktimeStatementDaySpan>> ListWorktimeStatementDaySpans(
    const Context& ctx, dbx::DBTX& db, const std::string& worktime_statement_id);
// The frozen absences of a statement.
Result<std::vector<sql::WorktimeStatementAbsence>> ListWorktimeStatementAbsences(
    const Context& ctx, dbx::DBTX& db, const std::string& worktime_statement_id);
// The frozen contract terms of a statement.
Result<std::vector<sql::WorktimeStatementContract>> ListWorktimeStatementContracts(
    const Context& ctx, dbx::DBTX& db, const std::string& worktime_statement_id);
// The frozen flextime agreements of a statement.
Result<std::vector<sql::WorktimeStatementAgreement>> ListWorktimeStatementAgreements(
    const Context& ctx, dbx::DBTX& db, const std::string& worktime_statement_id);

}  // namespace daze::worktimestore
