// Login: how people of the firm sign in and what their session says about
// them. The login through the identity broker (flows, the broker's
// callback, token exchange and refresh, logout), the caller's principal and
// interface language, the narrowed view of the caller's claims, and how this
// server authenticates (asked by clients before they log in, also outside
// the API chain).
//
// This folder holds the operation adapters of the contract's part "auth":
// they drive the broker login service the process sets on the frame in
// broker mode (without it, development mode, the login itself answers 404)
// and map its errors to answers. Tokens, claims, principals and the
// authentication middleware are the auth package's.
//
//   srv.AttachAdapter<login::API>();  // as login::Attach does
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/apigen/parts/auth.h"
#include "api/auth/auth.h"
#include "api/auth/broker.h"
#include "base/core/clock.h"
#include "data/dbx/dbx.h"
#include "data/dbx/handle.h"
#include "frame/frame.h"
#include "net/http/http.h"
#include "net/problem/problem.h"

namespace daze::login {

// The login operations over the frame's broker service and pool.
class API final : public apigen::AuthServer {
 public:
  explicit API(frame::Frame& srv) : srv_(srv) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  DAZE_APIGEN_AUTH_OPERATIONS  // broker.cc, config.cc

 private:
  // Whether the principal's employee manages an undeleted project; false for
  // the synthetic administrator, a service and a failed count.
  bool managesAnyProject(const Context& ctx, const auth::Principal& p);
  // A callback that brought no code: the flow is spent; with an app to go
  // back to the browser goes there with "error" = `reason`, else `p`.
  apigen::Reply failedCallback(const Context& ctx, std::string_view state, std::string_view reason,
                               problem::Problem p);

  frame::Frame& srv_;
};

// Serves the part "auth" on the server with an API that the server keeps.
void Attach(frame::Frame& srv);

// The redirect that ends the broker's callback: 302 to `location`, no body.
class authCallbackRedirect final : public apigen::Response {
 public:
  explicit authCallbackRedirect(std::string to) : location(std::move(to)) {}
  std::string location;
  Error Visit(http::ResponseWriter& w) override;
  bool Serves(std::string_view operation) const override { return operation == "AuthCallback"; }
  std::string_view TypeName() const override { return "authCallbackRedirect"; }
};

// The entries of the error-to-answer table for the login service's
// failures, which assembly registers in the error table: spent or unknown flows, codes and
// refresh tokens 400 "invalid_grant"; identities not let in and disabled
// accounts 403; unverifiable assertions 400 "invalid_assertion". The
// operations answer with problem::FromTagged (anything else internal).
std::span<const problem::Entry> brokerAnswers();
// The URL with its query parameter `key` set to the one `value` (keys in
// ascending order, values form-encoded); a URL that does not parse comes
// back unchanged.
std::string appendQueryParam(std::string_view url, std::string_view key, std::string_view value);
// Whole seconds from now (Now()) until `t`, 0 for the zero instant or a
// past one.
int64_t secondsUntil(SysTime t);
// The token answer of a new pair ("refreshExpiresIn" only when above 0).
apigen::AuthTokenResponse tokenResponse(const auth::TokenPair& pair);
// The principal answer.
apigen::AuthPrincipal authPrincipalResponse(bool manages_projects, const auth::Principal& p);

// The public authentication configuration: mode and, in broker mode, the
// providers in configured order.
struct publicAuth {
  std::string Mode;
  std::vector<std::string> Providers;
};
// By the server's authentication mode ("off" or empty, "broker"); the
// broker settings are read through `q` on every call.
Result<publicAuth> publicAuthConfig(const Context& ctx, const dbx::Handle& q, std::string_view auth_mode);

// "/v1/auth/config" outside the API chain and every middleware: GET answers
// as GetAuthConfig for the pool and mode; any other method (HEAD too)
// answers 405 with "Allow: GET" and no body.
http::Handler AuthConfigHandler(dbx::Pool& pool, std::string auth_mode);

}  // namespace daze::login
