// The history of one protocol item: one step per meeting the viewer sees,
// each compared with the one before. An issued meeting shows the item as
// the snapshot of its protocol froze it; a meeting not yet issued shows the
// live item with that entry's current responsibles.
#include <algorithm>
#include <unordered_map>

#include "base/core/errors.h"
#include "base/core/unicode.h"
#include "data/dbx/dbx.h"
#include "domains/documents/doccore/document_block.h"
#include "domains/documents/doccore/snapshot.h"
#include "domains/projects/projectaudience/audience.h"
#include "domains/protocols/protocoldoc/protocoldoc.h"
#include "domains/protocols/protocoldoc/view.h"
#include "domains/protocols/protocolrows/protocolrows.h"
#include "domains/protocols/protocolstore/item.h"
#include "print/block/block.h"

namespace daze::protocolstore {

namespace {

// Only this many of a project's audiences are named.
constexpr int32_t kNamedAudiences = 1000;

// Held as text, so that live rows and frozen views can be compared with plain string equality.
struct stepResponsible {
  std::string Name;
  std::string Mode;
  std::string DueDate;  // "YYYY-MM-DD" or empty
};

// The item as one meeting shows it. Empty text means the value is absent, so a default state
// stands for the time before the first meeting.
struct stepState {
  std::string Title;
  std::string Status;
  std::string CompletedOn;
  std::string Trade;
  std::string Audience;
  std::string Body;
  std::vector<stepResponsible> Responsibles;
};

using audienceTable = std::unordered_map<std::string, std::string>;

// Keeps the rule of ItemChange that a missing side is absent and not an empty string.
std::optional<std::string> present(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

ItemChange change(std::string field, std::string name, const std::string& before, const std::string& after) {
  return ItemChange{.Field = std::move(field), .Name = std::move(name), .Before = present(before), .After = present(after)};
}

// Read once per history and shared by all its steps. Audiences beyond the limit are not in the
// table.
Result<audienceTable> audienceNames(const Context& ctx, const dbx::Handle& q, const std::string& project_id) {
  auto rows = projectaudience::ListProjectAudiences(ctx, q.db(), project_id, kNamedAudiences);
  if (!rows.ok()) return rows.error();
  audienceTable out;
  for (const projectaudience::sql::ProtocolAudience& a : *rows) out.emplace(a.ID, codedName(a.Code, a.Name));
  return out;
}

// An id that is not in the table gives the same empty text as no audience at all.
std::string audienceName(const audienceTable& names, std::string_view id) {
  if (id.empty()) return {};
  auto found = names.find(std::string(id));
  return found == names.end() ? std::string() : found->second;
}

std::string trimmed(std::string_view s) { return std::string(TrimUnicodeSpace(s)); }

// Builds the part of the state that all meetings not yet issued share. Responsibles stay empty
// here because they belong to the entries; entryState adds them.
Result<stepState> liveItemState(const Context& ctx, const dbx::Handle& q, const protocolrows::ProtocolItem& item,
                                const doccore::sql::GetItemBlockRow& body, const audienceTable& names) {
  stepState s{.Title = trimmed(item.Title.value_or("")),
              .Status = item.Status,
              .CompletedOn = item.CompletedOn ? FormatDate(*item.CompletedOn) : std::string(),
              .Audience = audienceName(names, item.AudienceID.value_or(""))};
  if (item.SectionRoleID) {
    auto trade = protocolrows::GetLookupValue(ctx, q.db(), *item.SectionRoleID);
    if (trade.ok()) {
      s.Trade = codedName(trade->Code, trade->Name);
    } else if (!Is(trade.error(), ErrNoRows)) {
      return trade.error();
    }
  }
  // An empty id means that the item has no body, so there is nothing to decode.
  if (!body.ID.empty()) {
    auto b = doccore::decodeAnchoredBlock(body.ID, body.Block);
    if (!b.ok()) return b.error();
    s.Body = block::PlainText(*b);
  }
  return s;
}

std::string dueText(const std::optional<Date>& d) { return d ? FormatDate(*d) : std::string(); }

// The state one entry shows and whether it was read from an issued
// snapshot.
Result<std::pair<stepState, bool>> entryState(const stepState& live, const sql::ListItemEntriesRow& entry,
                                              const std::vector<sql::ListItemEntryResponsiblesRow>& responsibles,
                                              const sql::ListItemEntrySnapshotsRow* snapshot,
                                              const audienceTable& names) {
  // Starts from the live item and the entry's current responsibles; an issued snapshot then
  // overwrites what it holds. The shared live state is copied, so no entry changes it for the
  // next.
  stepState s = live;
  s.Responsibles.clear();
  for (const auto& r : responsibles) {
    s.Responsibles.push_back({.Name = r.Name, .Mode = r.Mode, .DueDate = dueText(r.DueDate)});
  }
  // Without a revision above 0 and a stored snapshot the meeting counts as not issued, and the
  // live state is the answer.
  if (!snapshot || snapshot->Revision <= 0 || !snapshot->SnapshotJson) return std::pair{std::move(s), false};
  auto snap = doccore::decodeIssuedSnapshot(*snapshot->SnapshotJson);
  if (!snap.ok()) return snap.error();
  const protocoldoc::protocolView* frozen = protocoldoc::issuedProtocolView(*snap);
  // The step is still marked as issued when the snapshot has no protocol view or does not list
  // this item; the values are then the live ones.
  if (frozen == nullptr) return std::pair{std::move(s), true};
  const auto& items = frozen->Items;
  auto view = std::find_if(items.begin(), items.end(),
                           [&](const protocoldoc::protocolItemView& v) { return v.ItemID == entry.ItemID; });
  if (view == items.end()) return std::pair{std::move(s), true};
  s.Title = trimmed(view->Title);
  s.Status = view->Status;
  s.CompletedOn = view->CompletedOn;
  s.Trade = codedName(view->SectionCode, view->SectionName);
  s.Audience = audienceName(names, view->AudienceID);
  std::string body;
  // Blocks are joined with line breaks: "A" and "B" give "A\nB". Blocks with no text at the start
  // add no leading break.
  for (const block::Block& b : view->Blocks) {
    if (!body.empty()) body += '\n';
    body += block::PlainText(b);
  }
  s.Body = trimmed(body);
  for (const protocoldoc::protocolEntryView& e : view->Entries) {
    // An item's view can carry several entries; only the one of this step supplies responsibles.
    // Without a match the current ones stay.
    if (e.EntryID != entry.ID) continue;
    s.Responsibles.clear();
    for (const protocoldoc::protocolResponsibleView& r : e.Responsibles) {
      s.Responsibles.push_back({.Name = r.Name, .Mode = r.Mode, .DueDate = r.DueDate});
    }
    break;
  }
  return std::pair{std::move(s), true};
}

// Lists the changes in a fixed order: the plain fields, the current responsibles in their own
// order, those who left, then the body.
std::vector<ItemChange> compareItemSteps(const stepState& prev, const stepState& cur) {
  std::vector<ItemChange> out;
  auto field = [&](const char* name, const std::string& before, const std::string& after) {
    if (before != after) out.push_back(change(name, "", before, after));
  };
  field("title", prev.Title, cur.Title);
  field("status", prev.Status, cur.Status);
  field("completedOn", prev.CompletedOn, cur.CompletedOn);
  field("trade", prev.Trade, cur.Trade);
  field("audience", prev.Audience, cur.Audience);

  // By name; of a name held twice the later one counts.
  std::unordered_map<std::string, const stepResponsible*> before;
  // The map points into `prev`, which outlives it.
  for (const stepResponsible& r : prev.Responsibles) before.insert_or_assign(r.Name, &r);
  std::unordered_map<std::string, bool> current;
  for (const stepResponsible& r : cur.Responsibles) {
    current.emplace(r.Name, true);
    auto found = before.find(r.Name);
    if (found != before.end()) {
      const stepResponsible& p = *found->second;
      // Mode and due date are compared separately, so one person can give two changes in the same
      // step.
      if (p.Mode != r.Mode) out.push_back(change("responsible", r.Name, p.Mode, r.Mode));
      if (p.DueDate != r.DueDate) out.push_back(change("deadline", r.Name, p.DueDate, r.DueDate));
    } else {
      // A new responsible with no mode and the due date "2030-05-03" gives one "deadline" change
      // without a Before, and no "responsible" change.
      if (!r.Mode.empty()) out.push_back(change("responsible", r.Name, "", r.Mode));
      if (!r.DueDate.empty()) out.push_back(change("deadline", r.Name, "", r.DueDate));
    }
  }
  for (const stepResponsible& r : prev.Responsibles) {
    // Someone who left is reported through the mode alone: no "deadline" change is made for the
    // lost date, and a person without a mode gives no change.
    if (current.contains(r.Name) || r.Mode.empty()) continue;
    out.push_back(change("responsible", r.Name, r.Mode, ""));
  }

  if (prev.Body != cur.Body) {
    // Before and After stay absent for the body; the word diff carries both texts.
    out.push_back(ItemChange{.Field = "body", .Text = textdiff::Words(prev.Body, cur.Body)});
  }
  return out;
}

}  // namespace

// The dash appears only when both parts have text after trimming, so " BH " with an empty name
// gives "BH".
std::string codedName(std::string_view code, std::string_view name) {
  const std::string_view c = TrimUnicodeSpace(code);
  const std::string_view n = TrimUnicodeSpace(name);
  if (c.empty()) return std::string(n);
  if (n.empty()) return std::string(c);
  std::string out(c);
  out += " \u2014 ";
  out += n;
  return out;
}

Result<std::vector<ItemStep>> ItemService::ItemHistory(const Context& ctx, const std::string& id,
                                                       const protocolvis::Viewer& viewer) const {
  return itemHistory(ctx, dbx::Handle(pool_), id, viewer);
}

// Walks the visible entries from oldest to newest, compares each state with the one before and
// turns the result around at the end.
Result<std::vector<ItemStep>> itemHistory(const Context& ctx, const dbx::Handle& q, const std::string& id,
                                          const protocolvis::Viewer& viewer) {
  const sql::Queries sq(q.db());
  // Runs first because it applies the viewer's rights: an item the viewer may not see ends here,
  // before the reads below, which take no viewer.
  auto seen = itemEntries(ctx, q, id, viewer);
  if (!seen.ok()) return seen.error();
  auto item = protocolrows::GetProtocolItem(ctx, q.db(), id);
  if (!item.ok()) return item.error();
  // Covers the item's entries in one statement; the loop below picks only the snapshots of entries
  // the viewer sees.
  auto snapshot_rows = sq.ListItemEntrySnapshots(ctx, id);
  if (!snapshot_rows.ok()) return snapshot_rows.error();
  std::unordered_map<std::string, sql::ListItemEntrySnapshotsRow> snapshots;
  for (sql::ListItemEntrySnapshotsRow& r : *snapshot_rows) {
    // The key is copied out before the row is moved into the map.
    std::string key = r.EntryID;
    snapshots.insert_or_assign(std::move(key), std::move(r));
  }
  auto names = audienceNames(ctx, q, item->ProjectID);
  if (!names.ok()) return names.error();
  auto live = liveItemState(ctx, q, *item, seen->Body, *names);
  if (!live.ok()) return live.error();

  // A lasting empty list of the same type lets the choice below bind to a reference instead of
  // copying the responsibles.
  static const std::vector<sql::ListItemEntryResponsiblesRow> kNone;
  std::vector<ItemStep> steps;
  steps.reserve(seen->Entries.size());
  // Empty at the start, so the first step reports each filled field as new: the title "Roof" comes
  // as a change with no Before and After "Roof".
  stepState previous;
  // Relies on the entries coming oldest first. Hidden meetings are not in the list, so a change
  // made in one appears at the next visible meeting.
  for (const sql::ListItemEntriesRow& entry : seen->Entries) {
    auto rs = seen->Responsibles.find(entry.ID);
    auto snap = snapshots.find(entry.ID);
    auto state = entryState(*live, entry, rs == seen->Responsibles.end() ? kNone : rs->second,
                            snap == snapshots.end() ? nullptr : &snap->second, *names);
    if (!state.ok()) return state.error();
    // Must read the state before the next line moves it into `previous`.
    steps.push_back(ItemStep{.Entry = entry, .Issued = state->second, .Changes = compareItemSteps(previous, state->first)});
    previous = std::move(state->first);
  }
  // Turned around only now, because each comparison needed the older meeting first.
  std::reverse(steps.begin(), steps.end());
  return steps;
}

}  // namespace daze::protocolstore
