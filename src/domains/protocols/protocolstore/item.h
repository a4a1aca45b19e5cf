// Protocol items, the points of a project's minutes that live across
// meetings: created, rewritten and deleted as a whole, and read for a
// viewer (one item, a filtered page of a project's items, the entries of
// one item), each decorated with its body and the facts of its entries.
// Missing items, and items the viewer may not see, come back as the
// database's no-rows error unchanged.
//
//   auto item = protocolstore::NewItemService(pool, numbering).CreateItem(ctx, in);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "base/textdiff/textdiff.h"
#include "data/dbx/dbx.h"
#include "data/dbx/handle.h"
#include "domains/documents/doccore/document_block.h"
#include "domains/numbering/numbers/numbers.h"
#include "domains/protocols/protocolrows/protocolrows.h"
#include "domains/protocols/protocolstore/protocol_input.h"
#include "domains/protocols/protocolstore/sql/queries.h"
#include "domains/protocols/protocolvis/protocolvis.h"

namespace daze::dbx {
class Pool;
}

namespace daze::protocolstore {

// What a write supplies; dates are "YYYY-MM-DD".
struct ItemInput {
  std::string ProjectID;                        // required on create
  std::optional<std::string> OriginSeriesID;    // create only
  std::optional<std::string> Title;
  std::optional<std::string> SectionRoleID;
  std::optional<std::string> AudienceID;
  std::string Status;                           // empty: not given
  std::optional<std::string> CompletedOn;
  std::optional<int64_t> ClosedSequenceNo;      // update only
};

// The facts of an item's entries (protocols not deleted).
struct ItemLatest {
  std::string EntryID;  // the latest entry
  // The latest held meeting; empty, 0 and null when none was held.
  std::string ProtocolID;
  std::string SeriesID;
  int64_t SequenceNo = 0;
  std::optional<Date> MeetingDate;
  // The names of the latest entry's responsibles joined with ", ".
  std::string Responsible;
  // The earliest due date of the latest entry that has one, and its meeting.
  std::optional<Date> DueDate;
  std::string DueProtocolID;
  int64_t DueSequenceNo = 0;
  std::optional<Date> DueMeetingDate;
  // The latest entry of a meeting still being prepared (open, never issued).
  std::string OpenEntryID;
  std::string OpenProtocolID;
  int64_t OpenSequenceNo = 0;
  std::optional<Date> OpenMeetingDate;
  std::optional<std::string> OpenEntryAudienceID;
  // The open entry's responsibles when there is one, else the latest's.
  std::vector<sql::ListResponsiblesForEntriesRow> Responsibles;
};

struct Item {
  sql::ListItemsRow Row;
  std::optional<ItemLatest> Latest;  // none without entries
  doccore::sql::ListItemBlocksForItemsRow Body;  // empty id: no body
};

struct ItemList {
  std::vector<Item> Items;
  int64_t Total = 0;
};

struct ItemFilter {
  int32_t Limit = 0;
  int32_t Offset = 0;
  std::optional<std::string> ProjectID;
  std::optional<std::string> Status;
  std::string Scope;  // empty: "open"
  std::optional<std::string> Series;  // "none": without origin series
  std::optional<std::string> Responsible;
  std::optional<std::string> MeetingDate;
  std::optional<std::string> SectionRoleID;
  std::optional<bool> Overdue;
  std::optional<std::string> Q;
  std::string Order;  // empty: "register_asc"
  protocolvis::Viewer Viewer;
};

// The visible entries of one item, oldest first, with the responsibles of
// all its entries and its body.
struct ItemHistory {
  std::vector<sql::ListItemEntriesRow> Entries;
  std::map<std::string, std::vector<sql::ListItemEntryResponsiblesRow>> Responsibles;
  doccore::sql::GetItemBlockRow Body;  // empty id: no body
};

// One change between two steps of an item's history. Before and After are
// absent rather than empty; Text (the word diff) only for "body".
struct ItemChange {
  std::string Field;  // "title", "status", "completedOn", "trade", "audience", "responsible", "deadline", "body"
  std::string Name;   // the responsible's name for "responsible" and "deadline"
  std::optional<std::string> Before;
  std::optional<std::string> After;
  std::optional<std::vector<textdiff::Segment>> Text;
  bool operator==(const ItemChange&) const = default;
};

// One meeting of an item's history: the entry, whether it was read from the
// issued snapshot of its protocol, and what changed against the meeting
// before.
struct ItemStep {
  sql::ListItemEntriesRow Entry;
  bool Issued = false;
  std::vector<ItemChange> Changes;
};

// The five statuses; the first three count as open.
bool validItemStatus(std::string_view status);

class ItemService {
 public:
  explicit ItemService(dbx::Pool& pool) : pool_(pool) {}
  ItemService(dbx::Pool& pool, numbers::Numbering numbering) : pool_(pool), numbering_(std::move(numbering)) {}

