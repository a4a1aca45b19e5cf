// Tests of the voice session statements on a real database: sessions by token hash,
// segments in order, action numbers, undo and restore, removal with the document.
#include "../../mailing/mailstore/fixture.h"

namespace daze::commtest {
namespace {

// Runs the voice statements against a real database, each test starting from one recording session
// tied to a protocol's document. SetUp creates that session, and Append adds actions to it by
// asking for the next number and then inserting. The tests then follow a session from lookup by
// token hash to its end, the numbering of segments and actions, the undo marks, and the removal of
// all this with the document. Missing rows are expected as ErrNoRows, broken constraints as
// PostgreSQL's SQLSTATE codes.
class VoiceTest : public CommTest {
 protected:
  void SetUp() override {
    CommTest::SetUp();
    // An ASSERT that fails in the base SetUp leaves only that function, so without this check the
    // code would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    doc_ = NewProtocol();
    auto s = voice().InsertVoiceSession(ctx_, {.ID = ids::New(),
                                               .Scope = "protocol",
                                               .ProjectID = Project(),
                                               .DocumentID = doc_.document_id,
                                               .CreatedByID = NewEmployee("Eva", "Berg"),
                                               .Status = "recording",
                                               .TokenHash = "tok",
                                               .TokenExpiresAt = At(3600),
                                               .AudioSampleRate = 16000,
                                               .TranscribeModel = "t",
                                               .AgentModel = "a",
                                               .StartedAt = At(0),
                                               .CreatedAt = At(0)});
    ASSERT_TRUE(s.ok()) << s.error().message();
    session_ = s->ID;
  }

  // Appends an action the way the assistant does: next number, then insert.
  voicestore::sql::VoiceAction Append(const std::string& status) {
    // The number is read and then used in a separate statement, which is fine here because one
    // thread does both.
    auto seq = voice().NextVoiceActionSeq(ctx_, session_);
    EXPECT_TRUE(seq.ok()) << seq.error().message();
    // The status decides the rest of the row: "applied" gets the result "{}" and no error,
    // "failed" gets the error "no" and no result.
    auto a = voice().InsertVoiceAction(ctx_, {.ID = ids::New(),
                                              .SessionID = session_,
                                              .Seq = seq.ok() ? *seq : 0,
                                              .Tool = "add_item",
                                              .Request = R"({"title":"x"})",
                                              .Result = status == "applied" ? std::optional<std::string>("{}") : std::nullopt,
                                              .Inverse = std::nullopt,
                                              .Status = status,
                                              .Error = status == "failed" ? std::optional<std::string>("no") : std::nullopt,
                                              .CreatedAt = At(1)});
    EXPECT_TRUE(a.ok()) << a.error().message();
    return a.ok() ? *a : voicestore::sql::VoiceAction{};
  }

  Doc doc_;
  // The session that SetUp stored under the token hash "tok"; Append and the tests hang their rows
  // on it.
  std::string session_;
};

TEST_F(VoiceTest, SessionIsFoundByTokenHashAndEndingKeepsTheRecording) {
  auto by_token = voice().GetVoiceSessionByTokenHash(ctx_, "tok");
  ASSERT_TRUE(by_token.ok()) << by_token.error().message();
  EXPECT_EQ(by_token->ID, session_);
  EXPECT_EQ(by_token->AudioBlobID, std::nullopt);
  EXPECT_EQ(by_token->EndedAt, std::nullopt);
  EXPECT_EQ(voice().GetVoiceSessionByTokenHash(ctx_, "other").error(), ErrNoRows);
  EXPECT_EQ(voice().GetVoiceSession(ctx_, ids::New()).error(), ErrNoRows);

  std::string blob = ids::New();
  // Written with plain SQL to give the session a recording to point to.
  Exec("INSERT INTO blob (id, sha256, size_bytes, created_at) VALUES ('" + blob + "', 'abc', 3, now())");
  ASSERT_FALSE(voice().EndVoiceSession(ctx_, {.ID = session_, .Status = "completed", .EndedAt = At(60),
                                              .AudioBlobID = blob}));
  // Ends the session a second time without a recording. Status and end time are overwritten, 60 by
  // 70, but the missing blob must not wipe the one stored before.
  ASSERT_FALSE(voice().EndVoiceSession(ctx_, {.ID = session_, .Status = "failed", .EndedAt = At(70),
                                              .AudioBlobID = std::nullopt}));
  auto s = voice().GetVoiceSession(ctx_, session_);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->Status, "failed");
  EXPECT_EQ(s->EndedAt, At(70));
  EXPECT_EQ(s->AudioBlobID, blob);
  // Ending a session that does not exist is no error, so a caller cannot tell from the result
  // whether a row was changed.
  ASSERT_FALSE(voice().EndVoiceSession(ctx_, {.ID = ids::New(), .Status = "failed"}));

