// The store of recorded working time: the time days of the employees (one
// live day per employee and date, its kind, approval and partial absence) and
// the entries of each day, with the reference checks an entry write needs.
// Every function runs one statement on the caller's connection or
// transaction (the documents only build the JSON input of the set-based
// statements); the writers of days and entries (the recording operations,
// the work-week tools) guard settled periods and recompute what depends on
// the days themselves.
//
//   DAZE_ASSIGN_OR_RETURN(recordstore::TimeDay day, recordstore::GetTimeDay(ctx, tx, id));
//   auto entries = recordstore::ListEntriesByDay(ctx, tx, day.ID);
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "domains/recording/recordstore/sql/queries.h"

namespace daze::recordstore {

// A stored time day; updated_at is its version token.
using TimeDay = sql::TimeDay;
// A stored block of work of a day.
using TimeEntry = sql::TimeEntry;


// Days.

// The days as the one JSON array InsertTimeDays takes: an object a day with
// the table's snake-case columns, null for an absent value.
Result<std::string> DaysDocument(const std::vector<sql::CreateTimeDayParams>& days);

// A new day; the stored row.
Result<TimeDay> CreateTimeDay(const Context& ctx, dbx::DBTX& db, const sql::CreateTimeDayParams& arg);
// The days of one JSON array, all or none (time_day.sql).
Error InsertTimeDays(const Context& ctx, dbx::DBTX& db, const std::string& days);
// The live day; ErrNoRows when there is none.
Result<TimeDay> GetTimeDay(const Context& ctx, dbx::DBTX& db, const std::string& id);
// The employee's live day at a date; ErrNoRows when there is none.
Result<TimeDay> GetTimeDayByEmployeeDay(const Context& ctx, dbx::DBTX& db,
                                        const sql::GetTimeDayByEmployeeDayParams& arg);
// The live day replaced under its version token; ErrNoRows when the token moved
// on or the day is gone.
Result<TimeDay> UpdateTimeDay(const Context& ctx, dbx::DBTX& db, const sql::UpdateTimeDayParams& arg);
// A live, unsettled day locked for an entry change, its token moved; ErrNoRows
// otherwise.
Result<TimeDay> BumpOpenTimeDay(const Context& ctx, dbx::DBTX& db, const sql::BumpOpenTimeDayParams& arg);
// BumpOpenTimeDay under the version token the caller loaded.
Result<TimeDay> BumpOpenTimeDayExpected(const Context& ctx, dbx::DBTX& db,
                                        const sql::BumpOpenTimeDayExpectedParams& arg);
// The requested, live, unsettled days of the ids approved: their employees and
// kinds.
Result<std::vector<sql::ApproveTimeDaysRow>> ApproveTimeDays(const Context& ctx, dbx::DBTX& db,
                                                             const sql::ApproveTimeDaysParams& arg);
// The live days of the ids soft-deleted.
Error SoftDeleteTimeDays(const Context& ctx, dbx::DBTX& db, const sql::SoftDeleteTimeDaysParams& arg);
// The live day soft-deleted; its entries stay stored.
Error DeleteTimeDay(const Context& ctx, dbx::DBTX& db, const sql::DeleteTimeDayParams& arg);
// 1 when the viewer may see the live day, else 0.
Result<int64_t> CanViewTimeDay(const Context& ctx, dbx::DBTX& db, const sql::CanViewTimeDayParams& arg);
// The number of live days ListTimeDays pages through: without a period from
// the kept totals, with one on the employee's key (the totals of the
// statement CountTimeDays).
Result<int64_t> CountTimeDays(const Context& ctx, dbx::DBTX& db, const sql::CountTimeDaysParams& arg);
// A page of the live days the viewer sees, latest first, read on the
// employee's key (the page of the statement ListTimeDays).
Result<std::vector<TimeDay>> ListTimeDays(const Context& ctx, dbx::DBTX& db, const sql::ListTimeDaysParams& arg);
// An employee's date ("YYYY-MM-DD").
struct DayKey {
  std::string EmployeeID;
  std::string Day;
};
// The pairs as the one JSON array ListOpenTimeDaysByEmployeeDays takes.
Result<std::string> PairsDocument(const std::vector<DayKey>& pairs);
// The live days at the (employee, date) pairs of a JSON array.
Result<std::vector<TimeDay>> ListOpenTimeDaysByEmployeeDays(const Context& ctx, dbx::DBTX& db,
                                                            const std::string& pairs);
// The days waiting for approval, by employee and date.
Result<std::vector<sql::ListRequestedTimeDaysRow>> ListRequestedTimeDays(const Context& ctx, dbx::DBTX& db);
// The days waiting for approval within a range, of one employee or all.
Result<std::vector<sql::ListRequestedTimeDaysInRow>> ListRequestedTimeDaysIn(
    const Context& ctx, dbx::DBTX& db, const sql::ListRequestedTimeDaysInParams& arg);
// The employee's days of the given kinds that wait for approval (the leave
// quota's pending days).
Result<int64_t> CountRequestedQuotaDaysByEmployee(const Context& ctx, dbx::DBTX& db,
                                                  const sql::CountRequestedQuotaDaysByEmployeeParams& arg);
// The live days that are not working days within a range.
Result<std::vector<sql::ListAbsenceDaysRow>> ListAbsenceDays(const Context& ctx, dbx::DBTX& db,
                                                             const sql::ListAbsenceDaysParams& arg);

// Entries.

// The entries as the one JSON array InsertTimeEntries takes; likewise.
Result<std::string> EntriesDocument(const std::vector<sql::InsertTimeEntryParams>& entries);

// 1 when the activity is known (also an inactive one), else 0.
Result<int64_t> ExistsActivity(const Context& ctx, dbx::DBTX& db, const std::string& id);
// 1 when the live sub-project belongs to the project, else 0.
Result<int64_t> ExistsSubProjectInProject(const Context& ctx, dbx::DBTX& db,
                                          const sql::ExistsSubProjectInProjectParams& arg);
// A new entry of a day; the stored row.
Result<TimeEntry> InsertTimeEntry(const Context& ctx, dbx::DBTX& db, const sql::InsertTimeEntryParams& arg);
// The entries of one JSON array, all or none (time_entry.sql).
Error InsertTimeEntries(const Context& ctx, dbx::DBTX& db, const std::string& entries);
// The entry; ErrNoRows when there is none.
Result<TimeEntry> GetTimeEntry(const Context& ctx, dbx::DBTX& db, const std::string& id);
// The entry's values replaced; the stored row.
Result<TimeEntry> UpdateTimeEntry(const Context& ctx, dbx::DBTX& db, const sql::UpdateTimeEntryParams& arg);
// The entry deleted for good.
Error DeleteTimeEntry(const Context& ctx, dbx::DBTX& db, const std::string& id);
// The day's entries deleted for good.
Error DeleteEntriesByDay(const Context& ctx, dbx::DBTX& db, const std::string& time_day_id);
// The entries of a live day in their order.
Result<std::vector<TimeEntry>> ListEntriesByDay(const Context& ctx, dbx::DBTX& db, const std::string& time_day_id);
// The entries of the employee's day before `day`; empty without such a day.
Result<std::vector<TimeEntry>> PreviousDayEntries(const Context& ctx, dbx::DBTX& db, const std::string& employee_id,
                                                  SysTime day);
// The entries of a page of days and of the employee's day before each, by
// the page day's id (a day without entries, or without a day before, is
// absent), read in two statements whatever the page's length: each day's as
// ListEntriesByDay and PreviousDayEntries give them.
struct DayEntries {
  std::map<std::string, std::vector<TimeEntry>> own, previous;
};
Result<DayEntries> EntriesOfDays(const Context& ctx, dbx::DBTX& db, const std::vector<TimeDay>& days);
// The position after the day's last entry.
Result<int64_t> NextTimeEntrySortOrder(const Context& ctx, dbx::DBTX& db, const std::string& time_day_id);
// The activity the employee booked most; ErrNoRows when none.
Result<sql::GetMostBookedActivityForEmployeeRow> GetMostBookedActivityForEmployee(const Context& ctx, dbx::DBTX& db,
                                                                                  const std::string& employee_id);
// Per project the activity of the employee's latest entry since a date.
Result<std::vector<sql::ListLastActivityPerProjectForEmployeeRow>> ListLastActivityPerProjectForEmployee(
    const Context& ctx, dbx::DBTX& db, const sql::ListLastActivityPerProjectForEmployeeParams& arg);


// Settlements.

// The employee's live days of the period stamped with the closed settlement
// (only settled_in_id changes: the day's version stays).
Error ClaimTimeDaysForSettlement(const Context& ctx, dbx::DBTX& db, const sql::ClaimTimeDaysForSettlementParams& arg);
// The days the settlement stamped, live and deleted, released.
Error ReleaseTimeDaysFromSettlement(const Context& ctx, dbx::DBTX& db, const std::string& settlement_id);

// Summaries: booked and overtime minutes of a range of days (both ends
// included), of the project bookings of live days.

// Per project (an entry on a sub-project counts for its project).
Result<std::vector<sql::TimeSummaryByProjectRow>> TimeSummaryByProject(const Context& ctx, dbx::DBTX& db,
                                                                       const sql::TimeSummaryByProjectParams& arg);
// Per employee.
Result<std::vector<sql::TimeSummaryByEmployeeRow>> TimeSummaryByEmployee(const Context& ctx, dbx::DBTX& db,
                                                                         const sql::TimeSummaryByEmployeeParams& arg);
// Per calendar month ("YYYY-MM").
Result<std::vector<sql::TimeSummaryByMonthRow>> TimeSummaryByMonth(const Context& ctx, dbx::DBTX& db,
                                                                   const sql::TimeSummaryByMonthParams& arg);

}  // namespace daze::recordstore
