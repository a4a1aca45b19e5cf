// OAuth 2.0 grants of mail providers (Google, Microsoft): the exchange at a
// token endpoint, the session a provider transport keeps its access token
// in, the authenticated request to a send interface and the classification
// of its answers, and the mailbox address read from an ID token.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "net/httpclient/httpclient.h"
#include "services/mail/message.h"
#include "services/mail/smtp.h"

namespace daze::mail {

// Where the two providers are reached. Only tests replace the defaults (with
// loopback addresses).
struct ProviderEndpoints {
  std::string GoogleAuthorizeURL = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string GoogleTokenURL = "https://oauth2.googleapis.com/token";
  std::string GmailBase = "https://gmail.googleapis.com";
  std::string GoogleSendScope = "https://www.googleapis.com/auth/gmail.send";
  std::string MicrosoftAuthorizeURL = "https://login.microsoftonline.com/common/oauth2/v2.0/authorize";
  std::string MicrosoftTokenURL = "https://login.microsoftonline.com/common/oauth2/v2.0/token";
  std::string GraphBase = "https://graph.microsoft.com";
  std::string MicrosoftSendScope = "https://graph.microsoft.com/Mail.Send";
};

// A stored grant as a transport gets it, secrets opened.
struct OAuthConfig {
  std::string Provider;  // "google" or "microsoft"
  std::string Address;   // the grant's mailbox; shown in labels, redacted from provider texts
  std::string RefreshToken;
  std::string ClientID;
  std::string ClientSecret;
  // Called when a refresh answers with a refresh token other than the one
  // used (Microsoft rotates them); the session uses the new one from then on.
  std::function<void(const Context&, const std::string& refresh_token)> OnRotated;
};

struct OAuthTokenRequest {
  std::string TokenURL;
  std::string ClientID;
  std::string ClientSecret;
  std::string GrantType;  // "authorization_code" or "refresh_token"
  std::string Code;
  std::string CodeVerifier;
  std::string RedirectURI;
  std::string RefreshToken;
};

// The members of a token answer the system reads; a missing one is empty.
struct OAuthTokenResponse {
  std::string AccessToken;
  std::string RefreshToken;
  std::string IDToken;
  std::string Scope;  // granted scopes, separated by blanks
  int64_t ExpiresIn = 0;
};

// Every exchange with a provider: 30 seconds in all, answers read up to
// 1,048,576 bytes.
inline constexpr std::chrono::seconds kOAuthExchangeLimit{30};
// Token endpoint calls running at once in the process; one more fails at
// once with a transient failure that wraps ErrBusy.
inline constexpr int kTokenCallsAtOnce = 8;
inline constexpr size_t kOAuthMaxAnswer = 1 << 20;

// An HTTP client with the limits above, no redirects followed.
httpclient::Client NewOAuthClient(std::string trust_file = "");

// One request at a token endpoint. Without a client, a new one with the
// limits above is used. Errors: an unknown grant or a request that cannot
// be built wraps ErrPermanent; an unreachable endpoint ErrTransient; 200 with
// invalid JSON ErrPermanent; error "invalid_grant" ErrGrantRevoked; 429 and
// 5xx ErrTransient; any other status ErrPermanent. Provider texts are
// redacted.
Result<OAuthTokenResponse> OAuthTokenExchange(const Context& ctx, const httpclient::Client* client,
                                              const OAuthTokenRequest& req);

// The grant, token endpoint, HTTP client and cached access token of one
// provider transport. Serves one caller at a time.
class OAuthSession {
 public:
  // Refresh grant and OAuth client must be present; each refusal wraps
  // ErrNoTransport.
  static Result<std::unique_ptr<OAuthSession>> New(std::string token_url, OAuthConfig cfg,
                                                   std::string trust_file = "");

