// The frame's own server: the operations of the contract's parts that have
// no domain folder yet, over the frame's services (handlers/handlers.h),
// and the construction of the server with every service. Included by the
// operation files of this package (through handlers/helpers.h), the domain
// assembly and the tests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apigen/api.h"
#include "appconfig/appconfig.h"
#include "blob/blob.h"
#include "dbx/dbx.h"
#include "handlers/handlers.h"

namespace daze::handlers {

// ---------------------------------------------------------------------------
// Authentication

// The redirect that ends the broker's callback: 302 to `location`, no body.
class authCallbackRedirect final : public apigen::Response {
 public:
  explicit authCallbackRedirect(std::string to) : location(std::move(to)) {}
  std::string location;
  Error Visit(http::ResponseWriter& w) override;
  bool Serves(std::string_view operation) const override { return operation == "AuthCallback"; }
  std::string_view TypeName() const override { return "authCallbackRedirect"; }
};

// The answer to a failure of the login service: spent or unknown flows,
// codes and refresh tokens 400 "invalid_grant"; identities not let in and
// disabled accounts 403; unverifiable assertions 400 "invalid_assertion";
// anything else the internal problem.
problem::Problem brokerProblem(const Error& err);
// The URL with its query parameter `key` set to the one `value` (keys in
// ascending order, values form-encoded); a URL that does not parse comes
// back unchanged.
std::string appendQueryParam(std::string_view url, std::string_view key, std::string_view value);
// Whole seconds from now (nowUTC) until `t`, 0 for the zero instant or a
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

// "/v1/auth/config" outside the API chain and every middleware: GET runs
// GetAuthConfig on a server of its own for the pool and mode; any other
// method (HEAD too) answers 405 with "Allow: GET" and no body.
http::Handler AuthConfigHandler(dbx::Pool& pool, std::string auth_mode);

// ---------------------------------------------------------------------------
// The server

// Where an employee's stored leave profile points at an evidence file: the
// digest and the file name stored with it.
struct leaveEvidenceRef {
  std::string Sha256;
  std::string FileName;
};

// The frame's server: the frame's services and the operations of the parts
// that have no domain folder yet (one generated interface per part, nothing
// else: a part served elsewhere is not reachable through this class).
class Server : public Frame,
               public apigen::AddressServer,
               public apigen::AuthServer,
               public apigen::EmployeesServer,
               public apigen::LookupsServer,
               public apigen::SearchServer,
               public apigen::SyncServer,
               public apigen::TimeServer,
               public apigen::VacationServer {
 public:
  // Use NewWithOptions.
  Server(dbx::Pool& pool, std::string auth_mode, blob::Store blobs, appconfig::Config cfg);

  // The operations this server still implements, one part of the contract
  // at a time (the generated apigen::<Part>Server).
  DAZE_APIGEN_ADDRESS_OPERATIONS                     // handlers/address.cc
  DAZE_APIGEN_AUTH_OPERATIONS                        // handlers/auth_broker.cc, auth_config.cc
  DAZE_APIGEN_EMPLOYEES_OPERATIONS                   // handlers/employee.cc, leave_evidence.cc, party_photo.cc
  DAZE_APIGEN_LOOKUPS_OPERATIONS                     // handlers/lookups.cc
  DAZE_APIGEN_SEARCH_OPERATIONS                      // handlers/search.cc
  DAZE_APIGEN_SYNC_OPERATIONS                        // handlers/contact_sync.cc, dav.cc
  // Of the part "time" only the settlements (handlers/time_settlement.cc):
  // timekeeping::Recording serves the part and passes these on.
  apigen::Reply ListTimeSettlements(const Context& ctx, apigen::ListTimeSettlementsRequestObject& request) override;
  apigen::Reply GetTimeSettlement(const Context& ctx, apigen::GetTimeSettlementRequestObject& request) override;
  apigen::Reply CreateTimeSettlement(const Context& ctx, apigen::CreateTimeSettlementRequestObject& request) override;
  apigen::Reply UpdateTimeSettlement(const Context& ctx, apigen::UpdateTimeSettlementRequestObject& request) override;
  apigen::Reply DeleteTimeSettlement(const Context& ctx, apigen::DeleteTimeSettlementRequestObject& request) override;
  apigen::Reply RefreshTimeSettlementProposal(const Context& ctx,
                                              apigen::RefreshTimeSettlementProposalRequestObject& request) override;
  DAZE_APIGEN_VACATION_OPERATIONS                    // handlers/vacation_statement.cc

  // Authentication: the login through the broker and the caller's session.
  // Whether the principal's employee manages an undeleted project; false for
  // the synthetic administrator, a service and a failed count.
  bool managesAnyProject(const Context& ctx, const auth::Principal& p);
  // A callback that brought no code: the flow is spent; with an app to go
  // back to the browser goes there with "error" = `reason`, else `p`.
  apigen::Reply failedCallback(const Context& ctx, std::string_view state, std::string_view reason,
                               problem::Problem p);
  // By AuthMode; the broker settings are read on every call.
  Result<publicAuth> publicAuthConfig(const Context& ctx);
  Result<publicAuth> publicBrokerConfig(const Context& ctx);

  // Files that prove an absence or the delivery of a notice of a leave
  // profile are served only while the person's stored profile points at
  // them: the first absence, else the first notice, of the employee's stored
  // profile that points at the digest; 404 "no evidence with this digest is
  // attached to this person" without one (or without a profile), the
  // internal problem when a read fails.
  OrProblem<leaveEvidenceRef> referencedLeaveEvidence(const Context& ctx, const std::string& employee_id,
                                                      const std::string& sha256);
};

// Builds the server once at start; never fails: a service that cannot be
// made stays absent. Outbound traffic is allowed unless the configuration's
// server section says NoOutbound.
std::unique_ptr<Server> NewWithOptions(dbx::Pool& pool, std::string auth_mode, blob::Store blobs,
                                       appconfig::Config cfg);
// Sets the server's model clients from the configuration.
void buildModelClients(Frame& s, const appconfig::Config& cfg, bool outbound);
// Sets the server's printer and mail service: the sealing box when
// security.secret_key decodes, the sink unless mail.mode is "send" and
// outbound traffic is allowed, the deployment's OAuth apps.
void buildMailService(Frame& s, const appconfig::Config& cfg, bool outbound);
// A stand-alone server over the configuration's defaults and a blob store
// at "blobs".
std::unique_ptr<Server> NewWithAuthMode(dbx::Pool& pool, std::string auth_mode);

}  // namespace daze::handlers
