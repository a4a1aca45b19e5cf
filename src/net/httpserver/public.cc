// The root routes (probes, auth configuration, the API behind its guards, the web
// application), the body gate's router, the wrapper chain and the body limits by target.
#include "net/httpserver/public.h"

#include "net/httpserver/requestlog.h"
#include "net/metrics/metrics.h"
#include "net/problem/problem.h"
#include "net/ratelimit/ratelimit.h"
#include "net/router/router.h"

namespace daze::httpserver {

namespace {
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
  api = ratelimit::Guard(std::move(routes.rate_key), std::move(api));
  if (routes.restoring) api = router::RestoreGate(std::move(routes.restoring), std::move(api));
  for (const std::string& pattern : routes.public_api) r.MustHandle(pattern, api);
  if (routes.authenticate) api = routes.authenticate(std::move(api));
  r.MustHandle("/v1/", std::move(api));
  if (routes.web) r.MustHandle("/", std::move(routes.web));
}

http::Handler BodyGate(const RootRoutes& routes) {
  if (!routes.api_body_gate) return nullptr;
  auto r = std::make_shared<router::Router>();
  http::Handler gate = routes.api_body_gate;
  if (routes.restoring) gate = router::RestoreGate(routes.restoring, std::move(gate));
  http::Handler pass = [](http::ResponseWriter&, http::Request&) {};
  for (const std::string& pattern : routes.public_api) r->MustHandle(pattern, pass);
  if (routes.authenticate) gate = routes.authenticate(std::move(gate));
  r->MustHandle("/v1/", std::move(gate));
  r->MustHandle("/", pass);
  return [r](http::ResponseWriter& w, http::Request& req) {
    if (r->Find(req).handler) r->Serve(w, req);
  };
}

namespace {
http::Handler Wrap(metrics::Metrics& m, http::Handler inner) { return m.Middleware(RequestLog(std::move(inner))); }
}  // namespace

http::Handler PublicHandler(metrics::Metrics& m, const router::Router& r) { return Wrap(m, r.AsHandler()); }

BodyLimit PublicBodyLimit(std::string_view method, std::string_view target, const BodyPolicy& api) {
  constexpr uint64_t kSmall = 64 << 10;
  constexpr uint64_t kAPI = uint64_t{256} << 20;
  constexpr uint64_t kProjection = (1 << 20) + 1;
  auto req = http::Request::Make(std::string(method), target);
  // A path the router redirects serves no body.
  if (!req.ok() || router::CleanPath(req->raw_path) != req->raw_path) return {.max = kSmall};
  const auto& seg = req->segments;
  if (seg.size() >= 2 && seg[0] == "v1") return api ? api(method, target) : BodyLimit{.max = kAPI};
  if (method == "PUT" && seg.size() == 4 && seg[0] == "share" && !seg[1].empty() && !seg[2].empty() &&
      seg[3] == "projection") {
    return {.max = kProjection, .cut = true};
  }
  return {.max = kSmall};
}

Options PublicOptions(metrics::Metrics& m, BodyPolicy api, const router::Router* root, RoutePolicy api_route) {
  Options o;
  o.body_limit = [api = std::move(api)](std::string_view method, std::string_view target) {
    return PublicBodyLimit(method, target, api);
  };
  o.wrap_refusals = [&m, root, api_route = std::move(api_route)](http::Handler h) {
    if (root) {
      // The route recording of the chain, without serving: the root
      // router's pattern, then the API's own.
      h = [root, api_route, h = std::move(h)](http::ResponseWriter& w, http::Request& req) {
        if (router::Router::Match found = root->Find(req); found.handler) metrics::SetRoute(req, found.pattern);
        if (api_route) {
          if (std::string route = api_route(req.method, req.target); !route.empty()) req.route = std::move(route);
        }
        h(w, req);
      };
    }
    return Wrap(m, std::move(h));
  };
  // Every request is read, and the probe answered, on an I/O thread: one
  // per core.
  o.io_threads = 0;
  // The liveness probe reads nothing and is not logged when it succeeds:
  // answered where it was read.
  o.answer_inline = [](std::string_view method, std::string_view target) {
    return method == "GET" && target == "/livez";
  };
  return o;
}

}  // namespace daze::httpserver
