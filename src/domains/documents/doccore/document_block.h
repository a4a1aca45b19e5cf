// The rich-text blocks of documents and the body blocks of protocol items:
// listing, reading, creating, reordering and deleting document blocks,
// creating and replacing item bodies, dictated paragraphs, and the readable
// projections the collaborative editor stores.
//
//   doccore::DocumentBlockService blocks{pool, [&](const std::string& id) { collab->CloseRoom({.BlockID = id}); }};
//   auto rows = blocks.List(ctx, document_id, "");
//
// Blocks are stored as the block codec's canonical JSON. Document blocks
// change only while their document is open; item bodies can always be
// written. A body replaced from outside the editor reaches a room that has
// collaborative state as an ordinary update, and the room is closed after
// the commit so connected editors re-sync.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "domains/collab/collabdoc/persistence.h"
#include "domains/documents/doccore/sql/queries.h"

namespace daze::block {
struct Block;
}  // namespace daze::block

namespace daze::doccore {

struct DocumentBlockRow {
  std::string ID;
  std::string Block;  // canonical JSON
  std::optional<std::string> DocumentID;
  std::optional<std::string> Anchor;
  std::optional<std::string> ItemID;
  int64_t SortOrder = 0;
  std::optional<std::string> CreatedByID;
  SysTime CreatedAt{};
  SysTime UpdatedAt{};
};

// Sends the editors of a block's room away; called after a body replaced
// from outside the editor is committed.
using BlockRoomCloser = std::function<void(const std::string& blockID)>;

// The body of an item that has none yet.
inline constexpr std::string_view kDefaultItemBody = R"({"kind":"box","children":[{"kind":"text","text":[]}]})";

// "content" for an empty anchor, the anchor when it is valid, else
// "validation failed: invalid anchor \"...\"".
Result<std::string> NormalizeAnchor(std::string_view anchor);
// The canonical JSON of a submitted block, or the validation failure.
Result<std::string> ValidateBlockJSON(std::string_view raw);
// Whether the block holds anything a reader sees (text that is not only
// white space, a picture with a source, a divider), in a box or row at any
// depth.
bool HasContent(const block::Block& b);

class DocumentBlockService {
 public:
  // `pool` outlives the service; `closeRoom` may be empty.
  explicit DocumentBlockService(dbx::Pool& pool, BlockRoomCloser closeRoom = {})
      : pool_(&pool), closeRoom_(std::move(closeRoom)) {}

  Result<std::vector<DocumentBlockRow>> List(const Context& ctx, const std::string& documentID,
                                             std::string_view anchor) const;
  Result<std::vector<DocumentBlockRow>> ListAll(const Context& ctx, const std::string& documentID) const;
  Result<DocumentBlockRow> Get(const Context& ctx, const std::string& blockID) const;
  Result<DocumentBlockRow> Create(const Context& ctx, const std::string& documentID, std::string_view anchor,
                                  std::optional<int64_t> sortOrder, const std::optional<std::string>& actor,
                                  std::string_view blockJSON) const;
  Error Reorder(const Context& ctx, const std::string& documentID, std::string_view anchor,
                const std::vector<std::string>& order) const;
  Error Delete(const Context& ctx, const std::string& blockID) const;
  Error UpdateProjection(const Context& ctx, const std::string& blockID, std::string_view blockJSON) const;

  // The item's body, stored with the default body on first use.
  Result<DocumentBlockRow> ItemBlock(const Context& ctx, const std::string& itemID,
                                     const std::optional<std::string>& actor) const;
  struct Replaced {
    std::string Previous;  // the body's JSON before
    DocumentBlockRow Row;  // carrying the new JSON
  };
  Result<Replaced> SetItemBody(const Context& ctx, const std::string& itemID, std::string_view blockJSON,
                               const std::optional<std::string>& actor) const;
  Result<DocumentBlockRow> SetItemProjection(const Context& ctx, const std::string& itemID,
                                             std::string_view blockJSON,
                                             const std::optional<std::string>& actor) const;
  Result<Replaced> AppendItemParagraph(const Context& ctx, const std::string& itemID, std::string_view text,
                                       const std::optional<std::string>& actor) const;

 private:
  Error requireOpenDocument(const Context& ctx, const std::string& documentID) const;
  Result<bool> writable(const Context& ctx, const std::string& blockID) const;

  dbx::Pool* pool_;
  BlockRoomCloser closeRoom_;
};

// One stored block (a document block or an item body) decoded and checked:
// "decode document_block <id>: ..." when it does not decode, "document_block
// <id> carries logic: ..." when it holds template logic or placeholders.
Result<block::Block> decodeAnchoredBlock(std::string_view block_id, std::string_view stored);

// One block as stored, read on the caller's connection or transaction;
// ErrNoRows without it.
Result<sql::GetDocumentBlockRow> documentBlockRow(const Context& ctx, dbx::DBTX& db, const std::string& block_id);

// The body blocks of protocol items as stored, read on the caller's
// connection or transaction.
// The item's body block; ErrNoRows when it has none.
Result<sql::GetItemBlockRow> itemBlockRow(const Context& ctx, dbx::DBTX& db, const std::string& item_id);
// The body blocks of the items, by item id; ids that are no canonical UUID
// and items without a body are left out.
Result<std::vector<sql::ListItemBlocksForItemsRow>> itemBlockRows(const Context& ctx, dbx::DBTX& db,
                                                                 const std::vector<std::string>& item_ids);
// The ids of the item's blocks.
Result<std::vector<std::string>> itemBlockIDs(const Context& ctx, dbx::DBTX& db, const std::string& item_id);
// The body blocks of the items the protocol lists, by item id.
Result<std::vector<sql::ListProtocolItemBlocksRow>> protocolItemBlockRows(const Context& ctx, dbx::DBTX& db,
                                                                         const std::string& protocol_id);

// The collaboration rooms' block store over the document rows (the
// document's lock, the writes of a block's collaborative state), which
// assembly hands to the collaboration server it builds.
collabdoc::BlockStore CollabBlockStore();

}  // namespace daze::doccore
