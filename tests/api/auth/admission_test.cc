// Admission of broker identities on a real database: the rules in their
// order, provisioning, and that a refusal leaves every table as it was.
#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <thread>

#include "../../domains/login/fixture.h"
#include "api/auth/broker.h"
#include "api/auth/errors.h"
#include "api/auth/sql/queries.h"
#include "api/auth/staffing.h"
#include "data/dbx/tx.h"
#include "domains/staff/staffstore/sql/queries.h"
#include "domains/staff/staffstore/staffstore.h"

namespace daze::auth {
namespace {

using Strings = std::vector<std::string>;

// Drives Admitter::Admit against a real database with made-up Google and Microsoft identities and
// checks both the returned principal and the rows left behind. The fixture's helpers insert
// invitations, allowed domains and linked identities; the tests then cover refusals, returning and
// claimed employees, and new people let in by signup address, invitation or domain. The last two
// tests run a sign-in against a competing transaction. Cases within one test share the database,
// so their order can matter. This helper joins claims with commas and no spaces, the form in which
// the database prints an array.
std::string Joined(const Strings& list) {
  std::string out;
  for (const std::string& s : list) out += (out.empty() ? "" : ",") + s;
  return out;
}

// Each test builds its own admitter on the fixture's pool. The helpers write rows directly with
// SQL or queries, so a test's starting state does not depend on the admission code it checks.
class Admission : public querytest::QueriesTest {
 protected:
  sql::Queries authq() { return sql::Queries(*pool_); }

  // Admission writes the staff records through the staff store (`staffing`
  // none: an admitter built without any).
  Admitter Make(AdmissionStaffing staffing = staffstore::AdmissionStaffing()) {
    BrokerConfig cfg;
    cfg.SignupAdminEmail = "boss@firm.example";
    return Admitter(*pool_, cfg, std::move(staffing));
  }

  // The address counts as verified unless a test switches that off. An empty hd stands for a
  // private account, which matters because the Google domain rule looks at the hosted domain and
  // not only at the address.
  static BrokerIdentity Google(std::string sub, std::string email, std::string hd = "") {
    return BrokerIdentity{.Provider = "google", .Issuer = "https://broker.example", .Subject = std::move(sub),
                          .Email = std::move(email), .EmailVerified = true, .HostedDomain = std::move(hd)};
  }
  // Carries the tenant in place of a hosted domain; the rules for Microsoft accounts compare it
  // with the tenant stored in an invitation or allowed domain.
  static BrokerIdentity Microsoft(std::string sub, std::string email, std::string tid) {
    return BrokerIdentity{.Provider = "microsoft", .Issuer = "https://broker.example", .Subject = std::move(sub),
                          .Email = std::move(email), .EmailVerified = true, .EntraTenantID = std::move(tid)};
  }

  // Every table admission writes, counted, with the open invitations.
  std::string Snapshot() {
    // The counts catch added or removed rows, and an accepted invitation lowers the number of open
    // ones. The two aggregated lists include updated_at, so an update in place shows even where
    // the names and addresses end up the same.
    return Scalar(
        "SELECT concat_ws(',', (SELECT count(*) FROM employee), (SELECT count(*) FROM contact), "
        "(SELECT count(*) FROM contact_details), (SELECT count(*) FROM employment_period), "
        "(SELECT count(*) FROM auth_identity), (SELECT count(*) FROM auth_invite WHERE accepted_at IS NULL), "
        "(SELECT string_agg(concat_ws('|', first_name, last_name, updated_at), ';' ORDER BY id) FROM contact), "
        "(SELECT string_agg(concat_ws('|', email, updated_at), ';' ORDER BY id) FROM contact_details))");
  }

