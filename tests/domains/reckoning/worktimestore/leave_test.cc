// Tests of the leave statements on a real database: a profile saved again with new ids,
// statement upserts and stale marks, the current year, booking days, the daily sweep.
#include <set>

#include "data/dbx/tx.h"
#include "statements.h"

namespace daze::querytest {
namespace {

using LeaveTest = StatementsTest;

// One save of a profile with one absence and one carryover; returns the ids written.
std::vector<std::string> SaveProfile(const vacationstore::sql::Queries& q, const Context& ctx, const std::string& emp) {
  // The ids go in as profile, absence, carryover, and the test compares two saves by that
  // position. When the profile insert fails the vector stays empty, so the caller's check for
  // three ids stops the test before it indexes.
  std::vector<std::string> written;
  // The delete has to come first: the new profile takes the place of the old one, and nothing
  // below updates a stored row. On the first save there is no profile yet, and the delete must
  // still report no error.
  EXPECT_FALSE(q.DeleteLeaveProfileByEmployee(ctx, emp));
  auto id = q.InsertLeaveProfile(ctx, {.ID = ids::New(),
                                       .EmployeeID = emp,
                                       .Country = "at",
                                       .AgreementRounding = "not-applicable",
                                       .CreatedAt = At(0),
                                       .UpdatedAt = At(0)});
  EXPECT_TRUE(id.ok()) << id.error().message();
  // A function that returns a value can't use the ASSERT macros, so the failure is recorded above
  // and the early return keeps *id from being read when it holds an error.
  if (!id.ok()) return written;
  written.push_back(*id);
  std::string absence = ids::New(), carryover = ids::New();
  // Sort order 3 leaves room below it, so the test can later add an absence with order 1 and see
  // it listed first.
  EXPECT_FALSE(q.InsertLeaveAbsence(ctx, {.ID = absence, .LeaveProfileID = *id, .SortOrder = 3,
                                          .StartsOn = *dbx::NullDate("2025-02-01"), .Reason = "illness"}));
  EXPECT_FALSE(q.InsertLeaveCarryover(ctx, {.ID = carryover, .LeaveProfileID = *id, .SortOrder = 0,
                                            .LeaveYearStartsOn = *dbx::NullDate("2024-01-01"),
                                            .Reason = "not-applicable"}));
  written.push_back(absence);
  written.push_back(carryover);
  return written;
}

TEST_F(LeaveTest, SavingAgainReplacesEveryId) {
  std::string emp = NewEmployee("Huber", "Anna");
  auto first = SaveProfile(vacationQ(), ctx_, emp);
  auto second = SaveProfile(vacationQ(), ctx_, emp);
  // The sizes are asserted before the loop because it reads three elements from both vectors.
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(second.size(), 3u);
  for (size_t i = 0; i < 3; i++) EXPECT_NE(first[i], second[i]);

  auto profile = vacationQ().GetLeaveProfileByEmployee(ctx_, emp);
  ASSERT_TRUE(profile.ok()) << profile.error().message();
  EXPECT_EQ(profile->ID, second[0]);
  EXPECT_EQ(profile->VerjaehrungEinredeWaived, std::nullopt);
  auto absences = vacationQ().ListLeaveAbsences(ctx_, profile->ID);
  ASSERT_TRUE(absences.ok());
  ASSERT_EQ(absences->size(), 1u);
  EXPECT_EQ((*absences)[0].ID, second[1]);
  EXPECT_EQ((*absences)[0].EvidenceSha256, std::nullopt);
  // The count covers the whole table, not one profile. SaveProfile deletes just the profile by
  // employee, so one row after two saves shows that the first save's absence went with its
  // profile. The carryover count shows the same.
  EXPECT_EQ(Scalar("SELECT count(*) FROM leave_absence"), "1");
  EXPECT_EQ(Scalar("SELECT count(*) FROM leave_carryover"), "1");
  auto payouts = vacationQ().ListLeavePayouts(ctx_, profile->ID);
  ASSERT_TRUE(payouts.ok());
  EXPECT_TRUE(payouts->empty());
  auto country = vacationQ().GetLeaveCountryByEmployee(ctx_, emp);
  ASSERT_TRUE(country.ok());
  EXPECT_EQ(*country, "at");

  // Lists follow sort_order, not insertion order.
  ASSERT_FALSE(vacationQ().InsertLeaveAbsence(ctx_, {.ID = ids::New(), .LeaveProfileID = profile->ID, .SortOrder = 1,
                                             .StartsOn = D("2025-05-01"), .Reason = "accident"}));
  // The new absence has sort order 1 and the saved one has 3, so "accident" comes first although
  // it was written later.
  absences = vacationQ().ListLeaveAbsences(ctx_, profile->ID);
  ASSERT_EQ(absences->size(), 2u);
  EXPECT_EQ((*absences)[0].Reason, "accident");

  // A file name without its hash is refused.
  auto bad = vacationQ().InsertLeaveAbsence(ctx_, {.ID = ids::New(), .LeaveProfileID = profile->ID, .SortOrder = 7,
                                           .StartsOn = D("2025-05-01"), .Reason = "illness",
                                           .EvidenceFilename = "a.pdf"});
  // 23514 is PostgreSQL's code for a violated check constraint: the database itself refuses the
  // row, not the code that builds the parameters.
  EXPECT_EQ(SqlState(bad), "23514");

  // Two absences are stored by now, orders 1 and 3; the refused one left no row. Deleting the
  // profile has to remove both, and the country query must then report no row as well, not an
  // empty country.
  ASSERT_FALSE(vacationQ().DeleteLeaveProfileByEmployee(ctx_, emp));
  EXPECT_EQ(vacationQ().GetLeaveProfileByEmployee(ctx_, emp).error(), ErrNoRows);
  EXPECT_EQ(vacationQ().GetLeaveCountryByEmployee(ctx_, emp).error(), ErrNoRows);
  EXPECT_EQ(Scalar("SELECT count(*) FROM leave_absence"), "0");
}

// Builds the smallest statement the tests need. Each call makes a fresh ID, so two statements for
// one employee differ in it, which lets a test see whether an upsert kept the stored id or took
// the new one. Without next_edge the statement has no date on which it falls due.
vacationstore::sql::UpsertVacationStatementParams Statement(const std::string& emp, Date as_of,
                                            std::optional<Date> next_edge = std::nullopt) {
  return {.ID = ids::New(), .EmployeeID = emp, .Country = "at", .ComputedAt = At(0), .AsOf = as_of,
          .NextEdgeOn = next_edge};
}

TEST_F(LeaveTest, StatementUpsertKeepsIdAndFirstStaleMark) {
  std::string emp = NewEmployee("Huber", "Anna");
  auto first = Statement(emp, D("2025-03-01"));
  auto id = vacationQ().UpsertVacationStatement(ctx_, first);
  ASSERT_TRUE(id.ok()) << id.error().message();
  EXPECT_EQ(*id, first.ID);

  // The first mark wins: At(20) must not overwrite At(10), so StaleSince tells since when the
  // statement has been out of date. Marking an employee who has no statement is no error and
  // creates nothing, which the list of stale statements below confirms by naming emp alone.
  ASSERT_FALSE(vacationQ().MarkVacationStatementStale(ctx_, {.MarkedAt = At(10), .EmployeeID = emp}));
  ASSERT_FALSE(vacationQ().MarkVacationStatementStale(ctx_, {.MarkedAt = At(20), .EmployeeID = emp}));
  ASSERT_FALSE(vacationQ().MarkVacationStatementStale(ctx_, {.MarkedAt = At(30), .EmployeeID = ids::New()}));
  auto lock = vacationQ().LockVacationStatement(ctx_, emp);
  ASSERT_TRUE(lock.ok()) << lock.error().message();
  EXPECT_EQ(lock->StaleSince, At(10));
  auto stale = vacationQ().ListStaleVacationStatements(ctx_);
  ASSERT_TRUE(stale.ok());
  EXPECT_EQ(*stale, std::vector<std::string>{emp});

  // A recomputation: the stored id comes back, the mark is cleared.
  auto again = Statement(emp, D("2025-04-01"));
  again.Error = "holidays are unavailable: x";
  // The parameters carry a new ID, but the row for this employee exists, so the upsert updates it
  // and returns the stored ID. Code that writes children must therefore use the returned id; the
  // one it passed in may belong to no row.
  id = vacationQ().UpsertVacationStatement(ctx_, again);
  ASSERT_TRUE(id.ok()) << id.error().message();
  EXPECT_EQ(*id, first.ID);
  auto stored = vacationQ().GetVacationStatementByEmployee(ctx_, emp);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->AsOf, D("2025-04-01"));
  EXPECT_EQ(stored->Error, again.Error);
  EXPECT_EQ(stored->StaleSince, std::nullopt);
  EXPECT_TRUE(vacationQ().ListStaleVacationStatements(ctx_)->empty());

