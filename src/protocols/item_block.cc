// Item bodies by the item's id: the body block of a protocol item, written
// by the editor's projection and read with a grant to its editing room.
#include "documents/docservices/docservices.h"
#include "documents/docservices/state.h"
#include "protocols/protocols.h"

#include "domain/domain.h"
#include "handlers/helpers.h"
#include "handlers/records.h"

namespace daze::protocols {

using namespace handlers;  // the frame: answers, checks, validation
using namespace docservices;  // the state of documents as the operations answer it

namespace {

// A path id that is no UUID names nothing.
problem::Problem notFound() { return problem::FromError(domain::ErrNotFound); }

}  // namespace

apigen::Reply API::SetItemBlock(const Context& ctx, apigen::SetItemBlockRequestObject& request) {
  if (!isUUID(request.Id)) return answer(notFound());
  auto text = blockText(request.Body.Block);
  if (!text.ok()) return answer(text.problem());
  auto row = docservices::documentBlocks(srv_, editing_).SetItemProjection(ctx, request.Id, *text, blockCreator(ctx));
  if (!row.ok()) return answer(problem::FromError(row.error()));
  auto mapped = mapDocumentBlock(*row);
  if (!mapped.ok()) return answer(problem::Internal(mapped.error()));
  return reply<apigen::SetItemBlock200JSONResponse>(std::move(*mapped));
}

apigen::Reply API::GetItemBlock(const Context& ctx, apigen::GetItemBlockRequestObject& request) {
  if (!isUUID(request.Id)) return answer(notFound());
  auto row = docservices::documentBlocks(srv_, editing_).ItemBlock(ctx, request.Id, blockCreator(ctx));
  if (!row.ok()) return answer(problem::FromError(row.error()));
  auto mapped = mapDocumentBlock(*row);
  if (!mapped.ok()) return answer(problem::Internal(mapped.error()));
  auto grant = docservices::grantCollaboration(editing_, ctx, row->ID, docservices::collaboratorName(srv_, ctx));
  if (!grant.ok()) return answer(problem::Internal(grant.error()));
  mapped->Collaboration = std::move(*grant);
  return reply<apigen::GetItemBlock200JSONResponse>(std::move(*mapped));
}

}  // namespace daze::protocols
