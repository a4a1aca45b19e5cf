// What an employee save asks of the reckoning of work time: the flextime
// periods an edit of the agreements must keep cut as before, the holidays
// the save's statements will need, and the work-time statements recomputed
// after it. The reckoning keeps them; assembly::Attach registers its part at
// start.
//
//   staff::registerEmploymentRules(reckoning::employmentRulesPart());  // as assembly::Attach does
//   auto due = staff::employmentRules().DueFlextimeSpans(worktime, ctx, q, employee_id);
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "base/core/text.h"
#include "data/dbx/handle.h"

namespace daze::worktimestore {
struct Service;  // the work-time statement store, handed on as the caller holds it
}  // namespace daze::worktimestore

namespace daze::staff {

// Each works with the work-time store the caller holds (`worktime`, not
// null where a member says so) as of today.
struct EmploymentRules {
  // The spans ("2024-01-01..2024-06-30") of the employee's flextime periods
  // that have ended and were never checked; `worktime` not null.
  std::function<Result<std::vector<std::string>>(const worktimestore::Service* worktime, const Context& ctx,
                                                 const dbx::Handle& q, const std::string& employee_id)>
      DueFlextimeSpans;
  // The spans of every flextime period the stored agreements cut; `worktime`
  // not null.
  std::function<Result<std::vector<std::string>>(const worktimestore::Service* worktime, const Context& ctx,
                                                 const dbx::Handle& q, const std::string& employee_id)>
      FlextimeSpans;
  // Fills the holiday cache from `earliest` (at the latest the first of this
  // month) to today; nothing without `worktime`.
  std::function<void(const worktimestore::Service* worktime, const Context& ctx, std::optional<Date> earliest)>
      WarmHolidays;
  // Recomputes and stores every month of the employee's work-time statements
  // on the caller's transaction; nothing without `worktime`.
  std::function<Error(const worktimestore::Service* worktime, const Context& ctx, const dbx::Handle& q,
                      const std::string& employee_id)>
      Recompute;
};

// Sets the rules (a second call replaces the first). Called at start, before
// any employee is written.
void registerEmploymentRules(EmploymentRules rules);

// The registered rules; a member that was not registered answers with the
// server's own failure.
const EmploymentRules& employmentRules();

}  // namespace daze::staff