  // The plain insert has no conflict handling, so a second statement for the same employee hits
  // the unique constraint. That constraint is what limits an employee to one statement; the test
  // checks it by name to rule out some other failure.
  auto dup = vacationQ().InsertVacationStatement(
      ctx_, vacationstore::sql::InsertVacationStatementParams{
                .ID = ids::New(), .EmployeeID = emp, .Country = "at", .ComputedAt = At(0), .AsOf = D("2025-01-01")});
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(As<PgError>(dup.error())->constraint, "vacation_statement_employee_id_uq");
}

TEST_F(LeaveTest, ChildrenAndCurrentYear) {
  std::string emp = NewEmployee("Huber", "Anna");
  auto id = vacationQ().UpsertVacationStatement(ctx_, Statement(emp, D("2025-03-01")));
  ASSERT_TRUE(id.ok());
  // Two years started by as_of at the same distance: the higher sort_order wins.
  struct Y {
    int64_t order;
    std::string starts;
    int64_t entitled;
  } years[] = {{0, "2024-03-01", 1}, {1, "2025-03-01", 2}, {2, "2025-03-01", 3}, {3, "2026-01-01", 4}};
  // Holds the id of the year inserted last, the one starting 2026-01-01, and the segment below is
  // attached to it. The entitled days 1 to 4 differ so that a summary shows which year it was
  // taken from.
  std::string year_id;
  for (const Y& y : years) {
    auto r = vacationQ().InsertVacationStatementYear(ctx_, {.ID = ids::New(), .VacationStatementID = *id,
                                                    .SortOrder = y.order, .StartsOn = D(y.starts),
                                                    .Kind = "kalenderjahr", .Basis = "not-applicable",
                                                    .EntitledDaysNum = y.entitled, .EntitledDaysDen = 1,
                                                    .ExpiryNoticeIndex = -1});
    ASSERT_TRUE(r.ok()) << r.error().message();
    year_id = *r;
  }
  ASSERT_FALSE(vacationQ().InsertVacationStatementSegment(
      ctx_, {.ID = ids::New(), .VacationStatementYearID = year_id, .StartsOn = D("2026-01-01"),
             .FractionNum = 1, .FractionDen = 2}));
  ASSERT_FALSE(vacationQ().InsertVacationStatementConversion(
      ctx_, {.ID = ids::New(), .VacationStatementID = *id, .ConvertedOn = D("2025-01-01"), .Basis = "tageserhalt"}));
  // The amount is stored as a fraction, here 100/3 cents, which no whole number of cents could
  // hold exactly. A denominator of zero would make it meaningless, so the next insert expects the
  // check constraint to refuse it.
  ASSERT_FALSE(vacationQ().InsertVacationStatementSettlement(
      ctx_, {.ID = ids::New(), .VacationStatementID = *id, .SettledOn = D("2025-12-31"), .CentsNum = 100,
             .CentsDen = 3}));
  auto bad_den = vacationQ().InsertVacationStatementSettlement(
      ctx_, {.ID = ids::New(), .VacationStatementID = *id, .SettledOn = D("2025-12-31"), .CentsDen = 0});
  EXPECT_EQ(SqlState(bad_den), "23514");

  auto rows = vacationQ().ListVacationStatementSummaries(ctx_, {.Limit = 50, .ViewerSeesAll = 1});
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].EmployeeName, "Anna Huber");
  // With as_of 2025-03-01 the year from 2024 lies a year back and the one from 2026 has not
  // started. Orders 1 and 2 both start on that very day, so the higher order, 2, decides and its 3
  // entitled days appear.
  EXPECT_EQ((*rows)[0].EntitledDaysNum, 3);
  EXPECT_EQ((*rows)[0].YearStartsOn, D("2025-03-01"));

  // All years after as_of: the nearest.
  Exec("UPDATE vacation_statement SET as_of = '2020-01-01'");
  rows = vacationQ().ListVacationStatementSummaries(ctx_, {.Limit = 50, .ViewerSeesAll = 1});
  // Seen from 2020-01-01, the starts lie in 2024, 2025 and 2026. The earliest, 2024-03-01, is
  // nearest, and its year has 1 entitled day.
  EXPECT_EQ((*rows)[0].EntitledDaysNum, 1);

  // The viewer filter: someone else sees nothing, neither does a viewer without id.
  rows = vacationQ().ListVacationStatementSummaries(ctx_, {.Limit = 50, .ViewerSeesAll = 0, .ViewerEmployeeID = ""});
  EXPECT_TRUE(rows->empty());
  EXPECT_EQ(*vacationQ().CountVacationStatements(ctx_, {.ViewerSeesAll = 0, .ViewerEmployeeID = ""}), 0);
  // An employee sees their own statement without the right to see all. The next line shows that
  // the employee filter applies on top of that right: a viewer who sees all still gets 0 for an id
  // that matches nobody.
  EXPECT_EQ(*vacationQ().CountVacationStatements(ctx_, {.ViewerSeesAll = 0, .ViewerEmployeeID = emp}), 1);
  EXPECT_EQ(*vacationQ().CountVacationStatements(ctx_, {.ViewerSeesAll = 1, .EmployeeID = "x"}), 0);

  // A write replaces the children; deleting the statement takes them all.
  ASSERT_FALSE(vacationQ().DeleteVacationStatementYearsByStatement(ctx_, *id));
  ASSERT_FALSE(vacationQ().DeleteVacationStatementConversionsByStatement(ctx_, *id));
  ASSERT_FALSE(vacationQ().DeleteVacationStatementSettlementByStatement(ctx_, *id));
  EXPECT_TRUE(vacationQ().ListVacationStatementYears(ctx_, *id)->empty());
  EXPECT_EQ(Scalar("SELECT count(*) FROM vacation_statement_segment"), "0");
  EXPECT_EQ(vacationQ().GetVacationStatementSettlement(ctx_, *id).error(), ErrNoRows);
  ASSERT_FALSE(vacationQ().DeleteVacationStatementByEmployee(ctx_, emp));
  EXPECT_EQ(vacationQ().GetVacationStatementByEmployee(ctx_, emp).error(), ErrNoRows);
}

