// What the model reads: the preamble, the instructions with the agenda of
// this meeting, the catalogue, and how a call finds its tool and arguments.
#include <gtest/gtest.h>

#include "fixture.h"

namespace daze::protocoltools {
namespace {

// Pins the exact text a model is given for a meeting and the exact errors it gets back for
// malformed calls. The expected preamble and rules are kept here as literals, and the instructions
// are compared as rules plus agenda, so a change of wording in the tool set has to be repeated
// here. The agenda tests arrange rows in the fixture's two protocols and read them back through
// Instructions. The later tests compare the catalogue entry by entry, send calls through Execute,
// and build a tool set through the factory.
constexpr std::string_view kWantPreamble =
    R"(You are taking minutes in a live meeting. You receive the transcript of what is being said, in whatever language the speakers use, in blocks that have already been cut where the speaker finished a thought.

Most of what you hear is discussion, not instruction. Call a tool ONLY when someone has clearly stated something to record or change. If what you were given is ambiguous, or you are unsure which item it refers to, call nothing -- more is coming, and a wrong entry costs more to undo than a missed one costs to repeat.

Never invent an identifier. Work from the state snapshot below, and use the lookup tool when what you were told does not match it. Answer in no prose: your output is the tool calls you make, or nothing at all.)";

// The literal ends with an empty line that belongs to the text, because the agenda, or the
// sentence saying it is empty, is appended directly after it.
constexpr std::string_view kWantRules =
    R"(You are keeping the minutes of a construction site meeting (Baubesprechung). The agenda below is the live state of this meeting's register.

Rules of this register:
- An ITEM is a unit of work on the project. It has a number the room says out loud ("Punkt 3.2"), a title, and a status: open, ongoing, to_check, done or info. An info point is a statement for everyone that nobody has to act on.
- What this meeting says about an item is a NOTE on it. Notes are added, never rewritten: an earlier meeting's sentence stands.
- Who owes an item and by when belongs to THIS meeting's statement of it, so use set_responsibles rather than editing the title.
- When someone raises something that is not on the agenda, create_item it. When someone says an item is finished, set_item_status it to done; when it is only for everyone's information, set it to info.
- Write titles and notes in the language the speakers are using, in the register the minutes are written in -- a short statement, not a transcript of the sentence.

)";

TEST_F(MeetingTest, PreambleAndEmptyAgendaReadAsWritten) {
  EXPECT_EQ(tools_->Preamble(), kWantPreamble);
  // Guards the literal itself: size() counts bytes, so a stray blank or a lost line break changes
  // the number even where the eye would miss it.
  EXPECT_EQ(kWantRules.size(), 1018u);
  auto text = tools_->Instructions(ctx_);
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text, std::string(kWantRules) + "The agenda is empty: nothing has been raised in this meeting yet.\n");
}

TEST_F(MeetingTest, AgendaListsThisMeetingsEntriesWithBlanksAsDashes) {
  // Ranks order the register; the second item was carried over from the
  // earlier meeting and is listed once.
  const std::string bare = NewItem(project_, "1");
  // A NULL title and a number made only of blanks must both come out as "-", as must the missing
  // responsibles.
  Exec("UPDATE protocol_item SET title = NULL, item_no = '  ' WHERE id = '" + bare + "'");
  const std::string carried = NewItem(project_, "2", "ongoing");
  Exec("UPDATE protocol_item SET title = 'Gerüst abbauen', item_no = '3.2' WHERE id = '" + carried + "'");
  // The carried item gets an entry on both meetings. A query that forgot to restrict itself to
  // this meeting would list it twice.
  AddEntry(carried, earlier_);
  AddEntry(bare, protocol_);
  const std::string entry = AddEntry(carried, protocol_);
  // Added with sort positions 2, 0 and 1. Insertion order would read Cäsar, Anton, Berta; the
  // agenda must follow the positions and read Anton, Berta, Cäsar.
  AddResponsible(entry, 2, std::nullopt, "Cäsar");
  AddResponsible(entry, 0, std::nullopt, "Anton");
  AddResponsible(entry, 1, std::nullopt, "Berta");
  // An item only on the earlier meeting is not on this agenda.
  AddEntry(NewItem(project_, "3"), earlier_);

  auto text = tools_->Instructions(ctx_);
  ASSERT_TRUE(text.ok()) << text.error().message();
  // The header line names the columns. With no number, responsible or title, the bare item still
  // keeps its id and status, so the model can refer to it by id.
  EXPECT_EQ(*text, std::string(kWantRules) +
                       "Agenda (item number | id | status | responsible | title):\n"
                       "- - | " + bare + " | open | - | -\n"
                       "- 3.2 | " + carried + " | ongoing | Anton, Berta, Cäsar | Gerüst abbauen\n");
}

