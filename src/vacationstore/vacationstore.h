// The stored leave statements: the stale mark every write of leave days
// sets inside its own transaction, so that the statement is recomputed
// before it is read again.
//
//   if (Error err = vacationstore::MarkStale(ctx, q.WithTx(*tx), employee, now, {"arbeitszeit", "urlaub"})) ...
#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/text.h"
#include "db/queries.h"

namespace daze::vacationstore {

// Marks the employee's leave statement stale from `at` when one of the day
// kinds draws on the leave quota; a mark already set is kept, an employee
// without a stored statement is left alone. Unknown kinds and the others
// write nothing. Runs on the caller's query object (its transaction).
Error MarkStale(const Context& ctx, const db::Queries& q, const std::string& employee_id, SysTime at,
                const std::vector<std::string>& kinds);

}  // namespace daze::vacationstore