  void Invite(const std::string& email, const std::string& claims, const std::string& provider = "NULL",
              const std::string& tid = "NULL", const std::string& expires = "NULL") {
    // The last three arguments are spliced in as SQL expressions, so NULL and now() - interval '1
    // day' work as they are, while a text value must bring its own quotes, as in "'google'". Email
    // and claims are quoted here.
    Exec("INSERT INTO auth_invite (id, email, claims, provider, entra_tenant_id, expires_at, created_at, updated_at) "
         "VALUES ('" + ids::New() + "', '" + email + "', '" + claims + "', " + provider + ", " + tid + ", " + expires +
         ", now(), now())");
  }
  void AllowDomain(const std::string& provider, const std::string& domain, const std::string& claims,
                   const std::string& tid = "NULL") {
    // As with invitations, only tid is a raw SQL expression and needs quotes from the caller;
    // provider, domain and claims get theirs here.
    Exec("INSERT INTO auth_allowed_domain (id, provider, domain, entra_tenant_id, claims, created_at, updated_at) "
         "VALUES ('" + ids::New() + "', '" + provider + "', '" + domain + "', " + tid + ", '" + claims +
         "', now(), now())");
  }
  void Link(const std::string& employee, const BrokerIdentity& id) {
    // The stored subject comes from IdentitySubject(), which LinkedTo also uses for its lookup, so
    // a test never has to spell out that form.
    auto row = authq().CreateIdentity(ctx_, {.ID = ids::New(), .EmployeeID = employee, .Issuer = id.Issuer,
                                             .Subject = id.IdentitySubject(), .CreatedAt = querytest::At(0),
                                             .UpdatedAt = querytest::At(0)});
    // A failed assertion returns from this helper only; the calling test goes on.
    ASSERT_TRUE(row.ok()) << row.error().message();
  }
  std::string LinkedTo(const BrokerIdentity& id) {
    // Looks up by subject alone, which is enough here because both identity builders use the same
    // issuer.
    return Scalar("SELECT employee_id FROM auth_identity WHERE subject = '" + id.IdentitySubject() + "'");
  }
};

TEST_F(Admission, RefusalsLeaveTheDatabaseAsItWas) {
  Admitter admitter = Make();
  // A linked employee whose employment ended yesterday, and a deleted one.
  BrokerIdentity ended_id = Google("ended", "ended@firm.example");
  std::string ended = NewEmployee("Ended");
  // The period ran from thirty days ago to yesterday, so today lies just outside it.
  AddPeriod(ended, "current_date - 30", "current_date - 1");
  Link(ended, ended_id);
  BrokerIdentity deleted_id = Google("deleted", "deleted@firm.example");
  std::string deleted = NewEmployee("Deleted");
  // The open-ended period leaves the deletion as the only reason to refuse this employee.
  AddPeriod(deleted, "current_date - 30", "NULL");
  Link(deleted, deleted_id);
  // The store returns an error value that is true when something failed, hence ASSERT_FALSE for
  // success.
  ASSERT_FALSE(staffstore::sql::Queries(*pool_).DeleteEmployee(ctx_, {.ID = deleted, .DeletedAt = querytest::At(5)}));
  // Unclaimed employees: one whose employment ended, one deleted.
  std::string past = NewEmployee("Past", std::nullopt, {}, querytest::At(0), NewContactDetails("past@firm.example"));
  // No identity is linked here, so admission can find this employee only through the contact
  // address. The person must be refused as disabled, not treated as somebody new.
  AddPeriod(past, "current_date - 30", "current_date - 1");
  std::string gone = NewEmployee("Gone", std::nullopt, {}, querytest::At(0), NewContactDetails("gone@firm.example"));
  ASSERT_FALSE(staffstore::sql::Queries(*pool_).DeleteEmployee(ctx_, {.ID = gone, .DeletedAt = querytest::At(5)}));
  // An invitation and an employee wait for an address that is not verified.
  Invite("unverified@firm.example", "{}");
  NewEmployee("Unverified", std::nullopt, {}, querytest::At(0), NewContactDetails("unverified@firm.example"));
  BrokerIdentity unverified = Google("u", "unverified@firm.example");
  // Both an invitation and an employee match this address, so nothing but the missing verification
  // can keep the identity out.
  unverified.EmailVerified = false;
  // Invitations that do not fit, and a domain only a hosted account may use.
  Invite("no-tenant@firm.example", "{}", "NULL", "NULL");
  // The tenant T1 matches the Microsoft identity used below, so only the provider differs. The
  // invitation before it has no tenant at all, which is not enough for a Microsoft account.
  Invite("google-only@firm.example", "{}", "'google'", "'T1'");
  AllowDomain("google", "firm.example", "{}");

  struct Case {
    BrokerIdentity id;
    std::string message;
  } cases[] = {
      {ended_id, "auth: principal disabled: employee " + ended},
      {deleted_id, "auth: principal disabled: employee " + deleted},
      {Google("p", "past@firm.example"), "auth: principal disabled: employee " + past},
      {Google("g", "gone@firm.example"), "auth: principal disabled: employee " + gone},
      {unverified, "auth: identity not admitted: unverified or missing email"},
      {Google("e", ""), "auth: identity not admitted: unverified or missing email"},
      {Microsoft("m1", "no-tenant@firm.example", "T1"), "auth: identity not admitted: no-tenant@firm.example"},
      {Microsoft("m2", "google-only@firm.example", "T1"), "auth: identity not admitted: google-only@firm.example"},
      {Google("private", "someone@firm.example"), "auth: identity not admitted: someone@firm.example"},
      {Google("other", "x@elsewhere.example", "firm.example"), "auth: identity not admitted: x@elsewhere.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Taken anew for each case, so a stray write is reported under the identity that caused it.
    std::string before = Snapshot();
    auto p = admitter.Admit(ctx_, c.id);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().message(), c.message);
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(Admission, WithoutStaffingNothingIsAdmitted) {
  // The empty braces give an admitter without staffing, in place of the default that Make would
  // fill in.
  Admitter without = Make({});
  std::string before = Snapshot();
  auto p = without.Admit(ctx_, Google("first", "boss@firm.example"));
  ASSERT_FALSE(p.ok());
  EXPECT_TRUE(Is(p.error(), ErrInvalidConfig)) << p.error().message();
  EXPECT_EQ(Snapshot(), before);
  // The same identity gets in once staffing is present, which shows that the refusal above came
  // from the configuration and not from the signup rule.
  EXPECT_TRUE(Make().Admit(ctx_, Google("first", "boss@firm.example")).ok());
}

TEST_F(Admission, ReturningAndClaimingEmployees) {
  Admitter admitter = Make();
  // Returning: one with everything entered, one with nothing.
  BrokerIdentity full_id = Google("full", "new@firm.example");
  // The broker's name and address both differ from the stored ones, so any overwriting of entered
  // data would show in the comparison below.
  full_id.Name = "New Name";
  std::string full = NewEmployee("Kept", "Old", {"projects:read"}, querytest::At(0), NewContactDetails("kept@firm.example"));
  AddPeriod(full, "current_date - 30", "NULL");
  Link(full, full_id);
  BrokerIdentity bare_id = Google("bare", "bare@firm.example");
  bare_id.Name = "Anna Maria  Berger";
  // This employee has an empty name and no contact details, so the sign-in has gaps to fill from
  // the broker.
  std::string bare = NewEmployee("");
  AddPeriod(bare, "current_date - 30", "NULL");
  Link(bare, bare_id);

  // Read before the sign-in and compared after it: entered names and address must survive.
  std::string kept = Scalar("SELECT concat_ws('|', first_name, last_name, email) FROM employee_view WHERE id = '" + full + "'");
  auto p = admitter.Admit(ctx_, full_id);
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->EmployeeID, full);
  EXPECT_EQ(p->Subject, "google:full");
  EXPECT_EQ(p->Claims.Strings(), Strings{"projects:read"});
  EXPECT_EQ(p->Token.Issuer, "https://broker.example");
  EXPECT_EQ(p->Token.Email, "new@firm.example");
  EXPECT_EQ(Scalar("SELECT concat_ws('|', first_name, last_name, email) FROM employee_view WHERE id = '" + full + "'"),
            kept);
  // The last word becomes the last name and the doubled space disappears: "Anna Maria  Berger" is
  // stored as "Anna Maria" and "Berger".
  ASSERT_TRUE(admitter.Admit(ctx_, bare_id).ok());
  EXPECT_EQ(Scalar("SELECT concat_ws('|', first_name, last_name, email) FROM employee_view WHERE id = '" + bare + "'"),
            "Anna Maria|Berger|bare@firm.example");

  // Claiming: without any period the employee gets one from today.
  std::string waiting = NewEmployee("Waiting", std::nullopt, {"worktime:write"}, querytest::At(0),
                                    NewContactDetails(" Waiting@Firm.Example"));
  // The stored address has a leading space and capital letters, so the match must ignore both for
  // this identity to claim the employee.
  BrokerIdentity waiting_id = Google("w", "waiting@firm.example");
  auto claimed = admitter.Admit(ctx_, waiting_id);
  ASSERT_TRUE(claimed.ok()) << claimed.error().message();
  EXPECT_EQ(claimed->EmployeeID, waiting);
  EXPECT_EQ(claimed->Claims.Strings(), Strings{"worktime:write"});
  EXPECT_EQ(LinkedTo(waiting_id), waiting);
  // concat_ws leaves out NULL values, so an open-ended period has no field for ends_on and an end
  // date would show up as an extra one. The defaults are 480 minutes, or eight hours, from Monday
  // to Friday and none at the weekend.
  EXPECT_EQ(Scalar("SELECT concat_ws('|', (starts_on = (now() AT TIME ZONE 'UTC')::date)::text, ends_on, minutes_mon, "
                   "minutes_tue, minutes_wed, minutes_thu, minutes_fri, minutes_sat, minutes_sun, reduction, "
                   "workload_percent) FROM employment_period WHERE employee_id = '" + waiting + "'"),
            "true|480|480|480|480|480|0|0|not-applicable|0");

  // Two employees with one address: neither is claimed; an invitation lets
  // the identity in as a new person.
  std::string twin1 = NewEmployee("Twin", std::nullopt, {}, querytest::At(0), NewContactDetails("twin@firm.example"));
  std::string twin2 = NewEmployee("Twin", std::nullopt, {}, querytest::At(0), NewContactDetails("twin@firm.example"));
  // The twins have no claims, so finance:read on the principal can only come from this invitation.
  Invite("twin@firm.example", "{finance:read}");
  BrokerIdentity twin_id = Google("t", "twin@firm.example");
  auto twin = admitter.Admit(ctx_, twin_id);
  ASSERT_TRUE(twin.ok()) << twin.error().message();
  EXPECT_NE(twin->EmployeeID, twin1);
  EXPECT_NE(twin->EmployeeID, twin2);
  EXPECT_EQ(twin->Claims.Strings(), Strings{"finance:read"});
}

TEST_F(Admission, RulesForNewPeople) {
  Admitter admitter = Make();
  // The empty claims are deliberate input: the case below expects the employee preset in their
  // place.
  Invite("ms@firm.example", "{}", "NULL", "'Tenant-1'");
  // It expired a day ago. Its people:write differs from the domain's projects:read, so the claims
  // on the principal tell which rule let the person in.
  Invite("expired@firm.example", "{people:write}", "NULL", "NULL", "now() - interval '1 day'");
  AllowDomain("google", "firm.example", "{projects:read}");
  AllowDomain("microsoft", "ms-firm.example", "{finance:write}", "'Tenant-2'");

  struct Case {
    const char* what;
    BrokerIdentity id;
    Strings claims;
  } cases[] = {
      {"the signup address while no administrator exists", Google("boss", "boss@firm.example"),
       AdministratorClaims().Strings()},
      {"a Microsoft invitation with the matching tenant", Microsoft("ms", "ms@firm.example", "Tenant-1"),
       PresetClaims("employee").Strings()},
      {"an expired invitation: the domain rule", Google("exp", "expired@firm.example", "firm.example"),
       Strings{"projects:read"}},
      {"a Google account of the hosted domain", Google("hd", "new@firm.example", "firm.example"),
       Strings{"projects:read"}},
      {"a Microsoft domain with its tenant", Microsoft("msd", "a@ms-firm.example", "Tenant-2"),
       Strings{"finance:write"}},
  };
  // The signup case has to run first, while the database holds no administrator; that admission
  // creates the one the later check relies on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = admitter.Admit(ctx_, c.id);
    ASSERT_TRUE(p.ok()) << p.error().message();
    EXPECT_EQ(p->Claims.Strings(), c.claims);
    EXPECT_EQ(LinkedTo(c.id), p->EmployeeID);
    EXPECT_EQ(Scalar("SELECT concat_ws('|', email, claims::text, (SELECT count(*) FROM employment_period ep "
                     "WHERE ep.employee_id = ev.id)) FROM employee_view ev WHERE id = '" + p->EmployeeID + "'"),
              c.id.Email + "|{" + Joined(c.claims) + "}|1");
  }
  // The invitation that was used is marked as accepted, while the expired one stays untouched even
  // though its addressee got in by the domain rule.
  EXPECT_EQ(Scalar("SELECT accepted_at IS NOT NULL FROM auth_invite WHERE email = 'ms@firm.example'"), "t");
  EXPECT_EQ(Scalar("SELECT accepted_at IS NULL FROM auth_invite WHERE email = 'expired@firm.example'"), "t");

  // The signup address again, now that an administrator exists.
  auto second = admitter.Admit(ctx_, Google("boss-2", "boss@firm.example"));
  // No hosted domain is given, so the allowed domain cannot let this second identity in once the
  // signup rule no longer applies.
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "auth: identity not admitted: boss@firm.example");

