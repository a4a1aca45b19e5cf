// Undo of the meeting tools' actions from their stored request and inverse.
// Where an action rewrote a record (an item's fields, the item body, an
// entry's responsibles), undo first checks that the record still holds what
// the action wrote: writing the old state back over later edits of people
// would take those edits back without anyone noticing.
#include "base/core/errors.h"
#include "base/errors/errors.h"
#include "domains/documents/doccore/document_block.h"
#include "domains/voice/protocoltools/protocoltools.h"

namespace daze::protocoltools {

namespace {

// The shared refusal for a record that no longer matches the stored after state. The undo steps
// return it before they write, so the later edit stays as it is.
Error changedSince(const std::string& item_id) {
  return Errorf("item {} changed after this action; change it back by hand", item_id);
}

// Turns stored names back into service input. The order is not stored as a number but follows from
// the position in the list, 0 for the first, so the list must keep the order in which it was read.
// The ids go along, which ties a name to the same employee, company or contact again.
std::vector<protocolstore::ProtocolEntryResponsibleInput> inputsOf(const std::vector<ResponsibleName>& names) {
  std::vector<protocolstore::ProtocolEntryResponsibleInput> out;
  for (const auto& n : names) {
    out.push_back({.SortOrder = static_cast<int64_t>(out.size()),
                   .EmployeeID = n.employeeId,
                   .CompanyID = n.companyId,
                   .ContactID = n.contactId,
                   .DueDate = n.dueDate,
                   .AllPartners = n.allPartners,
                   .Name = n.name});
  }
  return out;
}

}  // namespace

Error ToolSet::Undo(const Context& ctx, std::string_view tool, std::string_view request, std::string_view inverse) {
  if (tool == "create_item") return undoCreate(ctx, inverse);
  // Both tools end in rewriteItem and so store the same kind of inverse. It holds no item id,
  // which is why the request is passed along; undoResponsibles needs its request for the same
  // reason.
  if (tool == "update_item" || tool == "set_item_status") return undoItem(ctx, request, inverse);
  if (tool == "append_note") return undoNote(ctx, inverse);
  if (tool == "set_responsibles") return undoResponsibles(ctx, request, inverse);
  if (tool == "defer_item") return undoDefer(ctx, inverse);
  return voiceagent::ErrNotUndoable;
}

Error ToolSet::undoCreate(const Context& ctx, std::string_view inverse) {
  CreateItemInverse inv;
  DAZE_RETURN_IF_ERROR(decode(inverse, inv));
  DAZE_ASSIGN_OR_RETURN(std::string protocol, protocolID(ctx));
  Error removed = services_->docs.RemoveAgendaItem(ctx, protocol, inv.itemId);
  // Off the agenda already: nothing to take off.
  if (removed && !Is(removed, errors::ErrNotFound)) return removed;
  if (!inv.raisedHere) return {};
  Error deleted = services_->items.DeleteItem(ctx, inv.itemId);
  if (deleted && !Is(deleted, ErrNoRows) && !Is(deleted, errors::ErrNotFound)) return deleted;
  return {};
}

Error ToolSet::undoItem(const Context& ctx, std::string_view request, std::string_view inverse) {
  UpdateItemArgs req;
  DAZE_RETURN_IF_ERROR(decode(request, req));
  ItemInverse inv;
  DAZE_RETURN_IF_ERROR(decode(inverse, inv));
  // Compares the whole state, not just the field the tool changed, because the update below writes
  // all the fields. If the tool made "Roof" into "Roof leak" and somebody has since set the status
  // to done, writing back would reopen the item, so it is refused. An inverse without an after
  // state is restored unchecked.
  if (inv.after) {
    DAZE_ASSIGN_OR_RETURN(auto now, item(ctx, req.itemId));
    if (stateOf(now) != *inv.after) return changedSince(req.itemId);
  }
  const ItemState& s = inv.before;
  auto restored = services_->items.UpdateItem(ctx, req.itemId,
                                              {.Title = s.title,
                                               .SectionRoleID = s.sectionRoleId,
                                               .AudienceID = s.audienceId,
                                               .Status = s.status,
                                               .CompletedOn = s.completedOn,
                                               .ClosedSequenceNo = s.closedSequenceNo});
  return restored.ok() ? Error{} : restored.error();
}

Error ToolSet::undoNote(const Context& ctx, std::string_view inverse) {
  NoteInverse inv;
  DAZE_RETURN_IF_ERROR(decode(inverse, inv));
  if (inv.body.is_null()) return {};
  auto now = doccore::itemBlockRow(ctx, q_.db(), inv.itemId);
  // The item (and with it its body) is gone: nothing is left to take back.
  if (!now.ok() && Is(now.error(), ErrNoRows)) return {};
  if (!now.ok()) return now.error();
  if (!inv.after.is_null()) {
    // The parsed values are compared and not the texts, so a difference in spacing does not count
    // as an edit. A body that no longer parses does count as one.
    auto current = json::Parse(now->Block);
    if (!current.ok() || *current != inv.after) return changedSince(inv.itemId);
  }
  DAZE_ASSIGN_OR_RETURN(std::string body, json::Encode(inv.body));
  auto set = services_->blocks.SetItemBody(ctx, inv.itemId, body, session_.ActorID);
  // The item can vanish between the read above and this write, so a missing row is taken here,
  // too, as nothing left to undo.
  if (!set.ok() && (Is(set.error(), errors::ErrNotFound) || Is(set.error(), ErrNoRows))) return {};
  return set.ok() ? Error{} : set.error();
}

Error ToolSet::undoResponsibles(const Context& ctx, std::string_view request, std::string_view inverse) {
  SetResponsiblesArgs req;
  DAZE_RETURN_IF_ERROR(decode(request, req));
  ResponsibleState inv;
  DAZE_RETURN_IF_ERROR(decode(inverse, inv));
  DAZE_ASSIGN_OR_RETURN(std::string protocol, protocolID(ctx));
  if (inv.after) {
    // Without an entry the service gives the answer (off the agenda, or the
    // protocol closed).
    auto e = protocolstore::GetProtocolEntryForItem(ctx, q_.db(), protocol, req.itemId);
    if (!e.ok() && !Is(e.error(), ErrNoRows)) return e.error();
    if (e.ok()) {
      DAZE_ASSIGN_OR_RETURN(auto now, responsibles(ctx, e->ID));
      // The lists are compared in order and with all their fields, so a mere swap of two names is
      // enough to refuse the undo.
      if (now != *inv.after) return changedSince(req.itemId);
    }
  }
  return services_->docs.UpdateAgendaEntry(ctx, protocol, req.itemId,
                                           {.Responsibles = inputsOf(inv.names), .AudienceID = inv.entryAudienceId});
}

Error ToolSet::undoDefer(const Context& ctx, std::string_view inverse) {
  DeferInverse inv;
  DAZE_RETURN_IF_ERROR(decode(inverse, inv));
  DAZE_ASSIGN_OR_RETURN(std::string protocol, protocolID(ctx));
  // Passing ItemID in place of a title puts the existing item back, where createItem raises a new
  // one. The old entry went with the removal, so its responsibles and audience are given again
  // from the inverse.
  auto added = services_->docs.AddAgendaItem(
      ctx, protocol,
      {.ItemID = inv.itemId, .Responsibles = inputsOf(inv.responsibles), .EntryAudienceID = inv.entryAudienceId});
  return added.ok() ? Error{} : added.error();
}

}  // namespace daze::protocoltools
