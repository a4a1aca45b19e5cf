// Who is calling: the principal of a request, its resolution from a verified
// access token, the access tokens themselves and the two authentication
// middlewares (bearer tokens, and the development mode without login).
//
//   auto verifier = auth::NewAccessVerifier(secret);          // at start
//   auto resolver = std::make_shared<auth::AccessResolver>(pool);
//   http::Handler api = auth::BearerMiddleware(verifier, resolver)(next);
//
//   // in a handler further down:
//   if (const auth::Principal* p = auth::PrincipalFromContext(req.ctx)) ...
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/auth/claims.h"
#include "api/auth/errors.h"
#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "base/json/json.h"
#include "net/http/http.h"

namespace daze::dbx {
class DBTX;
}

namespace daze::auth {

inline constexpr std::string_view kNilUUID = "00000000-0000-0000-0000-000000000000";
// Subjects of services: this prefix and a name of [a-z0-9][a-z0-9-]{0,62}.
inline constexpr std::string_view kServicePrefix = "urn:nuv:service:";
inline constexpr std::string_view kTokenIssuer = "urn:nuv:auth";
inline constexpr std::string_view kTokenAudience = "nuv";

// What a verified access token says.
struct TokenClaims {
  std::string Subject;
  std::string Issuer;
  std::vector<std::string> Audience;
  SysTime ExpiresAt{};  // whole seconds ("exp" is required)
  std::optional<std::string> Email;
  // The members resolution reads: "sub", "iss" and "claims" (an object).
  json::Value Raw;
};

// The authenticated caller of one request.
struct Principal {
  std::string Subject;     // employee id, service subject, or "auth-off"
  std::string EmployeeID;  // empty for a service; the nil UUID for the synthetic administrator
  ClaimSet Claims;         // effective: what every check of the request uses
  ClaimSet ActualClaims;   // held by the account; Claims is a subset of them
  std::string UILanguage;  // "de", "en" or empty
  TokenClaims Token;

  // Only the effective claims count.
  bool Can(std::string_view domain, std::string_view level) const { return Claims.Has(domain, level); }
  // ActualClaims when it holds anything, else Claims.
  const ClaimSet& Actual() const { return ActualClaims.Empty() ? Claims : ActualClaims; }
};

// A context carrying a copy of the principal; for an employee id that is a
// canonical UUID other than the nil UUID also the database actor.
Context ContextWithPrincipal(const Context& ctx, Principal p);
// The principal of the context, or nullptr when it carries none (there is no
// fallback). The pointer stays valid as long as the context does.
const Principal* PrincipalFromContext(const Context& ctx);

// The stand-in while authentication is off: subject "auth-off", the nil UUID,
// every domain at write.
Principal SyntheticAdminPrincipal();
// The principal of a service token; never looked up anywhere.
Result<Principal> ServicePrincipal(const TokenClaims& token);

class PrincipalResolver {
 public:
  virtual ~PrincipalResolver() = default;
  // On error the principal is empty.
  virtual Result<Principal> Resolve(const Context& ctx, const TokenClaims& token) const = 0;
};

// Services by their subject; everyone else must be an existing, active,
// undeleted employee whose stored claims bound what the token may carry.
class AccessResolver final : public PrincipalResolver {
 public:
  // `db` (the pool) must outlive the resolver.
  explicit AccessResolver(dbx::DBTX& db) : db_(&db) {}
  Result<Principal> Resolve(const Context& ctx, const TokenClaims& token) const override;

 private:
  dbx::DBTX* db_;
};

// Access tokens: HS256 compact JWS with issuer "urn:nuv:auth", audience "nuv",
// and the effective claims and e-mail of the session.
using TimeSource = std::function<SysTime()>;
inline constexpr size_t kMinSecretBytes = 32;
inline constexpr std::chrono::seconds kDefaultTokenLifetime{15 * 60};
inline constexpr std::chrono::seconds kTokenLeeway{60};

struct MintedToken {
  std::string Token;
  SysTime ExpiresAt;  // at full precision ("exp" is cut to seconds)
};

class HmacKey;

class AccessSigner {
 public:
  Result<MintedToken> Mint(const Principal& p) const;
  std::chrono::nanoseconds lifetime() const { return lifetime_; }
  // Replaces daze::Now (tests).
  void SetClock(TimeSource now) { now_ = std::move(now); }

