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
               public apigen::EmployeesServer,
               public apigen::TimeServer,
               public apigen::VacationServer {
 public:
  // Use NewWithOptions.
  Server(dbx::Pool& pool, std::string auth_mode, blob::Store blobs, appconfig::Config cfg);

  // The operations this server still implements, one part of the contract
  // at a time (the generated apigen::<Part>Server).
  DAZE_APIGEN_EMPLOYEES_OPERATIONS                   // handlers/employee.cc, leave_evidence.cc, party_photo.cc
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
