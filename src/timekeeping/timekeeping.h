// Timekeeping: the recorded working time of the firm's employees and what
// is reckoned from it. Two groups of operations live here:
//   - recording (recording.h): time days and their entries, absences,
//     approvals, the bulk week, summaries, day targets and holidays;
//   - closing (closing.h): the monthly work-time statement, flextime,
//     settlements and the month-end close.
//
//   timekeeping::Attach(srv);  // as domains::Attach does
#pragma once

#include "handlers/handlers.h"

namespace daze::apigen {
struct VacationStatementSummary;  // apigen/shared.h
}  // namespace daze::apigen
namespace daze::vacationstore::sql {
struct ListVacationStatementSummariesRow;  // timekeeping/vacationstore/sql/queries.h
}  // namespace daze::vacationstore::sql

namespace daze::timekeeping {

// Serves the timekeeping parts of the contract that have moved here.
void Attach(handlers::Frame& srv);

// What the month-end rows need of the leave statements, which the staff
// domain answers: the summary of a stored statement as the leave statement
// list shows it. domains::Attach registers staff's once at start (a second
// registration replaces the first); without one the rows show no leave.
using leaveSummaryOf = apigen::VacationStatementSummary (*)(const vacationstore::sql::ListVacationStatementSummariesRow& row);
void registerLeaveSummary(leaveSummaryOf summary);

}  // namespace daze::timekeeping
