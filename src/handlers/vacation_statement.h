// Stored leave statements as the API writes them; shared by the leave
// statement list, the employee record and the month-end rows.
#pragma once

#include "apigen/api.h"
#include "db/queries.h"

namespace daze::handlers {

// A summary row: the statement with its chosen leave year. Leaves
// `requestedDays` absent and `statement` null.
apigen::VacationStatementSummary vacationSummary(const db::ListVacationStatementSummariesRow& row);

}  // namespace daze::handlers
