// Connecting a personal mailbox by signing in at Google or Microsoft: the
// authorization code flow with PKCE (S256). A pending flow is one row of
// mail_oauth_flow, used once and for at most ten minutes.
//
// The callback of the flow carries no login, so the state alone must not be
// enough to finish it: the state's token is the SHA-256 of a secret that
// only the browser which started the flow holds, and the flow completes
// only with that secret.

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <map>

#include "base/core/base64.h"
#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "base/logging/logging.h"
#include "config/orgsettings/orgsettings.h"
#include "data/dbx/dbx.h"
#include "domains/mailing/mailstore/mail_service.h"
#include "net/httpclient/httpclient.h"

namespace daze::mailstore {

namespace {

// 32 bytes of the system's cryptographic random source as unpadded
// base64url (43 characters). Without a working random source no secret can
// be made at all: the process stops.
std::string randomToken() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    logging::Error("random source failed; stopping");
    std::abort();
  }
  return base64::EncodeRawURL(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// Unpadded base64url of the SHA-256 of the text.
std::string sha256URL(std::string_view text) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), d, &n, EVP_sha256(), nullptr);
  return base64::EncodeRawURL(std::string_view(reinterpret_cast<const char*>(d), n));
}

// The S256 challenge of a PKCE verifier.
std::string pkceChallenge(std::string_view verifier) { return sha256URL(verifier); }

// Whether the browser secret belongs to the state: its hash is the part
// after the last ".".
bool boundToBrowser(std::string_view state, std::string_view secret) {
  const size_t dot = state.rfind('.');
  if (dot == std::string_view::npos || secret.empty()) return false;
  const std::string_view token = state.substr(dot + 1);
  const std::string want = sha256URL(secret);
  return token.size() == want.size() && CRYPTO_memcmp(token.data(), want.data(), want.size()) == 0;
}

Error failure(std::string code, Error cause = {}) {
  std::string text = cause ? code + ": " + cause.message() : code;
  std::vector<Error> causes;
  if (cause) causes.push_back(cause);
  return Error::WithPayload(std::move(text), MailOAuthFailure{std::move(code), std::move(cause)}, std::move(causes));
}

}  // namespace

Result<MailOAuthStart> MailService::StartMailOAuth(const Context& ctx, const std::string& employee_id,
                                                   const std::string& provider, const std::string& state_prefix) const {
  auto app = mailOAuthProvider(provider);
  if (!app) return app.error();
  if (TrimSpace(oauth_.RedirectURL).empty()) return ErrMailOAuthNotConfigured;

  const sql::Queries q = sql::New(db_);
  const SysTime now = now_();
  (void)q.DeleteExpiredMailOAuthFlows(ctx, now);

  MailOAuthStart out;
  out.BrowserSecret = randomToken();
  const std::string state = state_prefix + "." + sha256URL(out.BrowserSecret);
  const std::string verifier = randomToken();
  DAZE_RETURN_IF_ERROR(q.CreateMailOAuthFlow(ctx, {.State = state,
                                                   .EmployeeID = employee_id,
                                                   .Provider = provider,
                                                   .PkceVerifier = verifier,
                                                   .Now = now,
                                                   .ExpiresAt = now + kMailOAuthFlowLifetime}));

  std::map<std::string, std::string> params{{"response_type", "code"},
                                            {"client_id", app->ClientID},
                                            {"redirect_uri", oauth_.RedirectURL},
                                            {"scope", app->Provider.Scope},
                                            {"state", state},
                                            {"code_challenge", pkceChallenge(verifier)},
                                            {"code_challenge_method", "S256"}};
  for (const auto& [k, v] : app->Provider.Extra) params[k] = v;
  out.URL = app->Provider.AuthorizeURL + "?" + httpclient::EncodeForm({params.begin(), params.end()});
  return out;
}

Error MailService::CompleteMailOAuth(const Context& ctx, const std::string& state, const std::string& code,
                                     const std::string& browser_secret) const {
  // Another browser's callback leaves the flow to its owner.
  if (!boundToBrowser(state, browser_secret)) return failure("unknown_state");
  const sql::Queries q = sql::New(db_);
  auto flow = q.ConsumeMailOAuthFlow(ctx, state);
  if (!flow) return flow.error() == ErrNoRows ? failure("unknown_state") : failure("internal", flow.error());
  const SysTime now = now_();
  if (flow->ExpiresAt < now) return failure("expired");

  auto app = mailOAuthProvider(flow->Provider);
  if (!app) return failure("provider_unavailable", app.error());
  auto token = mail::OAuthTokenExchange(ctx, nullptr,
                                        {.TokenURL = app->Provider.TokenURL,
                                         .ClientID = app->ClientID,
                                         .ClientSecret = app->ClientSecret,
                                         .GrantType = "authorization_code",
                                         .Code = code,
                                         .CodeVerifier = flow->PkceVerifier,
                                         .RedirectURI = oauth_.RedirectURL});
  if (!token) return failure("exchange_failed", token.error());
  if (token->RefreshToken.empty()) return failure("no_grant");
  auto address = mail::OAuthIDTokenEmail(token->IDToken);
  if (!address) return failure("no_email", address.error());

  auto name = employeeDisplayName(ctx, flow->EmployeeID);
  if (!name) return failure("internal", name.error());
  auto sealed = sealSecret(token->RefreshToken);
  if (!sealed) return failure("internal", sealed.error());
  auto stored = q.UpsertIndividualMailOAuth(ctx, {.ID = ids::New(),
                                                  .EmployeeID = flow->EmployeeID,
                                                  .Provider = flow->Provider,
                                                  .FromName = std::move(*name),
                                                  .FromEmail = std::move(*address),
                                                  .OauthRefreshTokenCt = std::move(*sealed),
                                                  .Now = now});
  if (!stored) return failure("internal", stored.error());
  return {};
}

void MailService::AbortMailOAuth(const Context& ctx, const std::string& state) const {
  (void)sql::New(db_).ConsumeMailOAuthFlow(ctx, state);
}

}  // namespace daze::mailstore
