// The employee's leave lock and the stale mark of a stored leave statement.
#include "domains/leave/vacationstore/vacationstore.h"
#include "domains/recording/daykind/daykind.h"

namespace daze::vacationstore {

Error LockEmployee(const Context& ctx, dbx::DBTX& db, const std::string& employee_id) {
  return sql::Queries(db).LockVacationEmployee(ctx, employee_id);
}

Error MarkStale(const Context& ctx, const dbx::Handle& q, const std::string& employee_id, SysTime at,
                const std::vector<std::string>& kinds) {
  for (const std::string& kind : kinds) {
    if (daykind::TreatmentOf(kind) != daykind::kQuota) continue;
    // Behind a running recompute, whose commit then cannot hide this mark.
    sql::Queries own(q.db());
    if (Error err = own.LockVacationEmployee(ctx, employee_id)) return err;
    return own.MarkVacationStatementStale(ctx, {.MarkedAt = at, .EmployeeID = employee_id});
  }
  return {};
}

}  // namespace daze::vacationstore
