// The office-maintained lists as other packages read them: the project
// statuses, the trades and roles, and a list with its entries by code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "dbx/dbx.h"
#include "organisation/sql/queries.h"

namespace daze::organisation {

// The project statuses in list order.
Result<std::vector<sql::ListProjectStatusesRow>> ProjectStatuses(const Context& ctx, dbx::DBTX& db);

// 1 when `id` is an active entry of the trades and roles, else 0.
Result<int64_t> CountActiveTrade(const Context& ctx, dbx::DBTX& db, const std::string& id);

// The list with this code (ErrNoRows when there is none) and its entries in
// list order.
Result<sql::GetLookupGroupRow> LookupGroup(const Context& ctx, dbx::DBTX& db, const std::string& code);
Result<std::vector<sql::ListLookupCategoriesRow>> LookupEntries(const Context& ctx, dbx::DBTX& db,
                                                                const std::string& group_code);

}  // namespace daze::organisation
