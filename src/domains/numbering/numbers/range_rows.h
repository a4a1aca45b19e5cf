// The number ranges as the office manages them: each kind's stored rule with
// its tests, default state and the assistant's intent. Each function runs on
// the pool or in the caller's transaction (`db`); the numbering service
// (numbers.h) creates a kind's range on its first allocation.
//
//   auto page = numbers::ListNumberRanges(ctx, pool, 50, 0);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "domains/numbering/numbers/sql/queries.h"

namespace daze::numbers {

// The ranges by kind, then id.
Result<std::vector<sql::NumberRange>> ListNumberRanges(const Context& ctx, dbx::DBTX& db, int32_t limit,
                                                       int32_t offset);
Result<int64_t> CountNumberRanges(const Context& ctx, dbx::DBTX& db);
// ErrNoRows when there is none.
Result<sql::NumberRange> GetNumberRange(const Context& ctx, dbx::DBTX& db, const std::string& id);
// Creates the range of the row's id or rewrites it (its creation stays).
Result<sql::NumberRange> UpsertNumberRange(const Context& ctx, dbx::DBTX& db, const sql::UpsertNumberRangeParams& row);
// Deleting a missing range succeeds.
Error DeleteNumberRange(const Context& ctx, dbx::DBTX& db, const std::string& id);

}  // namespace daze::numbers
