// Tests of the time day statements on a real database: closed periods freezing days,
// bulk documents all or nothing, round trips, approval, version bumps, who sees what.
#include "time_fixture.h"

namespace daze::querytest {
namespace {

using TimeDayTest = TimeTest;

// Follows one day inside January and one outside it, before and after the January settlement
// closes. The same update that succeeds under the draft must fail once the settlement is closed.
TEST_F(TimeDayTest, ClosedPeriodFreezesUpdatesEvenWithoutAMove) {
  recordstore::TimeDay day = NewDay(Day(2026, 1, 15));
  recordstore::TimeDay outside = NewDay(Day(2026, 2, 3));
  auto s = NewDraft(Day(2026, 1, 1), Day(2026, 1, 31));
  ASSERT_TRUE(s.ok()) << s.error().message();

  // Rewrites a day with a new note and the given date, keeping its other values. The row passed in
  // also supplies the expected version, so callers must hand over the latest copy they have read.
  auto update = [&](const recordstore::TimeDay& d, Date to) {
    return recordQ().UpdateTimeDay(ctx_, {.ID = d.ID,
                                          .EmployeeID = d.EmployeeID,
                                          .Day = to,
                                          .Kind = d.Kind,
                                          .Note = "changed",
                                          .UpdatedAt = At(40),
                                          .Approval = d.Approval,
                                          .ExpectedUpdatedAt = d.UpdatedAt});
  };
  // A draft does not freeze.
  auto open = update(day, day.Day);
  ASSERT_TRUE(open.ok()) << open.error().message();
  // The successful update changed the version token. Without taking over the new row, the next
  // update would carry an outdated token, and its failure would not prove that the settlement
  // froze the day.
  day = *open;
  ASSERT_TRUE(Close(s->ID).ok());

  auto frozen = update(day, day.Day);
  ASSERT_FALSE(frozen.ok());
  // 23514 is the code for a check violation. The date is unchanged and only the note differs, so
  // the refusal does not depend on a move.
  EXPECT_EQ(SqlState(frozen.error()), "23514");
  EXPECT_EQ(Constraint(frozen.error()), "time_day_settled_ck");
  // The message must name the day and the whole period, since that is what tells a reader which
  // settlement is in the way.
  EXPECT_NE(frozen.error().message().find("day 2026-01-15 is settled in the settlement for 2026-01-01 to 2026-01-31"),
            std::string::npos)
      << frozen.error().message();
  // Moving an open day into the closed period is refused; creating one there too.
  auto moved = update(outside, Day(2026, 1, 20));
  EXPECT_EQ(Constraint(moved.error()), "time_day_settled_ck");
  auto created = recordQ().CreateTimeDay(ctx_, {.ID = ids::New(),
                                                .EmployeeID = emp_,
                                                .Day = Day(2026, 1, 31),
                                                .Kind = "arbeitszeit",
                                                .Approval = "approved",
                                                .CreatedAt = At(50),
                                                .UpdatedAt = At(50)});
  // January 31 is the last day of the period, so this also shows that the end date itself is
  // frozen.
  EXPECT_EQ(Constraint(created.error()), "time_day_settled_ck");

  // The guard query names the settlement for settled pairs only; a repeated pair comes twice.
  std::string pairs = R"([{"employee_id":")" + emp_ + R"(","day":"2026-01-31"},{"employee_id":")" + emp_ +
                      R"(","day":"2026-02-01"},{"employee_id":")" + emp_ + R"(","day":"2026-01-15"}])";
  auto settled = guardQ().ListClosedTimeSettlementsForDays(ctx_, pairs);
  ASSERT_TRUE(settled.ok()) << settled.error().message();
  // February 1 lies outside the period and drops out. The other two come back in date order,
  // although the document names January 31 first.
  ASSERT_EQ(settled->size(), 2u);
  EXPECT_EQ((*settled)[0].Day, Day(2026, 1, 15));
  EXPECT_EQ((*settled)[1].Day, Day(2026, 1, 31));
  EXPECT_EQ((*settled)[0].ID, s->ID);
  EXPECT_EQ((*settled)[0].PeriodEnd, Day(2026, 1, 31));
  // The second object repeats the pair with an additional key. The key must be ignored, and the
  // repeated pair must still produce its own row.
  std::string twice = R"([{"employee_id":")" + emp_ + R"(","day":"2026-01-15"},{"employee_id":")" + emp_ +
                      R"(","day":"2026-01-15","other":1}])";
  auto open_days = recordQ().ListOpenTimeDaysByEmployeeDays(ctx_, twice);
  ASSERT_TRUE(open_days.ok()) << open_days.error().message();
  // January 15 is still returned, twice, although a closed settlement covers its date. This query
  // therefore does not take a closed period alone as a reason to leave a day out.
  EXPECT_EQ(open_days->size(), 2u);
}

