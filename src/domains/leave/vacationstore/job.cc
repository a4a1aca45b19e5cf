// The daily sweep ("vacation_rollover"): statements whose next edge has
// come, employees with a leave profile but no statement, stale statements.
#include <chrono>
#include <set>

#include "base/core/errors.h"
#include "config/orgsettings/orgsettings.h"
#include "data/dbx/dbx.h"
#include "domains/leave/vacationstore/vacationstore.h"

namespace daze::vacationstore {

using namespace std::chrono;

// Recomputes each employee found by the three lists in a transaction of their own and returns how
// many succeeded. One employee's failure is logged and does not stop the rest.
Result<int64_t> Service::SweepOnce(const Context& ctx) const {
  sql::Queries q(*DB);
  std::optional<SysTime> ran_at;
  // No row means that no sweep has been stamped yet; any other error ends the sweep.
  if (auto ran = q.GetVacationSweepRanAt(ctx); ran.ok()) {
    ran_at = *ran;
  } else if (!Is(ran.error(), ErrNoRows)) {
    return ran.error();
  }
  // Read before the work starts and stamped at the end, so an edge that comes up during a long run
  // still falls into the next window.
  const SysTime at = now();
  // The window reaches a day beyond both runs. With the last run on 2025-03-10 and this one on
  // 2025-03-11, it goes from 2025-03-09 to 2025-03-12.
  const Date from = ran_at ? floor<days>(*ran_at - days(1)) : Date(year(2000) / January / 1);
  const Date to = floor<days>(at + days(1));

  auto due = q.ListVacationStatementsDue(ctx, {.FromOn = from, .ToOn = to});
  if (!due.ok()) return due.error();
  auto missing = q.ListEmployeesWithoutVacationStatement(ctx);
  if (!missing.ok()) return missing.error();
  auto stale = q.ListStaleVacationStatements(ctx);
  if (!stale.ok()) return stale.error();

  int64_t count = 0;
  bool failed = false;
  std::set<std::string> seen;
  for (const auto* list : {&*due, &*missing, &*stale}) {
    for (const auto& employee : *list) {
      if (Error err = ctx.Err()) return err;  // the job's time ran out: the runtime retries
      // An employee on several lists is handled once, and one that failed is not tried again in
      // this sweep.
      if (!seen.insert(employee).second) continue;
      if (Error err = RecomputeEmployee(ctx, employee)) {
        failed = true;
        warn("vacation sweep skipped employee", err, employee);
        continue;
      }
      count++;
    }
  }
  // After a failure the next sweep looks back from the older run again.
  if (!failed) {
    if (Error err = orgsettings::StampSweep(ctx, *DB, orgsettings::Sweep::Vacation, at)) return err;
  }
  return count;
}

jobs::PeriodicJob Service::PeriodicJob() const {
  return jobs::PeriodicJob{.kind = std::string(RolloverArgs::Kind()),
                           .args = [] { return std::string("{}"); },
                           .interval = hours(24),
                           .run_on_start = false,
                           .opts = RolloverArgs::InsertOpts()};
}

// Employees that were skipped do not make the job fail; only an error of the sweep itself reaches
// the runtime.
Error RolloverWorker::Work(const Context& ctx, const jobs::Job& job) {
  (void)job;
  auto count = service_->SweepOnce(ctx);
  if (!count.ok()) return count.error();
  if (*count > 0) service_->info("vacation statements recomputed", *count);
  return {};
}

}  // namespace daze::vacationstore
