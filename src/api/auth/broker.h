// Login through the outside identity broker: its configuration, the check of
// its signed assertions, the code exchange at its token endpoint, the pending
// login flows, the admission of identities as employees and the sessions
// (one-time login codes, rotating refresh-token families).
//
//   auto cfg = auth::ParseBrokerConfig(settings);              // at start
//   auth::FlowStore flows(*pool, *cfg);
//   auto started = flows.Start(ctx, "google", cfg->CallbackURL, app_redirect);
//   ... the browser signs in at the broker and comes back with state and code ...
//   auto flow = flows.Consume(ctx, state);
//   auto assertion = exchanger.Exchange(ctx, code, flow->CodeVerifier, cfg->CallbackURL);
//   auto identity = validator.Validate(ctx, *assertion);
//   auto principal = admitter.Admit(ctx, *identity);
//   auto code = sessions.IssueLoginCode(ctx, principal->EmployeeID);
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/auth/auth.h"
#include "api/auth/staffing.h"
#include "net/httpclient/httpclient.h"

namespace daze::dbx {
class Pool;
}

namespace daze::auth {

inline constexpr std::string_view kProviderGoogle = "google";
inline constexpr std::string_view kProviderMicrosoft = "microsoft";

// The broker settings, read once; a plain value.
struct BrokerConfig {
  bool Enabled = false;  // when false every other field is empty
  std::string Issuer;
  std::string JWKSURI;
  std::string Audience;  // also the "tenant" of the authorize request
  std::string AuthorizeURL;
  std::string TokenURL;
  std::string CallbackURL;
  std::vector<std::string> Providers;  // "google", "microsoft"; configured order
  std::string SignupAdminEmail;        // trimmed, lower case; may be empty
  // Further origins the login may send the browser back to; filled by the
  // process, never from the settings.
  std::vector<std::string> AllowedRedirectOrigins;

  // Exactly one of Providers (case matters).
  bool AllowsProvider(std::string_view provider) const;
};

// From the settings map (key to text; a missing key reads as empty). Every
// failure wraps ErrInvalidConfig; the key-set and token URLs must be https
// (http only on a loopback IP address).
Result<BrokerConfig> ParseBrokerConfig(const std::map<std::string, std::string>& settings);

// One verified login.
struct BrokerIdentity {
  std::string Provider;  // "google" or "microsoft"
  std::string Issuer;
  std::string Subject;  // never empty
  std::string Email;    // trimmed, lower case; may be empty
  bool EmailVerified = false;
  std::string Name;           // trimmed
  std::string EntraTenantID;  // trimmed, case kept
  std::string HostedDomain;   // trimmed, lower case

  // The part of Email after its last "@", lower case; "" without one.
  std::string EmailDomain() const;
  // "google:1234": the subject an identity is stored and linked under.
  std::string IdentitySubject() const;
};

class RemoteKeySet;

// Checks the broker's assertions: RS256 by a key of the broker's key set
// (fetched on first use, refetched once for an unknown key id, at most every
// 10 seconds), the exact issuer, the audience, expiry without leeway and a
// not-before at most 5 minutes ahead. Copies share the key set; safe for
// concurrent use.
class AssertionValidator {
 public:
  // Every failure of the token wraps ErrInvalidToken, of its private claims
  // ErrInvalidClaims; on error the identity is empty.
  Result<BrokerIdentity> Validate(const Context& ctx, std::string_view assertion) const;
  // Replaces the clocks: `now` (daze::Now) for the token's times, `monotonic` for
  // the spacing of key-set fetches (tests).
  void SetClock(TimeSource now, std::function<Clock::time_point()> monotonic);

 private:
  friend Result<AssertionValidator> NewAssertionValidator(const Context&, const BrokerConfig&);
  std::string issuer_;
  std::string audience_;
  std::shared_ptr<RemoteKeySet> keys_;
  TimeSource now_;
};

// Needs Issuer, JWKSURI and Audience. Fetches nothing yet; later fetches run
// under `ctx` without its cancellation, 10 seconds and 1 MiB at most each.
Result<AssertionValidator> NewAssertionValidator(const Context& ctx, const BrokerConfig& cfg);

// Trades an authorization code for the broker's assertion.
class BrokerExchanger {
 public:
  virtual ~BrokerExchanger() = default;
  virtual Result<std::string> Exchange(const Context& ctx, std::string_view code, std::string_view code_verifier,
                                       std::string_view redirect_uri) const = 0;
};

// The exchange at the broker's token endpoint: a form POST, at most 1 MiB of
// the answer read (a longer one is cut), "assertion" of a 200 answer.
class HTTPBrokerClient final : public BrokerExchanger {
 public:
  // The default client: 10 seconds per exchange, 1 MiB of answer.
  explicit HTTPBrokerClient(std::string token_url);
  HTTPBrokerClient(std::string token_url, httpclient::Client client);
  Result<std::string> Exchange(const Context& ctx, std::string_view code, std::string_view code_verifier,
                               std::string_view redirect_uri) const override;

