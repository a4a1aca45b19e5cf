#include "organisation/orgstore/orgstore.h"

namespace daze::orgstore {

Result<std::vector<sql::ListProjectStatusesRow>> ProjectStatuses(const Context& ctx, dbx::DBTX& db) {
  return sql::Queries(db).ListProjectStatuses(ctx);
}

Result<int64_t> CountActiveTrade(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).CountTrade(ctx, id);
}

Result<sql::GetLookupGroupRow> LookupGroup(const Context& ctx, dbx::DBTX& db, const std::string& code) {
  return sql::Queries(db).GetLookupGroup(ctx, code);
}

Result<std::vector<sql::ListLookupCategoriesRow>> LookupEntries(const Context& ctx, dbx::DBTX& db,
                                                                const std::string& group_code) {
  return sql::Queries(db).ListLookupCategories(ctx, group_code);
}

Result<int64_t> CountLookupValue(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).CountLookupValue(ctx, id);
}

Result<std::vector<sql::ListActivitiesRow>> Activities(const Context& ctx, dbx::DBTX& db) {
  return sql::Queries(db).ListActivities(ctx);
}

Result<std::vector<sql::ListProtocolCategoriesRow>> ProtocolCategories(const Context& ctx, dbx::DBTX& db) {
  return sql::Queries(db).ListProtocolCategories(ctx);
}

}  // namespace daze::orgstore
