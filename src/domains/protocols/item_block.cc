// Item bodies by the item's id: the body block of a protocol item, written
// by the editor's projection and read with a grant to its editing room.
#include "domains/documents/services.h"
#include "domains/documents/state.h"
#include "domains/protocols/protocols.h"

#include "base/errors/errors.h"
#include "frame/helpers.h"
#include "frame/answers.h"

namespace daze::protocols {

using namespace documents;  // the state of documents as the operations answer it

namespace {

// A path id that is no UUID names nothing.
problem::Problem notFound() { return problem::FromError(errors::ErrNotFound); }

}  // namespace

apigen::Reply API::SetItemBlock(const Context& ctx, apigen::SetItemBlockRequestObject& request) {
  if (!frame::isUUID(request.Id)) return frame::answer(notFound());
  auto text = blockText(request.Body.Block);
  if (!text.ok()) return frame::answer(text.problem());
  auto row = documents::documentBlocks(srv_, editing_).SetItemProjection(ctx, request.Id, *text, blockCreator(ctx));
  if (!row.ok()) return frame::answer(problem::FromError(row.error()));
  auto mapped = mapDocumentBlock(*row);
  if (!mapped.ok()) return frame::answer(problem::Internal(mapped.error()));
  return frame::reply<apigen::SetItemBlock200JSONResponse>(std::move(*mapped));
}

apigen::Reply API::GetItemBlock(const Context& ctx, apigen::GetItemBlockRequestObject& request) {
  if (!frame::isUUID(request.Id)) return frame::answer(notFound());
  auto row = documents::documentBlocks(srv_, editing_).ItemBlock(ctx, request.Id, blockCreator(ctx));
  if (!row.ok()) return frame::answer(problem::FromError(row.error()));
  auto mapped = mapDocumentBlock(*row);
  if (!mapped.ok()) return frame::answer(problem::Internal(mapped.error()));
  auto grant = documents::grantCollaboration(editing_, ctx, row->ID, documents::collaboratorName(srv_, ctx));
  if (!grant.ok()) return frame::answer(problem::Internal(grant.error()));
  mapped->Collaboration = std::move(*grant);
  return frame::reply<apigen::GetItemBlock200JSONResponse>(std::move(*mapped));
}

}  // namespace daze::protocols
