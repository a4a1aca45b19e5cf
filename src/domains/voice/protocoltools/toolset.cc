// The meeting tool set's face to the voice core: the system text with the
// live agenda, the catalogue and the dispatch of a call.
#include <fmt/format.h>

#include <map>

#include "base/core/errors.h"
#include "base/core/text.h"
#include "domains/voice/protocoltools/protocoltools.h"

namespace daze::protocoltools {

namespace {

// Schema for one string argument. Together with status() and object() it builds the JSON Schema
// that tells the model which arguments a tool takes.
json::Value text(std::string_view description) {
  return json::Object{{"type", "string"}, {"description", description}};
}

// The permitted values are copied from kStatuses, so a status added there shows up in the tools
// that offer one without a change here.
json::Value status(std::string_view description) {
  json::Array values;
  for (std::string_view s : kStatuses) values.emplace_back(s);
  return json::Object{{"type", "string"}, {"description", description}, {"enum", std::move(values)}};
}

// The names in required are not checked against the properties. Since additionalProperties is
// false, a required name that has no property would make a schema that no arguments can meet.
json::Value object(json::Object properties, std::vector<std::string_view> required) {
  json::Array req;
  for (std::string_view r : required) req.emplace_back(r);
  return json::Object{{"type", "object"},
                      {"properties", std::move(properties)},
                      {"required", std::move(req)},
                      {"additionalProperties", false}};
}

constexpr std::string_view kItemIDHelp = "The id of the item, from the agenda.";

// "-" for a value that holds nothing besides white space.
std::string_view shown(std::string_view s) { return TrimSpace(s).empty() ? std::string_view("-") : s; }

}  // namespace

// Snapshot of the fields that an item update writes. The inverse stores it before and after the
// change, and undoItem takes it again to compare; a field added to UpdateItem but not here would
// be neither restored nor checked.
ItemState stateOf(const protocolrows::ProtocolItem& item) {
  return {.title = item.Title,
          .sectionRoleId = item.SectionRoleID,
          .audienceId = item.AudienceID,
          .status = item.Status,
          .completedOn = item.CompletedOn ? std::optional(FormatDate(*item.CompletedOn)) : std::nullopt,
          .closedSequenceNo = item.ClosedSequenceNo};
}

ToolSet::ToolSet(dbx::Pool& pool, std::shared_ptr<const Services> services, voiceagent::SessionRef session)
    : pool_(pool), q_(dbx::Handle(pool)), services_(std::move(services)), session_(std::move(session)) {}

voiceagent::ToolSetFactory Factory(dbx::Pool& pool, std::shared_ptr<const Services> services) {
  // The pool is captured by reference and the services by shared ownership. The pool therefore has
  // to outlive the factory and the tool sets it makes, while the services stay alive through the
  // copies. Each call makes a new tool set bound to the given session.
  return [&pool, services](const Context&, const voiceagent::SessionRef& ref)
             -> Result<std::shared_ptr<voiceagent::ToolSet>> {
    return std::shared_ptr<voiceagent::ToolSet>(std::make_shared<ToolSet>(pool, services, ref));
  };
}

std::string ToolSet::Preamble() const { return std::string(kPreamble); }

// Maps the session's document to its protocol, with a fresh query on each call. The tools and undo
// steps that touch the agenda start from this id, so a session on another kind of document fails
// here with a readable message.
Result<std::string> ToolSet::protocolID(const Context& ctx) const {
  auto p = protocoldoc::GetProtocolByDocument(ctx, q_.db(), session_.DocumentID);
  if (p.ok()) return p->ID;
  if (Is(p.error(), ErrNoRows)) return Errorf("document {} is not a protocol", session_.DocumentID);
  return p.error();
}

Result<std::vector<AgendaItem>> ToolSet::agenda(const Context& ctx) const {
  DAZE_ASSIGN_OR_RETURN(std::string protocol, protocolID(ctx));
  DAZE_ASSIGN_OR_RETURN(auto entries, protocolstore::ListProtocolOwnEntries(ctx, q_.db(), protocol));
  std::vector<AgendaItem> out;
  std::vector<std::string> entry_ids;
  for (const auto& e : entries) {
    out.push_back({.ItemID = e.ItemID,
                   .ItemNo = e.ItemNo.value_or(""),
                   .Title = e.Title.value_or(""),
                   .Status = e.Status,
                   .EntryID = e.ID});
    entry_ids.push_back(e.ID);
  }
  // With no entries there is nobody to look up, so the second query is skipped.
  if (entry_ids.empty()) return out;
  // The responsibles of these entries only (those of earlier meetings are
  // not shown), in sort order.
  DAZE_ASSIGN_OR_RETURN(auto people, protocolstore::ListResponsiblesForEntries(ctx, q_.db(), entry_ids));
  // Collects the names per entry in the order the rows arrive: two rows "Anna" and "Ben" for one
  // entry become "Anna, Ben".
  std::map<std::string, std::string> names;
  for (const auto& r : people) {
    std::string& joined = names[r.EntryID];
    if (!joined.empty()) joined += ", ";
    joined += r.Name;
  }
  for (AgendaItem& it : out) {
    // Uses find and not the index operator, so an entry without responsibles adds nothing to the
    // map and keeps its empty Responsible, which is later shown as "-".
    if (auto n = names.find(it.EntryID); n != names.end()) it.Responsible = n->second;
  }
  return out;
}

// Builds the system text from the fixed rules and the agenda as stored at the time of the call.
// Items raised or deferred since an earlier call therefore show up only when the text is built
// again.
Result<std::string> ToolSet::Instructions(const Context& ctx) {
  DAZE_ASSIGN_OR_RETURN(auto items, agenda(ctx));
  std::string out(kRules);
  if (items.empty()) {
    out += kEmptyAgenda;
    out += '\n';
    return out;
  }
  out += kAgendaHeader;
  out += '\n';
  for (const auto& it : items) {
    // One line per item, in the order number, id, status, responsibles, title. An item without
    // number or responsibles reads "- - | <id> | open | - | Roof leak". The id has to be there
    // because the tools take it as itemId.
    out += fmt::format("- {} | {} | {} | {} | {}\n", shown(it.ItemNo), it.ItemID, it.Status, shown(it.Responsible),
                       shown(it.Title));
  }
  return out;
}

// The names given here are also what Undo tests for, so a renamed tool has to be renamed there
// too, or its actions are answered as not undoable.
std::vector<voiceagent::ToolDef> ToolSet::Tools() {
  using Op = Result<voiceagent::ToolResult> (ToolSet::*)(const Context&, std::string_view);
  // Wraps a member function as a plain callable. It keeps the bare this pointer, so the
  // definitions must not be called after this tool set is gone.
  auto bind = [this](Op op) {
    return [this, op](const Context& ctx, std::string_view args) { return (this->*op)(ctx, args); };
  };
  // Schema of one named party. It is moved into set_responsibles further down and is empty
  // afterwards, so a second tool could not use it without a copy.
  json::Value responsible = object(
      {{"name", text("The person or firm as they were named out loud.")},
       {"dueDate", text("Due date as YYYY-MM-DD, if one was stated.")}},
      {"name"});
  std::vector<voiceagent::ToolDef> out;
  // Only the title is required. An omitted status reaches the service as an empty string, and an
  // omitted note skips the note step in createItem.
  out.push_back({"create_item",
                 "Raise a new item on this meeting's agenda. Use this when something is brought up that is not "
                 "already listed. The title is a short statement of the matter, not a quote.",
                 object({{"title", text("Short statement of the item, in the speakers' language.")},
                         {"status", status("Status of the new item; omit for open.")},
                         {"note", text("Optional first note recorded under the item straight away.")}},
                        {"title"}),
                 bind(&ToolSet::createItem)});
  // Offers no status, although updateItem would apply one if it came; without it the stored status
  // is kept.
  out.push_back({"update_item", "Correct the title of an existing item. Only for an item already on the agenda below.",
                 object({{"itemId", text(kItemIDHelp)}, {"title", text("The corrected title.")}}, {"itemId", "title"}),
                 bind(&ToolSet::updateItem)});
  out.push_back({"set_item_status",
                 "Set an item's status: done when it is reported finished, to_check when it needs verifying, ongoing "
                 "while it is being worked on, and open when it is reopened.",
                 object({{"itemId", text(kItemIDHelp)}, {"status", status("The new status.")}}, {"itemId", "status"}),
                 bind(&ToolSet::setStatus)});
  out.push_back({"append_note",
                 "Record what was just said about an item, as one short paragraph under it. This is the main thing "
                 "you do: most instructions are 'write down that ...'.",
                 object({{"itemId", text(kItemIDHelp)},
                         {"text", text("The note, written as minutes: one or two sentences, no quotation.")}},
                        {"itemId", "text"}),
                 bind(&ToolSet::appendNote)});
  out.push_back({"set_responsibles",
                 "State who owes this item and by when, as this meeting names them. This replaces the whole list of "
                 "named parties for this meeting's statement, so include everyone who is named.",
                 object({{"itemId", text(kItemIDHelp)},
                         {"responsibles", json::Object{{"type", "array"},
                                                       {"description", "Everyone named, in the order they were named."},
                                                       {"items", std::move(responsible)}}}},
                        {"itemId", "responsibles"}),
                 bind(&ToolSet::setResponsibles)});
  out.push_back({"defer_item",
                 "Take an item off THIS meeting's agenda, when it is postponed or was raised in error. The item "
                 "itself survives on the project and can come back at the next meeting.",
                 object({{"itemId", text(kItemIDHelp)}}, {"itemId"}), bind(&ToolSet::deferItem)});
  // Nothing is required here: a call without arguments gives the first page of the register's
  // default list, less the items on the agenda.
  out.push_back({"list_items",
                 "Look up items of this project that are NOT on this meeting's agenda -- for instance when somebody "
                 "refers to something decided at an earlier meeting. Read-only.",
                 object({{"query", text("Words to search for in the title.")}, {"status", status("Narrow to one status.")}},
                        {}),
                 bind(&ToolSet::listItems)});
  return out;
}

}  // namespace daze::protocoltools
