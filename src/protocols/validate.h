// The validator of protocol series bodies: one ordered check list
// (handlers/validation.h); the first failure is the operation's answer.
#pragma once

#include "apigen/parts/protocol_series.h"
#include "core/context.h"
#include "dbx/handle.h"
#include "handlers/validation.h"

namespace daze::protocols {

using handlers::Refusal;

// Protocol series bodies; looks up the project, sub-project, category and
// template through q. A template refusal is answered by the generic error
// mapping.
Refusal validateProtocolSeriesInput(const Context& ctx, const dbx::Handle& q,
                                    const apigen::ProtocolSeriesInput& in);

}  // namespace daze::protocols
