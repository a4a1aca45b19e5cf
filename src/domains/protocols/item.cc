// The protocol item register: items across a project's meetings, one item
// with its entries and its history, and creating, changing and deleting
// items. Every read sees the whole item: audiences narrow what guests and
// mail recipients see, not this API (the gate decides who may use it).
#include "domains/documents/state.h"
#include "domains/protocols/protocols.h"

#include <fmt/format.h>

#include "base/core/errors.h"
#include "base/errors/errors.h"
#include "base/logging/logging.h"
#include "domains/collab/server.h"
#include "domains/documents/doccore/document_block.h"
#include "domains/protocols/answers.h"
#include "domains/protocols/protocolstore/item.h"
#include "domains/protocols/protocolvis/protocolvis.h"
#include "frame/helpers.h"
#include "frame/answers.h"
#include "frame/validation.h"

namespace daze::protocols {

using namespace documents;  // the state of documents as the operations answer it

namespace {

// Answers the item operations: a handler checks the request, calls the item service and maps the
// result or error to a reply. Reads pass a viewer with full sight, so no audience filter applies.
// Single items and list rows go through itemResponse, and create and update answer with a fresh
// read through itemAnswer, so they all have one shape. Update and delete also deal with the
// editing rooms of an item's blocks, where order counts: what is needed is read before the change,
// and rooms are closed only after it has succeeded.
protocolvis::Viewer fullViewer() {
  protocolvis::Viewer v;
  v.Full = true;
  return v;
}

constexpr std::string_view kItemNotFound = "item not found";

// Serves create and update alike. An absent status becomes empty text, and a field left out of an
// update's body is not filled from the stored item here.
protocolstore::ItemInput itemInput(const apigen::ItemInput& in) {
  return protocolstore::ItemInput{.ProjectID = in.ProjectId,
                                .OriginSeriesID = in.OriginSeriesId,
                                .Title = in.Title,
                                .SectionRoleID = in.SectionRoleId,
                                .AudienceID = in.AudienceId,
                                .Status = in.Status.value_or(""),
                                .CompletedOn = in.CompletedOn};
}

// Leaves all three photos null, unlike responsibleWithPhotos, which the entry list uses. An empty
// company name is answered as null.
apigen::ProtocolAgendaItemResponsible itemEntryResponsibleResponse(
    const protocolstore::sql::ListResponsiblesForEntriesRow& r) {
  return apigen::ProtocolAgendaItemResponsible{.AllPartners = r.AllPartners,
                                               .CompanyId = r.CompanyID,
                                               .CompanyName = frame::textOrNull(r.CompanyName),
                                               .CompanyPhoto = std::nullopt,
                                               .ContactId = r.ContactID,
                                               .ContactPhoto = std::nullopt,
                                               .DueDate = day(r.DueDate),
                                               .EmployeeId = r.EmployeeID,
                                               .EmployeePhoto = std::nullopt,
                                               .Id = r.ID,
                                               .Name = r.Name,
                                               .SortOrder = r.SortOrder};
}

// Works in two stages: the item's row and its body block fill the fields that do not depend on a
// meeting, then Latest adds its own groups of fields, each only when its source is present.
apigen::Item itemResponse(const protocolstore::Item& it) {
  const protocolstore::sql::ListItemsRow& r = it.Row;
  const doccore::sql::ListItemBlocksForItemsRow& b = it.Body;
  // The block is copied field by field into the row that itemBody takes. The audit part gets no
  // editor. Responsibles starts as an empty list, not null, both because the loop below
  // dereferences it and so that an item without responsibles answers with an empty list.
  apigen::Item out{.AudienceId = r.AudienceID,
                   .Audit = frame::auditOf(r.CreatedAt, r.UpdatedAt, std::nullopt),
                   .Block = itemBody({.ID = b.ID,
                                      .DocumentID = b.DocumentID,
                                      .Anchor = b.Anchor,
                                      .ItemID = b.ItemID,
                                      .SortOrder = b.SortOrder,
                                      .Block = b.Block,
                                      .CreatedByID = b.CreatedByID,
                                      .CreatedAt = b.CreatedAt,
                                      .UpdatedAt = b.UpdatedAt}),
                   .CompletedOn = day(r.CompletedOn),
                   .EntryCount = r.EntryCount,
                   .Id = r.ID,
                   .ItemNo = r.ItemNo,
                   .OriginSeriesId = r.OriginSeriesID,
                   .ProjectId = r.ProjectID,
                   .ProjectName = r.ProjectName,
                   .ProjectNumber = r.ProjectNumber,
                   .Rank = r.Rank,
                   .Responsibles = std::vector<apigen::ProtocolAgendaItemResponsible>{},
                   .SectionCode = r.SectionCode,
                   .SectionName = r.SectionName,
                   .SectionRoleId = r.SectionRoleID,
                   .Status = r.Status,
                   .Title = r.Title};
  // Without Latest, the last meeting, the due date and the entry fields stay unset.
  if (!it.Latest) return out;
  const protocolstore::ItemLatest& l = *it.Latest;
  for (const auto& resp : l.Responsibles) out.Responsibles->push_back(itemEntryResponsibleResponse(resp));
  // An empty protocol id stands for no last protocol. The three fields are set together or not at
  // all, so a default sequence number is not answered as if it were a real one.
  if (!l.ProtocolID.empty()) {
    out.LastProtocolId = l.ProtocolID;
    out.LastMeetingDate = day(l.MeetingDate);
    out.LastSequenceNo = l.SequenceNo;
  }
  out.Responsible = frame::textOrNull(l.Responsible);
  // The meeting and protocol of the due date have their own source fields and may differ from the
  // last meeting's; they are answered only along with a due date.
  if (l.DueDate) {
    out.DueDate = day(l.DueDate);
    out.DueMeetingDate = day(l.DueMeetingDate);
    out.DueProtocolId = l.DueProtocolID;
  }
  // The open entry's id decides whether this group is set, but is not itself answered.
  if (!l.OpenEntryID.empty()) {
    out.EntryProtocolId = l.OpenProtocolID;
    out.EntryMeetingDate = day(l.OpenMeetingDate);
    out.EntrySequenceNo = l.OpenSequenceNo;
    out.EntryAudienceId = l.OpenEntryAudienceID;
  }
  return out;
}

// A date of the form YYYY-MM-DD, nothing around it.
bool localDateText(std::string_view s) { return s.size() == 10 && frame::localDateToTime(s).ok(); }

}  // namespace

// Builds a new service on the database handle at each call, so nothing is kept between calls and
// two calls in one handler do not share a transaction opened here.
protocolstore::ItemService API::items() { return protocolstore::NewItemService(*srv_.DB, numbering_); }

// Runs as a separate read after the write of a create or update has returned. An error from here
// therefore does not undo that write, though the caller answers with a failure.
Result<apigen::Item> API::itemAnswer(const Context& ctx, const std::string& id) {
  auto item = items().GetItem(ctx, id, fullViewer());
  if (!item.ok()) return item.error();
  return itemResponse(*item);
}

apigen::Reply API::ListItems(const Context& ctx, apigen::ListItemsRequestObject& request) {
  const apigen::ListItemsParams& p = request.Params;
  // An absent project id means no filter by project and passes; one that is sent must be well
  // formed before it reaches the query.
  if (p.ProjectId && !frame::isUUID(*p.ProjectId))
    return frame::answer(problem::Validation("projectId must be a valid UUID"));
  // The length is tested first: "2024-3-05" has 9 characters and is refused without parsing, while
  // a text of 10 characters must still parse as a date.
  if (p.MeetingDate && !localDateText(*p.MeetingDate)) {
    return frame::answer(problem::Validation("meetingDate must be a local date in YYYY-MM-DD form"));
  }
  // This one window bounds the query and goes into the reply, so both work from the same limit and
  // offset rather than from the raw parameters.
  const frame::listWindow w = frame::windowOf(p.Limit, p.Offset);
  // An absent scope is sent as empty text and an absent order as "register_asc"; the other filters
  // pass on as they came, null included.
  auto list = items().ListItems(ctx, {.Limit = static_cast<int32_t>(w.Limit),
                                      .Offset = static_cast<int32_t>(w.Offset),
                                      .ProjectID = p.ProjectId,
                                      .Status = p.Status,
                                      .Scope = p.Scope.value_or(""),
                                      .Series = p.Series,
                                      .Responsible = p.Responsible,
                                      .MeetingDate = p.MeetingDate,
                                      .SectionRoleID = p.SectionRoleId,
                                      .Overdue = p.Overdue,
                                      .Q = p.Q,
                                      .Order = p.Order.value_or("register_asc"),
                                      .Viewer = fullViewer()});
  if (!list.ok()) return frame::answer(problem::FromError(list.error()));
  // The total comes from the service, not from the number of rows below, which the limit cuts off.
  frame::Page<apigen::Item> page{.Total = list->Total};
  page.Items.reserve(list->Items.size());
  for (const protocolstore::Item& it : list->Items) page.Items.push_back(itemResponse(it));
  return frame::pageReply<apigen::ListItems200JSONResponse>(std::move(page), w);
}

apigen::Reply API::CreateItem(const Context& ctx, apigen::CreateItemRequestObject& request) {
  auto created = items().CreateItem(ctx, itemInput(request.Body));
  // The request names no item, so ErrNoRows cannot mean a missing item here. It is answered as a
  // fault of the body, unlike in the handlers below, which pass kItemNotFound.
  if (!created.ok()) {
    // The only row a create looks up before writing is the origin series.
    if (Is(created.error(), ErrNoRows))
      return frame::answer(problem::Validation("a referenced record does not exist"));
    return frame::answer(problem::FromError(created.error()));
  }
  // Only the id of the created item is used; the answer is read back so that it carries the same
  // fields as GetItem's.
  auto item = itemAnswer(ctx, created->ID);
  if (!item.ok()) return frame::answer(problem::FromError(item.error()));
  return frame::reply<apigen::CreateItem201JSONResponse>(std::move(*item));
}

apigen::Reply API::GetItem(const Context& ctx, apigen::GetItemRequestObject& request) {
  // A malformed id is answered like one that names nothing, and no query sees it.
  if (!frame::isUUID(request.Id)) return frame::answer(problem::NotFound("item not found"));
  auto item = itemAnswer(ctx, request.Id);
  if (!item.ok()) return frame::answer(problem::FromError(item.error(), kItemNotFound));
  return frame::reply<apigen::GetItem200JSONResponse>(std::move(*item));
}

apigen::Reply API::UpdateItem(const Context& ctx, apigen::UpdateItemRequestObject& request) {
  if (!frame::isUUID(request.Id)) return frame::answer(problem::NotFound("item not found"));
  // The audience and status before, for the editing rooms of its blocks.
  itemRoomState before;
  // The hook may be unset, and then the state is not read. The read has to come before the update,
  // which may overwrite the audience and status that the hook compares against.
  if (closeItemRoomsIfAudienceChanged) before = itemAudience(ctx, request.Id);
  auto updated = items().UpdateItem(ctx, request.Id, itemInput(request.Body));
  if (!updated.ok()) return frame::answer(problem::FromError(updated.error(), kItemNotFound));
  // Reached only when the update succeeded, so a refused one leaves the rooms as they were.
  if (closeItemRoomsIfAudienceChanged) closeItemRoomsIfAudienceChanged(ctx, request.Id, before);
  auto item = itemAnswer(ctx, request.Id);
  if (!item.ok()) return frame::answer(problem::FromError(item.error()));
  return frame::reply<apigen::UpdateItem200JSONResponse>(std::move(*item));
}

apigen::Reply API::DeleteItem(const Context& ctx, apigen::DeleteItemRequestObject& request) {
  if (!frame::isUUID(request.Id)) return frame::answer(problem::NotFound("item not found"));
  // The blocks of its body, read before the delete takes them along: their
  // editing rooms close once the delete is committed.
  std::vector<std::string> blocks;
  // Without an editing server there are no rooms to close, and the lookup is spared.
  if (editing_) {
    auto ids = doccore::itemBlockIDs(ctx, *srv_.DB, request.Id);
    if (ids.ok()) {
      blocks = std::move(*ids);
    } else {
      // A failed lookup does not stop the delete: blocks stays empty, the loop below closes
      // nothing, and the log keeps the item's id.
      logging::Error("rooms of a deleted item not closed", {{"item", request.Id}, logging::Err(ids.error())});
    }
  }
  // A failed delete returns before the loop, so people editing an item that still exists keep
  // their rooms.
  if (Error err = items().DeleteItem(ctx, request.Id)) return frame::answer(problem::FromError(err, kItemNotFound));
  // blocks is filled only when editing_ is set, so the pointer needs no second test.
  for (const std::string& block : blocks) editing_->CloseRoom({.BlockID = block});
  return apigen::DeleteItem204Response{};
}

apigen::Reply API::ListItemEntries(const Context& ctx, apigen::ListItemEntriesRequestObject& request) {
  if (!frame::isUUID(request.Id)) return frame::answer(problem::NotFound("item not found"));
  auto seen = items().ItemEntries(ctx, request.Id, fullViewer());
  if (!seen.ok()) return frame::answer(problem::FromError(seen.error(), kItemNotFound));
  // This list has no paging: the total is simply the number of entries the service returned.
  apigen::ItemEntryList out{.Items = std::vector<apigen::ItemEntry>{},
                            .Total = static_cast<int64_t>(seen->Entries.size())};
  out.Items->reserve(seen->Entries.size());
  for (const protocolstore::sql::ListItemEntriesRow& e : seen->Entries) {
    std::vector<apigen::ProtocolAgendaItemResponsible> responsibles;
    // An entry may have no key in the map. Using find leaves the map unchanged, and such an entry
    // is answered with an empty list.
    if (auto rs = seen->Responsibles.find(e.ID); rs != seen->Responsibles.end()) {
      for (const auto& r : rs->second) responsibles.push_back(responsibleWithPhotos(r));
    }
    // The entry number is the position in the service's order, not a stored value. The size is
    // read before the element is added: 0 gives "001" and 11 gives "012". Three digits are a
    // minimum, so 999 gives "1000". A change in that order or in the entries returned renumbers
    // the rest.
    out.Items->push_back(apigen::ItemEntry{.AudienceId = e.AudienceID,
                                           .EntryNo = fmt::format("{:03}", out.Items->size() + 1),
                                           .Id = e.ID,
                                           .MeetingDate = day(e.IssueDate),
                                           .ProtocolId = e.ProtocolID,
                                           .Responsibles = std::move(responsibles),
                                           .SequenceNo = e.SequenceNo,
                                           .SeriesId = e.SeriesID,
                                           .Subject = e.Subject});
  }
  return frame::reply<apigen::ListItemEntries200JSONResponse>(std::move(out));
}

apigen::Reply API::ListItemHistory(const Context& ctx, apigen::ListItemHistoryRequestObject& request) {
  if (!frame::isUUID(request.Id)) return frame::answer(problem::NotFound("item not found"));
  auto steps = items().ItemHistory(ctx, request.Id, fullViewer());
  if (!steps.ok()) return frame::answer(problem::FromError(steps.error(), kItemNotFound));
  apigen::ItemHistory out{.Steps = std::vector<apigen::ItemHistoryStep>{}};
  out.Steps->reserve(steps->size());
  for (const protocolstore::ItemStep& s : *steps) {
    std::vector<apigen::ItemHistoryChange> changes;
    changes.reserve(s.Changes.size());
    for (const protocolstore::ItemChange& c : s.Changes) {
      // Before and After go out as the service gives them; only an empty name is turned into null.
      apigen::ItemHistoryChange hc{
          .After = c.After, .Before = c.Before, .Field = c.Field, .Name = frame::textOrNull(c.Name)};
      // Text stays null for a change without a text comparison. The emplace comes before the loop
      // so that a comparison with no segments is answered as an empty list, which a client can
      // tell from null.
      if (c.Text) {
        hc.Text.emplace();
        for (const textdiff::Segment& seg : *c.Text) hc.Text->push_back({.Kind = seg.Kind, .Text = seg.Text});
      }
      changes.push_back(std::move(hc));
    }
    // Issued is a property of the step, while the id, date, protocol, number, series and subject
    // come from the entry behind it. The changes are moved, so they must not be used after this.
    out.Steps->push_back(apigen::ItemHistoryStep{.Changes = std::move(changes),
                                                 .EntryId = s.Entry.ID,
                                                 .Issued = s.Issued,
                                                 .MeetingDate = day(s.Entry.IssueDate),
                                                 .ProtocolId = s.Entry.ProtocolID,
                                                 .SequenceNo = s.Entry.SequenceNo,
                                                 .SeriesId = s.Entry.SeriesID,
                                                 .Subject = s.Entry.Subject});
  }
  return frame::reply<apigen::ListItemHistory200JSONResponse>(std::move(out));
}

}  // namespace daze::protocols
