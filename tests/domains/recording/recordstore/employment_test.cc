// Tests of employment periods and flextime agreements on a real database: day minutes
// capped, replacement and reads for many employees, the longest day fitting the frame.
#include "domains/staff/staffstore/sql/queries.h"
#include "time_fixture.h"

namespace daze::querytest {
namespace {

// Employment periods and flextime agreements, their writes and reads, are
// the staff store's.
class EmploymentTest : public TimeTest {
 protected:
  // Gives a query object over the pool rather than over a transaction, so a refused insert does
  // not block the statements that follow it in a test.
  staffstore::sql::Queries staffq() { return staffstore::sql::Queries(*pool_); }
};

// A valid full-time period for tests to alter: five days of 480 minutes make the 2400 of the
// reference week. Without an end date the period stays open.
staffstore::sql::InsertEmploymentPeriodParams Period(const std::string& employee, Date from, std::optional<Date> to) {
  return {.ID = ids::New(),
          .EmployeeID = employee,
          .StartsOn = from,
          .EndsOn = to,
          .MinutesMon = 480,
          .MinutesTue = 480,
          .MinutesWed = 480,
          .MinutesThu = 480,
          .MinutesFri = 480,
          .MinutesSat = 0,
          .MinutesSun = 0,
          .ReferenceMinutesPerWeek = 2400,
          .HoursDeductionAgreed = false,
          .Reduction = "not-applicable",
          .WorkloadPercent = 100,
          .CreatedAt = At(1),
          .UpdatedAt = At(1)};
}

TEST_F(EmploymentTest, DayMinutesAreCappedAtOneDay) {
  // The last allowed value and the first refused one: 24 hours are 1440 minutes.
  for (int64_t minutes : {1440, 1441}) {
    SCOPED_TRACE(minutes);
    std::string emp = NewEmployee("Limit" + std::to_string(minutes));
    auto p = Period(emp, Day(2026, 1, 1), std::nullopt);
    // Sunday is raised while the other days keep their values, so the refusal must come from this
    // one column.
    p.MinutesSun = minutes;
    auto id = staffq().InsertEmploymentPeriod(ctx_, p);
    // After the refusal the period is stored again with a free Sunday, because the cycle week and
    // the recorded day below need the id of an existing period.
    if (minutes == 1441) {
      ASSERT_FALSE(id.ok());
      EXPECT_EQ(Constraint(id.error()), "employment_period_minutes_max_ck");
      p.MinutesSun = 0;
      id = staffq().InsertEmploymentPeriod(ctx_, p);
    }
    ASSERT_TRUE(id.ok()) << id.error().message();
    Error week = staffq().InsertEmploymentPeriodCycleWeek(
        ctx_, {.ID = ids::New(), .EmploymentPeriodID = *id, .SortOrder = 1, .MinutesSat = minutes});
    // The recorded day, 1 June 2025, lies before the period's start in 2026. With 1440 minutes it
    // is accepted all the same, so such days need not fall inside their period.
    Error day = staffq().InsertEmploymentPeriodRecordedDay(
        ctx_, {.ID = ids::New(), .EmploymentPeriodID = *id, .Day = Day(2025, 6, 1), .Minutes = minutes});
    if (minutes == 1440) {
      EXPECT_FALSE(week) << week.message();
      EXPECT_FALSE(day) << day.message();
    } else {
      // Each of the three tables has a limit of its own under its own name. Changing the cap means
      // changing all three.
      EXPECT_EQ(Constraint(week), "employment_period_cycle_week_minutes_max_ck");
      EXPECT_EQ(Constraint(day), "employment_period_recorded_day_minutes_max_ck");
    }
  }
}

TEST_F(EmploymentTest, ReplaceAndReadForManyEmployees) {
  std::string other = NewEmployee("Other");
  auto first = staffq().InsertEmploymentPeriod(ctx_, Period(emp_, Day(2025, 1, 1), Day(2025, 12, 31)));
  ASSERT_TRUE(first.ok()) << first.error().message();
  // Sharing the last day of the first period is an overlap; the day after is not.
  auto overlap = staffq().InsertEmploymentPeriod(ctx_, Period(emp_, Day(2025, 12, 31), std::nullopt));
  ASSERT_FALSE(overlap.ok());
  // PostgreSQL's code for a violated exclusion constraint: the database itself refuses the
  // overlap, so no check in the calling code is needed for it.
  EXPECT_EQ(SqlState(overlap.error()), "23P01");
  auto second = staffq().InsertEmploymentPeriod(ctx_, Period(emp_, Day(2026, 1, 1), std::nullopt));
  ASSERT_TRUE(second.ok()) << second.error().message();
  // Runs at the same time as both periods of the first employee and is still accepted, since
  // overlaps count per employee.
  ASSERT_TRUE(staffq().InsertEmploymentPeriod(ctx_, Period(other, Day(2025, 6, 1), std::nullopt)).ok());
  // Inserted in reverse, so a read that returned rows in insertion order would fail the check on
  // SortOrder below. The minutes follow the order number: 100 for week 1, 200 for week 2.
  for (int i = 2; i >= 1; i--)
    ASSERT_FALSE(staffq().InsertEmploymentPeriodCycleWeek(
        ctx_, {.ID = ids::New(), .EmploymentPeriodID = *second, .SortOrder = i, .MinutesMon = 100 * i}));
  // Hangs on the first period while the weeks hang on the second, so the reads by employee have to
  // gather children across periods.
  ASSERT_FALSE(staffq().InsertEmploymentPeriodRecordedDay(
      ctx_, {.ID = ids::New(), .EmploymentPeriodID = *first, .Day = Day(2025, 3, 3), .Minutes = 90}));

  auto mine = staffq().ListEmploymentPeriodsByEmployee(ctx_, emp_);
  ASSERT_TRUE(mine.ok()) << mine.error().message();
  ASSERT_EQ(mine->size(), 2u);
  EXPECT_EQ((*mine)[0].ID, *first);
  EXPECT_EQ((*mine)[0].EndsOn, Day(2025, 12, 31));
  EXPECT_EQ((*mine)[1].EndsOn, std::nullopt);
  EXPECT_EQ((*mine)[1].Reduction, "not-applicable");

  auto both = staffq().ListEmploymentPeriodsByEmployees(ctx_, {emp_, other});
  ASSERT_TRUE(both.ok()) << both.error().message();
  // Two periods of the first employee and one of the other.
  EXPECT_EQ(both->size(), 3u);
  auto weeks = staffq().ListEmploymentPeriodCycleWeeksByEmployees(ctx_, {emp_});
  ASSERT_TRUE(weeks.ok()) << weeks.error().message();
  ASSERT_EQ(weeks->size(), 2u);
  EXPECT_EQ((*weeks)[0].SortOrder, 1);
  EXPECT_EQ((*weeks)[1].MinutesMon, 200);
  auto days = staffq().ListEmploymentPeriodRecordedDaysByEmployees(ctx_, {emp_});
  ASSERT_TRUE(days.ok()) << days.error().message();
  ASSERT_EQ(days->size(), 1u);
  EXPECT_EQ((*days)[0].Minutes, 90);

  std::string upper = emp_;
  // The cast to unsigned char matters because toupper is undefined for negative values, which a
  // plain char can hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Ids are matched by exact case, so the same id in capitals finds nothing. Callers must pass ids
  // as they were stored.
  EXPECT_TRUE(staffq().ListEmploymentPeriodsByEmployees(ctx_, {upper})->empty());
  // An empty list of employees means no rows, not all rows.
  EXPECT_TRUE(staffq().ListEmploymentPeriodsByEmployees(ctx_, {})->empty());

  // Deleting an employee's periods takes their weeks and days along, and only theirs.
  ASSERT_FALSE(staffq().DeleteEmploymentPeriodsByEmployee(ctx_, emp_));
  EXPECT_TRUE(staffq().ListEmploymentPeriodsByEmployee(ctx_, emp_)->empty());
  // Counting the whole table is enough, as the other employee was given neither weeks nor recorded
  // days.
  EXPECT_EQ(Scalar("SELECT count(*) FROM employment_period_cycle_week"), "0");
  EXPECT_EQ(Scalar("SELECT count(*) FROM employment_period_recorded_day"), "0");
  EXPECT_EQ(staffq().ListEmploymentPeriodsByEmployee(ctx_, other)->size(), 1u);
}

// The longest day goes to Tuesday. Monday, Wednesday and Thursday stay at 480, so a test with a
// smaller value must lower them too or they become the longest. The frame runs from minute 360 to
// 960.
staffstore::sql::InsertFlextimeAgreementParams Agreement(const std::string& employee, Date from, int64_t longest) {
  return {.ID = ids::New(),
          .EmployeeID = employee,
          .StartsOn = from,
          .PeriodMonths = 12,
          .CreditCapMinutes = 360000,
          .DebitCapMinutes = 600,
          .FictitiousMinutesMon = 480,
          .FictitiousMinutesTue = longest,
          .FictitiousMinutesWed = 480,
          .FictitiousMinutesThu = 480,
          .FictitiousMinutesFri = 240,
          .FictitiousMinutesSat = 0,
          .FictitiousMinutesSun = 0,
          .FrameStartsMinutes = 360,
          .FrameEndsMinutes = 960,
          .WholeDayConsumption = true,
          .CreatedAt = At(1),
          .UpdatedAt = At(1)};
}

TEST_F(EmploymentTest, LongestFictitiousDayPlusBreakFitsTheFrame) {
  // Frame 06:00 to 16:00 is 600 minutes: 570 + 30 fits, 571 + 30 does not.
  auto fits = staffq().InsertFlextimeAgreement(ctx_, Agreement(emp_, Day(2026, 1, 1), 570));
  ASSERT_TRUE(fits.ok()) << fits.error().message();
  // A second employee, so that the refusal can't come from an overlap with the agreement just
  // stored.
  std::string other = NewEmployee("Frame");
  auto too_long = staffq().InsertFlextimeAgreement(ctx_, Agreement(other, Day(2026, 1, 1), 571));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(Constraint(too_long.error()), "flextime_agreement_fictitious_fits_frame_ck");

  // Up to six hours need no break: 360 fits a 360-minute frame, 361 needs 391.
  struct Case {
    int64_t longest, frame;
    bool ok;
  } cases[] = {{360, 360, true}, {361, 390, false}, {361, 391, true}};
  for (const auto& c : cases) {
    // Packs both numbers into one for the failure message: 361 and 390 show as 3610390.
    SCOPED_TRACE(c.longest * 10000 + c.frame);
    auto a = Agreement(other, Day(2026, 1, 1), c.longest);
    // Clears the days of 480 minutes, which would not fit these short frames. Friday's 240 stays,
    // being shorter than each tested Tuesday.
    a.FictitiousMinutesMon = a.FictitiousMinutesWed = a.FictitiousMinutesThu = 0;
    // The frame length is added to the start, so 390 ends it at minute 750.
    a.FrameEndsMinutes = a.FrameStartsMinutes + c.frame;
    auto id = staffq().InsertFlextimeAgreement(ctx_, a);
    EXPECT_EQ(id.ok(), c.ok);
    // An accepted agreement is removed at once; otherwise the next case, starting on the same
    // date, would be refused for the overlap and not for its frame.
    if (id.ok()) {
      ASSERT_FALSE(staffq().DeleteFlextimeAgreementsByEmployee(ctx_, other));
    }
  }

  // Sharing a day with an existing agreement is refused.
  auto a = Agreement(emp_, Day(2026, 6, 1), 480);
  // The first agreement has no end date, so 1 June 2026 falls within it. Its 480 minutes plus 30
  // of break fit the 600-minute frame, which leaves the overlap as the reason for the refusal.
  auto overlap = staffq().InsertFlextimeAgreement(ctx_, a);
  ASSERT_FALSE(overlap.ok());
  EXPECT_EQ(Constraint(overlap.error()), "flextime_agreement_no_overlap_ck");

  auto many = staffq().ListFlextimeAgreementsByEmployees(ctx_, {emp_, other});
  ASSERT_TRUE(many.ok()) << many.error().message();
  // The other employee's agreements were all refused or deleted again, so the first one is the
  // single row left.
  ASSERT_EQ(many->size(), 1u);
  EXPECT_EQ((*many)[0].ID, *fits);
  EXPECT_EQ((*many)[0].FictitiousMinutesTue, 570);
  EXPECT_EQ((*many)[0].EndsOn, std::nullopt);
  EXPECT_TRUE(staffq().ListFlextimeAgreementsByEmployees(ctx_, {})->empty());
}

}  // namespace
}  // namespace daze::querytest
