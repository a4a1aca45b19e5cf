// Which claims an employee write stores, who may grant or withdraw them, and
// the rules that keep the office at least one administrator.
#include <algorithm>
#include <string>
#include <vector>

#include "api/auth/claims.h"
#include "domains/staff/employee.h"
#include "domains/staff/errors.h"
#include "frame/helpers.h"

namespace daze::staff {

namespace {

constexpr std::string_view kGrantOwnClaims = "you may only grant and withdraw claims you hold yourself";
constexpr std::string_view kKeepAdministrator = "The office must keep at least one administrator.";

// The claims of every domain at write, as the counting queries match them.
std::vector<std::string> administratorList() { return auth::AdministratorClaims().Strings(); }

// A conflict unless the count finds another administrator.
Error needAnother(const Result<int64_t>& n) {
  // A failed count is passed on as its own error, so the write stops instead of going ahead
  // unchecked.
  if (!n.ok()) return n.error();
  if (*n < 1) return Conflict(std::string(kKeepAdministrator));
  return {};
}

}  // namespace

std::vector<std::string> newColleagueClaims() {
  for (const auth::Preset& p : auth::Presets()) {
    if (p.ID == "employee") return p.Claims.Strings();
  }
  // Without a preset of that ID a new colleague starts with no claims at all.
  return {};
}

bool isAdministrator(const std::vector<std::string>& claims) {
  return auth::ParseStoredClaims(claims).Covers(auth::AdministratorClaims());
}

Result<std::vector<std::string>> desiredEmployeeClaims(const Context& ctx,
                                                       const std::optional<std::vector<apigen::Claim>>& requested,
                                                       const std::vector<std::string>& fallback) {
  // An absent list means "leave as is" and skips the grant check; a list that is present but empty
  // goes through it.
  if (!requested) return fallback;
  Result<auth::ClaimSet> parsed = auth::ParseClaimSet(*requested);
  if (!parsed.ok()) return Invalid("unknown claim");
  std::vector<std::string> desired = parsed->Strings();
  // Sending back the unchanged claims needs no rights of one's own. The vectors are compared
  // element by element, so order counts.
  if (desired == fallback) return desired;
  const auth::Principal* p = frame::currentPrincipal(ctx);
  const auth::ClaimSet held = p ? p->Claims : auth::ClaimSet();
  // Both sets must be held because the fallback may contain claims that the request drops. With
  // fallback {A, B} and request {A}, a caller holding only A is refused, since B would be
  // withdrawn. Without a principal the held set is empty.
  if (!held.Covers(*parsed) || !held.Covers(auth::ParseStoredClaims(fallback))) {
    return Forbidden(std::string(kGrantOwnClaims));
  }
  return desired;
}

Error selfClaimsUnchanged(const std::vector<std::string>& desired, const std::vector<std::string>& stored) {
  if (desired == stored) return {};
  return Forbidden("Changing what a person may do needs people:write.");
}

bool activeAfterSave(const std::optional<std::vector<apigen::EmploymentPeriodInput>>& periods, bool stored_active,
                     std::string_view today) {
  if (!periods) return stored_active;
  // Dates compare as text, which matches calendar order for "YYYY-MM-DD". Both ends are inclusive:
  // a period ending "2024-05-10" is still active on that day. A given but empty list yields false.
  return std::any_of(periods->begin(), periods->end(), [today](const apigen::EmploymentPeriodInput& p) {
    return p.StartsOn <= today && (!p.EndsOn || p.EndsOn->empty() || *p.EndsOn >= today);
  });
}

Error keepAdministratorOnUpdate(const Context& ctx, const dbx::Handle& q, const staffstore::EmployeeView& stored,
                                const std::vector<std::string>& desired, bool active_after) {
  if (!isAdministrator(stored.Claims)) return {};
  const bool stays = isAdministrator(desired);
  // At most one of the two rules can hold, as they need opposite values of IsActive. An active
  // administrator who keeps the claims but whose periods have all ended still triggers the second
  // rule; an inactive one who keeps the claims triggers neither.
  const bool inactive_rule = !stored.IsActive && !stays;
  const bool active_rule = stored.IsActive && (!stays || !active_after);
  if (!inactive_rule && !active_rule) return {};
  // An inactive administrator needs another one; an active one, another
  // active one.
  return needAnother(staffstore::LockAndCountOtherAdministrators(ctx, q.db(), stored.ID, administratorList(),
                                                                 /*active_only=*/!inactive_rule));
}

Error keepAdministratorOnDelete(const Context& ctx, const dbx::Handle& q, const staffstore::EmployeeView& stored) {
  // Deleting someone who is no administrator returns before the lock is taken.
  if (!isAdministrator(stored.Claims)) return {};
  return needAnother(staffstore::LockAndCountOtherAdministrators(ctx, q.db(), stored.ID, administratorList(),
                                                                 /*active_only=*/false));
}

}  // namespace daze::staff