TEST_F(LeaveTest, BookingDays) {
  std::string emp = NewEmployee("Huber", "Anna");
  NewTimeDay(emp, "2025-03-03", "urlaub");
  NewTimeDay(emp, "2025-03-04", "urlaub", "requested");
  NewTimeDay(emp, "2025-03-05", "krank");
  std::string deleted = NewTimeDay(emp, "2025-03-06", "urlaub");
  Exec("UPDATE time_day SET deleted_at = now() WHERE id = '" + deleted + "'");
  std::string part = NewTimeDay(emp, "2025-03-07", "urlaub");
  Exec("UPDATE time_day SET absence_start_time = '08:00', absence_end_time = '12:00' WHERE id = '" + part + "'");

  auto rows = vacationQ().ListVacationBookingDays(ctx_, {.EmployeeID = emp, .Kinds = {"urlaub"}});
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  // Five days are stored and two remain. 4 March is only requested, 5 March is another kind and 6
  // March is marked deleted; 3 and 7 March are left, in date order.
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].Day, D("2025-03-03"));
  EXPECT_EQ((*rows)[0].AbsenceStartTime, std::nullopt);
  // The times were written as 08:00 and 12:00 and come back as text with seconds. A day without
  // times, such as 3 March, gives an empty optional, so a partial day can be told from a whole
  // one.
  EXPECT_EQ((*rows)[1].AbsenceStartTime, "08:00:00");
  EXPECT_EQ((*rows)[1].AbsenceEndTime, "12:00:00");
  // An empty list of kinds matches no day; it does not mean every kind.
  EXPECT_TRUE(vacationQ().ListVacationBookingDays(ctx_, {.EmployeeID = emp, .Kinds = {}})->empty());
}

