// Login flows in the database, the broker's authorize URL and the checks of
// the address a login may send the browser back to.
#include <gtest/gtest.h>

#include "../../domains/login/fixture.h"
#include "api/auth/broker.h"

namespace daze::auth {
namespace {

using namespace std::chrono_literals;

// Entries count by their origin, that is scheme, host and port. The path of the first entry does
// not limit which paths are accepted on that host.
const std::vector<std::string> kAllowed = {"https://office.example/v1/auth/callback", "https://gateway.example:8443"};

TEST(Redirects, WhereTheBrowserMayGoBack) {
  // Accepted are an empty address, the app's own scheme with a host, a loopback IP on any port,
  // and any path on a listed origin. Scheme and host are compared without regard to case.
  for (const char* ok : {"", "nuvapp://callback", "NUVAPP://login/done?x=1", "http://127.0.0.1:53123/cb",
                         "https://127.0.0.1/x", "http://[::1]:9/cb", "http://127.0.0.2/", "https://office.example/else?x=1",
                         "HTTPS://Office.Example/any", "https://gateway.example:8443/done"}) {
    EXPECT_FALSE(validateAppRedirectURI(ok, kAllowed)) << ok;
  }
  // Most of these miss an accepted form by one detail: http for https, port 444, a missing port
  // 8443, user info or a fragment. localhost is a name and not a loopback IP, so it needs an entry
  // of its own, as added below.
  for (const char* refused : {"nuvapp:callback", "nuvapp:///no-host", "http://localhost:3000/cb",
                              "http://office.example/x", "https://office.example:444/x", "https://gateway.example/x",
                              "https://user@office.example/x", "https://office.example/x#frag", "nuvapp://cb#x",
                              "http://127.0.0.1:1/cb#f", "https://evil.example/", "ftp://office.example/",
                              "::not a url", "http://a b/"}) {
    SCOPED_TRACE(refused);
    Error e = validateAppRedirectURI(refused, kAllowed);
    ASSERT_TRUE(e);
    EXPECT_TRUE(Is(e, ErrRedirectURINotAllowed));
    EXPECT_EQ(e.message(), "auth: redirect uri not allowed: " + Quote(refused));
  }
  std::vector<std::string> with_localhost = kAllowed;
  with_localhost.push_back("http://localhost:3000");
  EXPECT_FALSE(validateAppRedirectURI("http://localhost:3000/cb", with_localhost));

  // The origin comes back trimmed and in lower case, without path, query or fragment. User info or
  // a scheme other than a web one gives the empty string.
  EXPECT_EQ(redirectOrigin(" HTTPS://Office.Example:8443/p?q#f "), "https://office.example:8443");
  EXPECT_EQ(redirectOrigin("https://u@office.example/"), "");
  EXPECT_EQ(redirectOrigin("nuvapp://x"), "");
}

class Flows : public querytest::QueriesTest {
 protected:
  // The store's clock reads the caller's variable through the pointer. Changing it moves time for
  // the store, and it has to outlive the store.
  FlowStore Store(SysTime* now) {
    BrokerConfig cfg;
    cfg.Audience = "tenant";
    cfg.AuthorizeURL = "https://broker.example/authorize";
    cfg.Providers = {"google"};
    FlowStore s(*pool_, cfg);
    s.SetClock([now] { return *now; });
    return s;
  }
};

TEST_F(Flows, ChallengeAndAuthorizeURL) {
  // SHA-256 of the verifier's characters, base64url without padding.
  std::string challenge = pkceChallenge("dBjftJeZ4CVP-mJ92K9qGsgNoBLw5jsj-jssZf6oBlY");
  EXPECT_EQ(challenge, "19Vc3r8jFxw9CsjY1cnKz7fMydiUywE5OH-tCfVEdIk");
  EXPECT_EQ(challenge.find_first_of("=+/"), std::string::npos);

  BrokerConfig cfg;
  cfg.Audience = "office tenant";
  cfg.Providers = {"google"};
  struct Case {
    const char* configured;
    const char* url;
  } cases[] = {
      {"https://broker.example/authorize",
       "https://broker.example/authorize?code_challenge=CH&code_challenge_method=S256&provider=google&"
       "redirect_uri=https%3A%2F%2Foffice.example%2Fcb&state=ST&tenant=office+tenant"},
      {"https://broker.example/authorize?z=1&state=old&prompt=login",
       "https://broker.example/authorize?code_challenge=CH&code_challenge_method=S256&prompt=login&provider=google&"
       "redirect_uri=https%3A%2F%2Foffice.example%2Fcb&state=ST&tenant=office+tenant&z=1"},
  };
  // The parameters come out sorted by name. In the second row the configured state=old gives way
  // to the state of this flow, while prompt and z, which the store does not set itself, are kept.
  for (const Case& c : cases) {
    cfg.AuthorizeURL = c.configured;
    FlowStore flows(*pool_, cfg);
    auto url = flows.authorizationURL("google", "ST", "CH", "https://office.example/cb");
    ASSERT_TRUE(url.ok()) << url.error().message();
    EXPECT_EQ(*url, c.url);
  }
  // The blank in the host makes the address unusable. The error names the setting but does not
  // repeat its value.
  cfg.AuthorizeURL = "https://broker example/";
  auto bad = FlowStore(*pool_, cfg).authorizationURL("google", "ST", "CH", "https://office.example/cb");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "auth: invalid config: invalid authorizeUrl");
}

TEST_F(Flows, StartChecksBeforeItStores) {
  SysTime now = querytest::At(0);
  FlowStore flows = Store(&now);
  struct Case {
    const char* provider;
    const char* callback;
    const char* app;
    const char* message;
  } cases[] = {
      {"microsoft", "https://office.example/cb", "", R"(auth: invalid config: provider "microsoft" not enabled)"},
      {"Google", "https://office.example/cb", "", R"(auth: invalid config: provider "Google" not enabled)"},
      {"google", "", "", "auth: invalid config: missing callback URL"},
      {"google", "https://office.example/cb", "https://evil.example/",
       R"(auth: redirect uri not allowed: "https://evil.example/")"},
  };
  // Each row has one bad argument. "Google" is among them because provider names are compared with
  // their case.
  for (const Case& c : cases) {
    auto s = flows.Start(ctx_, c.provider, c.callback, c.app);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), c.message);
  }
  // Still no row after four refused starts, so all the checks have to run before the insert.
  EXPECT_EQ(Scalar("SELECT count(*) FROM auth_flow"), "0");