  // A week dictation carries its day; a duplicate token is refused.
  auto week = voice().InsertVoiceSession(ctx_, {.ID = ids::New(), .Scope = "time", .WeekStart = Date(std::chrono::year(2026) / 1 / 1),
                                                .Status = "recording", .TokenHash = "tok2",
                                                .TokenExpiresAt = At(1), .AudioSampleRate = 8000,
                                                .TranscribeModel = "t", .AgentModel = "a", .StartedAt = At(0),
                                                .CreatedAt = At(0)});
  ASSERT_TRUE(week.ok()) << week.error().message();
  EXPECT_EQ(week->WeekStart, Date(std::chrono::year(2026) / 1 / 1));
  // The ID is new and only the token hash repeats, so the unique violation, 23505, comes from the
  // token.
  auto dup = voice().InsertVoiceSession(ctx_, {.ID = ids::New(), .Scope = "time", .Status = "recording",
                                               .TokenHash = "tok2", .TokenExpiresAt = At(1), .AudioSampleRate = 8000,
                                               .TranscribeModel = "t", .AgentModel = "a", .StartedAt = At(0),
                                               .CreatedAt = At(0)});
  EXPECT_EQ(SqlState(dup.error()), "23505");
}

TEST_F(VoiceTest, SegmentsNumberFromZeroAndListInOrder) {
  auto next = voice().NextVoiceSegmentSeq(ctx_, session_);
  ASSERT_TRUE(next.ok()) << next.error().message();
  // With no segment stored the next number is 0, not an error or an empty value.
  EXPECT_EQ(*next, 0);
  // Inserted as 2, 0, 1 so that the list cannot come out right by insertion order alone. Segment
  // 2, for example, runs from 2000 to 2900 ms.
  for (int seq : {2, 0, 1})
    ASSERT_TRUE(voice().InsertVoiceTranscriptSegment(ctx_, {.ID = ids::New(), .SessionID = session_, .Seq = seq,
                                                            .AudioStartMs = seq * 1000, .AudioEndMs = seq * 1000 + 900,
                                                            .Text = "s" + std::to_string(seq), .CreatedAt = At(seq)})
                        .ok());
  EXPECT_EQ(*voice().NextVoiceSegmentSeq(ctx_, session_), 3);
  auto list = voice().ListVoiceTranscriptSegments(ctx_, session_);
  ASSERT_TRUE(list.ok());
  std::vector<std::string> texts;
  for (const auto& s : *list) texts.push_back(s.Text);
  EXPECT_EQ(texts, (std::vector<std::string>{"s0", "s1", "s2"}));
  // Carries a fresh ID but number 1, which is taken in this session, so the database refuses it
  // with 23505.
  auto dup = voice().InsertVoiceTranscriptSegment(ctx_, {.ID = ids::New(), .SessionID = session_, .Seq = 1,
                                                         .Text = "again", .CreatedAt = At(9)});
  EXPECT_EQ(SqlState(dup.error()), "23505");
}

TEST_F(VoiceTest, ActionNumbersContinueAfterADeletedOne) {
  // Asking for a number does not use it up: the first Append below still gets 0.
  EXPECT_EQ(*voice().NextVoiceActionSeq(ctx_, session_), 0);
  voicestore::sql::VoiceAction a0 = Append("applied");
  voicestore::sql::VoiceAction a1 = Append("applied");
  voicestore::sql::VoiceAction a2 = Append("failed");
  EXPECT_EQ(a2.Seq, 2);
  ASSERT_FALSE(voice().DeleteVoiceAction(ctx_, a1.ID));
  // Numbers 0 and 2 are left. Counting rows would give 2, which is taken; going on from the
  // highest gives 3.
  EXPECT_EQ(*voice().NextVoiceActionSeq(ctx_, session_), 3);
  auto list = voice().ListVoiceActions(ctx_, session_);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].ID, a0.ID);
  EXPECT_EQ((*list)[1].ID, a2.ID);
  EXPECT_EQ((*list)[1].Error, "no");
  // Sent without a space and returned with one: the column keeps the JSON value and not the text,
  // so compare against the database's form.
  EXPECT_EQ((*list)[0].Request, R"({"title": "x"})");
}

