// The financial view of a project.
#include "domains/projects/projectaccess/financials.h"

#include "api/auth/auth.h"
#include "base/core/errors.h"
#include "domains/projects/projectstore/projectstore.h"

namespace daze::projectaccess {

const Error ErrNoPrincipal = Error::New("no authenticated principal");
const Error ErrProjectNotFound = Error::New("project not found");
const Error ErrFinancialsRestricted =
    Error::New("project financial information is restricted to the office and the project manager");

bool canViewProjectFinancialsForManager(const Context& ctx, const std::optional<std::string>& manager_id) {
  const auth::Principal* p = auth::PrincipalFromContext(ctx);
  if (!p) return false;
  if (p->Can("finance", auth::kRead)) return true;
  return manager_id.has_value() && *manager_id == p->EmployeeID;
}

Result<bool> canViewProjectFinancials(const Context& ctx, dbx::DBTX& db, const std::string& project_id) {
  const auth::Principal* p = auth::PrincipalFromContext(ctx);
  if (!p) return false;
  if (p->Can("finance", auth::kRead)) return true;
  auto project = projectstore::GetProject(ctx, db, project_id);
  if (!project) return project.error();
  return canViewProjectFinancialsForManager(ctx, project->ManagerID);
}

Error requireProjectFinancials(const Context& ctx, dbx::DBTX& db, const std::string& project_id) {
  if (!auth::PrincipalFromContext(ctx)) return ErrNoPrincipal;
  auto allowed = canViewProjectFinancials(ctx, db, project_id);
  if (!allowed) {
    if (Is(allowed.error(), ErrNoRows)) return ErrProjectNotFound;
    return allowed.error();
  }
  if (*allowed) return Error();
  return ErrFinancialsRestricted;
}

}  // namespace daze::projectaccess