  // Exchanges the refresh grant (no scope asked for). A new refresh token in
  // the answer replaces the session's and is handed to OnRotated.
  Result<OAuthTokenResponse> Refresh(const Context& ctx);
  // The cached token, else a refresh's.
  Result<std::string> AccessToken(const Context& ctx);
  // Always refreshes; fails with ErrGrantRevoked when the granted scopes lack
  // `scope`, else caches the fresh token.
  Error VerifyScope(const Context& ctx, std::string_view scope);
  // The next AccessToken refreshes (after a 401 of the send interface).
  void DropToken() { token_.clear(); }

  const OAuthConfig& config() const { return cfg_; }
  const httpclient::Client& client() const { return client_; }

 private:
  OAuthSession(std::string endpoint, OAuthConfig cfg, std::string trust_file)
      : cfg_(std::move(cfg)), endpoint_(std::move(endpoint)), client_(NewOAuthClient(std::move(trust_file))) {}

  OAuthConfig cfg_;
  std::string endpoint_;
  httpclient::Client client_;
  std::string token_;
};

// Whether the blank-separated `granted` scopes hold `wanted` as an entry or
// as the last path segment of a scope URL ("/" + wanted). Letter case counts.
bool ScopeGranted(std::string_view granted, std::string_view wanted);

// The Supports answer of the provider transports: every identity kind, since
// the account is the sender's own.
Support OwnMailboxSupport(std::string_view kind);

struct OAuthPostAnswer {
  int Status = 0;
  std::string Body;
};

// POST of a JSON body with the bearer token. No status is an error here; a
// request that cannot be built wraps ErrPermanent, an exchange that fails
// ErrTransient ("send api: ...").
Result<OAuthPostAnswer> OAuthPost(const Context& ctx, const httpclient::Client& client, std::string_view token,
                                  std::string url, std::string body);

// The "message" of an answer's "error" object, else the answer as it is.
std::string ProviderErrorDetail(std::string_view body);

// An unsuccessful answer of a send interface ("gmail", "microsoft graph"):
// 401 ErrGrantRevoked, 408, 429 and 5xx ErrTransient, anything else
// ErrPermanent; "<interface> answered <status> <detail>" with the detail
// redacted.
Error ClassifySendStatus(int status, std::string_view api, std::string_view detail,
                         const std::vector<std::string>& known);

// What the Gmail and Graph transports share: the session of the grant, the
// provider's API base, the send scope a test looks for, and the clock.
class OAuthTransport : public Transport {
 public:
  // Every identity kind: the account is the sender's own.
  Support Supports(std::string_view kind) const override { return OwnMailboxSupport(kind); }
  // The grant refreshes and carries the send scope; the probe is not used,
  // nothing is sent, and the fresh token stays cached.
  Error Verify(const Context& ctx, const Address&) override { return session_->VerifyScope(ctx, scope_); }

 protected:
  OAuthTransport(std::unique_ptr<OAuthSession> session, std::string api_base, std::string scope,
                 TransportOptions opts);

  std::unique_ptr<OAuthSession> session_;
  std::string api_base_;
  std::string scope_;
  TransportOptions opts_;
};

// The message's From, the account address, every To and the Reply-To
// address: what provider texts are redacted of.
std::vector<std::string> MessageAddresses(const Message& msg, std::string_view account);

// The receipt of a message the provider took: every To address accepted,
// normalised; the copy filed by the provider.
Receipt ProviderReceipt(std::string provider, std::string id, SysTime now, const Message& msg);

// An unsuccessful answer of the send interface classified; a 401 drops the
// session's access token first, so that the next send refreshes.
Error RefusedSend(OAuthSession& session, const OAuthPostAnswer& answer, std::string_view api, const Message& msg);

// The mailbox of an ID token: its "email" claim, else "preferred_username",
// normalised and valid. Neither the signature nor any other claim is checked;
// only for the token of an answer just received from the token endpoint.
Result<std::string> OAuthIDTokenEmail(std::string_view id_token);

}  // namespace daze::mail
