// Tests of time entries and settlements on a real database: positions, spans across
// midnight, bulk entries, activity defaults, corrections and overlaps, drafts and lists.
#include "time_fixture.h"

namespace daze::querytest {
namespace {

using EntryTest = TimeTest;
using SettlementTest = TimeTest;

// Each call takes a fresh ID, so the same day, position and minutes can be inserted again without
// colliding on the ID. Start and end stay unset unless a test fills them in before the insert.
recordstore::sql::InsertTimeEntryParams Entry(const std::string& day, int64_t sort, int64_t minutes) {
  return {.ID = ids::New(), .TimeDayID = day, .Minutes = minutes, .SortOrder = sort};
}

// Works through one day in sequence: fill positions 0 to 2, delete the middle one, then add a
// night shift and an empty span. The later list counts depend on exactly these steps, so an added
// insert shifts them.
TEST_F(EntryTest, PositionsAreNotClosedUpAndSpansMayCrossMidnight) {
  recordstore::TimeDay day = NewDay(Day(2026, 7, 1));
  EXPECT_EQ(*recordQ().NextTimeEntrySortOrder(ctx_, day.ID), 0);
  std::vector<std::string> entries;
  for (int i = 0; i < 3; i++) {
    // The next position is read again for every insert, because each stored entry moves it on by
    // one.
    auto e = recordQ().InsertTimeEntry(ctx_, Entry(day.ID, *recordQ().NextTimeEntrySortOrder(ctx_, day.ID), 60));
    ASSERT_TRUE(e.ok()) << e.error().message();
    EXPECT_EQ(e->SortOrder, i);
    entries.push_back(e->ID);
  }
  // The statement returns an Error that tests true on failure, so ASSERT_FALSE here means the
  // delete went through.
  ASSERT_FALSE(recordQ().DeleteTimeEntry(ctx_, entries[1]));
  // Positions 0 and 2 remain. The answer is 3, not the remaining count of 2, which would collide
  // with the entry already at position 2.
  EXPECT_EQ(*recordQ().NextTimeEntrySortOrder(ctx_, day.ID), 3);

  // 22:00 to 06:00 is eight hours, hence 480 minutes. An end earlier than the start is read as the
  // next morning and must be accepted.
  auto night = Entry(day.ID, 3, 480);
  night.StartTime = "22:00";
  night.EndTime = "06:00";
  auto stored = recordQ().InsertTimeEntry(ctx_, night);
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  // Times are written as hours and minutes but come back with seconds, so a comparison with the
  // input text would fail.
  EXPECT_EQ(stored->StartTime, "22:00:00");
  EXPECT_EQ(stored->EndTime, "06:00:00");
  // Equal start and end are refused, even with zero minutes to match. Checking the constraint name
  // proves that the span rule refused the row and not some other error.
  auto empty = Entry(day.ID, 4, 0);
  empty.StartTime = "08:00";
  empty.EndTime = "08:00";
  auto refused = recordQ().InsertTimeEntry(ctx_, empty);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(Constraint(refused.error()), "time_entry_span_ck");

  auto listed = recordQ().ListEntriesByDay(ctx_, day.ID);
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  // Positions 0, 2 and 3 are left: three entries less the deleted one, plus the night shift. The
  // refused entry stored nothing, and index 1 holds position 2 because the gap stays open.
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[1].SortOrder, 2);
  // A soft-deleted day hides its entries from the day list, not from the single read.
  ASSERT_FALSE(recordQ().DeleteTimeDay(ctx_, {.ID = day.ID, .DeletedAt = At(90)}));
  EXPECT_TRUE(recordQ().ListEntriesByDay(ctx_, day.ID)->empty());
  EXPECT_TRUE(recordQ().GetTimeEntry(ctx_, entries[0]).ok());
}

// Both activities get the same number of bookings on each of two days, so the defaults can only be
// decided by the tie rules.
TEST_F(EntryTest, BulkEntriesAndActivityDefaults) {
  // The conflict clause lets the setup work whether or not these groups are already in the
  // database.
  Exec("INSERT INTO lookup_group (code, name) VALUES ('activity', 'Activities'), ('other', 'Other') "
       "ON CONFLICT (code) DO NOTHING");
  Exec("INSERT INTO lookup_value (id, group_code, name) VALUES ('foreign', 'other', 'Elsewhere')");
  // The inactive activity has the lower position on purpose: the checks below expect it to exist,
  // to win the tie and to be the last one used, so being inactive excludes it from none of them.
  Exec("INSERT INTO lookup_value (id, group_code, name, sort_order, is_active) VALUES "
       "('act-b', 'activity', 'Bauen', 2, true), ('act-a', 'activity', 'Abbruch', 1, false)");
  std::string project = ids::New();
  Exec("INSERT INTO project (id, number, name, created_at, updated_at) VALUES ('" + project +
       "', 'P-1', 'Haus', now(), now())");
  EXPECT_EQ(*recordQ().ExistsActivity(ctx_, "act-a"), 1);
  EXPECT_EQ(*recordQ().ExistsActivity(ctx_, "nope"), 0);
  // This value exists in the lookup table but under another group, so the check must compare the
  // group as well as the ID.
  EXPECT_EQ(*recordQ().ExistsActivity(ctx_, "foreign"), 0);

  recordstore::TimeDay d1 = NewDay(Day(2026, 8, 3));
  recordstore::TimeDay d2 = NewDay(Day(2026, 8, 4));
  // Builds one entry object as raw JSON text. The arguments are pasted in unescaped, so they must
  // not contain quotes or backslashes.
  auto obj = [&](const std::string& day, int sort, const std::string& act) {
    return R"({"id":")" + ids::New() + R"(","time_day_id":")" + day + R"(","project_id":")" + project +
           R"(","sub_project_id":null,"activity_id":")" + act + R"(","start_time":"07:00","end_time":"09:00",)" +
           R"("sort_order":)" + std::to_string(sort) + R"(,"minutes":120,"corrected_minutes":null,)" +
           R"("overtime_minutes":null,"note":null})";
  };
  // An unknown day fails the whole document.
  Error bad = recordQ().InsertTimeEntries(ctx_, "[" + obj(d1.ID, 0, "act-b") + "," + obj(ids::New(), 0, "act-b") + "]");
  // SQLSTATE 23503 is a foreign key violation. The first object was valid on its own, so the zero
  // count below shows that it was rolled back with the second.
  EXPECT_EQ(SqlState(bad), "23503");
  EXPECT_EQ(Scalar("SELECT count(*) FROM time_entry"), "0");
  ASSERT_FALSE(recordQ().InsertTimeEntries(ctx_, "[" + obj(d1.ID, 0, "act-b") + "," + obj(d1.ID, 1, "act-a") + "," +
                                                     obj(d2.ID, 0, "act-b") + "," + obj(d2.ID, 1, "act-a") + "]"));
  // Two of each: the lower lookup position wins the tie.
  auto most = recordQ().GetMostBookedActivityForEmployee(ctx_, emp_);
  ASSERT_TRUE(most.ok()) << most.error().message();
  EXPECT_EQ(most->ActivityID, "act-a");
  EXPECT_EQ(most->ActivityName, "Abbruch");

  // Latest day, then the highest position.
  auto last = recordQ().ListLastActivityPerProjectForEmployee(
      ctx_, {.EmployeeID = emp_, .Since = Day(2026, 1, 1), .ProjectIds = {project, ids::New()}});
  ASSERT_TRUE(last.ok()) << last.error().message();
  // The second project ID has no bookings and gives no row. For the real project, August 4 beats
  // August 3, and position 1 on that day is act-a.
  ASSERT_EQ(last->size(), 1u);
  EXPECT_EQ((*last)[0].ProjectID, project);
  EXPECT_EQ((*last)[0].ActivityID, "act-a");
  EXPECT_TRUE(recordQ()
                  .ListLastActivityPerProjectForEmployee(
                      ctx_, {.EmployeeID = emp_, .Since = Day(2026, 8, 5), .ProjectIds = {project}})
                  ->empty());

  auto facts = timeQ().ListTimeSettlementFacts(
      ctx_, {.EmployeeID = emp_, .PeriodStart = Day(2026, 8, 1), .PeriodEnd = Day(2026, 8, 31)});
  ASSERT_TRUE(facts.ok()) << facts.error().message();
  // One row for each of the two days, and each day sums its two entries: 120 + 120 = 240.
  ASSERT_EQ(facts->size(), 2u);
  EXPECT_EQ((*facts)[0].RecordedMinutes, 240);
}