// Sends two-day documents in which only the second object is at fault, then one that is valid
// throughout.
TEST_F(TimeDayTest, BulkDocumentIsAllOrNothing) {
  // The kind is passed as a complete piece of JSON, key and trailing comma included, so that a
  // case can leave the key out altogether rather than send a null.
  auto doc = [&](const std::string& second_day, const std::string& kind) {
    auto obj = [&](const std::string& day, const std::string& k) {
      // The object carries a key the statement does not know, which must do no harm, and
      // timestamps finer than the database stores, which the last check relies on.
      return R"({"id":")" + ids::New() + R"(","employee_id":")" + emp_ + R"(","day":")" + day + R"(",)" + k +
             R"("approval":"approved","absence_start_time":null,"absence_end_time":null,"travel_note":null,)"
             R"("note":"n","overtime_carry_minutes":15,"created_at":"2026-03-01T08:00:00.123456789Z",)"
             R"("updated_at":"2026-03-01T08:00:00.123456789Z","updated_by_id":null,"extra":"ignored"})";
    };
    // The first object is valid in every case. An empty table afterwards therefore proves that a
    // good row is not kept when its neighbour fails.
    return "[" + obj("2026-03-02", R"("kind":"arbeitszeit",)") + "," + obj(second_day, kind) + "]";
  };
  // The expected codes are the standard ones: 23505 for a unique violation, 23502 for a null in a
  // required column and 23514 for a failed check.
  struct Case {
    const char* what;
    std::string second_day, kind, sqlstate;
  } cases[] = {
      {"duplicate employee and day", "2026-03-02", R"("kind":"arbeitszeit",)", "23505"},
      {"missing kind", "2026-03-03", "", "23502"},
      {"unknown kind", "2026-03-03", R"("kind":"party",)", "23514"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Error err = recordQ().InsertTimeDays(ctx_, doc(c.second_day, c.kind));
    EXPECT_EQ(SqlState(err), c.sqlstate) << err.message();
    // Checked after every case, because a row left behind on March 2 would make the next document
    // fail as a duplicate and hide the error that case is about.
    EXPECT_EQ(Scalar("SELECT count(*) FROM time_day"), "0");
  }
  // This document uses March 2 again, the date of all the failed attempts, and goes in without a
  // conflict.
  ASSERT_FALSE(recordQ().InsertTimeDays(ctx_, doc("2026-03-03", R"("kind":"krank",)")));
  auto stored = recordQ().GetTimeDayByEmployeeDay(ctx_, {.EmployeeID = emp_, .Day = Day(2026, 3, 3)});
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  EXPECT_EQ(stored->Kind, "krank");
  EXPECT_EQ(stored->OvertimeCarryMinutes, 15);
  EXPECT_EQ(stored->Note, "n");
  // Nine fractional digits are rounded to the microsecond the database keeps.
  EXPECT_EQ(stored->UpdatedAt, *ParseRFC3339("2026-03-01T08:00:00.123457Z"));
}

// The documents the store builds carry every value into the set-based
// statements: what comes back is what went in, absent values as nulls and
// text with quotes, backslashes and umlauts intact.
TEST_F(TimeDayTest, DocumentsRoundTripThroughTheSetBasedStatements) {
  // After C++ escaping, the text holds plain double quotes, one backslash, an umlaut and a real
  // line break, each of which can be damaged when JSON is built or read.
  const std::string odd = "Baustelle \"Nord\" \\ Müller\n2";
  // Sets the optional values so that each has to survive the trip. Times include seconds and
  // instants stop at microseconds, the form in which the database returns them; otherwise the
  // exact comparison below would fail.
  const recordstore::sql::CreateTimeDayParams full{.ID = ids::New(),
                                                   .EmployeeID = emp_,
                                                   .Day = Day(2026, 4, 6),
                                                   .Kind = "urlaub",
                                                   .Approval = "requested",
                                                   .AbsenceStartTime = "07:30:00",
                                                   .AbsenceEndTime = "12:00:00",
                                                   .TravelNote = odd,
                                                   .Note = "n",
                                                   .OvertimeCarryMinutes = 45,
                                                   .CreatedAt = At(10, 123456),
                                                   .UpdatedAt = At(11, 654321),
                                                   .UpdatedByID = emp_};
  // The counterpart with the optional values left out, which must come back absent and not as
  // empty text or zero.
  const recordstore::sql::CreateTimeDayParams bare{.ID = ids::New(),
                                                   .EmployeeID = emp_,
                                                   .Day = Day(2026, 4, 7),
                                                   .Kind = "arbeitszeit",
                                                   .Approval = "approved",
                                                   .CreatedAt = At(10),
                                                   .UpdatedAt = At(10)};
  auto days = recordstore::DaysDocument({full, bare});
  ASSERT_TRUE(days.ok()) << days.error().message();
  // Days go in before entries, because an entry that names an unknown day is refused.
  Error inserted = recordstore::InsertTimeDays(ctx_, q().db(), *days);
  ASSERT_FALSE(inserted) << inserted.message();

  // 22:30 to 00:00 is 90 minutes. Midnight as the end is earlier than the start on the clock, so
  // this also covers a span that reaches the next day.
  const recordstore::sql::InsertTimeEntryParams clocked{.ID = ids::New(),
                                                        .TimeDayID = bare.ID,
                                                        .Minutes = 90,
                                                        .CorrectedMinutes = 80,
                                                        .OvertimeMinutes = 10,
                                                        .Note = odd,
                                                        .StartTime = "22:30:00",
                                                        .EndTime = "00:00:00",
                                                        .SortOrder = 0};
  const recordstore::sql::InsertTimeEntryParams plain{
      .ID = ids::New(), .TimeDayID = bare.ID, .Minutes = 30, .SortOrder = 1};
  auto entries = recordstore::EntriesDocument({clocked, plain});
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  inserted = recordstore::InsertTimeEntries(ctx_, q().db(), *entries);
  ASSERT_FALSE(inserted) << inserted.message();

  // Runs over both days, with the kind in the trace to tell which one failed.
  for (const auto* d : {&full, &bare}) {
    SCOPED_TRACE(d->Kind);
    auto got = recordstore::GetTimeDay(ctx_, q().db(), d->ID);
    ASSERT_TRUE(got.ok()) << got.error().message();
    // The expected row is built from the input and compared as a whole. A field not listed here
    // keeps its default value and must come back with that value, so a column added to the day and
    // filled by the document needs a line here too.
    const recordstore::TimeDay want{.ID = d->ID,
                                    .EmployeeID = d->EmployeeID,
                                    .Day = d->Day,
                                    .Kind = d->Kind,
                                    .Approval = d->Approval,
                                    .AbsenceStartTime = d->AbsenceStartTime,
                                    .AbsenceEndTime = d->AbsenceEndTime,
                                    .TravelNote = d->TravelNote,
                                    .Note = d->Note,
                                    .OvertimeCarryMinutes = d->OvertimeCarryMinutes,
                                    .CreatedAt = d->CreatedAt,
                                    .UpdatedAt = d->UpdatedAt,
                                    .UpdatedByID = d->UpdatedByID};
    EXPECT_EQ(*got, want);
  }
  auto stored = recordstore::ListEntriesByDay(ctx_, q().db(), bare.ID);
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  ASSERT_EQ(stored->size(), 2u);
  // The list comes back by position, so index 0 is the entry with position 0 and index 1 the one
  // with position 1.
  for (size_t i = 0; i < stored->size(); ++i) {
    const auto& e = i == 0 ? clocked : plain;
    SCOPED_TRACE(e.SortOrder);
    // Project, sub-project and activity were never set on either entry, so this also checks that
    // they come back absent.
    EXPECT_EQ((*stored)[i], (recordstore::TimeEntry{.ID = e.ID,
                                                    .TimeDayID = e.TimeDayID,
                                                    .ProjectID = e.ProjectID,
                                                    .SubProjectID = e.SubProjectID,
                                                    .ActivityID = e.ActivityID,
                                                    .StartTime = e.StartTime,
                                                    .EndTime = e.EndTime,
                                                    .SortOrder = e.SortOrder,
                                                    .Minutes = e.Minutes,
                                                    .CorrectedMinutes = e.CorrectedMinutes,
                                                    .OvertimeMinutes = e.OvertimeMinutes,
                                                    .Note = e.Note}));
  }

  // A pair given twice finds its day twice; a date without a day finds none.
  auto pairs = recordstore::PairsDocument(
      {{.EmployeeID = emp_, .Day = "2026-04-06"}, {.EmployeeID = emp_, .Day = "2026-04-06"},
       {.EmployeeID = emp_, .Day = "2026-04-08"}});
  ASSERT_TRUE(pairs.ok()) << pairs.error().message();
  auto open = recordstore::ListOpenTimeDaysByEmployeeDays(ctx_, q().db(), *pairs);
  ASSERT_TRUE(open.ok()) << open.error().message();
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ((*open)[0].ID, full.ID);
  EXPECT_EQ((*open)[1].ID, full.ID);
}

// Sets up four days, of which three each miss one condition for approval: already approved,
// deleted, or stamped with a settlement. Only the day on April 6 meets them all.
TEST_F(TimeDayTest, ApproveChangesOnlyRequestedLiveUnsettledDays) {
  recordstore::TimeDay approved = NewDay(Day(2026, 4, 1), "approved", "urlaub");
  recordstore::TimeDay deleted = NewDay(Day(2026, 4, 2), "requested", "urlaub");
  recordstore::TimeDay settled = NewDay(Day(2026, 4, 3), "requested", "urlaub");
  recordstore::TimeDay requested = NewDay(Day(2026, 4, 6), "requested", "urlaub");
  ASSERT_FALSE(recordQ().DeleteTimeDay(ctx_, {.ID = deleted.ID, .DeletedAt = At(11)}));
  // The period is the single day April 3, so the claim below stamps that day and leaves the other
  // three alone.
  auto s = NewDraft(Day(2026, 4, 3), Day(2026, 4, 3));
  ASSERT_TRUE(s.ok()) << s.error().message();
  // The claim alone ties the day to the settlement. The settlement is still a draft here, so what
  // follows depends on the stamp and not on a closed period.
  ASSERT_FALSE(recordQ().ClaimTimeDaysForSettlement(
      ctx_, {.SettlementID = s->ID, .EmployeeID = emp_, .PeriodStart = Day(2026, 4, 3), .PeriodEnd = Day(2026, 4, 3)}));

  // Three days were created as requested, but the deleted and the stamped one are not counted,
  // which leaves 1.
  EXPECT_EQ(*recordQ().CountRequestedTimeDays(ctx_), 1);
  EXPECT_EQ(*recordQ().CountRequestedQuotaDaysByEmployee(ctx_, {.EmployeeID = emp_, .Kinds = {"urlaub"}}), 1);
  EXPECT_EQ(*recordQ().CountRequestedQuotaDaysByEmployee(ctx_, {.EmployeeID = emp_, .Kinds = {"krank"}}), 0);
  // The settlement close counts requested days whether stamped or not.
  EXPECT_EQ(*timeQ().CountRequestedTimeDaysInPeriod(
                ctx_, {.EmployeeID = emp_, .PeriodStart = Day(2026, 4, 1), .PeriodEnd = Day(2026, 4, 30)}),
            2);

  // All four days and an unknown ID go into one call. IDs that do not qualify are passed over
  // without an error, and the result holds only the days that changed.
  auto changed = recordQ().ApproveTimeDays(
      ctx_,
      {.At = At(60), .UpdatedByID = emp_, .Ids = {approved.ID, deleted.ID, settled.ID, requested.ID, ids::New()}});
  ASSERT_TRUE(changed.ok()) << changed.error().message();
  ASSERT_EQ(changed->size(), 1u);
  EXPECT_EQ((*changed)[0].EmployeeID, emp_);
  EXPECT_EQ((*changed)[0].Kind, "urlaub");
  EXPECT_EQ(recordQ().GetTimeDay(ctx_, requested.ID)->Approval, "approved");
  EXPECT_EQ(recordQ().GetTimeDay(ctx_, requested.ID)->UpdatedAt, At(60));
  EXPECT_EQ(recordQ().GetTimeDay(ctx_, settled.ID)->Approval, "requested");
  // The version token must stay as it was too, so that a skipped day does not look modified to
  // someone holding an earlier copy.
  EXPECT_EQ(recordQ().GetTimeDay(ctx_, settled.ID)->UpdatedAt, At(10));
  EXPECT_EQ(recordQ().GetTimeDay(ctx_, approved.ID)->UpdatedAt, At(10));
  // Read with plain SQL because GetTimeDay does not return deleted days, as the next line
  // confirms.
  EXPECT_EQ(Scalar("SELECT approval FROM time_day WHERE id = '" + deleted.ID + "'"), "requested");
  EXPECT_EQ(recordQ().GetTimeDay(ctx_, deleted.ID).error(), ErrNoRows);
  EXPECT_EQ(*recordQ().CountRequestedTimeDays(ctx_), 0);

  // Absence lists show every live absence, requested or settled.
  auto absences = recordQ().ListAbsenceDays(ctx_, {.FromDay = Day(2026, 4, 1), .ToDay = Day(2026, 4, 6)});
  ASSERT_TRUE(absences.ok()) << absences.error().message();
  // April 1, 3 and 6 are listed and the deleted April 2 is not. April 6 is the end of the range
  // and is included.
  EXPECT_EQ(absences->size(), 3u);
}

// Each step builds on the token left by the one before, so the order of the bumps matters.
TEST_F(TimeDayTest, BumpsMoveTheVersionTokenAndSkipSettledDays) {
  recordstore::TimeDay day = NewDay(Day(2026, 5, 4));
  // An instant that is not later than the stored token still moves it by a microsecond.
  auto bumped = recordQ().BumpOpenTimeDay(ctx_, {.UpdatedAt = day.UpdatedAt, .UpdatedByID = emp_, .ID = day.ID});
  ASSERT_TRUE(bumped.ok()) << bumped.error().message();
  // The given instant equals the stored one. Taking it unchanged would leave the token the same,
  // and a concurrent change could not be noticed.
  EXPECT_EQ(bumped->UpdatedAt, day.UpdatedAt + std::chrono::microseconds(1));
  // The expected token is the one from before the first bump. It no longer matches, so no row is
  // updated, even though At(70) would be a later time.
  auto stale = recordQ().BumpOpenTimeDayExpected(
      ctx_, {.UpdatedAt = At(70), .UpdatedByID = emp_, .ID = day.ID, .ExpectedUpdatedAt = day.UpdatedAt});
  EXPECT_EQ(stale.error(), ErrNoRows);
  auto fresh = recordQ().BumpOpenTimeDayExpected(
      ctx_, {.UpdatedAt = At(70), .UpdatedByID = emp_, .ID = day.ID, .ExpectedUpdatedAt = bumped->UpdatedAt});
  ASSERT_TRUE(fresh.ok()) << fresh.error().message();
  // At(70) is later than the stored token, so it is taken exactly, with no microsecond added.
  EXPECT_EQ(fresh->UpdatedAt, At(70));
  // A later instant in the past (sub-microsecond) is rounded by the database; the token still moves.
  auto sub = recordQ().BumpOpenTimeDay(
      ctx_, {.UpdatedAt = At(70) + std::chrono::nanoseconds(400), .UpdatedByID = emp_, .ID = day.ID});
  ASSERT_TRUE(sub.ok()) << sub.error().message();
  // 400 nanoseconds round down to At(70), the value already stored. The result can only be greater
  // because the comparison is made in a way that still forces a step forward.
  EXPECT_GT(sub->UpdatedAt, At(70));

  auto s = NewDraft(Day(2026, 5, 1), Day(2026, 5, 31));
  ASSERT_TRUE(s.ok());
  // Claiming the day is enough to stop further bumps, although the settlement remains a draft.
  ASSERT_FALSE(recordQ().ClaimTimeDaysForSettlement(
      ctx_,
      {.SettlementID = s->ID, .EmployeeID = emp_, .PeriodStart = Day(2026, 5, 1), .PeriodEnd = Day(2026, 5, 31)}));
  EXPECT_EQ(recordQ().GetTimeDay(ctx_, day.ID)->UpdatedAt, sub->UpdatedAt);  // the claim leaves the token alone
  EXPECT_EQ(recordQ().BumpOpenTimeDay(ctx_, {.UpdatedAt = At(80), .ID = day.ID}).error(), ErrNoRows);
  // Releasing removes the tie to the settlement, and the same bump that found no row a line
  // earlier now succeeds.
  ASSERT_FALSE(recordQ().ReleaseTimeDaysFromSettlement(ctx_, s->ID));
  EXPECT_TRUE(recordQ().BumpOpenTimeDay(ctx_, {.UpdatedAt = At(80), .ID = day.ID}).ok());
}

// The viewer has two live days, the other employee has one, and a deleted day must never appear in
// any count.
TEST_F(TimeDayTest, ViewerSeesOwnDaysUnlessAllowedAll) {
  std::string other = NewEmployee("Other");
  NewDay(Day(2026, 6, 1));
  NewDay(Day(2026, 6, 2));
  NewDay(Day(2026, 6, 2), "approved", "arbeitszeit", other);
  recordstore::TimeDay gone = NewDay(Day(2026, 6, 3));
  ASSERT_FALSE(recordQ().SoftDeleteTimeDays(ctx_, {.At = At(12), .Ids = {gone.ID}}));

  // An absent employee or date means no filter on it. In the second case the viewer asks for
  // another employee without the right to see all and gets 0: the filter narrows what may be seen
  // and does not widen it. In the last case a range of one day, June 2, finds one day for each
  // employee.
  struct Case {
    int64_t sees_all;
    std::optional<std::string> employee;
    std::optional<Date> from, to;
    int64_t count;
  } cases[] = {
      {0, std::nullopt, std::nullopt, std::nullopt, 2},
      {0, other, std::nullopt, std::nullopt, 0},
      {1, other, std::nullopt, std::nullopt, 1},
      {1, std::nullopt, std::nullopt, std::nullopt, 3},
      {1, std::nullopt, Day(2026, 6, 2), Day(2026, 6, 2), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    auto n = recordQ().CountTimeDays(ctx_, {.ViewerSeesAll = c.sees_all,
                                            .ViewerEmployeeID = emp_,
                                            .EmployeeID = c.employee,
                                            .FromDay = c.from,
                                            .ToDay = c.to});
    ASSERT_TRUE(n.ok()) << n.error().message();
    EXPECT_EQ(*n, c.count);
    // The limit of 10 is above the largest expected count of 3, so the page size must equal the
    // total.
    auto rows = recordQ().ListTimeDays(ctx_, {.Limit = 10,
                                              .Offset = 0,
                                              .ViewerSeesAll = c.sees_all,
                                              .ViewerEmployeeID = emp_,
                                              .EmployeeID = c.employee,
                                              .FromDay = c.from,
                                              .ToDay = c.to});
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    EXPECT_EQ(static_cast<int64_t>(rows->size()), c.count);
  }
  auto all = recordQ().ListTimeDays(ctx_, {.Limit = 10, .Offset = 0, .ViewerSeesAll = 1, .ViewerEmployeeID = emp_});
  // Later days come first, and days on the same date are ordered by employee ID. The two IDs are
  // compared with each other because their order is not fixed by the test.
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].Day, Day(2026, 6, 2));
  EXPECT_LT((*all)[0].EmployeeID, (*all)[1].EmployeeID);
  EXPECT_EQ((*all)[2].Day, Day(2026, 6, 1));
  // The right to see everything does not extend to deleted days.
  EXPECT_EQ(*recordQ().CanViewTimeDay(ctx_, {.ID = gone.ID, .ViewerSeesAll = 1, .ViewerEmployeeID = emp_}), 0);
  // A removed day does not block a new one on its date.
  NewDay(Day(2026, 6, 3));
}

}  // namespace
}  // namespace daze::querytest