// The daily sweep as the leave statement store runs it: due, missing and
// stale statements, each employee in its own transaction, and the run mark
// recorded only when every employee succeeded.
int Sweep(const vacationstore::sql::Queries& q, dbx::Pool& pool, const Context& ctx, SysTime now, const std::string& failing) {
  // The window starts here when no run has been recorded, early enough to pick up edges that
  // passed long ago.
  SysTime from = *dbx::NullDate("2000-01-01");
  auto ran = q.GetVacationSweepRanAt(ctx);
  if (ran.ok() && *ran) from = **ran - std::chrono::hours(24);
  // Both ends get a day of slack and are cut to whole days. With a mark of 2025-06-10 and now at
  // 2025-06-20, the window runs from 2025-06-09 to 2025-06-21.
  auto due = q.ListVacationStatementsDue(ctx, {.FromOn = std::chrono::floor<std::chrono::days>(from),
                                               .ToOn = std::chrono::floor<std::chrono::days>(now + std::chrono::hours(24))});
  auto missing = q.ListEmployeesWithoutVacationStatement(ctx);
  auto stale = q.ListStaleVacationStatements(ctx);
  EXPECT_TRUE(due.ok() && missing.ok() && stale.ok());
  // One employee can be in several lists. The id is entered before the work starts, so an employee
  // is tried once per sweep, even after a failure.
  std::set<std::string> seen;
  int done = 0;
  bool failed = false;
  for (const auto* list : {&*due, &*missing, &*stale}) {
    for (const std::string& emp : *list) {
      if (!seen.insert(emp).second) continue;
      Error err = dbx::InTx(ctx, pool, {.name = "test"}, [&](dbx::Tx& tx) -> Error {
        // The writes have to go through qtx, which is bound to the transaction. Writes through q
        // would survive a rollback.
        vacationstore::sql::Queries qtx = q.WithTx(tx);
        // No next edge is given and the upsert clears the stale mark, so an employee written here
        // is neither due nor stale in the next sweep.
        auto id = qtx.UpsertVacationStatement(
            ctx, {.ID = ids::New(), .EmployeeID = emp, .Country = "at", .ComputedAt = now, .AsOf = *dbx::NullDate("2025-06-01")});
        if (!id.ok()) return id.error();
        // The upsert keeps the row and with it the years of the previous computation. They must go
        // before the new year is inserted, or both sets would be stored.
        DAZE_RETURN_IF_ERROR(qtx.DeleteVacationStatementYearsByStatement(ctx, *id));
        // The failing employee's year breaks a check.
        auto y = qtx.InsertVacationStatementYear(
            ctx, {.ID = ids::New(), .VacationStatementID = *id, .SortOrder = emp == failing ? -1 : 0,
                  .StartsOn = *dbx::NullDate("2025-01-01"), .Kind = "kalenderjahr", .Basis = "not-applicable"});
        // Returning the error rolls back the whole transaction, so the employee keeps the old
        // statement and its years instead of a half-written one.
        return y.ok() ? Error() : y.error();
      });
      if (err) failed = true; else done++;
    }
  }
  // After a failure the mark stays where it was, so the next window opens at the same day and
  // finds the failed employee again. Moving it could leave that employee's edge behind the new
  // window.
  if (!failed) {
    EXPECT_FALSE(orgsettings::StampSweep(ctx, pool, orgsettings::Sweep::Vacation, now));
  }
  return done;
}