 private:
  std::string token_url_;
  httpclient::Client client_;
};

// Pending logins in auth_flow, consumed once within 10 minutes.
struct StartedFlow {
  std::string State;
  std::string AuthorizationURL;
};

struct ConsumedFlow {
  std::string Provider;
  std::string CodeVerifier;
  std::string AppRedirectURI;  // "" when none was given
};

class FlowStore {
 public:
  static constexpr std::chrono::minutes kLifetime{10};
  // `db` (the pool) must outlive the store.
  FlowStore(dbx::DBTX& db, BrokerConfig cfg) : db_(&db), cfg_(std::move(cfg)) {}

  // Checks provider, callback and app redirect URI, stores the flow and
  // builds the broker's authorize URL for it.
  Result<StartedFlow> Start(const Context& ctx, std::string_view provider, std::string_view callback_url,
                            std::string_view app_redirect_uri) const;
  // Unknown, used or expired: ErrUnknownLoginFlow itself.
  Result<ConsumedFlow> Consume(const Context& ctx, std::string_view state) const;
  void SetClock(TimeSource now) { now_ = std::move(now); }

  // The configured authorize URL with its own query kept and provider,
  // tenant, state, redirect_uri, code_challenge and code_challenge_method
  // set, all sorted by key.
  Result<std::string> authorizationURL(std::string_view provider, std::string_view state,
                                       std::string_view challenge, std::string_view callback_url) const;

 private:
  SysTime Now() const;
  dbx::DBTX* db_;
  BrokerConfig cfg_;
  TimeSource now_;
};

// The S256 code challenge of a PKCE verifier (43 characters).
std::string pkceChallenge(std::string_view verifier);
// Accepts "" (no redirect), app URIs of the scheme nuvapp with a host,
// loopback IP addresses over http(s) on any port, and URIs on the origin of
// an entry of `allowed`; never with user information or a fragment. A
// refusal wraps ErrRedirectURINotAllowed and quotes the URI.
Error validateAppRedirectURI(std::string_view uri, std::span<const std::string> allowed);
// "https://host:port" of an http(s) URL with a host and no user
// information, lower case; "" otherwise.
std::string redirectOrigin(std::string_view uri);
// An http(s) URL whose host is a literal loopback IP address.
bool isLoopback(const httpclient::URL& u);

// Lets a verified identity in as exactly one employee: already linked; an
// unclaimed employee with its verified address; the signup administrator
// while there is none; an open invitation; an allowed domain. New people get
// contact, contact details, employee, an employment from today and the link,
// in one transaction.
class Admitter {
 public:
  // `pool` must outlive the admitter; without every step of `staffing` an
  // admission is refused (ErrInvalidConfig).
  Admitter(dbx::Pool& pool, BrokerConfig cfg, AdmissionStaffing staffing)
      : pool_(&pool), cfg_(std::move(cfg)), staffing_(std::move(staffing)) {}
  // Failures leave the database as it was.
  Result<Principal> Admit(const Context& ctx, const BrokerIdentity& identity) const;
  void SetClock(TimeSource now) { now_ = std::move(now); }

 private:
  SysTime Now() const;
  dbx::Pool* pool_;
  BrokerConfig cfg_;
  AdmissionStaffing staffing_;
  TimeSource now_;
};

// A display name split on runs of white space: the last word is the last
// name, the words before it the first name; one word is a first name only.
std::pair<std::string, std::string> splitDisplayName(std::string_view name);

struct TokenPair {
  std::string AccessToken;
  SysTime AccessExpiresAt{};
  std::string RefreshToken;
  SysTime RefreshExpiresAt{};
  ClaimSet Claims;  // the effective claims the access token carries
};

// Login codes (5 minutes, once) traded for token pairs; refresh tokens (30
// days) traded once for the next pair of their family. Presenting a traded
// token again revokes the family. Nothing is kept in memory.
class SessionStore {
 public:
  static constexpr std::chrono::hours kDefaultRefreshLifetime{30 * 24};
  static constexpr std::chrono::minutes kDefaultCodeLifetime{5};

  Result<std::string> IssueLoginCode(const Context& ctx, std::string_view employee_id) const;
  Result<TokenPair> RedeemLoginCode(const Context& ctx, std::string_view code, std::string_view user_agent) const;
  Result<TokenPair> Refresh(const Context& ctx, std::string_view refresh_token, std::string_view user_agent) const;
  // A new pair for the employee's own token with the view `claims` (an empty
  // set: the full claims); absent claims fail.
  Result<TokenPair> SetView(const Context& ctx, std::string_view refresh_token, std::string_view employee_id,
                            const std::optional<ClaimSet>& claims, std::string_view user_agent) const;
  // Revokes the token's family; an unknown token is no error.
  Error Logout(const Context& ctx, std::string_view refresh_token) const;
  void SetClock(TimeSource now) { now_ = std::move(now); }