  auto s = flows.Start(ctx_, "google", "https://office.example/cb", "");
  ASSERT_TRUE(s.ok()) << s.error().message();
  // 43 characters is the length of 32 bytes in base64url without padding; the stored verifier has
  // the same length.
  EXPECT_EQ(s->State.size(), 43u);
  // An empty app address is stored as NULL and not as an empty string. The ten minutes are
  // measured between two stored columns, so the time at which the test runs has no influence.
  EXPECT_EQ(Scalar("SELECT count(*) FROM auth_flow WHERE state = '" + s->State +
                   "' AND length(code_verifier) = 43 AND app_redirect_uri IS NULL AND provider = 'google' "
                   "AND expires_at - created_at = interval '10 minutes' AND consumed_at IS NULL"),
            "1");
}

TEST_F(Flows, ConsumedOnceWithinTenMinutes) {
  SysTime now = querytest::At(0);
  FlowStore flows = Store(&now);
  // Both flows start at the same moment. The first is used just before its end, the second is left
  // until exactly its end.
  auto a = flows.Start(ctx_, "google", "https://office.example/cb", "http://127.0.0.1:4711/cb");
  auto b = flows.Start(ctx_, "google", "https://office.example/cb", "");
  ASSERT_TRUE(a.ok() && b.ok());

  now += 10min - 1s;
  auto first = flows.Consume(ctx_, a->State);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->Provider, "google");
  EXPECT_EQ(first->AppRedirectURI, "http://127.0.0.1:4711/cb");
  EXPECT_EQ(first->CodeVerifier.size(), 43u);
  // The clock has not moved since the first call, so this refusal comes from the flow having been
  // used and not from its age.
  auto second = flows.Consume(ctx_, a->State);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), ErrUnknownLoginFlow);

  now += 1s;  // exactly ten minutes after the start
  // The end is exclusive: after 9 minutes 59 seconds a flow can be consumed, after 10 minutes no
  // more. Used, expired and unknown states all give the same error.
  auto late = flows.Consume(ctx_, b->State);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), ErrUnknownLoginFlow);
  auto unknown = flows.Consume(ctx_, "no-such-state");
  EXPECT_TRUE(!unknown.ok() && unknown.error() == ErrUnknownLoginFlow);
}

}  // namespace
}  // namespace daze::auth
