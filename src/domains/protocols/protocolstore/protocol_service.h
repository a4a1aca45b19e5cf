// The protocol service: the list of protocols and the full record of one,
// what a viewer sees of it, the writes of open protocols and their agendas,
// the issue and the correction. The records it answers and their loading
// through a query object are the protocol document's, which print also reads
// (domains/protocols/protocoldoc/record.h, domains/protocols/protocoldoc/view.h).
//
//   protocolstore::ProtocolService protocols(pool, numbering);
//   auto rec = protocols.GetProtocol(ctx, id);  // full access
//   auto issued = protocols.IssueProtocol(ctx, id, actor);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "data/dbx/handle.h"
#include "domains/documents/doccore/lifecycle.h"
#include "domains/numbering/numbers/numbers.h"
#include "domains/protocols/protocoldoc/record.h"
#include "domains/protocols/protocolrows/protocolrows.h"
#include "domains/protocols/protocolstore/protocol_input.h"

namespace daze::protocoldoc {
struct ViewerProtocol;  // domains/protocols/protocoldoc/view.h
}  // namespace daze::protocoldoc

namespace daze::protocolstore {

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
  std::vector<protocoldoc::ProtocolRecord> Items;
  int64_t Total = 0;
};

class ProtocolService {
 public:
  // A service for reading; the writes need the numbering of items.
  explicit ProtocolService(dbx::Pool& pool) : pool_(pool) {}
  ProtocolService(dbx::Pool& pool, numbers::Numbering numbering) : pool_(pool), numbering_(std::move(numbering)) {}

  // One page of protocols, newest first, and the count of all matching.
  Result<ProtocolList> ListProtocols(const Context& ctx, const ListProtocolsFilter& f) const;
  // The full record of a live protocol; "not found" for an unknown or
  // deleted one.
  Result<protocoldoc::ProtocolRecord> GetProtocol(const Context& ctx, const std::string& id) const;
  Result<protocoldoc::ProtocolRecord> GetProtocolByDocument(const Context& ctx, const std::string& document_id) const;
  // What one item of the live protocol's agenda is built from
  // (protocoldoc::loadAgendaItemRecord), read from one snapshot; "not found"
  // for an unknown or deleted protocol.
  Result<protocoldoc::ProtocolRecord> GetAgendaItem(const Context& ctx, const std::string& protocol_id,
                                                    const std::string& item_id) const;
  // The print record of the document's protocol as the viewer (full, or a
  // member of the audiences) sees it; the UTC date of `now` decides what is
  // overdue unless the protocol has an issue date. "validation failed:
  // document "<id>" is not a protocol" for any other document.
  Result<protocoldoc::ViewerProtocol> ProtocolForViewer(const Context& ctx, const std::string& document_id, bool full,
                                                    const std::vector<std::string>& audience_ids, SysTime now) const;

  // Writes of open protocols, each in one transaction, answering the
  // protocol as written. Checks of the input come first and touch no
  // database.
  Result<protocoldoc::ProtocolRecord> CreateProtocol(const Context& ctx, const ProtocolInput& in) const;
  // "not found", "immutable document" once the protocol is not open.
  Result<protocoldoc::ProtocolRecord> UpdateProtocol(const Context& ctx, const std::string& id,
                                                 const ProtocolInput& in) const;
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
  Result<protocoldoc::ProtocolRecord> IssueProtocol(const Context& ctx, const std::string& id,
                                                std::string_view actor) const;
  // Reopens an issued protocol for a correction with the reason, or replaces
  // the reason of a running correction (its start stays). "conflict" for a
  // protocol that was never issued or is canceled.
  Result<protocoldoc::ProtocolRecord> StartCorrection(const Context& ctx, const std::string& id,
                                                  std::string_view reason, std::string_view actor) const;

 private:
  // The numbering of the writes; an error when the service was built for
  // reading only.
  Result<const numbers::Numbering*> numbering() const;

  dbx::Pool& pool_;
  std::optional<numbers::Numbering> numbering_;
};

// The items on the protocol (rank, unranked last, then id) that carry over
// to the next meeting: every open one, and those closed at this meeting or
// later (`sequence_no` is the protocol's).
Result<std::vector<protocolrows::ProtocolItem>> CarriedItems(const Context& ctx, const dbx::Handle& q,
                                                             const std::string& protocol_id, int64_t sequence_no);

}  // namespace daze::protocolstore
