// The principal on the request's context, the development mode's administrator,
// and the resolution of a verified token to a service or an active employee.
#include <chrono>

#include "api/auth/auth.h"
#include "api/auth/employee.h"
#include "api/auth/sql/queries.h"
#include "base/core/errors.h"
#include "base/errors/errors.h"
#include "base/ids/ids.h"
#include "data/dbx/dbx.h"

namespace daze::auth {

namespace {

// The context value under which the principal travels; no other package can
// name this type.
struct PrincipalValue {
  Principal p;
};

// Takes 1 to 63 characters of lowercase ASCII letters, digits and hyphens, the first not a hyphen:
// "billing-2" passes, "-billing" and "Billing" do not.
bool IsServiceName(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(name[0])) return false;
  for (char c : name.substr(1)) {
    if (!lower_or_digit(c) && c != '-') return false;
  }
  return true;
}

}  // namespace

Context ContextWithPrincipal(const Context& ctx, Principal p) {
  // Copied out first, because p is moved into the context value on the next line.
  std::string employee = p.EmployeeID;
  Context out = WithValue(ctx, PrincipalValue{std::move(p)});
  // The synthetic administrator carries kNilUUID and so sets no database actor; a context that
  // already had one keeps it.
  if (ids::IsCanonical(employee) && employee != kNilUUID) out = dbx::WithActor(out, std::move(employee));
  return out;
}

// The pointer aims into the value the context holds, so it must not outlive that value. Null means
// no principal was attached.
const Principal* PrincipalFromContext(const Context& ctx) {
  const PrincipalValue* v = ctx.Value<PrincipalValue>();
  return v ? &v->p : nullptr;
}

Principal SyntheticAdminPrincipal() {
  Principal p;
  p.Subject = "auth-off";
  p.EmployeeID = std::string(kNilUUID);
  p.Claims = AdministratorClaims();
  p.ActualClaims = AdministratorClaims();
  p.Token.Subject = "auth-off";
  p.Token.Issuer = "nuv-auth-off";
  p.Token.Audience = {std::string(kTokenAudience)};
  p.Token.ExpiresAt = Now() + std::chrono::hours(24);
  p.Token.Raw = json::Object{{"sub", "auth-off"}};
  return p;
}

// Built from the token alone, without a database read, so the token's own claims serve as both the
// effective and the actual set.
Result<Principal> ServicePrincipal(const TokenClaims& token) {
  std::string_view name = token.Subject;
  // The prefix is dropped only for the name check; p.Subject keeps the subject in full.
  if (name.starts_with(kServicePrefix)) name.remove_prefix(kServicePrefix.size());
  if (!IsServiceName(name)) return errors::WithDetail(ErrInvalidClaims, "malformed service subject");
  std::optional<ClaimSet> claims = claimsFromRawToken(token.Raw);
  if (!claims) return errors::WithDetail(ErrInvalidClaims, "service token carries no claims");
  Principal p;
  p.Subject = token.Subject;
  p.Claims = *claims;
  p.ActualClaims = *claims;
  p.Token = token;
  return p;
}

Result<sql::GetEmployeeAuthByIDRow> EmployeeAccess(const Context& ctx, dbx::DBTX& db, const std::string& employee_id) {
  return sql::New(db).GetEmployeeAuthByID(ctx, employee_id);
}

Result<Principal> AccessResolver::Resolve(const Context& ctx, const TokenClaims& token) const {
  if (token.Subject.empty()) return errors::WithDetail(ErrInvalidClaims, "missing subject");
  if (token.Subject.starts_with(kServicePrefix)) return ServicePrincipal(token);

  // A subject that is no UUID names no employee; asking the database would
  // only fail on the cast.
  if (!ids::IsCanonical(ToLowerASCII(token.Subject))) {
    return errors::Detailf(ErrPrincipalDisabled, "unknown employee {}", token.Subject);
  }
  auto row = EmployeeAccess(ctx, *db_, token.Subject);
  if (!row) {
    // A missing row gets the same error as a disabled employee, while any other database error
    // goes back unchanged, so an outage is not mistaken for a refusal.
    if (Is(row.error(), ErrNoRows)) return errors::Detailf(ErrPrincipalDisabled, "unknown employee {}", token.Subject);
    return row.error();
  }
  if (!row->IsActive || row->DeletedAt) return errors::Detailf(ErrPrincipalDisabled, "employee {}", row->ID);

  Principal p;
  p.Subject = token.Subject;
  // Taken from the row and not from the subject, which may be spelled in upper case: the check
  // above lowers it only for the comparison.
  p.EmployeeID = row->ID;
  p.ActualClaims = ParseStoredClaims(row->Claims);
  std::optional<ClaimSet> carried = claimsFromRawToken(token.Raw);
  // The carried view counts only while the stored claims cover it. If a claim in it has been
  // withdrawn since, the whole view is dropped, not trimmed, and the stored claims apply.
  p.Claims = carried && p.ActualClaims.Covers(*carried) ? *carried : p.ActualClaims;
  p.UILanguage = row->UiLanguage.value_or("");
  p.Token = token;
  // An e-mail in the token wins; the stored one only fills a gap.
  if (!p.Token.Email && row->Email && !row->Email->empty()) p.Token.Email = row->Email;
  return p;
}

}  // namespace daze::auth
