// The days a closed time settlement stamps and releases
// (recording/recordstore/sql/time_day.sql).
#include "domains/recording/recordstore/recordstore.h"

namespace daze::recordstore {

Error ClaimTimeDaysForSettlement(const Context& ctx, dbx::DBTX& db, const sql::ClaimTimeDaysForSettlementParams& arg) {
  return sql::Queries(db).ClaimTimeDaysForSettlement(ctx, arg);
}

Error ReleaseTimeDaysFromSettlement(const Context& ctx, dbx::DBTX& db, const std::string& settlement_id) {
  return sql::Queries(db).ReleaseTimeDaysFromSettlement(ctx, settlement_id);
}

}  // namespace daze::recordstore
