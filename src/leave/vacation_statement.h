// Stored leave statements as the API writes them; shared by the leave
// statement list, the employee record and the month-end rows.
#pragma once

#include "apigen/shared.h"
#include "core/context.h"
#include "core/error.h"
#include "dbx/dbx.h"
#include "timekeeping/vacationstore/sql/queries.h"

namespace daze::vacationstore {
struct Service;  // timekeeping/vacationstore/vacationstore.h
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
