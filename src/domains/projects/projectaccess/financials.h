// Who may see a project's financial figures (contract sums, invoices,
// booked hours of others): the office ("finance:read") and the project's
// manager. The rule is readsProjectFigures, the one place of it; the
// projects, invoices, documents, time summaries, the global search and the
// collaboration rooms ask it, the checks below over the principal of the
// request context. A refusal is one of the errors below, answered through
// the error table with the entries the projects' adapter registers
// (projects::financialAnswers).
//
//   if (Error e = projectaccess::requireProjectFinancials(ctx, srv_.Q.db(), project_id))
//     return frame::answer(problem::FromTagged(e));
#pragma once

#include <functional>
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

// Who asks for a project's figures: whether it holds "finance:read", and the
// employee it is (empty for none).
struct figuresReader {
  bool FinanceRead = false;
  std::string EmployeeID;
};

// The principal of the request context as a reader; none without one.
std::optional<figuresReader> figuresReaderOf(const Context& ctx);

// The rule: "finance:read" reads a project's figures, else only the
// project's manager. `manager` gives the project's manager (none when it has
// none) and is asked only without the claim; its error is the answer.
Result<bool> readsProjectFigures(const figuresReader& reader,
                                 const std::function<Result<std::optional<std::string>>()>& manager);

// "finance:read", or the project has a manager and it is the caller.
bool canViewProjectFinancialsForManager(const Context& ctx, const std::optional<std::string>& manager_id);
// "finance:read" at once, else the project's manager. False without a
// principal; a failed project load is the error.
Result<bool> canViewProjectFinancials(const Context& ctx, dbx::DBTX& db, const std::string& project_id);
// ErrNoPrincipal, ErrProjectNotFound, ErrFinancialsRestricted, or the
// failed load's error as it came.
Error requireProjectFinancials(const Context& ctx, dbx::DBTX& db, const std::string& project_id);

}  // namespace daze::projectaccess