TEST_F(VoiceTest, OnlyAnAppliedActionIsUndoneAndRestoreClearsTheUndo) {
  voicestore::sql::VoiceAction applied = Append("applied");
  voicestore::sql::VoiceAction failed = Append("failed");

  // The statement matches applied actions only. A failed one yields no row, which comes back as
  // ErrNoRows, and the two reads below show that it was left as it was.
  auto none = voice().MarkVoiceActionUndone(ctx_, {.ID = failed.ID, .UndoneBy = "user", .UndoneAt = At(5)});
  EXPECT_EQ(none.ok() ? Error() : none.error(), ErrNoRows);
  EXPECT_EQ(voice().GetVoiceAction(ctx_, failed.ID)->Status, "failed");
  EXPECT_EQ(voice().GetVoiceAction(ctx_, failed.ID)->UndoneBy, std::nullopt);

  auto undone = voice().MarkVoiceActionUndone(ctx_, {.ID = applied.ID, .UndoneBy = "ai", .UndoneAt = At(6)});
  ASSERT_TRUE(undone.ok()) << undone.error().message();
  EXPECT_EQ(undone->Status, "undone");
  EXPECT_EQ(undone->UndoneBy, "ai");
  EXPECT_EQ(undone->UndoneAt, At(6));
  // The action is already undone, so a second mark finds nothing. This is what lets one of two
  // competing undos win.
  EXPECT_EQ(voice().MarkVoiceActionUndone(ctx_, {.ID = applied.ID, .UndoneBy = "ai", .UndoneAt = At(7)}).error(),
            ErrNoRows);

  // Restore sets the status back and clears who undid it and when; were either left, the row would
  // be applied and undone at once.
  ASSERT_FALSE(voice().RestoreVoiceAction(ctx_, applied.ID));
  auto back = voice().GetVoiceAction(ctx_, applied.ID);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->Status, "applied");
  EXPECT_EQ(back->UndoneBy, std::nullopt);
  EXPECT_EQ(back->UndoneAt, std::nullopt);
  // After the restore the action can be undone again, so the earlier undo leaves no lasting trace.
  EXPECT_TRUE(voice().MarkVoiceActionUndone(ctx_, {.ID = applied.ID, .UndoneBy = "user"}).ok());
  // A new applied action is needed here, since the one above is undone again and would give
  // ErrNoRows. This one reaches the table's check on UndoneBy, which refuses "robot" with 23514,
  // the code for a check violation.
  EXPECT_EQ(SqlState(voice().MarkVoiceActionUndone(ctx_, {.ID = Append("applied").ID, .UndoneBy = "robot"}).error()),
            "23514");
}

TEST_F(VoiceTest, DeletingTheDocumentTakesTheSessionAlong) {
  std::string segment = ids::New();
  ASSERT_TRUE(voice().InsertVoiceTranscriptSegment(ctx_, {.ID = segment, .SessionID = session_, .Seq = 0,
                                                          .Text = "x", .CreatedAt = At(0)})
                      .ok());
  // One segment and one action, so that both dependent tables have a row to lose.
  Append("applied");
  // The protocol row goes first and the document second; nothing here deletes from the voice
  // tables directly.
  Exec("DELETE FROM protocol WHERE id = '" + doc_.owner_id + "'");
  Exec("DELETE FROM document WHERE id = '" + doc_.document_id + "'");
  EXPECT_EQ(voice().GetVoiceSession(ctx_, session_).error(), ErrNoRows);
  // Counts both tables as a whole, without a filter on the session, so a single row left in either
  // would make the sum differ from 0.
  EXPECT_EQ(Scalar("SELECT (SELECT count(*) FROM voice_action) + (SELECT count(*) FROM voice_transcript_segment)"),
            "0");
}

}  // namespace
}  // namespace daze::commtest
