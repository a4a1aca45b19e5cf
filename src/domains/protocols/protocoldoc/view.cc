// The protocol view from a loaded protocol, its projection and the Protocol
// print record.
#include "domains/protocols/protocoldoc/view.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/core/errors.h"
#include "base/core/unicode.h"
#include "base/errors/errors.h"
#include "data/dbx/null.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/doccore/document_block.h"
#include "domains/documents/doccore/printable.h"
#include "domains/organisation/orgstore/orgstore.h"
#include "domains/protocols/protocolpeople/viewer.h"
#include "domains/protocols/protocolrows/protocolrows.h"
#include "domains/staff/staffstore/staffstore.h"

namespace daze::protocoldoc {

namespace {

// Null and empty text become the same here, so code working on the view tests for empty and cannot
// tell which one was stored.
std::string viewText(const std::optional<std::string>& s) { return s.value_or(std::string()); }

// A stored time cut to "HH:MM".
std::string clockText(const std::optional<std::string>& s) {
  // "09:30:00" becomes "09:30". A text of five characters or fewer passes unchanged, and nothing
  // is validated here; clockOf does that when the print record is built.
  if (!s) return {};
  return s->size() > 5 ? s->substr(0, 5) : *s;
}

bool viewBlank(const std::optional<std::string>& s) { return !s || TrimUnicodeSpace(*s).empty(); }

// The meeting after this one: N + 1 when any fact of it is stored, else 0.
int64_t nextSequenceNo(const sql::ProtocolView& p) {
  // Dates and times count as soon as they are not null, subject and location only when they hold
  // more than white space. With SequenceNo 4 and just a NextDate the result is 5; with just a
  // location of blanks it is 0, and protocolFromView then prints no next meeting.
  const bool any = p.NextDate || p.NextStartTime || p.NextEndTime || !viewBlank(p.NextSubject) || !viewBlank(p.NextLocation);
  return any ? p.SequenceNo + 1 : 0;
}

// Items and their entries in the record's order.
std::vector<protocolItemView> itemViews(const ProtocolRecord& rec, const std::map<std::string, block::Block>& bodies) {
  const int64_t n = rec.Protocol.SequenceNo;
  std::vector<protocolItemView> items;
  // Maps an item id to its position in items, so later entries of the same item find it again
  // without a search.
  std::map<std::string, size_t> index;
  std::set<std::string> leave_out;
  for (const sql::ListProtocolItemEntriesRow& e : rec.Entries) {
    // The size before insertion is the position the new item will take. For an item already known
    // try_emplace changes nothing and returns the old position.
    auto [it, opened] = index.try_emplace(e.ItemID, items.size());
    // The item's own facts are taken from the first of its entry rows; later rows contribute only
    // their entry.
    if (opened) {
      protocolItemView v{
          .ItemID = e.ItemID,
          .ItemNo = viewText(e.ItemNo),
          .Title = viewText(e.Title),
          .SectionRoleID = viewText(e.SectionRoleID),
          .SectionCode = viewText(e.SectionCode),
          .SectionName = viewText(e.SectionName),
          .AudienceID = viewText(e.ItemAudienceID),
          .Status = e.Status,
          .CompletedOn = dbx::DateString(e.CompletedOn),
          .Rank = viewText(e.Rank),
      };
      if (!v.SectionRoleID.empty()) {
        if (auto p = rec.Parties.find(v.SectionRoleID); p != rec.Parties.end()) v.SectionParty = p->second;
      }
      // An item without a body in the map keeps an empty block list, which is not an error.
      if (auto b = bodies.find(e.ItemID); b != bodies.end()) v.Blocks.push_back(b->second);
      const bool closed = e.Status == "done" || e.Status == "info";
      // At meeting 5 an item closed in meeting 3 is dropped (3 <= 5 - 2), while one closed in
      // meeting 4 is still shown. A closed item without a closing meeting number stays.
      if (closed && e.ClosedSequenceNo && *e.ClosedSequenceNo <= n - 2) leave_out.insert(e.ItemID);
      items.push_back(std::move(v));
    }
    // The reference is taken after the push_back above, which may move the vector's elements; it
    // must not be kept across iterations.
    protocolItemView& item = items[it->second];
    // The number is the entry's place within its item, from "001". It is given before any
    // projection is applied in protocolFromView, so a reader who may not see the second entry gets
    // 001 and 003, and an entry has the same number for every reader of one view.
    protocolEntryView entry{
        .EntryID = e.ID,
        .EntryNo = fmt::format("{:03d}", item.Entries.size() + 1),
        .AudienceID = viewText(e.EntryAudienceID),
        .Date = dbx::DateString(e.IssueDate),
        .IsCurrent = e.SequenceNo == n,
    };
    if (auto r = rec.Responsibles.find(e.ID); r != rec.Responsibles.end()) {
      for (const sql::ListProtocolEntryResponsiblesRow& row : r->second) {
        entry.Responsibles.push_back(protocolResponsibleView{.Name = row.Name,
                                                             .Mode = row.Mode,
                                                             .DueDate = dbx::DateString(row.DueDate),
                                                             .AllPartners = row.AllPartners});
      }
    }
    item.Entries.push_back(std::move(entry));
  }
  // Removal waits until all rows are read, because erasing earlier would shift the positions held
  // in index.
  std::erase_if(items, [&](const protocolItemView& v) { return leave_out.contains(v.ItemID); });
  return items;
}

// Names and due dates of an entry's responsibles, the facts condensing
// compares.
bool sameResponsibles(const protocolEntryView& a, const protocolEntryView& b) {
  // The comparison goes position by position, so the same people in another order count as a
  // change. A difference in Mode or AllPartners alone does not.
  if (a.Responsibles.size() != b.Responsibles.size()) return false;
  for (size_t i = 0; i < a.Responsibles.size(); ++i) {
    if (a.Responsibles[i].Name != b.Responsibles[i].Name || a.Responsibles[i].DueDate != b.Responsibles[i].DueDate) {
      return false;
    }
  }
  return true;
}

// The first visible entry, and the last one whose responsibles differ from
// its predecessor's when there is such a change.
std::vector<const protocolEntryView*> condensed(const std::vector<const protocolEntryView*>& visible) {
  if (visible.size() < 2) return visible;
  const protocolEntryView* last_change = nullptr;
  for (size_t i = 1; i < visible.size(); ++i) {
    // Each entry is compared with the visible one just before it, not with the first. Responsibles
    // A, A, B, B keep entries one and three; A, B, A keep one and three as well, although both
    // name A.
    if (!sameResponsibles(*visible[i], *visible[i - 1])) last_change = visible[i];
  }
  // Without any change the first entry stands for all of them, so three entries with the same
  // responsibles print as one.
  if (last_change == nullptr) return {visible.front()};
  return {visible.front(), last_change};
}

builtins::ProtocolItem itemRecord(const protocolvis::Projection& seen, const protocolItemView& v,
                                  std::string_view reference) {
  builtins::ProtocolItem out{
      .ItemNo = {.V = v.ItemNo},
      .Title = {.V = v.Title},
      .Status = {.V = protocolStatusText(v.Status)},
      .IsDone = {.V = v.Status == "done"},
      .CompletedOn = doccore::dateOf(v.CompletedOn),
      .Body = block::Content(v.Blocks),
  };
  // The pointers refer to the entries inside v, which must stay unchanged until the record is
  // filled. Hidden entries are removed before condensing, so a change is judged only by what this
  // reader sees.
  std::vector<const protocolEntryView*> visible;
  for (const protocolEntryView& e : v.Entries) {
    if (seen.Entry(e.EntryID)) visible.push_back(&e);
  }
  // An item without a visible entry keeps Responsible, DueDate and IsOverdue at their defaults and
  // gets no entries, but its number, title, status and body are still set.
  if (!visible.empty()) {
    // The item's summary comes from the last visible entry, even when condensing leaves that entry
    // out of the printed list.
    const protocolEntryView& latest = *visible.back();
    std::string names;
    std::vector<std::string> dues;
    for (const protocolResponsibleView& r : latest.Responsibles) {
      if (!names.empty()) names += ", ";
      names += r.Name;
      dues.push_back(r.DueDate);
    }
    // Responsibles without a due date put empty texts in the list, which EarliestDueDate skips:
    // "", "2025-03-10" and "2025-03-04" give "2025-03-04". When none has a date the result is
    // empty and the item is not overdue.
    const std::string earliest = EarliestDueDate(dues);
    out.Responsible = {.V = names};
    out.DueDate = doccore::dateOf(earliest);
    out.IsOverdue = {.V = protocolOverdue(earliest, reference, v.Status)};
  }
  for (const protocolEntryView* e : condensed(visible)) {
    builtins::ProtocolEntry entry{.EntryNo = {.V = e->EntryNo},
                                  .MeetingDate = doccore::dateOf(e->Date),
                                  .IsCurrent = {.V = e->IsCurrent}};
    for (const protocolResponsibleView& r : e->Responsibles) {
      entry.Responsibles.push_back(builtins::ProtocolResponsible{
          .Name = {.V = r.Name},
          .IsAction = {.V = r.Mode == "action"},
          .DueDate = doccore::dateOf(r.DueDate),
          .IsOverdue = {.V = protocolOverdue(r.DueDate, reference, v.Status)},
          .AllPartners = {.V = r.AllPartners},
      });
    }
    out.Entries.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

Result<std::map<std::string, block::Block>> protocolItemBodies(const ProtocolRecord& rec) {
  std::map<std::string, block::Block> out;
  for (const auto& [item, row] : rec.ItemBodies) {
    Result<block::Block> b = doccore::decodeAnchoredBlock(row.ID, row.Block);
    // One body that cannot be decoded fails the whole map, so a protocol is not printed with an
    // item text silently lacking.
    if (!b.ok()) return b.error();
    out.emplace(item, std::move(*b));
  }
  return out;
}

protocolView protocolViewFromRecord(const Context& ctx, const dbx::Handle& q, const ProtocolRecord& rec,
                                    const std::map<std::string, block::Block>& bodies) {
  const sql::ProtocolView& p = rec.Protocol;
  protocolView v;
  // The function has no way to report an error: a failed series read leaves title and category
  // empty, and the rest of the view is still built.
  if (Result<protocolrows::ProtocolSeries> s = protocolrows::GetProtocolSeries(ctx, q.db(), p.SeriesID); s.ok()) {
    v.SeriesTitle = s->Title;
    v.CategoryID = viewText(s->CategoryID);
    if (!v.CategoryID.empty()) {
      // The category name is looked up in the full list. If the list cannot be read or lacks the
      // id, CategoryID stays set while name and code are empty.
      if (auto cats = orgstore::ProtocolCategories(ctx, q.db()); cats.ok()) {
        for (const orgstore::sql::ListProtocolCategoriesRow& c : *cats) {
          if (c.ID != v.CategoryID) continue;
          v.Category = c.Name;
          v.CategoryCode = viewText(c.Code);
          break;
        }
      }
    }
  }
  v.SeriesID = p.SeriesID;
  v.SequenceNo = p.SequenceNo;
  v.Location = viewText(p.Location);
  v.StartTime = clockText(p.StartTime);
  v.EndTime = clockText(p.EndTime);
  v.NextStartTime = clockText(p.NextStartTime);
  v.NextEndTime = clockText(p.NextEndTime);
  v.Employee = employeeDisplayName(ctx, q, p.EmployeeID);
  v.NextSequenceNo = nextSequenceNo(p);
  v.NextSubject = viewText(p.NextSubject);
  v.NextLocation = viewText(p.NextLocation);
  v.NextDate = dbx::DateString(p.NextDate);
  for (const protocolpeople::sql::ListProtocolRecipientsRow& r : rec.Recipients) {
    v.Recipients.push_back(protocolRecipientView{.Name = r.Name,
                                                 .RoleCode = viewText(r.RoleCode),
                                                 .RoleName = viewText(r.RoleName),
                                                 .Email = viewText(r.Email),
                                                 .IsAttendee = r.IsAttendee,
                                                 .IsDistributor = r.IsDistributor});
  }
  v.Items = itemViews(rec, bodies);
  return v;
}

protocolvis::Projection protocolViewProjection(const protocolvis::Viewer& viewer, std::string_view all_audience,
                                               const protocolView& view) {
  std::vector<protocolvis::Item> items;
  std::vector<protocolvis::Entry> entries;
  // Only items that made it into the view are projected, so those itemViews left out cannot come
  // back through the projection. Each entry carries its item's id to tie the two lists together.
  for (const protocolItemView& it : view.Items) {
    items.push_back({.ID = it.ItemID, .AudienceID = it.AudienceID});
    for (const protocolEntryView& e : it.Entries) {
      entries.push_back({.ID = e.EntryID, .ItemID = it.ItemID, .AudienceID = e.AudienceID});
    }
  }
  return protocolvis::Project(items, entries, viewer, all_audience);
}

builtins::Protocol protocolFromView(const protocolvis::Projection& seen, const protocolView& view,
                                    std::string_view reference_date) {
  builtins::Protocol out{
      .Series = {.V = view.SeriesTitle},
      .SequenceNo = {.Units = view.SequenceNo, .Scale = 0},
      .Category = {.V = view.Category},
      .CategoryCode = {.V = view.CategoryCode},
      .Location = {.V = view.Location},
      .StartTime = clockOf(view.StartTime),
      .EndTime = clockOf(view.EndTime),
      .Employee = {.V = view.Employee},
  };
  for (const protocolRecipientView& r : view.Recipients) {
    out.Recipients.push_back(builtins::ProtocolRecipient{
        .Name = {.V = r.Name},
        .Role = {.V = std::string(TrimUnicodeSpace(r.RoleName))},
        .Email = {.V = r.Email},
        .IsAttendee = {.V = r.IsAttendee},
        .IsDistributor = {.V = r.IsDistributor},
    });
  }

  // Items without a trade role gather in one section without heading; the
  // others by role, the sections ordered by code, then name.
  builtins::ProtocolSection loose;
  std::vector<builtins::ProtocolSection> sections;
  std::map<std::string, size_t> by_role;
  for (const protocolItemView& it : view.Items) {
    // Hidden items are skipped before their section is opened, so a trade whose items are all
    // hidden leaves no empty heading behind.
    if (!seen.Item(it.ItemID)) continue;
    builtins::ProtocolItem item = itemRecord(seen, it, reference_date);
    if (it.SectionRoleID.empty()) {
      loose.Items.push_back(std::move(item));
      continue;
    }
    // Sections are found by role id, not by code or name, so two roles with the same code and name
    // remain separate sections. Code, name and party come from the first visible item of the role.
    auto [pos, opened] = by_role.try_emplace(it.SectionRoleID, sections.size());
    if (opened) {
      sections.push_back(builtins::ProtocolSection{
          .Code = {.V = it.SectionCode}, .RoleName = {.V = it.SectionName}, .Party = {.V = it.SectionParty}});
    }
    sections[pos->second].Items.push_back(std::move(item));
  }
  // Sorting must come after the loop, since by_role holds positions in the unsorted vector. Codes
  // compare as text, so "10" comes before "9". Sections equal in code and name keep the order in
  // which they first appeared.
  std::stable_sort(sections.begin(), sections.end(),
                   [](const builtins::ProtocolSection& a, const builtins::ProtocolSection& b) {
                     if (a.Code.V != b.Code.V) return a.Code.V < b.Code.V;
                     return a.RoleName.V < b.RoleName.V;
                   });
  // The section without heading goes first, ahead of all trades, and is added only when it holds
  // an item.
  if (!loose.Items.empty()) out.Sections.push_back(std::move(loose));
  for (builtins::ProtocolSection& s : sections) out.Sections.push_back(std::move(s));

  if (view.NextSequenceNo > 0) {
    out.Next = builtins::ProtocolNext{
        .SequenceNo = {.Units = view.NextSequenceNo, .Scale = 0},
        .Subject = {.V = view.NextSubject},
        .Date = doccore::dateOf(view.NextDate),
        .StartTime = clockOf(view.NextStartTime),
        .EndTime = clockOf(view.NextEndTime),
        .Location = {.V = view.NextLocation},
    };
  }
  return out;
}

std::string protocolReferenceDate(const sql::ProtocolView& p, SysTime now) {
  // An issued protocol is measured against its issue date, so printing it again later marks the
  // same items overdue. Only one without an issue date depends on `now`.
  if (p.IssueDate) return FormatDate(*p.IssueDate);
  return docbase::FormatLocalDate(now);
}

Result<builtins::Protocol> buildProtocol(const Context& ctx, const dbx::Handle& q, const ProtocolRecord& rec,
                                         SysTime now) {
  // Bodies are decoded first, so a broken block ends the build before the view reads series,
  // categories and employee.
  Result<std::map<std::string, block::Block>> bodies = protocolItemBodies(rec);
  if (!bodies.ok()) return bodies.error();
  const protocolView view = protocolViewFromRecord(ctx, q, rec, *bodies);
  // The viewer is marked Full and goes through the same projection and print steps as a restricted
  // reader, so a change to those steps affects both outputs.
  protocolvis::Viewer full;
  full.Full = true;
  return protocolFromView(protocolViewProjection(full, "", view), view, protocolReferenceDate(rec.Protocol, now));
}

std::string employeeDisplayName(const Context& ctx, const dbx::Handle& q, const std::optional<std::string>& id) {
  // This check has to precede the read below, which dereferences the id.
  if (!docbase::given(id)) return {};
  Result<staffstore::EmployeeView> e = staffstore::GetEmployee(ctx, q.db(), *id);
  if (!e.ok()) return {};
  // A missing first name would leave a leading blank, which the trim removes: " Huber" becomes
  // "Huber".
  return std::string(TrimUnicodeSpace(viewText(e->FirstName) + " " + e->LastName));
}

std::optional<render::Time> clockOf(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // A text that does not parse is treated like a missing time, so a bad value leaves the field
  // empty and does not stop the print.
  Result<render::Time> t = render::ParseTime(s);
  if (!t.ok()) return std::nullopt;
  return *t;
}

std::string protocolStatusText(std::string_view status) {
  if (status == "to_check") return "zu prüfen";
  if (status == "ongoing") return "laufend";
  if (status == "done") return "erledigt";
  if (status == "info") return "Info";
  // Reached by every status not listed above, an empty one included.
  return "offen";
}

bool protocolOverdue(std::string_view due, std::string_view reference, std::string_view status) {
  if (due.empty() || reference.empty() || status == "done" || status == "info") return false;
  if (!render::ParseDate(due).ok()) return false;
  // Comparing the texts gives date order because "YYYY-MM-DD" puts year, month and day at fixed
  // widths. A date due on the reference day is not overdue: against "2025-03-04", "2025-03-03" is
  // overdue and "2025-03-04" is not.
  return due < reference;
}

}  // namespace daze::protocoldoc
