// The authentication operations through the API chain: development mode,
// and broker mode over the test broker with the bearer middleware in front
// of everything but the steps of a login.
#include <gtest/gtest.h>

#include "api.h"
#include "api/auth/broker.h"
#include "domains/login/login.h"
#include "net/httpclient/httpclient.h"
#include "net/router/router.h"
#include "testlib/testbroker.h"

namespace daze::frame::test {
namespace {

// Drives the login, token, view and account operations through an in-process API chain, and checks
// the resulting statuses, details, redirects and database rows. The development-mode test uses the
// chain built by APITest, while BrokerAPITest rebuilds it around a broker-backed login service and
// a router that decides which routes need an access token. A login there runs in a fixed order:
// start a flow, visit the broker, call back with the state and code it hands out, then exchange
// the login code for a token pair. Most later calls carry that pair. The last test needs neither
// server nor database and checks the error table and the redirect helper directly.
std::string AuthText(const json::Value& v) { return json::Encode(v).value_or(""); }

// The claims a full administrator holds, as the exact JSON text the server encodes. Comparisons
// are textual, so the order of the entries and the absence of spaces count.
const std::string kAllWrite =
    R"(["backup:write","finance:write","people:write","projects:write","settings:write","worktime:write"])";

// The first half runs with `actor` unset, so requests come from the synthetic administrator. The
// second half sets it and the same chain answers for a real employee.
TEST_F(APITest, AuthenticationInDevelopmentMode) {
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    // In the form of Answer::brief: the status, followed by the detail for statuses from 400 up.
    const char* want;
  } cases[] = {
      {"POST", "/v1/auth/flows", R"({"provider":"google"})", "404 broker auth is not enabled"},
      {"GET", "/v1/auth/callback?state=s&code=c", "", "404 broker auth is not enabled"},
      {"POST", "/v1/auth/token", R"({"grantType":"authorization_code","code":"c"})", "404 broker auth is not enabled"},
      {"POST", "/v1/auth/logout", R"({"refreshToken":"r"})", "404 broker auth is not enabled"},
      // The synthetic administrator has no language of its own to keep.
      {"PATCH", "/v1/auth/me", R"({"uiLanguage":"en"})", "401 no authenticated principal"},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(c.method, c.target, c.body).brief(), c.want) << c.target;

  EXPECT_EQ(AuthText(Call("GET", "/v1/auth/config").body), R"({"mode":"off"})");
  Answer me = Call("GET", "/v1/auth/me");
  // Compared as whole text, so a field added to the principal, or one left out instead of sent as
  // null, fails here.
  EXPECT_EQ(AuthText(me.body), R"({"actualClaims":)" + kAllWrite + R"(,"claims":)" + kAllWrite +
                               R"(,"employeeId":"00000000-0000-0000-0000-000000000000","managesProjects":false,)"
                               R"("uiLanguage":null})");
  // A view is answered, never stored.
  Answer view = Call("POST", "/v1/auth/view", R"({"claims":["projects:read"]})");
  // Only `claims` narrows to the requested view; `actualClaims` keeps what the account really
  // holds.
  EXPECT_EQ(AuthText(view.body), R"({"principal":{"actualClaims":)" + kAllWrite +
                                 R"(,"claims":["projects:read"],"employeeId":"00000000-0000-0000-0000-000000000000",)"
                                 R"("managesProjects":false,"uiLanguage":null}})");

