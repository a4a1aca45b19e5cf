// How this server authenticates, for clients before they log in: the mode
// and, in broker mode, the providers of the broker settings as they stand.
#include "api/auth/broker.h"
#include "config/orgsettings/orgsettings.h"
#include "domains/login/login.h"
#include "frame/answers.h"

namespace daze::login {

namespace {

Result<publicAuth> publicBrokerConfig(const Context& ctx, const dbx::Handle& q) {
  DAZE_ASSIGN_OR_RETURN(orgsettings::SettingsMap settings, orgsettings::GetMap(ctx, q));
  DAZE_ASSIGN_OR_RETURN(auth::BrokerConfig cfg, auth::ParseBrokerConfig(settings));
  if (!cfg.Enabled) return Error::New("broker auth config is disabled");
  return publicAuth{.Mode = std::string(apigen::AuthConfigModeBroker), .Providers = std::move(cfg.Providers)};
}

apigen::Reply authConfigReply(const Context& ctx, const dbx::Handle& q, std::string_view auth_mode) {
  auto found = publicAuthConfig(ctx, q, auth_mode);
  if (!found) return frame::answer(problem::Internal(found.error()));
  apigen::AuthConfig out;
  if (found->Mode == apigen::AuthConfigModeBroker) out.BrokerProviders = std::move(found->Providers);
  out.Mode = std::move(found->Mode);
  return frame::reply<apigen::GetAuthConfig200JSONResponse>(std::move(out));
}

}  // namespace

Result<publicAuth> publicAuthConfig(const Context& ctx, const dbx::Handle& q, std::string_view auth_mode) {
  if (auth_mode.empty() || auth_mode == "off") return publicAuth{.Mode = std::string(apigen::AuthConfigModeOff)};
  if (auth_mode == "broker") return publicBrokerConfig(ctx, q);
  return Error::New("unknown auth mode");
}

apigen::Reply API::GetAuthConfig(const Context& ctx, apigen::GetAuthConfigRequestObject&) {
  return authConfigReply(ctx, srv_.Q, srv_.AuthMode);
}

http::Handler AuthConfigHandler(dbx::Pool& pool, std::string auth_mode) {
  return [q = dbx::Handle(pool), mode = std::move(auth_mode)](http::ResponseWriter& w, http::Request& req) {
    if (req.method != "GET") {
      w.header().Set("Allow", "GET");
      w.WriteHeader(405);
      return;
    }
    apigen::Reply r = authConfigReply(req.ctx, q, mode);
    (void)r.response()->Visit(w);  // a failed write has nobody left to tell
  };
}

}  // namespace daze::login
