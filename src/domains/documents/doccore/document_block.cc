// The block service: anchors and block JSON checked, document blocks listed, made,
// reordered and deleted while open, item bodies set, and the projections stored.
#include "domains/documents/doccore/document_block.h"

#include "base/core/errors.h"
#include "base/core/unicode.h"
#include "base/errors/errors.h"
#include "base/ids/ids.h"
#include "base/json/json.h"
#include "data/dbx/handle.h"
#include "data/dbx/tx.h"
#include "domains/collab/collabdoc/persistence.h"
#include "domains/documents/docbase/document.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/doccore/sql/queries.h"
#include "print/block/block.h"

namespace daze::doccore {

namespace {

// Where reordered blocks wait while their positions are rewritten.
constexpr int64_t kParking = 1000000000;

// Compares ASCII ranges directly, so the result does not depend on the locale, and bytes of
// non-ASCII letters are refused.
bool lowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool suffixChar(char c) {
  return lowerOrDigit(c) || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' || c == '-';
}

// An anchor is a lowercase letter followed by lowercase letters or digits, optionally with a colon
// and a suffix of 1 to 64 characters. "content" and "item2:A-1.b" pass. "2a" fails on its first
// character, "a-b" because the scan stops at a character that is no colon, and "a:" because its
// suffix is empty.
bool validAnchor(std::string_view a) {
  if (a.empty() || a[0] < 'a' || a[0] > 'z') return false;
  size_t i = 1;
  while (i < a.size() && lowerOrDigit(a[i])) ++i;
  if (i == a.size()) return true;
  if (a[i] != ':') return false;
  // The suffix may hold capitals, dots, underscores and hyphens, which the part before the colon
  // may not. A second colon is no suffix character, so "a:b:c" is refused.
  std::string_view suffix = a.substr(i + 1);
  if (suffix.empty() || suffix.size() > 64) return false;
  for (char c : suffix) {
    if (!suffixChar(c)) return false;
  }
  return true;
}

// One run with something besides white space is enough. Runs of blanks count as no text, so a
// paragraph of spaces is treated as empty by HasContent.
template <class Runs>
bool runsHaveText(const Runs& runs) {
  for (const block::Inline& r : runs) {
    if (!TrimUnicodeSpace(r.Text).empty()) return true;
  }
  return false;
}

// The error is built once, on the first call, and then shared, so the paths that refuse a closed
// document answer with the same kind and message.
const Error& notOpen() {
  static const Error err = errors::WithDetail(errors::ErrImmutableDocument, "document is not open");
  return err;
}

// Takes the block text separately, so a caller that already has the canonical text saves decoding
// it again. The other fields are moved out of r, which must not be read afterwards. It is a
// template because the queries return different row types with the same field names.
template <class R>
DocumentBlockRow rowOf(R&& r, std::string block) {
  return DocumentBlockRow{.ID = std::move(r.ID),
                          .Block = std::move(block),
                          .DocumentID = std::move(r.DocumentID),
                          .Anchor = std::move(r.Anchor),
                          .ItemID = std::move(r.ItemID),
                          .SortOrder = r.SortOrder,
                          .CreatedByID = std::move(r.CreatedByID),
                          .CreatedAt = r.CreatedAt,
                          .UpdatedAt = r.UpdatedAt};
}

// The database hands back its own spelling of the stored JSON; a block that
// decodes is answered in the canonical text, one that no longer does as
// stored (its readers report it).
std::string canonicalOf(std::string stored) {
  block::Block b;
  // Unmarshal returns an Error that tests true on failure, so this branch is the one for a block
  // that does not decode.
  if (block::Unmarshal(stored, &b)) return stored;
  auto text = block::Marshal(b);
  return text.ok() ? std::move(*text) : stored;
}

template <class R>
DocumentBlockRow rowOf(R&& r) {
  // The block is taken out of r before the other overload moves the remaining fields. That
  // overload does not touch r.Block, so forwarding r after this partial move is sound.
  std::string block = canonicalOf(std::move(r.Block));
  return rowOf(std::forward<R>(r), std::move(block));
}

// Keeps the order of the query, and uses up the rows passed in, since each one is moved from.
template <class Rows>
std::vector<DocumentBlockRow> rowsOf(Rows&& rows) {
  std::vector<DocumentBlockRow> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(rowOf(std::move(r)));
  return out;
}

// An actor that docbase::given does not accept is turned into null, so the author column gets
// either a usable id or nothing.
std::optional<std::string> actorOrNull(const std::optional<std::string>& actor) {
  return docbase::given(actor) ? actor : std::nullopt;
}

}  // namespace

// Only the empty anchor is replaced, by "content". Others are tested as they are, with no trimming
// or lowercasing, so "Content" and " content" are errors, not spellings of the default.
Result<std::string> NormalizeAnchor(std::string_view anchor) {
  if (anchor.empty()) return std::string("content");
  if (validAnchor(anchor)) return std::string(anchor);
  return errors::Detailf(errors::ErrValidation, "invalid anchor {}", Quote(anchor));
}

// The text to store is the one returned, not raw: the block is decoded, tested and encoded again,
// so two spellings of the same block end up as the same text. Callers here therefore write the
// result, and compare or decode that.
Result<std::string> ValidateBlockJSON(std::string_view raw) {
  if (TrimSpace(raw).empty()) return errors::WithDetail(errors::ErrValidation, "block is required");
  block::Block b;
  if (Error err = block::Unmarshal(raw, &b)) {
    return errors::Detailf(errors::ErrValidation, "invalid block json: {}", err.message());
  }
  if (b.Kind.empty()) return errors::WithDetail(errors::ErrValidation, "block kind is required");
  // decodeAnchoredBlock applies this same test when reading. Refusing such a block here keeps a
  // write from storing something that reader would then reject.
  if (Error err = block::check("block", b)) return errors::WithDetail(errors::ErrValidation, err.message());
  return block::Marshal(b);
}

// Decides whether a block shows anything. A box or row counts through its children at any depth: a
// box around a text of two blanks is empty, while a box around a divider is not. UpdateProjection
// relies on this to spot an emptied body, and AppendItemParagraph to spot a placeholder.
bool HasContent(const block::Block& b) {
  if (b.Kind == "box" || b.Kind == "row") {
    for (const block::Block& c : b.Children) {
      if (HasContent(c)) return true;
    }
    return false;
  }
  if (b.Kind == "text") return runsHaveText(b.Text);
  // An image needs both its image part and a source. Without the first test an image block that
  // lacks the part would be dereferenced.
  if (b.Kind == "image") return b.Image && !b.Image->Source.empty();
  if (b.Kind == "table") {
    if (!b.Table) return false;
    for (const block::Row& row : b.Table->Rows) {
      for (const auto& cell : row.Cells) {
        if (runsHaveText(cell)) return true;
      }
    }
    return false;
  }
  // A divider has content by itself. A kind not handled above counts as empty, so a new kind must
  // be added here, or UpdateProjection will treat blocks of that kind as blank.
  return b.Kind == "divider";
}

// Success means open. A missing document and one in another status give different errors, so
// callers can pass the error on unchanged.
Error DocumentBlockService::requireOpenDocument(const Context& ctx, const std::string& documentID) const {
  if (documentID.empty()) return errors::ErrNotFound;
  auto status = sql::Queries(*pool_).GetDocumentStatus(ctx, documentID);
  if (!status.ok()) return docbase::wrapNotFound(status.error());
  if (*status != "open") return notOpen();
  return Error();
}

Result<bool> DocumentBlockService::writable(const Context& ctx, const std::string& blockID) const {
  auto owner = sql::Queries(*pool_).GetDocumentBlockOwnerStatus(ctx, blockID);
  if (!owner.ok()) return docbase::wrapNotFound(owner.error());
  // A block that belongs to an item is writable whatever the document's status, as that test
  // applies to blocks placed directly in a document. A null status reads as "" and so counts as
  // not open. A block that does not exist is an error, not false.
  return owner->ItemID.has_value() || owner->DocumentStatus.value_or("") == "open";
}

Result<std::vector<DocumentBlockRow>> DocumentBlockService::List(const Context& ctx, const std::string& documentID,
                                                                 std::string_view anchor) const {
  DAZE_ASSIGN_OR_RETURN(std::string a, NormalizeAnchor(anchor));
  const sql::Queries q(*pool_);
  if (documentID.empty()) return errors::ErrNotFound;
  // The status value itself is not used: blocks of a closed document can be listed too. The query
  // is there to tell a missing document, which is an error, from one that has no blocks at this
  // anchor, which gives an empty list.
  if (auto status = q.GetDocumentStatus(ctx, documentID); !status.ok()) return docbase::wrapNotFound(status.error());
  DAZE_ASSIGN_OR_RETURN(auto rows, q.ListDocumentBlocksByAnchor(ctx, {.DocumentID = documentID, .Anchor = a}));
  return rowsOf(std::move(rows));
}

Result<std::vector<DocumentBlockRow>> DocumentBlockService::ListAll(const Context& ctx,
                                                                    const std::string& documentID) const {
  // Makes no test of the document, unlike List, so an unknown id is not told apart from a document
  // without blocks.
  DAZE_ASSIGN_OR_RETURN(auto rows, sql::Queries(*pool_).ListDocumentBlocksByDocument(ctx, documentID));
  return rowsOf(std::move(rows));
}

Result<DocumentBlockRow> DocumentBlockService::Get(const Context& ctx, const std::string& blockID) const {
  auto row = sql::Queries(*pool_).GetDocumentBlock(ctx, blockID);
  if (!row.ok()) return docbase::wrapNotFound(row.error());
  return rowOf(std::move(*row));
}

Result<DocumentBlockRow> DocumentBlockService::Create(const Context& ctx, const std::string& documentID,
                                                      std::string_view anchor, std::optional<int64_t> sortOrder,
                                                      const std::optional<std::string>& actor,
                                                      std::string_view blockJSON) const {
  // The order of the tests fixes which error is reported: a bad anchor first, then a missing or
  // closed document, then a bad block. Nothing has been written when one of them fails.
  DAZE_ASSIGN_OR_RETURN(std::string a, NormalizeAnchor(anchor));
  DAZE_RETURN_IF_ERROR(requireOpenDocument(ctx, documentID));
  DAZE_ASSIGN_OR_RETURN(std::string canonical, ValidateBlockJSON(blockJSON));
  const SysTime now = Now();
  const std::string id = ids::New();
  const std::optional<std::string> by = actorOrNull(actor);
  // A given position is passed on as it is. Without one no SortOrder is sent at all, and
  // AppendDocumentBlock finds the place inside the transaction below.
  if (sortOrder) {
    DAZE_ASSIGN_OR_RETURN(auto row, sql::Queries(*pool_).InsertDocumentBlock(ctx, {.ID = id,
                                                                                   .DocumentID = documentID,
                                                                                   .Anchor = a,
                                                                                   .ItemID = std::nullopt,
                                                                                   .SortOrder = *sortOrder,
                                                                                   .Block = canonical,
                                                                                   .CreatedByID = by,
                                                                                   .CreatedAt = now}));
    // Answers with the canonical text at hand, not the database's spelling of it, which saves
    // canonicalOf a round of decoding and encoding.
    return rowOf(std::move(row), std::move(canonical));
  }
  return dbx::InTx(ctx, *pool_, {.name = "document.block.create"}, [&](dbx::DBTX& db) -> Result<DocumentBlockRow> {
    const sql::Queries q(db);
    // The lock comes before the status and the append, so writers that take the same lock add
    // their blocks one after another, and each finds its place with the earlier ones already
    // there.
    if (auto lock = docbase::LockDocument(ctx, db, documentID); !lock.ok()) {
      return docbase::wrapNotFound(lock.error());
    }
    // Read again although requireOpenDocument has just tested it: that test ran before the lock,
    // and the document may have been issued in between.
    auto status = q.GetDocumentStatus(ctx, documentID);
    if (!status.ok()) return docbase::wrapNotFound(status.error());
    if (*status != "open") return notOpen();
    DAZE_ASSIGN_OR_RETURN(auto row, q.AppendDocumentBlock(ctx, {.ID = id,
                                                                 .DocumentID = documentID,
                                                                 .Anchor = a,
                                                                 .Block = canonical,
                                                                 .CreatedByID = by,
                                                                 .CreatedAt = now}));
    return rowOf(std::move(row), canonical);
  });
}

Error DocumentBlockService::Reorder(const Context& ctx, const std::string& documentID, std::string_view anchor,
                                    const std::vector<std::string>& order) const {
  DAZE_ASSIGN_OR_RETURN(std::string a, NormalizeAnchor(anchor));
  DAZE_RETURN_IF_ERROR(requireOpenDocument(ctx, documentID));
  DAZE_ASSIGN_OR_RETURN(auto current,
                        sql::Queries(*pool_).ListDocumentBlocksByAnchor(ctx, {.DocumentID = documentID, .Anchor = a}));
  // Equal length, known ids and no repeats together prove that order is a permutation of the
  // current blocks. For blocks A, B and C, the order A, A, B passes the length test and is caught
  // by the repeat test below. An order that names just the moved blocks is refused.
  if (order.size() != current.size()) {
    return errors::WithDetail(errors::ErrValidation, "reorder must list every block exactly once");
  }
  std::vector<std::string> seen;
  for (const std::string& id : order) {
    bool known = false;
    // Ids are compared through docbase::sameID here and in the repeat test, so both use one notion
    // of equality. With plain string comparison in one of them, two spellings of an id could slip
    // past as two blocks.
    for (const auto& row : current) known = known || docbase::sameID(row.ID, id);
    if (!known) return errors::Detailf(errors::ErrValidation, "block {} does not belong here", Quote(id));
    for (const std::string& s : seen) {
      if (docbase::sameID(s, id)) return errors::Detailf(errors::ErrValidation, "block {} listed twice", Quote(id));
    }
    seen.push_back(id);
  }
  const SysTime now = Now();
  const std::optional<std::string> by = docbase::ActorFromContext(ctx);
  return dbx::InTx(ctx, *pool_, {.name = "document.block.reorder"}, [&](const sql::Queries& q) -> Error {
    // The first pass moves the blocks to kParking and up, the second to their final places from 0.
    // Three blocks go to 1000000000, 1000000001 and 1000000002, then to 0, 1 and 2. Writing the
    // final places at once would, when two blocks swap, give one of them a position the other
    // still holds. Both passes share one transaction, so the parked positions are not committed on
    // their own.
    for (int64_t pass = 0; pass < 2; ++pass) {
      for (size_t i = 0; i < order.size(); ++i) {
        const int64_t pos = static_cast<int64_t>(i) + (pass == 0 ? kParking : 0);
        DAZE_RETURN_IF_ERROR(
            q.ReorderDocumentBlock(ctx, {.ID = order[i], .SortOrder = pos, .UpdatedAt = now, .UpdatedByID = by}));
      }
    }
    return Error();
  });
}

Error DocumentBlockService::Delete(const Context& ctx, const std::string& blockID) const {
  auto item = sql::Queries(*pool_).GetDocumentBlockItemID(ctx, blockID);
  if (!item.ok()) return docbase::wrapNotFound(item.error());
  // Must stay ahead of the writable test, which says yes to every block that has an item and so
  // would let an item's body be deleted.
  if (item->has_value()) return errors::WithDetail(errors::ErrValidation, "an item's body is part of the item");
  DAZE_ASSIGN_OR_RETURN(bool ok, writable(ctx, blockID));
  if (!ok) return notOpen();
  return sql::Queries(*pool_).DeleteDocumentBlock(ctx, blockID);
}

Error DocumentBlockService::UpdateProjection(const Context& ctx, const std::string& blockID,
                                             std::string_view blockJSON) const {
  DAZE_ASSIGN_OR_RETURN(bool ok, writable(ctx, blockID));
  if (!ok) return notOpen();
  DAZE_ASSIGN_OR_RETURN(std::string canonical, ValidateBlockJSON(blockJSON));
  block::Block projected;
  // Decodes the canonical text, not the input, so the test for content looks at exactly what would
  // be stored.
  DAZE_RETURN_IF_ERROR(block::Unmarshal(canonical, &projected));
  const sql::Queries q(*pool_);
  // Guards against an editor that reports an empty body before its collaborative state was loaded.
  // An empty block is refused with a conflict only if that state is missing and the stored block
  // has content. Empty over empty passes, and once the state exists an empty block is taken as a
  // real clearing of the text.
  if (!HasContent(projected)) {
    auto stored = q.GetDocumentBlockProjectionState(ctx, blockID);
    if (!stored.ok()) return docbase::wrapNotFound(stored.error());
    block::Block before;
    // A stored block that no longer decodes holds nothing worth keeping.
    const bool beforeHasContent = !block::Unmarshal(stored->Block, &before) && HasContent(before);
    if (stored->YjsStateMissing && beforeHasContent) {
      return errors::WithDetail(errors::ErrConflict,
                                "empty projection declined because collaborative state is not initialized");
    }
  }
  DAZE_ASSIGN_OR_RETURN(int64_t n, q.SetDocumentBlockProjection(ctx, {.ID = blockID,
                                                                       .Block = canonical,
                                                                       .UpdatedAt = Now(),
                                                                       .UpdatedByID = docbase::ActorFromContext(ctx)}));
  // No row updated means the block disappeared after the tests above, which is reported like a
  // block that was not there to begin with.
  if (n == 0) return errors::ErrNotFound;
  return Error();
}

// Finds the body of an item or makes the default one, so the item methods below can rely on a row
// being there. A call that looks like a read may therefore write.
Result<DocumentBlockRow> DocumentBlockService::ItemBlock(const Context& ctx, const std::string& itemID,
                                                         const std::optional<std::string>& actor) const {
  const dbx::Handle q = dbx::Handle(*pool_);
  const sql::Queries blocks(*pool_);
  if (itemID.empty()) return errors::ErrNotFound;
  auto existing = blocks.GetItemBlock(ctx, itemID);
  if (existing.ok()) return rowOf(std::move(*existing));
  // Only the absence of a row leads on to creation. Another failure is returned, since it does not
  // show that the item lacks a body.
  if (!Is(existing.error(), ErrNoRows)) return existing.error();
  // Separates an item that has no body yet from an id that names no item. The second ends in not
  // found, and no block is made for it.
  DAZE_ASSIGN_OR_RETURN(int64_t n, sql::Queries(q.db()).ExistsProtocolItem(ctx, itemID));
  if (n == 0) return errors::ErrNotFound;
  // The default body takes the same path as one from a caller, so it too is stored in canonical
  // form.
  DAZE_ASSIGN_OR_RETURN(std::string body, ValidateBlockJSON(kDefaultItemBody));
  const std::optional<std::string> by = actorOrNull(actor);
  DAZE_ASSIGN_OR_RETURN(auto row, blocks.EnsureItemBlock(ctx, {.ID = ids::New(),
                                                               .ItemID = itemID,
                                                               .Block = body,
                                                               .CreatedByID = by,
                                                               .CreatedAt = Now()}));
  // Built from the row the statement returned, not from the id and body prepared above, so the
  // answer shows what the table holds.
  return rowOf(std::move(row));
}

Result<DocumentBlockService::Replaced> DocumentBlockService::SetItemBody(const Context& ctx, const std::string& itemID,
                                                                         std::string_view blockJSON,
                                                                         const std::optional<std::string>& actor) const {
  // Runs before the new block is tested, so an item without a body has its default one even if the
  // JSON is then refused. This row also supplies Previous, the body as it stood before the
  // transaction.
  DAZE_ASSIGN_OR_RETURN(DocumentBlockRow row, ItemBlock(ctx, itemID, actor));
  DAZE_ASSIGN_OR_RETURN(std::string canonical, ValidateBlockJSON(blockJSON));
  const SysTime now = Now();
  const std::optional<std::string> by = docbase::ActorFromContext(ctx);
  DAZE_ASSIGN_OR_RETURN(bool inRoom, dbx::InTx(ctx, *pool_, {.name = "document.block.body"}, [&](const dbx::Handle& tq) -> Result<bool> {
    dbx::Handle q = tq;
    const sql::Queries blocks(q.db());
    // The room hears of the new body as an update, so the next load and the
    // connected editors build on it instead of the old log.
    auto room = collabdoc::ReplaceBlockContent(ctx, q, CollabBlockStore(), row.ID, canonical);
    if (!room.ok()) return docbase::wrapNotFound(room.error());
    const sql::SetDocumentBlockProjectionParams set{
        .ID = row.ID, .Block = canonical, .UpdatedAt = now, .UpdatedByID = by};
    // The bool says whether a room took the new content. If it did, the block is written as a
    // projection beside the room's update, in the same transaction, so neither is committed
    // without the other. Without a room the body is set directly.
    if (*room) {
      DAZE_ASSIGN_OR_RETURN(int64_t n, blocks.SetDocumentBlockProjection(ctx, set));
      if (n == 0) return errors::ErrNotFound;
    } else {
      DAZE_RETURN_IF_ERROR(
          blocks.SetDocumentBlockBody(ctx, {.ID = row.ID, .Block = canonical, .UpdatedAt = now, .UpdatedByID = by}));
    }
    return *room;
  }));
  // Reached only after the transaction has succeeded, since the macro above returns on an error.
  // Closing the room earlier could make editors reload the old body. closeRoom_ may be unset,
  // hence the test.
  if (inRoom && closeRoom_) closeRoom_(row.ID);
  // Braced initializers run in order: Previous takes the old text out of row, then Row takes the
  // rest. The Block left behind in Row has been moved from, which is why the next line must set
  // it.
  Replaced out{.Previous = std::move(row.Block), .Row = std::move(row)};
  out.Row.Block = std::move(canonical);
  return out;
}

Result<DocumentBlockRow> DocumentBlockService::SetItemProjection(const Context& ctx, const std::string& itemID,
                                                                 std::string_view blockJSON,
                                                                 const std::optional<std::string>& actor) const {
  DAZE_ASSIGN_OR_RETURN(DocumentBlockRow row, ItemBlock(ctx, itemID, actor));
  // Goes through UpdateProjection, so the guard against an empty projection holds for items as
  // well. Unlike SetItemBody it sends no update to a room.
  DAZE_RETURN_IF_ERROR(UpdateProjection(ctx, row.ID, blockJSON));
  // Read again because the row from ItemBlock still holds the block and change stamp from before
  // the update.
  return Get(ctx, row.ID);
}

Result<DocumentBlockService::Replaced> DocumentBlockService::AppendItemParagraph(
    const Context& ctx, const std::string& itemID, std::string_view text, const std::optional<std::string>& actor) const {
  DAZE_ASSIGN_OR_RETURN(DocumentBlockRow row, ItemBlock(ctx, itemID, actor));
  block::Block body;
  if (Error err = block::Unmarshal(row.Block, &body)) return Wrap(err, "decode item body");
  block::Block paragraph{.Kind = "text"};
  paragraph.Text.push_back(block::Inline{.Text = std::string(text)});
  if (body.Kind == "box") {
    // A box whose single child is blank is treated as a placeholder, and the paragraph takes that
    // child's place. Appending "A" to a box with one blank text gives a box with "A", and
    // appending "B" then gives "A", "B". A lone divider counts as content and is kept.
    if (body.Children.size() == 1 && !HasContent(body.Children[0])) {
      body.Children[0] = std::move(paragraph);
    } else {
      body.Children.push_back(std::move(paragraph));
    }
  } else {
    // A body that is not a box cannot take a further child, so it is wrapped: a text "A" followed
    // by "B" becomes a box holding both. The old body stays as the first child even when it is
    // blank.
    block::Block box{.Kind = "box"};
    box.Children.push_back(std::move(body));
    box.Children.push_back(std::move(paragraph));
    body = std::move(box);
  }
  DAZE_ASSIGN_OR_RETURN(std::string encoded, block::Marshal(body));
  // Stored through SetItemBody, not directly, so the combined body is validated and an existing
  // room hears of the new paragraph.
  return SetItemBody(ctx, itemID, encoded, actor);
}

Result<block::Block> decodeAnchoredBlock(std::string_view block_id, std::string_view stored) {
  block::Block b;
  // Failures carry the block's id and are not marked as validation errors, because the fault lies
  // in stored data and not in what the caller sent.
  if (Error err = block::Unmarshal(stored, &b)) return Wrapf(err, "decode document_block {}", block_id);
  if (Error err = block::check("block", b)) return Wrapf(err, "document_block {} carries logic", block_id);
  return b;
}

Result<sql::GetDocumentBlockRow> documentBlockRow(const Context& ctx, dbx::DBTX& db, const std::string& block_id) {
  // Hands back the block as the database spells it and the error as the query gave it. Get is the
  // variant with canonical text and a mapped not found.
  return sql::Queries(db).GetDocumentBlock(ctx, block_id);
}

Result<sql::GetItemBlockRow> itemBlockRow(const Context& ctx, dbx::DBTX& db, const std::string& item_id) {
  // An item without a body yields the query's error here. ItemBlock is the one that creates the
  // missing body.
  return sql::Queries(db).GetItemBlock(ctx, item_id);
}

Result<std::vector<sql::ListItemBlocksForItemsRow>> itemBlockRows(const Context& ctx, dbx::DBTX& db,
                                                                 const std::vector<std::string>& item_ids) {
  // The list goes to the statement even when it is empty, unlike in documentsByID, which returns
  // early.
  return sql::Queries(db).ListItemBlocksForItems(ctx, item_ids);
}

Result<std::vector<std::string>> itemBlockIDs(const Context& ctx, dbx::DBTX& db, const std::string& item_id) {
  return sql::Queries(db).ListDocumentBlockIDsForItem(ctx, item_id);
}

Result<std::vector<sql::ListProtocolItemBlocksRow>> protocolItemBlockRows(const Context& ctx, dbx::DBTX& db,
                                                                         const std::string& protocol_id) {
  return sql::Queries(db).ListProtocolItemBlocks(ctx, protocol_id);
}

collabdoc::BlockStore CollabBlockStore() {
  // The callbacks run on the db passed to them, so their writes belong to the transaction of
  // whoever calls them. They capture nothing, which lets SetItemBody make a fresh store for a
  // single call.
  return {.LockDocument = [](const Context& ctx, dbx::DBTX& db, const std::string& document_id) -> Error {
         // Only the error is passed on. What LockDocument returns on success is not needed, as the
         // caller wants the lock alone.
         return docbase::LockDocument(ctx, db, document_id).error();
       },
       .SeedState = [](const Context& ctx, dbx::DBTX& db, const std::string& block_id,
                       const std::string& state) -> Error {
         // Seeding takes no time, while StoreState below passes updated_at along with the new
         // state.
         return sql::Queries(db).SeedDocumentBlockYjsState(ctx, {.ID = block_id, .YjsState = state});
       },
       .StoreState = [](const Context& ctx, dbx::DBTX& db, const std::string& block_id, const std::string& state,
                        SysTime updated_at) -> Error {
         return sql::Queries(db).SetDocumentBlockYjsState(ctx,
                                                          {.ID = block_id, .YjsState = state, .UpdatedAt = updated_at});
       }};
}

}  // namespace daze::doccore
