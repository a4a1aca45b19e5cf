// GET /v1/vacation/statements: the stored leave statements, recomputed
// first where a change of leave marked them stale; with an employee named,
// each with its whole statement and the days of leave still requested.
#include <algorithm>

#include "domains/leave/leave.h"
#include "domains/leave/vacation_statement.h"
#include "domains/leave/vacationstore/vacationstore.h"
#include "domains/recording/daykind/daykind.h"
#include "domains/recording/recordstore/recordstore.h"
#include "frame/helpers.h"
#include "frame/answers.h"
#include "frame/validation.h"

namespace daze::leave {

namespace {

// Stands in for a missing limit and for one below 1, so 0 and -5 both give a page of 50.
constexpr int64_t kDefaultStatementPage = 50;
constexpr int64_t kMaxStatementPage = 500;

}  // namespace

// Stale statements are recomputed before the count and the list are read, so both see the
// refreshed rows. Any failing read ends the request with an internal error; no partial page is
// returned.
apigen::Reply API::ListVacationStatements(const Context& ctx, apigen::ListVacationStatementsRequestObject& request) {
  const apigen::ListVacationStatementsParams& params = request.Params;
  if (params.EmployeeId && !frame::isUUID(*params.EmployeeId)) {
    return frame::answer(problem::Validation("employeeId must be a valid UUID"));
  }
  int64_t limit = params.Limit.value_or(kDefaultStatementPage);
  if (limit < 1) limit = kDefaultStatementPage;
  if (limit > kMaxStatementPage) limit = kMaxStatementPage;
  // A negative offset reads as 0. The reply carries this adjusted offset and the adjusted limit: a
  // request for limit 2000 and offset -3 is answered with 500 and 0.
  const int64_t offset = std::max<int64_t>(params.Offset.value_or(0), 0);
  const auth::Principal* principal = frame::currentPrincipal(ctx);
  const bool sees_all = principal && principal->Can("worktime", "read");
  const std::string viewer = principal ? principal->EmployeeID : std::string();

  // The recomputation follows the caller's sight: with the worktime right it takes the employee
  // asked for, otherwise the caller's own id, even when the request names someone else. A caller
  // without an employee id starts none.
  if (stores_.Vacation) {
    Error err;
    if (sees_all) {
      err = stores_.Vacation->RecomputeStale(ctx, params.EmployeeId.value_or(""));
    } else if (!viewer.empty()) {
      err = stores_.Vacation->RecomputeStale(ctx, viewer);
    }
    if (err) return frame::answer(problem::Internal(err));
  }

  // Takes the same viewer and employee filters as the list below, so the total counts the rows
  // that the pages run through.
  auto total = vacationstore::CountStatements(
      ctx, *srv_.DB, {.ViewerSeesAll = sees_all ? 1 : 0, .ViewerEmployeeID = viewer, .EmployeeID = params.EmployeeId});
  if (!total.ok()) return frame::answer(problem::Internal(total.error()));
  // The query's offset is 32 bits wide, so a larger one is capped before the cast instead of
  // wrapping round.
  auto rows = vacationstore::ListStatementSummaries(
      ctx, *srv_.DB, {.Limit = static_cast<int32_t>(limit),
            .Offset = static_cast<int32_t>(std::min<int64_t>(offset, INT32_MAX)),
            .ViewerSeesAll = sees_all ? 1 : 0,
            .ViewerEmployeeID = viewer,
            .EmployeeID = params.EmployeeId});
  if (!rows.ok()) return frame::answer(problem::Internal(rows.error()));

  apigen::VacationStatementList out{.Limit = limit, .Offset = offset, .Total = *total};
  // Makes the list present even when no row matches, so the reply then holds an empty list.
  out.Items.emplace();
  out.Items->reserve(rows->size());
  const std::vector<std::string> quota = daykind::IDsWithTreatment(daykind::kQuota);
  for (const auto& row : *rows) {
    apigen::VacationStatementSummary summary = vacationSummary(row);
    // Each row costs two further reads here, so they are made only when one employee is named.
    if (params.EmployeeId) {
      auto statement = vacationStatementOf(stores_.Vacation, ctx, *srv_.DB, row.EmployeeID);
      if (!statement.ok()) return frame::answer(problem::Internal(statement.error()));
      // Another employee's exit settlement carries money.
      if (*statement && row.EmployeeID != viewer && !(principal && principal->Can("people", "read"))) {
        (*statement)->Settlement.reset();
      }
      summary.Statement = std::move(*statement);
      auto requested =
          recordstore::CountRequestedQuotaDaysByEmployee(ctx, *srv_.DB, {.EmployeeID = row.EmployeeID, .Kinds = quota});
      if (!requested.ok()) return frame::answer(problem::Internal(requested.error()));
      summary.RequestedDays = *requested;
    }
    out.Items->push_back(std::move(summary));
  }
  return frame::reply<apigen::ListVacationStatements200JSONResponse>(std::move(out));
}

}  // namespace daze::leave
