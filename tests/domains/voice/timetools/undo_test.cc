// Undo of the writing tools: each inverse restores the state it describes,
// under the same guards as the tools, and nothing when it fails.
#include <gtest/gtest.h>

#include "entry_fixture.h"

namespace daze::timetools {
namespace {

// Adds a do-then-undo pair to the entry fixture: Do hands the inverse out as JSON text and Undo
// feeds such text back, so a test can change the database in between.
class UndoTest : public EntryTest {
 protected:
  // Runs the tool and returns its stored inverse.
  std::string Do(ToolSet& tools, const std::string& name, const std::string& args) {
    auto r = Call(tools, name, args);
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. The
    // streamed operands are evaluated on failure alone, so error() is not read on a success.
    EXPECT_TRUE(r.ok()) << name << " " << args << ": " << r.error().message();
    return r.ok() ? JSON(r->Inverse) : "null";
  }
  std::string Undo(const std::string& name, const std::string& inverse) {
    // A fresh tool set for each undo shows that the inverse and the database are enough, with
    // nothing remembered from the call that wrote.
    Error err = Tools()->Undo(ctx_, name, "{}", inverse);
    return err ? err.message() : "ok";
  }
};

TEST_F(UndoTest, AddedBlocksGoAgainAndTheDayStays) {
  auto tools = Tools();
  const std::string inverse = Do(*tools, "add_entry", R"({"date":"2024-05-13","startTime":"08:00","endTime":"10:00"})");
  EXPECT_EQ(Undo("add_entry", inverse), "ok");
  EXPECT_EQ(Count("time_entry"), "0");
  EXPECT_EQ(DayState(D(2024, 5, 13)), "arbeitszeit approved ---");

  // A block deleted since: nothing to do.
  auto added = Call(*tools, "add_entry", R"({"date":"2024-05-14","minutes":60})");
  ASSERT_TRUE(added.ok());
  Do(*tools, "delete_entry", R"({"entryId":")" + added->EntryIDs.at(0) + R"("})");
  // A second block on the same day shows that the late undo leaves other blocks alone: the 45
  // minutes remain and the count is 1.
  ASSERT_TRUE(Call(*tools, "add_entry", R"({"date":"2024-05-14","minutes":45})").ok());
  EXPECT_EQ(Undo("add_entry", JSON(added->Inverse)), "ok");
  EXPECT_EQ(Count("time_entry"), "1");
}

TEST_F(UndoTest, DeletedBlocksComeBackWithTheirIdentity) {
  const std::string d = Day(D(2024, 5, 13));
  const std::string id = Block(d, {.start = "'08:00'", .end = "'12:00'", .minutes = 240, .project = project_,
                                   .activity = activity_, .note = "Estrich", .sort = 3});
  // BlockFacts has no field for these columns; giving them values makes the row comparison notice
  // if the inverse drops them.
  Exec("UPDATE time_entry SET corrected_minutes = 200, overtime_minutes = 15 WHERE id = '" + id + "'");
  const std::string stored = Scalar("SELECT row(e.*)::text FROM time_entry e WHERE id = '" + id + "'");
  const std::string inverse = Do(*Tools(), "delete_entry", R"({"entryId":")" + id + R"("})");

  // The day went elsewhere: a new working day carries the block back.
  Exec("UPDATE time_day SET deleted_at = now() WHERE id = '" + d + "'");
  // The day was marked deleted, not removed, so the undo has to pass over that row and open
  // another instead of attaching the block to it.
  EXPECT_EQ(Undo("delete_entry", inverse), "ok");
  EXPECT_EQ(DayState(D(2024, 5, 13)), "arbeitszeit approved ---");
  const std::string day_now =
      Scalar("SELECT id FROM time_day WHERE day = '2024-05-13' AND deleted_at IS NULL");
  EXPECT_NE(day_now, d);
  std::string want = stored;
  // The day's id is the one difference allowed between the stored row and the restored one.
  want.replace(want.find(d), d.size(), day_now);
  EXPECT_EQ(Scalar("SELECT row(e.*)::text FROM time_entry e WHERE id = '" + id + "'"), want);

  // A block covering the hours since: refused, nothing restored.
  const std::string again = Do(*Tools(), "delete_entry", R"({"entryId":")" + id + R"("})");
  // Must follow the deletion, or this block would itself collide with the one at 08:00-12:00. The
  // two share 11:00 to 12:00, which is what the undo is refused for.
  ASSERT_TRUE(Call("add_entry", R"({"date":"2024-05-13","startTime":"11:00","endTime":"13:00"})").ok());
  EXPECT_EQ(Undo("delete_entry", again),
            "that block runs 08:00-12:00 and overlaps the block 11:00-13:00 already on this day");
  EXPECT_EQ(EntryState(id), "none");
}

TEST_F(UndoTest, UpdatedBlocksGetEveryMemberBack) {
  const std::string d = Day(D(2024, 5, 13));
  const std::string id = Block(d, {.start = "'08:00'", .end = "'12:00'", .minutes = 240, .project = project_,
                                   .activity = activity_, .note = "Estrich"});
  const std::string stored = EntryState(id);
  // Empty strings clear the project and the times, whereas a member left out would keep its value,
  // so one call changes several members for the undo to bring back.
  const std::string inverse = Do(*Tools(), "update_entry",
                                 R"({"entryId":")" + id + R"(","projectId":"","startTime":"","endTime":"",)"
                                 R"("minutes":30,"note":"Pause"})");
  // Confirms that the update took effect; otherwise the comparison after the undo could pass
  // without anything having been restored.
  ASSERT_EQ(EntryState(id), "--- 30 - - Pause #0");
  EXPECT_EQ(Undo("update_entry", inverse), "ok");
  EXPECT_EQ(EntryState(id), stored);

  // Gone since: nothing to do.
  Exec("DELETE FROM time_entry WHERE id = '" + id + "'");
  EXPECT_EQ(Undo("update_entry", inverse), "ok");
  EXPECT_EQ(EntryState(id), "none");
}

TEST_F(UndoTest, DayKindsAreRestored) {
  LeaveStatement();
  auto tools = Tools();
  // A day the call created, still empty: removed, leave marked stale.
  const std::string created = Do(*tools, "set_day_kind", R"({"date":"2024-05-20","kind":"urlaub"})");
  // Clears the mark after the tool call, so the stale state checked below must come from the undo.
  Exec("UPDATE vacation_statement SET stale_since = NULL");
  EXPECT_EQ(Undo("set_day_kind", created), "ok");
  EXPECT_EQ(DayState(D(2024, 5, 20)), "none");
  EXPECT_TRUE(LeaveStale());

  // A block was added since: the day stays, back to a working day.
  const std::string with_block = Do(*tools, "set_day_kind", R"({"date":"2024-05-21","kind":"urlaub"})");
  // Gives the day times that the undo has to clear when it turns the day back, as the expected
  // "---" shows.
  Exec("UPDATE time_day SET absence_start_time = '08:00', absence_end_time = '10:00' WHERE day = '2024-05-21'");
  ASSERT_TRUE(Call(*tools, "add_entry", R"({"date":"2024-05-21","minutes":60})").ok());
  EXPECT_EQ(Undo("set_day_kind", with_block), "ok");
  EXPECT_EQ(DayState(D(2024, 5, 21)), "arbeitszeit approved ---");
  EXPECT_EQ(Count("time_entry"), "1");

  // Leave over a sick day with times: sick again, with approval and times.
  const std::string d = Day(D(2024, 5, 22), "krank");
  Exec("UPDATE time_day SET absence_start_time = '08:00', absence_end_time = '12:00' WHERE id = '" + d + "'");
  const std::string over = Do(*tools, "set_day_kind", R"({"date":"2024-05-22","kind":"urlaub"})");
  // The tool keeps the times but sets the approval to requested, so kind and approval are what the
  // undo must bring back.
  ASSERT_EQ(DayState(D(2024, 5, 22)), "urlaub requested 08:00-12:00");
  EXPECT_EQ(Undo("set_day_kind", over), "ok");
  EXPECT_EQ(DayState(D(2024, 5, 22)), "krank approved 08:00-12:00");

  // An inverse without approval takes the kind's own.
  struct Case {
    std::string kind, want;
  };
  // The cases run on one day, each from the state the last one left. The first starts at krank
  // approved 08:00-12:00 and so shows both the change to requested and the loss of the times.
  const Case cases[] = {
      {"urlaub", "urlaub requested ---"},
      {"krank", "krank approved ---"},
      {"arbeitszeit", "arbeitszeit approved ---"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Undo("set_day_kind", R"({"date":"2024-05-22","kind":")" + c.kind +
                                       R"(","approval":"","created":false,"absenceStartTime":" ","absenceEndTime":null})"),
              "ok");
    EXPECT_EQ(DayState(D(2024, 5, 22)), c.want) << c.kind;
  }
  // No day any more: nothing to do.
  EXPECT_EQ(Undo("set_day_kind", R"({"date":"2024-05-23","kind":"krank","approval":"approved","created":false})"),
            "ok");
  EXPECT_EQ(DayState(D(2024, 5, 23)), "none");
}

