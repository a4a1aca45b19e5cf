// The protocols' operations put on the server with the reader of a share link's
// block, and the check that lets a shared item's guests into its editing.
#include "domains/protocols/protocols.h"

#include "data/dbx/handle.h"
#include "domains/collab/server.h"
#include "domains/protocols/protocolpeople/viewer.h"
#include "domains/protocols/protocolstore/block_share.h"

namespace daze::protocols {

void Attach(frame::Frame& srv, const numbers::Numbering& numbering, collab::Server* editing,
            docservices::RecipientFreeze freeze_issued) {
  // The block a share link is for, which the block gate of the link
  // operations checks.
  srv.Resources.ShareBlock = [&srv](const Context& ctx, const std::string& share_id) {
    return protocolstore::BlockShareBlockID(ctx, srv.Q.db(), share_id).value_or("");
  };
  srv.AttachAdapter<API>(numbering, editing, std::move(freeze_issued));
}

collab::itemGuestReader ItemGuests() {
  return
      [](const Context& ctx, dbx::DBTX& db, const std::string& project_id, const std::optional<std::string>& company_id,
         const std::optional<std::string>& contact_id, const std::string& item_id) -> Result<bool> {
        const dbx::Handle q(db);
        auto viewer = protocolpeople::ShareViewer(ctx, q, project_id, company_id, contact_id);
        if (viewer.Err) return viewer.Err;
        return protocolpeople::ItemVisibleTo(ctx, q, item_id, viewer.Viewer);
      };
}

}  // namespace daze::protocols