TEST_F(LeaveTest, SweepWindowAndMark) {
  EXPECT_EQ(vacationQ().GetVacationSweepRanAt(ctx_).error(), ErrNoRows);
  std::string a = NewEmployee("A"), b = NewEmployee("B"), c = NewEmployee("C"), d = NewEmployee("D");
  SysTime run = D("2025-06-10");
  // Due at both ends of the window (the day before the recorded run, the day after now).
  ASSERT_TRUE(vacationQ().UpsertVacationStatement(ctx_, Statement(a, D("2025-01-01"), D("2025-06-09"))).ok());
  ASSERT_TRUE(vacationQ().UpsertVacationStatement(ctx_, Statement(b, D("2025-01-01"), D("2025-06-21"))).ok());
  // c lies one day before the window and d, below, one day after it, so a bound that is off by a
  // day would show up in the list.
  ASSERT_TRUE(vacationQ().UpsertVacationStatement(ctx_, Statement(c, D("2025-01-01"), D("2025-06-08"))).ok());
  ASSERT_TRUE(vacationQ().UpsertVacationStatement(ctx_, Statement(d, D("2025-01-01"), D("2025-06-22"))).ok());
  ASSERT_FALSE(orgsettings::StampSweep(ctx_, q().db(), orgsettings::Sweep::Vacation, run));
  auto due = vacationQ().ListVacationStatementsDue(ctx_, {.FromOn = D("2025-06-09"), .ToOn = D("2025-06-21")});
  ASSERT_TRUE(due.ok()) << due.error().message();
  // The ids are generated, so which of a and b sorts first is unknown; the list comes back ordered
  // by id.
  std::vector<std::string> want = {std::min(a, b), std::max(a, b)};
  EXPECT_EQ(*due, want);

  // A profile without statement, also due and stale at once: recomputed once.
  std::string e = NewEmployee("E");
  ASSERT_TRUE(vacationQ().InsertLeaveProfile(ctx_, {.ID = ids::New(), .EmployeeID = e, .Country = "de",
                                            .AgreementRounding = "keine", .CreatedAt = At(0), .UpdatedAt = At(0)})
                  .ok());
  ASSERT_TRUE(vacationQ().InsertLeaveProfile(ctx_, {.ID = ids::New(), .EmployeeID = a, .Country = "at",
                                            .AgreementRounding = "keine", .CreatedAt = At(0), .UpdatedAt = At(0)})
                  .ok());
  ASSERT_FALSE(vacationQ().MarkVacationStatementStale(ctx_, {.MarkedAt = At(1), .EmployeeID = a}));
  auto missing = vacationQ().ListEmployeesWithoutVacationStatement(ctx_);
  EXPECT_EQ(*missing, std::vector<std::string>{e});

  // One employee fails: the others are written, the mark stays.
  SysTime now = D("2025-06-20");
  // Due are a and b, missing is e, stale is a again. The second a is skipped and b fails on its
  // negative sort order, which leaves two successes.
  EXPECT_EQ(Sweep(vacationQ(), *pool_, ctx_, now, b), 2);  // a and e
  EXPECT_EQ(**vacationQ().GetVacationSweepRanAt(ctx_), run);
  // The upsert for b had already run with now as its time when the year failed. The old ComputedAt
  // shows that it was rolled back.
  EXPECT_EQ(vacationQ().GetVacationStatementByEmployee(ctx_, b)->ComputedAt, At(0));
  // Next time every employee succeeds and the mark moves on.
  EXPECT_EQ(Sweep(vacationQ(), *pool_, ctx_, now, ""), 1);
  // Only b was left to do: a has lost its edge and its mark, and e has a statement by now. With no
  // failure the mark may move.
  EXPECT_EQ(**vacationQ().GetVacationSweepRanAt(ctx_), now);
  // The mark's upsert left the other settings alone.
  EXPECT_EQ(Scalar("SELECT mcp_enabled FROM setting"), "f");
}

}  // namespace
}  // namespace daze::querytest
