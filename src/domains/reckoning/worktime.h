// Monthly work-time statements as the API answers them: the view rule, the
// loading of a stored statement with its child rows into the statement model
// (worktimestatement::Snapshot) and the answer derived from it, the
// working-time finding codes, the releases of a month (the frozen payload,
// reading it back, old payload forms, the difference to the current
// statement) and the printed statement. Every routine that takes a query
// object works on the caller's transaction when it is given one and opens
// none of its own. Included by the closing files only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/apigen/parts/worktime_statements.h"
#include "api/apigen/shared.h"
#include "base/core/context.h"
#include "config/orgsettings/orgsettings.h"
#include "data/dbx/handle.h"
#include "domains/reckoning/worktimedoc/statement.h"
#include "domains/reckoning/worktimestatement/snapshot.h"
#include "domains/reckoning/worktimestore/reckoning_rows.h"
#include "domains/recording/refusal.h"
#include "frame/frame.h"

namespace daze::reckoning {

using frame::Frame;

inline constexpr std::string_view kWorktimeStatementNotFound = "worktime statement not found";
inline constexpr std::string_view kWorktimeReleaseNotFound = "worktime statement release not found";

// ---------------------------------------------------------------------------
// Records and mapping

// The id in its canonical UUID form; text that is no UUID unchanged.
std::string canonicalID(const std::string& id);

// 404 "worktime statement not found" for an id that is no UUID or names no
// statement; 403 unless the caller holds worktime:read or it is their own.
problem::Refusal requireWorktimeStatementView(const Context& ctx, const dbx::Handle& q, const std::string& id);

// A stored statement as answered, with the row it was read from.
struct worktimeStatementRecord {
  apigen::WorktimeStatement Statement;
  worktimestore::sql::GetWorktimeStatementDetailRow Detail;
};

// The statement row and its five child lists read through q and mapped
// (release members unset); refused (404) for an id that is no UUID or names
// no statement, a failed read as it is.
Result<worktimeStatementRecord> worktimeStatementParts(const Context& ctx, const dbx::Handle& q,
                                                       const std::string& id);

// The model of a statement's rows: an empty text where a column is null.
worktimestatement::Snapshot worktimeModel(
    const std::vector<worktimestore::sql::WorktimeStatementDay>& days,
    const std::vector<worktimestore::sql::WorktimeStatementDaySpan>& spans,
    const std::vector<worktimestore::sql::WorktimeStatementAbsence>& absences,
    const worktimestore::sql::GetWorktimeStatementDetailRow& detail,
    const std::vector<worktimestore::sql::WorktimeStatementContract>& contracts,
    const std::vector<worktimestore::sql::WorktimeStatementAgreement>& agreements);
// The answer of a statement's rows, derived from their model; "unreleased",
// no release, no diff.
apigen::WorktimeStatement worktimeStatement(
    const std::vector<worktimestore::sql::WorktimeStatementDay>& days,
    const std::vector<worktimestore::sql::WorktimeStatementDaySpan>& spans,
    const std::vector<worktimestore::sql::WorktimeStatementAbsence>& absences,
    const worktimestore::sql::GetWorktimeStatementDetailRow& detail,
    const std::vector<worktimestore::sql::WorktimeStatementContract>& contracts,
    const std::vector<worktimestore::sql::WorktimeStatementAgreement>& agreements);
apigen::WorktimeStatementSummary worktimeSummary(const worktimestore::sql::ListWorktimeStatementsRow& row);

// Stored finding codes ("kind:minutes:limit", joined by ","): a day's list
// is none for blank text, a month's list empty; codes that do not read are
// left out.
std::optional<std::vector<apigen::WorkTimeViolation>> worktimeDayViolations(std::string_view text);
std::vector<apigen::WorkTimeViolation> worktimeFindingList(std::string_view text);
// A list of single codes; none stays none.
std::optional<std::vector<apigen::WorkTimeViolation>> worktimeEncodedViolations(
    const std::optional<std::vector<std::string>>& codes);
// The first seven of a segment's weekday minutes, Monday first; missing
// ones 0.
std::array<int64_t, 7> worktimeWeek(const std::optional<std::vector<int64_t>>& minutes);
// The codes of the findings, in order; none gives an empty list.
std::vector<std::string> worktimeViolationCodes(const std::optional<std::vector<apigen::WorkTimeViolation>>& findings);

// The full answer of a statement: its parts, then its latest release, the
// release status and the difference to that release.
problem::OrProblem<apigen::WorktimeStatement> worktimeStatementByID(const Context& ctx, const dbx::Handle& q,
                                                                    const std::string& id);

// ---------------------------------------------------------------------------
// Releases

// A stored release with its releaser's name ("" without one).
using worktimeReleaseRow = worktimestore::sql::GetLatestWorktimeStatementReleaseRow;

// A flextime block of an old payload: converted minutes, no closing balance.
struct worktimeLegacyFlextime {
  int64_t ConvertedMinutes = 0;
};

// A release payload read back.
struct worktimeReleasedStatement {
  apigen::WorktimeStatement Statement;
  std::optional<worktimeLegacyFlextime> Legacy;
};

// Freezes the statement into a release on the caller's transaction (a
// shared lock on the statement row, held to its end). An unchanged month
// answers its latest release and writes nothing; refused (404) without the
// statement, (409) while it carries a computation error.
Result<apigen::WorktimeStatementRelease> releaseStatement(const Context& ctx, const dbx::Handle& q,
                                                          const std::string& id);

// The statement with its latest release, the release status and the
// difference to it; unchanged without a release.
problem::OrProblem<apigen::WorktimeStatement> attachWorktimeRelease(
    const Context& ctx, const dbx::Handle& q, apigen::WorktimeStatement st,
    const worktimestore::sql::GetWorktimeStatementDetailRow& detail);

// The API record of a release row; `statement` null when the payload does
// not read.
apigen::WorktimeStatementRelease worktimeRelease(const worktimeReleaseRow& row);

// A payload read member by member: a member of the wrong JSON type keeps its
// zero value; only text that is no JSON fails (none). Old day spans and an
// old flextime block are taken over.
std::optional<worktimeReleasedStatement> worktimeSnapshotOf(std::string_view payload);
std::optional<worktimeLegacyFlextime> worktimeLegacyFlextimeOf(std::string_view payload);

// What differs from the released statement to the current one.
apigen::WorktimeStatementDiff worktimeDiff(const std::optional<worktimeLegacyFlextime>& legacy,
                                           const apigen::WorktimeStatement& released,
                                           const apigen::WorktimeStatement& current);
// The statement model of an answer: the one mapping the release difference
// and the printed statement share.
worktimestatement::Snapshot worktimeSnapshot(const apigen::WorktimeStatement& st);
// The figures of an answer from the model: every list present, an empty
// text null; the row's id, employee, computation instant and release
// members are the caller's.
apigen::WorktimeStatement worktimeAnswerOf(const worktimestatement::Snapshot& m);
std::optional<apigen::WorktimeFlextime> worktimeFlextimeOf(const std::optional<worktimestatement::Flextime>& f);

// ---------------------------------------------------------------------------
// The printed statement

// The statement to print: a release payload read back (or the live
// statement) with which figures the printout states (ReleasedOn in UTC;
// ReleaseChanged: the stored digest differs from the printed release's).
struct worktimePrint : worktimeReleasedStatement, worktimedoc::Release {};

// The release to print: the named one (404 "worktime statement release not
// found" unless it is one of the statement's month), else the latest; none
// without a release.
problem::OrProblem<std::optional<worktimeReleaseRow>> worktimePrintedRelease(
    const Context& ctx, const dbx::Handle& q, const std::optional<std::string>& release_id,
    const worktimestore::sql::GetWorktimeStatementDetailRow& detail);
// The release's frozen statement when it reads, else the live one as a draft.
worktimePrint worktimePrintOf(const std::optional<worktimeReleaseRow>& release, apigen::WorktimeStatement live,
                              const worktimestore::sql::GetWorktimeStatementDetailRow& detail);
worktimedoc::Statement worktimeDocStatement(const std::optional<worktimeLegacyFlextime>& legacy,
                                            const apigen::WorktimeStatement& st,
                                            const orgsettings::OrganizationSettings& org);
// The document record of the statement as printed for the caller: the view
// rule, the live statement, the organisation profile, the release.
problem::OrProblem<worktimedoc::Statement> worktimeStatementDoc(const Context& ctx, const dbx::Handle& q,
                                                                const std::string& id,
                                                                const std::optional<std::string>& release_id);

}  // namespace daze::reckoning
