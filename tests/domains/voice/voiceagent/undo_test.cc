// Undo and delete of actions.
#include <gtest/gtest.h>

#include <thread>

#include "voice_fixture.h"

namespace daze::voiceagent::testing {
namespace {

// Runs tool calls through a live session, then undoes or deletes the stored actions through the
// server and checks three things against each other: the action's row, the counter and the
// returned error. An undo marks the row first and replays the inverse second; if the replay fails,
// the row is restored. Call produces the actions, Load reads one back, and the fixture's knobs and
// store make the replay or the restore fail on request.
class UndoTest : public LiveTest {
 protected:
  // The action of one call, run the way the agent runs it.
  voiceagent::sql::VoiceAction Call(const std::string& tool, const std::string& args) {
    live_.sess->executeCall(ctx_, {.ID = "c", .Name = tool, .Args = args}, std::nullopt);
    auto actions = Actions(live_.handle.Session.ID);
    EXPECT_FALSE(actions.empty());
    // Takes the last entry as the action just run, so it relies on the list being in number order.
    // ASSERT cannot be used in a function that returns a value, hence the EXPECT and the empty
    // fallback.
    return actions.empty() ? voiceagent::sql::VoiceAction{} : actions.back();
  }

  voiceagent::sql::VoiceAction Load(const std::string& id) {
    auto a = store_->Action(ctx_, id);
    EXPECT_TRUE(a.ok()) << a.error().message();
    return a.ok() ? *a : voiceagent::sql::VoiceAction{};
  }
};

TEST_F(UndoTest, UndoReplaysTheInverseOnce) {
  auto a = Call("raise", R"({"by":5})");
  ASSERT_EQ(Counter(), 5);
  auto undone = srv_->Undo(ctx_, a.ID, "user");
  ASSERT_TRUE(undone.ok()) << undone.error().message();
  EXPECT_EQ(undone->Status, "undone");
  EXPECT_EQ(undone->UndoneBy.value_or(""), "user");
  EXPECT_TRUE(undone->UndoneAt);
  EXPECT_EQ(Load(a.ID), *undone);
  EXPECT_EQ(Counter(), 0);
  auto pushed = live_.Pushed();
  ASSERT_FALSE(pushed.empty());
  // The undone action also goes out to the session's browsers, in the same state as the stored
  // row.
  EXPECT_EQ(pushed.back(), *undone);

  EXPECT_EQ(srv_->Undo(ctx_, a.ID, "user").error(), ErrNotUndoable);
  // A second replay would have left the counter at -5.
  EXPECT_EQ(Counter(), 0);
}

TEST_F(UndoTest, WhatCannotBeUndone) {
  auto failed = Call("refuse", "{}");
  auto bare = Call("note", "{}");
  auto applied = Call("raise", R"({"by":1})");
  // The tool layer stores a missing inverse as the JSON value null, so a real SQL NULL has to be
  // set by hand to cover both forms.
  Exec("UPDATE voice_action SET inverse = NULL WHERE id = '" + bare.ID + "'");
  auto null_inverse = Call("note", "{}");
  ASSERT_EQ(null_inverse.Inverse.value_or(""), "null");
  // The spacing and key order are those of PostgreSQL's jsonb, which sorts keys by length first:
  // dates, payload, entryIds.
  EXPECT_EQ(null_inverse.Result.value_or(""),
            R"({"dates": ["2026-03-02"], "payload": {"noted": true}, "entryIds": ["e-1"]})");
  struct Case {
    const char* what;
    std::string id;
    Error want;
  } cases[] = {
      {"failed", failed.ID, ErrNotUndoable},
      {"no inverse", bare.ID, ErrNotUndoable},
      {"null inverse", null_inverse.ID, ErrNotUndoable},
      {"missing", ids::New(), ErrNoRows},
  };
  for (const Case& c : cases) {
    auto r = srv_->Undo(ctx_, c.id, "user");
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_TRUE(Is(r.error(), c.want)) << c.what << ": " << r.error().message();
  }
  // A tool set that cannot undo at all.
  auto plain = MakeServer({}, /*with_undo=*/false);
  EXPECT_EQ(plain->Undo(ctx_, applied.ID, "user").error(), ErrNotUndoable);
  EXPECT_EQ(Load(applied.ID).Status, "applied");
  EXPECT_EQ(Counter(), 1);
}

TEST_F(UndoTest, AFailedReplayPutsTheActionBack) {
  auto a = Call("raise", R"({"by":2})");
  knobs_->undo_fail = true;
  auto r = srv_->Undo(ctx_, a.ID, "user");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), ErrNoWayBack);
  auto back = Load(a.ID);
  EXPECT_EQ(back.Status, "applied");
  EXPECT_FALSE(back.UndoneBy);
  EXPECT_FALSE(back.UndoneAt);

