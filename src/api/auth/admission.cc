// Admission of broker identities: the employee linked already, one unclaimed by
// verified email, or a new person by first administrator, invitation or domain.
#include "api/auth/broker.h"
#include "api/auth/sql/queries.h"
#include "api/auth/staffing.h"
#include "base/core/errors.h"
#include "base/errors/errors.h"
#include "base/ids/ids.h"
#include "data/dbx/dbx.h"
#include "data/dbx/hold.h"
#include "data/dbx/tx.h"

namespace daze::auth {

namespace {

// Admission writes staff records only through the admitter's staffing.
Error checkStaffing(const AdmissionStaffing& s) {
  // All callbacks are required, even those a given admission would not use, so an incomplete setup
  // fails before the transaction starts and not halfway through the writes.
  if (s.CreateContactDetails && s.CreateStaffPerson && s.CreateEmployee && s.FillStaffPerson &&
      s.FillContactDetailsEmail && s.HasEmployment && s.StartEmployment) {
    return Error();
  }
  return errors::WithDetail(ErrInvalidConfig, "no staffing registered for admission");
}

std::optional<std::string> NonEmpty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// Builds the principal from the employee's stored claims; the broker supplies only subject, issuer
// and email.
Principal Admitted(const std::string& employee_id, std::span<const std::string> claims, const BrokerIdentity& id) {
  Principal p;
  p.Subject = id.IdentitySubject();
  p.EmployeeID = employee_id;
  p.Claims = ParseStoredClaims(claims);
  p.Token.Subject = p.Subject;
  p.Token.Issuer = id.Issuer;
  if (!id.Email.empty()) p.Token.Email = id.Email;
  return p;
}

// The claims an invitation or allowed domain grants: its list, or the
// "employee" preset when nothing of it is a claim.
ClaimSet admittedClaims(std::span<const std::string> list) {
  ClaimSet set = ParseStoredClaims(list);
  return set.Empty() ? PresetClaims("employee") : set;
}

// The expiry moment itself is already too late: an invitation with ExpiresAt equal to now is
// refused. One without ExpiresAt does not expire, and one without Provider fits both known
// providers.
bool inviteMatches(SysTime now, const sql::AuthInvite& inv, const BrokerIdentity& id) {
  if (inv.ExpiresAt && !(*inv.ExpiresAt > now)) return false;
  if (inv.Provider && *inv.Provider != id.Provider) return false;
  if (id.Provider == kProviderGoogle) return true;
  if (id.Provider == kProviderMicrosoft) {
    // Both tenant IDs must be non-empty, otherwise two missing values would count as a match.
    return inv.EntraTenantID && !inv.EntraTenantID->empty() && !id.EntraTenantID.empty() &&
           *inv.EntraTenantID == id.EntraTenantID;
  }
  return false;
}

// For Google the hosted domain decides, not the domain of the email: with a row for example.com,
// an address there without a HostedDomain is still refused. Microsoft needs the email's domain and
// the tenant to match.
bool domainAdmits(const sql::AuthAllowedDomain& d, const BrokerIdentity& id) {
  if (id.Provider == kProviderGoogle) return !id.HostedDomain.empty() && id.HostedDomain == d.Domain;
  if (id.Provider == kProviderMicrosoft) {
    return id.EmailDomain() == d.Domain && d.EntraTenantID && !d.EntraTenantID->empty() &&
           !id.EntraTenantID.empty() && *d.EntraTenantID == id.EntraTenantID;
  }
  return false;
}

// The first rule that lets a new identity in gives its claims.
Result<ClaimSet> decide(const Context& ctx, const sql::Queries& q, const BrokerConfig& cfg, SysTime now,
                        const BrokerIdentity& id) {
  // This rule holds only while no administrator is counted. Afterwards the same address falls
  // through to the invitation and domain rules like any other; an empty setting turns the rule
  // off.
  if (!cfg.SignupAdminEmail.empty() && cfg.SignupAdminEmail == id.Email) {
    DAZE_ASSIGN_OR_RETURN(int64_t admins, q.CountAdministrators(ctx, AdministratorClaims().Strings()));
    if (admins == 0) return AdministratorClaims();
  }
  // An invitation that does not match is no refusal: the domain rule still gets its turn. Only a
  // query error other than ErrNoRows ends the search here.
  if (auto inv = q.GetOpenInviteByEmail(ctx, id.Email); inv.ok()) {
    if (inviteMatches(now, *inv, id)) {
      DAZE_ASSIGN_OR_RETURN(int64_t accepted, q.AcceptInvite(ctx, {.ID = inv->ID, .AcceptedAt = now, .UpdatedAt = now}));
      // Accepted by someone else meanwhile: the invitation admits no one more.
      if (accepted == 1) return admittedClaims(inv->Claims);
    }
  } else if (!Is(inv.error(), ErrNoRows)) {
    return inv.error();
  }
  if (std::string domain = id.EmailDomain(); !domain.empty()) {
    auto d = q.GetAllowedDomain(ctx, {.Provider = id.Provider, .Domain = domain});
    if (d.ok()) {
      if (domainAdmits(*d, id)) return admittedClaims(d->Claims);
    } else if (!Is(d.error(), ErrNoRows)) {
      return d.error();
    }
  }
  return errors::WithDetail(ErrIdentityNotAdmitted, id.Email);
}

// Stores the same issuer and IdentitySubject pair that Admit looks up first, so the next sign-in
// finds the employee directly. If the two places differed, the link would not be found.
Error linkIdentity(const Context& ctx, const sql::Queries& q, const std::string& employee_id,
                   const BrokerIdentity& id, SysTime now) {
  auto row = q.CreateIdentity(ctx, {.ID = ids::New(),
                                    .EmployeeID = employee_id,
                                    .Issuer = id.Issuer,
                                    .Subject = id.IdentitySubject(),
                                    .Email = NonEmpty(id.Email),
                                    .CreatedAt = now,
                                    .UpdatedAt = now});
  return row.ok() ? Error() : row.error();
}

// A person seen for the first time: contact details, staff person, employee,
// employment and the identity link.
Result<Principal> provision(const AdmissionStaffing& staffing, const Context& ctx, const sql::Queries& q,
                            const ClaimSet& claims, const BrokerIdentity& id, SysTime now) {
  // The order follows the references: the staff person needs the contact details' ID, the employee
  // needs the staff person's, and employment and link need the employee's.
  std::optional<std::string> details;
  if (!id.Email.empty()) {
    DAZE_ASSIGN_OR_RETURN(details, staffing.CreateContactDetails(ctx, q.db(), id.Email, now));
  }
  auto [first, last] = splitDisplayName(id.Name);
  DAZE_ASSIGN_OR_RETURN(
      std::string contact,
      staffing.CreateStaffPerson(ctx, q.db(),
                                 {.FirstName = NonEmpty(first), .LastName = last, .ContactDetailsID = details}, now));
  DAZE_ASSIGN_OR_RETURN(AdmittedEmployee employee,
                        staffing.CreateEmployee(ctx, q.db(), contact, claims.Strings(), now));
  DAZE_RETURN_IF_ERROR(staffing.StartEmployment(ctx, q.db(), employee.ID, now));
  DAZE_RETURN_IF_ERROR(linkIdentity(ctx, q, employee.ID, id, now));
  // The claims come from the employee record just returned, not from the set passed in.
  return Admitted(employee.ID, employee.Claims, id);
}

// A returning identity completes what the office has not entered.
Error fillMissingProfile(const AdmissionStaffing& staffing, const Context& ctx, const sql::Queries& q,
                         const std::string& employee_id, const std::optional<std::string>& contact_details_id,
                         const BrokerIdentity& id, SysTime now) {
  // Set only when a new contact details row is made here; an existing row gets the email directly
  // and needs no new reference.
  std::optional<std::string> created;
  if (!id.Email.empty()) {
    if (contact_details_id) {
      DAZE_RETURN_IF_ERROR(staffing.FillContactDetailsEmail(ctx, q.db(), *contact_details_id, id.Email, now));
    } else {
      DAZE_ASSIGN_OR_RETURN(created, staffing.CreateContactDetails(ctx, q.db(), id.Email, now));
    }
  }
  auto [first, last] = splitDisplayName(id.Name);
  // With no name there is nothing to fill in, unless contact details were just created: their ID
  // must still reach the staff person, or the new row would stay unattached.
  if (first.empty() && last.empty() && !created) return Error();
  return staffing.FillStaffPerson(ctx, q.db(), employee_id,
                                  {.FirstName = NonEmpty(first), .LastName = last, .ContactDetailsID = created}, now);
}

Error Disabled(const std::string& employee_id) {
  return errors::Detailf(ErrPrincipalDisabled, "employee {}", employee_id);
}

}  // namespace

// The last word becomes the last name and the words before it the first name, joined by single
// spaces: "One Two  Three" gives "One Two" and "Three". A single word is a first name with an
// empty last name; a blank name gives two empty strings.
std::pair<std::string, std::string> splitDisplayName(std::string_view name) {
  std::vector<std::string_view> words;
  size_t i = 0;
  // Matches ASCII whitespace only. Bytes of multi-byte UTF-8 characters fall outside both tests,
  // so such characters are not cut apart.
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (i < name.size()) {
    while (i < name.size() && space(name[i])) i++;
    size_t start = i;
    while (i < name.size() && !space(name[i])) i++;
    // Trailing whitespace leaves i equal to start, and no empty word is added.
    if (i > start) words.push_back(name.substr(start, i - start));
  }
  if (words.empty()) return {};
  if (words.size() == 1) return {std::string(words[0]), ""};
  std::string first;
  for (size_t w = 0; w + 1 < words.size(); w++) {
    if (w > 0) first += ' ';
    first += words[w];
  }
  return {first, std::string(words.back())};
}

SysTime Admitter::Now() const { return now_ ? now_() : daze::Now(); }

// Tries the linked employee, then an unclaimed one with the same email, then the rules in decide.
// The lookups and writes share one transaction.
Result<Principal> Admitter::Admit(const Context& ctx, const BrokerIdentity& identity) const {
  DAZE_RETURN_IF_ERROR(checkStaffing(staffing_));
  return dbx::InTx(ctx, *pool_, {.name = "auth.admit"}, [&](const sql::Queries& q) -> Result<Principal> {
    // Read once, so the invitation's expiry and the timestamps passed to the writes use the same
    // moment.
    SysTime now = Now();
    auto linked = q.GetEmployeeByIdentity(ctx, {.Issuer = identity.Issuer, .Subject = identity.IdentitySubject()});
    // A linked identity is recognised by issuer and subject alone, so a missing or unverified
    // email does not keep it out.
    if (linked.ok()) {
      if (!linked->IsActive || linked->DeletedAt) return Disabled(linked->ID);
      DAZE_RETURN_IF_ERROR(fillMissingProfile(staffing_, ctx, q, linked->ID, linked->ContactDetailsID, identity, now));
      return Admitted(linked->ID, linked->Claims, identity);
    }
    // Only ErrNoRows means "not linked". Going on after another failure could provision a second
    // employee for a known person.
    if (!Is(linked.error(), ErrNoRows)) return linked.error();

    // From here on admission rests on the email address, so it must be present and verified before
    // it may claim an employee or satisfy a rule.
    if (!identity.EmailVerified || identity.Email.empty()) {
      return errors::WithDetail(ErrIdentityNotAdmitted, "unverified or missing email");
    }
    auto unclaimed = q.GetUnclaimedEmployeeByEmail(ctx, identity.Email);
    if (unclaimed.ok()) {
      if (unclaimed->DeletedAt) return Disabled(unclaimed->ID);
      // Held live until the identity is linked: deleted meanwhile, the
      // employee is refused as one deleted before.
      DAZE_ASSIGN_OR_RETURN(bool live, dbx::Hold(unclaimed->ID, [&](const std::string& key) {
                              return q.HoldSignInEmployee(ctx, key);
                            }));
      if (!live) return Disabled(unclaimed->ID);
      // An inactive employee is refused only if an employment exists. Without one, inactive means
      // not started yet: employment is started here and the identity linked. An active employee
      // with employment is just linked.
      DAZE_ASSIGN_OR_RETURN(bool employed, staffing_.HasEmployment(ctx, q.db(), unclaimed->ID));
      if (!unclaimed->IsActive && employed) return Disabled(unclaimed->ID);
      if (!employed) DAZE_RETURN_IF_ERROR(staffing_.StartEmployment(ctx, q.db(), unclaimed->ID, now));
      DAZE_RETURN_IF_ERROR(linkIdentity(ctx, q, unclaimed->ID, identity, now));
      // The profile is not completed on this path; the next sign-in arrives as a linked identity
      // and does that.
      return Admitted(unclaimed->ID, unclaimed->Claims, identity);
    }
    if (!Is(unclaimed.error(), ErrNoRows)) return unclaimed.error();

    // The rules decide before anything is created for a new person, so a refused identity leaves
    // no staff records.
    DAZE_ASSIGN_OR_RETURN(ClaimSet claims, decide(ctx, q, cfg_, now, identity));
    return provision(staffing_, ctx, q, claims, identity, now);
  });
}

}  // namespace daze::auth
