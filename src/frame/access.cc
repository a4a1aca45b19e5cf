// The access checks: the caller and its claims.
#include "frame/frame.h"

namespace daze::frame {

namespace {

// The employee id of a principal as an acting employee: none for an empty
// id and for the nil UUID of the synthetic administrator.
std::string_view actingEmployee(const auth::Principal& p) {
  if (p.EmployeeID.empty() || p.EmployeeID == auth::kNilUUID) return {};
  return p.EmployeeID;
}

}  // namespace

const auth::Principal* currentPrincipal(const Context& ctx) { return auth::PrincipalFromContext(ctx); }

problem::Problem noPrincipalProblem() { return problem::Of(problem::kUnauthorized, "no authenticated principal"); }

// Passes both ids on as they are, including a nil-UUID employee id that actorRef would skip;
// without a principal the Actor is default-built.
Actor actorAttr(const Context& ctx) {
  const auth::Principal* p = currentPrincipal(ctx);
  if (!p) return {};
  return {p->Subject, p->EmployeeID};
}

// Prefers the acting employee's id and falls back to the subject: an empty or nil-UUID employee id
// yields p->Subject, no principal an empty string.
std::string actorRef(const Context& ctx) {
  const auth::Principal* p = currentPrincipal(ctx);
  if (!p) return {};
  std::string_view employee = actingEmployee(*p);
  return std::string(employee.empty() ? std::string_view(p->Subject) : employee);
}

std::string currentEmployeeID(const Context& ctx) {
  const auth::Principal* p = currentPrincipal(ctx);
  return p ? std::string(actingEmployee(*p)) : std::string();
}

// False both without a principal and without the claim; requireClaim tests the principal first to
// tell the two apart.
bool can(const Context& ctx, std::string_view domain, std::string_view level) {
  const auth::Principal* p = currentPrincipal(ctx);
  return p && p->Can(domain, level);
}

// The claim suffices for any employee id; the comparison matters only when the claim is missing.
bool canSelfOr(const Context& ctx, std::string_view employee_id, std::string_view domain, std::string_view level) {
  const auth::Principal* p = currentPrincipal(ctx);
  return p && (p->Can(domain, level) || employee_id == p->EmployeeID);
}

problem::Refusal requireOwnEmployeeOr(const Context& ctx, std::string_view employee_id, std::string_view domain,
                                      std::string_view level) {
  // Comes first so that an unauthenticated caller gets the unauthorized problem rather than the
  // forbidden one.
  if (!currentPrincipal(ctx)) return noPrincipalProblem();
  if (canSelfOr(ctx, employee_id, domain, level)) return {};
  return problem::Forbidden("employees may only update their own profile");
}

problem::Refusal requireClaim(const Context& ctx, std::string_view domain, std::string_view level) {
  if (!currentPrincipal(ctx)) return noPrincipalProblem();
  if (can(ctx, domain, level)) return {};
  return problem::Forbidden("missing claim " + std::string(domain) + ":" + std::string(level));
}

problem::Refusal requireAdministrator(const Context& ctx) {
  const auth::Principal* p = currentPrincipal(ctx);
  if (!p) return noPrincipalProblem();
  // Administrator is no flag of its own: the first domain in auth::kDomains without write refuses
  // the caller.
  for (std::string_view domain : auth::kDomains) {
    if (!p->Can(domain, auth::kWrite)) return problem::Forbidden("this needs every domain at write");
  }
  return {};
}

}  // namespace daze::frame
