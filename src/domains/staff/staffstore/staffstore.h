// The staff records: employees with their staff person, their employment
// periods (with the further weeks of a cycle and the individually recorded
// days) and their flextime agreements. The store owns these statements
// (staff/staffstore/sql); the staff person's contact row it writes through
// the party store (partystore::WriteStaffPerson and the staff person's photo
// writes), whose statements those are. The row models of the employee views
// are the staff rows package's (staff/staffrows), which the address-book and
// search packages below it read too.
//
// Other domains read and write staff records through the functions here, on
// the query object of their own transaction or on the pool:
//
//   DAZE_ASSIGN_OR_RETURN(staffstore::EmployeeView e, staffstore::GetEmployee(ctx, q.db(), id));
//   auto periods = staffstore::ListEmploymentPeriodsByEmployee(ctx, *pool, id);
//
// Reads of a deleted employee report ErrNoRows; the photo writes report
// ErrNoRows when the employee is gone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/auth/staffing.h"
#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "directory/staffrows/sql/queries.h"
#include "domains/parties/partystore/store.h"
#include "domains/staff/staffstore/sql/queries.h"

namespace daze::staffstore {

using EmployeeView = staffrows::sql::EmployeeView;
using EmployeeCardView = staffrows::sql::EmployeeCardView;
using EmploymentPeriod = sql::EmploymentPeriod;
using EmploymentPeriodCycleWeek = sql::EmploymentPeriodCycleWeek;
using EmploymentPeriodRecordedDay = sql::EmploymentPeriodRecordedDay;
using FlextimeAgreement = sql::FlextimeAgreement;

// Employees.

// Inserts or updates the employee row; its id, ErrNoRows for a deleted one.
Result<std::string> UpsertEmployee(const Context& ctx, dbx::DBTX& db, const sql::UpsertEmployeeParams& p);
// Inserts or updates the staff person (a contact without a company); its id,
// ErrNoRows for a deleted one.
Result<std::string> UpsertStaffPerson(const Context& ctx, dbx::DBTX& db,
                                      const partystore::sql::UpsertStaffPersonParams& p);
// The undeleted employee with its staff person.
Result<EmployeeView> GetEmployee(const Context& ctx, dbx::DBTX& db, const std::string& id);
// 1 when the employee exists undeleted, else 0.
Result<int64_t> ExistsEmployee(const Context& ctx, dbx::DBTX& db, const std::string& id);
// First and last name of the undeleted employee joined by a space.
Result<std::string> GetEmployeeDisplayName(const Context& ctx, dbx::DBTX& db, const std::string& id);
// Holds the live employee for a write that names it (a recorded day, a
// managed project, a protocol) or writes its rows (a save) until the write's
// transaction ends (dbx::Hold): meanwhile the employee is not deleted, and a
// deletion in flight is waited for. False when no live employee has the id.
// The employee's row is locked before its leave and working-time locks
// (docs/queries.md "Locks").
Result<bool> HoldEmployee(const Context& ctx, dbx::DBTX& db, const std::string& id);
// The live employee locked for its deletion until the transaction ends; its
// id, ErrNoRows when there is none.
Result<std::string> LockEmployee(const Context& ctx, dbx::DBTX& db, const std::string& id);
// GetEmployee on `db` as a getter of (ctx, id), the shape the frame's row
// readers take.
inline auto EmployeeGetter(dbx::DBTX& db) {
  return [&db](const Context& ctx, const std::string& id) { return GetEmployee(ctx, db, id); };
}
// The signed-in employee's own language, written by the employee itself; the
// stored language, ErrNoRows for a deleted employee.
Result<std::optional<std::string>> UpdateEmployeeUILanguage(const Context& ctx, dbx::DBTX& db,
                                                            const sql::UpdateEmployeeUILanguageParams& p);
// The active undeleted employees among `ids` (canonical lower-case ids).
Result<std::vector<EmployeeView>> ListEmployeesByIDs(const Context& ctx, dbx::DBTX& db,
                                                     const std::vector<std::string>& ids);

// The optimistic version check of an employee write: stamps the employee
// only while its stored instant is exactly `ExpectedUpdatedAt`; its contact
// id, ErrNoRows otherwise.
Result<std::string> BumpEmployeeExpected(const Context& ctx, dbx::DBTX& db, const sql::BumpEmployeeExpectedParams& p);
// The live references that refuse the employee's deletion.
Result<int32_t> CountEmployeeReferences(const Context& ctx, dbx::DBTX& db, const std::string& id);

// A page of the undeleted employees by last name, first name and id, and how
// many there are in all (two reads that need not wait for each other).
Result<std::vector<EmployeeView>> ListEmployees(const Context& ctx, dbx::DBTX& db, int32_t limit, int32_t offset);
Result<int64_t> CountEmployees(const Context& ctx, dbx::DBTX& db);

// Soft-deletes the employee and its staff person at `at`.
Error DeleteEmployee(const Context& ctx, dbx::DBTX& db, const std::string& id, SysTime at,
                     const std::optional<std::string>& actor);

// The last-administrator rules: takes the office-wide lock, held until the
// transaction ends, then counts the undeleted employees other than `id`
// whose claims cover `claims`; with `active_only` only the active ones.
Result<int64_t> LockAndCountOtherAdministrators(const Context& ctx, dbx::DBTX& db, const std::string& id,
                                                const std::vector<std::string>& claims, bool active_only);

// The employee's photo columns: all of them, a new cut of the kept source,
// none. The employee's id.
Result<std::string> SetEmployeePhoto(const Context& ctx, dbx::DBTX& db,
                                     const partystore::sql::SetEmployeePhotoParams& p);
Result<std::string> SetEmployeePhotoCrop(const Context& ctx, dbx::DBTX& db,
                                         const partystore::sql::SetEmployeePhotoCropParams& p);
Result<std::string> ClearEmployeePhoto(const Context& ctx, dbx::DBTX& db,
                                       const partystore::sql::ClearEmployeePhotoParams& p);


// Employment periods and flextime agreements, in the order of their start.

Result<std::string> InsertEmploymentPeriod(const Context& ctx, dbx::DBTX& db,
                                           const sql::InsertEmploymentPeriodParams& p);
Result<std::vector<EmploymentPeriod>> ListEmploymentPeriodsByEmployee(const Context& ctx, dbx::DBTX& db,
                                                                      const std::string& employee_id);
// The reads for many employees take canonical lower-case ids; ordered by
// employee, then start.
Result<std::vector<EmploymentPeriod>> ListEmploymentPeriodsByEmployees(const Context& ctx, dbx::DBTX& db,
                                                                       const std::vector<std::string>& employee_ids);
Result<std::vector<EmploymentPeriodCycleWeek>> ListEmploymentPeriodCycleWeeksByEmployees(
    const Context& ctx, dbx::DBTX& db, const std::vector<std::string>& employee_ids);
Result<std::vector<EmploymentPeriodRecordedDay>> ListEmploymentPeriodRecordedDaysByEmployees(
    const Context& ctx, dbx::DBTX& db, const std::vector<std::string>& employee_ids);
Result<std::vector<FlextimeAgreement>> ListFlextimeAgreementsByEmployee(const Context& ctx, dbx::DBTX& db,
                                                                        const std::string& employee_id);

// The writes of a save that replaces an employee's periods and agreements:
// deleting the periods takes their cycle weeks and recorded days along.
Error DeleteEmploymentPeriodsByEmployee(const Context& ctx, dbx::DBTX& db, const std::string& employee_id);
Error InsertEmploymentPeriodCycleWeek(const Context& ctx, dbx::DBTX& db,
                                      const sql::InsertEmploymentPeriodCycleWeekParams& p);
Error InsertEmploymentPeriodRecordedDay(const Context& ctx, dbx::DBTX& db,
                                        const sql::InsertEmploymentPeriodRecordedDayParams& p);
Error DeleteFlextimeAgreementsByEmployee(const Context& ctx, dbx::DBTX& db, const std::string& employee_id);
Result<std::string> InsertFlextimeAgreement(const Context& ctx, dbx::DBTX& db,
                                            const sql::InsertFlextimeAgreementParams& p);
Result<std::vector<FlextimeAgreement>> ListFlextimeAgreementsByEmployees(const Context& ctx, dbx::DBTX& db,
                                                                         const std::vector<std::string>& employee_ids);

// What login admission creates and fills of staff persons and employments,
// through this store (the server keeps it: frame::Server::AdmissionStaffing).
auth::AdmissionStaffing AdmissionStaffing();

}  // namespace daze::staffstore
