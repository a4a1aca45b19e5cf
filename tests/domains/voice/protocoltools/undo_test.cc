// Undo of the meeting tools' actions: what comes back, what a closed
// protocol refuses, and actions whose record someone changed since.
#include <gtest/gtest.h>

#include "fixture.h"

namespace daze::protocoltools {
namespace {

// Undoing a creation deletes the item together with everything that hangs on it. Repeating the
// undo succeeds, so a retry after a lost answer does no harm.
TEST_F(MeetingTest, UndoOfCreateRemovesTheItemWithBodyAndEntries) {
  const std::string args = R"({"title":"Zaun","note":"steht schief"})";
  auto r = Must("create_item", args);
  const std::string id = r.Refs["itemId"];
  // This entry is added after the action and in another meeting, so removing just the entry that
  // create_item made would not be enough.
  AddEntry(id, earlier_);
  // Makes sure there is a body to remove; without one the count of blocks below would be zero
  // anyway.
  ASSERT_NE(Body(id), "<none>");

  ASSERT_EQ(Outcome(Undo("create_item", args, r)), "ok");
  EXPECT_EQ(Scalar("SELECT count(*) FROM protocol_item WHERE id = '" + id + "'"), "0");
  EXPECT_EQ(Scalar("SELECT count(*) FROM protocol_entry WHERE item_id = '" + id + "'"), "0");
  EXPECT_EQ(Scalar("SELECT count(*) FROM document_block WHERE item_id = '" + id + "'"), "0");
  // Once more: nothing left to remove is no error.
  EXPECT_EQ(Outcome(Undo("create_item", args, r)), "ok");
}

// Each action is undone before the next kind of action runs, so every undo finds the item just as
// its own action left it.
TEST_F(MeetingTest, UndoRestoresTheStateBefore) {
  const std::string id = Raise("Zaun");
  const std::string rename = R"({"itemId":")" + id + R"(","title":"Bauzaun"})";
  auto renamed = Must("update_item", rename);
  ASSERT_EQ(Outcome(Undo("update_item", rename, renamed)), "ok");
  EXPECT_EQ(ItemField(id, "title"), "Zaun");

  const std::string close = R"({"itemId":")" + id + R"(","status":"done"})";
  auto closed = Must("set_item_status", close);
  ASSERT_EQ(ItemField(id, "closed_sequence_no"), "4");
  ASSERT_EQ(Outcome(Undo("set_item_status", close, closed)), "ok");
  EXPECT_EQ(ItemField(id, "status"), "open");
  // Undo puts back the whole recorded state: the sequence number set on closing goes away along
  // with the status.
  EXPECT_EQ(ItemField(id, "closed_sequence_no"), "<null>");

  const std::string name = R"({"itemId":")" + id + R"(","responsibles":[{"name":"Anton","dueDate":"2024-05-13"}]})";
  // Gives the entry a list with a due date first, so that undoing the second call must restore the
  // date and not just the name.
  Must("set_responsibles", name);
  const std::string rename2 = R"({"itemId":")" + id + R"(","responsibles":[{"name":"Berta"}]})";
  auto named = Must("set_responsibles", rename2);
  ASSERT_EQ(Outcome(Undo("set_responsibles", rename2, named)), "ok");
  EXPECT_EQ(Responsibles(id), "Anton@2024-05-13");

  const std::string note = R"({"itemId":")" + id + R"(","text":"Erste"})";
  auto first = Must("append_note", note);
  const std::string once = Body(id);
  auto second = Must("append_note", R"({"itemId":")" + id + R"(","text":"Zweite"})");
  // Notes are undone newest first, because each undo expects the body its own action left. The
  // arguments are empty here: item and earlier body come from the inverse.
  ASSERT_EQ(Outcome(Undo("append_note", "", second)), "ok");
  EXPECT_EQ(Body(id), once);
  ASSERT_EQ(Outcome(Undo("append_note", note, first)), "ok");
  EXPECT_EQ(Body(id), R"({"kind":"box","children":[{"kind":"text"}]})");
}

// With the item gone there is nothing to restore. Undo reports success and must not create a new
// body for the deleted item.
TEST_F(MeetingTest, UndoOfANoteOnADeletedItemChangesNothing) {
  const std::string id = Raise("Zaun");
  auto note = Must("append_note", R"({"itemId":")" + id + R"(","text":"Erste"})");
  // What comes back is an error, so false means that the deletion went through.
  ASSERT_FALSE(services_->items.DeleteItem(ctx_, id));
  EXPECT_EQ(Outcome(Undo("append_note", "", note)), "ok");
  EXPECT_EQ(Scalar("SELECT count(*) FROM document_block WHERE item_id = '" + id + "'"), "0");
}

TEST_F(MeetingTest, LookupsCannotBeUndone) {
  auto r = Must("list_items", "{}");
  // A lookup and a name that is no tool at all get the same error.
  EXPECT_TRUE(Is(Undo("list_items", "{}", r), voiceagent::ErrNotUndoable));
  EXPECT_TRUE(Is(Undo("something_else", "{}", r), voiceagent::ErrNotUndoable));
}

TEST_F(MeetingTest, DamagedRecordsAreNotUnderstood) {
  // Undo works from the stored texts of arguments and inverse, so a tool set that never ran the
  // action can be asked. Each call below is damaged in a different place.
  ToolSet fresh(*pool_, services_, Ref());
  EXPECT_EQ(Outcome(fresh.Undo(ctx_, "create_item", "{}", R"({"itemId":7})")),
            R"(the arguments were not understood: field itemId is number, want a string)");
  // Here the arguments are broken JSON while the inverse is sound. The parser's own wording is
  // left open: rfind with position 0 gives 0 exactly when the message starts with the prefix.
  EXPECT_EQ(Outcome(fresh.Undo(ctx_, "update_item", "{", R"({"status":"open"})")).rfind(
                "the arguments were not understood: ", 0),
            0u);
  // For a fault deep inside the record the message names the full path, with the index in the
  // list.
  EXPECT_EQ(Outcome(fresh.Undo(ctx_, "defer_item", "{}", R"({"itemId":"x","responsibles":[{"allPartners":"yes"}]})")),
            R"(the arguments were not understood: field responsibles[0].allPartners is string, want a boolean)");
}

// All six actions run while the protocol is still open, and it is issued before the first undo.
// Undoing a creation, a list of responsibles or a deferral would change the agenda and is refused;
// title, status and note belong to the item and can still be taken back.
TEST_F(MeetingTest, AnIssuedProtocolRefusesUndoOfAgendaChangesOnly) {
  const std::string create = R"({"title":"Zaun"})";
  auto created = Must("create_item", create);
  const std::string id = created.Refs["itemId"];
  const std::string other = Raise("Tor");
  const std::string name = R"({"itemId":")" + id + R"(","responsibles":[{"name":"Anton"}]})";
  auto named = Must("set_responsibles", name);
  const std::string defer = R"({"itemId":")" + other + R"("})";
  auto deferred = Must("defer_item", defer);
  const std::string rename = R"({"itemId":")" + id + R"(","title":"Bauzaun"})";
  auto renamed = Must("update_item", rename);
  const std::string close = R"({"itemId":")" + other + R"(","status":"done"})";
  // This item was deferred just before, so changing its status does not require it to be on the
  // agenda.
  auto closed = Must("set_item_status", close);
  const std::string note = R"({"itemId":")" + id + R"(","text":"Erste"})";
  auto noted = Must("append_note", note);
  Issue();

  struct Case {
    const char* tool;
    std::string args;
    voiceagent::ToolResult result;
    std::string want;
  };
  // The rename is undone while the note is still there, and succeeds: a changed body does not
  // count as a change to the item's title or status.
  const Case cases[] = {
      {"create_item", create, created, "immutable document: protocol is not open"},
      {"set_responsibles", name, named, "immutable document: protocol is not open"},
      {"defer_item", defer, deferred, "immutable document: protocol is not open"},
      {"update_item", rename, renamed, "ok"},
      {"set_item_status", close, closed, "ok"},
      {"append_note", note, noted, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(Outcome(Undo(c.tool, c.args, c.result)), c.want) << c.tool;
  EXPECT_EQ(ItemField(id, "title"), "Zaun");
  EXPECT_EQ(ItemField(other, "status"), "open");
  // The refused undos left their actions in force: Anton is still named and the deferred item is
  // still off the agenda.
  EXPECT_EQ(Responsibles(id), "Anton@-");
  EXPECT_EQ(EntryOf(other), "");
}

// Before restoring, undo compares the current record with what its action wrote. If they differ it
// refuses and writes nothing, since restoring would wipe out the later change.
TEST_F(MeetingTest, UndoRefusesWhenSomeoneChangedTheRecordSince) {
  const std::string id = Raise("Zaun");
  const std::string note = R"({"itemId":")" + id + R"(","text":"Erste"})";
  auto noted = Must("append_note", note);
  // A person writes a second note in the editor.
  ASSERT_TRUE(services_->blocks.AppendItemParagraph(ctx_, id, "Von Hand", std::nullopt).ok());
  const std::string both = Body(id);
  EXPECT_EQ(Outcome(Undo("append_note", note, noted)), "item " + id + " changed after this action; change it back by hand");
  EXPECT_EQ(Body(id), both);

  const std::string rename = R"({"itemId":")" + id + R"(","title":"Bauzaun"})";
  auto renamed = Must("update_item", rename);
  const std::string close = R"({"itemId":")" + id + R"(","status":"ongoing"})";
  // The state recorded for the rename includes the status, so this change blocks its undo although
  // the title was not touched.
  auto closed = Must("set_item_status", close);
  // The later status change stands in the way of undoing the rename; undoing
  // the later action first clears the way.
  EXPECT_EQ(Outcome(Undo("update_item", rename, renamed)), "item " + id + " changed after this action; change it back by hand");
  EXPECT_EQ(ItemField(id, "title"), "Bauzaun");
  ASSERT_EQ(Outcome(Undo("set_item_status", close, closed)), "ok");
  ASSERT_EQ(Outcome(Undo("update_item", rename, renamed)), "ok");
  EXPECT_EQ(ItemField(id, "title"), "Zaun");

  const std::string name = R"({"itemId":")" + id + R"(","responsibles":[{"name":"Anton"}]})";
  auto named = Must("set_responsibles", name);
  // Changes the stored name directly; the list no longer matches the one the action wrote.
  Exec("UPDATE protocol_entry_responsible SET name = 'Anton Huber'");
  EXPECT_EQ(Outcome(Undo("set_responsibles", name, named)), "item " + id + " changed after this action; change it back by hand");
  // The name entered by hand survives the refused undo.
  EXPECT_EQ(Responsibles(id), "Anton Huber@-");
}

}  // namespace
}  // namespace daze::protocoltools
