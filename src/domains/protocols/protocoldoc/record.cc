// Listing and loading protocols, their projection for one viewer and the
// narrowing of a loaded record.
#include "domains/protocols/protocoldoc/record.h"

#include <map>
#include <set>

#include "base/core/errors.h"
#include "base/core/unicode.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/doccore/document.h"
#include "domains/documents/doccore/document_block.h"
#include "domains/protocols/protocolpeople/viewer.h"

namespace daze::protocoldoc {

namespace {

// Loads protocols from their rows into a ProtocolRecord and cuts that record down to what one
// viewer may see. LoadProtocolRecord always reads the whole protocol first; a full viewer gets it
// as it is, while for others ProtocolProjection decides which items and entries are visible and
// NarrowTo copies just those. loadAgendaItemRecord fills the same kind of record for a single
// item, through queries of its own whose rows are converted to the types of the whole read. The
// remaining functions build the display texts for participants, sections and due dates.
std::string joinNonBlank(std::string_view a, std::string_view b, std::string_view sep) {
  // Trimming serves only the test for blankness; the parts are joined as given. "01" and "Roof"
  // with " " give "01 Roof", a blank first part gives "Roof" without the separator, and two blank
  // parts give an empty string.
  const bool ha = !TrimUnicodeSpace(a).empty(), hb = !TrimUnicodeSpace(b).empty();
  if (ha && hb) return std::string(a) + std::string(sep) + std::string(b);
  if (ha) return std::string(a);
  if (hb) return std::string(b);
  return {};
}

// The rows of one item's part of the agenda as the whole agenda's reads
// give them: the same columns in the same order.
sql::ListProtocolItemEntriesRow agendaEntryRow(sql::ListAgendaItemEntriesRow&& r) {
  // Bound by position, not by name. Changing the number of columns breaks the build, but swapping
  // two columns of the same type would compile and mix up their values, so the names here and the
  // list below must follow both queries' column order.
  auto&& [id, item, protocol, entry_audience, item_audience, project, origin_series, item_no, rank, title, status,
          completed_on, closed_sequence_no, section_role, section_code, section_name, sequence_no, issue_date] = r;
  return {std::move(id), std::move(item), std::move(protocol), std::move(entry_audience), std::move(item_audience),
          std::move(project), std::move(origin_series), std::move(item_no), std::move(rank), std::move(title),
          std::move(status), completed_on, closed_sequence_no, std::move(section_role), std::move(section_code),
          std::move(section_name), sequence_no, issue_date};
}

sql::ListProtocolEntryResponsiblesRow agendaResponsibleRow(sql::ListAgendaItemResponsiblesRow&& r) {
  // By position as well, as in agendaEntryRow; the runs of similar image columns for employee,
  // company and contact are easy to swap unnoticed.
  auto&& [id, entry, sort_order, employee, company, contact, mode, due_date, all_partners, name, protocol,
          employee_sha, employee_width, employee_height, company_sha, company_width, company_height, contact_sha,
          contact_width, contact_height, company_name] = r;
  return {std::move(id), std::move(entry), sort_order, std::move(employee), std::move(company), std::move(contact),
          std::move(mode), due_date, all_partners, std::move(name), std::move(protocol), std::move(employee_sha),
          employee_width, employee_height, std::move(company_sha), company_width, company_height,
          std::move(contact_sha), contact_width, contact_height, std::move(company_name)};
}

// Trade role id to the display name of the first participant of the project
// (in role order) holding it. The names are decoration: a failed read leaves
// them out.
std::map<std::string, std::string> projectParties(const Context& ctx, const dbx::Handle& q,
                                                  const std::string& project_id) {
  std::map<std::string, std::string> out;
  // Sections name a trade role, so the first named participant holding the
  // role stands for it.
  if (auto roles = protocolpeople::sql::Queries(q.db()).ListProjectParticipantRoles(ctx, project_id); roles.ok()) {
    for (const protocolpeople::sql::ListProjectParticipantRolesRow& r : *roles) {
      // The first name found for a role stays. A participant without a name doesn't take the role:
      // if the first holder is blank and the second is "Roofers", the role maps to "Roofers".
      if (out.contains(r.RoleID)) continue;
      std::string name = participantDisplayName(r);
      if (!name.empty()) out.emplace(r.RoleID, std::move(name));
    }
  }
  return out;
}

}  // namespace

std::string participantDisplayName(const protocolpeople::sql::ListProjectParticipantRolesRow& row) {
  // The company's name is viewed where it is stored: a view of value_or's
  // copy would end with the loop's first line.
  const std::string_view company = row.CompanyName ? std::string_view(*row.CompanyName) : std::string_view();
  // Company before contact before employee: the first name that isn't blank wins and is returned
  // trimmed. With all three blank the result is empty, which projectParties takes as no name.
  for (std::string_view name : {company, std::string_view(row.ContactName), std::string_view(row.EmployeeName)}) {
    std::string_view t = TrimUnicodeSpace(name);
    if (!t.empty()) return std::string(t);
  }
  return {};
}

std::string EarliestDueDate(const std::vector<std::string>& dates) {
  std::string best;
  for (const std::string& d : dates) {
    // Compares text, which matches the calendar only for dates of one fixed width with the year
    // first: "2024-09-30" sorts before "2024-10-01". Empty dates are skipped, so the result is
    // empty only when no date is given.
    if (!d.empty() && (best.empty() || d < best)) best = d;
  }
  return best;
}

std::string SectionHeading(std::string_view code, std::string_view name, std::string_view party) {
  // Built in two steps so that each separator appears only between two filled parts: "01", "Roof"
  // and "Owner" give "01 Roof – Owner", and without code and name just "Owner" is left.
  std::string heading = joinNonBlank(code, name, " ");
  if (party.empty()) return heading;
  return joinNonBlank(heading, party, " – ");
}

ProtocolRecord ProtocolRecord::NarrowTo(const protocolvis::Projection& p) const {
  ProtocolRecord out;
  out.Protocol = Protocol;
  out.Document = Document;
  out.Recipients = Recipients;
  out.Parties = Parties;
  // The count is copied, not worked out again, so a narrowed record still tells how many items the
  // source record counted. Recipients and parties aren't narrowed either.
  out.ItemCount = ItemCount;
  out.Summary = Summary;
  for (const sql::ListProtocolItemEntriesRow& e : Entries) {
    // Both must be visible: an entry is dropped when its item is hidden, even if the entry itself
    // would be shown.
    if (!p.Item(e.ItemID) || !p.Entry(e.ID)) continue;
    out.Entries.push_back(e);
    if (auto r = Responsibles.find(e.ID); r != Responsibles.end()) out.Responsibles.emplace(r->first, r->second);
    // An item with several visible entries comes by here more than once; emplace keeps the first
    // copy. The body of an item without a visible entry is never copied.
    if (auto b = ItemBodies.find(e.ItemID); b != ItemBodies.end()) out.ItemBodies.emplace(b->first, b->second);
  }
  return out;
}

Result<protocolvis::Projection> ProtocolProjection(const Context& ctx, const dbx::Handle& q,
                                                   const protocolvis::Viewer& viewer, const ProtocolRecord& rec) {
  std::string project;
  std::vector<protocolvis::Item> items;
  std::vector<protocolvis::Entry> entries;
  std::set<std::string, std::less<>> seen;
  entries.reserve(rec.Entries.size());
  for (const sql::ListProtocolItemEntriesRow& e : rec.Entries) {
    // The project is taken from the first entry that names one, since the protocol's own row isn't
    // consulted here.
    if (project.empty() && !e.ProjectID.empty()) project = e.ProjectID;
    // The rows are one per entry, so an item with three entries comes three times; only its first
    // row adds it to the items. A missing audience is passed on as an empty id.
    if (seen.insert(e.ItemID).second) {
      items.push_back({.ID = e.ItemID, .AudienceID = e.ItemAudienceID.value_or("")});
    }
    entries.push_back({.ID = e.ID, .ItemID = e.ItemID, .AudienceID = e.EntryAudienceID.value_or("")});
  }
  std::string all;
  // Without entries, or with none that names a project, no lookup is made and the id stays empty.
  if (!project.empty()) {
    auto id = protocolpeople::ProjectAllAudienceID(ctx, q, project);
    if (!id.ok()) return id.error();
    all = std::move(*id);
  }
  return protocolvis::Project(items, entries, viewer, all);
}

Result<ProtocolRecord> LoadProtocolRecord(const Context& ctx, const dbx::Handle& q,
                                          const protocolvis::Viewer& viewer, const sql::ProtocolView& protocol) {
  ProtocolRecord rec;
  rec.Protocol = protocol;
  auto doc = doccore::documentRow(ctx, q.db(), protocol.DocumentID);
  if (!doc.ok()) return doc.error();
  rec.Document = std::move(*doc);
  const protocolpeople::sql::Queries people(q.db());
  auto recipients = people.ListProtocolRecipients(ctx, protocol.ID);
  if (!recipients.ok()) return recipients.error();
  rec.Recipients = std::move(*recipients);
  const sql::Queries own(q.db());
  auto entries = own.ListProtocolItemEntries(ctx, protocol.ID);
  if (!entries.ok()) return entries.error();
  rec.Entries = std::move(*entries);
  auto responsibles = own.ListProtocolEntryResponsibles(ctx, protocol.ID);
  if (!responsibles.ok()) return responsibles.error();
  // Grouped by entry id in the order of the query. The map makes its own copy of the key, so
  // moving the row afterwards doesn't harm it.
  for (sql::ListProtocolEntryResponsiblesRow& r : *responsibles) rec.Responsibles[r.EntryID].push_back(std::move(r));
  auto blocks = doccore::protocolItemBlockRows(ctx, q.db(), protocol.ID);
  if (!blocks.ok()) return blocks.error();
  for (doccore::sql::ListProtocolItemBlocksRow& b : *blocks) {
    // Item bodies are keyed by item, so a block without one has no place in the map.
    if (!b.ItemID) continue;
    // Copied before the row is moved away, so the key doesn't refer to a string inside the moved
    // row.
    const std::string item = *b.ItemID;
    // With two rows for the same item the later one replaces the earlier.
    rec.ItemBodies.insert_or_assign(item, std::move(b));
  }
  rec.Parties = projectParties(ctx, q, protocol.ProjectID);
  std::set<std::string, std::less<>> items;
  for (const sql::ListProtocolItemEntriesRow& e : rec.Entries) items.insert(e.ItemID);
  // Counts distinct items, not rows: entries of the items A, A and B give 2. This has to happen
  // before the narrowing, which carries the number over.
  rec.ItemCount = static_cast<int64_t>(items.size());
  rec.Summary = false;
  // The projection needs the loaded entries, so it can't be worked out earlier; a full viewer
  // skips it and its audience lookup.
  if (viewer.Full) return rec;
  auto projection = ProtocolProjection(ctx, q, viewer, rec);
  if (!projection.ok()) return projection.error();
  return rec.NarrowTo(*projection);
}

Result<ProtocolRecord> loadProtocol(const Context& ctx, const dbx::Handle& q, const std::string& id) {
  // Looks up by the protocol's id and wraps the error through docbase::wrapNotFound, unlike the
  // plain GetProtocol at the end.
  auto row = sql::Queries(q.db()).GetProtocol(ctx, id);
  if (!row.ok()) return docbase::wrapNotFound(row.error());
  protocolvis::Viewer full;
  full.Full = true;
  return LoadProtocolRecord(ctx, q, full, *row);
}

Result<ProtocolRecord> loadAgendaItemRecord(const Context& ctx, const dbx::Handle& q, const std::string& protocol_id,
                                            const std::string& item_id) {
  const sql::Queries own(q.db());
  auto row = own.GetProtocol(ctx, protocol_id);
  if (!row.ok()) return docbase::wrapNotFound(row.error());
  // A partial record: the document and the recipients are not loaded here and keep their defaults,
  // so don't pass it where those are needed.
  ProtocolRecord rec;
  rec.Protocol = std::move(*row);
  rec.Summary = false;
  auto entries = own.ListAgendaItemEntries(ctx, {.ProtocolID = protocol_id, .ItemID = item_id});
  if (!entries.ok()) return entries.error();
  // No entries for this item in this protocol is not an error; the record comes back with just the
  // protocol's row, before bodies, parties and the item count are set.
  if (entries->empty()) return rec;
  rec.Entries.reserve(entries->size());
  for (sql::ListAgendaItemEntriesRow& e : *entries) rec.Entries.push_back(agendaEntryRow(std::move(e)));
  auto responsibles = own.ListAgendaItemResponsibles(ctx, {.ProtocolID = protocol_id, .ItemID = item_id});
  if (!responsibles.ok()) return responsibles.error();
  for (sql::ListAgendaItemResponsiblesRow& r : *responsibles) {
    // Converted first because the source row is moved from; the entry id is then read from the
    // converted row.
    sql::ListProtocolEntryResponsiblesRow stored = agendaResponsibleRow(std::move(r));
    rec.Responsibles[stored.EntryID].push_back(std::move(stored));
  }
  // An item without a stored body is fine and leaves ItemBodies empty; only errors other than
  // ErrNoRows end the load.
  auto body = doccore::itemBlockRow(ctx, q.db(), item_id);
  if (body.ok()) {
    rec.ItemBodies.emplace(item_id, doccore::sql::ListProtocolItemBlocksRow{.ID = std::move(body->ID),
                                                                           .DocumentID = std::move(body->DocumentID),
                                                                           .Anchor = std::move(body->Anchor),
                                                                           .ItemID = std::move(body->ItemID),
                                                                           .SortOrder = body->SortOrder,
                                                                           .Block = std::move(body->Block),
                                                                           .CreatedByID = std::move(body->CreatedByID),
                                                                           .CreatedAt = body->CreatedAt,
                                                                           .UpdatedAt = body->UpdatedAt});
  } else if (!Is(body.error(), ErrNoRows)) {
    return body.error();
  }
  rec.Parties = projectParties(ctx, q, rec.Protocol.ProjectID);
  // The queries above are limited to one item, so the count is fixed here instead of being taken
  // from the rows.
  rec.ItemCount = 1;
  return rec;
}

Result<sql::ProtocolView> GetProtocolByDocument(const Context& ctx, dbx::DBTX& db, const std::string& document_id) {
  // Passes the query's result on unchanged, so a missing row reaches the caller as the query's own
  // error.
  return sql::Queries(db).GetProtocolByDocument(ctx, document_id);
}

Result<sql::ProtocolView> GetProtocol(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetProtocol(ctx, id);
}

}  // namespace daze::protocoldoc
