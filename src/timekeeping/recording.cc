/*
 * Forwards the settlement operations and attaches the recording adapter to the frame. Each
 * forwarded call goes to `settlements_` when that is set and otherwise to the base class
 * TimeServer.
 */
#include "timekeeping/recording.h"

#include <memory>

namespace daze::timekeeping {

// The settlements of recorded time are served by the part's implementation
// before this one.
#define DAZE_TIMEKEEPING_PASS_ON(Operation)                                                        \
  apigen::Reply Recording::Operation(const Context& ctx, apigen::Operation##RequestObject& request) { \
    return settlements_ ? settlements_->Operation(ctx, request) : TimeServer::Operation(ctx, request); \
  }
DAZE_TIMEKEEPING_PASS_ON(ListTimeSettlements)
DAZE_TIMEKEEPING_PASS_ON(GetTimeSettlement)
DAZE_TIMEKEEPING_PASS_ON(CreateTimeSettlement)
DAZE_TIMEKEEPING_PASS_ON(UpdateTimeSettlement)
DAZE_TIMEKEEPING_PASS_ON(DeleteTimeSettlement)
DAZE_TIMEKEEPING_PASS_ON(RefreshTimeSettlementProposal)
#undef DAZE_TIMEKEEPING_PASS_ON

void AttachRecording(handlers::Frame& srv, const Stores& stores) {
  // Passes the current `srv.Operations.Time` along, so it has to be set before this call.
  srv.AttachAdapter<Recording>(stores, srv.Operations.Time);
}

}  // namespace daze::timekeeping
