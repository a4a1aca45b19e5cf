// Stored leave statements as the API writes them; shared by the leave
// statement list, the employee record and the month-end rows.
#pragma once

#include "api/apigen/shared.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "domains/leave/vacationstore/sql/queries.h"

namespace daze::vacationstore {
struct Service;  // domains/leave/vacationstore/vacationstore.h
}  // namespace daze::vacationstore

namespace daze::leave {

// A summary row: the statement with its chosen leave year. Leaves
// `requestedDays` absent and `statement` null.
apigen::VacationStatementSummary vacationSummary(const vacationstore::sql::ListVacationStatementSummariesRow& row);

// The employee's stored leave statement read on `db`, recomputed first by
// the domain's leave store when stale; none without one.
Result<std::optional<apigen::VacationStatement>> vacationStatementOf(const vacationstore::Service* vacation,
                                                                     const Context& ctx, dbx::DBTX& db,
                                                                     const std::string& employee_id);

}  // namespace daze::leave