  // A display name becomes first and last name.
  BrokerIdentity named = Google("named", "named@firm.example", "firm.example");
  named.Name = " Anna  Maria Berger ";
  // The spaces around and inside the name are cleaned up before the split, so the result matches
  // that of a tidy "Anna Maria Berger".
  auto p = admitter.Admit(ctx_, named);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(Scalar("SELECT concat_ws('|', first_name, last_name) FROM employee_view WHERE id = '" + p->EmployeeID + "'"),
            "Anna Maria|Berger");
  // A single word becomes the first name with an empty last name, and a name of blanks alone gives
  // two empty strings.
  EXPECT_EQ(splitDisplayName("Cher"), (std::pair<std::string, std::string>{"Cher", ""}));
  EXPECT_EQ(splitDisplayName(" \t "), (std::pair<std::string, std::string>{"", ""}));
}

TEST_F(Admission, AnInvitationUsedMeanwhileAdmitsNoOneMore) {
  Admitter admitter = Make();
  Invite("late@firm.example", "{backup:write}");
  // This rule is the way in that remains when the invitation is gone. Its claims differ from the
  // invitation's, which makes the chosen route visible.
  AllowDomain("google", "firm.example", "{projects:read}");
  // Another login accepts the invitation while this one is between reading
  // and accepting it.
  auto other = Begin();
  ASSERT_TRUE(other);
  // The update is not committed yet, so it holds the row's lock while other transactions still see
  // the invitation as open.
  ASSERT_TRUE(other->Exec(ctx_, "UPDATE auth_invite SET accepted_at = now() WHERE email = 'late@firm.example'").ok());
  Result<Principal> p = Error::New("not run");
  std::thread login([&] { p = admitter.Admit(ctx_, Google("late", "late@firm.example", "firm.example")); });
  // Waits until the login is stuck on that lock. Committing earlier could let it read the
  // invitation as already accepted, and the case in between would go untested.
  ASSERT_TRUE(AwaitLockWaiters(1));
  ASSERT_FALSE(other->Commit(ctx_));
  login.join();
  ASSERT_TRUE(p.ok()) << p.error().message();
  // backup:write here would mean that one invitation had admitted two logins.
  EXPECT_EQ(p->Claims.Strings(), Strings{"projects:read"});
}

// An employee without an identity deleted while they sign in for the first
// time, the two released together round after round: the identity is
// linked and the delete refused, or the employee is deleted and the sign-in
// refused as theirs; no identity is left to a deleted employee.
TEST_F(Admission, AnEmployeeDeletedWhileClaimedIsLinkedToNoIdentity) {
  Admitter admitter = Make();
  // Marks the one refusal that the delete may give; Is() tells it apart from database errors,
  // which count as findings.
  const Error referenced = Error::New("employee is referenced");
  std::vector<std::string> findings;
  // Which side wins depends on timing, so the race is repeated with a new address and employee
  // each round.
  for (int round = 0; round < 20; ++round) {
    const std::string email = "claim" + std::to_string(round) + "@firm.example";
    const std::string employee = NewEmployee("Claimed", std::nullopt, {}, querytest::At(0), NewContactDetails(email));
    Result<Principal> admitted = Error::New("not run");
    Error removed = Error::New("not run");
    // Both threads wait here until the other has arrived, so neither gains a lead from being
    // started first.
    std::barrier start(2);
    std::thread login([&] {
      start.arrive_and_wait();
      admitted = admitter.Admit(ctx_, Google("claim" + std::to_string(round), email));
    });
    std::thread remover([&] {
      start.arrive_and_wait();
      // Even rounds start level, while odd ones hold the delete back by 1, 3 or 5 milliseconds
      // (round 9 gives 9 % 6 = 3), which gives the sign-in a chance to come first.
      if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(round % 6));
      removed = dbx::InTx(ctx_, *pool_, {.name = "test.delete_employee"}, [&](const dbx::Handle& q) -> Error {
        if (Result<std::string> locked = staffstore::LockEmployee(ctx_, q.db(), employee); !locked.ok())
          return locked.error();
        // Lock, count and delete belong to one transaction in this order. Counting before the lock
        // would allow an identity to be linked between the count and the delete.
        DAZE_ASSIGN_OR_RETURN(int32_t n, staffstore::CountEmployeeReferences(ctx_, q.db(), employee));
        if (n > 0) return referenced;
        return staffstore::DeleteEmployee(ctx_, q.db(), employee, querytest::At(5), std::nullopt);
      });
    });
    login.join();
    remover.join();
    // An error value is true when set, so this outcome needs a delete that failed, and failed
    // precisely because of the reference.
    const bool linked = admitted.ok() && admitted->EmployeeID == employee && removed && Is(removed, referenced);
    // The other valid outcome: the delete went through and the sign-in was refused as disabled,
    // not as an unknown address.
    const bool refused = !admitted.ok() && Is(admitted.error(), ErrPrincipalDisabled) && !removed;
    if (!linked && !refused) {
      // Findings are gathered and reported after the loop, so one bad round does not hide how the
      // others ended.
      findings.push_back("round " + std::to_string(round) + ": delete " + (removed ? removed.message() : "done") +
                         ", sign-in " + (admitted.ok() ? "admitted " + admitted->EmployeeID : admitted.error().message()));
    }
  }
  for (const std::string& f : findings) ADD_FAILURE() << f;
  // Checks the stored rows over all rounds as well, since the two return values alone would not
  // reveal an identity left on a deleted employee.
  EXPECT_EQ(Scalar("SELECT count(*) FROM auth_identity ai JOIN employee e ON e.id = ai.employee_id "
                   "WHERE e.deleted_at IS NOT NULL"),
            "0");
}

}  // namespace
}  // namespace daze::auth
