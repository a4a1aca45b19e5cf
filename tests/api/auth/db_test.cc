// Resolution, the bearer middleware and the development-mode lookup against
// a real database.
#include <atomic>
#include <thread>

#include "../../domains/login/fixture.h"
#include "api/auth/auth.h"
#include "api/auth/sql/queries.h"
#include "domains/staff/staffstore/sql/queries.h"

namespace daze::auth {
namespace {

using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// Shared by signer and verifier. The foreign secret used further down has the same 32 characters
// of length, so only its content can cause the refusal.
const std::string kSecret(32, 'k');

// Gives the tests an employee who is active today, a token that counts as already verified, and a
// view of the actor that the database sees for a context.
class AuthDB : public querytest::QueriesTest {
 protected:
  // An employee with a current employment period.
  std::string Active(Strings claims, std::optional<std::string> email = std::nullopt) {
    std::optional<std::string> details;
    if (email) details = NewContactDetails(email);
    std::string id = NewEmployee("Staff", std::nullopt, std::move(claims), querytest::At(0), details);
    // The bounds are SQL expressions and not values, so "NULL" here is the keyword and means a
    // period without an end.
    AddPeriod(id, "current_date - 30", "NULL");
    return id;
  }

  // Fills the claims by hand and so skips signing and verification. With nullopt the raw token has
  // no "claims" member at all, while an empty list writes an empty array; the resolver treats the
  // two differently.
  TokenClaims Token(const std::string& subject, std::optional<Strings> claims,
                    std::optional<std::string> email = std::nullopt) {
    TokenClaims tc;
    tc.Subject = subject;
    tc.Email = std::move(email);
    tc.Raw = json::Object{{"sub", subject}};
    if (claims) {
      json::Array list;
      for (const std::string& c : *claims) list.emplace_back(c);
      tc.Raw.Set("claims", std::move(list));
    }
    return tc;
  }

