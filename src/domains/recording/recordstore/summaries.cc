// The summaries of booked time (recording/recordstore/sql/time_summary.sql).
#include "domains/recording/recordstore/recordstore.h"

namespace daze::recordstore {

Result<std::vector<sql::TimeSummaryByProjectRow>> TimeSummaryByProject(const Context& ctx, dbx::DBTX& db,
                                                                       const sql::TimeSummaryByProjectParams& arg) {
  return sql::Queries(db).TimeSummaryByProject(ctx, arg);
}

Result<std::vector<sql::TimeSummaryByEmployeeRow>> TimeSummaryByEmployee(const Context& ctx, dbx::DBTX& db,
                                                                         const sql::TimeSummaryByEmployeeParams& arg) {
  return sql::Queries(db).TimeSummaryByEmployee(ctx, arg);
}

Result<std::vector<sql::TimeSummaryByMonthRow>> TimeSummaryByMonth(const Context& ctx, dbx::DBTX& db,
                                                                   const sql::TimeSummaryByMonthParams& arg) {
  return sql::Queries(db).TimeSummaryByMonth(ctx, arg);
}

}  // namespace daze::recordstore