  // A new item numbered from the project's "protocol_item" range.
  Result<protocolrows::ProtocolItem> CreateItem(const Context& ctx, const ItemInput& in) const;
  // Rewrites every editable field; project, origin series, number and rank
  // stay.
  Result<protocolrows::ProtocolItem> UpdateItem(const Context& ctx, const std::string& id, const ItemInput& in) const;
  // The item with its entries, responsibles and body.
  Error DeleteItem(const Context& ctx, const std::string& id) const;

  Result<Item> GetItem(const Context& ctx, const std::string& id, const protocolvis::Viewer& viewer) const;
  Result<ItemList> ListItems(const Context& ctx, const ItemFilter& f) const;
  Result<protocolstore::ItemHistory> ItemEntries(const Context& ctx, const std::string& id,
                                               const protocolvis::Viewer& viewer) const;
  // How the item developed over the meetings the viewer sees, newest first:
  // issued meetings as their snapshot froze the item, the others with the
  // live item and the entry's current responsibles.
  Result<std::vector<ItemStep>> ItemHistory(const Context& ctx, const std::string& id,
                                            const protocolvis::Viewer& viewer) const;

 private:
  dbx::Pool& pool_;
  std::optional<numbers::Numbering> numbering_;
};
inline ItemService NewItemService(dbx::Pool& pool) { return ItemService(pool); }
inline ItemService NewItemService(dbx::Pool& pool, numbers::Numbering numbering) {
  return ItemService(pool, std::move(numbering));
}

// "validation failed: projectId is required", "... invalid item status".
Error validateItemInput(const ItemInput& in);

// The closing sequence number of an item with the new status: none unless
// "done" or "info"; then the given one, else the one an already closed item
// has, else the sequence number of its latest meeting (none without one).
Result<std::optional<int64_t>> closedOutsideMeeting(const Context& ctx, const dbx::Handle& q, std::string_view status,
                                                    const std::optional<int64_t>& given,
                                                    const protocolrows::ProtocolItem& current);

// The pages of the register on q, today being the calendar day of held
// meetings.
Result<ItemList> listItems(const Context& ctx, const dbx::Handle& q, const ItemFilter& f, Date today);

// ItemService::ItemEntries and ItemService::ItemHistory on q.
Result<ItemHistory> itemEntries(const Context& ctx, const dbx::Handle& q, const std::string& id,
                                const protocolvis::Viewer& viewer);
Result<std::vector<ItemStep>> itemHistory(const Context& ctx, const dbx::Handle& q, const std::string& id,
                                          const protocolvis::Viewer& viewer);

// The items of the rows with bodies and entry facts: at most six
// statements for any number of rows, none for none.
Result<std::vector<Item>> decorateItems(const Context& ctx, const dbx::Handle& q, std::vector<sql::ListItemsRow> rows,
                                        Date today);

// Item id to the responsibles of its latest entry as inputs (sort orders
// 0, 1, ...; no mode); items whose latest entry has none are left out. No
// ids: no statement.
Result<std::map<std::string, std::vector<ProtocolEntryResponsibleInput>>> LatestItemResponsibles(
    const Context& ctx, const dbx::Handle& q, const std::vector<std::string>& item_ids);

// The responsibles of the entries, by entry, then sort order; ids that are
// not canonical uuid text match none.
Result<std::vector<sql::ListResponsiblesForEntriesRow>> ListResponsiblesForEntries(
    const Context& ctx, dbx::DBTX& db, const std::vector<std::string>& entry_ids);

// The item's entry on the protocol; ErrNoRows when the item is not on it.
Result<sql::ProtocolEntry> GetProtocolEntryForItem(const Context& ctx, dbx::DBTX& db, const std::string& protocol_id,
                                                   const std::string& item_id);

// The protocol's own entries with their items, in agenda order; none when
// the protocol is deleted.
Result<std::vector<sql::ListProtocolOwnEntriesRow>> ListProtocolOwnEntries(const Context& ctx, dbx::DBTX& db,
                                                                           const std::string& protocol_id);

// Code and name trimmed: "BH — Bauherr", or the one that is not empty.
std::string codedName(std::string_view code, std::string_view name);

// The calendar day of held meetings: today in the business zone.
Date itemToday();

}  // namespace daze::protocolstore
