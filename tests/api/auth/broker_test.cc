// Assertions, the code exchange and a whole login flow against the test
// broker (a separate Python program with its own JWT implementation).
#include <gtest/gtest.h>

#include <thread>

#include "../../domains/login/fixture.h"
#include "api/auth/broker.h"
#include "domains/staff/staffstore/staffstore.h"
#include "net/http/http.h"
#include "testlib/testbroker.h"

namespace daze::auth {
namespace {

using namespace std::chrono_literals;

// Fills the struct directly instead of going through ParseBrokerConfig, so the checks on settings
// do not apply to the broker's URLs. Provider names have to be lowercase here, since nothing
// normalises them.
BrokerConfig Config(const testbroker::Broker& b) {
  BrokerConfig cfg;
  cfg.Enabled = true;
  cfg.Issuer = b.issuer();
  cfg.JWKSURI = b.URL("/jwks");
  cfg.Audience = b.audience();
  cfg.AuthorizeURL = b.URL("/authorize");
  cfg.TokenURL = b.URL("/token");
  cfg.CallbackURL = "https://office.example/v1/auth/callback";
  cfg.Providers = {"google", "microsoft"};
  return cfg;
}

class Broker : public ::testing::Test {
 protected:
  void SetUp() override {
    broker_ = testbroker::Shared();
    // A fatal failure in SetUp keeps the test body from running, so the tests may use broker_
    // without checking it.
    ASSERT_NE(broker_, nullptr);
  }

  // The qualification is required: inside the class the member hides the free function of the same
  // name, and the member takes no argument.
  BrokerConfig Config() const { return auth::Config(*broker_); }

  // A validator whose key-set spacing runs on `*clock`.
  AssertionValidator Validator(std::shared_ptr<Clock::time_point> clock) const {
    auto v = NewAssertionValidator(Context::Background(), Config());
    EXPECT_TRUE(v.ok()) << v.error().message();
    // The lambda holds its own shared_ptr, so the time point lives as long as the validator needs
    // it, while the test moves time by writing through its copy.
    v->SetClock(nullptr, [clock] { return *clock; });
    return *v;
  }

  // Counts what the shared broker has served so far, whoever asked, so tests compare against a
  // value read beforehand. A missing or non-integer counter gives -1.
  int64_t KeySetFetches() const {
    auto s = broker_->Stats();
    EXPECT_TRUE(s.ok()) << s.error().message();
    return s.ok() ? s->Get("jwks_fetches").as_int64().value_or(-1) : -1;
  }

  // Starts from one fixed person and overwrites the named members. Identity({{"sub", ""}})
  // therefore differs from a good identity in its subject alone, and a refusal can be put down to
  // that.
  static json::Value Identity(std::initializer_list<json::Member> changes = {}) {
    json::Value v = testbroker::Person("g-1", "ann@firm.example");
    for (const json::Member& m : changes) v.Set(m.key, m.value);
    return v;
  }