  // The replay still fails and now the restore does too. The row then stays "undone" although the
  // counter never went down, and the message names both errors while Is still finds the first.
  store_->restore_fails = true;
  r = srv_->Undo(ctx_, a.ID, "user");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "undo failed (the counter cannot go back) and the action could not be restored: the action row is locked");
  EXPECT_TRUE(Is(r.error(), ErrNoWayBack));
  EXPECT_EQ(Load(a.ID).Status, "undone");
  EXPECT_EQ(Counter(), 2);
}

TEST_F(UndoTest, OfTwoConcurrentUndosOneWins) {
  auto a = Call("raise", R"({"by":3})");
  Result<voiceagent::sql::VoiceAction> r1 = Error::New("not run"), r2 = Error::New("not run");
  std::thread t1([&] { r1 = srv_->Undo(ctx_, a.ID, "user"); });
  std::thread t2([&] { r2 = srv_->Undo(ctx_, a.ID, "ai"); });
  t1.join();
  t2.join();
  // Exactly one of the two may succeed; the loser finds the action no longer applied.
  ASSERT_NE(r1.ok(), r2.ok()) << r1.error().message() << " / " << r2.error().message();
  EXPECT_EQ((r1.ok() ? r2 : r1).error(), ErrNotUndoable);
  // Two replays would give -3.
  EXPECT_EQ(Counter(), 0);
  EXPECT_EQ(Load(a.ID).Status, "undone");
}

TEST_F(UndoTest, DeleteUndoesWhatIsStillApplied) {
  auto applied = Call("raise", R"({"by":4})");
  auto undone = Call("raise", R"({"by":8})");
  ASSERT_TRUE(srv_->Undo(ctx_, undone.ID, "user").ok());
  auto failed = Call("refuse", "{}");
  auto stuck = Call("raise", R"({"by":16})");
  auto noted = Call("note", "{}");
  // 4 + 8 - 8 + 16: the undone 8 is already gone, and the refused call and the note add nothing.
  ASSERT_EQ(Counter(), 20);

  struct Case {
    const char* what;
    std::string id;
    bool undo_fails;
    Error want;       // nil: deleted
    int64_t counter;  // afterwards
  } cases[] = {
      {"applied", applied.ID, false, {}, 16},
      {"undone", undone.ID, false, {}, 16},
      {"failed", failed.ID, false, {}, 16},
      {"not undoable", noted.ID, false, {}, 16},
      {"replay fails", stuck.ID, true, ErrNoWayBack, 16},
      {"missing", ids::New(), false, ErrNoRows, 16},
  };
  for (const Case& c : cases) {
    // Set anew for each case, so the failing replay does not carry over to the next one.
    knobs_->undo_fail = c.undo_fails;
    Error err = srv_->Delete(ctx_, c.id);
    if (c.want) {
      EXPECT_TRUE(Is(err, c.want)) << c.what << ": " << err.message();
    } else {
      EXPECT_FALSE(err) << c.what << ": " << err.message();
    }
    // The row survives only a failed replay. After ErrNoRows there was none to begin with, so 0 is
    // expected there too.
    EXPECT_EQ(Scalar("SELECT count(*) FROM voice_action WHERE id = '" + c.id + "'"),
              c.want && c.want != ErrNoRows ? "1" : "0")
        << c.what;
    // Deleting the applied raise of 4 takes 20 down to 16; no later case may move it again.
    EXPECT_EQ(Counter(), c.counter) << c.what;
  }
  EXPECT_EQ(Load(stuck.ID).Status, "applied");

  // An applied action of a tool set that cannot undo is deleted as it is.
  knobs_->undo_fail = false;
  auto plain = MakeServer({}, /*with_undo=*/false);
  EXPECT_FALSE(plain->Delete(ctx_, stuck.ID));
  // The raise of 16 stays in the counter because nothing was replayed.
  EXPECT_EQ(Counter(), 16);
}

}  // namespace
}  // namespace daze::voiceagent::testing