 private:
  friend Result<AccessSigner> NewAccessSigner(std::string_view, std::chrono::nanoseconds);
  std::shared_ptr<const HmacKey> key_;
  std::chrono::nanoseconds lifetime_{};
  TimeSource now_;
};

// n bytes of the system's random source, base64url without padding (token
// ids, login codes, refresh tokens, flow states, PKCE verifiers).
Result<std::string> randomToken(size_t n);
// SHA-256 of the text as 64 lower-case hex digits: how codes and refresh
// tokens are stored.
std::string hashToken(std::string_view text);

// A secret of at least 32 bytes; a lifetime of zero or less is 15 minutes.
Result<AccessSigner> NewAccessSigner(std::string_view secret, std::chrono::nanoseconds lifetime);

class TokenValidator {
 public:
  virtual ~TokenValidator() = default;
  // On error the claims are empty.
  virtual Result<TokenClaims> Validate(const Context& ctx, std::string_view token) const = 0;
};

class AccessVerifier final : public TokenValidator {
 public:
  // A done context returns its error before the token is looked at. Every
  // fault of the token fails with "auth: invalid token: ..."; a verified token
  // without subject with "auth: invalid claims: missing subject". A token
  // without "exp" is refused ("missing expiry"): it would never expire.
  Result<TokenClaims> Validate(const Context& ctx, std::string_view token) const override;
  void SetClock(TimeSource now) { now_ = std::move(now); }

 private:
  friend Result<AccessVerifier> NewAccessVerifier(std::string_view);
  std::shared_ptr<const HmacKey> key_;
  TimeSource now_;
};

Result<AccessVerifier> NewAccessVerifier(std::string_view secret);

// Middlewares wrap the next handler.
using Middleware = std::function<http::Handler(http::Handler)>;

// Broker mode: a valid bearer token of an enabled account, else 401 (any
// token this server cannot take, its claims included), 403 (an account that
// is unknown or not active) or 500 (the database failed) problem documents;
// logs nothing.
Middleware BearerMiddleware(std::shared_ptr<const TokenValidator> validator,
                            std::shared_ptr<const PrincipalResolver> resolver);

// Development mode: finds an employee id to act as, or nothing.
using DevEmployeeLookup = std::function<std::optional<std::string>(const Context&)>;

// Development mode: every request runs as `principal` (the synthetic
// administrator when its Subject is empty), acting as the employee the lookup
// finds, with its claims narrowed by the header X-Nuv-Claims-View. A request
// that may have written ends the lookup's memory of "no employee" when done.
Middleware OffMiddlewareFor(DevEmployeeLookup lookup, Principal principal);

// The development-mode lookup of the daemon: the first active, undeleted
// employee, holders of every administrator claim first, then the oldest. A
// found id is kept for 5 seconds; "no employee" too, but only until a
// development-mode request that may have written (any method but GET, HEAD
// and OPTIONS) is done; a failed query keeps nothing. Safe for concurrent
// use; no lock is held while the query runs. `db` must outlive it.
DevEmployeeLookup NewDevEmployeeLookup(dbx::DBTX& db,
                                       std::function<std::chrono::steady_clock::time_point()> now = nullptr);

// The token of an Authorization header value: exactly two fields, the first
// "Bearer" in any letter case.
std::optional<std::string> bearerToken(std::string_view header);

// Writes the problem document of the middleware (type, title, status,
// detail, code) as application/problem+json.
void writeAuthProblem(http::ResponseWriter& w, int status, std::string_view code, std::string_view title,
                      std::string_view detail);

}  // namespace daze::auth
