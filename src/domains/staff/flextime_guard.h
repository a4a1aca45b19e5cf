// The guards an employee save runs around replacing the employment periods
// and flextime agreements: an ended flextime period that was never checked
// must still be cut exactly as before. Each works on the caller's
// transaction and returns errors (the refusal in domains/staff/errors.h).
#pragma once

#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/handle.h"
#include "domains/staff/employment_rules.h"

namespace daze::staff {

// The sentinel of an edit that would re-cut an ended, never checked
// flextime period; the refusal (a conflict) wraps it.
extern const Error ErrFlextimePeriodRecut;  // "an ended, unchecked flextime period would be re-cut"

// The spans ("first..last") of the employee's ended, never checked periods.
// On a server built without a work-time store the server's own failure.
Result<std::vector<std::string>> flextimeDueWindows(const EmploymentRules& rules, const Context& ctx,
                                                    const dbx::Handle& q, const std::string& employee_id);
// Refused (conflict) naming the first of the spans the replaced agreements
// no longer cut; nil when every one is still cut.
Error flextimeWindowsKept(const EmploymentRules& rules, const Context& ctx, const dbx::Handle& q,
                          const std::string& employee_id, const std::vector<std::string>& due);

}  // namespace daze::staff
