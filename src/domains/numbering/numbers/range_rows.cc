// The number range rows' statements: list, count, get, upsert and delete.
#include "domains/numbering/numbers/range_rows.h"

namespace daze::numbers {

// Forwards each call to a sql::Queries built on the spot over the caller's `db`, so nothing is
// kept between calls and each statement runs on whatever that handle stands for; rows and errors
// go back unchanged.
Result<std::vector<sql::NumberRange>> ListNumberRanges(const Context& ctx, dbx::DBTX& db, int32_t limit,
                                                       int32_t offset) {
  // Both bounds reach the statement as given: no default or cap is applied here, so the caller has
  // to choose the page.
  return sql::Queries(db).ListNumberRanges(ctx, {.Limit = limit, .Offset = offset});
}

Result<int64_t> CountNumberRanges(const Context& ctx, dbx::DBTX& db) { return sql::Queries(db).CountNumberRanges(ctx); }

Result<sql::NumberRange> GetNumberRange(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetNumberRange(ctx, id);
}

Result<sql::NumberRange> UpsertNumberRange(const Context& ctx, dbx::DBTX& db, const sql::UpsertNumberRangeParams& row) {
  return sql::Queries(db).UpsertNumberRange(ctx, row);
}

Error DeleteNumberRange(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).DeleteNumberRange(ctx, id);
}

}  // namespace daze::numbers
