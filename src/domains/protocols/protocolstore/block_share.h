// The writes of item share links that the public share page makes: the last
// activity of a link's reader. The link operations themselves run the
// statements of sql/block_share.sql in the protocols adapter.
//
//   protocolstore::touchBlockShare(ctx, pool, link_id, Now());
#pragma once

#include <string>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"

namespace daze::dbx {
class DBTX;
}

namespace daze::protocolstore {

// Records `at` as the last activity on the link; a link that is gone
// changes nothing.
Error touchBlockShare(const Context& ctx, dbx::DBTX& db, const std::string& link_id, SysTime at);

}  // namespace daze::protocolstore
