// An employee's leave profile: the stored rows mapped to the API record,
// the profile written anew by an employee save, and the check of the
// evidence files its absences and notices point at. Included by operation
// files only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/apigen/parts/employees.h"
#include "api/apigen/shared.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "data/dbx/handle.h"
#include "domains/leave/vacationstore/vacationstore.h"

namespace daze::leave {

// ---------------------------------------------------------------------------
// Rows to records (each list in row order)

// Both the day and the basis are stored, else none.
// The employee's leave profile read on `db`; none when the employee has
// none. The first failing read is returned.
Result<std::optional<apigen::LeaveProfile>> leaveProfileOf(const Context& ctx, dbx::DBTX& db,
                                                           const std::string& employee_id);

std::optional<apigen::LeaveCalendarSwitch> calendarSwitchToAPI(const vacationstore::sql::LeaveProfile& p);
// Both the day and the kind are stored, else none.
std::optional<apigen::LeaveExit> leaveExitToAPI(const vacationstore::sql::LeaveProfile& p);
// The declaration day is stored, else none.
std::optional<apigen::LeaveParentalReduction> parentalReductionToAPI(const vacationstore::sql::LeaveProfile& p);
// A basis is stored, else none; "not-applicable" rounding reads as null.
std::optional<apigen::LeaveAgreement> leaveAgreementToAPI(const vacationstore::sql::LeaveProfile& p);
// The waiver is stored (true or false), else none and the household
// periods are not shown.
std::optional<apigen::LeaveVerjaehrung> leaveVerjaehrungToAPI(const std::vector<vacationstore::sql::LeaveHausgemeinschaft>& rows,
                                                              const vacationstore::sql::LeaveProfile& p);
std::vector<apigen::LeaveAbsence> leaveAbsencesToAPI(const std::vector<vacationstore::sql::LeaveAbsence>& rows);
std::vector<apigen::LeavePayout> leavePayoutsToAPI(const std::vector<vacationstore::sql::LeavePayout>& rows);
std::vector<apigen::LeaveCarryover> leaveCarryoversToAPI(const std::vector<vacationstore::sql::LeaveCarryover>& rows);
std::vector<apigen::LeaveNotice> leaveNoticesToAPI(const std::vector<vacationstore::sql::LeaveNotice>& rows);
std::vector<apigen::LeavePriorService> leavePriorServiceToAPI(const std::vector<vacationstore::sql::LeavePriorService>& rows);
std::vector<apigen::LeavePriorEmployerLeave> leavePriorEmployerLeaveToAPI(
    const std::vector<vacationstore::sql::LeavePriorEmployerLeave>& rows);
std::vector<apigen::LeavePeriod> leaveSeverelyDisabledToAPI(const std::vector<vacationstore::sql::LeaveSeverelyDisabled>& rows);
std::vector<apigen::LeaveNightHeavyWork> leaveNightHeavyWorkToAPI(const std::vector<vacationstore::sql::LeaveNightHeavyWork>& rows);

// ---------------------------------------------------------------------------
// Writing

// Replaces the employee's profile inside the caller's transaction: without
// an input nothing happens (a stored profile stays); otherwise the stored
// profile and its records are deleted and the input is inserted under new
// ids, created and updated at `at`, updated by the caller's employee. The
// input must have passed validateLeaveProfile; the first failing statement
// ends the call with its error.
Error replaceLeaveProfile(const Context& ctx, dbx::DBTX& db, const std::string& employee_id,
                          const std::optional<apigen::LeaveProfileInput>& in, SysTime at);
// The profile and its nine kinds of records as the store writes them, each
// list in its order; the household periods only with a limitation record.
// A required date that is no date is refused (validation).
Result<vacationstore::LeaveProfileWrite> leaveProfileWriteOf(const Context& ctx, const apigen::LeaveProfileInput& in,
                                                             SysTime at);

// ---------------------------------------------------------------------------
// Evidence files

// Where an employee's stored leave profile points at an evidence file: the
// digest and the file name stored with it.
struct leaveEvidenceRef {
  std::string Sha256;
  std::string FileName;
};

// Files that prove an absence or the delivery of a notice of a leave
// profile are served only while the person's stored profile points at
// them: the first absence, else the first notice, of the employee's stored
// profile that points at the digest; refused (not found) "no evidence with
// this digest is attached to this person" without one (or without a
// profile).
Result<leaveEvidenceRef> referencedLeaveEvidence(const Context& ctx, dbx::DBTX& db, const std::string& employee_id,
                                                 const std::string& sha256);

// Evidence handles of a save

// Every evidence handle of the input's absences, then of its notices, must
// carry a file name and name a digest with a `blob` row: refused
// (validation) "<path>.filename is required" or "<path>.sha256 names no
// stored file" for the first that does not; a failed lookup is the error.
// Without a profile nothing is looked up.
Error checkLeaveEvidenceBlobs(const Context& ctx, const dbx::Handle& q,
                              const std::optional<apigen::LeaveProfileInput>& in);
// One handle at `path` ("leaveProfile.absences[0].evidenceFile"); none
// passes.
Error checkLeaveEvidenceBlob(const Context& ctx, const dbx::Handle& q,
                             const std::optional<apigen::LeaveEvidenceFile>& file, std::string_view path);

}  // namespace daze::leave