  // Acting as an employee who manages a project.
  std::string details = ids::New(), contact = ids::New();
  // The chain reads `actor` anew on each request, so assigning it switches the caller without
  // rebuilding the server. The employee row must exist under this id before the next call.
  actor = ids::New();
  // The rows go in from the bottom up: each of the next two names the id of the one inserted
  // before it.
  Exec("INSERT INTO contact_details (id, created_at, updated_at) VALUES ('" + details + "', now(), now())");
  Exec("INSERT INTO contact (id, last_name, contact_details_id, created_at, updated_at) VALUES ('" + contact +
       "', 'Lee', '" + details + "', now(), now())");
  Exec("INSERT INTO employee (id, contact_id, created_at, updated_at) VALUES ('" + *actor + "', '" + contact +
       "', now(), now())");
  // This project's manager_id is what turns managesProjects from false to true in the answer
  // below.
  Exec("INSERT INTO project (id, number, name, manager_id, created_at, updated_at) VALUES ('" + ids::New() +
       "', 'P-1', 'Site', '" + *actor + "', now(), now())");
  Answer changed = Call("PATCH", "/v1/auth/me", R"({"uiLanguage":"en"})");
  EXPECT_EQ(changed.status, 200) << AuthText(changed.body);
  EXPECT_EQ(changed.body.Get("uiLanguage").string_or(""), "en");
  EXPECT_EQ(changed.body.Get("employeeId").string_or(""), *actor);
  EXPECT_EQ(changed.body.Get("managesProjects").as_bool(), true);
  // Read from the table as well, since the answer alone would not show that the language was
  // stored.
  EXPECT_EQ(Scalar("SELECT ui_language FROM employee WHERE id = '" + *actor + "'"), "en");
}

// One broker for the binary (making its keys takes a while).
class BrokerAPITest : public APITest {
 protected:
  // The base class first builds a development-mode server, which BuildBroker then replaces over
  // the same database. The broker outlives a single test, so its identity and mode are set again
  // here; otherwise a test would start with whatever the previous one left.
  void SetUp() override {
    APITest::SetUp();
    broker_ = testbroker::Shared();
    ASSERT_NE(broker_, nullptr);
    ASSERT_TRUE(
        broker_->Control(json::Object{{"identity", testbroker::Person("g-1", "ann@firm.example")}, {"mode", "rs256"}})
            .ok());
    BuildBroker(conf::Defaults<processconfig::Config>());
  }

  // Can be called again within a test to change the configuration, as the read-only test does. The
  // chain and the router are replaced before the server, so handlers over the old server are let
  // go first. The database stays, and with it the accounts already admitted.
  void BuildBroker(processconfig::Config cfg) {
    chain_ = nullptr;
    mux_ = std::make_unique<router::Router>();
    server_ = assembly::NewWithOptions(*pool_, "broker", blob::Store("blobs"), std::move(cfg));
    auth::BrokerConfig bc;
    bc.Enabled = true;
    bc.Issuer = broker_->issuer();
    bc.JWKSURI = broker_->URL("/jwks");
    bc.Audience = broker_->audience();
    bc.AuthorizeURL = broker_->URL("/authorize");
    bc.TokenURL = broker_->URL("/token");
    bc.CallbackURL = "https://office.example/v1/auth/callback";
    bc.Providers = {"google"};
    // The address of the identity set in SetUp. This is how the first login gets in although the
    // fresh database has no employee for it.
    bc.SignupAdminEmail = "ann@firm.example";
    // Signer and verifier must share this secret, or the bearer middleware would refuse the tokens
    // the service issues.
    const std::string secret(32, 's');
    auto signer = auth::NewAccessSigner(secret, {});
    auto verifier = auth::NewAccessVerifier(secret);
    ASSERT_TRUE(signer.ok() && verifier.ok());
    auto svc = auth::NewService(Context::Background(), *pool_, std::make_shared<const auth::AccessSigner>(*signer),
                                nullptr, std::nullopt, bc, server_->AdmissionStaffing);
    ASSERT_TRUE(svc.ok()) << svc.error().message();
    // Set before the handler is built below, so that the API is assembled over a server that
    // already has its login service.
    server_->Broker = *svc;
    http::Handler api = HandlerForServer(*server_);
    // Everything under /v1/ passes the bearer middleware unless a more specific pattern takes it.
    mux_->MustHandle("/v1/", auth::BearerMiddleware(std::make_shared<const auth::AccessVerifier>(*verifier),
                                                    std::make_shared<const auth::AccessResolver>(*pool_))(api));
    // These three lead to the same API without the middleware, because a caller has no access
    // token until the token step has answered. Logout, view and me are not among them and need a
    // bearer token.
    for (const char* pattern : {"POST /v1/auth/flows", "GET /v1/auth/callback", "POST /v1/auth/token"}) {
      mux_->MustHandle(pattern, api);
    }
    chain_ = mux_->AsHandler();
  }

