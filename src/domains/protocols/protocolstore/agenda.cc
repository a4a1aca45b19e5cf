// The agenda of an open protocol changed one entry at a time: an item
// raised (new, or carried from an earlier meeting), what this meeting says
// about it changed, the item taken off.
#include "base/core/errors.h"
#include "base/errors/errors.h"
#include "base/ids/ids.h"
#include "data/dbx/tx.h"
#include "domains/documents/docbase/writes.h"
#include "domains/protocols/protocolrows/protocolrows.h"
#include "domains/protocols/protocolstore/protocol_service.h"
#include "domains/protocols/protocolstore/protocol_write.h"
#include "domains/protocols/protocolstore/sql/queries.h"

namespace daze::protocolstore {

namespace {

// The item's entry on this protocol; "not found: item is not on this
// agenda" without one.
Result<sql::ProtocolEntry> agendaEntry(const Context& ctx, const dbx::Handle& q, const std::string& protocol_id,
                                       const std::string& item_id) {
  // Looked up by protocol and item together, because the other methods get both ids from the
  // caller and need the entry's own id for their statements.
  auto entry = sql::Queries(q.db()).GetProtocolEntryForItem(ctx, {.ProtocolID = protocol_id, .ItemID = item_id});
  if (entry.ok()) return std::move(*entry);
  // Only the absence of a row becomes "not found"; a failed statement keeps its own error.
  if (Is(entry.error(), ErrNoRows)) return errors::WithDetail(errors::ErrNotFound, "item is not on this agenda");
  return entry.error();
}

// The input with every value it leaves out taken from the stored item.
ProtocolItemInput mergedWithStored(const ProtocolItemInput& in, const protocolrows::ProtocolItem& stored) {
  // A field that is set, even to an empty text, counts as given and stays. Input with only the
  // status "done" on a stored item titled "Roof" gives title "Roof", status "done".
  ProtocolItemInput out = in;
  if (!out.Title) out.Title = stored.Title;
  if (!out.SectionRoleID) out.SectionRoleID = stored.SectionRoleID;
  if (!out.AudienceID) out.AudienceID = stored.AudienceID;
  // The input carries dates as text, so the stored date is formatted first. A completion date that
  // the caller leaves out therefore stays as stored.
  if (!out.CompletedOn && stored.CompletedOn) out.CompletedOn = FormatDate(*stored.CompletedOn);
  // The status is a plain string, so here empty means left out.
  if (out.Status.empty()) out.Status = stored.Status;
  return out;
}

}  // namespace

// Puts a new or an existing item on the agenda and returns the item's id. Item and entry are
// written in one transaction, with the item first because the entry refers to it.
Result<std::string> ProtocolService::AddAgendaItem(const Context& ctx, const std::string& protocol_id,
                                                   const ProtocolItemInput& in) const {
  // A missing numbering ends the call before a transaction is opened.
  auto numbers = numbering();
  if (!numbers.ok()) return numbers.error();
  return dbx::InTx(ctx, pool_, {.name = "protocol.agenda.add"}, [&](const dbx::Handle& q, searchindex::Indexer& ix) -> Result<std::string> {
    auto p = requireOpenProtocol(ctx, q, protocol_id);
    if (!p.ok()) return p.error();
    auto series = protocolrows::GetProtocolSeries(ctx, q.db(), p->SeriesID);
    if (!series.ok()) return series.error();
    auto items = newItemNumbering(ctx, q, **numbers, series->ProjectID, p->SeriesID);
    if (!items.ok()) return items.error();

    // The fresh id holds only when the input names no item.
    std::string item_id = ids::New();
    std::optional<protocolrows::ProtocolItem> stored;
    if (docbase::given(in.ItemID)) {
      item_id = *in.ItemID;
      // Checked before anything is written, so that an item already on this agenda ends in a
      // conflict and not in a second entry.
      auto entry = sql::Queries(q.db()).GetProtocolEntryForItem(ctx, {.ProtocolID = p->ID, .ItemID = item_id});
      if (entry.ok()) return errors::WithDetail(errors::ErrConflict, "item is already on this agenda");
      if (!Is(entry.error(), ErrNoRows)) return entry.error();
      auto read = storedItem(ctx, q, item_id);
      if (!read.ok()) return read.error();
      stored = std::move(*read);
      // A given id without a stored item passes this check and is written below as a new item
      // under that id.
      if (stored && !docbase::sameID(stored->ProjectID, series->ProjectID)) {
        return errors::WithDetail(errors::ErrValidation, "item belongs to another project");
      }
    }
    const ProtocolItemInput item = stored ? mergedWithStored(in, *stored) : in;
    const agendaProtocol protocol{
        .ID = p->ID, .SeriesID = p->SeriesID, .ProjectID = series->ProjectID, .SequenceNo = p->SequenceNo};
    const SysTime now = Now();
    // Looks at the caller's input and not at the merged item, whose fields the merge has filled
    // from the stored row.
    const bool changes = in.Title || in.SectionRoleID || in.AudienceID || in.CompletedOn || !in.Status.empty();
    // A carried item that has its number and gets no new values is left unwritten; only its entry
    // is added. One without a number goes through the write even when nothing changes.
    if (!stored || changes || !stored->ItemNo) {
      DAZE_RETURN_IF_ERROR(writeAgendaItem(ctx, q, ix, *items, protocol, item_id, stored, item, now));
    }
    // Audience and responsibles given for the entry belong to this meeting, so they are passed on
    // even when the item itself was not written.
    DAZE_RETURN_IF_ERROR(
        insertAgendaEntry(ctx, q, protocol, ids::New(), item_id, in.EntryAudienceID, in.Responsibles, now));
    return item_id;
  });
}

// Replaces the entry's audience and its whole set of responsibles; the item's own fields are not
// touched.
Error ProtocolService::UpdateAgendaEntry(const Context& ctx, const std::string& protocol_id, const std::string& item_id,
                                         const AgendaEntryInput& in) const {
  return dbx::InTx(ctx, pool_, {.name = "protocol.agenda.update"}, [&](const dbx::Handle& q) -> Error {
    auto p = requireOpenProtocol(ctx, q, protocol_id);
    if (!p.ok()) return p.error();
    auto entry = agendaEntry(ctx, q, p->ID, item_id);
    if (!entry.ok()) return entry.error();
    // Comes before the first write, so a refused audience leaves the entry as it was.
    DAZE_RETURN_IF_ERROR(checkAudienceProject(ctx, q, in.AudienceID, p->ProjectID));
    auto updated = sql::Queries(q.db()).UpdateProtocolEntryAudience(
        ctx, {.ID = entry->ID, .AudienceID = in.AudienceID, .UpdatedByID = docbase::ActorFromContext(ctx)});
    if (!updated.ok()) return updated.error();
    // The old rows go first, so responsibles missing from the input disappear; an empty list
    // leaves the entry with none.
    DAZE_RETURN_IF_ERROR(sql::Queries(q.db()).DeleteProtocolEntryResponsibles(ctx, entry->ID));
    return writeEntryResponsibles(ctx, q, entry->ID, in.Responsibles);
  });
}

// Deletes by the entry's id, not the item's: the item is taken off this agenda, and no statement
// here deletes it from the register.
Error ProtocolService::RemoveAgendaItem(const Context& ctx, const std::string& protocol_id,
                                        const std::string& item_id) const {
  return dbx::InTx(ctx, pool_, {.name = "protocol.agenda.remove"}, [&](const dbx::Handle& q) -> Error {
    auto p = requireOpenProtocol(ctx, q, protocol_id);
    if (!p.ok()) return p.error();
    auto entry = agendaEntry(ctx, q, p->ID, item_id);
    if (!entry.ok()) return entry.error();
    return sql::Queries(q.db()).DeleteProtocolEntry(ctx, entry->ID);
  });
}

}  // namespace daze::protocolstore
