// The reckoning of recorded working time at the API: the monthly work-time
// statement, flextime, the settlements of recorded time and the month-end
// close (closing.h). It runs on the work-time and leave statement stores
// (stores.h, beside what it fills in of the recording's stores: the followers
// of a write and the work-time figures) and answers with the recording's refusals
// (domains/recording/refusal.h).
//
//   reckoning::Attach(srv, stores);  // before recording::Attach, as assembly::Attach does
#pragma once

#include <span>

#include "domains/reckoning/stores.h"
#include "domains/recording/refusal.h"
#include "domains/staff/employment_rules.h"
#include "frame/frame.h"
#include "net/problem/problem.h"

namespace daze::apigen {
struct VacationStatementSummary;  // apigen/shared.h
}  // namespace daze::apigen
namespace daze::vacationstore::sql {
struct ListVacationStatementSummariesRow;  // domains/leave/vacationstore/sql/queries.h
}  // namespace daze::vacationstore::sql

namespace daze::reckoning {

// Serves the closing parts and the settlements of the part "time" (until
// Recording, attached after it, takes the part over and passes them on);
// registers the answers below first.
void Attach(frame::Frame& srv, const Stores& stores);

// The entries of the error-to-answer table for the reckoning's tagged
// errors: the month-end refusals (monthend_api.cc) and the settlement failures
// (settlement.cc).
std::span<const problem::Entry> monthEndAnswers();
std::span<const problem::Entry> settlementAnswers();
// Registers them with the recording's (recording::registerAnswers), the
// month-end refusals ahead of the ones they may wrap; Attach does, at start.
void registerAnswers();

// What the month-end rows need of the leave statements, which the leave
// domain answers: the summary of a stored statement as the leave statement
// list shows it. assembly::Attach registers leave's once at start (a second
// registration replaces the first); without one the rows show no leave.
using leaveSummaryOf = apigen::VacationStatementSummary (*)(const vacationstore::sql::ListVacationStatementSummariesRow& row);
void registerLeaveSummary(leaveSummaryOf summary);

// The rules of work time an employee save asks (employment_rules.cc):
// the flextime periods an edit must keep, the holiday warm-up, the
// recomputation, the statutory break, where flextime applies and the
// agreements against the employment; assembly::Attach adds the leave law's
// (leave::addLeaveLaw) and registers them with staff::registerEmploymentRules.
// They work with the stores' work-time statement store.
staff::EmploymentRules employmentRulesPart(const Stores& stores);

}  // namespace daze::reckoning
