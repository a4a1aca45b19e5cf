// The two outbox figure statements, read into the metrics' rows.
#include "domains/mailing/mailstore/outbox_figures.h"

#include "domains/mailing/mailstore/sql/queries.h"

namespace daze::mailstore {

// Runs one statement per call and copies its rows, in the query's order, into the metrics' types;
// a failed query returns its error and no rows.
Result<std::vector<metrics::MailDeliveryRow>> OutboxDeliveryFigures(const Context& ctx, dbx::DBTX& db) {
  auto rows = sql::Queries(db).MetricsMailDeliveries(ctx);
  if (!rows) return rows.error();
  std::vector<metrics::MailDeliveryRow> out;
  // The braces fill the fields by position, so their order must follow the declaration of
  // MailDeliveryRow.
  for (const auto& r : *rows) out.push_back({r.State, r.Deliveries, r.OldestDueAgeSeconds});
  return out;
}

Result<std::vector<metrics::MailDispatchRow>> OutboxDispatchFigures(const Context& ctx, dbx::DBTX& db) {
  auto rows = sql::Queries(db).MetricsMailDispatches(ctx);
  if (!rows) return rows.error();
  std::vector<metrics::MailDispatchRow> out;
  for (const auto& r : *rows) out.push_back({r.State, r.Dispatches});
  return out;
}

}  // namespace daze::mailstore
