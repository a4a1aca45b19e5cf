// The meeting tool set: what the language model may do while a site meeting
// is dictated. It gives the voice core the system text (a fixed preamble and
// instructions with a live snapshot of this meeting's agenda), a catalogue of
// seven tools, runs a call of one of them against the protocol and item
// services, and undoes an action from the inverse record the call left.
//
//   voiceagent::ToolSetFactory f = protocoltools::Factory(pool, items, protocols, blocks);
//   auto tools = f(ctx, ref);               // one per live session and per undo
//   auto r = (*tools)->Execute(ctx, {.Name = "create_item", .Args = R"({"title":"Gerüst"})"});
//
// Every operation reads the database afresh; a tool set holds no state of
// its own and no locks, so several of one session may run at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "base/json/json.h"
#include "data/dbx/handle.h"
#include "domains/documents/doccore/document_block.h"
#include "domains/protocols/protocoldoc/record.h"
#include "domains/protocols/protocolrows/protocolrows.h"
#include "domains/protocols/protocolstore/item.h"
#include "domains/protocols/protocolstore/protocol_service.h"
#include "domains/voice/voiceagent/voiceagent.h"

namespace daze::dbx {
class Pool;
}

namespace daze::protocoltools {

// ---------------------------------------------------------------------------
// The texts the model reads.

inline constexpr std::string_view kPreamble =
    "You are taking minutes in a live meeting. You receive the transcript of what is being said, in whatever "
    "language the speakers use, in blocks that have already been cut where the speaker finished a thought.\n\n"
    "Most of what you hear is discussion, not instruction. Call a tool ONLY when someone has clearly stated "
    "something to record or change. If what you were given is ambiguous, or you are unsure which item it refers "
    "to, call nothing -- more is coming, and a wrong entry costs more to undo than a missed one costs to "
    "repeat.\n\n"
    "Never invent an identifier. Work from the state snapshot below, and use the lookup tool when what you were "
    "told does not match it. Answer in no prose: your output is the tool calls you make, or nothing at all.";

// The fixed start of the instructions, ending in an empty line.
inline constexpr std::string_view kRules =
    "You are keeping the minutes of a construction site meeting (Baubesprechung). The agenda below is the live "
    "state of this meeting's register.\n"
    "\n"
    "Rules of this register:\n"
    "- An ITEM is a unit of work on the project. It has a number the room says out loud (\"Punkt 3.2\"), a title, "
    "and a status: open, ongoing, to_check, done or info. An info point is a statement for everyone that nobody "
    "has to act on.\n"
    "- What this meeting says about an item is a NOTE on it. Notes are added, never rewritten: an earlier "
    "meeting's sentence stands.\n"
    "- Who owes an item and by when belongs to THIS meeting's statement of it, so use set_responsibles rather "
    "than editing the title.\n"
    "- When someone raises something that is not on the agenda, create_item it. When someone says an item is "
    "finished, set_item_status it to done; when it is only for everyone's information, set it to info.\n"
    "- Write titles and notes in the language the speakers are using, in the register the minutes are written "
    "in -- a short statement, not a transcript of the sentence.\n"
    "\n";

inline constexpr std::string_view kEmptyAgenda = "The agenda is empty: nothing has been raised in this meeting yet.";
inline constexpr std::string_view kAgendaHeader = "Agenda (item number | id | status | responsible | title):";

// The five item statuses in the order the catalogue offers them.
inline constexpr std::string_view kStatuses[] = {"open", "ongoing", "to_check", "done", "info"};

// ---------------------------------------------------------------------------
// Argument records (decoded from a call's JSON arguments).

struct CreateItemArgs {
  std::string title, status, note;
};
// Also read back from the stored request of an "update_item" or
// "set_item_status" action when it is undone.
struct UpdateItemArgs {
  std::string itemId, title, status;
};
struct SetStatusArgs {
  std::string itemId, status;
};
struct AppendNoteArgs {
  std::string itemId, text;
};
struct ResponsibleArg {
  std::string name, dueDate;
};
struct SetResponsiblesArgs {
  std::string itemId;
  std::vector<ResponsibleArg> responsibles;
};
struct DeferItemArgs {
  std::string itemId;
};
struct ListItemsArgs {
  std::string query, status;
};

// ---------------------------------------------------------------------------
// Inverse records (stored with an action, read back by Undo).

struct CreateItemInverse {
  std::string itemId;
  bool raisedHere = false;
};

// An item's fields as stored.
struct ItemState {
  std::optional<std::string> title, sectionRoleId, audienceId;
  std::string status;
  std::optional<std::string> completedOn;  // "YYYY-MM-DD"
  std::optional<int64_t> closedSequenceNo;
  friend bool operator==(const ItemState&, const ItemState&) = default;
};

// The inverse of "update_item" and "set_item_status": the state before, and
// (under "after") the state the action wrote, against which undo checks that
// nobody changed the item since.
struct ItemInverse {
  ItemState before;
  std::optional<ItemState> after;
};

struct NoteInverse {
  std::string itemId;
  json::Value body;   // the body before the note
  json::Value after;  // the body the note left (null: not recorded)
};

struct ResponsibleName {
  std::string name;
  std::optional<std::string> dueDate;  // "YYYY-MM-DD"
  std::optional<std::string> employeeId, companyId, contactId;
  bool allPartners = false;
  friend bool operator==(const ResponsibleName&, const ResponsibleName&) = default;
};

struct ResponsibleState {
  std::vector<ResponsibleName> names;  // the list before
  std::optional<std::string> entryAudienceId;
  std::optional<std::vector<ResponsibleName>> after;  // the list the action left
};

struct DeferInverse {
  std::string itemId;
  std::vector<ResponsibleName> responsibles;
  std::optional<std::string> entryAudienceId;
};

// Fills `out` from raw JSON arguments: blank text and null leave it empty,
// unknown keys are ignored, a missing or null key leaves its field empty.
// Text that is not JSON, or a value of the wrong JSON type: "the arguments
// were not understood: <why>".
Error decode(std::string_view raw, CreateItemArgs& out);
Error decode(std::string_view raw, UpdateItemArgs& out);
Error decode(std::string_view raw, SetStatusArgs& out);
Error decode(std::string_view raw, AppendNoteArgs& out);
Error decode(std::string_view raw, SetResponsiblesArgs& out);
Error decode(std::string_view raw, DeferItemArgs& out);
Error decode(std::string_view raw, ListItemsArgs& out);
Error decode(std::string_view raw, CreateItemInverse& out);
Error decode(std::string_view raw, ItemInverse& out);
Error decode(std::string_view raw, NoteInverse& out);
Error decode(std::string_view raw, ResponsibleState& out);
Error decode(std::string_view raw, DeferInverse& out);

json::Value toJSON(const CreateItemInverse& v);
json::Value toJSON(const ItemState& v);
json::Value toJSON(const ItemInverse& v);
json::Value toJSON(const NoteInverse& v);
json::Value toJSON(const ResponsibleName& v);
json::Value toJSON(const ResponsibleState& v);
json::Value toJSON(const DeferInverse& v);

// ---------------------------------------------------------------------------
// The tool set

// One line of the agenda snapshot.
struct AgendaItem {
  std::string ItemID;
  std::string ItemNo;  // empty when none
  std::string Title;   // empty when none
  std::string Status;
  std::string Responsible;  // names joined with ", "
  std::string EntryID;
};

// The services a tool set calls; made once over the pool.
struct Services {
  protocolstore::ItemService items;
  protocolstore::ProtocolService docs;  // needs the numbering of items
  doccore::DocumentBlockService blocks;
};

class ToolSet : public voiceagent::ToolSet, public voiceagent::Undoer {
 public:
  ToolSet(dbx::Pool& pool, std::shared_ptr<const Services> services, voiceagent::SessionRef session);

