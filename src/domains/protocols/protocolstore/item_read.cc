// Reading protocol items for a viewer: one item, a page of a project's
// register, the entries of one item; and the decoration of item rows with
// their bodies and the facts of their entries.
#include <set>

#include "base/clocktime/today.h"
#include "base/core/errors.h"
#include "base/core/unicode.h"
#include "data/dbx/dbx.h"
#include "data/dbx/null.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/doccore/document_block.h"
#include "domains/protocols/protocoldoc/record.h"
#include "domains/protocols/protocolpeople/viewer.h"
#include "domains/protocols/protocolrows/protocolrows.h"
#include "domains/protocols/protocolstore/item.h"

namespace daze::protocolstore {

namespace {

// Reads protocol items for a viewer and joins them with their bodies and entry facts. listItems
// counts and selects a page with one filter and passes the rows to decorateItems; GetItem converts
// its single row to the list's row type so that it takes the same path. decorateItems queries for
// the whole set of ids at once and joins the results in memory by item id. Lists hand the viewer's
// audiences to the queries, whereas GetItem and itemEntries ask projectItem and answer ErrNoRows
// for a hidden item, just as for a missing one.
sql::ListItemsRow listRow(sql::GetItemRowRow r) {
  return sql::ListItemsRow{.ID = std::move(r.ID),
                           .ProjectID = std::move(r.ProjectID),
                           .ProjectNumber = std::move(r.ProjectNumber),
                           .ProjectName = std::move(r.ProjectName),
                           .OriginSeriesID = std::move(r.OriginSeriesID),
                           .ItemNo = std::move(r.ItemNo),
                           .Rank = std::move(r.Rank),
                           .Title = std::move(r.Title),
                           .SectionRoleID = std::move(r.SectionRoleID),
                           .SectionCode = std::move(r.SectionCode),
                           .SectionName = std::move(r.SectionName),
                           .AudienceID = std::move(r.AudienceID),
                           .Status = std::move(r.Status),
                           .CompletedOn = r.CompletedOn,
                           .ClosedSequenceNo = r.ClosedSequenceNo,
                           .CreatedAt = r.CreatedAt,
                           .UpdatedAt = r.UpdatedAt,
                           .EntryCount = r.EntryCount};
}

// Whether a viewer who is not full sees the item with its own audience and
// the entries given, with the project's "all" audience as the default.
Result<protocolvis::Projection> projectItem(const Context& ctx, const dbx::Handle& q, const protocolvis::Viewer& viewer,
                                            const std::string& project_id, const std::string& item_id,
                                            const std::optional<std::string>& audience_id,
                                            const std::vector<protocolvis::Entry>& entries) {
  auto all = protocolpeople::ProjectAllAudienceID(ctx, q, project_id);
  if (!all.ok()) return all.error();
  // The projection works on lists; here it gets a single item. A null audience is passed as an
  // empty id, for which the "all" audience read above stands in.
  return protocolvis::Project({{.ID = item_id, .AudienceID = audience_id.value_or("")}}, entries, viewer, *all);
}

// Rows keyed by item id.
template <class Row>
std::map<std::string, Row> byItem(std::vector<Row> rows) {
  std::map<std::string, Row> out;
  for (Row& r : rows) {
    std::string key = r.ItemID;
    // emplace keeps the first row of an item and drops later ones, so if a query returned two rows
    // for an item, its order would decide which one counts.
    out.emplace(std::move(key), std::move(r));
  }
  return out;
}

// The separator is added only once there is text before it, so a skipped blank name leaves no
// stray comma: "North", " ", "South" gives "North, South". The trimming serves the test alone;
// names are joined as stored.
std::string joinedNames(const std::vector<sql::ListResponsiblesForEntriesRow>& rows) {
  std::string out;
  for (const auto& r : rows) {
    if (TrimUnicodeSpace(r.Name).empty()) continue;
    if (!out.empty()) out += ", ";
    out += r.Name;
  }
  return out;
}

}  // namespace

// ListItems and GetItem take the current day from here, while listItems and decorateItems receive
// it as a parameter, so that their callers choose the day.
Date itemToday() { return clocktime::Today(); }

// Returns one item per row in the order of the rows, which GetItem relies on when it takes the
// front. The number of queries does not grow with the number of rows. Any failing query fails the
// whole call, so no half-decorated list is returned.
Result<std::vector<Item>> decorateItems(const Context& ctx, const dbx::Handle& q, std::vector<sql::ListItemsRow> rows,
                                        Date today) {
  const sql::Queries sq(q.db());
  std::vector<Item> items;
  if (rows.empty()) return items;
  std::vector<std::string> ids;
  items.reserve(rows.size());
  for (sql::ListItemsRow& r : rows) {
    // The id is copied before the row is moved into the item on the next line; afterwards r.ID
    // could be empty.
    ids.push_back(r.ID);
    items.push_back(Item{.Row = std::move(r)});
  }

  auto blocks = doccore::itemBlockRows(ctx, q.db(), ids);
  if (!blocks.ok()) return blocks.error();
  std::map<std::string, doccore::sql::ListItemBlocksForItemsRow> body;
  for (doccore::sql::ListItemBlocksForItemsRow& b : *blocks) {
    // A later block replaces an earlier one of the same item, the opposite of byItem. Blocks
    // without an item id are left out.
    if (b.ItemID) body.insert_or_assign(*b.ItemID, std::move(b));
  }
  for (Item& it : items) {
    if (auto b = body.find(it.Row.ID); b != body.end()) it.Body = b->second;
  }

  auto latest_rows = sq.ListLatestItemEntries(ctx, ids);
  if (!latest_rows.ok()) return latest_rows.error();
  // With no entries at all there is nothing more to join. The bodies are already set, so the items
  // can be returned as they are, with Latest unset.
  if (latest_rows->empty()) return items;
  auto due_rows = sq.ListLatestDueEntries(ctx, ids);
  if (!due_rows.ok()) return due_rows.error();
  auto open_rows = sq.ListLatestOpenItemEntries(ctx, ids);
  if (!open_rows.ok()) return open_rows.error();
  auto held_rows = sq.ListHeldItemEntries(ctx, {.ItemIds = ids, .Today = today});
  if (!held_rows.ok()) return held_rows.error();

  std::vector<std::string> entries;
  std::set<std::string, std::less<>> seen;
  // Collects each entry id once, in the order first met, because the latest, due and open entry of
  // an item can be the same one. Latest E3, due E2 and open E3 give the list E3, E2. All three
  // kinds are gathered before the query, so one query covers the responsibles of them all.
  auto add = [&](const std::string& id) {
    if (seen.insert(id).second) entries.push_back(id);
  };
  for (const auto& r : *latest_rows) add(r.EntryID);
  for (const auto& r : *due_rows) add(r.EntryID);
  for (const auto& r : *open_rows) add(r.EntryID);
  auto responsible_rows = sq.ListResponsiblesForEntries(ctx, entries);
  if (!responsible_rows.ok()) return responsible_rows.error();
  std::map<std::string, std::vector<sql::ListResponsiblesForEntriesRow>> responsibles;
  for (sql::ListResponsiblesForEntriesRow& r : *responsible_rows) responsibles[r.EntryID].push_back(std::move(r));
  // Returns a copy on purpose: one entry can serve as latest, open and due entry, so its list must
  // still be there for the next use. An entry without responsibles gives an empty list.
  auto of = [&](const std::string& entry) {
    auto it = responsibles.find(entry);
    return it == responsibles.end() ? std::vector<sql::ListResponsiblesForEntriesRow>{} : it->second;
  };

  // The rows are moved into the maps here, so the loops that collect entry ids have to run before
  // this point.
  const auto latest = byItem(std::move(*latest_rows));
  const auto due = byItem(std::move(*due_rows));
  const auto open = byItem(std::move(*open_rows));
  const auto held = byItem(std::move(*held_rows));
  for (Item& it : items) {
    auto l = latest.find(it.Row.ID);
    // The latest entry is the condition for all the other facts: an item without one keeps Latest
    // unset, and the held, open and due rows are not consulted for it.
    if (l == latest.end()) continue;
    ItemLatest out{.EntryID = l->second.EntryID};
    out.Responsibles = of(l->second.EntryID);
    out.Responsible = joinedNames(out.Responsibles);
    // The held rows were selected with the given day. Without one for this item, the protocol,
    // series, number and meeting date keep their defaults although the latest entry is known.
    if (auto h = held.find(it.Row.ID); h != held.end()) {
      out.ProtocolID = h->second.ProtocolID;
      out.SeriesID = h->second.SeriesID;
      out.SequenceNo = h->second.SequenceNo;
      out.MeetingDate = h->second.MeetingDate;
    }
    if (auto o = open.find(it.Row.ID); o != open.end()) {
      out.OpenEntryID = o->second.EntryID;
      out.OpenProtocolID = o->second.ProtocolID;
      out.OpenSequenceNo = o->second.SequenceNo;
      out.OpenMeetingDate = o->second.MeetingDate;
      out.OpenEntryAudienceID = o->second.AudienceID;
      // The open entry's responsibles take the place of the latest entry's list set above, so this
      // step has to follow it.
      out.Responsibles = of(o->second.EntryID);
    }
    if (auto d = due.find(it.Row.ID); d != due.end()) {
      // The date comes from the responsibles of the due entry, which need not be the latest entry:
      // with due dates of 12 May and 3 May on that entry, the item shows 3 May. The three fields
      // below name the protocol of that same entry.
      out.DueDate = protocoldoc::EarliestDue(of(d->second.EntryID),
                                [](const sql::ListResponsiblesForEntriesRow& r) { return r.DueDate; });
      out.DueProtocolID = d->second.ProtocolID;
      out.DueSequenceNo = d->second.SequenceNo;
      out.DueMeetingDate = d->second.MeetingDate;
    }
    it.Latest = std::move(out);
  }
  return items;
}

// Total counts every match of the filter, while Items holds only the page cut by Limit and Offset,
// so Total can be larger than the number of items returned.
Result<ItemList> listItems(const Context& ctx, const dbx::Handle& q, const ItemFilter& f, Date today) {
  const sql::Queries sq(q.db());
  std::optional<std::string> pattern;
  // An absent or empty search leaves the pattern null; "roof" becomes "%roof%" and so can match
  // anywhere in the text.
  if (f.Q && !f.Q->empty()) pattern = "%" + *f.Q + "%";
  // The day is parsed before the first query, so a malformed one fails the call without touching
  // the database.
  DAZE_ASSIGN_OR_RETURN(const std::optional<Date> meeting_date, docbase::NullLocalDay(f.MeetingDate, "meetingDate"));
  // The count and the page select with the same filter.
  auto filtered = [&](auto params) {
    params.ProjectID = f.ProjectID;
    params.ViewerFull = f.Viewer.Full;
    params.ViewerAudiences = f.Viewer.AudienceIDs();
    params.Status = f.Status;
    // Without a scope the list is limited to "open"; a caller who wants another selection has to
    // name it.
    params.Scope = f.Scope.empty() ? "open" : f.Scope;
    params.Series = f.Series;
    params.SectionRoleID = f.SectionRoleID;
    params.Q = pattern;
    params.Responsible = f.Responsible;
    params.MeetingDate = meeting_date;
    params.Overdue = f.Overdue;
    return params;
  };
  auto total = sq.CountItems(ctx, filtered(sql::CountItemsParams{}));
  if (!total.ok()) return total.error();
  // Limit, offset and order apply to the page alone and are set before the shared filter fills in
  // the rest. An empty order falls back to "register_asc".
  auto rows = sq.ListItems(ctx, filtered(sql::ListItemsParams{
                                     .Limit = f.Limit, .Offset = f.Offset, .Order = f.Order.empty() ? "register_asc" : f.Order}));
  if (!rows.ok()) return rows.error();
  auto items = decorateItems(ctx, q, std::move(*rows), today);
  if (!items.ok()) return items.error();
  return ItemList{.Items = std::move(*items), .Total = *total};
}

Result<ItemList> ItemService::ListItems(const Context& ctx, const ItemFilter& f) const {
  return listItems(ctx, dbx::Handle(pool_), f, itemToday());
}

Result<Item> ItemService::GetItem(const Context& ctx, const std::string& id, const protocolvis::Viewer& viewer) const {
  const dbx::Handle q = dbx::Handle(pool_);
  const sql::Queries sq(q.db());
  auto row = sq.GetItemRow(ctx, id);
  if (!row.ok()) return row.error();
  if (!viewer.Full) {
    // No entries are passed, so the decision rests on the item's own audience or the project's
    // default. It has to be made before the row is moved away below.
    auto p = projectItem(ctx, q, viewer, row->ProjectID, row->ID, row->AudienceID, {});
    if (!p.ok()) return p.error();
    if (!p->Item(row->ID)) return ErrNoRows;
  }
  std::vector<sql::ListItemsRow> rows;
  rows.push_back(listRow(std::move(*row)));
  auto items = decorateItems(ctx, q, std::move(rows), itemToday());
  if (!items.ok()) return items.error();
  return std::move(items->front());
}

Result<ItemHistory> ItemService::ItemEntries(const Context& ctx, const std::string& id,
                                             const protocolvis::Viewer& viewer) const {
  return itemEntries(ctx, dbx::Handle(pool_), id, viewer);
}

Result<ItemHistory> itemEntries(const Context& ctx, const dbx::Handle& q, const std::string& id,
                                const protocolvis::Viewer& viewer) {
  const sql::Queries sq(q.db());
  // Reading the item first makes an unknown id an error rather than an empty history. It also
  // supplies the project and audience that the projection needs.
  auto item = protocolrows::GetProtocolItem(ctx, q.db(), id);
  if (!item.ok()) return item.error();
  auto entries = sq.ListItemEntries(ctx, id);
  if (!entries.ok()) return entries.error();
  ItemHistory out;
  if (viewer.Full) {
    out.Entries = std::move(*entries);
  } else {
    std::vector<protocolvis::Entry> seen;
    for (const sql::ListItemEntriesRow& e : *entries) {
      // The projection sees only ids and audiences; the full rows stay in entries and are picked
      // by id afterwards.
      seen.push_back({.ID = e.ID, .ItemID = item->ID, .AudienceID = e.AudienceID.value_or("")});
    }
    auto p = projectItem(ctx, q, viewer, item->ProjectID, item->ID, item->AudienceID, seen);
    if (!p.ok()) return p.error();
    if (!p->Item(item->ID)) return ErrNoRows;
    for (sql::ListItemEntriesRow& e : *entries) {
      // Entries are tested one by one, so a viewer who sees the item may still get a shorter
      // history, in the order of the query.
      if (p->Entry(e.ID)) out.Entries.push_back(std::move(e));
    }
  }
  auto responsibles = sq.ListItemEntryResponsibles(ctx, id);
  if (!responsibles.ok()) return responsibles.error();
  for (sql::ListItemEntryResponsiblesRow& r : *responsibles) out.Responsibles[r.EntryID].push_back(std::move(r));
  auto body = doccore::itemBlockRow(ctx, q.db(), id);
  // An item without a body is normal and leaves Body unset; any other error fails the call.
  if (body.ok()) {
    out.Body = std::move(*body);
  } else if (!Is(body.error(), ErrNoRows)) {
    return body.error();
  }
  return out;
}

Result<std::vector<sql::ListResponsiblesForEntriesRow>> ListResponsiblesForEntries(
    const Context& ctx, dbx::DBTX& db, const std::vector<std::string>& entry_ids) {
  return sql::Queries(db).ListResponsiblesForEntries(ctx, entry_ids);
}

Result<sql::ProtocolEntry> GetProtocolEntryForItem(const Context& ctx, dbx::DBTX& db, const std::string& protocol_id,
                                                   const std::string& item_id) {
  return sql::Queries(db).GetProtocolEntryForItem(ctx, {.ProtocolID = protocol_id, .ItemID = item_id});
}

Result<std::vector<sql::ListProtocolOwnEntriesRow>> ListProtocolOwnEntries(const Context& ctx, dbx::DBTX& db,
                                                                           const std::string& protocol_id) {
  return sql::Queries(db).ListProtocolOwnEntries(ctx, protocol_id);
}

// The result has a key only for items whose latest entry has responsibles. An item without
// entries, or with an entry nobody is responsible for, is absent, so callers should look up with
// find rather than at.
Result<std::map<std::string, std::vector<ProtocolEntryResponsibleInput>>> LatestItemResponsibles(
    const Context& ctx, const dbx::Handle& q, const std::vector<std::string>& item_ids) {
  const sql::Queries sq(q.db());
  std::map<std::string, std::vector<ProtocolEntryResponsibleInput>> out;
  if (item_ids.empty()) return out;
  auto latest = sq.ListLatestItemEntries(ctx, item_ids);
  if (!latest.ok()) return latest.error();
  if (latest->empty()) return out;
  std::vector<std::string> entries;
  for (const auto& l : *latest) entries.push_back(l.EntryID);
  auto rows = sq.ListResponsiblesForEntries(ctx, entries);
  if (!rows.ok()) return rows.error();
  // The map holds pointers into rows, so rows must neither change nor go away while it is in use.
  std::map<std::string, std::vector<const sql::ListResponsiblesForEntriesRow*>> of;
  for (const auto& r : *rows) of[r.EntryID].push_back(&r);
  for (const auto& l : *latest) {
    auto found = of.find(l.EntryID);
    if (found == of.end()) continue;
    // The list is created only after responsibles were found, which keeps empty lists out of the
    // result.
    std::vector<ProtocolEntryResponsibleInput>& list = out[l.ItemID];
    for (const sql::ListResponsiblesForEntriesRow* r : found->second) {
      // The sort order is the length of the list before the push, so three responsibles get 0, 1
      // and 2 whatever order values were stored. The due date is turned into text because the
      // input type carries dates as "YYYY-MM-DD".
      list.push_back({.SortOrder = static_cast<int64_t>(list.size()),
                      .EmployeeID = r->EmployeeID,
                      .CompanyID = r->CompanyID,
                      .ContactID = r->ContactID,
                      .DueDate = r->DueDate ? std::optional<std::string>(FormatDate(*r->DueDate)) : std::nullopt,
                      .AllPartners = r->AllPartners,
                      .Name = r->Name});
    }
  }
  return out;
}

}  // namespace daze::protocolstore