  // A started flow: its state, and the broker's callback target (path and
  // query) after the browser's visit there.
  std::pair<std::string, std::string> Start(const std::string& app = "") {
    // With `app` empty the flow has no redirect target, and the callback later answers in JSON
    // instead of redirecting. The checks here are EXPECTs because ASSERT can only be used in
    // functions returning void.
    Answer flow =
        Call("POST", "/v1/auth/flows",
             app.empty() ? R"({"provider":"google"})" : R"({"provider":"google","redirectUri":")" + app + "\"}");
    EXPECT_EQ(flow.status, 200) << AuthText(flow.body);
    // A real HTTP request to the test broker, unlike the in-process calls. The 302 itself is
    // wanted: its Location holds the callback address with the state and code.
    auto sent =
        httpclient::Client().Get(Context::Background(), std::string(flow.body.Get("authorizationUrl").string_or("")));
    EXPECT_TRUE(sent.ok() && sent->status == 302);
    if (!sent.ok()) return {};
    std::string back(sent->Header("Location"));
    const std::string prefix = "https://office.example";
    EXPECT_TRUE(back.starts_with(prefix)) << back;
    return {std::string(flow.body.Get("state").string_or("")), back.substr(prefix.size())};
  }

  // A whole login to a token pair.
  Answer Login() {
    // Started without an app, so the callback answers 200 with the login code in its body. That
    // code, not the one in the callback's query, is what the token step takes.
    Answer code = Call("GET", Start().second);
    EXPECT_EQ(code.status, 200) << AuthText(code.body);
    return Call("POST", "/v1/auth/token",
                AuthText(json::Object{{"grantType", "authorization_code"}, {"code", code.body.Get("code")}}));
  }

  // `pair` may be any answer carrying an accessToken, so the result of a view serves as well as
  // that of a login.
  Answer As(const Answer& pair, const std::string& method, const std::string& target, const std::string& body) {
    return Call(method, target, body,
                {{"Authorization", "Bearer " + std::string(pair.body.Get("accessToken").string_or(""))}});
  }

  // Empty when the answer has no refresh token.
  static std::string Refresh(const Answer& pair) { return std::string(pair.body.Get("refreshToken").string_or("")); }

  // What a table row compares: the status, the detail of a problem, the
  // redirect target.
  static std::string Seen(const Answer& a) { return a.brief() + (a.location.empty() ? "" : " " + a.location); }

  // Shared by the tests of the binary and not owned by the fixture.
  testbroker::Broker* broker_ = nullptr;
  // Holds the routes behind `chain_` and is made anew by BuildBroker.
  std::unique_ptr<router::Router> mux_;
};

