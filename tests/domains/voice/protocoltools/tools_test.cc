// The meeting tools on the real services: what each writes, answers and
// leaves as inverse, and what a bad call gets.
#include <gtest/gtest.h>

#include "fixture.h"

namespace daze::protocoltools {
namespace {

// The title goes in with spaces around it and comes back trimmed. Id and number are assigned
// during the call, so the test reads them first and builds the expected answer from them. Refs and
// Payload are then compared whole, so an extra or missing member fails too.
TEST_F(MeetingTest, CreateItemRaisesAnOpenNumberedItemOnTheAgenda) {
  auto r = Must("create_item", R"({"title":"  Gerüst abbauen "})");
  const std::string id = r.Refs["itemId"];
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(ItemField(id, "status"), "open");
  const std::string number = ItemField(id, "item_no");
  EXPECT_NE(number, "<null>");
  EXPECT_NE(EntryOf(id), "");
  EXPECT_EQ(r.Refs, (std::map<std::string, std::string>{{"itemId", id}, {"itemNo", number}, {"title", "Gerüst abbauen"}}));
  EXPECT_EQ(JSON(r.Payload), R"({"itemId":")" + id + R"(","itemNo":")" + number + R"(","title":"Gerüst abbauen"})");
  // Compared as text, so the order of the members counts as well as their values.
  EXPECT_EQ(JSON(r.Inverse), R"({"itemId":")" + id + R"(","raisedHere":true})");
  // A title alone creates no body; one appears below, once a note is given.
  EXPECT_EQ(Body(id), "<none>");

  // With a status and a note: the body's only paragraph is the note.
  auto noted = Must("create_item", R"({"title":"Zaun","status":"ongoing","note":" Zaun steht schief. "})");
  const std::string second = noted.Refs["itemId"];
  EXPECT_EQ(ItemField(second, "status"), "ongoing");
  EXPECT_EQ(Body(second), R"({"kind":"box","children":[{"kind":"text","text":[{"text":"Zaun steht schief."}]}]})");
  EXPECT_EQ(Scalar("SELECT created_by_id FROM document_block WHERE item_id = '" + second + "'"), actor_);
}

// The first title is a space, a tab and a space, which trims to nothing and gets the same refusal
// as a missing title would need. The second title is fine but "closed" is not a status an item can
// have.
TEST_F(MeetingTest, CreateItemRefusalsWriteNothing) {
  EXPECT_EQ(Outcome(Run("create_item", R"({"title":" \t "})")), "an item needs a title");
  auto bad = Run("create_item", R"({"title":"Zaun","status":"closed"})");
  EXPECT_FALSE(bad.ok());
  // Counting the whole tables also catches a half-finished write, such as an item stored without
  // its agenda entry.
  EXPECT_EQ(Scalar("SELECT count(*) FROM protocol_item"), "0");
  EXPECT_EQ(Scalar("SELECT count(*) FROM protocol_entry"), "0");
}

// The first note creates the body as a box with one text child; the second adds another child to
// the same box. That is why both answers carry the same noteId: it names the body's block, not the
// single paragraph.
TEST_F(MeetingTest, NotesAppendParagraphsToOneBody) {
  const std::string id = Raise("Zaun");
  auto first = Must("append_note", R"({"itemId":")" + id + R"(","text":" Erste Notiz "})");
  auto second = Must("append_note", R"({"itemId":")" + id + R"(","text":"Zweite"})");
  EXPECT_EQ(Body(id),
            R"({"kind":"box","children":[{"kind":"text","text":[{"text":"Erste Notiz"}]},{"kind":"text","text":[{"text":"Zweite"}]}]})");
  // This is the id as JSON, quotes included, so it can be compared with the other JSON text. The
  // comparison with blockId below needs the bare string and therefore goes through string_or.
  const std::string note = JSON(first.Payload.Get("noteId"));
  EXPECT_EQ(JSON(second.Payload.Get("noteId")), note);
  EXPECT_EQ(first.Refs["text"], "Erste Notiz");
  EXPECT_EQ(first.Refs["blockId"], first.Payload.Get("noteId").string_or(""));
  // The inverse holds the body before the note, as JSON.
  EXPECT_EQ(JSON(second.Inverse.Get("body")),
            R"({"kind":"box","children":[{"kind":"text","text":[{"text":"Erste Notiz"}]}]})");

  // Only items of this meeting's agenda take notes.
  const std::string elsewhere = NewItem(project_);
  // The item exists in the same project but is entered in another meeting, so the refusal comes
  // from the agenda check and not from an unknown id.
  AddEntry(elsewhere, earlier_);
  EXPECT_EQ(Outcome(Run("append_note", R"({"itemId":")" + elsewhere + R"(","text":"x"})")),
            "item " + elsewhere + " is not on this meeting's agenda");
  EXPECT_EQ(Body(elsewhere), "<none>");
}

// One item goes through a change that alters nothing, a rename, closing and reopening. The refused
// calls at the end must then leave the renamed title in place.
TEST_F(MeetingTest, UpdateItemAndStatusRewriteTheItem) {
  const std::string id = Raise("Zaun");
  // A blank title counts as not given and keeps the stored one, whereas create_item refuses it.
  auto same = Must("update_item", R"({"itemId":")" + id + R"(","title":"  "})");
  EXPECT_EQ(JSON(same.Payload), R"({"itemId":")" + id + R"(","title":"Zaun","status":"open"})");
  EXPECT_EQ(ItemField(id, "title"), "Zaun");

  auto renamed = Must("update_item", R"({"itemId":")" + id + R"(","title":"Bauzaun"})");
  EXPECT_EQ(renamed.Refs, (std::map<std::string, std::string>{{"itemId", id}, {"title", "Bauzaun"}}));
  // The state before, and under "after" the state the action wrote.
  json::Value before = renamed.Inverse;
  EXPECT_EQ(before.Get("after").Get("title").string_or(""), "Bauzaun");
  // The "after" member is checked by itself and taken out, so that the rest can be compared as one
  // string. An item that is not closed has null for both completedOn and closedSequenceNo.
  before.Erase("after");
  EXPECT_EQ(JSON(before),
            R"({"title":"Zaun","sectionRoleId":null,"audienceId":null,"status":"open","completedOn":null,"closedSequenceNo":null})");

  // Closing takes the sequence number of the item's latest meeting;
  // reopening clears it.
  auto done = Must("set_item_status", R"({"itemId":")" + id + R"(","status":" done"})");
  EXPECT_EQ(JSON(done.Payload), R"({"itemId":")" + id + R"(","status":"done"})");
  EXPECT_EQ(done.Refs, (std::map<std::string, std::string>{{"itemId", id}, {"status", "done"}, {"title", "Bauzaun"}}));
  EXPECT_EQ(ItemField(id, "closed_sequence_no"), "4");
  Must("set_item_status", R"({"itemId":")" + id + R"(","status":"open"})");
  EXPECT_EQ(ItemField(id, "status"), "open");
  EXPECT_EQ(ItemField(id, "closed_sequence_no"), "<null>");

  // Has the form of an id but belongs to no item, so these calls fail on the lookup.
  const std::string unknown = "0190f000-0000-7000-8000-000000000000";
  struct Case {
    const char* tool;
    std::string args;
    std::string want;
  };
  const Case cases[] = {
      {"set_item_status", R"({"itemId":")" + id + R"(","status":"Done"})", "validation failed: invalid item status"},
      {"update_item", R"({"itemId":")" + id + R"(","title":"x","status":"closed"})",
       "validation failed: invalid item status"},
      {"update_item", R"({"itemId":")" + unknown + R"(","title":"x"})", "there is no item with id " + unknown},
      {"set_item_status", R"({"itemId":")" + unknown + R"(","status":"done"})", "there is no item with id " + unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(Outcome(Run(c.tool, c.args)), c.want) << c.args;
  // One refused update carried a good title next to the bad status; neither of the two may be
  // stored.
  EXPECT_EQ(ItemField(id, "title"), "Bauzaun");
}

// Names are trimmed and an entry with a blank name is dropped, so three entries become two. A due
// date that is not written as year-month-day does not fail the call: Berta's "13.05." is stored as
// no date.
TEST_F(MeetingTest, SetResponsiblesReplacesThisMeetingsList) {
  const std::string id = Raise("Zaun");
  auto r = Must("set_responsibles", R"({"itemId":")" + id +
                                        R"(","responsibles":[{"name":" Anton ","dueDate":"2024-05-13"},{"name":"  "},)"
                                        R"({"name":"Berta","dueDate":"13.05."}]})");
  EXPECT_EQ(JSON(r.Payload), R"({"itemId":")" + id + R"(","responsibles":["Anton","Berta"]})");
  EXPECT_EQ(r.Refs["responsible"], "Anton, Berta");
  EXPECT_EQ(Responsibles(id), "Anton@2024-05-13, Berta@-");
  // Before the first call there was no list, which reads as null; the second inverse holds the two
  // names it replaced.
  EXPECT_EQ(JSON(r.Inverse.Get("names")), "null");

  // An empty list is a valid call and clears the names.
  auto none = Must("set_responsibles", R"({"itemId":")" + id + R"(","responsibles":[]})");
  EXPECT_EQ(JSON(none.Payload), R"({"itemId":")" + id + R"(","responsibles":[]})");
  EXPECT_EQ(none.Refs["responsible"], "");
  EXPECT_EQ(Responsibles(id), "");
  EXPECT_EQ(none.Inverse.Get("names").size(), 2u);

  const std::string elsewhere = NewItem(project_);
  // The agenda check applies even when there is nothing to write.
  EXPECT_EQ(Outcome(Run("set_responsibles", R"({"itemId":")" + elsewhere + R"(","responsibles":[]})")),
            "item " + elsewhere + " is not on this meeting's agenda");
}

// Deferring deletes the agenda entry and keeps the item. Responsibles and audience hang on the
// entry and vanish with it, so undo has to bring both back from what the inverse recorded.
TEST_F(MeetingTest, DeferredItemComesBackWithItsResponsiblesAndAudience) {
  const std::string id = Raise("Zaun");
  const std::string audience = NewAudience(project_, "custom", "site", 1).ID;
  Exec("UPDATE protocol_entry SET audience_id = '" + audience + "' WHERE item_id = '" + id + "'");
  Must("set_responsibles", R"({"itemId":")" + id + R"(","responsibles":[{"name":"Anton","dueDate":"2024-05-13"},{"name":"Berta"}]})");
  const std::string before = EntryOf(id);

  const std::string args = R"({"itemId":")" + id + R"("})";
  auto r = Must("defer_item", args);
  EXPECT_EQ(JSON(r.Payload), R"({"itemId":")" + id + R"(","deferred":true})");
  EXPECT_EQ(r.Refs["title"], "Zaun");
  EXPECT_EQ(EntryOf(id), "");
  EXPECT_EQ(ItemField(id, "title"), "Zaun");
  EXPECT_EQ(Outcome(Run("defer_item", args)), "item " + id + " is not on this meeting's agenda");

  ASSERT_EQ(Outcome(Undo("defer_item", args, r)), "ok");
  const std::string after = EntryOf(id);
  EXPECT_NE(after, "");
  // The entry returns as a new row with a new id; an id kept from before the deferral no longer
  // finds it.
  EXPECT_NE(after, before);
  EXPECT_EQ(Responsibles(id), "Anton@2024-05-13, Berta@-");
  EXPECT_EQ(Scalar("SELECT audience_id FROM protocol_entry WHERE id = '" + after + "'"), audience);
  // Back on the agenda, a second undo meets the conflict.
  EXPECT_EQ(Outcome(Undo("defer_item", args, r)), "conflict: item is already on this agenda");
}

// Three titles contain "Zaun": one on this agenda, one open from the earlier meeting and one done.
// The plain search lists just the open one from elsewhere; the done one appears when its status is
// asked for.
TEST_F(MeetingTest, ListItemsLooksBeyondTheAgenda) {
  const std::string here = Raise("Zaun am Nordtor");
  const std::string carried = NewItem(project_, "2");
  Exec("UPDATE protocol_item SET item_no = '3.2', title = 'Zaun Südtor' WHERE id = '" + carried + "'");
  AddEntry(carried, earlier_);
  const std::string finished = NewItem(project_, "3", "done");
  Exec("UPDATE protocol_item SET title = 'Zaun Westtor' WHERE id = '" + finished + "'");

  auto all = Must("list_items", R"({"query":" zaun "})");
  // The total is 2 although one item is listed, so it must not be read as the length of items.
  EXPECT_EQ(JSON(all.Payload), R"({"items":[{"itemId":")" + carried +
                                   R"(","itemNo":"3.2","title":"Zaun Südtor","status":"open"}],"total":2})");
  EXPECT_TRUE(all.Refs.empty());
  // A lookup changes nothing and so leaves a null inverse.
  EXPECT_TRUE(all.Inverse.is_null());
  (void)here;

  struct Case {
    std::string args;
    std::vector<std::string> want;
  };
  // The query also matches the item number: no title contains "3.2". Query and status narrow the
  // result together, so "zaun" with "info" finds nothing.
  const Case cases[] = {
      {R"({"query":"3.2"})", {carried}},
      {R"({"status":"done"})", {finished}},
      {R"({"query":"zaun","status":"info"})", {}},
  };
  for (const auto& c : cases) {
    auto r = Must("list_items", c.args);
    std::vector<std::string> got;
    for (const auto& it : *r.Payload.Get("items").as_array()) got.emplace_back(it.Get("itemId").string_or(""));
    EXPECT_EQ(got, c.want) << c.args;
  }
}

}  // namespace
}  // namespace daze::protocoltools
