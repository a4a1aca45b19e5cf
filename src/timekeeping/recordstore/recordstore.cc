/*
 * Gives each statement on recorded days and entries a free function that takes the database handle
 * as an argument. A call builds a `sql::Queries` on that handle, runs one statement and returns
 * its result or error unchanged, so no state is kept between calls. The caller therefore decides
 * the transaction: writes that belong together must be given the same handle. Checks and
 * follow-ups, such as the guard of settled periods, are not made here and remain the caller's
 * duty.
 */
#include "timekeeping/recordstore/recordstore.h"

namespace daze::recordstore {

// Hands back the stored row, unlike InsertTimeDays, which reports only success or failure.
Result<TimeDay> CreateTimeDay(const Context& ctx, dbx::DBTX& db, const sql::CreateTimeDayParams& arg) {
  return sql::Queries(db).CreateTimeDay(ctx, arg);
}

// Takes all the rows as one text, so a batch costs one statement whatever its size. No rows come
// back, which is why the batch makes its ids beforehand. StoreBatch binds this function to its
// transaction's handle.
Error InsertTimeDays(const Context& ctx, dbx::DBTX& db, const std::string& days) {
  return sql::Queries(db).InsertTimeDays(ctx, days);
}

Result<TimeDay> GetTimeDay(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetTimeDay(ctx, id);
}

Result<TimeDay> GetTimeDayByEmployeeDay(const Context& ctx, dbx::DBTX& db,
                                        const sql::GetTimeDayByEmployeeDayParams& arg) {
  return sql::Queries(db).GetTimeDayByEmployeeDay(ctx, arg);
}

Result<TimeDay> UpdateTimeDay(const Context& ctx, dbx::DBTX& db, const sql::UpdateTimeDayParams& arg) {
  return sql::Queries(db).UpdateTimeDay(ctx, arg);
}

Result<TimeDay> BumpOpenTimeDay(const Context& ctx, dbx::DBTX& db, const sql::BumpOpenTimeDayParams& arg) {
  return sql::Queries(db).BumpOpenTimeDay(ctx, arg);
}

// Has its own parameter type, so a write under a version token cannot be mixed up with the plain
// BumpOpenTimeDay.
Result<TimeDay> BumpOpenTimeDayExpected(const Context& ctx, dbx::DBTX& db,
                                        const sql::BumpOpenTimeDayExpectedParams& arg) {
  return sql::Queries(db).BumpOpenTimeDayExpected(ctx, arg);
}

Result<std::vector<sql::ApproveTimeDaysRow>> ApproveTimeDays(const Context& ctx, dbx::DBTX& db,
                                                             const sql::ApproveTimeDaysParams& arg) {
  return sql::Queries(db).ApproveTimeDays(ctx, arg);
}

// StoreBatch passes the batch's own timestamp as `At` and leaves the call out when there are no
// ids.
Error SoftDeleteTimeDays(const Context& ctx, dbx::DBTX& db, const sql::SoftDeleteTimeDaysParams& arg) {
  return sql::Queries(db).SoftDeleteTimeDays(ctx, arg);
}

Error DeleteTimeDay(const Context& ctx, dbx::DBTX& db, const sql::DeleteTimeDayParams& arg) {
  return sql::Queries(db).DeleteTimeDay(ctx, arg);
}

// The answer is a number inside a Result: a zero is a successful answer and must be told apart
// from a failed statement.
Result<int64_t> CanViewTimeDay(const Context& ctx, dbx::DBTX& db, const sql::CanViewTimeDayParams& arg) {
  return sql::Queries(db).CanViewTimeDay(ctx, arg);
}

Result<int64_t> CountTimeDays(const Context& ctx, dbx::DBTX& db, const sql::CountTimeDaysParams& arg) {
  return sql::Queries(db).CountTimeDays(ctx, arg);
}

Result<std::vector<TimeDay>> ListTimeDays(const Context& ctx, dbx::DBTX& db, const sql::ListTimeDaysParams& arg) {
  return sql::Queries(db).ListTimeDays(ctx, arg);
}

// `pairs` is the text PairsDocument makes of employee and day keys. Whole rows are returned
// because StoreBatch needs the id, the employee and the kind of each.
Result<std::vector<TimeDay>> ListOpenTimeDaysByEmployeeDays(const Context& ctx, dbx::DBTX& db,
                                                            const std::string& pairs) {
  return sql::Queries(db).ListOpenTimeDaysByEmployeeDays(ctx, pairs);
}

Result<std::vector<sql::ListRequestedTimeDaysRow>> ListRequestedTimeDays(const Context& ctx, dbx::DBTX& db) {
  return sql::Queries(db).ListRequestedTimeDays(ctx);
}

Result<std::vector<sql::ListRequestedTimeDaysInRow>> ListRequestedTimeDaysIn(
    const Context& ctx, dbx::DBTX& db, const sql::ListRequestedTimeDaysInParams& arg) {
  return sql::Queries(db).ListRequestedTimeDaysIn(ctx, arg);
}

Result<int64_t> CountRequestedTimeDays(const Context& ctx, dbx::DBTX& db) {
  return sql::Queries(db).CountRequestedTimeDays(ctx);
}

Result<int64_t> CountRequestedQuotaDaysByEmployee(const Context& ctx, dbx::DBTX& db,
                                                  const sql::CountRequestedQuotaDaysByEmployeeParams& arg) {
  return sql::Queries(db).CountRequestedQuotaDaysByEmployee(ctx, arg);
}

Result<std::vector<sql::ListAbsenceDaysRow>> ListAbsenceDays(const Context& ctx, dbx::DBTX& db,
                                                             const sql::ListAbsenceDaysParams& arg) {
  return sql::Queries(db).ListAbsenceDays(ctx, arg);
}

Result<int64_t> ExistsActivity(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).ExistsActivity(ctx, id);
}

