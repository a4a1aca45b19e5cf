// The single-row reads of protocol items and series, list entries and protocol categories.
#include "domains/protocols/protocolrows/protocolrows.h"

namespace daze::protocolrows {

// Passes an id to one query on the caller's connection or transaction and returns the result
// unchanged, errors included. Callers for whom a missing row is normal must therefore test for the
// no-rows error themselves, as ItemVisibleTo does.
Result<ProtocolItem> GetProtocolItem(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetProtocolItem(ctx, id);
}

Result<ProtocolSeries> GetProtocolSeries(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetProtocolSeries(ctx, id);
}

Result<sql::GetLookupValueRow> GetLookupValue(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetLookupValue(ctx, id);
}

Result<sql::GetProtocolCategoryRow> GetProtocolCategory(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetProtocolCategory(ctx, id);
}

}  // namespace daze::protocolrows
