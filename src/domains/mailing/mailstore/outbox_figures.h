// The outbox figures the metrics scrape reads: per state, how many
// deliveries and dispatches stand in it, and how long the earliest due
// delivery has waited. Each is one statement on `db`; states without rows
// are absent.
//
//   Result<std::vector<metrics::MailDeliveryRow>> rows = mailstore::OutboxDeliveryFigures(ctx, pool);
#pragma once

#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "net/metrics/metrics.h"

namespace daze::dbx {
class DBTX;
}

namespace daze::mailstore {

Result<std::vector<metrics::MailDeliveryRow>> OutboxDeliveryFigures(const Context& ctx, dbx::DBTX& db);
Result<std::vector<metrics::MailDispatchRow>> OutboxDispatchFigures(const Context& ctx, dbx::DBTX& db);

}  // namespace daze::mailstore