// The answer depends on project and sub-project together, so anything remembering it must key on
// both.
Result<int64_t> ExistsSubProjectInProject(const Context& ctx, dbx::DBTX& db,
                                          const sql::ExistsSubProjectInProjectParams& arg) {
  return sql::Queries(db).ExistsSubProjectInProject(ctx, arg);
}

Result<TimeEntry> InsertTimeEntry(const Context& ctx, dbx::DBTX& db, const sql::InsertTimeEntryParams& arg) {
  return sql::Queries(db).InsertTimeEntry(ctx, arg);
}

// StoreBatch runs this after InsertTimeDays on the same handle, as each entry names the id of its
// day.
Error InsertTimeEntries(const Context& ctx, dbx::DBTX& db, const std::string& entries) {
  return sql::Queries(db).InsertTimeEntries(ctx, entries);
}

Result<TimeEntry> GetTimeEntry(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetTimeEntry(ctx, id);
}

Result<TimeEntry> UpdateTimeEntry(const Context& ctx, dbx::DBTX& db, const sql::UpdateTimeEntryParams& arg) {
  return sql::Queries(db).UpdateTimeEntry(ctx, arg);
}

// Only an Error comes back, so the caller is not told how many rows were removed.
Error DeleteTimeEntry(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).DeleteTimeEntry(ctx, id);
}

Error DeleteEntriesByDay(const Context& ctx, dbx::DBTX& db, const std::string& time_day_id) {
  return sql::Queries(db).DeleteEntriesByDay(ctx, time_day_id);
}

Result<std::vector<TimeEntry>> ListEntriesByDay(const Context& ctx, dbx::DBTX& db, const std::string& time_day_id) {
  return sql::Queries(db).ListEntriesByDay(ctx, time_day_id);
}

Result<int64_t> NextTimeEntrySortOrder(const Context& ctx, dbx::DBTX& db, const std::string& time_day_id) {
  return sql::Queries(db).NextTimeEntrySortOrder(ctx, time_day_id);
}

Result<sql::GetMostBookedActivityForEmployeeRow> GetMostBookedActivityForEmployee(const Context& ctx, dbx::DBTX& db,
                                                                                  const std::string& employee_id) {
  return sql::Queries(db).GetMostBookedActivityForEmployee(ctx, employee_id);
}

Result<std::vector<sql::ListLastActivityPerProjectForEmployeeRow>> ListLastActivityPerProjectForEmployee(
    const Context& ctx, dbx::DBTX& db, const sql::ListLastActivityPerProjectForEmployeeParams& arg) {
  return sql::Queries(db).ListLastActivityPerProjectForEmployee(ctx, arg);
}

}  // namespace daze::recordstore
