// The guards an employee save runs around replacing the employment periods
// and flextime agreements: an ended flextime period that was never checked
// must still be cut exactly as before. Each works on the caller's
// transaction.
#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "db/queries.h"
#include "handlers/handlers.h"

namespace daze::handlers {

// The spans ("first..last") of the employee's ended, never checked periods.
OrProblem<std::vector<std::string>> flextimeDueWindows(const Frame& s, const Context& ctx, const db::Queries& q,
                                                       const std::string& employee_id);
// 409 naming the first of the spans the replaced agreements no longer cut.
Refusal flextimeWindowLossProblem(const Frame& s, const Context& ctx, const db::Queries& q,
                                  const std::string& employee_id, const std::vector<std::string>& due);

}  // namespace daze::handlers
