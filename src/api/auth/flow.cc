// Pending login flows: a flow started with its state and PKCE verifier stored and
// the broker's authorization URL built, and its one-time consumption by state.
#include <openssl/evp.h>

#include "api/auth/broker.h"
#include "api/auth/sql/queries.h"
#include "base/core/base64.h"
#include "base/core/errors.h"
#include "base/errors/errors.h"
#include "base/ids/ids.h"
#include "data/dbx/dbx.h"
#include "net/http/http.h"

namespace daze::auth {

// Carries a login across the redirect to the broker. Start checks its input, draws a state and a
// PKCE verifier, stores both and returns a URL that holds the state but, in place of the verifier,
// only its SHA-256 challenge. Consume later finds the row by the state and hands the verifier back
// for the code exchange. Both take the time from Now(), so one clock sets the expiry and is
// compared with it.
std::string pkceChallenge(std::string_view verifier) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(verifier.data(), verifier.size(), d, &n, EVP_sha256(), nullptr);
  return base64::EncodeRawURL(std::string_view(reinterpret_cast<const char*>(d), n));
}

// An empty now_ falls back to the system-wide clock function; a set one replaces it for every time
// used here.
SysTime FlowStore::Now() const { return now_ ? now_() : daze::Now(); }

Result<StartedFlow> FlowStore::Start(const Context& ctx, std::string_view provider, std::string_view callback_url,
                                     std::string_view app_redirect_uri) const {
  // This and the checks below run before anything is drawn or stored, so a refused start leaves no
  // row behind.
  if (!cfg_.AllowsProvider(provider)) return errors::Detailf(ErrInvalidConfig, "provider {} not enabled", Quote(provider));
  if (callback_url.empty()) return errors::WithDetail(ErrInvalidConfig, "missing callback URL");
  // The callback URL itself is always an allowed target; the configured origins only add to it.
  std::vector<std::string> allowed = {std::string(callback_url)};
  allowed.insert(allowed.end(), cfg_.AllowedRedirectOrigins.begin(), cfg_.AllowedRedirectOrigins.end());
  DAZE_RETURN_IF_ERROR(validateAppRedirectURI(app_redirect_uri, allowed));
  DAZE_ASSIGN_OR_RETURN(std::string state, randomToken(32));
  // Drawn separately from the state, which travels in the URL: nobody who sees the state can work
  // out the verifier from it.
  DAZE_ASSIGN_OR_RETURN(std::string verifier, randomToken(32));

  // Read once, so that the stored expiry lies exactly kLifetime after the creation time.
  SysTime now = Now();
  std::optional<std::string> app;
  // No redirect is stored as an absent value, and Consume turns that back into "".
  if (!app_redirect_uri.empty()) app = std::string(app_redirect_uri);
  // State and verifier are copied into the row, not moved, because the URL and the result still
  // need them.
  auto row = sql::New(*db_).CreateAuthFlow(ctx, {.ID = ids::New(),
                                                .State = state,
                                                .Provider = std::string(provider),
                                                .CodeVerifier = verifier,
                                                .AppRedirectUri = std::move(app),
                                                .ExpiresAt = now + kLifetime,
                                                .CreatedAt = now});
  if (!row) return row.error();
  DAZE_ASSIGN_OR_RETURN(std::string url, authorizationURL(provider, state, pkceChallenge(verifier), callback_url));
  return StartedFlow{std::move(state), std::move(url)};
}

Result<ConsumedFlow> FlowStore::Consume(const Context& ctx, std::string_view state) const {
  SysTime now = Now();
  auto row = sql::New(*db_).ConsumeAuthFlow(ctx, {.State = std::string(state), .ConsumedAt = now, .ExpiresAt = now});
  // No matching row becomes this package's own sentinel, which callers can test for; other
  // database errors pass unchanged.
  if (!row) return Is(row.error(), ErrNoRows) ? ErrUnknownLoginFlow : row.error();
  return ConsumedFlow{std::move(row->Provider), std::move(row->CodeVerifier), row->AppRedirectUri.value_or("")};
}

// Builds on the configured URL and keeps its own query parameters, except those whose names the
// flow sets itself.
Result<std::string> FlowStore::authorizationURL(std::string_view provider, std::string_view state,
                                                std::string_view challenge, std::string_view callback_url) const {
  auto u = httpclient::ParseURL(cfg_.AuthorizeURL);
  if (!u) return errors::WithDetail(ErrInvalidConfig, "invalid authorizeUrl");
  // "S256" must agree with the hash in pkceChallenge. The tenant is the configured audience.
  httpclient::Pairs set = {{"provider", std::string(provider)},       {"tenant", cfg_.Audience},
                           {"state", std::string(state)},             {"redirect_uri", std::string(callback_url)},
                           {"code_challenge", std::string(challenge)}, {"code_challenge_method", "S256"}};
  httpclient::Pairs params;
  http::Query existing = http::Query::Parse(u->query.value_or(""), true);
  for (const auto& [k, v] : existing.params()) {
    bool replaced = false;
    // With "?lang=de&state=x" configured, lang is kept and state=x is dropped. Otherwise the URL
    // would carry two states, and the broker might return the wrong one.
    for (const auto& s : set) replaced = replaced || s.first == k;
    if (!replaced) params.emplace_back(k, v);
  }
  params.insert(params.end(), set.begin(), set.end());
  u->query = httpclient::EncodeForm(std::move(params));
  return u->String();
}

}  // namespace daze::auth
