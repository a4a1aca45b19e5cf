// Tests of OAuth against a local fake provider: missing grants refused, token exchanges
// and their failures, cached and rotated tokens, scopes, send status, ID tokens.
#include "services/mail/oauth.h"

#include <gtest/gtest.h>

#include "base/core/base64.h"
#include "services/mail/message.h"
#include "testlib/providerfake/providerfake.h"

namespace daze::mail {
namespace {

using providerfake::Provider;

// The literal text is repeated in the expected form body of SendsTheFormAndFollowsNoRedirect, so a
// new value must be changed in both places. Other tests search error messages for it, so it must
// stay distinctive enough not to turn up there by chance.
constexpr const char* kSecret = "client-s3cret";

// ASSERT macros return void and cannot be used in a function that returns a value, hence EXPECT
// here. The caller owns the provider, and destroying it ends the endpoint, which
// FailuresBeforeAnAnswer relies on.
std::unique_ptr<Provider> StartProvider() {
  auto p = Provider::Start();
  EXPECT_TRUE(p.ok()) << p.error().message();
  return std::move(*p);
}

// The default provider name fits Session, which points at the Microsoft token URL. Client id and
// secret are filled in, so a session built from this passes the checks in OAuthSession::New.
OAuthConfig Grant(std::string refresh, std::string provider = "microsoft") {
  return OAuthConfig{.Provider = std::move(provider), .Address = "chef@firma.at", .RefreshToken = std::move(refresh),
                     .ClientID = "client-1", .ClientSecret = kSecret};
}

// The token URL is Microsoft's whatever cfg.Provider says. The fake must outlive the session,
// which keeps calling that URL on each refresh.
std::unique_ptr<OAuthSession> Session(const Provider& p, OAuthConfig cfg) {
  auto s = OAuthSession::New(p.Endpoints().MicrosoftTokenURL, std::move(cfg));
  EXPECT_TRUE(s.ok()) << s.error().message();
  return std::move(*s);
}

// Blank counts as missing: a refresh token of a space and a tab is refused like an absent one, and
// so is a client secret of one space. The two causes have different texts, and the client one
// names the provider.
TEST(OAuthSessionNew, RefusesMissingGrantOrClient) {
  struct Case {
    OAuthConfig cfg;
    std::string want;
  } cases[] = {
      {{.Provider = "google", .RefreshToken = " \t", .ClientID = "id", .ClientSecret = "s"},
       "mail: no transport configured: the mail account has no oauth grant"},
      {{.Provider = "google", .RefreshToken = "rt", .ClientID = "id", .ClientSecret = " "},
       "mail: no transport configured: the google mail integration has no oauth client configured"},
      {{.Provider = "microsoft", .RefreshToken = "rt", .ClientID = "", .ClientSecret = "s"},
       "mail: no transport configured: the microsoft mail integration has no oauth client configured"},
  };
  // Refusal has to come from the constructor itself. The error kind is checked as well as the text
  // because callers can branch on ErrNoTransport, while the text tells which setting is absent.
  for (const auto& c : cases) {
    auto s = OAuthSession::New("http://127.0.0.1:1/token", c.cfg);
    ASSERT_FALSE(s.ok()) << c.want;
    EXPECT_TRUE(Is(s.error(), ErrNoTransport));
    EXPECT_EQ(s.error().message(), c.want);
  }
}

// The kind tells a caller what to do next: invalid_grant means the user must reconnect, 429 and
// 503 are worth a retry, and the other refusals and undecodable bodies are permanent. A 400 alone
// does not decide it: with invalid_grant it is a revoked grant, without a code it is permanent.
TEST(OAuthTokenExchange, ClassifiesAnswers) {
  auto p = StartProvider();
  // The wanted texts are exact, including what empty parts leave behind: a 503 with an HTML body
  // has no error code and ends in "503 ", and a description without a code gives "400 : only a
  // description". Descriptions have runs of whitespace folded to one space and mail addresses
  // replaced.
  struct Case {
    providerfake::Answer answer;
    Error kind;  // nil: success
    std::string want;
  } cases[] = {
      {providerfake::TokenError(400, "invalid_grant", "Token of  Chef@Firma.at\n has been   revoked."), ErrGrantRevoked,
       "mail: sender grant revoked: invalid_grant: Token of [address redacted] has been revoked."},
      {providerfake::TokenError(401, "invalid_client"), ErrPermanent,
       "mail: permanent transport failure: token endpoint answered 401 invalid_client"},
      {providerfake::Raw(503, "<html><body>Service Unavailable</body></html>", "text/html"), ErrTransient,
       "mail: transient transport failure: token endpoint answered 503 "},
      {providerfake::TokenError(429, "rate_limited"), ErrTransient,
       "mail: transient transport failure: token endpoint answered 429 rate_limited"},
      {providerfake::TokenError(400, "", "only a description"), ErrPermanent,
       "mail: permanent transport failure: token endpoint answered 400 : only a description"},
      {providerfake::Raw(200, "<html>ok</html>", "text/html"), ErrPermanent,
       "mail: permanent transport failure: token endpoint answered with invalid json"},
      {providerfake::Raw(302, "", ""), ErrPermanent, "mail: permanent transport failure: token endpoint answered 302 "},
      // Read up to 1 MiB and no further: the cut JSON does not decode.
      {providerfake::Raw(200, R"({"access_token":")" + std::string(2 << 20, 'a') + R"("})", "application/json"),
       ErrPermanent, "mail: permanent transport failure: token endpoint answered with invalid json"},
      {providerfake::Raw(200, R"({"token_type":"Bearer","scope":"x"})", "application/json"), Error(), ""},
      // Members of the wrong kind; null ones count as missing.
      {providerfake::Raw(200, R"({"scope":"x","access_token":null,"expires_in":null})", "application/json"), Error(),
       ""},
      {providerfake::Raw(200, R"({"access_token":7})", "application/json"), ErrPermanent,
       "mail: permanent transport failure: token endpoint answered with invalid json"},
      {providerfake::Raw(200, R"({"access_token":"a","expires_in":"3600"})", "application/json"), ErrPermanent,
       "mail: permanent transport failure: token endpoint answered with invalid json"},
      {providerfake::Raw(200, R"({"access_token":"a","expires_in":3599.5})", "application/json"), ErrPermanent,
       "mail: permanent transport failure: token endpoint answered with invalid json"},
  };
  // Numbering gives each row a refresh token of its own, rt-0, rt-1 and so on. The fake looks up
  // answers by that token, so one row cannot use up or inherit the answer of another.
  int n = 0;
  for (const auto& c : cases) {
    const std::string rt = "rt-" + std::to_string(n++);
    p->OnRefresh(rt, {c.answer});
    auto res = OAuthTokenExchange(Context::Background(), nullptr,
                                  {.TokenURL = p->Endpoints().GoogleTokenURL, .ClientID = "client-1",
                                   .ClientSecret = kSecret, .GrantType = "refresh_token", .RefreshToken = rt});
    // A default Error is false and marks the rows that must succeed.
    if (!c.kind) {
      ASSERT_TRUE(res.ok()) << res.error().message();
      // A missing or null access_token is no failure at this level: the exchange succeeds with an
      // empty string, and a caller that needs a token has to check for it. Both success rows carry
      // scope "x", so one set of expectations fits them.
      EXPECT_EQ(res->AccessToken, "");
      EXPECT_EQ(res->Scope, "x");
      continue;
    }
    ASSERT_FALSE(res.ok()) << c.want;
    EXPECT_TRUE(Is(res.error(), c.kind)) << res.error().message();
    EXPECT_EQ(res.error().message(), c.want);
    // Error texts may end up in logs or on screen, so the client secret must not leak into any of
    // them.
    EXPECT_EQ(res.error().message().find(kSecret), std::string::npos);
  }
}

TEST(OAuthTokenExchange, SendsTheFormAndFollowsNoRedirect) {
  auto p = StartProvider();
  // At 45 characters the verifier lies within the 43 to 128 that PKCE allows. Its characters need
  // no form encoding, so it can be pasted unchanged into the expected body below.
  const std::string verifier = "v3rifier-0123456789-0123456789-0123456789-abc";
  // The fake is given the challenge derived from the verifier, while the exchange sends the
  // verifier itself. The token is handed out when the two belong together.
  p->OnCode("code-1", providerfake::Challenge(verifier), providerfake::Token("at-1", "openid email Mail.Send", "rt-new"));
  auto res = OAuthTokenExchange(Context::Background(), nullptr,
                                {.TokenURL = p->Endpoints().MicrosoftTokenURL, .ClientID = "client-1",
                                 .ClientSecret = kSecret, .GrantType = "authorization_code", .Code = "code-1",
                                 .CodeVerifier = verifier, .RedirectURI = "https://app.example/cb"});
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->AccessToken, "at-1");
  EXPECT_EQ(res->RefreshToken, "rt-new");
  // No lifetime was passed to providerfake::Token, so 3599 is the value the fake puts in by
  // itself.
  EXPECT_EQ(res->ExpiresIn, 3599);

