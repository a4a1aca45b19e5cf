// The financial view of a project.
#include "domains/projects/projectaccess/financials.h"

#include "domains/projects/projectstore/projectstore.h"
#include "frame/frame.h"

namespace daze::projectaccess {

using frame::can;
using frame::currentPrincipal;

bool canViewProjectFinancialsForManager(const Context& ctx, const std::optional<std::string>& manager_id) {
  const auth::Principal* p = currentPrincipal(ctx);
  if (!p) return false;
  if (p->Can("finance", auth::kRead)) return true;
  return manager_id.has_value() && *manager_id == p->EmployeeID;
}

Result<bool> canViewProjectFinancials(const Context& ctx, dbx::DBTX& db, const std::string& project_id) {
  if (!currentPrincipal(ctx)) return false;
  if (can(ctx, "finance", auth::kRead)) return true;
  auto project = projectstore::GetProject(ctx, db, project_id);
  if (!project) return project.error();
  return canViewProjectFinancialsForManager(ctx, project->ManagerID);
}

Refusal requireProjectFinancials(const Context& ctx, dbx::DBTX& db, const std::string& project_id) {
  if (!currentPrincipal(ctx)) return frame::noPrincipalProblem();
  auto allowed = canViewProjectFinancials(ctx, db, project_id);
  if (!allowed) {
    if (auto missing = problem::NoRows(allowed.error(), "project not found")) return missing;
    return problem::Internal(allowed.error());
  }
  if (*allowed) return {};
  return problem::Forbidden("project financial information is restricted to the office and the project manager");
}

}  // namespace daze::projectaccess
