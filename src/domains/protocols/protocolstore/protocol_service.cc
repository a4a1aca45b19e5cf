// The protocol service's reads: the list of protocols, the full record of
// one, and what a viewer sees of it.
#include "domains/protocols/protocolstore/protocol_service.h"

#include <map>

#include "base/core/errors.h"
#include "base/errors/errors.h"
#include "data/dbx/tx.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/doccore/document.h"
#include "domains/protocols/protocoldoc/view.h"
#include "domains/protocols/protocolpeople/viewer.h"
#include "domains/protocols/protocolstore/protocol_list.h"
#include "domains/protocols/protocolstore/sql/queries.h"

namespace daze::protocolstore {

// Answers reads of protocols, as whole records, as list pages or narrowed to what one viewer sees.
// The two loads by protocol id run in a named snapshot transaction, so their queries agree with
// each other; the list and the reads by document id put theirs to the pool without one. The list
// takes its page of rows first, then fetches documents and item counts for just those rows. The
// viewer's read loads with full access and narrows only at the end, through a projection.
Result<protocoldoc::ProtocolRecord> ProtocolService::GetProtocol(const Context& ctx, const std::string& id) const {
  // The protocol, its document, entries and recipients from one snapshot.
  return dbx::InTx(ctx, pool_, dbx::Snapshot("protocol.get"),
                   [&](const dbx::Handle& q) -> Result<protocoldoc::ProtocolRecord> {
                     return protocoldoc::loadProtocol(ctx, q, id);
                   });
}

Result<protocoldoc::ProtocolRecord> ProtocolService::GetAgendaItem(const Context& ctx, const std::string& protocol_id,
                                                                  const std::string& item_id) const {
  return dbx::InTx(ctx, pool_, dbx::Snapshot("protocol.agenda.item"),
                   [&](const dbx::Handle& q) -> Result<protocoldoc::ProtocolRecord> {
                     return protocoldoc::loadAgendaItemRecord(ctx, q, protocol_id, item_id);
                   });
}

Result<protocoldoc::ProtocolRecord> ProtocolService::GetProtocolByDocument(const Context& ctx,
                                                                       const std::string& document_id) const {
  const dbx::Handle q = dbx::Handle(pool_);
  auto row = protocoldoc::sql::Queries(q.db()).GetProtocolByDocument(ctx, document_id);
  // An unknown document id goes through wrapNotFound here, while ProtocolForViewer answers a
  // validation error for the same miss.
  if (!row.ok()) return docbase::wrapNotFound(row.error());
  protocolvis::Viewer full;
  full.Full = true;
  return protocoldoc::LoadProtocolRecord(ctx, q, full, *row);
}

Result<ProtocolList> ProtocolService::ListProtocols(const Context& ctx, const ListProtocolsFilter& f) const {
  const dbx::Handle q = dbx::Handle(pool_);
  const sql::Queries sq(q.db());
  std::optional<std::string> pattern;
  // The text is matched anywhere: "roof" becomes "%roof%". An empty text leaves the pattern null,
  // so ListProtocolRows takes its path without a search.
  if (f.Q && !f.Q->empty()) pattern = "%" + *f.Q + "%";
  auto rows = ListProtocolRows(ctx, q.db(), {.Limit = f.Limit,
                                              .Offset = f.Offset,
                                              .ProjectID = f.ProjectID,
                                              .SubProjectID = f.SubProjectID,
                                              .SeriesID = f.SeriesID,
                                              .Status = f.Status,
                                              .Q = pattern});
  if (!rows.ok()) return rows.error();
  std::vector<protocoldoc::sql::ProtocolView>* page = &rows->Rows;
  ProtocolList out{.Total = rows->Total};
  // A page past the last match still answers the total, so a caller can tell it from a list
  // without matches.
  if (page->empty()) return out;

  std::vector<std::string> documents, protocols;
  for (const protocoldoc::sql::ProtocolView& p : *page) {
    documents.push_back(p.DocumentID);
    protocols.push_back(p.ID);
  }
  // Both lookups take the ids of the whole page at once, so the number of calls here does not grow
  // with the page.
  auto docs = doccore::documentsByID(ctx, q, documents);
  if (!docs.ok()) return docs.error();
  auto counts = sq.ListProtocolItemCounts(ctx, protocols);
  if (!counts.ok()) return counts.error();
  std::map<std::string, int64_t> countOf;
  for (const sql::ListProtocolItemCountsRow& c : *counts) countOf[c.ProtocolID] = c.ItemCount;

  out.Items.reserve(page->size());
  for (protocoldoc::sql::ProtocolView& p : *page) {
    protocoldoc::ProtocolRecord rec;
    // A document or count missing from its lookup is no error: the record keeps its default for
    // that member.
    if (auto d = docs->find(p.DocumentID); d != docs->end()) rec.Document = d->second;
    if (auto c = countOf.find(p.ID); c != countOf.end()) rec.ItemCount = c->second;
    // The row is moved from last, because the two lookups above still read its DocumentID and ID.
    rec.Protocol = std::move(p);
    // Marks a record that holds only the row, its document and the item count; entries and
    // recipients are not loaded here.
    rec.Summary = true;
    out.Items.push_back(std::move(rec));
  }
  return out;
}

Result<protocoldoc::ViewerProtocol> ProtocolService::ProtocolForViewer(const Context& ctx,
                                                                   const std::string& document_id, bool full,
                                                                   const std::vector<std::string>& audience_ids,
                                                                   SysTime now) const {
  const dbx::Handle q = dbx::Handle(pool_);
  Result<protocoldoc::sql::ProtocolView> row =
      protocoldoc::sql::Queries(q.db()).GetProtocolByDocument(ctx, document_id);
  if (!row.ok()) {
    if (Is(row.error(), ErrNoRows)) {
      return errors::Detailf(errors::ErrValidation, "document {} is not a protocol", Quote(document_id));
    }
    return row.error();
  }
  // The load must see everything, since the view is built from the whole record. The caller's own
  // rights enter only with the second viewer below.
  protocolvis::Viewer everything;
  everything.Full = true;
  Result<protocoldoc::ProtocolRecord> rec = protocoldoc::LoadProtocolRecord(ctx, q, everything, *row);
  if (!rec.ok()) return rec.error();
  Result<std::map<std::string, block::Block>> bodies = protocoldoc::protocolItemBodies(*rec);
  if (!bodies.ok()) return bodies.error();
  const protocoldoc::protocolView view = protocoldoc::protocolViewFromRecord(ctx, q, *rec, *bodies);
  Result<std::string> all = protocolpeople::ProjectAllAudienceID(ctx, q, row->ProjectID);
  if (!all.ok()) return all.error();
  protocolvis::Viewer viewer = protocolvis::ViewerInAudiences(audience_ids);
  // Set after the viewer is built from the audiences, so the caller's flag decides whatever that
  // call left in the member.
  viewer.Full = full;
  protocoldoc::ViewerProtocol out;
  out.Projection = protocoldoc::protocolViewProjection(viewer, *all, view);
  // The record is derived from the projection, so the projection has to be filled first.
  out.Record = protocoldoc::protocolFromView(out.Projection, view, protocoldoc::protocolReferenceDate(*row, now));
  return out;
}

}  // namespace daze::protocolstore
