// Connecting a personal mailbox by signing in at a provider, against the
// local test provider: the authorization URL, the flow's expiry and single
// use, its binding to the browser that started it, and the stored grant.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/core/base64.h"
#include "mail_fixture.h"
#include "net/http/http.h"
#include "testlib/providerfake/providerfake.h"

namespace daze::mailstore {
namespace {

// An ID token whose payload carries the address; nothing else is read.
std::string IDToken(const std::string& email) {
  return "e30." + base64::EncodeRawURL("{\"email\":\"" + email + "\"}") + ".c2ln";
}

bool IsBase64URL(std::string_view s) {
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

std::string FailureCode(const Error& e) {
  const auto* f = e ? As<MailOAuthFailure>(e) : nullptr;
  return f ? f->Code : (e ? "other: " + e.message() : "ok");
}

class MailOAuthTest : public MailServiceTest {
 protected:
  void SetUp() override {
    MailServiceTest::SetUp();
    auto p = providerfake::Provider::Start();
    ASSERT_TRUE(p.ok()) << p.error().message();
    provider_ = std::move(*p);
    svc_ = Service(box_, {.OAuth = kApps, .Endpoints = provider_->Endpoints()});
    eva_ = NewEmployee("Eva", "Berg", "eva@berg.example");
  }

  struct Started {
    MailOAuthStart start;
    http::Query params;
  };
  Started Start(const std::string& provider = "google") {
    auto s = svc_->StartMailOAuth(ctx_, eva_, provider, "kern.daze.example");
    EXPECT_TRUE(s.ok()) << s.error().message();
    if (!s.ok()) return {};
    const size_t q = s->URL.find('?');
    return {*s, http::Query::Parse(std::string_view(s->URL).substr(q + 1))};
  }
  // The provider hands out `code` for this flow's challenge.
  void Answer(const Started& s, const std::string& code, providerfake::Answer answer) {
    provider_->OnCode(code, std::string(s.params.Get("code_challenge")), std::move(answer));
  }
  Error Complete(const Started& s, const std::string& code) {
    return svc_->CompleteMailOAuth(ctx_, std::string(s.params.Get("state")), code, s.start.BrowserSecret);
  }

  static inline const MailOAuthConfig kApps{.RedirectURL = "https://oauth.daze.example/callback",
                                            .GoogleClientID = "g-id",
                                            .GoogleClientSecret = "g-secret",
                                            .MicrosoftClientID = "m-id",
                                            .MicrosoftClientSecret = "m-secret"};
  std::unique_ptr<providerfake::Provider> provider_;
  std::shared_ptr<MailService> svc_;
  std::string eva_;
};

TEST_F(MailOAuthTest, StartRefusesUnknownAndUnconfiguredProviders) {
  struct Case {
    std::string name;
    MailOAuthConfig apps;
    std::string provider;
  };
  MailOAuthConfig no_redirect = kApps;
  no_redirect.RedirectURL = "  ";
  MailOAuthConfig no_secret = kApps;
  no_secret.MicrosoftClientSecret = "";
  for (const Case& c : std::vector<Case>{{"blank redirect", no_redirect, "google"},
                                         {"no client secret", no_secret, "microsoft"}}) {
    auto r = Service(box_, {.OAuth = c.apps})->StartMailOAuth(ctx_, eva_, c.provider, "x");
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), ErrMailOAuthNotConfigured) << c.name;
    EXPECT_EQ(r.error().message(), "this deployment has no OAuth app registered for the provider");
  }
  auto yahoo = svc_->StartMailOAuth(ctx_, eva_, "yahoo", "x");
  ASSERT_FALSE(yahoo.ok());
  EXPECT_EQ(ValidationDetail(yahoo.error()), "unknown mail provider");
  EXPECT_EQ(Scalar("SELECT count(*) FROM mail_oauth_flow"), "0");
}

TEST_F(MailOAuthTest, AuthorizationURLCarriesStateAndChallenge) {
  for (const std::string provider : {"google", "microsoft"}) {
    Started s = Start(provider);
    const bool google = provider == "google";
    const std::string base = google ? provider_->Endpoints().GoogleAuthorizeURL
                                    : provider_->Endpoints().MicrosoftAuthorizeURL;
    EXPECT_EQ(s.start.URL.rfind(base + "?", 0), 0u) << s.start.URL;
    const http::Query& p = s.params;
    EXPECT_EQ(p.Get("response_type"), "code");
    EXPECT_EQ(p.Get("client_id"), google ? "g-id" : "m-id");
    EXPECT_EQ(p.Get("redirect_uri"), "https://oauth.daze.example/callback");
    EXPECT_EQ(p.Get("code_challenge_method"), "S256");
    EXPECT_EQ(p.Get("scope"), google ? "openid email " + provider_->Endpoints().GoogleSendScope
                                     : "openid email offline_access " + provider_->Endpoints().MicrosoftSendScope);
    EXPECT_EQ(p.Has("access_type"), google) << provider;
    EXPECT_EQ(p.Has("prompt"), google) << provider;
    if (google) {
      EXPECT_EQ(p.Get("access_type"), "offline");
      EXPECT_EQ(p.Get("prompt"), "consent");
    }
    // Parameters in ascending order of their names.
    std::vector<std::string> names;
    for (const auto& [k, v] : p.params()) names.push_back(k);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

    const std::string state(p.Get("state"));
    const std::string prefix = "kern.daze.example.";
    ASSERT_EQ(state.rfind(prefix, 0), 0u) << state;
    const std::string token = state.substr(prefix.size());
    EXPECT_EQ(token.size(), 43u);
    EXPECT_TRUE(IsBase64URL(token)) << token;
    // The token is the browser secret's hash, not the secret.
    EXPECT_EQ(token, providerfake::Challenge(s.start.BrowserSecret));
    EXPECT_EQ(s.start.BrowserSecret.size(), 43u);
    EXPECT_TRUE(IsBase64URL(s.start.BrowserSecret));
    EXPECT_EQ(p.Get("code_challenge").size(), 43u);
    EXPECT_TRUE(IsBase64URL(p.Get("code_challenge")));

    EXPECT_EQ(Scalar("SELECT provider || ' ' || employee_id || ' ' || (expires_at - created_at)::text "
                     "FROM mail_oauth_flow WHERE state = '" + state + "'"),
              provider + " " + eva_ + " 00:10:00");
  }
}

TEST_F(MailOAuthTest, SignInReplacesAHandEnteredAccount) {
  ASSERT_TRUE(svc_->SaveMailAccount(ctx_, eva_, Account("mail.berg.example", 587, 143, "pw")).ok());
  Started s = Start("google");
  Answer(s, "code-1", providerfake::Token("at-1", "openid email gmail.send", "rt-1", IDToken(" Eva.Berg@Gmail.Example ")));
  now_ = MailAt(1300);
  Error e = Complete(s, "code-1");
  ASSERT_FALSE(e) << e.message();

  mailstore::sql::MailIdentity row = Own(eva_);
  EXPECT_EQ(row.Provider, "google");
  EXPECT_EQ(row.FromEmail, "eva.berg@gmail.example");
  EXPECT_EQ(row.FromName, "Eva Berg");
  for (const auto& col : {row.SmtpHost, row.SmtpSecurity, row.SmtpUsername, row.SmtpPasswordCt, row.ImapHost,
                          row.ImapSecurity}) {
    EXPECT_EQ(col, std::nullopt);
  }
  EXPECT_EQ(row.SmtpPort, std::nullopt);
  EXPECT_EQ(row.ImapPort, std::nullopt);
  EXPECT_EQ(row.SentFolder, "");
  EXPECT_EQ(row.VerifiedAt, MailAt(1300));
  ASSERT_TRUE(row.OauthRefreshTokenCt.has_value());
  EXPECT_EQ(*box_.Decrypt(*row.OauthRefreshTokenCt), "rt-1");

  // The code went with the verifier whose challenge the URL carried (the
  // provider refuses any other), to the configured redirect URL.
  auto seen = provider_->Requests("/token");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Form.Get("redirect_uri"), "https://oauth.daze.example/callback");
  EXPECT_EQ(seen[0].Form.Get("client_secret"), "g-secret");
  EXPECT_EQ(Scalar("SELECT count(*) FROM mail_oauth_flow"), "0");
}

