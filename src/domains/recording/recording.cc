// The recording operations put on the server; the settlements of recorded time
// passed on to the part's implementation attached before them.
#include "domains/recording/recording.h"

#include <memory>

#include "domains/recording/refusal.h"

namespace daze::recording {

// The settlements of recorded time are served by the part's implementation
// before this one.
#define DAZE_RECORDING_PASS_ON(Operation)                                                        \
  apigen::Reply Recording::Operation(const Context& ctx, apigen::Operation##RequestObject& request) { \
    return settlements_ ? settlements_->Operation(ctx, request) : TimeServer::Operation(ctx, request); \
  }
DAZE_RECORDING_PASS_ON(ListTimeSettlements)
DAZE_RECORDING_PASS_ON(GetTimeSettlement)
DAZE_RECORDING_PASS_ON(CreateTimeSettlement)
DAZE_RECORDING_PASS_ON(UpdateTimeSettlement)
DAZE_RECORDING_PASS_ON(DeleteTimeSettlement)
DAZE_RECORDING_PASS_ON(RefreshTimeSettlementProposal)
#undef DAZE_RECORDING_PASS_ON

void Attach(frame::Frame& srv, const Stores& stores) { srv.AttachAdapter<Recording>(stores, srv.Operations.Time); }

}  // namespace daze::recording
