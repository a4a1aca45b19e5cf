// The login operations: flows, the broker's callback, tokens, the caller's
// principal and view, logout. They drive the broker login service the
// process sets in broker mode; without it (development mode) the login
// itself answers 404.
#include <algorithm>

#include "api/auth/broker.h"
#include "domains/login/login.h"
#include "domains/projects/projectstore/projectstore.h"
#include "domains/staff/staffstore/staffstore.h"
#include "frame/helpers.h"
#include "frame/answers.h"
#include "net/httpclient/httpclient.h"

namespace daze::login {

namespace {

problem::Problem brokerNotEnabled() { return problem::NotFound("broker auth is not enabled"); }

problem::Problem missing(std::string_view what) { return problem::Validation("missing " + std::string(what)); }

// Both an empty id and the nil UUID mean that no employee stands behind the principal. Callers
// test this before they use the id in a query or an update.
bool realEmployee(const auth::Principal& p) { return !p.EmployeeID.empty() && p.EmployeeID != auth::kNilUUID; }

}  // namespace

// Answers with a bare 302 and no body; the location is set before the status is written.
Error authCallbackRedirect::Visit(http::ResponseWriter& w) {
  w.header().Set("Location", location);
  w.WriteHeader(302);
  return Error();
}

// Each entry pairs a test on the error with the problem that answers it. The table is static, so
// the returned span stays valid after the call.
std::span<const problem::Entry> brokerAnswers() {
  static constexpr problem::Entry kEntries[] = {
      {[](const Error& err) {
         // An unknown flow, an invalid grant and a reused refresh token share one answer, so the
         // client learns that it must log in again but not which of the three happened.
         return Is(err, auth::ErrUnknownLoginFlow) || Is(err, auth::ErrInvalidGrant) ||
                Is(err, auth::ErrRefreshTokenReuse);
       },
       [](const Error&) {
         return problem::Make(400, "invalid_grant", "Invalid grant",
                              "the login code or refresh token is invalid, expired or already used");
       }},
      {[](const Error& err) { return Is(err, auth::ErrIdentityNotAdmitted); },
       [](const Error&) { return problem::Forbidden("this account is not permitted to join"); }},
      {[](const Error& err) { return Is(err, auth::ErrPrincipalDisabled); },
       [](const Error&) { return problem::Forbidden("account deactivated"); }},
      {[](const Error& err) { return Is(err, auth::ErrInvalidToken) || Is(err, auth::ErrInvalidClaims); },
       [](const Error&) {
         return problem::Make(400, "invalid_assertion", "Invalid assertion",
                              "the broker assertion could not be verified");
       }},
  };
  return kEntries;
}

// Sets the parameter rather than adding a second one: values already present under the key are
// dropped first. With x=1 and code=old in the query, setting code to new leaves x=1 and code=new.
// A text that does not parse as a URL comes back unchanged, without the parameter.
std::string appendQueryParam(std::string_view url, std::string_view key, std::string_view value) {
  auto u = httpclient::ParseURL(url);
  if (!u) return std::string(url);
  const http::Query query = http::Query::Parse(u->query.value_or(""));
  httpclient::Pairs params;
  for (const auto& [k, v] : query.params()) {
    if (k != key) params.emplace_back(k, v);
  }
  params.emplace_back(std::string(key), std::string(value));
  u->query = httpclient::EncodeForm(std::move(params));
  return u->String();
}

// The unset time and any time already past give 0, never a negative number. Fractions are cut off,
// so 59.9 seconds left are reported as 59 and the client does not count on more time than there
// is.
int64_t secondsUntil(SysTime t) {
  if (t == SysTime{}) return 0;
  auto left = t - Now();
  if (left <= SysTime::duration::zero()) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(left).count();
}

apigen::AuthTokenResponse tokenResponse(const auth::TokenPair& pair) {
  apigen::AuthTokenResponse out;
  out.AccessToken = pair.AccessToken;
  out.ExpiresIn = secondsUntil(pair.AccessExpiresAt);
  // A refresh lifetime of 0 is left out of the answer, while the access lifetime above is sent
  // even when it is 0.
  if (int64_t refresh = secondsUntil(pair.RefreshExpiresAt); refresh > 0) out.RefreshExpiresIn = refresh;
  out.RefreshToken = pair.RefreshToken;
  out.TokenType = "Bearer";
  return out;
}

// Claims are those in force for the session, ActualClaims those the account holds; they differ
// while a narrower view is set. The project flag is passed in because finding it needs a database
// read.
apigen::AuthPrincipal authPrincipalResponse(bool manages_projects, const auth::Principal& p) {
  apigen::AuthPrincipal out;
  out.ActualClaims = p.Actual().Strings();
  out.Claims = p.Claims.Strings();
  out.Email = p.Token.Email;
  out.EmployeeId = p.EmployeeID;
  out.ManagesProjects = manages_projects;
  if (!p.UILanguage.empty()) out.UiLanguage = p.UILanguage;
  return out;
}

// A failed count reads as false: the flag is only extra information in the answer, and the request
// goes on without it. Principals without an employee cost no query.
bool API::managesAnyProject(const Context& ctx, const auth::Principal& p) {
  if (!realEmployee(p)) return false;
  auto n = projectstore::CountProjectsManagedBy(ctx, srv_.Q.db(), p.EmployeeID);
  return n.ok() && *n > 0;
}

// A missing redirect address is passed on as an empty text. Two errors of the service are blamed
// on the request, a refused redirect address and an invalid configuration, the latter answered as
// an unsupported provider; everything else is an internal error.
apigen::Reply API::StartAuthFlow(const Context& ctx, apigen::StartAuthFlowRequestObject& request) {
  if (!srv_.brokerEnabled()) return frame::answer(brokerNotEnabled());
  auto started = srv_.Broker->StartLogin(ctx, request.Body.Provider, request.Body.RedirectUri.value_or(""));
  if (!started) {
    if (Is(started.error(), auth::ErrRedirectURINotAllowed)) {
      return frame::answer(problem::Validation("redirectUri is not allowed"));
    }
    if (Is(started.error(), auth::ErrInvalidConfig))
      return frame::answer(problem::Validation("unsupported provider"));
    return frame::answer(problem::Internal(started.error()));
  }
  return frame::reply<apigen::StartAuthFlow200JSONResponse>(
      apigen::AuthFlowResponse{.AuthorizationUrl = std::move(started->AuthorizationURL), .State = started->State});
}

// Ends the login flow of the state and picks who hears of the failure. When the flow yields an app
// address, the browser is sent there with the reason in the error parameter, for example
// error=missing_code, and the problem is dropped. Without an address the problem itself is the
// answer.
apigen::Reply API::failedCallback(const Context& ctx, std::string_view state, std::string_view reason,
                                     problem::Problem p) {
  std::string app = srv_.Broker->AbortCallback(ctx, state);
  if (!app.empty()) return authCallbackRedirect(appendQueryParam(app, "error", reason));
  return frame::answer(std::move(p));
}

apigen::Reply API::AuthCallback(const Context& ctx, apigen::AuthCallbackRequestObject& request) {
  if (!srv_.brokerEnabled()) return frame::answer(brokerNotEnabled());
  const apigen::AuthCallbackParams& in = request.Params;
  // Tested before the code, so that a refusal is reported with the provider's own reason and not
  // as a missing code. An empty error text counts as none.
  if (in.Error && !in.Error->empty()) {
    return failedCallback(ctx, in.State, *in.Error, problem::Forbidden("login was denied at the provider"));
  }
  if (!in.Code || in.Code->empty()) {
    return failedCallback(ctx, in.State, "missing_code", problem::Validation("missing broker code"));
  }
  auto done = srv_.Broker->CompleteCallback(ctx, in.State, *in.Code);
  // A failure here is answered directly as a problem and does not go through failedCallback, so
  // the browser is not sent back to the app.
  if (!done) return frame::answer(problem::FromTagged(done.error()));
  // The app receives a login code, not tokens; it trades the code for a token pair through
  // ExchangeAuthToken. A flow without an app address gets the same code as JSON.
  if (!done->AppRedirectURI.empty()) {
    return authCallbackRedirect(appendQueryParam(done->AppRedirectURI, "code", done->LoginCode));
  }
  return frame::reply<apigen::AuthCallback200JSONResponse>(
      apigen::AuthCallbackResult{.Code = std::move(done->LoginCode)});
}

apigen::Reply API::ExchangeAuthToken(const Context& ctx, apigen::ExchangeAuthTokenRequestObject& request) {
  if (!srv_.brokerEnabled()) return frame::answer(brokerNotEnabled());
  const apigen::AuthTokenRequest& in = request.Body;
  // Only a placeholder: each branch below either assigns the pair or returns, so this empty error
  // is not read.
  Result<auth::TokenPair> pair = Error();
  if (in.GrantType == apigen::AuthTokenRequestGrantTypeRefreshToken) {
    if (!in.RefreshToken || in.RefreshToken->empty()) return frame::answer(missing("refreshToken"));
    pair = srv_.Broker->Refresh(ctx, *in.RefreshToken, "");
  } else if (in.GrantType == apigen::AuthTokenRequestGrantTypeAuthorizationCode) {
    if (!in.Code || in.Code->empty()) return frame::answer(missing("code"));
    pair = srv_.Broker->ExchangeLoginCode(ctx, *in.Code, "");
  } else {
    return frame::answer(problem::Validation("unsupported grantType"));
  }
  if (!pair) return frame::answer(problem::FromTagged(pair.error()));
  return frame::reply<apigen::ExchangeAuthToken200JSONResponse>(tokenResponse(*pair));
}

apigen::Reply API::GetAuthPrincipal(const Context& ctx, apigen::GetAuthPrincipalRequestObject&) {
  const auth::Principal* p = frame::currentPrincipal(ctx);
  if (!p) return frame::answer(frame::noPrincipalProblem());
  return frame::reply<apigen::GetAuthPrincipal200JSONResponse>(
      authPrincipalResponse(managesAnyProject(ctx, *p), *p));
}

// Needs a real employee, since the language is stored on the employee row; a principal without one
// gets the same answer as no principal at all. The only id passed to the update is the caller's
// own.
apigen::Reply API::UpdateAuthPrincipal(const Context& ctx, apigen::UpdateAuthPrincipalRequestObject& request) {
  const auth::Principal* p = frame::currentPrincipal(ctx);
  if (!p || !realEmployee(*p)) return frame::answer(frame::noPrincipalProblem());
  const std::string& language = request.Body.UiLanguage;
  auto stored = frame::writeRow(
      srv_, ctx,
      [](const dbx::Handle& q, const Context& c, const staffstore::sql::UpdateEmployeeUILanguageParams& arg) {
        return staffstore::UpdateEmployeeUILanguage(c, q.db(), arg);
      },
      staffstore::sql::UpdateEmployeeUILanguageParams{.UpdatedByID = p->EmployeeID, .UiLanguage = language, .UpdatedAt = Now()});
  if (!stored) return frame::answer(problem::Internal(stored.error()));
  // The principal in the context still holds the old language, so the answer is built from a
  // changed copy.
  auth::Principal changed = *p;
  changed.UILanguage = language;
  return frame::reply<apigen::UpdateAuthPrincipal200JSONResponse>(
      authPrincipalResponse(managesAnyProject(ctx, changed), changed));
}

// Switches the session to a subset of the held claims. Parsing and the check against the held
// claims come first and apply in both modes; only then does the mode decide whether a new token
// pair is made.
apigen::Reply API::SetAuthView(const Context& ctx, apigen::SetAuthViewRequestObject& request) {
  const auth::Principal* p = frame::currentPrincipal(ctx);
  if (!p) return frame::answer(frame::noPrincipalProblem());
  // Missing claims are treated like an empty list, which asks for the empty view.
  const std::vector<std::string> asked = request.Body.Claims.value_or(std::vector<std::string>{});
  auto requested = auth::ParseClaimSet(asked);
  if (!requested) return frame::answer(problem::Validation("unsupported claim"));
  // The comparison is with the claims the account holds, not with the current view. An account
  // holding A and B that now views as A can therefore still switch to B, or back to both.
  const auth::ClaimSet held = p->Actual();
  if (!held.Covers(*requested)) {
    return frame::answer(problem::Forbidden("the requested view exceeds the claims the account holds"));
  }
  auth::Principal view = *p;
  view.Claims = *requested;
  // Keeps the full set beside the narrowed one, so the answer shows what the caller can switch
  // back to.
  view.ActualClaims = held;

  apigen::AuthViewResponse out;
  // Must come before the broker test, which would otherwise answer 404 in development mode. No
  // token fields are filled on this path.
  if (srv_.AuthMode.empty() || srv_.AuthMode == "off") {
    // Nothing is stored: a development-mode view holds only for requests
    // that carry it in X-Nuv-Claims-View.
    out.Principal = authPrincipalResponse(managesAnyProject(ctx, view), view);
    return frame::reply<apigen::SetAuthView200JSONResponse>(std::move(out));
  }
  if (!srv_.brokerEnabled())
    return frame::answer(problem::NotFound("switching the session view requires broker auth"));
  if (!request.Body.RefreshToken || request.Body.RefreshToken->empty())
    return frame::answer(missing("refreshToken"));
  // The employee id of the caller goes along with the refresh token, and the service answers with
  // a new pair whose tokens the client gets below.
  auto pair = srv_.Broker->SetView(ctx, *request.Body.RefreshToken, p->EmployeeID, *requested, "");
  if (!pair) return frame::answer(problem::FromTagged(pair.error()));
  // An empty view is minted as the account's full claims: answer what the
  // new pair carries.
  view.Claims = pair->Claims;
  out.Principal = authPrincipalResponse(managesAnyProject(ctx, view), view);
  apigen::AuthTokenResponse token = tokenResponse(*pair);
  out.AccessToken = std::move(token.AccessToken);
  out.ExpiresIn = token.ExpiresIn;
  out.RefreshExpiresIn = token.RefreshExpiresIn;
  out.RefreshToken = std::move(token.RefreshToken);
  out.TokenType = std::move(token.TokenType);
  return frame::reply<apigen::SetAuthView200JSONResponse>(std::move(out));
}

// Works from the refresh token in the body and does not look at the current principal. Any error
// of the service is answered as internal.
apigen::Reply API::LogoutAuth(const Context& ctx, apigen::LogoutAuthRequestObject& request) {
  if (!srv_.brokerEnabled()) return frame::answer(brokerNotEnabled());
  if (Error err = srv_.Broker->Logout(ctx, request.Body.RefreshToken)) return frame::answer(problem::Internal(err));
  return apigen::LogoutAuth204Response{};
}

}  // namespace daze::login
