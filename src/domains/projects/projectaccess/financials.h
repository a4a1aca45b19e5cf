// Who may see a project's financial figures (contract sums, invoices,
// booked hours of others): the office ("finance:read") and the project's
// manager. The projects, invoices, documents and time summaries ask here;
// each check reads the principal of the request context.
//
//   if (Refusal r = projectaccess::requireProjectFinancials(ctx, srv_.Q.db(), project_id)) return answer(*r);
#pragma once

#include <optional>
#include <string>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "net/problem/orproblem.h"

namespace daze::projectaccess {

using problem::Refusal;

// "finance:read", or the project has a manager and it is the caller.
bool canViewProjectFinancialsForManager(const Context& ctx, const std::optional<std::string>& manager_id);
// "finance:read" at once, else the project's manager. False without a
// principal; a failed project load is the error.
Result<bool> canViewProjectFinancials(const Context& ctx, dbx::DBTX& db, const std::string& project_id);
// 404 "project not found", 403 for a caller who may not see the figures.
Refusal requireProjectFinancials(const Context& ctx, dbx::DBTX& db, const std::string& project_id);

}  // namespace daze::projectaccess
