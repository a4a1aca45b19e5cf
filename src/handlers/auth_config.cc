// How this server authenticates, for clients before they log in: the mode
// and, in broker mode, the providers of the broker settings as they stand.
#include "appsettings/appsettings.h"
#include "auth/broker.h"
#include "handlers/records.h"
#include "handlers/server.h"

namespace daze::handlers {

Result<publicAuth> Server::publicBrokerConfig(const Context& ctx) {
  DAZE_ASSIGN_OR_RETURN(appsettings::SettingsMap settings, appsettings::GetMap(ctx, Q));
  DAZE_ASSIGN_OR_RETURN(auth::BrokerConfig cfg, auth::ParseBrokerConfig(settings));
  // Broker mode with disabled settings is an error, not mode off, so GetAuthConfig answers the
  // internal problem and clients are not told that no login is needed.
  if (!cfg.Enabled) return Error::New("broker auth config is disabled");
  return publicAuth{.Mode = std::string(apigen::AuthConfigModeBroker), .Providers = std::move(cfg.Providers)};
}

Result<publicAuth> Server::publicAuthConfig(const Context& ctx) {
  // An unset mode is reported as off; any other unrecognised value falls through to the error at
  // the end.
  if (AuthMode.empty() || AuthMode == "off") return publicAuth{.Mode = std::string(apigen::AuthConfigModeOff)};
  if (AuthMode == "broker") return publicBrokerConfig(ctx);
  return Error::New("unknown auth mode");
}

apigen::Reply Server::GetAuthConfig(const Context& ctx, apigen::GetAuthConfigRequestObject&) {
  auto found = publicAuthConfig(ctx);
  if (!found) return answer(problem::Internal(found.error()));
  apigen::AuthConfig out;
  // The mode must be compared before the next line moves it out of found. Outside broker mode the
  // provider list stays unset.
  if (found->Mode == apigen::AuthConfigModeBroker) out.BrokerProviders = std::move(found->Providers);
  out.Mode = std::move(found->Mode);
  return reply<apigen::GetAuthConfig200JSONResponse>(std::move(out));
}

http::Handler AuthConfigHandler(dbx::Pool& pool, std::string auth_mode) {
  std::shared_ptr<Server> srv = NewWithAuthMode(pool, std::move(auth_mode));
  // The lambda holds a shared pointer to the server, which thus lives as long as the handler or
  // any copy of it.
  return [srv](http::ResponseWriter& w, http::Request& req) {
    if (req.method != "GET") {
      w.header().Set("Allow", "GET");
      w.WriteHeader(405);
      return;
    }
    // No request adapter runs on this route, so the request object and its operation are filled in
    // by hand.
    apigen::GetAuthConfigRequestObject ro;
    ro.operation = &apigen::ops::GetAuthConfig;
    apigen::Reply r = srv->GetAuthConfig(req.ctx, ro);
    (void)r.response()->Visit(w);  // a failed write has nobody left to tell
  };
}

}  // namespace daze::handlers