TEST_F(UndoTest, RefusedUndosChangeNothing) {
  auto tools = Tools();
  auto added = Call(*tools, "add_entry", R"({"date":"2024-04-10","minutes":60,"note":"alt"})");
  ASSERT_TRUE(added.ok());
  const std::string id = added->EntryIDs.at(0);
  const std::string updated = Do(*tools, "update_entry", R"({"entryId":")" + id + R"(","minutes":90})");
  const std::string kind = Do(*tools, "set_day_kind", R"({"date":"2024-04-11","kind":"krank"})");
  // Comes after the writes, which a settled month would have refused, so the inverses used below
  // come from calls that succeeded.
  Settle("2024-04-01", "2024-04-30");
  const std::string settled = "this day is part of a settled month and can no longer be changed";
  // The name picks the undo and the inverse is its input, so they can be mixed: delete_entry
  // receives the inverse of an update and still gets as far as the settled month. A want ending in
  // ": " is a prefix, since further detail follows it.
  const struct {
    std::string name, inverse, want;
  } cases[] = {
      {"add_entry", JSON(added->Inverse), settled},
      {"update_entry", updated, settled},
      {"delete_entry", updated, settled},
      {"set_day_kind", kind, settled},
      {"list_week", "{}", "this action cannot be undone"},
      {"undo_action", JSON(added->Inverse), "this action cannot be undone"},
      {"add_entry", "{", "the arguments were not understood: "},
      {"set_day_kind", R"({"date":"11.04.2024"})", R"("11.04.2024" is not a date; write it as YYYY-MM-DD)"},
  };
  for (const auto& c : cases) {
    const std::string got = Undo(c.name, c.inverse);
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.want) && got.size() > c.want.size()) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.name << " " << c.inverse;
    }
  }
  // 90 and not the earlier 60 shows that the update was not undone, and the block's presence that
  // the add was not either.
  EXPECT_EQ(EntryState(id), "--- 90 - - alt #0");
  EXPECT_EQ(DayState(D(2024, 4, 11)), "krank approved ---");
}

}  // namespace
}  // namespace daze::timetools
