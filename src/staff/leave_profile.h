// An employee's leave profile: the stored rows mapped to the API record,
// the profile written anew by an employee save, and the check of the
// evidence files its absences and notices point at. Included by operation
// files only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apigen/parts/employees.h"
#include "apigen/shared.h"
#include "core/context.h"
#include "core/error.h"
#include "db/queries.h"

namespace daze::staff {

// ---------------------------------------------------------------------------
// Rows to records (each list in row order)

// Both the day and the basis are stored, else none.
// The employee's leave profile read through `q`; none when the employee has
// none. The first failing read is returned.
Result<std::optional<apigen::LeaveProfile>> leaveProfileOf(const Context& ctx, const db::Queries& q,
                                                           const std::string& employee_id);

std::optional<apigen::LeaveCalendarSwitch> calendarSwitchToAPI(const db::LeaveProfile& p);
// Both the day and the kind are stored, else none.
std::optional<apigen::LeaveExit> leaveExitToAPI(const db::LeaveProfile& p);
// The declaration day is stored, else none.
std::optional<apigen::LeaveParentalReduction> parentalReductionToAPI(const db::LeaveProfile& p);
// A basis is stored, else none; "not-applicable" rounding reads as null.
std::optional<apigen::LeaveAgreement> leaveAgreementToAPI(const db::LeaveProfile& p);
// The waiver is stored (true or false), else none and the household
// periods are not shown.
std::optional<apigen::LeaveVerjaehrung> leaveVerjaehrungToAPI(const std::vector<db::LeaveHausgemeinschaft>& rows,
                                                              const db::LeaveProfile& p);
std::vector<apigen::LeaveAbsence> leaveAbsencesToAPI(const std::vector<db::LeaveAbsence>& rows);
std::vector<apigen::LeavePayout> leavePayoutsToAPI(const std::vector<db::LeavePayout>& rows);
std::vector<apigen::LeaveCarryover> leaveCarryoversToAPI(const std::vector<db::LeaveCarryover>& rows);
std::vector<apigen::LeaveNotice> leaveNoticesToAPI(const std::vector<db::LeaveNotice>& rows);
std::vector<apigen::LeavePriorService> leavePriorServiceToAPI(const std::vector<db::LeavePriorService>& rows);
std::vector<apigen::LeavePriorEmployerLeave> leavePriorEmployerLeaveToAPI(
    const std::vector<db::LeavePriorEmployerLeave>& rows);
std::vector<apigen::LeavePeriod> leaveSeverelyDisabledToAPI(const std::vector<db::LeaveSeverelyDisabled>& rows);
std::vector<apigen::LeaveNightHeavyWork> leaveNightHeavyWorkToAPI(const std::vector<db::LeaveNightHeavyWork>& rows);

// ---------------------------------------------------------------------------
// Writing

// Replaces the employee's profile inside the caller's transaction: without
// an input nothing happens (a stored profile stays); otherwise the stored
// profile and its records are deleted and the input is inserted under new
// ids, created and updated at `at`, updated by the caller's employee. The
// input must have passed validateLeaveProfile; the first failing statement
// ends the call with its error.
Error replaceLeaveProfile(const Context& ctx, const db::Queries& q, const std::string& employee_id,
                          const std::optional<apigen::LeaveProfileInput>& in, SysTime at);
// The nine kinds of records of the profile, each list in its order with
// sort_order counting from 0; the household periods only with a
// limitation record.
Error insertLeaveChildren(const Context& ctx, const db::Queries& q, const std::string& profile_id,
                          const apigen::LeaveProfileInput& in);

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
Result<leaveEvidenceRef> referencedLeaveEvidence(const Context& ctx, const db::Queries& q,
                                                 const std::string& employee_id, const std::string& sha256);

// Evidence handles of a save

// Every evidence handle of the input's absences, then of its notices, must
// carry a file name and name a digest with a `blob` row: refused
// (validation) "<path>.filename is required" or "<path>.sha256 names no
// stored file" for the first that does not; a failed lookup is the error.
// Without a profile nothing is looked up.
Error checkLeaveEvidenceBlobs(const Context& ctx, const db::Queries& q,
                              const std::optional<apigen::LeaveProfileInput>& in);
// One handle at `path` ("leaveProfile.absences[0].evidenceFile"); none
// passes.
Error checkLeaveEvidenceBlob(const Context& ctx, const db::Queries& q,
                             const std::optional<apigen::LeaveEvidenceFile>& file, std::string_view path);

}  // namespace daze::staff
