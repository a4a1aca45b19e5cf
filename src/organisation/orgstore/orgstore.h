// The office-maintained lists (trades and roles, activities, project
// statuses, protocol categories) in the tables lookup_group (the lists) and
// lookup_value (their entries). The organisation operations read and replace
// them through the statements (orgstore::sql::Queries); the packages that
// read them for their own checks and forms go through these entry points.
//
//   Result<int64_t> n = orgstore::CountActiveTrade(ctx, *srv.DB, role_id);
//
// Errors of the database come back unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "dbx/dbx.h"
#include "organisation/orgstore/sql/queries.h"

namespace daze::orgstore {

// The project statuses in list order.
Result<std::vector<sql::ListProjectStatusesRow>> ProjectStatuses(const Context& ctx, dbx::DBTX& db);

// 1 when `id` is an active entry of the trades and roles, else 0.
Result<int64_t> CountActiveTrade(const Context& ctx, dbx::DBTX& db, const std::string& id);

// The list with this code (ErrNoRows when there is none) and its entries in
// list order.
Result<sql::GetLookupGroupRow> LookupGroup(const Context& ctx, dbx::DBTX& db, const std::string& code);
Result<std::vector<sql::ListLookupCategoriesRow>> LookupEntries(const Context& ctx, dbx::DBTX& db,
                                                                const std::string& group_code);

// 1 when `id` is an entry of any list, else 0.
Result<int64_t> CountLookupValue(const Context& ctx, dbx::DBTX& db, const std::string& id);

// The activities in list order.
Result<std::vector<sql::ListActivitiesRow>> Activities(const Context& ctx, dbx::DBTX& db);

// The protocol categories in list order.
Result<std::vector<sql::ListProtocolCategoriesRow>> ProtocolCategories(const Context& ctx, dbx::DBTX& db);

}  // namespace daze::orgstore
