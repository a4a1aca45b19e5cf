/*
 * Builds the public route table and the middleware around it. The /v1/ chain is wrapped from the
 * inside out, so a request meets authentication, then the restore gate, then the rate limit, and
 * the API handler last; the first two are present only when set.
 */
#include "httpserver/public.h"

#include "httpserver/requestlog.h"
#include "metrics/metrics.h"
#include "problem/problem.h"
#include "ratelimit/ratelimit.h"

namespace daze::httpserver {

namespace {
// An unset handler becomes a 404 problem answer, so its route can be mounted regardless.
http::Handler OrNotFound(http::Handler h) {
  if (h) return h;
  return [](http::ResponseWriter& w, http::Request&) {
    (void)problem::WriteProblem(w, problem::NotFound("resource not found"));
  };
}
}  // namespace

void MountRoot(router::Router& r, RootRoutes routes) {
  r.MustHandle("GET /livez", router::LivenessHandler());
  http::Handler ready = router::ReadinessHandler(std::move(routes.readiness));
  r.MustHandle("GET /readyz", ready);
  r.MustHandle("GET /healthz", ready);
  r.MustHandle("/v1/auth/config", router::OnlyGet(OrNotFound(std::move(routes.auth_config))));
  r.MustHandle("/v1/mcp/status", router::OnlyGet(OrNotFound(std::move(routes.mcp_status))));
  http::Handler api = OrNotFound(std::move(routes.api));
  // Inside authentication: what that layer answers itself never reaches the rate limit.
  api = ratelimit::Guard(std::move(routes.rate_key), std::move(api));
  if (routes.restoring) api = router::RestoreGate(std::move(routes.restoring), std::move(api));
  if (routes.authenticate) api = routes.authenticate(std::move(api));
  r.MustHandle("/v1/", std::move(api));
  // Unlike the API, an unset web handler mounts nothing, leaving unmatched paths to the router.
  if (routes.web) r.MustHandle("/", std::move(routes.web));
}

http::Handler PublicHandler(metrics::Metrics& m, const router::Router& r) {
  // Both layers wrap the whole router, so requests matching no route pass through them too.
  return m.Middleware(RequestLog(r.AsHandler()));
}

}  // namespace daze::httpserver
