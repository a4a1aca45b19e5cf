// One protocol's agenda changed one item at a time: an item raised on this
// meeting, what this meeting says about it, the item taken off. Each
// answers the item as the protocol's agenda shows it.
#include "domains/protocols/protocols.h"

#include "base/errors/errors.h"
#include "domains/protocols/answers.h"
#include "frame/helpers.h"
#include "frame/answers.h"
#include "frame/validation.h"

namespace daze::protocols {

Result<apigen::ProtocolAgendaItem> API::agendaItem(const Context& ctx, const std::string& protocol_id,
                                                      const std::string& item_id) {
  // Only the item's part of the record: its answer is the one the whole
  // agenda gives it, at a cost that does not grow with the agenda.
  auto rec = protocols().GetAgendaItem(ctx, protocol_id, item_id);
  if (!rec.ok()) return rec.error();
  for (apigen::ProtocolAgendaItem& item : protocolAgendaItems(*rec)) {
    if (item.Id == item_id) return std::move(item);
  }
  return errors::ErrNotFound;
}

apigen::Reply API::AddProtocolAgendaItem(const Context& ctx, apigen::AddProtocolAgendaItemRequestObject& request) {
  if (!frame::isUUID(request.Id)) return frame::answer(problem::FromError(errors::ErrNotFound));
  const apigen::ProtocolAgendaItemInput& body = request.Body;
  protocolstore::ProtocolItemInput in{.CompletedOn = body.CompletedOn,
                                               .Title = body.Title,
                                               .SectionRoleID = body.SectionRoleId,
                                               .AudienceID = body.AudienceId,
                                               .EntryAudienceID = body.EntryAudienceId,
                                               .Status = body.Status.value_or("")};
  if (body.Id && !body.Id->empty()) in.ItemID = body.Id;
  if (body.Responsibles) in.Responsibles = responsibleInputs(*body.Responsibles);

  // The item's audience and status before, for the rooms of its blocks.
  itemRoomState before;
  if (closeItemRoomsIfAudienceChanged && in.ItemID) before = itemAudience(ctx, *in.ItemID);
  auto item_id = protocols().AddAgendaItem(ctx, request.Id, in);
  if (!item_id.ok()) return frame::answer(problem::FromError(item_id.error()));
  if (closeItemRoomsIfAudienceChanged) closeItemRoomsIfAudienceChanged(ctx, *item_id, before);
  auto item = agendaItem(ctx, request.Id, *item_id);
  if (!item.ok()) return frame::answer(problem::FromError(item.error()));
  return frame::reply<apigen::AddProtocolAgendaItem201JSONResponse>(std::move(*item));
}

apigen::Reply API::UpdateProtocolAgendaItemEntry(const Context& ctx,
                                                    apigen::UpdateProtocolAgendaItemEntryRequestObject& request) {
  if (!frame::isUUID(request.Id) || !frame::isUUID(request.ItemId))
    return frame::answer(problem::FromError(errors::ErrNotFound));
  protocolstore::AgendaEntryInput in{.AudienceID = request.Body.AudienceId};
  if (request.Body.Responsibles) in.Responsibles = responsibleInputs(*request.Body.Responsibles);
  if (Error err = protocols().UpdateAgendaEntry(ctx, request.Id, request.ItemId, in)) {
    return frame::answer(problem::FromError(err));
  }
  auto item = agendaItem(ctx, request.Id, request.ItemId);
  if (!item.ok()) return frame::answer(problem::FromError(item.error()));
  return frame::reply<apigen::UpdateProtocolAgendaItemEntry200JSONResponse>(std::move(*item));
}

apigen::Reply API::RemoveProtocolAgendaItem(const Context& ctx,
                                               apigen::RemoveProtocolAgendaItemRequestObject& request) {
  if (!frame::isUUID(request.Id) || !frame::isUUID(request.ItemId))
    return frame::answer(problem::FromError(errors::ErrNotFound));
  if (Error err = protocols().RemoveAgendaItem(ctx, request.Id, request.ItemId)) {
    return frame::answer(problem::FromError(err));
  }
  return apigen::RemoveProtocolAgendaItem204Response{};
}

}  // namespace daze::protocols
