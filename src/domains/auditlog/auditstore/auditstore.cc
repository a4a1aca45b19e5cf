// The audit log's list and count statements, each run on the caller's connection.
#include "domains/auditlog/auditstore/auditstore.h"

namespace daze::auditstore {

Result<std::vector<sql::ListAuditLogRow>> ListAuditLog(const Context& ctx, dbx::DBTX& db,
                                                       const sql::ListAuditLogParams& arg) {
  return sql::Queries(db).ListAuditLog(ctx, arg);
}

Result<int64_t> CountAuditLog(const Context& ctx, dbx::DBTX& db, const sql::CountAuditLogParams& arg) {
  return sql::Queries(db).CountAuditLog(ctx, arg);
}

}  // namespace daze::auditstore
