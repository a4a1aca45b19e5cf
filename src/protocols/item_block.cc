// Item bodies by the item's id: the body block of a protocol item, written
// by the editor's projection and read with a grant to its editing room.
#include "documents/docservices/docservices.h"
#include "documents/docservices/state.h"
#include "protocols/protocols.h"

#include "domain/domain.h"
#include "handlers/helpers.h"
#include "handlers/records.h"

namespace daze::protocols {

using namespace docservices;  // the state of documents as the operations answer it

namespace {

// A path id that is no UUID names nothing.
problem::Problem notFound() { return problem::FromError(domain::ErrNotFound); }

}  // namespace

apigen::Reply API::SetItemBlock(const Context& ctx, apigen::SetItemBlockRequestObject& request) {
  if (!handlers::isUUID(request.Id)) return handlers::answer(notFound());
  auto text = blockText(request.Body.Block);
  if (!text.ok()) return handlers::answer(text.problem());
  auto row = docservices::documentBlocks(srv_, editing_).SetItemProjection(ctx, request.Id, *text, blockCreator(ctx));
  if (!row.ok()) return handlers::answer(problem::FromError(row.error()));
  auto mapped = mapDocumentBlock(*row);
  if (!mapped.ok()) return handlers::answer(problem::Internal(mapped.error()));
  return handlers::reply<apigen::SetItemBlock200JSONResponse>(std::move(*mapped));
}

apigen::Reply API::GetItemBlock(const Context& ctx, apigen::GetItemBlockRequestObject& request) {
  if (!handlers::isUUID(request.Id)) return handlers::answer(notFound());
  auto row = docservices::documentBlocks(srv_, editing_).ItemBlock(ctx, request.Id, blockCreator(ctx));
  if (!row.ok()) return handlers::answer(problem::FromError(row.error()));
  auto mapped = mapDocumentBlock(*row);
  if (!mapped.ok()) return handlers::answer(problem::Internal(mapped.error()));
  auto grant = docservices::grantCollaboration(editing_, ctx, row->ID, docservices::collaboratorName(srv_, ctx));
  if (!grant.ok()) return handlers::answer(problem::Internal(grant.error()));
  mapped->Collaboration = std::move(*grant);
  return handlers::reply<apigen::GetItemBlock200JSONResponse>(std::move(*mapped));
}

}  // namespace daze::protocols
