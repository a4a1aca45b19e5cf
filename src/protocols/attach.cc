#include "protocols/protocols.h"

#include "protocols/protocolstore/sql/queries.h"

namespace daze::protocols {

void Attach(handlers::Frame& srv, const numbering::Numbering& numbering, collab::Server* editing,
            docservices::RecipientFreeze freeze_issued) {
  // The block a share link is for, which the block gate of the link
  // operations checks.
  srv.Resources.ShareBlock = [&srv](const Context& ctx, const std::string& share_id) {
    return protocolstore::sql::Queries(srv.Q.db()).GetDocumentBlockShareBlockID(ctx, share_id).value_or("");
  };
  srv.AttachAdapter<API>(numbering, editing, std::move(freeze_issued));
}

}  // namespace daze::protocols