// Walks through a correction in the order it has to happen: close the original, draft the
// correction, supersede the original, close the correction. Closing the correction one step
// earlier is tried as well and must fail.
TEST_F(SettlementTest, CorrectionOverlapsUntilTheCorrectedIsSuperseded) {
  auto jan = NewDraft(Day(2026, 1, 1), Day(2026, 1, 31));
  ASSERT_TRUE(jan.ok()) << jan.error().message();
  // A second current settlement sharing a day is refused.
  auto clash = NewDraft(Day(2026, 1, 31), Day(2026, 2, 28));
  // Both periods include January 31. Period ends are inclusive, so one shared day is already an
  // overlap.
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(Constraint(clash.error()), "time_settlement_no_overlap_ck");
  auto closed = Close(jan->ID, 120);
  ASSERT_TRUE(closed.ok()) << closed.error().message();
  EXPECT_EQ(closed->Status, "closed");
  EXPECT_EQ(closed->UpdatedAt, At(30));
  EXPECT_EQ(closed->ClosedByID, emp_);
  // Closing works on a draft only. The second attempt matches no row, and the delete below
  // likewise removes nothing.
  EXPECT_EQ(Close(jan->ID).error(), ErrNoRows);
  EXPECT_EQ(*timeQ().DeleteTimeSettlement(ctx_, jan->ID), 0);

  // The third argument names the settlement being corrected. With it, a draft may cover the very
  // dates on which an ordinary draft was refused above.
  auto fix = NewDraft(Day(2026, 1, 1), Day(2026, 1, 31), jan->ID);
  ASSERT_TRUE(fix.ok()) << fix.error().message();

  // The closed settlement wins the tie on the same period end.
  auto prev = timeQ().GetPreviousTimeSettlement(ctx_, {.EmployeeID = emp_, .PeriodStart = Day(2026, 2, 1)});
  ASSERT_TRUE(prev.ok()) << prev.error().message();
  EXPECT_EQ(prev->ID, jan->ID);
  EXPECT_EQ(prev->ClosingBalanceMinutes, 120);
  // A previous settlement must end before the given start. January 31 is the last day of both
  // settlements here, so neither qualifies.
  EXPECT_EQ(timeQ().GetPreviousTimeSettlement(ctx_, {.EmployeeID = emp_, .PeriodStart = Day(2026, 1, 31)}).error(),
            ErrNoRows);

  // The exemption from the overlap rule holds only while the correction is a draft. Closing it now
  // would leave two closed settlements for January, which the database refuses with 23P01, an
  // exclusion violation.
  auto early = Close(fix->ID);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(SqlState(early.error()), "23P01");
  EXPECT_EQ(Constraint(early.error()), "time_settlement_no_overlap_ck");

  // Superseding the original first takes it out of the overlap check, and only then can the
  // correction close.
  ASSERT_FALSE(timeQ().SupersedeTimeSettlement(ctx_, {.ID = jan->ID, .UpdatedAt = At(35), .UpdatedByID = emp_}));
  auto later = Close(fix->ID, 150);
  ASSERT_TRUE(later.ok()) << later.error().message();
  EXPECT_EQ(timeQ().GetTimeSettlement(ctx_, jan->ID)->Status, "superseded");
  prev = timeQ().GetPreviousTimeSettlement(ctx_, {.EmployeeID = emp_, .PeriodStart = Day(2026, 2, 1)});
  ASSERT_TRUE(prev.ok());
  // The period end is still the same for both, but the superseded original no longer counts, so
  // the correction now supplies the balance.
  EXPECT_EQ(prev->ID, fix->ID);
  // Both settlements end after 2025-12-31, yet the count is 0: the one passed as ID is left out,
  // and the superseded one is not counted.
  EXPECT_EQ(
      *timeQ().CountLaterTimeSettlements(ctx_, {.EmployeeID = emp_, .ID = fix->ID, .PeriodEnd = Day(2025, 12, 31)}), 0);
}

