// One statement each: employees with their staff person and photo (through the
// party store), administrators counted under lock, employment periods and flextime agreements.
#include "domains/staff/staffstore/staffstore.h"

#include "data/dbx/hold.h"
#include "data/tally/tally.h"
#include "domains/parties/partystore/store.h"

namespace daze::staffstore {

// Offers the staff store's SQL as free functions, so callers need not build a query object. Most
// forward their arguments to one query on the caller's handle and return its result unchanged;
// checks, transactions and the order of calls are the caller's. Writes of the staff person and the
// photo go to the party store instead, and the employee total comes from the tally. Only the
// deletion and the administrator count take two steps, and there the order matters.
Result<std::string> UpsertEmployee(const Context& ctx, dbx::DBTX& db, const sql::UpsertEmployeeParams& p) {
  return sql::Queries(db).UpsertEmployee(ctx, p);
}

// Writes the person only; the employee row has its own write, UpsertEmployee.
Result<std::string> UpsertStaffPerson(const Context& ctx, dbx::DBTX& db,
                                      const partystore::sql::UpsertStaffPersonParams& p) {
  return partystore::WriteStaffPerson(ctx, db, p);
}

Result<EmployeeView> GetEmployee(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetEmployee(ctx, id);
}

// The answer is a number inside a Result: testing the Result itself tells whether the query ran,
// not whether the employee exists.
Result<int64_t> ExistsEmployee(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).ExistsEmployee(ctx, id);
}

Result<bool> HoldEmployee(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  // The query takes the key that dbx::Hold passes in, not the outer `id`.
  return dbx::Hold(id, [&](const std::string& key) { return sql::Queries(db).HoldEmployee(ctx, key); });
}

Result<std::string> LockEmployee(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).LockEmployee(ctx, id);
}

Result<std::string> GetEmployeeDisplayName(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetEmployeeDisplayName(ctx, id);
}

// Nothing here pairs the rows with `ids`, so match them by the employee's id and not by position.
Result<std::vector<EmployeeView>> ListEmployeesByIDs(const Context& ctx, dbx::DBTX& db,
                                                     const std::vector<std::string>& ids) {
  return sql::Queries(db).ListEmployeesByIDs(ctx, ids);
}

// Pages by rows, not by page number: a limit of 50 with an offset of 100 reads the third page of
// 50.
Result<std::vector<EmployeeView>> ListEmployees(const Context& ctx, dbx::DBTX& db, int32_t limit, int32_t offset) {
  return sql::Queries(db).ListEmployees(ctx, {.Limit = limit, .Offset = offset});
}

Result<int64_t> CountEmployees(const Context& ctx, dbx::DBTX& db) { return tally::Count(ctx, db, tally::kEmployee); }

Error DeleteEmployee(const Context& ctx, dbx::DBTX& db, const std::string& id, SysTime at,
                     const std::optional<std::string>& actor) {
  const sql::Queries q(db);
  // The staff person goes first; if that fails, the employee row is not touched. If the second
  // statement fails, the first has already run, so the caller needs one transaction around both.
  // Both get the same time `at`.
  DAZE_RETURN_IF_ERROR(partystore::RemoveStaffPerson(ctx, db, id, at));
  return q.DeleteEmployee(ctx, {.ID = id, .DeletedAt = at, .UpdatedByID = actor});
}

Result<int64_t> LockAndCountOtherAdministrators(const Context& ctx, dbx::DBTX& db, const std::string& id,
                                                const std::vector<std::string>& claims, bool active_only) {
  const sql::Queries q(db);
  // The lock must come before the count. Otherwise, with two administrators left, two saves that
  // each remove one could both count one other and both go through. The caller keeps the count and
  // its own change in one transaction, so that the lock covers both.
  DAZE_RETURN_IF_ERROR(q.LockAdministrators(ctx));
  // The employee `id` is left out of either count: with administrators A, B and C and `id` A the
  // answer is 2, and 0 means nobody else would remain. `claims` is passed to both queries;
  // `active_only` only chooses between them.
  if (active_only) return q.CountOtherActiveAdministrators(ctx, {.Claims = claims, .ID = id});
  return q.CountOtherAdministrators(ctx, {.Claims = claims, .ID = id});
}

// An employee's photo is kept with their staff person, so this write, the crop and the clearing
// all go to the party store. The three share one shape, which lets employeePhotoWrites pass them
// to the photo routines as Set, Crop and Clear.
Result<std::string> SetEmployeePhoto(const Context& ctx, dbx::DBTX& db,
                                     const partystore::sql::SetEmployeePhotoParams& p) {
  return partystore::SetStaffPersonPhoto(ctx, db, p);
}

Result<std::string> SetEmployeePhotoCrop(const Context& ctx, dbx::DBTX& db,
                                         const partystore::sql::SetEmployeePhotoCropParams& p) {
  return partystore::SetStaffPersonPhotoCrop(ctx, db, p);
}

