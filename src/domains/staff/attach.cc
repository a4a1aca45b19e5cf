// The staff operations put on the server with their refusals; the leave
// evidence files passed on to the leave part's implementation when one is attached.
#include <utility>

#include "domains/staff/errors.h"
#include "domains/staff/staff.h"

namespace daze::staff {

// The evidence files of leave profiles are served by the part's
// implementation before this one.
#define DAZE_STAFF_PASS_ON(Operation)                                                              \
  apigen::Reply API::Operation(const Context& ctx, apigen::Operation##RequestObject& request) {    \
    return evidence_ ? evidence_->Operation(ctx, request) : EmployeesServer::Operation(ctx, request); \
  }
DAZE_STAFF_PASS_ON(UploadLeaveEvidence)
DAZE_STAFF_PASS_ON(DownloadLeaveEvidence)
#undef DAZE_STAFF_PASS_ON

void Attach(frame::Frame& srv, Parts parts) { srv.AttachAdapter<API>(std::move(parts), srv.Operations.Employees); }

}  // namespace daze::staff
