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

std::optional<figuresReader> figuresReaderOf(const Context& ctx) {
  const auth::Principal* p = auth::PrincipalFromContext(ctx);
  if (!p) return std::nullopt;
  // Copies what the rule needs out of the principal, so the rule itself works without a request
  // context.
  return figuresReader{.FinanceRead = p->Can("finance", auth::kRead), .EmployeeID = p->EmployeeID};
}

Result<bool> readsProjectFigures(const figuresReader& reader,
                                 const std::function<Result<std::optional<std::string>>()>& manager) {
  if (reader.FinanceRead) return true;
  Result<std::optional<std::string>> m = manager();
  if (!m) return m.error();
  // A project without a manager gives false even for a reader whose EmployeeID is empty, because
  // has_value is tested first.
  return m->has_value() && **m == reader.EmployeeID;
}

bool canViewProjectFinancialsForManager(const Context& ctx, const std::optional<std::string>& manager_id) {
  std::optional<figuresReader> reader = figuresReaderOf(ctx);
  if (!reader) return false;
  // Dereferenced without a check: this callback only hands back manager_id and cannot fail, so
  // there is always a value.
  return *readsProjectFigures(*reader, [&]() -> Result<std::optional<std::string>> { return manager_id; });
}

Result<bool> canViewProjectFinancials(const Context& ctx, dbx::DBTX& db, const std::string& project_id) {
  std::optional<figuresReader> reader = figuresReaderOf(ctx);
  if (!reader) return false;
  // The project is loaded only when the callback runs. A reader with "finance:read" gets true
  // without any load, so true does not prove that the project exists.
  return readsProjectFigures(*reader, [&]() -> Result<std::optional<std::string>> {
    auto project = projectstore::GetProject(ctx, db, project_id);
    if (!project) return project.error();
    return project->ManagerID;
  });
}

Error requireProjectFinancials(const Context& ctx, dbx::DBTX& db, const std::string& project_id) {
  // canViewProjectFinancials answers a missing principal with plain false, which would come out
  // below as ErrFinancialsRestricted; testing first keeps the two cases apart.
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
