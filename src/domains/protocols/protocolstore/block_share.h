// The share links of item bodies: the link operations' reads and writes
// (who may manage a block's links, the links of a block, a new link, its
// revocation) and the last activity the public share page stamps on a link.
//
//   protocolstore::touchBlockShare(ctx, pool, link_id, Now());
#pragma once

#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "domains/protocols/protocolstore/sql/queries.h"

namespace daze::protocolstore {

// The item whose body the block is (its project and whether it is live);
// ErrNoRows when the block is no item's body.
Result<sql::GetSharedBlockItemRow> SharedBlockItem(const Context& ctx, dbx::DBTX& db, const std::string& block_id);
// The links of the block, revoked ones too.
Result<std::vector<sql::ListDocumentBlockSharesRow>> ListBlockShares(const Context& ctx, dbx::DBTX& db,
                                                                     const std::string& block_id);
// The block a link is for; ErrNoRows without the link.
Result<std::string> BlockShareBlockID(const Context& ctx, dbx::DBTX& db, const std::string& link_id);
// A new link, and a link revoked at `p.RevokedAt`.
Error InsertBlockShare(const Context& ctx, dbx::DBTX& db, const sql::InsertDocumentBlockShareParams& p);
Error RevokeBlockShare(const Context& ctx, dbx::DBTX& db, const sql::RevokeDocumentBlockShareParams& p);

// Records `at` as the last activity on the link; a link that is gone
// changes nothing.
Error touchBlockShare(const Context& ctx, dbx::DBTX& db, const std::string& link_id, SysTime at);

}  // namespace daze::protocolstore
