// The statement stores the reckoning's adapters run on, handed to them when
// the domain is attached, and what the reckoning fills in of the recording's
// stores (domains/recording/stores.h) over the work-time statement store:
//
//   reckoning::Attach(srv, stores);  // as assembly::Attach does
//   recording::WorktimeFigures figures = reckoning::WorktimeFiguresOf(worktime);
#pragma once

#include <memory>

#include "domains/recording/recordservice/followers.h"
#include "domains/recording/stores.h"

namespace daze::worktimestore {
struct Service;  // domains/reckoning/worktimestore/worktimestore.h
}  // namespace daze::worktimestore
namespace daze::vacationstore {
struct Service;  // domains/leave/vacationstore/vacationstore.h
}  // namespace daze::vacationstore
namespace daze::apigen {
struct VacationStatementSummary;  // apigen/shared.h
}  // namespace daze::apigen
namespace daze::vacationstore::sql {
struct ListVacationStatementSummariesRow;  // domains/leave/vacationstore/sql/queries.h
}  // namespace daze::vacationstore::sql

namespace daze::reckoning {

// What the month-end rows need of the leave statements, which the leave
// domain answers: the summary of a stored statement as the leave statement
// list shows it (leave::vacationSummary).
using leaveSummaryOf =
    apigen::VacationStatementSummary (*)(const vacationstore::sql::ListVacationStatementSummariesRow& row);

// The work-time and the leave statement stores (either absent on a server
// built without it), and the leave summary of the month-end rows (none: the
// rows show no leave).
struct Stores {
  std::shared_ptr<worktimestore::Service> Worktime;
  std::shared_ptr<vacationstore::Service> Vacation;
  leaveSummaryOf LeaveSummary = nullptr;
};

// The recomputes that follow a write of recorded time, over the store: a
// day's or an entry's through Service::Recompute from the months of its
// dates, a batch's through RecomputeDays on a copy that reads the
// organisation's settings once (Service::SettingsReadOnce). The leave
// statement's mark is the leave domain's to fill.
recordservice::TimeFollowers TimeFollowersOf(std::shared_ptr<const worktimestore::Service> worktime);

// The figures of the recording's answers over the store: its checker of the
// working-time limits (Service::Violations) and its day targets.
recording::WorktimeFigures WorktimeFiguresOf(std::shared_ptr<const worktimestore::Service> worktime);

}  // namespace daze::reckoning
