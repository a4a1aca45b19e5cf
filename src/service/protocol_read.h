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
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "db/queries.h"
#include "dbx/dbx.h"
#include "protocolvis/protocolvis.h"

namespace daze::service {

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
  // Project participant id to display name.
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
  explicit ProtocolService(dbx::Pool& pool) : pool_(pool) {}

  // One page of protocols, newest first, and the count of all matching.
  Result<ProtocolList> ListProtocols(const Context& ctx, const ListProtocolsFilter& f) const;
  // The full record of a live protocol; "not found" for an unknown or
  // deleted one.
  Result<ProtocolRecord> GetProtocol(const Context& ctx, const std::string& id) const;
  Result<ProtocolRecord> GetProtocolByDocument(const Context& ctx, const std::string& document_id) const;

 private:
  dbx::Pool& pool_;
};

// The full record of a live protocol through q (inside a writer's
// transaction it sees the writer's rows); "not found" when there is none.
Result<ProtocolRecord> loadProtocol(const Context& ctx, const db::Queries& q, const std::string& id);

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

// The heading of a trade section: code and name (those not blank) joined by
// a blank, then " – " and the party when it is not empty.
std::string SectionHeading(std::string_view code, std::string_view name, std::string_view party);

}  // namespace daze::service
