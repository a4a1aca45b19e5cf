// Assembly of the public server: the root routes of the daemon and the
// wrapper chain every request passes (metrics, request log, router).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "net/http/http.h"
#include "net/httpserver/server.h"
#include "net/router/root.h"
#include "net/router/router.h"

namespace daze::metrics {
class Metrics;
}

namespace daze::httpserver {

struct RootRoutes {
  router::Readiness readiness;
  // The plain handlers outside the API chain; each answers only GET.
  http::Handler auth_config;
  http::Handler mcp_status;
  // The authentication middleware of the mode, wrapped around the rest of
  // the API chain.
  std::function<http::Handler(http::Handler)> authenticate;
  // Whether a restore is pending (read on every request).
  std::function<bool()> restoring;
  // The rate limiter's key: the principal's subject, else its employee id.
  std::function<std::string(const http::Request&)> rate_key;
  // The API's own handler.
  http::Handler api;
  // Patterns ("POST /v1/auth/token") served by the API behind the restore
  // gate and rate limiter but without the authentication middleware: the
  // steps of a login, which come before any token.
  std::vector<std::string> public_api;
  // The web application (the catch-all "/").
  http::Handler web;
  // The API's word on a request before its body is read (its operation's
  // access gate and the instance mode): writes a refusal or nothing.
  http::Handler api_body_gate;
};

// Registers "GET /livez", "GET /readyz", "GET /healthz", "/v1/auth/config",
// "/v1/mcp/status", "/v1/" (authentication, restore gate, rate limiter,
// API), the public API patterns (the same without authentication) and "/"
// (the web application). Mounts of later parts (CardDAV,
// share pages, sockets) are registered by their owners on the same router
// before it serves.
void MountRoot(router::Router& r, RootRoutes routes);

// The gate a large API body waits for (Options::body_gate): the mode's
// authentication, the restore gate and the API's own gate on the header
// section. Paths outside "/v1/" and the public API patterns pass.
http::Handler BodyGate(const RootRoutes& routes);

// The outer handler of the public server: metrics, then the request log,
// then the router.
http::Handler PublicHandler(metrics::Metrics& m, const router::Router& r);

// The body a public request may send, by method and target: under "/v1/"
// what `api` decides (without it up to 256 MiB, large uploads kept in
// temporary files), the share page's projection write up to 1 MiB and one
// byte (its handler tells a longer one apart), anything else 64 KiB.
using BodyPolicy = std::function<BodyLimit(std::string_view method, std::string_view target)>;
BodyLimit PublicBodyLimit(std::string_view method, std::string_view target, const BodyPolicy& api = nullptr);

// The route label of a request the API serves, by method and target: the
// path part of its operation's pattern ("/v1/projects/{id}"), empty when no
// operation takes it.
using RoutePolicy = std::function<std::string(std::string_view method, std::string_view target)>;

// Server options of the public listener: its body limits (the API's by
// `api`), refusals of the transport logged and counted like every other
// answer, and the liveness probe answered without the hand-off to a handler
// thread. A refusal is labelled with the route its request would have been
// served under: the pattern of `root` that matches it, and under it the
// API operation's route (`api_route`); without `root`, "other". The caller
// adds the addresses and time limits.
Options PublicOptions(metrics::Metrics& m, BodyPolicy api = nullptr, const router::Router* root = nullptr,
                      RoutePolicy api_route = nullptr);

}  // namespace daze::httpserver