Result<std::string> ClearEmployeePhoto(const Context& ctx, dbx::DBTX& db,
                                       const partystore::sql::ClearEmployeePhotoParams& p) {
  return partystore::ClearStaffPersonPhoto(ctx, db, p);
}

// Stores the period alone; its cycle weeks and recorded days go in through their own calls.
Result<std::string> InsertEmploymentPeriod(const Context& ctx, dbx::DBTX& db,
                                           const sql::InsertEmploymentPeriodParams& p) {
  return sql::Queries(db).InsertEmploymentPeriod(ctx, p);
}

// An employee without periods gives an empty list and no error, which hasEmployment relies on.
Result<std::vector<EmploymentPeriod>> ListEmploymentPeriodsByEmployee(const Context& ctx, dbx::DBTX& db,
                                                                      const std::string& employee_id) {
  return sql::Queries(db).ListEmploymentPeriodsByEmployee(ctx, employee_id);
}

// One query serves the whole list: 50 employees take one call here instead of 50 of the single
// read. The rows come as one flat list, which the caller sorts out by employee.
Result<std::vector<EmploymentPeriod>> ListEmploymentPeriodsByEmployees(const Context& ctx, dbx::DBTX& db,
                                                                       const std::vector<std::string>& employee_ids) {
  return sql::Queries(db).ListEmploymentPeriodsByEmployees(ctx, employee_ids);
}

// Asked by employee and not by period, so the caller has to assign the weeks to their periods.
Result<std::vector<EmploymentPeriodCycleWeek>> ListEmploymentPeriodCycleWeeksByEmployees(
    const Context& ctx, dbx::DBTX& db, const std::vector<std::string>& employee_ids) {
  return sql::Queries(db).ListEmploymentPeriodCycleWeeksByEmployees(ctx, employee_ids);
}

Result<std::vector<EmploymentPeriodRecordedDay>> ListEmploymentPeriodRecordedDaysByEmployees(
    const Context& ctx, dbx::DBTX& db, const std::vector<std::string>& employee_ids) {
  return sql::Queries(db).ListEmploymentPeriodRecordedDaysByEmployees(ctx, employee_ids);
}

Result<std::vector<FlextimeAgreement>> ListFlextimeAgreementsByEmployee(const Context& ctx, dbx::DBTX& db,
                                                                        const std::string& employee_id) {
  return sql::Queries(db).ListFlextimeAgreementsByEmployee(ctx, employee_id);
}

Result<std::string> BumpEmployeeExpected(const Context& ctx, dbx::DBTX& db, const sql::BumpEmployeeExpectedParams& p) {
  return sql::Queries(db).BumpEmployeeExpected(ctx, p);
}

// DeleteEmployee does not consult this count; a caller that must keep a referenced employee asks
// here first.
Result<int32_t> CountEmployeeReferences(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).CountEmployeeReferences(ctx, id);
}

// Takes the employee's id, so it clears the way for a whole new set. It has to run before the new
// periods are inserted, or it would remove them too.
Error DeleteEmploymentPeriodsByEmployee(const Context& ctx, dbx::DBTX& db, const std::string& employee_id) {
  return sql::Queries(db).DeleteEmploymentPeriodsByEmployee(ctx, employee_id);
}

Error InsertEmploymentPeriodCycleWeek(const Context& ctx, dbx::DBTX& db,
                                      const sql::InsertEmploymentPeriodCycleWeekParams& p) {
  return sql::Queries(db).InsertEmploymentPeriodCycleWeek(ctx, p);
}

// Like the cycle week's insert, this answers only success or failure and gives back no id.
Error InsertEmploymentPeriodRecordedDay(const Context& ctx, dbx::DBTX& db,
                                        const sql::InsertEmploymentPeriodRecordedDayParams& p) {
  return sql::Queries(db).InsertEmploymentPeriodRecordedDay(ctx, p);
}

// A separate step from deleting the periods: a save that replaces both calls both.
Error DeleteFlextimeAgreementsByEmployee(const Context& ctx, dbx::DBTX& db, const std::string& employee_id) {
  return sql::Queries(db).DeleteFlextimeAgreementsByEmployee(ctx, employee_id);
}

// Nothing is checked against the employment here; that is the work of
// EmploymentRules::FlextimeFinding, which the caller asks beforehand.
Result<std::string> InsertFlextimeAgreement(const Context& ctx, dbx::DBTX& db,
                                            const sql::InsertFlextimeAgreementParams& p) {
  return sql::Queries(db).InsertFlextimeAgreement(ctx, p);
}

Result<std::vector<FlextimeAgreement>> ListFlextimeAgreementsByEmployees(const Context& ctx, dbx::DBTX& db,
                                                                         const std::vector<std::string>& employee_ids) {
  return sql::Queries(db).ListFlextimeAgreementsByEmployees(ctx, employee_ids);
}

}  // namespace daze::staffstore