TEST_F(MailOAuthTest, FlowsAreUsedOnceAndExpire) {
  // Ten minutes and a second after the start: expired, and gone.
  Started late = Start();
  Answer(late, "code-late", providerfake::Token("at", "x", "rt", IDToken("eva@gmail.example")));
  now_ = MailAt(1000 + 601);
  EXPECT_EQ(FailureCode(Complete(late, "code-late")), "expired");
  EXPECT_EQ(FailureCode(Complete(late, "code-late")), "unknown_state");

  // An answer without refresh token stores nothing.
  Started s = Start();
  Answer(s, "code-ng", providerfake::Token("at", "openid email", "", IDToken("eva@gmail.example")));
  Error e = Complete(s, "code-ng");
  EXPECT_EQ(FailureCode(e), "no_grant");
  EXPECT_EQ(e.message(), "no_grant");
  EXPECT_EQ(Scalar("SELECT count(*) FROM mail_identity"), "0");

  // The provider's refusal and an ID token without address are passed on.
  s = Start();
  e = Complete(s, "never-issued");
  EXPECT_EQ(FailureCode(e), "exchange_failed");
  EXPECT_TRUE(Is(e, mail::ErrGrantRevoked)) << e.message();
  s = Start();
  Answer(s, "code-ne", providerfake::Token("at", "x", "rt", IDToken("not an address")));
  EXPECT_EQ(FailureCode(Complete(s, "code-ne")), "no_email");
  EXPECT_EQ(Scalar("SELECT count(*) FROM mail_identity"), "0");

  // An aborted flow is gone; a start sweeps flows that have expired.
  s = Start();
  svc_->AbortMailOAuth(ctx_, std::string(s.params.Get("state")));
  EXPECT_EQ(FailureCode(Complete(s, "code")), "unknown_state");
  Start();
  Start();
  now_ += std::chrono::seconds(601);
  Start();
  EXPECT_EQ(Scalar("SELECT count(*) FROM mail_oauth_flow"), "1");
}

