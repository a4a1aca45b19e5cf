// Reading protocols: the list of protocols and the protocol record (the
// protocol with its document, recipients, the history of every item on its
// agenda, the entries' responsibles, the items' bodies and the names of the
// project's participants), whole or cut down to what one viewer sees.
//
//   service::ProtocolService protocols(pool);
//   auto rec = protocols.GetProtocol(ctx, id);            // full access
//   auto mine = service::LoadProtocolRecord(ctx, q, viewer, view_row);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "db/queries.h"
#include "dbx/dbx.h"
#include "protocolvis/protocolvis.h"
#include "service/numbering.h"
#include "service/records.h"

namespace daze::service {

struct ViewerProtocol;  // service/protocol_view.h

struct ProtocolRecord {
  db::ProtocolView Protocol;
  db::Document Document;
  std::vector<db::ListProtocolRecipientsRow> Recipients;
  // The entries of every item on the agenda up to this meeting, by item
  // rank (none last), item id, meeting sequence, entry id.
  std::vector<db::ListProtocolItemEntriesRow> Entries;
  // Entry id to its responsibles by sort order, then id.
  std::map<std::string, std::vector<db::ListProtocolEntryResponsiblesRow>> Responsibles;
  // Item id to its body block.
  std::map<std::string, db::ListProtocolItemBlocksRow> ItemBodies;
  // Trade role id to the display name of the first participant of the
  // project (in role order) holding it.
  std::map<std::string, std::string> Parties;
  int64_t ItemCount = 0;
  // A list row: only Protocol, Document, ItemCount and Summary are filled.
  bool Summary = false;

  // A copy keeping the entries (and their responsibles and bodies) the
  // projection shows; protocol, document, recipients, parties and the item
  // count stay.
  ProtocolRecord NarrowTo(const protocolvis::Projection& p) const;
};

// Absent filters filter nothing; an empty Status matches no protocol, an
// empty Q is no filter.
struct ListProtocolsFilter {
  int32_t Limit = 0;
  int32_t Offset = 0;
  std::optional<std::string> ProjectID;
  std::optional<std::string> SubProjectID;
  std::optional<std::string> SeriesID;
  std::optional<std::string> Status;
  std::optional<std::string> Q;
};

struct ProtocolList {
  std::vector<ProtocolRecord> Items;
  int64_t Total = 0;
};

class ProtocolService {
 public:
  // A service for reading; the writes need the numbering of items.
  explicit ProtocolService(dbx::Pool& pool) : pool_(pool) {}
  ProtocolService(dbx::Pool& pool, Numbering numbering) : pool_(pool), numbering_(std::move(numbering)) {}

  // One page of protocols, newest first, and the count of all matching.
  Result<ProtocolList> ListProtocols(const Context& ctx, const ListProtocolsFilter& f) const;
  // The full record of a live protocol; "not found" for an unknown or
  // deleted one.
  Result<ProtocolRecord> GetProtocol(const Context& ctx, const std::string& id) const;
  Result<ProtocolRecord> GetProtocolByDocument(const Context& ctx, const std::string& document_id) const;
  // The print record of the document's protocol as the viewer (full, or a
  // member of the audiences) sees it; the UTC date of `now` decides what is
  // overdue unless the protocol has an issue date. "validation failed:
  // document "<id>" is not a protocol" for any other document.
  Result<ViewerProtocol> ProtocolForViewer(const Context& ctx, const std::string& document_id, bool full,
                                           const std::vector<std::string>& audience_ids, SysTime now) const;

  // Writes of open protocols, each in one transaction, answering the
  // protocol as written. Checks of the input come first and touch no
  // database.
  Result<ProtocolRecord> CreateProtocol(const Context& ctx, const ProtocolInput& in) const;
  // "not found", "immutable document" once the protocol is not open.
  Result<ProtocolRecord> UpdateProtocol(const Context& ctx, const std::string& id, const ProtocolInput& in) const;
  // Marks an open protocol that was never issued deleted.
  Error DeleteProtocol(const Context& ctx, const std::string& id) const;

  // The agenda of an open protocol one entry at a time.
  // The item's id; "conflict" when the item is on this agenda already.
  Result<std::string> AddAgendaItem(const Context& ctx, const std::string& protocol_id,
                                    const ProtocolItemInput& in) const;
  // Sets the entry's audience and replaces its responsibles.
  Error UpdateAgendaEntry(const Context& ctx, const std::string& protocol_id, const std::string& item_id,
                          const AgendaEntryInput& in) const;
  // Removes the item's entry; the item stays.
  Error RemoveAgendaItem(const Context& ctx, const std::string& protocol_id, const std::string& item_id) const;

  // Issue and correction, each in one transaction, answering the protocol
  // as written. `actor` is the acting employee ("" for none).
  // Freezes the open protocol into the issued snapshot of the document's
  // next revision (issue date: the stored one, else today in UTC) and marks
  // it issued. "immutable document" unless open; a reopened protocol needs
  // its correction reason.
  Result<ProtocolRecord> IssueProtocol(const Context& ctx, const std::string& id, std::string_view actor) const;
  // Reopens an issued protocol for a correction with the reason, or replaces
  // the reason of a running correction (its start stays). "conflict" for a
  // protocol that was never issued or is canceled.
  Result<ProtocolRecord> StartCorrection(const Context& ctx, const std::string& id, std::string_view reason,
                                         std::string_view actor) const;

 private:
  // The numbering of the writes; an error when the service was built for
  // reading only.
  Result<const Numbering*> numbering() const;

  dbx::Pool& pool_;
  std::optional<Numbering> numbering_;
};

// The full record of a live protocol through q (inside a writer's
// transaction it sees the writer's rows); "not found" when there is none.
Result<ProtocolRecord> loadProtocol(const Context& ctx, const db::Queries& q, const std::string& id);

// The items on the protocol (rank, unranked last, then id) that carry over
// to the next meeting: every open one, and those closed at this meeting or
// later (`sequence_no` is the protocol's).
Result<std::vector<db::ProtocolItem>> CarriedItems(const Context& ctx, const db::Queries& q,
                                                   const std::string& protocol_id, int64_t sequence_no);

// The record of a read protocol row for the viewer (narrowed unless full).
Result<ProtocolRecord> LoadProtocolRecord(const Context& ctx, const db::Queries& q,
                                          const protocolvis::Viewer& viewer, const db::ProtocolView& protocol);

// What of the record the viewer sees, with the project's "all" audience as
// the default. An item is visible when one of its entries up to this
// meeting is.
Result<protocolvis::Projection> ProtocolProjection(const Context& ctx, const db::Queries& q,
                                                   const protocolvis::Viewer& viewer, const ProtocolRecord& rec);

// The first of company, contact and employee name that is not blank,
// trimmed; empty when all are.
std::string participantDisplayName(const db::ListProjectParticipantRolesRow& row);

// The earliest due date among rows of one kind (`due` gives a row's
// nullable date); null when none has one.
template <class Row, class DueFn>
std::optional<Date> EarliestDue(const std::vector<Row>& rows, DueFn due) {
  std::optional<Date> best;
  for (const Row& r : rows) {
    const std::optional<Date> d = due(r);
    if (d && (!best || *d < *best)) best = d;
  }
  return best;
}
// The earliest of "YYYY-MM-DD" texts (byte order), empty ones skipped; ""
// when none is given.
std::string EarliestDueDate(const std::vector<std::string>& dates);

// The heading of a trade section: code and name (those not blank) joined by
// a blank, then " – " and the party when it is not empty.
std::string SectionHeading(std::string_view code, std::string_view name, std::string_view party);

}  // namespace daze::service
