// The validator of protocol series bodies: one ordered check list
// (frame/validation.h); the first failure is the operation's answer.
#pragma once

#include "api/apigen/parts/protocol_series.h"
#include "base/core/context.h"
#include "data/dbx/handle.h"
#include "frame/validation.h"

namespace daze::protocols {

// Protocol series bodies; looks up the project, sub-project, category and
// template through q, the write's transaction, the project, sub-project and
// template held for the write (frame::heldLookup). A template refusal is
// answered by the generic error mapping.
problem::Refusal validateProtocolSeriesInput(const Context& ctx, const dbx::Handle& q,
                                             const apigen::ProtocolSeriesInput& in);

}  // namespace daze::protocols
