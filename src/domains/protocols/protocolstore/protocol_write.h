// Writing open protocols: the checks of the input, the preparation inside
// the transaction (series, sequence number), recipients and agenda
// rewritten, the agenda entries with their items, numbers, closing
// sequence numbers and responsibles, and the search entries of protocols
// and items. Every function runs on the query object (and indexer) of the
// caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/handle.h"
#include "directory/searchindex/searchindex.h"
#include "domains/protocols/protocoldoc/record.h"
#include "domains/protocols/protocolrows/protocolrows.h"
#include "domains/protocols/protocolstore/item_numbers.h"
#include "domains/protocols/protocolstore/protocol_input.h"

namespace daze::protocolstore {

// The first failing check of the input ("validation failed: ..."), before
// any database work.
Error validateProtocolInput(const ProtocolInput& in);

// Holds the series (HoldProtocolSeries), then reads it and holds its project
// (any failure: "Protocol series reference does not exist") and fills an absent sequence number with the series' next one
// (above every number the series used, deleted protocols included); a
// number below 1 is refused. Returns the series.
Result<protocolrows::ProtocolSeries> prepareProtocolInput(const Context& ctx, const dbx::Handle& q, ProtocolInput& in);

// Rewrites the recipients (and carries them into the series' roster when
// this is the newest protocol) and, when Items is present, the agenda.
// `in` is prepared.
Error replaceProtocolChildren(const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix,
                              const numbers::Numbering& numbering, const std::string& protocol_id,
                              const protocolrows::ProtocolSeries& series, const ProtocolInput& in);

// Rewrites the protocol's search entry and returns its full record.
Result<protocoldoc::ProtocolRecord> reindexProtocol(const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix,
                                                const std::string& id);

// The closing sequence number an item gets with the status: none unless
// "done" or "info"; kept when the stored item was closed with one already,
// else the sequence number of the protocol being written.
Result<std::optional<int64_t>> closedSequenceNo(const Context& ctx, const dbx::Handle& q, const std::string& item_id,
                                                std::string_view status, int64_t sequence_no);

// Inserts the responsibles of the entry: those with a blank name are left
// out, the others keep their list position as sort order.
Error writeEntryResponsibles(const Context& ctx, const dbx::Handle& q, const std::string& entry_id,
                             const std::vector<ProtocolEntryResponsibleInput>& in);

// The protocol an agenda entry is written on.
struct agendaProtocol {
  std::string ID;
  std::string SeriesID;
  std::string ProjectID;
  int64_t SequenceNo = 0;
};

// The item of an agenda entry: numbered unless it has a number, the
// closing sequence number, the row (a stored number, rank and, when none
// is docbase::given, audience stay) and its search entry. `stored` is the item as
// read (nullopt for a new one). An item or audience of another project is
// refused.
Error writeAgendaItem(const Context& ctx, const dbx::Handle& q, searchindex::Indexer& ix,
                      const itemNumbering& numbering, const agendaProtocol& protocol,
                      const std::string& item_id, const std::optional<protocolrows::ProtocolItem>& stored,
                      const ProtocolItemInput& in, SysTime now);

// The entry of the item on the protocol and its responsibles.
Error insertAgendaEntry(const Context& ctx, const dbx::Handle& q, const agendaProtocol& protocol,
                        const std::string& entry_id, const std::string& item_id,
                        const std::optional<std::string>& audience_id,
                        const std::vector<ProtocolEntryResponsibleInput>& responsibles, SysTime now);

// The stored item read under the share lock of the write that names it
// (HoldProtocolItem), nullopt when there is none: an item deleted meanwhile
// is none, and one held is deleted only after the write.
Result<std::optional<protocolrows::ProtocolItem>> storedItem(const Context& ctx, const dbx::Handle& q,
                                                             const std::string& id);

// "validation failed: audience belongs to another project" unless the
// audience (when docbase::given and stored) is the project's.
Error checkAudienceProject(const Context& ctx, const dbx::Handle& q, const std::optional<std::string>& audience_id,
                           const std::string& project_id);

// The live protocol read under the lock of its document row, the lock every
// writer of a protocol and its parts takes first: "not found" without one.
Result<protocoldoc::sql::ProtocolView> lockProtocol(const Context& ctx, const dbx::Handle& q, const std::string& id);

// The protocol when it is live and open, under the lock of its document row
// (lockProtocol): "not found", else "immutable document: protocol is not
// open".
Result<protocoldoc::sql::ProtocolView> requireOpenProtocol(const Context& ctx, const dbx::Handle& q, const std::string& id);

}  // namespace daze::protocolstore