  auto seen = p->Requests("/common/oauth2/v2.0/token");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Body,
            "client_id=client-1&client_secret=client-s3cret&code=code-1&code_verifier=" + verifier +
                "&grant_type=authorization_code&redirect_uri=https%3A%2F%2Fapp.example%2Fcb");
  EXPECT_EQ(seen[0].Headers.Get("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].Headers.Get("Accept"), "application/json");

  // The code serves once; a wrong verifier is refused as an invalid grant.
  p->OnCode("code-2", providerfake::Challenge(verifier), providerfake::Token("at-2", "x"));
  res = OAuthTokenExchange(Context::Background(), nullptr,
                           {.TokenURL = p->Endpoints().MicrosoftTokenURL, .ClientID = "c", .ClientSecret = "s",
                            .GrantType = "authorization_code", .Code = "code-2", .CodeVerifier = "other"});
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(Is(res.error(), ErrGrantRevoked));

  // A redirect is an answer, never followed: the secret goes nowhere else.
  providerfake::Answer moved = providerfake::Raw(307, "", "");
  // A 307 tells a client to repeat the same method and body at the new address. Following it would
  // therefore post the form, client secret included, to the second URL. That URL belongs to the
  // same fake, so such a request would be counted.
  moved.Location = p->Endpoints().GoogleTokenURL;
  p->OnRefresh("rt-moved", {moved});
  // Requests without a path counts the traffic to all endpoints of the fake. One more than before
  // means the redirecting answer was the end of it; a followed redirect would make two.
  const size_t before = p->Requests().size();
  res = OAuthTokenExchange(Context::Background(), nullptr,
                           {.TokenURL = p->Endpoints().MicrosoftTokenURL, .ClientID = "c", .ClientSecret = kSecret,
                            .GrantType = "refresh_token", .RefreshToken = "rt-moved"});
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().message(), "mail: permanent transport failure: token endpoint answered 307 ");
  EXPECT_EQ(p->Requests().size(), before + 1);
}

TEST(OAuthTokenExchange, FailuresBeforeAnAnswer) {
  auto p = StartProvider();
  // The count is compared again after the first exchange to prove that an unknown grant type is
  // refused locally, without a request.
  const size_t before = p->Requests().size();
  auto res = OAuthTokenExchange(Context::Background(), nullptr,
                                {.TokenURL = p->Endpoints().GoogleTokenURL, .ClientID = "c", .ClientSecret = "s",
                                 .GrantType = "password"});
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(Is(res.error(), ErrPermanent));
  EXPECT_EQ(res.error().message(), "mail: permanent transport failure: unknown oauth grant \"password\"");
  EXPECT_EQ(p->Requests().size(), before);

  // A URL scheme the exchange cannot use will not improve on a retry, so the failure is permanent
  // and not transient like an unreachable host.
  res = OAuthTokenExchange(Context::Background(), nullptr,
                           {.TokenURL = "ftp://127.0.0.1/token", .GrantType = "refresh_token"});
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(Is(res.error(), ErrPermanent)) << res.error().message();

  // Nothing listens on the port of a stopped provider.
  std::string gone;
  {
    // The assignment gives gone its own copy of the URL. The provider is then destroyed at the
    // closing brace, which leaves an address of the right form with no server behind it.
    auto q = StartProvider();
    gone = q->Endpoints().GoogleTokenURL;
  }
  res = OAuthTokenExchange(Context::Background(), nullptr,
                           {.TokenURL = gone, .ClientID = "c", .ClientSecret = kSecret, .GrantType = "refresh_token",
                            .RefreshToken = "rt"});
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(Is(res.error(), ErrTransient)) << res.error().message();
  // Just the prefix is compared, since the rest describes the connection failure and is not fixed
  // by this test.
  EXPECT_TRUE(res.error().message().starts_with("mail: transient transport failure: token endpoint: "));
  EXPECT_EQ(res.error().message().find(kSecret), std::string::npos);

  // An ended context cancels the exchange.
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelling before the call leaves no race with the answer. The token registered next would
  // make the exchange succeed, so the failure can be put down to the context.
  cancel();
  p->OnRefresh("rt", {providerfake::Token("at", "x")});
  res = OAuthTokenExchange(ctx, nullptr,
                           {.TokenURL = p->Endpoints().GoogleTokenURL, .ClientID = "c", .ClientSecret = "s",
                            .GrantType = "refresh_token", .RefreshToken = "rt"});
  ASSERT_FALSE(res.ok());
  // Cancellation counts as transient: it says nothing about the grant, and the same exchange may
  // work later.
  EXPECT_TRUE(Is(res.error(), ErrTransient));
}

TEST(OAuthSession, CachesRefreshesAndChecksScope) {
  auto p = StartProvider();
  // The fake hands these out in order and repeats the last one. Request 1 yields at-1, the two
  // VerifyScope calls fetch at-2 and at-3, and the fetch after DropToken, request 4, gets at-3
  // again.
  p->OnRefresh("rt", {providerfake::Token("at-1", "openid email https://graph.microsoft.com/Mail.Send"),
                      providerfake::Token("at-2", "openid email https://graph.microsoft.com/Mail.Send"),
                      providerfake::Token("at-3", "openid mail.send")});
  auto s = Session(*p, Grant("rt"));
  EXPECT_EQ(s->AccessToken(Context::Background()).value_or(""), "at-1");
  EXPECT_EQ(s->AccessToken(Context::Background()).value_or(""), "at-1");
  // Two reads of the token cost one request, so the second came from the cache.
  EXPECT_EQ(p->Requests().size(), 1u);

  // The scope test refreshes although a token is cached, and keeps the new one.
  EXPECT_FALSE(s->VerifyScope(Context::Background(), "Mail.Send"));
  EXPECT_EQ(p->Requests().size(), 2u);
  EXPECT_EQ(s->AccessToken(Context::Background()).value_or(""), "at-2");

  // The third answer grants "mail.send" in lower case. Scope names are compared with case, so this
  // does not satisfy "Mail.Send" and is reported as a grant the user has to renew.
  Error e = s->VerifyScope(Context::Background(), "Mail.Send");
  ASSERT_TRUE(e);
  EXPECT_TRUE(Is(e, ErrGrantRevoked));
  EXPECT_EQ(e.message(),
            "mail: sender grant revoked: the grant is missing the Mail.Send scope; reconnect the mail account");

  // A dropped token is fetched again.
  s->DropToken();
  EXPECT_EQ(s->AccessToken(Context::Background()).value_or(""), "at-3");
  // The token text alone would not prove a new fetch, because at-3 was also the answer before. The
  // fourth request does.
  EXPECT_EQ(p->Requests().size(), 4u);

  // The refresh asks for no scope.
  for (const auto& r : p->Requests()) EXPECT_FALSE(r.Form.Has("scope"));
}

TEST(OAuthSession, UsesARotatedRefreshToken) {
  auto p = StartProvider();
  p->OnRefresh("rt-old", {providerfake::Token("at-1", "Mail.Send", "rt-new")});
  // This answer names the same refresh token that was sent. It is not a rotation and must not set
  // off the callback again.
  p->OnRefresh("rt-new", {providerfake::Token("at-2", "Mail.Send", "rt-new")});
  OAuthConfig cfg = Grant("rt-old");
  std::vector<std::string> rotated;
  // The lambda holds rotated by reference. The vector is declared before the session and so is
  // destroyed after it, which keeps the reference valid for as long as the callback can run.
  cfg.OnRotated = [&](const Context&, const std::string& t) { rotated.push_back(t); };
  auto s = Session(*p, cfg);
  ASSERT_TRUE(s->Refresh(Context::Background()).ok());
  auto second = s->Refresh(Context::Background());
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(second->AccessToken, "at-2");
  // Two refreshes, one entry: the callback ran for the change from rt-old to rt-new and stayed
  // quiet when rt-new came back unchanged.
  EXPECT_EQ(rotated, std::vector<std::string>{"rt-new"});
  auto seen = p->Requests();
  ASSERT_EQ(seen.size(), 2u);
  // The session must switch to the new token by itself. Providers may void the old one once it is
  // replaced, so sending rt-old a second time could lose the grant.
  EXPECT_EQ(seen[0].Form.Get("refresh_token"), "rt-old");
  EXPECT_EQ(seen[1].Form.Get("refresh_token"), "rt-new");
}

TEST(OAuthScopes, GrantedWords) {
  struct Case {
    std::string granted, wanted;
    bool want;
  } cases[] = {
      {"openid email https://www.googleapis.com/auth/gmail.send", "gmail.send", true},
      {"Mail.Send", "Mail.Send", true},
      {"openid\t https://graph.microsoft.com/Mail.Send\n", "Mail.Send", true},
      {"openid mail.send", "Mail.Send", false},
      {"Mail.SendX https://graph.microsoft.com/Mail.SendShared", "Mail.Send", false},
      {"https://graph.microsoft.com/xMail.Send", "Mail.Send", false},
      {"", "Mail.Send", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ScopeGranted(c.granted, c.wanted), c.want) << c.granted;

  EXPECT_TRUE(OwnMailboxSupport("individual").OK);
  EXPECT_TRUE(OwnMailboxSupport("mailing-list").OK);
  // Code is the part meant for programs, while the text quotes the refused kind. Comparing whole
  // Support values checks both together.
  EXPECT_EQ(OwnMailboxSupport("team"), (Support{false, "unknown_kind", "unknown sender identity \"team\""}));
}

TEST(OAuthSendStatus, Classification) {
  // 401 puts the blame on the grant, 408, 429 and the 5xx rows are worth a retry, and the rest are
  // permanent. 200 and 204 are listed too: a transport passes on any status it does not take as
  // acceptance, and a success code must still come out as an error.
  struct Case {
    int status;
    Error kind;
  } cases[] = {{401, ErrGrantRevoked}, {408, ErrTransient}, {429, ErrTransient}, {500, ErrTransient},
               {503, ErrTransient},    {400, ErrPermanent}, {403, ErrPermanent}, {404, ErrPermanent},
               {200, ErrPermanent},    {204, ErrPermanent}};
  for (const auto& c : cases) {
    // The last argument lists addresses to strike from the detail. The line break after the
    // address is folded as well, so the message stays on one line.
    Error e = ClassifySendStatus(c.status, "gmail", "Recipient anna@kunde.at\n refused", {"anna@kunde.at"});
    EXPECT_TRUE(Is(e, c.kind)) << c.status << " " << e.message();
    // The start of the message depends on the kind, so just the part shared by all rows is
    // compared.
    EXPECT_TRUE(e.message().ends_with(": gmail answered " + std::to_string(c.status) +
                                      " Recipient [address redacted] refused"))
        << e.message();
  }
  // The detail is error.message if the body is JSON and that text is not empty. Otherwise the body
  // is returned as it is, so an HTML page or an empty message still leaves something to report.
  EXPECT_EQ(ProviderErrorDetail(R"({"error":{"code":400,"message":"Invalid To header"}})"), "Invalid To header");
  EXPECT_EQ(ProviderErrorDetail(R"({"error":{"message":""}})"), R"({"error":{"message":""}})");
  EXPECT_EQ(ProviderErrorDetail("<html>Bad Gateway</html>"), "<html>Bad Gateway</html>");
  EXPECT_EQ(ProviderErrorDetail(""), "");
}

// Joins header, payload and a fixed third part with dots, as a JWT is laid out. With padded set,
// the payload is filled up with '=' to a multiple of four, a form that JWTs do not allow.
std::string IDToken(std::string_view payload, bool padded = false) {
  std::string mid = base64::EncodeRawURL(payload);
  if (padded) {
    while (mid.size() % 4) mid += '=';
  }
  return base64::EncodeRawURL(R"({"alg":"RS256"})") + "." + mid + ".c2ln";
}

TEST(OAuthIDToken, MailboxAddress) {
  struct Case {
    std::string token;
    std::string want;  // address or error text
  } cases[] = {
      {IDToken(R"({"email":" Chef@Firma.AT ","preferred_username":"x@y.at"})"), "chef@firma.at"},
      {IDToken(R"({"email":"","preferred_username":"Anna.Berger@Kunde.AT"})"), "anna.berger@kunde.at"},
      {IDToken(R"({"email":"not an address","preferred_username":"anna@kunde.at"})"), "anna@kunde.at"},
      {IDToken(R"({"sub":"123","preferred_username":"anna"})"), "mail: the id_token carries no usable email claim"},
      {"a.b", "mail: id_token is not a jwt"},
      {"a.b.c.d", "mail: id_token is not a jwt"},
      {IDToken(R"({"email":"ab@b.at"})", true), "mail: id_token payload is not base64url"},
      {IDToken("not json"), "mail: id_token payload is not json"},
      {IDToken(R"({"email":7})"), "mail: id_token payload is not json"},
  };
  // Guards the padding row. Its payload of 19 bytes encodes to 26 characters, so two '=' are
  // added. A payload whose length divides by three would get none, and the row would then test a
  // valid token.
  ASSERT_NE(IDToken(R"({"email":"ab@b.at"})", true).find('='), std::string::npos);
  for (const auto& c : cases) {
    auto got = OAuthIDTokenEmail(c.token);
    // Error texts start with "mail: ", which no address does, so the one field can hold either
    // outcome.
    if (c.want.starts_with("mail: ")) {
      ASSERT_FALSE(got.ok()) << c.token;
      EXPECT_EQ(got.error().message(), c.want);
      // A malformed ID token is a plain error. It must not look like a failed delivery or a
      // revoked grant, since those kinds lead callers to act on the account.
      EXPECT_FALSE(Is(got.error(), ErrPermanent) || Is(got.error(), ErrGrantRevoked));
    } else {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

}  // namespace
}  // namespace daze::mail