  std::string Preamble() const override;
  Result<std::string> Instructions(const Context& ctx) override;
  std::vector<voiceagent::ToolDef> Tools() override;
  Error Undo(const Context& ctx, std::string_view tool, std::string_view request, std::string_view inverse) override;

  // The agenda of this meeting: one line per item with an entry on the
  // session's protocol, in register order.
  Result<std::vector<AgendaItem>> agenda(const Context& ctx) const;

 private:
  Result<std::string> protocolID(const Context& ctx) const;
  Result<protocolstore::sql::ProtocolEntry> entry(const Context& ctx, const std::string& item_id) const;
  Result<protocolrows::ProtocolItem> item(const Context& ctx, const std::string& item_id) const;
  Result<std::vector<ResponsibleName>> responsibles(const Context& ctx, const std::string& entry_id) const;
  struct Written {
    std::string previous;
    doccore::DocumentBlockRow row;
  };
  Result<Written> writeNote(const Context& ctx, const std::string& item_id, std::string_view text) const;

  Result<voiceagent::ToolResult> createItem(const Context& ctx, std::string_view args);
  Result<voiceagent::ToolResult> updateItem(const Context& ctx, std::string_view args);
  Result<voiceagent::ToolResult> setStatus(const Context& ctx, std::string_view args);
  Result<voiceagent::ToolResult> appendNote(const Context& ctx, std::string_view args);
  Result<voiceagent::ToolResult> setResponsibles(const Context& ctx, std::string_view args);
  Result<voiceagent::ToolResult> deferItem(const Context& ctx, std::string_view args);
  Result<voiceagent::ToolResult> listItems(const Context& ctx, std::string_view args);
  // The item rewritten from `next`; the payload's facts and the inverse.
  Result<voiceagent::ToolResult> rewriteItem(const Context& ctx, const std::string& item_id,
                                             const ItemState& before, const ItemState& next, bool status_only);

  Error undoCreate(const Context& ctx, std::string_view inverse);
  Error undoItem(const Context& ctx, std::string_view request, std::string_view inverse);
  Error undoNote(const Context& ctx, std::string_view inverse);
  Error undoResponsibles(const Context& ctx, std::string_view request, std::string_view inverse);
  Error undoDefer(const Context& ctx, std::string_view inverse);

  dbx::Pool& pool_;
  dbx::Handle q_;
  std::shared_ptr<const Services> services_;
  voiceagent::SessionRef session_;
};

// The meeting factory: a new tool set for every session reference over the
// same services. Never fails.
voiceagent::ToolSetFactory Factory(dbx::Pool& pool, std::shared_ptr<const Services> services);

// The state of a stored item.
ItemState stateOf(const protocolrows::ProtocolItem& item);

}  // namespace daze::protocoltools
