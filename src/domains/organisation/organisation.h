// Organisation: the firm's own set-up. Its profile (name, address, bank and
// contact details, the two switches) with the office logo, the
// configuration of which modules and optional fields are switched on, with
// the catalogue that describes them, the office-maintained lists (trades
// and roles, activities, project statuses, protocol categories), and
// whether the AI connector is switched on (asked by the connector's gateway
// before any login).
//
// This folder holds the operation adapters of the contract's parts "org",
// "lookups" and "mcp":
// they check the request, store through the settings and configuration
// packages (orgsettings, modules) and map rows and errors to answers. The
// cached effective configuration and the capability checks every other
// operation runs are the frame's (frame::Frame::effectiveOrgConfig); the
// image routines the logo shares with the party photos are the frame's too
// (frame/images.h).
//
//   srv.AttachAdapter<organisation::API>();  // as organisation::Attach does
#pragma once

#include <string_view>

#include "api/apigen/parts/lookups.h"
#include "api/apigen/parts/mcp.h"
#include "api/apigen/parts/org.h"
#include "config/orgsettings/orgsettings.h"
#include "data/dbx/dbx.h"
#include "frame/frame.h"
#include "net/http/http.h"

namespace daze::organisation {

// The operations of the firm's profile, logo and configuration over the
// frame's services (its pool, configuration cache and blob store).
class API final : public apigen::OrgServer, public apigen::LookupsServer, public apigen::McpServer {
 public:
  explicit API(frame::Frame& srv) : srv_(srv) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  DAZE_APIGEN_ORG_OPERATIONS      // config.cc, settings.cc, logo.cc
  DAZE_APIGEN_LOOKUPS_OPERATIONS  // lists.cc
  DAZE_APIGEN_MCP_OPERATIONS      // connector.cc

 private:
  frame::Frame& srv_;
};

// The stored profile as the API answers it; `mcp_url` is the connector
// address of the configuration (null when empty).
apigen::OrgSettings orgSettingsToAPI(const orgsettings::OrganizationSettings& s, std::string_view mcp_url);

// Serves the parts "org", "lookups" and "mcp" on the server with an API
// that the server keeps.
void Attach(frame::Frame& srv);

// "/v1/mcp/status" outside the API chain and every middleware: GET answers
// {"enabled"} from the settings row's connector switch (false without the
// row); any other method 405 with "Allow: GET" and no body.
http::Handler MCPStatusHandler(dbx::Pool& pool);

}  // namespace daze::organisation