TEST_F(SettlementTest, DraftFiguresListsAndDeletion) {
  auto dec = NewDraft(Day(2025, 12, 1), Day(2026, 1, 31));
  ASSERT_TRUE(dec.ok()) << dec.error().message();
  auto feb = NewDraft(Day(2026, 2, 1), Day(2026, 2, 28));
  ASSERT_TRUE(feb.ok()) << feb.error().message();
  // February ends after January 31 and is counted although it is still a draft.
  EXPECT_EQ(*timeQ().CountLaterTimeSettlements(ctx_, {.EmployeeID = emp_, .ID = dec->ID, .PeriodEnd = dec->PeriodEnd}),
            1);

  auto upd = timeQ().UpdateTimeSettlementDraft(ctx_, {.ID = feb->ID,
                                                      .OpeningBalanceMinutes = 5,
                                                      .AgreedJson = R"({"lines":[]})",
                                                      .EarnedMinutes = -30,
                                                      .PayoutMinutes = 10,
                                                      .LieuMinutes = 20,
                                                      .Note = "ok",
                                                      .UpdatedAt = At(40)});
  ASSERT_TRUE(upd.ok()) << upd.error().message();
  EXPECT_EQ(upd->EarnedMinutes, -30);
  // The database stores the document in its own form and writes a space after the colon, so the
  // text differs from what was sent.
  EXPECT_EQ(upd->AgreedJson, R"({"lines": []})");
  auto refreshed =
      timeQ().RefreshTimeSettlementProposal(ctx_, {.ID = feb->ID, .ProposedJson = "[1]", .UpdatedAt = At(41)});
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().message();
  EXPECT_EQ(refreshed->ProposedJson, "[1]");

  // A period across New Year belongs to both years.
  for (int year : {2025, 2026}) {
    auto n = timeQ().CountTimeSettlements(
        ctx_, {.ViewerSeesAll = 0, .ViewerEmployeeID = emp_, .FromDay = Day(year, 1, 1), .ToDay = Day(year, 12, 31)});
    // The December settlement runs to January 31, so 2025 finds it alone, while 2026 finds it
    // together with February.
    EXPECT_EQ(*n, year == 2025 ? 1 : 2);
  }
  auto page = timeQ().ListTimeSettlements(ctx_, {.Limit = 10, .Offset = 0, .ViewerSeesAll = 1, .ViewerEmployeeID = ""});
  ASSERT_TRUE(page.ok()) << page.error().message();
  ASSERT_EQ(page->size(), 2u);
  // The later period is listed first.
  EXPECT_EQ((*page)[0].ID, feb->ID);
  EXPECT_EQ(*timeQ().CanViewTimeSettlement(ctx_, {.ID = feb->ID, .ViewerSeesAll = 0, .ViewerEmployeeID = ids::New()}),
            0);

  // A draft can be deleted, unlike the closed settlement in the test above. The update that
  // follows finds no row and reports that instead of succeeding silently.
  EXPECT_EQ(*timeQ().DeleteTimeSettlement(ctx_, feb->ID), 1);
  EXPECT_EQ(timeQ().UpdateTimeSettlementDraft(ctx_, {.ID = feb->ID, .UpdatedAt = At(42)}).error(), ErrNoRows);
}

}  // namespace
}  // namespace daze::querytest
