// Reading protocols: the protocol record (the protocol with its document,
// recipients, the history of every item on its agenda, the entries'
// responsibles, the items' bodies and the names of the project's
// participants), whole or cut down to what one viewer sees, loaded through
// a query object. The protocol service over it is the protocols domain's
// (domains/protocols/protocolstore/protocol_service.h).
//
//   auto rec = protocoldoc::loadProtocol(ctx, q, id);  // full access
//   auto mine = protocoldoc::LoadProtocolRecord(ctx, q, viewer, view_row);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "data/dbx/handle.h"
#include "domains/documents/docbase/document.h"
#include "domains/documents/doccore/document_block.h"
#include "domains/protocols/protocoldoc/sql/queries.h"
#include "domains/protocols/protocolpeople/sql/queries.h"
#include "domains/protocols/protocolvis/protocolvis.h"

namespace daze::protocoldoc {

struct ProtocolRecord {
  sql::ProtocolView Protocol;
  docbase::sql::Document Document;
  std::vector<protocolpeople::sql::ListProtocolRecipientsRow> Recipients;
  // The entries of every item on the agenda up to this meeting, by item
  // rank (none last), item id, meeting sequence, entry id.
  std::vector<sql::ListProtocolItemEntriesRow> Entries;
  // Entry id to its responsibles by sort order, then id.
  std::map<std::string, std::vector<sql::ListProtocolEntryResponsiblesRow>> Responsibles;
  // Item id to its body block.
  std::map<std::string, doccore::sql::ListProtocolItemBlocksRow> ItemBodies;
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

// The full record of a live protocol through q (inside a writer's
// transaction it sees the writer's rows); "not found" when there is none.
Result<ProtocolRecord> loadProtocol(const Context& ctx, const dbx::Handle& q, const std::string& id);

// The part of a live protocol's full record that one item of its agenda is
// built from, with full access: the protocol row, the item's entries up to
// this meeting with their responsibles, its body and the parties; no
// document, recipients or other items (ItemCount 1, or 0 and no entries when
// the item is not on the agenda). "not found" without the protocol. An
// item's answer built from it is the one built from the full record.
Result<ProtocolRecord> loadAgendaItemRecord(const Context& ctx, const dbx::Handle& q, const std::string& protocol_id,
                                            const std::string& item_id);

// The record of a read protocol row for the viewer (narrowed unless full).
Result<ProtocolRecord> LoadProtocolRecord(const Context& ctx, const dbx::Handle& q,
                                          const protocolvis::Viewer& viewer, const sql::ProtocolView& protocol);

// What of the record the viewer sees, with the project's "all" audience as
// the default. An item is visible when one of its entries up to this
// meeting is.
Result<protocolvis::Projection> ProtocolProjection(const Context& ctx, const dbx::Handle& q,
                                                   const protocolvis::Viewer& viewer, const ProtocolRecord& rec);

// The first of company, contact and employee name that is not blank,
// trimmed; empty when all are.
std::string participantDisplayName(const protocolpeople::sql::ListProjectParticipantRolesRow& row);

// The live protocol of the document; ErrNoRows when it has none.
Result<sql::ProtocolView> GetProtocolByDocument(const Context& ctx, dbx::DBTX& db, const std::string& document_id);
// The live protocol of the id; ErrNoRows when there is none.
Result<sql::ProtocolView> GetProtocol(const Context& ctx, dbx::DBTX& db, const std::string& id);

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

}  // namespace daze::protocoldoc
