// The store of the audit log: the entries the database's triggers write,
// read as administrators filter them, newest first, each with the acting
// employee's name. Every function runs one statement on the caller's
// connection or transaction.
//
//   auto page = auditstore::ListAuditLog(ctx, db, {.Limit = 50, .Tables = tables});
#pragma once

#include <cstdint>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "domains/auditlog/auditstore/sql/queries.h"

namespace daze::auditstore {

// A page of the entries of the listed tables that match the filter.
Result<std::vector<sql::ListAuditLogRow>> ListAuditLog(const Context& ctx, dbx::DBTX& db,
                                                       const sql::ListAuditLogParams& arg);
// The number of entries ListAuditLog pages through.
Result<int64_t> CountAuditLog(const Context& ctx, dbx::DBTX& db, const sql::CountAuditLogParams& arg);

}  // namespace daze::auditstore
