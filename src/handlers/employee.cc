// The staff directory: the list of employees and one employee.
#include <utility>

#include "handlers/employee.h"
#include "handlers/helpers.h"
#include "handlers/records.h"

namespace daze::handlers {

apigen::Reply Server::ListEmployees(const Context& ctx, apigen::ListEmployeesRequestObject& request) {
  auto cfg = effectiveOrgConfig(ctx, Q);
  if (!cfg.ok()) return answer(cfg.problem());
  const listWindow w = windowOf(request.Params.Limit, request.Params.Offset);
  auto rows = Q.ListEmployees(
      ctx, db::ListEmployeesParams{.Limit = static_cast<int32_t>(w.Limit), .Offset = static_cast<int32_t>(w.Offset)});
  if (!rows.ok()) return answer(problem::Internal(rows.error()));
  // Takes no window, so the total can exceed the number of items on the page.
  auto total = Q.CountEmployees(ctx);
  if (!total.ok()) return answer(problem::Internal(total.error()));
  std::vector<std::string> ids;
  ids.reserve(rows->size());
  for (const db::EmployeeView& v : *rows) ids.push_back(v.ID);
  // Fetches the details for the whole page at once, instead of querying for each row in the loop
  // below.
  auto details = employeeDetailsByEmployee(ctx, Q, ids);
  if (!details.ok()) return answer(problem::Internal(details.error()));

  apigen::ListEmployees200JSONResponse r;
  r.Body.Items.emplace();
  r.Body.Items->reserve(rows->size());
  static const employeeDetail none;
  for (const db::EmployeeView& v : *rows) {
    auto it = details->find(v.ID);
    // Privacy is decided row by row: a caller without people:read gets the private members on
    // their own row only, and the other rows without them.
    r.Body.Items->push_back(
        employeeToAPI(v, it == details->end() ? none : it->second, **cfg, canSelfOr(ctx, v.ID, "people", "read")));
  }
  r.Body.Limit = w.Limit;
  r.Body.Offset = w.Offset;
  r.Body.Total = *total;
  return r;
}

apigen::Reply Server::GetEmployee(const Context& ctx, apigen::GetEmployeeRequestObject& request) {
  // Applies the same self-or-people:read rule as the list, so an employee's private members do not
  // depend on which operation is used.
  OrProblem<apigen::Employee> e = employeeAnswer(*this, ctx, request.Id, canSelfOr(ctx, request.Id, "people", "read"));
  if (!e.ok()) return answer(e.problem());
  return reply<apigen::GetEmployee200JSONResponse>(*e);
}

}  // namespace daze::handlers