// Covers two ways of having no protocol: a document that never had one, and the fixture's own
// document after its protocol is marked deleted. Both must give the same message, carrying the id
// of the document asked for.
TEST_F(MeetingTest, ADocumentThatIsNoProtocolFailsTheInstructions) {
  const std::string other = NewDocument();
  Exec("UPDATE protocol SET deleted_at = now() WHERE id = '" + protocol_ + "'");
  for (const std::string& doc : {other, document_}) {
    // Building the tool set does not report the problem; it shows when the instructions are asked
    // for. Scope and actor are left out because this error does not depend on them.
    ToolSet tools(*pool_, services_, {.ProjectID = project_, .DocumentID = doc});
    EXPECT_EQ(Outcome(tools.Instructions(ctx_)), "document " + doc + " is not a protocol");
  }
}

TEST_F(MeetingTest, CatalogueHoldsTheSevenToolsWithTheirSchemas) {
  // Shared pieces of the schemas below. This one is a bare "enum" member to be spliced into a
  // property that is already open, while the next is a complete itemId property, so a comma has to
  // follow it when another property comes after.
  const std::string status = R"("enum":["open","ongoing","to_check","done","info"])";
  const std::string id = R"("itemId":{"type":"string","description":"The id of the item, from the agenda."})";
  struct Want {
    const char* name;
    std::string description;
    std::string schema;
  };
  // The order of the rows is part of the expectation, as the loop compares by index. Schemas are
  // compared as encoded text, so the order of keys and of the "required" names counts as well.
  const Want want[] = {
      {"create_item",
       "Raise a new item on this meeting's agenda. Use this when something is brought up that is not already listed. "
       "The title is a short statement of the matter, not a quote.",
       R"({"type":"object","properties":{"title":{"type":"string","description":"Short statement of the item, in the speakers' language."},"status":{"type":"string","description":"Status of the new item; omit for open.",)" +
           status +
           R"(},"note":{"type":"string","description":"Optional first note recorded under the item straight away."}},"required":["title"],"additionalProperties":false})"},
      {"update_item", "Correct the title of an existing item. Only for an item already on the agenda below.",
       R"({"type":"object","properties":{)" + id +
           R"(,"title":{"type":"string","description":"The corrected title."}},"required":["itemId","title"],"additionalProperties":false})"},
      {"set_item_status",
       "Set an item's status: done when it is reported finished, to_check when it needs verifying, ongoing while it "
       "is being worked on, and open when it is reopened.",
       R"({"type":"object","properties":{)" + id + R"(,"status":{"type":"string","description":"The new status.",)" +
           status + R"(}},"required":["itemId","status"],"additionalProperties":false})"},
      {"append_note",
       "Record what was just said about an item, as one short paragraph under it. This is the main thing you do: most "
       "instructions are 'write down that ...'.",
       R"({"type":"object","properties":{)" + id +
           R"(,"text":{"type":"string","description":"The note, written as minutes: one or two sentences, no quotation."}},"required":["itemId","text"],"additionalProperties":false})"},
      {"set_responsibles",
       "State who owes this item and by when, as this meeting names them. This replaces the whole list of named "
       "parties for this meeting's statement, so include everyone who is named.",
       R"({"type":"object","properties":{)" + id +
           R"(,"responsibles":{"type":"array","description":"Everyone named, in the order they were named.","items":{"type":"object","properties":{"name":{"type":"string","description":"The person or firm as they were named out loud."},"dueDate":{"type":"string","description":"Due date as YYYY-MM-DD, if one was stated."}},"required":["name"],"additionalProperties":false}}},"required":["itemId","responsibles"],"additionalProperties":false})"},
      {"defer_item",
       "Take an item off THIS meeting's agenda, when it is postponed or was raised in error. The item itself survives "
       "on the project and can come back at the next meeting.",
       R"({"type":"object","properties":{)" + id + R"(},"required":["itemId"],"additionalProperties":false})"},
      {"list_items",
       "Look up items of this project that are NOT on this meeting's agenda -- for instance when somebody refers to "
       "something decided at an earlier meeting. Read-only.",
       R"({"type":"object","properties":{"query":{"type":"string","description":"Words to search for in the title."},"status":{"type":"string","description":"Narrow to one status.",)" +
           status + R"(}},"required":[],"additionalProperties":false})"},
  };
  auto tools = tools_->Tools();
  // Has to be fatal: the loop below indexes want by the size of tools, and a longer catalogue
  // would read past the end of the array.
  ASSERT_EQ(tools.size(), std::size(want));
  for (size_t i = 0; i < tools.size(); ++i) {
    EXPECT_EQ(tools[i].Name, want[i].name);
    EXPECT_EQ(tools[i].Description, want[i].description) << want[i].name;
    EXPECT_EQ(JSON(tools[i].Schema), want[i].schema) << want[i].name;
    // Expected of list_items too, although its description calls it read-only.
    EXPECT_TRUE(tools[i].Exec) << want[i].name;
  }
}

