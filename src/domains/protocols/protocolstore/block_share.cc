// The last activity of an item share link's reader, stamped by one statement.
#include "domains/protocols/protocolstore/block_share.h"

#include "domains/protocols/protocolstore/sql/queries.h"

namespace daze::protocolstore {

Error touchBlockShare(const Context& ctx, dbx::DBTX& db, const std::string& link_id, SysTime at) {
  return sql::Queries(db).TouchDocumentBlockShare(ctx, {.ID = link_id, .LastActivityAt = at});
}

}  // namespace daze::protocolstore
