// The blocks of documents: listing, creating, deleting and reordering
// document blocks and the projections the collaborative editor stores (item
// bodies by the item's id are domains/protocols/item_block.cc). Blocks that take
// edits go out with a grant to their editing room.
#include "domains/documents/access.h"
#include "domains/documents/services.h"
#include "domains/documents/state.h"
#include "domains/documents/documents.h"

#include "base/errors/errors.h"
#include "base/json/json.h"
#include "frame/helpers.h"
#include "frame/answers.h"
#include "frame/validation.h"

namespace daze::documents {

namespace {

// A path id that is no UUID names nothing.
problem::Problem notFound() { return problem::FromError(errors::ErrNotFound); }

}  // namespace

// The id is checked as a UUID before any statement runs, the document head is read only for its
// refusal, and the grants come last because they need the ids of the rows found.
apigen::Reply API::ListDocumentBlocks(const Context& ctx, apigen::ListDocumentBlocksRequestObject& request) {
  if (!frame::isUUID(request.DocumentId)) return frame::answer(notFound());
  auto doc = readableDocument(srv_, ctx, request.DocumentId);
  if (!doc.ok()) return frame::answer(doc.problem());
  auto rows = documentBlocks(srv_, editing_).List(ctx, request.DocumentId, request.Params.Anchor.value_or(""));
  if (!rows.ok()) return frame::answer(problem::FromError(rows.error()));
  const std::string name = collaboratorName(srv_, ctx);
  std::vector<apigen::DocumentBlock> items;
  std::vector<std::string> ids;
  items.reserve(rows->size());
  ids.reserve(rows->size());
  for (const doccore::DocumentBlockRow& row : *rows) {
    auto mapped = mapDocumentBlock(row);
    // One row that cannot be mapped fails the whole list; the blocks are not answered in part.
    if (!mapped.ok()) return frame::answer(problem::Internal(mapped.error()));
    items.push_back(std::move(*mapped));
    // ids grows in step with items, so that a position means the same block in both. With rows A,
    // B and C, the grant for B is read at index 1 and lands on items[1].
    ids.push_back(row.ID);
  }
  // The grants of all blocks at once: one question which take edits, one
  // statement minting theirs.
  auto grants = grantCollaborations(editing_, ctx, ids, name);
  if (!grants.ok()) return frame::answer(problem::Internal(grants.error()));
  // The loop runs over items and reads the grants by the same index, so it counts on one entry per
  // id in the order asked, blocks that get no grant included.
  for (size_t i = 0; i < items.size(); ++i) items[i].Collaboration = std::move((*grants)[i]);
  return frame::reply<apigen::ListDocumentBlocks200JSONResponse>(
      apigen::DocumentBlockList{.Items = std::move(items)});
}

// The body's block is turned into text before the service is called, so a block that blockText
// refuses creates nothing. The creator is taken from the context, not from the body.
apigen::Reply API::CreateDocumentBlock(const Context& ctx, apigen::CreateDocumentBlockRequestObject& request) {
  if (!frame::isUUID(request.DocumentId)) return frame::answer(notFound());
  auto doc = readableDocument(srv_, ctx, request.DocumentId);
  if (!doc.ok()) return frame::answer(doc.problem());
  auto text = blockText(request.Body.Block);
  if (!text.ok()) return frame::answer(text.problem());
  auto row = documentBlocks(srv_, editing_).Create(ctx, request.DocumentId, request.Body.Anchor.value_or(""),
                                                   request.Body.SortOrder, blockCreator(ctx), *text);
  if (!row.ok()) return frame::answer(problem::FromError(row.error()));
  auto mapped = mapDocumentBlock(*row);
  // The block is already created at this point, so an internal problem from here does not mean
  // that nothing was stored.
  if (!mapped.ok()) return frame::answer(problem::Internal(mapped.error()));
  return frame::reply<apigen::CreateDocumentBlock201JSONResponse>(std::move(*mapped));
}

// The path names a block, so there is no document id to hand to readableDocument here;
// requireBlockCapability is the rule that leads from a block to its document.
apigen::Reply API::DeleteDocumentBlock(const Context& ctx, apigen::DeleteDocumentBlockRequestObject& request) {
  if (!frame::isUUID(request.Id)) return frame::answer(notFound());
  if (Error err = documentBlocks(srv_, editing_).Delete(ctx, request.Id)) {
    return frame::answer(problem::FromError(err));
  }
  return apigen::DeleteDocumentBlock204Response{};
}

// The text goes through the same blockText as on creation, so both writes refuse the same blocks,
// and it does so before the service runs.
apigen::Reply API::UpdateDocumentBlockProjection(const Context& ctx,
                                                    apigen::UpdateDocumentBlockProjectionRequestObject& request) {
  if (!frame::isUUID(request.Id)) return frame::answer(notFound());
  auto text = blockText(request.Body.Block);
  if (!text.ok()) return frame::answer(text.problem());
  if (Error err = documentBlocks(srv_, editing_).UpdateProjection(ctx, request.Id, *text)) {
    return frame::answer(problem::FromError(err));
  }
  return apigen::UpdateDocumentBlockProjection204Response{};
}

apigen::Reply API::ReorderDocumentBlocks(const Context& ctx, apigen::ReorderDocumentBlocksRequestObject& request) {
  if (!frame::isUUID(request.DocumentId)) return frame::answer(notFound());
  auto doc = readableDocument(srv_, ctx, request.DocumentId);
  if (!doc.ok()) return frame::answer(doc.problem());
  // A missing order becomes an empty list and still goes to the service, which decides what that
  // means; this method gives it no answer of its own.
  const std::vector<std::string> order = request.Body.Order.value_or(std::vector<std::string>{});
  if (Error err = documentBlocks(srv_, editing_).Reorder(ctx, request.DocumentId, request.Body.Anchor.value_or(""),
                                                         order)) {
    return frame::answer(problem::FromError(err));
  }
  return apigen::ReorderDocumentBlocks204Response{};
}

}  // namespace daze::documents
