// The seven meeting tools: each decodes its arguments, reads and writes the
// meeting's records through the services, and answers a payload for the
// model, facts for the browsers and the inverse that undoes it.
#include <fmt/format.h>

#include "base/core/errors.h"
#include "base/core/text.h"
#include "domains/protocols/protocolrows/protocolrows.h"
#include "domains/voice/protocoltools/protocoltools.h"

namespace daze::protocoltools {

namespace {

// Copies the trimmed text into a string of its own, so the result does not point into the argument
// it was cut from. White space alone comes out empty, and the tools below test for that.
std::string trimmed(std::string_view s) { return std::string(TrimSpace(s)); }

}  // namespace

// Finds the item's entry on the protocol behind this session. A missing row becomes a sentence
// with the item id, since the id comes from the model's arguments and may name nothing here; other
// errors go back unchanged, so their kind is kept.
Result<protocolstore::sql::ProtocolEntry> ToolSet::entry(const Context& ctx, const std::string& item_id) const {
  DAZE_ASSIGN_OR_RETURN(std::string protocol, protocolID(ctx));
  auto e = protocolstore::GetProtocolEntryForItem(ctx, q_.db(), protocol, item_id);
  if (e.ok()) return std::move(*e);
  if (Is(e.error(), ErrNoRows)) return Errorf("item {} is not on this meeting's agenda", item_id);
  return e.error();
}

// Looks the item up by id alone, whether or not it stands on this meeting's agenda; entry() is the
// lookup that demands the agenda. deferItem needs both, one for the responsibles and audience, the
// other for number and title.
Result<protocolrows::ProtocolItem> ToolSet::item(const Context& ctx, const std::string& item_id) const {
  auto it = protocolrows::GetProtocolItem(ctx, q_.db(), item_id);
  if (it.ok()) return std::move(*it);
  if (Is(it.error(), ErrNoRows)) return Errorf("there is no item with id {}", item_id);
  return it.error();
}

Result<std::vector<ResponsibleName>> ToolSet::responsibles(const Context& ctx, const std::string& entry_id) const {
  DAZE_ASSIGN_OR_RETURN(auto rows, protocolstore::ListResponsiblesForEntries(ctx, q_.db(), {entry_id}));
  std::vector<ResponsibleName> out;
  // The same struct goes into the stored inverses and is compared with a fresh read in
  // undoResponsibles. Both sides have to be built by this one conversion, due date as text
  // included, or unchanged rows could look different.
  for (const auto& r : rows) {
    out.push_back({.name = r.Name,
                   .dueDate = r.DueDate ? std::optional(FormatDate(*r.DueDate)) : std::nullopt,
                   .employeeId = r.EmployeeID,
                   .companyId = r.CompanyID,
                   .contactId = r.ContactID,
                   .allPartners = r.AllPartners});
  }
  return out;
}

Result<ToolSet::Written> ToolSet::writeNote(const Context& ctx, const std::string& item_id,
                                            std::string_view text) const {
  // The entry's data is not used, only the proof that the item is on this agenda: without this
  // check the note would be written under whatever item the id names.
  if (auto e = entry(ctx, item_id); !e.ok()) return e.error();
  DAZE_ASSIGN_OR_RETURN(auto replaced,
                        services_->blocks.AppendItemParagraph(ctx, item_id, TrimSpace(text), session_.ActorID));
  // Previous is the body before the paragraph was added, Row the block after it. appendNote builds
  // both halves of its inverse from this pair.
  return Written{std::move(replaced.Previous), std::move(replaced.Row)};
}

Result<voiceagent::ToolResult> ToolSet::createItem(const Context& ctx, std::string_view args) {
  CreateItemArgs a;
  DAZE_RETURN_IF_ERROR(decode(args, a));
  const std::string title = trimmed(a.title);
  if (title.empty()) return Error::New("an item needs a title");
  DAZE_ASSIGN_OR_RETURN(std::string protocol, protocolID(ctx));
  DAZE_ASSIGN_OR_RETURN(std::string id,
                        services_->docs.AddAgendaItem(ctx, protocol, {.Title = title, .Status = trimmed(a.status)}));
  // Adding yields just the id, so the item is read back to learn its number. An item without a
  // number is answered with an empty itemNo.
  DAZE_ASSIGN_OR_RETURN(auto stored, item(ctx, id));
  const std::string number = stored.ItemNo.value_or("");
  voiceagent::ToolResult r;
  r.Refs = {{"itemId", id}, {"itemNo", number}, {"title", title}};
  r.Payload = json::Object{{"itemId", id}, {"itemNo", number}, {"title", title}};
  // The item exists by now, so a failed note does not fail the call: returning an error here would
  // lose the inverse, and with it the means to undo the new item. The model learns of the failure
  // through noteError, while Refs and Inverse stay as for a success.
  if (!TrimSpace(a.note).empty()) {
    auto note = writeNote(ctx, id, a.note);
    if (!note.ok()) {
      r.Payload = json::Object{{"itemId", id}, {"itemNo", number}, {"noteError", note.error().message()}};
    }
  }
  // raisedHere makes undoCreate delete the item itself; without it the undo would stop after
  // taking the item off the agenda.
  r.Inverse = toJSON(CreateItemInverse{.itemId = id, .raisedHere = true});
  return r;
}

Result<voiceagent::ToolResult> ToolSet::rewriteItem(const Context& ctx, const std::string& item_id,
                                                    const ItemState& before, const ItemState& next,
                                                    bool status_only) {
  // All six fields are sent even when one has changed, so the caller has to build next from a full
  // copy of the stored state. A field forgotten there would be sent as empty.
  DAZE_ASSIGN_OR_RETURN(auto updated, services_->items.UpdateItem(ctx, item_id,
                                                                  {.Title = next.title,
                                                                   .SectionRoleID = next.sectionRoleId,
                                                                   .AudienceID = next.audienceId,
                                                                   .Status = next.status,
                                                                   .CompletedOn = next.completedOn,
                                                                   .ClosedSequenceNo = next.closedSequenceNo}));
  voiceagent::ToolResult r;
  if (status_only) {
    r.Payload = json::Object{{"itemId", item_id}, {"status", next.status}};
    r.Refs = {{"itemId", item_id}, {"status", next.status}, {"title", before.title.value_or("")}};
  } else {
    const std::string title = next.title.value_or("");
    r.Payload = json::Object{{"itemId", item_id}, {"title", title}, {"status", next.status}};
    r.Refs = {{"itemId", item_id}, {"title", title}};
  }
  // The state after comes from the row the service returned and not from next, because the service
  // settles some values itself, such as an empty status. undoItem compares the record with it, and
  // a value taken from next could then pass for somebody's later edit.
  r.Inverse = toJSON(ItemInverse{.before = before, .after = stateOf(updated)});
  return r;
}

Result<voiceagent::ToolResult> ToolSet::updateItem(const Context& ctx, std::string_view args) {
  UpdateItemArgs a;
  DAZE_RETURN_IF_ERROR(decode(args, a));
  DAZE_ASSIGN_OR_RETURN(auto stored, item(ctx, a.itemId));
  const ItemState before = stateOf(stored);
  ItemState next = before;
  // Blank arguments keep what is stored. With "Roof" and "open" stored, a title of " Roof leak "
  // and no status give "Roof leak" and "open".
  if (std::string t = trimmed(a.title); !t.empty()) next.title = t;
  if (std::string s = trimmed(a.status); !s.empty()) next.status = s;
  return rewriteItem(ctx, a.itemId, before, next, false);
}

Result<voiceagent::ToolResult> ToolSet::setStatus(const Context& ctx, std::string_view args) {
  SetStatusArgs a;
  DAZE_RETURN_IF_ERROR(decode(args, a));
  DAZE_ASSIGN_OR_RETURN(auto stored, item(ctx, a.itemId));
  const ItemState before = stateOf(stored);
  ItemState next = before;
  // An empty status is handed on empty: the service keeps the stored one.
  next.status = trimmed(a.status);
  return rewriteItem(ctx, a.itemId, before, next, true);
}

Result<voiceagent::ToolResult> ToolSet::appendNote(const Context& ctx, std::string_view args) {
  AppendNoteArgs a;
  DAZE_RETURN_IF_ERROR(decode(args, a));
  const std::string text = trimmed(a.text);
  // Refused before anything is written, so a blank text cannot reach the item body.
  if (text.empty()) return Error::New("a note needs text");
  DAZE_ASSIGN_OR_RETURN(auto written, writeNote(ctx, a.itemId, text));
  NoteInverse inv{.itemId = a.itemId};
  if (!written.previous.empty()) {
    auto before = json::Parse(written.previous);
    if (!before.ok()) return Wrap(before.error(), "the item body before the note is not JSON");
    inv.body = std::move(*before);
  }
  // The note is already written, so a block that does not parse is no reason to fail. The after
  // value then stays null, and undoNote leaves out its comparison.
  auto after = json::Parse(written.row.Block);
  if (after.ok()) inv.after = std::move(*after);
  voiceagent::ToolResult r;
  r.Payload = json::Object{{"itemId", a.itemId}, {"noteId", written.row.ID}};
  r.Refs = {{"itemId", a.itemId}, {"blockId", written.row.ID}, {"text", text}};
  r.Inverse = toJSON(inv);
  return r;
}

Result<voiceagent::ToolResult> ToolSet::setResponsibles(const Context& ctx, std::string_view args) {
  SetResponsiblesArgs a;
  DAZE_RETURN_IF_ERROR(decode(args, a));
  DAZE_ASSIGN_OR_RETURN(auto e, entry(ctx, a.itemId));
  // Has to be read before the update below replaces the list, since the inverse needs the old
  // names with their employee, company and contact ids.
  DAZE_ASSIGN_OR_RETURN(auto before, responsibles(ctx, e.ID));
  // The audience travels in the same input as the names, so the entry's present one is filled in
  // to be handed back as it was.
  protocolstore::AgendaEntryInput in{.AudienceID = e.AudienceID};
  json::Array kept;
  std::string joined;
  for (const auto& p : a.responsibles) {
    std::string name = trimmed(p.name);
    if (name.empty()) continue;
    // A due date the model did not write as a calendar day ("13.05.") is
    // left out rather than failing the whole list.
    std::string due = trimmed(p.dueDate);
    const bool dated = ParseDate(due).has_value();
    // SortOrder is the count of names kept so far, so skipped blanks leave no gap: "Anna", " ",
    // "Ben" give Anna 0 and Ben 1, and joined ends as "Anna, Ben".
    in.Responsibles.push_back({.SortOrder = static_cast<int64_t>(in.Responsibles.size()),
                               .DueDate = dated ? std::optional(due) : std::nullopt,
                               .Name = name});
    if (!joined.empty()) joined += ", ";
    joined += name;
    // The move comes last because the input and joined both copy from name before it.
    kept.emplace_back(std::move(name));
  }
  DAZE_ASSIGN_OR_RETURN(std::string protocol, protocolID(ctx));
  DAZE_RETURN_IF_ERROR(services_->docs.UpdateAgendaEntry(ctx, protocol, a.itemId, in));
  ResponsibleState inv{.names = std::move(before), .entryAudienceId = e.AudienceID};
  // What the entry holds now, as the service stored it: undo compares with it.
  if (auto after = responsibles(ctx, e.ID); after.ok()) inv.after = std::move(*after);
  voiceagent::ToolResult r;
  r.Payload = json::Object{{"itemId", a.itemId}, {"responsibles", std::move(kept)}};
  r.Refs = {{"itemId", a.itemId}, {"responsible", joined}};
  r.Inverse = toJSON(inv);
  return r;
}

Result<voiceagent::ToolResult> ToolSet::deferItem(const Context& ctx, std::string_view args) {
  DeferItemArgs a;
  DAZE_RETURN_IF_ERROR(decode(args, a));
  // Everything the answer and the inverse need is collected before the removal. Once the item is
  // off the agenda, entry() no longer finds it, and the responsibles could not be reached through
  // it.
  DAZE_ASSIGN_OR_RETURN(auto e, entry(ctx, a.itemId));
  DAZE_ASSIGN_OR_RETURN(auto before, responsibles(ctx, e.ID));
  DAZE_ASSIGN_OR_RETURN(auto stored, item(ctx, a.itemId));
  DAZE_ASSIGN_OR_RETURN(std::string protocol, protocolID(ctx));
  DAZE_RETURN_IF_ERROR(services_->docs.RemoveAgendaItem(ctx, protocol, a.itemId));
  voiceagent::ToolResult r;
  r.Payload = json::Object{{"itemId", a.itemId}, {"deferred", true}};
  r.Refs = {{"itemId", a.itemId}, {"itemNo", stored.ItemNo.value_or("")}, {"title", stored.Title.value_or("")}};
  r.Inverse = toJSON(DeferInverse{.itemId = a.itemId, .responsibles = std::move(before), .entryAudienceId = e.AudienceID});
  return r;
}

Result<voiceagent::ToolResult> ToolSet::listItems(const Context& ctx, std::string_view args) {
  ListItemsArgs a;
  DAZE_RETURN_IF_ERROR(decode(args, a));
  // The project is taken from the session and not from the arguments, so the model cannot ask for
  // items of another project.
  protocolstore::ItemFilter f{.Limit = 20, .Offset = 0, .ProjectID = session_.ProjectID};
  f.Viewer.Full = true;
  if (std::string query = trimmed(a.query); !query.empty()) f.Q = query;
  // Without a status the register's default (the open ones); with one, every
  // status, so that done and info items can be found.
  if (std::string status = trimmed(a.status); !status.empty()) {
    f.Status = status;
    f.Scope = "all";
  }
  DAZE_ASSIGN_OR_RETURN(auto page, services_->items.ListItems(ctx, f));
  // Whether a listed item is on this meeting's agenda, looked up for the
  // page's items alone; when that cannot be read, nothing is left out.
  auto protocol = protocolID(ctx);
  auto on_agenda = [&](const std::string& item_id) {
    if (!protocol.ok()) return false;
    return protocolstore::GetProtocolEntryForItem(ctx, q_.db(), *protocol, item_id).ok();
  };
  json::Array listed;
  // Agenda items are dropped after the page has been read, so 20 rows with 3 of them on the agenda
  // give a list of 17.
  for (const auto& it : page.Items) {
    if (on_agenda(it.Row.ID)) continue;
    listed.push_back(json::Object{{"itemId", it.Row.ID},
                                  {"itemNo", it.Row.ItemNo.value_or("")},
                                  {"title", it.Row.Title.value_or("")},
                                  {"status", it.Row.Status}});
  }
  voiceagent::ToolResult r;
  // Nothing was written, so neither Refs nor Inverse is set, and Undo answers ErrNotUndoable for
  // this tool.
  r.Payload = json::Object{{"items", std::move(listed)}, {"total", page.Total}};
  return r;
}

}  // namespace daze::protocoltools