  testbroker::Broker* broker_ = nullptr;
};

TEST_F(Broker, AssertionsVerifyOnlyAsSigned) {
  // This time point is never moved, so the ten-second spacing of key-set fetches does not run out
  // during the test.
  AssertionValidator v = Validator(std::make_shared<Clock::time_point>(Clock::now()));
  auto good = broker_->Assertion(Identity({{"provider", " Microsoft "}, {"email", " Ann@Firm.Example "},
                                           {"name", "  Ann Lee "}, {"tid", " Tenant-A "}, {"hd", " Firm.Example "}}));
  ASSERT_TRUE(good.ok()) << good.error().message();
  auto id = v.Validate(Context::Background(), *good);
  ASSERT_TRUE(id.ok()) << id.error().message();
  // The fields are cleaned differently. Provider, email and hosted domain are trimmed and
  // lowercased; the name and the tenant ID are trimmed but keep their case, so " Tenant-A "
  // becomes "Tenant-A".
  EXPECT_EQ(id->Provider, "microsoft");
  EXPECT_EQ(id->Issuer, broker_->issuer());
  EXPECT_EQ(id->Subject, "g-1");
  EXPECT_EQ(id->Email, "ann@firm.example");
  EXPECT_TRUE(id->EmailVerified);
  EXPECT_EQ(id->Name, "Ann Lee");
  EXPECT_EQ(id->EntraTenantID, "Tenant-A");
  EXPECT_EQ(id->HostedDomain, "firm.example");
  // The audience claim of a JWT may be one string or an array; an array that holds this server is
  // accepted too.
  auto listed = v.Validate(Context::Background(), broker_->Assertion(Identity(), "audience-list").value());
  EXPECT_TRUE(listed.ok()) << listed.error().message();

  // Each refused for its own reason; the 1024-bit key is published but never
  // taken into the key set.
  struct Refused {
    // Tells the broker how to make the assertion. The identity is the same good one throughout, so
    // the mode alone causes the refusal.
    const char* mode;
    const char* detail;
  } refused[] = {
      {"es256", R"(unexpected signature algorithm "ES256")"},
      {"none", R"(unexpected signature algorithm "none")"},
      {"hs256-public", R"(unexpected signature algorithm "HS256")"},
      {"unknown-key", R"(no key "unpublished" in the broker's key set)"},
      {"weak-key", R"(no key "weak" in the broker's key set)"},
      {"expired", "token is expired"},
      {"nbf-ahead", "token not valid yet"},
      {"other-issuer", R"(issuer "https://other-broker.example" is not the broker)"},
      {"other-audience", "audience does not hold this server"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.mode);
    auto token = broker_->Assertion(Identity(), r.mode);
    // Issuing has to succeed first, otherwise a broker error could pass for a refusal by the
    // validator.
    ASSERT_TRUE(token.ok()) << token.error().message();
    auto bad = v.Validate(Context::Background(), *token);
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(Is(bad.error(), ErrInvalidToken));
    EXPECT_EQ(bad.error().message(), std::string("auth: invalid token: ") + r.detail);
  }
  // Malformed input gives the same sentinel as a bad signature. The cases are an empty string, a
  // single part, three parts that do not decode to a token, and four parts. Their texts are not
  // pinned down.
  for (const char* garbage : {"", "abc", "a.b.c", "a.b.c.d"}) {
    auto bad = v.Validate(Context::Background(), garbage);
    EXPECT_TRUE(!bad.ok() && Is(bad.error(), ErrInvalidToken)) << garbage;
  }

  // These assertions are properly signed, so they get past the token checks and fail on content,
  // with ErrInvalidClaims instead of ErrInvalidToken. The string "true" is not converted to a
  // boolean, and an empty subject counts as missing.
  struct Case {
    json::Value identity;
    const char* message;
  } claims[] = {
      {Identity({{"provider", "github"}}), R"(auth: invalid claims: assertion has unknown provider "github")"},
      {Identity({{"sub", ""}}), "auth: invalid claims: assertion missing subject"},
      {Identity({{"email_verified", "true"}}), "auth: invalid claims: email_verified is not a boolean"},
  };
  for (const Case& c : claims) {
    SCOPED_TRACE(c.message);
    auto bad = v.Validate(Context::Background(), broker_->Assertion(c.identity).value());
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(Is(bad.error(), ErrInvalidClaims));
    EXPECT_EQ(bad.error().message(), c.message);
  }
}

TEST_F(Broker, RotatedKeysAreFetchedOncePerTenSeconds) {
  // Shared with the validator and moved by hand below, so the test crosses the ten-second limit
  // without sleeping.
  auto clock = std::make_shared<Clock::time_point>(Clock::now());
  AssertionValidator v = Validator(clock);
  // Read after the validator is built. The first validation then adds one, which shows that
  // construction does not load the key set.
  int64_t before = KeySetFetches();
  ASSERT_TRUE(v.Validate(Context::Background(), broker_->Assertion(Identity()).value()).ok());
  EXPECT_EQ(KeySetFetches(), before + 1);  // first use

  ASSERT_TRUE(broker_->Control(json::Object{{"rotate", true}}).ok());
  // Signed with the new key, which the validator's cached set does not hold yet.
  std::string rotated = broker_->Assertion(Identity()).value();
  // The clock has not moved since the first fetch, so the unknown key leads to a refusal and not
  // to another request.
  auto early = v.Validate(Context::Background(), rotated);
  ASSERT_FALSE(early.ok());
  EXPECT_TRUE(Is(early.error(), ErrInvalidToken)) << early.error().message();
  EXPECT_EQ(KeySetFetches(), before + 1);  // within 10 s of the last fetch

  *clock += 10s;
  // Callers that find the key unknown at once share one fetch.
  std::vector<std::thread> threads;
  // Six threads add to it. Results are counted here and checked after the joins, in the test's own
  // thread.
  std::atomic<int> ok{0};
  for (int i = 0; i < 6; i++) {
    threads.emplace_back([&] { ok += v.Validate(Context::Background(), rotated).ok() ? 1 : 0; });
  }
  // The threads refer to locals of this test by reference, so they must end before the count is
  // read and before those locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 6);
  EXPECT_EQ(KeySetFetches(), before + 2);
  // Known keys need no fetch, the previous one included.
  EXPECT_TRUE(v.Validate(Context::Background(), broker_->Assertion(Identity()).value()).ok());
  EXPECT_EQ(KeySetFetches(), before + 2);

  // The key of this assertion is already cached and no fetch is due, so ErrCanceled shows that
  // Validate looks at the context even when it needs no network.
  auto [ended, cancel] = WithCancel(Context::Background());
  cancel();
  auto canceled = v.Validate(ended, rotated);
  EXPECT_TRUE(!canceled.ok() && Is(canceled.error(), ErrCanceled));
  // Only jwksUri is missing, but this check names its three required fields together, unlike the
  // parser, which reports a single key.
  auto missing = NewAssertionValidator(Context::Background(), BrokerConfig{.Issuer = "x", .Audience = "y"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "auth: invalid config: broker config missing issuer, jwksUri or audience");
}

TEST_F(Broker, ExchangeFailures) {
  HTTPBrokerClient client(broker_->URL("/token"));
  struct Case {
    // A canned answer serves one exchange. The last row sets none and still reaches the broker's
    // own check of the code, so it depends on "huge" having been used up by the row before.
    const char* token_response;  // nullptr: the broker checks the code
    // Status 200 without an assertion is a refusal as well. The broker's own error text is passed
    // on when it sends one, and the status is named otherwise.
    const char* message;
  } cases[] = {
      {"no-assertion", "auth: invalid grant: broker rejected code: status 200"},
      {"error-400", "auth: invalid grant: broker rejected code: code expired at the broker"},
      {"html-502", "auth: invalid grant: broker response was not JSON (status 502)"},
      {"huge", "auth: invalid grant: broker response was not JSON (status 200)"},
      {nullptr, "auth: invalid grant: broker rejected code: unknown code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    if (c.token_response) {
      ASSERT_TRUE(broker_->Control(json::Object{{"token_response", c.token_response}}).ok());
    }
    auto res = client.Exchange(Context::Background(), "no-such-code", "verifier", "https://office.example/cb");
    ASSERT_FALSE(res.ok());
    EXPECT_TRUE(Is(res.error(), ErrInvalidGrant));
    EXPECT_EQ(res.error().message(), c.message);
  }

  // Transport failures carry no sentinel; a request that cannot be built
  // comes back as it is.
  HTTPBrokerClient nowhere("http://127.0.0.1:1/token");
  // The connection to port 1 on loopback is expected to fail. The error is not an auth error, so
  // callers can tell an unreachable broker from a rejected code.
  auto down = nowhere.Exchange(Context::Background(), "c", "v", "r");
  ASSERT_FALSE(down.ok());
  EXPECT_FALSE(IsAuthError(down.error()));
  EXPECT_TRUE(down.error().message().starts_with("auth: broker exchange failed: ")) << down.error().message();
  auto ftp = HTTPBrokerClient("ftp://127.0.0.1/token").Exchange(Context::Background(), "c", "v", "r");
  ASSERT_FALSE(ftp.ok());
  // The ftp scheme is refused by the HTTP client itself, so its sentinel arrives without the auth
  // prefix.
  EXPECT_TRUE(Is(ftp.error(), httpclient::ErrBadRequest));
  EXPECT_FALSE(ftp.error().message().starts_with("auth:"));
}

using BrokerFlow = querytest::QueriesTest;

// Plays the server, the browser and the app in turn: start a flow, visit the broker, consume the
// state, exchange the code, validate the assertion. It runs on the database fixture because
// FlowStore works through the pool.
TEST_F(BrokerFlow, FromStartToVerifiedIdentity) {
  testbroker::Broker* broker = testbroker::Shared();
  ASSERT_NE(broker, nullptr);
  BrokerConfig cfg = Config(*broker);
  FlowStore flows(*pool_, cfg);
  auto validator = NewAssertionValidator(ctx_, cfg);
  ASSERT_TRUE(validator.ok());
  HTTPBrokerClient exchanger(cfg.TokenURL);
  // Set once for the three cases. The capitals in the email are there to be lowercased by the
  // validator.
  ASSERT_TRUE(broker->Control(json::Object{{"identity", json::Object{{"sub", "g-77"},
                                                                       {"provider", "google"},
                                                                       {"email", "Eve@Firm.Example"},
                                                                       {"email_verified", true},
                                                                       {"hd", "firm.example"}}}})
                  .ok());

  struct Case {
    const char* what;
    bool wrong_verifier;
    const char* redirect;  // nullptr: the callback
    const char* message;   // nullptr: success
  } cases[] = {
      {"the flow's own verifier and callback", false, nullptr, nullptr},
      {"another verifier", true, nullptr, "auth: invalid grant: broker rejected code: code_verifier does not match"},
      {"another redirect", false, "https://evil.example/cb",
       "auth: invalid grant: broker rejected code: redirect_uri mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a flow of its own, since both the state and the code can be used once.
    auto started = flows.Start(ctx_, "google", cfg.CallbackURL, "nuvapp://login/done");
    ASSERT_TRUE(started.ok()) << started.error().message();
    // The browser's visit at the broker: an answer that sends it back.
    auto sent = httpclient::Client().Get(ctx_, started->AuthorizationURL);
    ASSERT_TRUE(sent.ok()) << sent.error().message();
    // The 302 itself must come back: the client has to hand over the redirect instead of following
    // it, as the Location header carries the state and the code.
    ASSERT_EQ(sent->status, 302) << sent->body;
    auto back = httpclient::ParseURL(sent->Header("Location"));
    ASSERT_TRUE(back.ok());
    // Origin and path leave out the query, which the broker has added to the callback URL.
    EXPECT_EQ(back->Origin() + back->path, cfg.CallbackURL);
    http::Query q = http::Query::Parse(back->query.value_or(""));
    EXPECT_EQ(q.Get("state"), started->State);

    // The verifier comes from the stored flow. It does not travel in the browser's redirect, so
    // the state is what leads back to it.
    auto flow = flows.Consume(ctx_, q.Get("state"));
    ASSERT_TRUE(flow.ok()) << flow.error().message();
    EXPECT_EQ(flow->Provider, "google");
    EXPECT_EQ(flow->AppRedirectURI, "nuvapp://login/done");
    // One extra character is enough to break the match with the challenge given to the broker at
    // the start of the flow.
    std::string verifier = c.wrong_verifier ? flow->CodeVerifier + "x" : flow->CodeVerifier;
    auto assertion = exchanger.Exchange(ctx_, q.Get("code"), verifier, c.redirect ? c.redirect : cfg.CallbackURL);
    if (c.message) {
      ASSERT_FALSE(assertion.ok());
      EXPECT_EQ(assertion.error().message(), c.message);
      // The refused cases end here; the steps below need an assertion.
      continue;
    }
    ASSERT_TRUE(assertion.ok()) << assertion.error().message();
    auto id = validator->Validate(ctx_, *assertion);
    ASSERT_TRUE(id.ok()) << id.error().message();
    EXPECT_EQ(id->IdentitySubject(), "google:g-77");
    EXPECT_EQ(id->Email, "eve@firm.example");
    EXPECT_EQ(id->HostedDomain, "firm.example");
    // A code is good for one exchange.
    auto again = exchanger.Exchange(ctx_, q.Get("code"), flow->CodeVerifier, cfg.CallbackURL);
    // Verifier and callback are both right this time, so the refusal comes from the spent code.
    EXPECT_TRUE(!again.ok() && Is(again.error(), ErrInvalidGrant));
  }
}


// The login service over the test broker: the order of its steps and what
// a failure at each leaves behind.
class BrokerService : public querytest::QueriesTest {
 protected:
  // Overrides the base SetUp, so that one has to be called explicitly, and first, to prepare the
  // database. The identity and mode are set again for each test because the broker is shared and
  // keeps what earlier tests told it.
  void SetUp() override {
    QueriesTest::SetUp();
    broker_ = testbroker::Shared();
    ASSERT_NE(broker_, nullptr);
    ASSERT_TRUE(broker_->Control(json::Object{{"identity", testbroker::Person("g-1", "ann@firm.example")},
                                              {"mode", "rs256"}})
                    .ok());
  }

  BrokerConfig Cfg(std::vector<std::string> origins = {}) const {
    BrokerConfig cfg = Config(*broker_);
    // The same address as the identity set in SetUp, so this person's first login is admitted as
    // the administrator.
    cfg.SignupAdminEmail = "ann@firm.example";
    cfg.AllowedRedirectOrigins = std::move(origins);
    return cfg;
  }

  // Services made in one test share its database, so a flow started by one can be completed by
  // another. On failure it returns null, which the tests check before use.
  std::shared_ptr<Service> Make(BrokerConfig cfg) {
    auto signer = NewAccessSigner(std::string(32, 'k'), {});
    EXPECT_TRUE(signer.ok());
    auto s = NewService(ctx_, *pool_, std::make_shared<const AccessSigner>(*signer), nullptr, std::nullopt,
                        std::move(cfg), staffstore::AdmissionStaffing());
    EXPECT_TRUE(s.ok()) << s.error().message();
    return s.ok() ? *s : nullptr;
  }

  // The browser's visit at the broker: the code it comes back with.
  std::string Visit(const StartedFlow& flow) {
    // Expectations here do not end the test, because a fatal assertion needs a void function. A
    // failed visit therefore yields an empty code.
    auto sent = httpclient::Client().Get(ctx_, flow.AuthorizationURL);
    EXPECT_TRUE(sent.ok() && sent->status == 302);
    if (!sent.ok()) return "";
    auto back = httpclient::ParseURL(sent->Header("Location"));
    EXPECT_TRUE(back.ok());
    return back.ok() ? std::string(http::Query::Parse(back->query.value_or("")).Get("code")) : "";
  }

  // A started flow and the broker's code for it.
  std::pair<std::string, std::string> Started(const Service& s, std::string_view provider = "google",
                                              std::string_view app = "") {
    auto started = s.StartLogin(ctx_, provider, app);
    EXPECT_TRUE(started.ok()) << started.error().message();
    if (!started.ok()) return {};
    // State first, code second, the order CompleteCallback takes them in.
    return {started->State, Visit(*started)};
  }

  testbroker::Broker* broker_ = nullptr;
};

TEST_F(BrokerService, RefusalsAndWhatTheyLeaveBehind) {
  BrokerConfig both = Cfg();
  both.Providers = {"google", "microsoft"};
  auto svc = Make(both);
  ASSERT_NE(svc, nullptr);

  // Provider names are exact.
  auto capital = svc->StartLogin(ctx_, "Google", "");
  ASSERT_FALSE(capital.ok());
  EXPECT_EQ(capital.error().message(), "auth: invalid config: unknown provider \"Google\"");

  // A code the broker refuses spends the state all the same.
  auto [state, code] = Started(*svc);
  // Applies to the next exchange alone, so the second attempt below is not refused because of it.
  ASSERT_TRUE(broker_->Control(json::Object{{"token_response", "error-400"}}).ok());
  auto refused = svc->CompleteCallback(ctx_, state, code);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(Is(refused.error(), ErrInvalidGrant)) << refused.error().message();
  auto again = svc->CompleteCallback(ctx_, state, code);
  ASSERT_FALSE(again.ok());
  // The error changes from invalid grant to unknown flow: the state is consumed before the code is
  // sent to the broker, and a failed exchange does not bring it back.
  EXPECT_TRUE(Is(again.error(), ErrUnknownLoginFlow)) << again.error().message();

  // An assertion of another provider than the flow's admits nobody.
  auto [ms_state, ms_code] = Started(*svc, "microsoft");
  // The broker still answers with the google identity from SetUp, although this flow was started
  // for microsoft.
  auto mismatch = svc->CompleteCallback(ctx_, ms_state, ms_code);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().message(), "auth: invalid token: assertion provider \"google\" does not match flow");
  // The provider is compared before admission, so no identity row has been written.
  EXPECT_EQ(Scalar("SELECT count(*) FROM auth_identity"), "0");

  // An abort spends the flow and names its app; an unknown state names none.
  auto aborted = svc->StartLogin(ctx_, "google", "nuvapp://login");
  ASSERT_TRUE(aborted.ok());
  EXPECT_EQ(svc->AbortCallback(ctx_, aborted->State), "nuvapp://login");
  auto after_abort = svc->CompleteCallback(ctx_, aborted->State, "c");
  EXPECT_TRUE(!after_abort.ok() && Is(after_abort.error(), ErrUnknownLoginFlow));
  // An empty result is the answer for an unknown state, not an error.
  EXPECT_EQ(svc->AbortCallback(ctx_, "never-started"), "");
}

TEST_F(BrokerService, AdmissionStaysWhenTheLoginCodeFails) {
  auto svc = Make(Cfg());
  ASSERT_NE(svc, nullptr);
  // The trigger fails the insert of the login code and nothing before it, which isolates the last
  // step of the callback.
  Exec("CREATE FUNCTION refuse_login_code() RETURNS trigger LANGUAGE plpgsql AS "
       "$$ BEGIN RAISE EXCEPTION 'login codes refused'; END $$");
  Exec("CREATE TRIGGER refuse BEFORE INSERT ON auth_login_code FOR EACH ROW EXECUTE FUNCTION refuse_login_code()");
  auto [state, code] = Started(*svc);
  auto failed = svc->CompleteCallback(ctx_, state, code);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message().find("login codes refused"), std::string::npos) << failed.error().message();
  // The identity row outlives the failure, so admission is committed separately from the login
  // code. The subject is stored as provider, colon, broker subject.
  EXPECT_EQ(Scalar("SELECT count(*) FROM auth_identity WHERE subject = 'google:g-1'"), "1");
  // Taken after the failed attempt, to be compared once the same person has logged in again.
  std::string employees = Scalar("SELECT count(*) FROM employee");

  Exec("DROP TRIGGER refuse ON auth_login_code");
  // The first state is spent, so the retry starts a new flow.
  auto [state2, code2] = Started(*svc);
  auto done = svc->CompleteCallback(ctx_, state2, code2);
  ASSERT_TRUE(done.ok()) << done.error().message();
  EXPECT_FALSE(done->LoginCode.empty());
  // The second login finds the stored identity and adds no second employee.
  EXPECT_EQ(Scalar("SELECT count(*) FROM employee"), employees);
  auto pair = svc->ExchangeLoginCode(ctx_, done->LoginCode, "");
  ASSERT_TRUE(pair.ok()) << pair.error().message();
  // The administrator rights from the interrupted first login are still there on the retry.
  EXPECT_TRUE(pair->Claims.Equal(AdministratorClaims()));
}

TEST_F(BrokerService, AnAppNoLongerAllowedAfterARestartIsDropped) {
  // Two services over one database stand for the same server before and after its settings
  // changed.
  auto before = Make(Cfg({"https://app.example"}));
  auto after = Make(Cfg());
  ASSERT_TRUE(before && after);
  auto [kept_state, kept_code] = Started(*before, "google", "https://app.example/done");
  auto kept = before->CompleteCallback(ctx_, kept_state, kept_code);
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  EXPECT_EQ(kept->AppRedirectURI, "https://app.example/done");

  auto [state, code] = Started(*before, "google", "https://app.example/done");
  // The flow was stored by the other service, so its state has to be found in the database. The
  // app address is checked again on completion against the settings of the service that completes
  // it.
  auto dropped = after->CompleteCallback(ctx_, state, code);
  ASSERT_TRUE(dropped.ok()) << dropped.error().message();
  // Losing the app address does not fail the login: the redirect is emptied and a login code is
  // still issued.
  EXPECT_EQ(dropped->AppRedirectURI, "");
  EXPECT_FALSE(dropped->LoginCode.empty());
}

}  // namespace
}  // namespace daze::auth
