// Reads of the stored leave statements for the API and the other stores.
#include "base/core/errors.h"
#include "domains/leave/vacationstore/vacationstore.h"

namespace daze::vacationstore {

// An employee without a statement comes back as the error ErrNoRows, which callers have to tell
// apart from a real failure.
Result<sql::VacationStatement> StatementOf(const Context& ctx, dbx::DBTX& db, const std::string& employee_id) {
  return sql::Queries(db).GetVacationStatementByEmployee(ctx, employee_id);
}

// Gathers the years with their segments, the conversions and the settlement. Segments take one
// query for each year, so the cost grows with the years. The first failure drops everything read
// so far.
Result<StatementRows> LoadStatementRows(const Context& ctx, dbx::DBTX& db, const std::string& statement_id) {
  const sql::Queries q(db);
  StatementRows out;
  auto years = q.ListVacationStatementYears(ctx, statement_id);
  if (!years.ok()) return years.error();
  out.Years.reserve(years->size());
  for (auto& y : *years) {
    // Needs the year's ID, so it has to run before the row is moved into the result below.
    auto segments = q.ListVacationStatementSegments(ctx, y.ID);
    if (!segments.ok()) return segments.error();
    out.Years.push_back({.Row = std::move(y), .Segments = std::move(*segments)});
  }
  auto conversions = q.ListVacationStatementConversions(ctx, statement_id);
  if (!conversions.ok()) return conversions.error();
  out.Conversions = std::move(*conversions);
  auto settlement = q.GetVacationStatementSettlement(ctx, statement_id);
  // A statement may have no settlement: a missing row leaves the field as it was created, and only
  // other errors end the load.
  if (settlement.ok()) {
    out.Settlement = std::move(*settlement);
  } else if (!Is(settlement.error(), ErrNoRows)) {
    return settlement.error();
  }
  return out;
}

Result<int64_t> CountStatements(const Context& ctx, dbx::DBTX& db, const sql::CountVacationStatementsParams& p) {
  return sql::Queries(db).CountVacationStatements(ctx, p);
}

Result<std::vector<sql::ListVacationStatementSummariesRow>> ListStatementSummaries(
    const Context& ctx, dbx::DBTX& db, const sql::ListVacationStatementSummariesParams& p) {
  return sql::Queries(db).ListVacationStatementSummaries(ctx, p);
}

}  // namespace daze::vacationstore