TEST_F(MailOAuthTest, OnlyTheStartingBrowserCompletes) {
  Started s = Start("microsoft");
  Answer(s, "code-1", providerfake::Token("at", "openid Mail.Send", "rt-1", IDToken("eva@berg.example")));
  const std::string state(s.params.Get("state"));
  // A colleague's browser with its own secret, or none: refused, and the
  // flow stays for its owner.
  Started other = Start("microsoft");
  for (const std::string& secret : {other.start.BrowserSecret, std::string(), std::string(state)}) {
    EXPECT_EQ(FailureCode(svc_->CompleteMailOAuth(ctx_, state, "code-1", secret)), "unknown_state");
  }
  EXPECT_EQ(Scalar("SELECT count(*) FROM mail_oauth_flow WHERE state = '" + state + "'"), "1");
  EXPECT_TRUE(provider_->Requests("/common/oauth2/v2.0/token").empty());
  Error e = Complete(s, "code-1");
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(Own(eva_).Provider, "microsoft");
}

TEST_F(MailOAuthTest, TheSameCallbackTwiceAtOnceCompletesOnce) {
  Started s = Start();
  Answer(s, "code-1", providerfake::Token("at", "x", "rt-1", IDToken("eva@gmail.example")));
  std::atomic<bool> go{false};
  Error results[2];
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; i++) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      results[i] = Complete(s, "code-1");
    });
  }
  go.store(true);
  for (auto& t : threads) t.join();
  std::multiset<std::string> codes{FailureCode(results[0]), FailureCode(results[1])};
  EXPECT_EQ(codes, (std::multiset<std::string>{"ok", "unknown_state"}));
  EXPECT_EQ(Own(eva_).Provider, "google");
}

}  // namespace
}  // namespace daze::mailstore
