// The item share links' reads and writes, each one statement.
#include "domains/protocols/protocolstore/block_share.h"

namespace daze::protocolstore {

// Like the other functions here, it runs on the `db` it is handed, so the caller decides whether
// it is part of a transaction, and errors go back unchanged.
Result<sql::GetSharedBlockItemRow> SharedBlockItem(const Context& ctx, dbx::DBTX& db, const std::string& block_id) {
  return sql::Queries(db).GetSharedBlockItem(ctx, block_id);
}

Result<std::vector<sql::ListDocumentBlockSharesRow>> ListBlockShares(const Context& ctx, dbx::DBTX& db,
                                                                     const std::string& block_id) {
  return sql::Queries(db).ListDocumentBlockShares(ctx, block_id);
}

// Leads from a link id to the block id that SharedBlockItem needs, for callers that hold only the
// link.
Result<std::string> BlockShareBlockID(const Context& ctx, dbx::DBTX& db, const std::string& link_id) {
  return sql::Queries(db).GetDocumentBlockShareBlockID(ctx, link_id);
}

Error InsertBlockShare(const Context& ctx, dbx::DBTX& db, const sql::InsertDocumentBlockShareParams& p) {
  return sql::Queries(db).InsertDocumentBlockShare(ctx, p);
}

Error RevokeBlockShare(const Context& ctx, dbx::DBTX& db, const sql::RevokeDocumentBlockShareParams& p) {
  return sql::Queries(db).RevokeDocumentBlockShare(ctx, p);
}

// The time comes from the caller; no clock is read here.
Error touchBlockShare(const Context& ctx, dbx::DBTX& db, const std::string& link_id, SysTime at) {
  return sql::Queries(db).TouchDocumentBlockShare(ctx, {.ID = link_id, .LastActivityAt = at});
}

}  // namespace daze::protocolstore