  // The actor a read-write transaction on `ctx` sees ("" for none).
  std::string ActorIn(const Context& ctx) {
    auto tx = pool_->Begin(ctx);
    if (!tx) return "error: " + tx.error().message();
    // The second argument makes current_setting return NULL for a setting that does not exist,
    // where it would otherwise raise an error. coalesce then turns that into the empty string.
    return Scalar(**tx, "SELECT coalesce(current_setting('nuv.actor_id', true), '')");
  }
};

TEST_F(AuthDB, ResolutionBoundsTheTokenByTheHeldClaims) {
  std::string id = Active({"projects:write", "finance:read"}, "staff@firm.at");
  AccessResolver r(*pool_);
  // A token can narrow what the employee holds but not widen it. Asking for finance:write while
  // holding finance:read sets the whole list aside, and the held claims apply; it is not cut down
  // to the common part. An empty list lies within any set, so it is honoured and leaves no claims.
  struct Case {
    const char* what;
    std::optional<Strings> token;
    Strings claims;
  } cases[] = {
      {"a narrower view", Strings{"projects:read"}, {"projects:read"}},
      {"above what is held", Strings{"finance:write"}, {"finance:read", "projects:write"}},
      {"an empty list", Strings{}, {}},
      {"no list", std::nullopt, {"finance:read", "projects:write"}},
      {"a list with a bad entry", Strings{"projects:read", "x"}, {"finance:read", "projects:write"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = r.Resolve(ctx_, Token(id, c.token));
    ASSERT_TRUE(p.ok()) << p.error().message();
    EXPECT_EQ(p->Subject, id);
    EXPECT_EQ(p->EmployeeID, id);
    EXPECT_EQ(p->Claims.Strings(), c.claims);
    // The held claims are the same in every row, whatever the token asks for. They keep the full
    // rights known beside a narrowed view.
    EXPECT_EQ(p->ActualClaims.Strings(), (Strings{"finance:read", "projects:write"}));
    EXPECT_EQ(p->Actual().Strings(), (Strings{"finance:read", "projects:write"}));
    // The token has no address here, so this one comes from the employee's contact details. An
    // address in the token itself takes precedence, as the next check shows.
    EXPECT_EQ(p->Token.Email, "staff@firm.at");
  }
  EXPECT_EQ(r.Resolve(ctx_, Token(id, Strings{}, "own@x.at")).value().Token.Email, "own@x.at");
  ASSERT_TRUE(staffstore::sql::Queries(*pool_)
                  .UpdateEmployeeUILanguage(ctx_, {.UpdatedByID = id, .UiLanguage = "en", .UpdatedAt = querytest::At(1)})
                  .ok());
  // The resolver created before the update already reports the new language, so a resolver must
  // not hold on to employee data between calls.
  EXPECT_EQ(r.Resolve(ctx_, Token(id, Strings{})).value().UILanguage, "en");
}

TEST_F(AuthDB, DisabledAccountsAndOtherSubjects) {
  std::string ended = NewEmployee("Ended");
  AddPeriod(ended, "current_date - 30", "current_date - 1");
  std::string deleted = Active({"projects:read"});
  // DeleteEmployee returns an error value that is false on success, hence ASSERT_FALSE for a call
  // that must work.
  ASSERT_FALSE(staffstore::sql::Queries(*pool_).DeleteEmployee(ctx_, {.ID = deleted, .DeletedAt = querytest::At(5)}));
  std::string never = NewEmployee("Never");
  // A well-formed id without a row. Together with "not-an-id" it shows that a subject which cannot
  // be an id gets the same refusal as an unknown one, and no database error for bad input.
  std::string unknown = ids::New();
  AccessResolver r(*pool_);
  struct Case {
    std::string subject;
    std::string message;
  } cases[] = {
      {ended, "auth: principal disabled: employee " + ended},
      {deleted, "auth: principal disabled: employee " + deleted},
      {never, "auth: principal disabled: employee " + never},
      {unknown, "auth: principal disabled: unknown employee " + unknown},
      {"not-an-id", "auth: principal disabled: unknown employee not-an-id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    auto p = r.Resolve(ctx_, Token(c.subject, Strings{}));
    ASSERT_FALSE(p.ok());
    EXPECT_TRUE(Is(p.error(), ErrPrincipalDisabled));
    EXPECT_EQ(p.error().message(), c.message);
  }
  auto empty = r.Resolve(ctx_, Token("", Strings{}));
  ASSERT_FALSE(empty.ok());
  // A missing subject is a fault of the token and not of an account, so it is reported as invalid
  // claims. The bearer middleware answers that kind with 401, and a disabled account with 403.
  EXPECT_EQ(empty.error().message(), "auth: invalid claims: missing subject");

  // A database failure comes back as it is.
  auto [dead, cancel] = WithCancel(ctx_);
  cancel();
  // The subject is the ended employee, who would be refused as disabled if the query ran. The
  // different error therefore shows that a failed query is not mistaken for a deactivated account.
  auto failed = r.Resolve(dead, Token(ended, Strings{}));
  ASSERT_FALSE(failed.ok());
  EXPECT_FALSE(Is(failed.error(), ErrPrincipalDisabled));
}

TEST_F(AuthDB, ServicesAreResolvedWithoutTheDatabase) {
  pool_->Close();  // any query would fail now
  AccessResolver r(*pool_);
  // A service has no employee row, so EmployeeID stays empty and the token's own list serves both
  // as the view and as the held claims.
  auto svc = r.Resolve(ctx_, Token("urn:nuv:service:mcp-gateway", Strings{"projects:read"}));
  ASSERT_TRUE(svc.ok()) << svc.error().message();
  EXPECT_EQ(svc->Subject, "urn:nuv:service:mcp-gateway");
  EXPECT_EQ(svc->EmployeeID, "");
  EXPECT_EQ(svc->Claims.Strings(), Strings{"projects:read"});
  EXPECT_EQ(svc->ActualClaims.Strings(), Strings{"projects:read"});
  // 63 characters is the longest service name accepted; the table below refuses one of 64.
  EXPECT_TRUE(r.Resolve(ctx_, Token("urn:nuv:service:" + std::string(63, 'a'), Strings{})).ok());

  struct Case {
    std::string subject;
    std::optional<Strings> claims;
    const char* message;
  } cases[] = {
      {"urn:nuv:service:Gateway", Strings{}, "auth: invalid claims: malformed service subject"},
      {"urn:nuv:service:-gateway", Strings{}, "auth: invalid claims: malformed service subject"},
      {"urn:nuv:service:" + std::string(64, 'a'), Strings{}, "auth: invalid claims: malformed service subject"},
      {"urn:nuv:service:", Strings{}, "auth: invalid claims: malformed service subject"},
      {"urn:nuv:service:mcp-gateway", std::nullopt, "auth: invalid claims: service token carries no claims"},
  };
  // The last row differs from an employee's token without a list. The employee falls back on the
  // stored claims, but a service has none to fall back on, so the missing list is an error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    auto p = r.Resolve(ctx_, Token(c.subject, c.claims));
    ASSERT_FALSE(p.ok());
    EXPECT_TRUE(Is(p.error(), ErrInvalidClaims));
    EXPECT_EQ(p.error().message(), c.message);
  }
}

TEST_F(AuthDB, BearerPassesOnlyLiveAccountsAndStampsTheActor) {
  std::string id = Active({"projects:write", "people:read"});
  auto signer = NewAccessSigner(kSecret, 0s);
  auto verifier = NewAccessVerifier(kSecret);
  ASSERT_TRUE(signer.ok() && verifier.ok());
  Middleware bearer = BearerMiddleware(std::make_shared<AccessVerifier>(*verifier),
                                       std::make_shared<AccessResolver>(*pool_));
  std::string actor;
  std::optional<Principal> seen;
  http::Handler h = bearer([&](http::ResponseWriter& w, http::Request& req) {
    // Read without a null check, because the middleware must have put the principal into the
    // context before it calls the handler.
    seen = *PrincipalFromContext(req.ctx);
    actor = ActorIn(req.ctx);
    w.WriteHeader(204);
  });
  auto call = [&](const std::string& token) {
    // Both values are reset for each call, so a refused request cannot show the result of an
    // earlier one. The marker differs from the empty string, which is a real answer: a service
    // writes without an actor.
    seen.reset();
    actor = "<not reached>";
    auto req = http::Request::Make("GET", "/v1/projects");
    req->headers.Set("Authorization", "Bearer " + token);
    http::Recorder rec;
    h(rec, *req);
    return rec.response();
  };
  // The id goes in as EmployeeID and comes out of the verified token as its subject. Service names
  // take the same way.
  auto mint = [&](const std::string& employee, ClaimSet claims) {
    Principal p;
    p.EmployeeID = employee;
    p.Claims = claims;
    return signer->Mint(p).value().Token;
  };

  std::string token = mint(id, NewClaimSet({{"projects", "read"}}));
  auto ok = call(token);
  EXPECT_EQ(ok.status, 204) << ok.body;
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->EmployeeID, id);
  EXPECT_EQ(seen->Claims.Strings(), Strings{"projects:read"});
  EXPECT_EQ(actor, id);

  // A service passes with its own claims and writes without an actor.
  auto svc = call(mint("urn:nuv:service:mcp-gateway", NewClaimSet({{"projects", "read"}})));
  EXPECT_EQ(svc.status, 204) << svc.body;
  EXPECT_EQ(actor, "");
  // The signature is good and the token is current. The refusal comes from the resolver, yet the
  // client gets the same answer as for a bad signature.
  auto malformed = call(mint("urn:nuv:service:Gateway", {}));
  EXPECT_EQ(malformed.status, 401);
  EXPECT_EQ(malformed.body,
            R"({"type":"about:blank","title":"Unauthorized","status":401,"detail":"invalid bearer token","code":"unauthorized"})"
            "\n");

  // Expired a minute and more ago, or signed with another secret.
  auto old = NewAccessSigner(kSecret, 0s).value();
  // Only the signer's clock is set back, by 961 seconds in all. The verifier keeps the real time,
  // so the token is already too old when it arrives.
  old.SetClock([] { return Now() - 900s - 61s; });
  Principal p;
  p.EmployeeID = id;
  EXPECT_EQ(call(old.Mint(p).value().Token).status, 401);
  auto other = NewAccessSigner(std::string(32, 'o'), 0s).value();
  auto foreign = call(other.Mint(p).value().Token);
  EXPECT_EQ(foreign.status, 401);
  EXPECT_NE(foreign.body.find("\"invalid bearer token\""), std::string::npos);

  // Deactivated after the token was minted: refused at once.
  Exec("UPDATE employment_period SET ends_on = current_date - 1 WHERE employee_id = '" + id + "'");
  // This is the token that passed at the start of the test. It is still validly signed, so the 403
  // shows that the account is looked up on each request and not only when the token is minted.
  auto gone = call(token);
  EXPECT_EQ(gone.status, 403);
  EXPECT_EQ(gone.body,
            R"({"type":"about:blank","title":"Forbidden","status":403,"detail":"account deactivated","code":"forbidden"})"
            "\n");
  EXPECT_FALSE(seen);
}

TEST_F(AuthDB, DevelopmentModeActsAsTheEmployeeTheLookupFinds) {
  // The time point is shared with the lookup's clock, so the test moves time by changing the value
  // and needs no sleep.
  auto t = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  DevEmployeeLookup lookup = NewDevEmployeeLookup(*pool_, [t] { return *t; });
  std::string actor;
  std::optional<Principal> seen;
  // The same lookup is also called directly further down. Those checks rely on the middleware and
  // the direct calls sharing one remembered answer.
  http::Handler h = OffMiddlewareFor(lookup, Principal{})([&](http::ResponseWriter&, http::Request& req) {
    seen = *PrincipalFromContext(req.ctx);
    actor = ActorIn(req.ctx);
  });
  auto call = [&](const char* method) {
    auto req = http::Request::Make(method, "/v1/projects");
    http::Recorder rec;
    h(rec, *req);
  };

  // No employee yet: the synthetic administrator, who stamps nothing.
  call("GET");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->Subject, "auth-off");
  EXPECT_EQ(actor, "");

  // "No employee" is remembered: employees written behind the server's back
  // are not seen by reads ...
  std::string plain = Active({"projects:read"});
  std::string admin = Active(querytest::kAdminClaims);
  // GET and HEAD count as requests that do not write, so neither clears the remembered "no
  // employee", although two employees exist by now.
  call("GET");
  call("HEAD");
  EXPECT_EQ(seen->Subject, "auth-off");
  // ... until a request that may have written is done (it is itself served
  // as before) ...
  call("POST");
  // The principal is settled before the handler runs, and the remembered answer is dropped only
  // after it. This request is thus still the synthetic administrator, and the next one asks the
  // database.
  EXPECT_EQ(seen->Subject, "auth-off");
  call("GET");
  // Both employees carry the same creation time. The one holding the administrator claims is
  // chosen, whichever id sorts first.
  EXPECT_EQ(seen->Subject, admin);
  EXPECT_EQ(seen->EmployeeID, admin);
  EXPECT_EQ(seen->Claims.Strings(), AdministratorClaims().Strings());
  EXPECT_EQ(actor, admin);

  // A found id is kept for five seconds, then asked again; writes do not end it.
  ASSERT_FALSE(staffstore::sql::Queries(*pool_).DeleteEmployee(ctx_, {.ID = admin, .DeletedAt = querytest::At(9)}));
  // A write clears only a remembered "no employee". The found id survives this request, although
  // its employee has just been deleted.
  call("PATCH");
  *t += 4s;
  // Four seconds after the id was found it is still returned from memory, deleted or not.
  EXPECT_EQ(lookup(ctx_), admin);
  *t += 1s;
  // Four and one make exactly five seconds, and at that point the answer is already stale. The
  // query runs again and finds the remaining employee.
  EXPECT_EQ(lookup(ctx_), plain);

  // ... or for five seconds without a write.
  ASSERT_FALSE(staffstore::sql::Queries(*pool_).DeleteEmployee(ctx_, {.ID = plain, .DeletedAt = querytest::At(9)}));
  *t += 5s;
  EXPECT_EQ(lookup(ctx_), std::nullopt);
  std::string later = Active({"people:read"});
  *t += 4s;
  // The "no employee" answer is four seconds old, so the employee added meanwhile is not seen. No
  // request went through the middleware that could have cleared it.
  EXPECT_EQ(lookup(ctx_), std::nullopt);
  *t += 1s;
  EXPECT_EQ(lookup(ctx_), later);
}

// The stand-in's statement reads two index probes; its answer is the one the
// full order over employee_view gives: live employees active today, holders
// of the claims first, then the oldest by creation time and id.
TEST_F(AuthDB, DevelopmentModeStandInIsTheOldestActiveHolderElseTheOldestActive) {
  const std::vector<std::string> admin = querytest::kAdminClaims;
  auto stand_in = [&]() -> std::string {
    auto id = sql::New(*pool_).GetDevEmployeeID(ctx_, admin);
    // No row is a normal answer here and gets its own text, so a failing query cannot pass for
    // "nobody active".
    if (!id && Is(id.error(), ErrNoRows)) return "<none>";
    return id ? *id : "error: " + id.error().message();
  };
  auto by_view = [&]() -> std::string {
    // A second way to the same answer, by sorting everything. The test for the claims yields a
    // boolean, and DESC puts true first, so holders come before the rest and age decides within
    // each group.
    std::string got = Scalar(
        "SELECT coalesce((SELECT id::text FROM employee_view WHERE deleted_at IS NULL AND is_active "
        "ORDER BY (claims @> ARRAY['backup:write','finance:write','people:write','projects:write',"
        "'settings:write','worktime:write']) DESC, created_at, id LIMIT 1), '<none>')");
    return got;
  };
  // Passing nullptr for starts leaves the employee without any period, which is not the same as a
  // period without an end.
  auto employee = [&](std::vector<std::string> claims, int created, const char* starts, const char* ends) {
    std::string id = NewEmployee("Staff", std::nullopt, std::move(claims), querytest::At(created));
    if (starts) AddPeriod(id, starts, ends);
    return id;
  };

  EXPECT_EQ(stand_in(), "<none>");
  // Nobody active: one without a period, one ended, one not yet begun.
  employee({}, 1, nullptr, nullptr);
  employee(admin, 1, "current_date - 30", "current_date - 1");
  employee(admin, 1, "current_date + 1", "NULL");
  EXPECT_EQ(stand_in(), "<none>");
  EXPECT_EQ(by_view(), "<none>");

  // Without holders the oldest active one, created ties broken by the id.
  std::string young = employee({"projects:read"}, 20, "current_date - 3", "NULL");
  EXPECT_EQ(stand_in(), young);
  std::string a = employee({}, 10, "current_date - 3", "current_date");
  std::string b = employee({"people:read"}, 10, "current_date", "NULL");
  // Both were created before young, at 10 against 20. One period ends today and the other begins
  // today, so both bounds count as active. The ids are lower-case hex of equal length, so the
  // smaller text is also the smaller uuid.
  EXPECT_EQ(stand_in(), std::min(a, b));
  EXPECT_EQ(stand_in(), by_view());

  // Most of the claims is no holder; a holder wins over older ones, and the
  // oldest holder over younger holders.
  std::vector<std::string> most(admin.begin(), admin.end() - 1);
  std::string partial = employee(most, 2, "current_date - 3", "NULL");
  // Chosen for age and not for claims: created at 2, it is the oldest active employee, and nobody
  // active holds the full set yet.
  EXPECT_EQ(stand_in(), partial);
  std::string holder = employee(admin, 30, "current_date - 3", "NULL");
  // The holder was created at 30, later than all the others who are active, and still comes first.
  EXPECT_EQ(stand_in(), holder);
  std::vector<std::string> more = admin;
  more.push_back("projects:read");
  std::string older = employee(more, 25, "current_date - 3", "NULL");
  // An additional claim does not stop an employee from being a holder. Created at 25, this one
  // goes before the holder created at 30.
  EXPECT_EQ(stand_in(), older);
  EXPECT_EQ(stand_in(), by_view());

  // A deleted holder and a holder whose second period covers today.
  ASSERT_FALSE(staffstore::sql::Queries(*pool_).DeleteEmployee(ctx_, {.ID = older, .DeletedAt = querytest::At(40)}));
  EXPECT_EQ(stand_in(), holder);
  std::string returned = employee(admin, 5, "current_date - 90", "current_date - 60");
  AddPeriod(returned, "current_date - 10", "NULL");
  // The first period ended 60 days ago, the second began 10 days ago. It is enough that one period
  // covers today, and the creation time of 5 then beats the holder's 30.
  EXPECT_EQ(stand_in(), returned);
  EXPECT_EQ(stand_in(), by_view());
}

// The lookup holds no lock while its query runs: while one request's query
// waits for the database, another request that must ask too is not queued
// behind it (its cancelled query comes back at once).
TEST_F(AuthDB, DevelopmentModeLookupQueuesNoRequestBehindAQuery) {
  DevEmployeeLookup lookup = NewDevEmployeeLookup(*pool_);
  std::unique_ptr<dbx::Tx> lock = Begin();
  ASSERT_NE(lock, nullptr);
  // ACCESS EXCLUSIVE conflicts even with a plain SELECT, so the first lookup's query has to wait
  // until this transaction ends.
  ASSERT_TRUE(lock->Exec(ctx_, "LOCK TABLE employee IN ACCESS EXCLUSIVE MODE").ok());

  std::atomic<bool> first_done{false};
  std::optional<std::string> first;
  std::thread waiting([&] {
    first = lookup(ctx_);
    first_done = true;
  });
  // Kept in a variable and not asserted. A fatal assertion would leave the test while the thread
  // is still joinable, and destroying such a thread ends the program.
  const bool waits = AwaitLockWaiters(1);
  EXPECT_TRUE(waits) << "the first lookup's query never waited for the table lock";

  auto [cancelled, cancel] = WithCancel(ctx_);
  // Cancelled before the second thread starts, so its query fails at once if the lookup gets as
  // far as sending it. Only waiting behind the first lookup could hold it up.
  cancel();
  std::atomic<bool> second_done{false};
  std::thread second([&, c = cancelled] {
    EXPECT_EQ(lookup(c), std::nullopt);
    second_done = true;
  });
  bool returned = false;
  // Polls for up to 6000 times 10 ms, about a minute, so a lookup that does queue gives a failed
  // check and not a hanging test.
  for (int i = 0; i < 6000 && !returned; i++) {
    returned = second_done.load();
    if (!returned) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(returned) << "the second lookup waited behind the first one's query";
  // The first query must still be waiting at this point. Otherwise the second lookup could have
  // returned merely because the first had finished.
  if (waits) { EXPECT_FALSE(first_done.load()); }

  // Has to come before the joins: the first thread waits for this lock, and joining it while the
  // lock is held would block for good.
  EXPECT_FALSE(lock->Rollback(ctx_));
  waiting.join();
  second.join();
  // Read only after the join, since the other thread writes it without any lock. The test created
  // no employee, so the released query finds none.
  EXPECT_EQ(first, std::nullopt);
}

}  // namespace
}  // namespace daze::auth