// The rows build on one another: states are spent, tokens rotated and the account changed on the
// way, so their order matters. They are compared together at the end, so one mismatch does not
// hide the others.
TEST_F(BrokerAPITest, Refusals) {
  // One text for every used-up credential: a login state called back twice and a refresh token
  // presented twice read the same to the client.
  const std::string spent = "400 the login code or refresh token is invalid, expired or already used";
  struct Row {
    std::string what;
    std::string seen;
    std::string want;
  };
  std::vector<Row> rows;
  auto row = [&](std::string what, const Answer& a, std::string want) {
    rows.push_back({std::move(what), Seen(a), std::move(want)});
  };

  row("a provider not enabled", Call("POST", "/v1/auth/flows", R"({"provider":"microsoft"})"),
      "400 unsupported provider");
  row("a foreign origin",
      Call("POST", "/v1/auth/flows", R"({"provider":"google","redirectUri":"https://evil.example/x"})"),
      "400 redirectUri is not allowed");
  // Start supplies a genuine state, but its callback target is left unused; the test writes its
  // own query to play a provider that refused. The row also sends a code, and the error still
  // wins.
  const std::string denied_app = Start("nuvapp://login").first;
  row("denied, with app", Call("GET", "/v1/auth/callback?state=" + denied_app + "&error=access_denied&code=c"),
      "302 nuvapp://login?error=access_denied");
  const std::string denied = Start().first;
  row("denied, no app", Call("GET", "/v1/auth/callback?state=" + denied + "&error=access_denied"),
      "403 login was denied at the provider");
  // The denial above already consumed this state, so it fails even though a code comes with it
  // now.
  row("denied state again", Call("GET", "/v1/auth/callback?state=" + denied + "&code=c"), spent);
  const std::string no_code_app = Start("nuvapp://login").first;
  row("no code, with app", Call("GET", "/v1/auth/callback?state=" + no_code_app),
      "302 nuvapp://login?error=missing_code");
  const std::string no_code = Start().first;
  row("no code, no app", Call("GET", "/v1/auth/callback?state=" + no_code), "400 missing broker code");
  // A missing field and, in the next row, an empty one are refused alike.
  row("refresh grant without token", Call("POST", "/v1/auth/token", R"({"grantType":"refresh_token"})"),
      "400 missing refreshToken");
  row("code grant without code", Call("POST", "/v1/auth/token", R"({"grantType":"authorization_code","code":""})"),
      "400 missing code");

  Answer first = Login();
  ASSERT_EQ(first.status, 200) << AuthText(first.body);
  // Built once and sent twice, so the second request repeats exactly the token that the first one
  // used up.
  const std::string refresh = AuthText(json::Object{{"grantType", "refresh_token"}, {"refreshToken", Refresh(first)}});
  row("a refresh", Call("POST", "/v1/auth/token", refresh), "200");
  row("the same refresh again", Call("POST", "/v1/auth/token", refresh), spent);

  // A new login, because the first pair's refresh token has been spent.
  Answer pair = Login();
  ASSERT_EQ(pair.status, 200) << AuthText(pair.body);
  // Logging out an unknown token succeeds quietly and leaves the pair's own refresh token usable,
  // which the view further down relies on.
  row("logout of a token never issued", As(pair, "POST", "/v1/auth/logout", R"({"refreshToken":"never"})"), "204");
  // Unlike development mode, a view here needs the refresh token along with the claims.
  row("a view without refresh token", As(pair, "POST", "/v1/auth/view", R"({"claims":["projects:read"]})"),
      "400 missing refreshToken");
  Answer lang = As(pair, "PATCH", "/v1/auth/me", R"({"uiLanguage":"en"})");
  row("a language", lang, "200");
  EXPECT_EQ(lang.body.Get("uiLanguage").string_or(""), "en");

  // An empty view is the account's full claims, and so is the answer.
  Answer full =
      As(pair, "POST", "/v1/auth/view", AuthText(json::Object{{"claims", json::Array{}}, {"refreshToken", Refresh(pair)}}));
  row("an empty view", full, "200");
  EXPECT_EQ(AuthText(full.body.Get("principal").Get("claims")), kAllWrite);
  // The view answers with tokens of its own, and the next request uses those instead of the pair
  // from the login.
  EXPECT_LE(full.body.Get("expiresIn").as_int64().value_or(0), 899);
  EXPECT_EQ(full.body.Get("tokenType").string_or(""), "Bearer");

  // The subject joins the provider and the broker's identity: "google" and "g-1" give
  // "google:g-1".
  std::string ann = Scalar("SELECT employee_id FROM auth_identity WHERE subject = 'google:g-1'");
  // Changed behind the server's back: the account held finance:write until now, so the refusal
  // below shows that the view is measured against the current row and not against the claims at
  // login.
  Exec("UPDATE employee SET claims = '{finance:read}' WHERE id = '" + ann + "'");
  row("a view above the held claims",
      As(full, "POST", "/v1/auth/view",
         AuthText(json::Object{{"claims", json::Array{"finance:write"}}, {"refreshToken", Refresh(full)}})),
      "403 the requested view exceeds the claims the account holds");

  // What the broker's sign-in may end in.
  ASSERT_TRUE(broker_->Control(json::Object{{"identity", testbroker::Person("g-2", "bob@elsewhere.example")}}).ok());
  // This address is not the signup administrator's and no employee was made for it, so a valid
  // assertion alone does not admit it.
  row("an identity nobody let in", Call("GET", Start().second), "403 this account is not permitted to join");
  ASSERT_TRUE(
      broker_->Control(json::Object{{"identity", testbroker::Person("g-1", "ann@firm.example")}, {"mode", "expired"}})
          .ok());
  row("an expired assertion", Call("GET", Start().second), "400 the broker assertion could not be verified");
  // Only the mode goes back to normal. The last row needs g-1 to remain the identity, so that the
  // sign-in reaches the deactivated account.
  ASSERT_TRUE(broker_->Control(json::Object{{"mode", "rs256"}}).ok());
  // Comes last because no further login of this account can succeed after it.
  Exec("UPDATE employee SET deleted_at = now() WHERE id = '" + ann + "'");
  row("a deactivated account", Call("GET", Start().second), "403 account deactivated");

  for (const Row& r : rows) EXPECT_EQ(r.seen, r.want) << r.what;
}

// Starting a flow and exchanging the code are POSTs too, yet Login has to succeed on this
// instance; the other writes are refused and reading still works.
TEST_F(BrokerAPITest, AReadOnlyInstanceLetsOnlyTheLoginThrough) {
  processconfig::Config cfg = conf::Defaults<processconfig::Config>();
  cfg.server.read_only = true;
  BuildBroker(cfg);
  Answer pair = Login();
  ASSERT_EQ(pair.status, 200) << AuthText(pair.body);
  const std::string refused = "403 this instance serves a snapshot and accepts no writes";
  EXPECT_EQ(As(pair, "PATCH", "/v1/auth/me", R"({"uiLanguage":"en"})").brief(), refused);
  // This body lacks the refresh token, which would otherwise give a 400. The 403 shows that the
  // read-only refusal comes before that check.
  EXPECT_EQ(As(pair, "POST", "/v1/auth/view", R"({"claims":[]})").brief(), refused);
  EXPECT_EQ(As(pair, "POST", "/v1/auth/logout", AuthText(json::Object{{"refreshToken", Refresh(pair)}})).brief(), refused);
  EXPECT_EQ(As(pair, "GET", "/v1/auth/me", "").status, 200);
}

// Calls the mapping and the helper directly, without a fixture. The wrapped row checks that an
// error is still recognized under added context, and the plain "connection lost" that an
// unregistered error becomes a 500.
TEST(AuthAnswers, BrokerProblemsAndRedirectTargets) {
  ASSERT_FALSE(assembly::RegisterTables());  // the process's error table, as every server has it
  struct Problem {
    Error err;
    std::string want;
  } problems[] = {
      {auth::ErrUnknownLoginFlow, "400 invalid_grant"},
      {Wrap(auth::ErrInvalidGrant, "exchange"), "400 invalid_grant"},
      {auth::ErrRefreshTokenReuse, "400 invalid_grant"},
      {auth::ErrIdentityNotAdmitted, "403 forbidden this account is not permitted to join"},
      {auth::ErrPrincipalDisabled, "403 forbidden account deactivated"},
      {auth::ErrInvalidToken, "400 invalid_assertion"},
      {auth::ErrInvalidClaims, "400 invalid_assertion"},
      {auth::ErrRedirectURINotAllowed, "500 internal_error"},
      {Error::New("connection lost"), "500 internal_error"},
  };
  for (const Problem& p : problems) {
    problem::Problem got = problem::FromTagged(p.err);
    std::string seen = std::to_string(got.status) + " " + got.code;
    // The detail is compared only for the forbidden answers; the other rows settle for status and
    // code.
    if (got.code == "forbidden") seen += " " + got.detail;
    EXPECT_EQ(seen, p.want) << p.err.message();
  }

  // The parameter goes after the existing query, with the space encoded as "+". A parameter of the
  // same name is replaced, not repeated, and the fragment stays last: "?code=old&b=2#top" becomes
  // "?b=2&code=x+y#top". An address that cannot be parsed, such as the one with an unclosed
  // bracket, comes back unchanged.
  struct Target {
    const char* url;
    const char* want;
  } targets[] = {
      {"nuvapp://login?a=1", "nuvapp://login?a=1&code=x+y"},
      {"nuvapp://login?code=old&b=2#top", "nuvapp://login?b=2&code=x+y#top"},
      {"http://127.0.0.1:8080/done", "http://127.0.0.1:8080/done?code=x+y"},
      {"http://[::1", "http://[::1"},
  };
  for (const Target& t : targets) EXPECT_EQ(login::appendQueryParam(t.url, "code", "x y"), t.want) << t.url;
}

}  // namespace
}  // namespace daze::frame::test