// Follows a call through its stages: the name must match exactly, including case, then the
// arguments must parse into an object with fields of the right type, and only then does the tool
// apply its own rules. Type errors name the path to the field, such as responsibles[0].name for
// the first list element.
TEST_F(MeetingTest, CallsFindTheirToolAndArgumentsByExactShape) {
  struct Case {
    const char* tool;
    const char* args;
    std::string want;  // the error, or "ok"
  };
  // The item id "x" belongs to no item. The note of blanks still answers "a note needs text", so
  // the text is checked before the item is looked up. For list_items a null query counts as no
  // query.
  const Case cases[] = {
      {"Create_item", R"({"title":"x"})", R"(unknown tool "Create_item")"},
      {"undo_action", "{}", R"(unknown tool "undo_action")"},
      {"create_item", R"({"title":5})", R"(the arguments were not understood: field title is number, want a string)"},
      {"set_responsibles", R"({"itemId":"x","responsibles":[{"name":true}]})",
       R"(the arguments were not understood: field responsibles[0].name is boolean, want a string)"},
      {"set_responsibles", R"({"itemId":"x","responsibles":"Anton"})",
       R"(the arguments were not understood: field responsibles is string, want an array)"},
      {"create_item", "{", "the arguments were not understood: "},
      {"create_item", "[]", "the arguments were not understood: the arguments must be a JSON object"},
      // Empty arguments, "{}" and null run the tool with an empty record.
      {"create_item", "", "an item needs a title"},
      {"create_item", "{}", "an item needs a title"},
      {"create_item", "null", "an item needs a title"},
      {"append_note", R"({"itemId":"x","text":"  "})", "a note needs text"},
      // Unknown keys are ignored.
      {"list_items", R"({"page":3,"query":null})", "ok"},
      {"list_items", "", "ok"},
  };
  for (const auto& c : cases) {
    std::string got = Outcome(Run(c.tool, c.args));
    // A wanted text ending in ": " is only a prefix. For the unfinished "{" the parser's own
    // wording follows, which is not pinned, but the length check insists that something does
    // follow.
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.want) && got.size() > c.want.size()) << c.tool << " " << c.args << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.tool << " " << c.args;
    }
  }
  // None of the calls may leave an item behind: the failing ones must stop before they write, and
  // the ones that succeed only look things up.
  EXPECT_EQ(Scalar("SELECT count(*) FROM protocol_item"), "0");
}

TEST_F(MeetingTest, FactoryBuildsAToolSetPerSession) {
  auto factory = Factory(*pool_, services_);
  auto set = factory(ctx_, Ref());
  ASSERT_TRUE(set.ok()) << set.error().message();
  // Undo is not part of what the factory's return type promises, so a caller finds it by this
  // cast. A set that lost the Undoer base would still compile here and fail at run time.
  EXPECT_NE(dynamic_cast<voiceagent::Undoer*>(set->get()), nullptr);
  auto r = (*set)->Execute(ctx_, {.Name = "create_item", .Args = R"({"title":"Zaun"})"});
  // Fatal because the next line dereferences the result.
  ASSERT_TRUE(r.ok()) << r.error().message();
  // EntryOf looks only at the fixture's protocol and gives "" when it finds nothing. A non-empty
  // id therefore shows that the set built from Ref() worked on the right meeting.
  EXPECT_EQ(EntryOf(r->Refs["itemId"]).empty(), false);
}

}  // namespace
}  // namespace daze::protocoltools
