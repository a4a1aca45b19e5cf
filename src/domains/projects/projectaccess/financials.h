// Who may see a project's financial figures (contract sums, invoices,
// booked hours of others): the office ("finance:read") and the project's
// manager. The projects, invoices, documents and time summaries ask here;
// each check reads the principal of the request context. A refusal is one
// of the errors below, answered through the error table with the entries
// the projects' adapter registers (projects::financialAnswers).
//
//   if (Error e = projectaccess::requireProjectFinancials(ctx, srv_.Q.db(), project_id))
//     return frame::answer(problem::FromTagged(e));
#pragma once

#include <optional>
#include <string>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"

namespace daze::projectaccess {

// No principal on the request context.
extern const Error ErrNoPrincipal;
// The project does not load (wraps the load's ErrNoRows).
extern const Error ErrProjectNotFound;
// The caller may not see the project's figures.
extern const Error ErrFinancialsRestricted;

// "finance:read", or the project has a manager and it is the caller.
bool canViewProjectFinancialsForManager(const Context& ctx, const std::optional<std::string>& manager_id);
// "finance:read" at once, else the project's manager. False without a
// principal; a failed project load is the error.
Result<bool> canViewProjectFinancials(const Context& ctx, dbx::DBTX& db, const std::string& project_id);
// ErrNoPrincipal, ErrProjectNotFound, ErrFinancialsRestricted, or the
// failed load's error as it came.
Error requireProjectFinancials(const Context& ctx, dbx::DBTX& db, const std::string& project_id);

}  // namespace daze::projectaccess