 private:
  friend Result<SessionStore> NewSessionStore(dbx::Pool&, std::shared_ptr<const AccessSigner>,
                                              std::chrono::nanoseconds, std::chrono::nanoseconds);
  SysTime Now() const;
  Result<TokenPair> rotate(const Context& ctx, std::string_view refresh_token,
                           std::optional<std::string_view> expected_employee, const std::optional<ClaimSet>& claims,
                           std::string_view user_agent) const;
  Result<TokenPair> mint(const Context& ctx, dbx::DBTX& tx, const std::string& employee_id,
                         const std::string& family_id, const std::optional<ClaimSet>& claims,
                         std::string_view user_agent, SysTime now) const;

  dbx::Pool* pool_ = nullptr;
  std::shared_ptr<const AccessSigner> signer_;
  std::chrono::nanoseconds refresh_lifetime_{};
  std::chrono::nanoseconds code_lifetime_{};
  TimeSource now_;
};

// Lifetimes of zero or less take their defaults; no signer fails with
// ErrInvalidConfig. `pool` must outlive the store.
Result<SessionStore> NewSessionStore(dbx::Pool& pool, std::shared_ptr<const AccessSigner> signer,
                                     std::chrono::nanoseconds refresh_lifetime = {},
                                     std::chrono::nanoseconds code_lifetime = {});

// A finished broker sign-in: the one-time login code and where to send the
// browser with it ("" when the flow named no app, or its app is no longer
// allowed).
struct CallbackResult {
  std::string LoginCode;
  std::string AppRedirectURI;
};

// The one object the login operations drive: flows, the code exchange and
// assertion check, admission and sessions, always in that order. Built once
// at start from the broker settings of that moment; nothing in it changes
// afterwards, and it keeps no state of its own (safe for concurrent use).
class Service {
 public:
  BrokerConfig Config() const { return cfg_; }

  // The provider exactly "google" or "microsoft", else ErrInvalidConfig;
  // then a new flow back to the configured callback.
  Result<StartedFlow> StartLogin(const Context& ctx, std::string_view provider,
                                 std::string_view app_redirect_uri) const;
  // Spends the state's flow first, whatever fails later; then exchange,
  // assertion, admission (committed on its own) and the login code.
  Result<CallbackResult> CompleteCallback(const Context& ctx, std::string_view state,
                                          std::string_view broker_code) const;
  // Spends the state's flow; its app redirect URI when it is still allowed,
  // else "" (also for an unknown, used or expired state).
  std::string AbortCallback(const Context& ctx, std::string_view state) const;
  Result<TokenPair> ExchangeLoginCode(const Context& ctx, std::string_view code, std::string_view user_agent) const;
  // The stored view of the family stays in force.
  Result<TokenPair> Refresh(const Context& ctx, std::string_view refresh_token, std::string_view user_agent) const;
  // Only the caller's own token: `employee_id` is the caller's.
  Result<TokenPair> SetView(const Context& ctx, std::string_view refresh_token, std::string_view employee_id,
                            const std::optional<ClaimSet>& claims, std::string_view user_agent) const;
  Error Logout(const Context& ctx, std::string_view refresh_token) const;

 private:
  friend Result<std::shared_ptr<Service>> NewService(const Context&, dbx::Pool&, std::shared_ptr<const AccessSigner>,
                                                     std::shared_ptr<const BrokerExchanger>,
                                                     std::optional<AssertionValidator>, BrokerConfig,
                                                     AdmissionStaffing);
  Service(BrokerConfig cfg, dbx::Pool& pool, std::shared_ptr<const BrokerExchanger> exchanger,
          AssertionValidator validator, SessionStore sessions, AdmissionStaffing staffing);
  // The app redirect URI of a consumed flow when it still passes the check.
  std::string allowedAppRedirect(std::string_view uri) const;

  BrokerConfig cfg_;
  FlowStore flows_;
  std::shared_ptr<const BrokerExchanger> exchanger_;
  AssertionValidator validator_;
  Admitter admitter_;
  SessionStore sessions_;
};

// Needs an enabled configuration and a signer (else ErrInvalidConfig).
// Without an exchanger the broker's token endpoint is asked (10 seconds per
// exchange); without a validator one is made for the configuration. `pool`
// must outlive the service; admission writes staff records through
// `staffing` (the server's, frame::Server::AdmissionStaffing).
Result<std::shared_ptr<Service>> NewService(const Context& ctx, dbx::Pool& pool,
                                            std::shared_ptr<const AccessSigner> signer,
                                            std::shared_ptr<const BrokerExchanger> exchanger,
                                            std::optional<AssertionValidator> validator, BrokerConfig cfg,
                                            AdmissionStaffing staffing);

}  // namespace daze::auth
