// Tests of the time summary reads on a real database: sub-project entries counted for
// their project, the month end's days, the working-time inputs, windows at both ends.
#include "statements.h"

namespace daze::querytest {
namespace {

using SummaryTest = StatementsTest;

TEST_F(SummaryTest, SubProjectEntriesCountForTheirProject) {
  std::string anna = NewEmployee("Huber", "Anna");
  std::string bert = NewEmployee("Adler");
  std::string p1 = NewProject("P-1", "Neubau"), p2 = NewProject("P-2", "Umbau");
  std::string sub = ids::New();
  Exec("INSERT INTO sub_project (id, project_id, sub_no, created_at, updated_at) VALUES ('" + sub + "', '" + p2 +
       "', 1, now(), now())");
  std::string d1 = NewTimeDay(anna, "2025-03-03");
  std::string d2 = NewTimeDay(anna, "2025-04-01", "arbeitszeit", "requested");
  std::string d3 = NewTimeDay(bert, "2025-03-03");
  std::string gone = NewTimeDay(bert, "2025-03-04");
  // The entry names p1 but its sub-project belongs to p2.
  NewEntry(d1, p1, 100, "90", "10", "'" + sub + "'");
  NewEntry(d1, p1, 60);
  NewEntry(d1, "", 30);  // unassigned: in no summary
  NewEntry(d2, p2, 45, "NULL", "5");
  NewEntry(d3, p1, 20);
  NewEntry(gone, p1, 1000);
  Exec("UPDATE time_day SET deleted_at = now() WHERE id = '" + gone + "'");

  auto by_project = recordingQ().TimeSummaryByProject(ctx_, {.Day = D("2025-03-01"), .Day_2 = D("2025-04-01")});
  ASSERT_TRUE(by_project.ok()) << by_project.error().message();
  ASSERT_EQ(by_project->size(), 2u);
  EXPECT_EQ((*by_project)[0].Code, "P-1");
  EXPECT_EQ((*by_project)[0].Minutes, 80);
  EXPECT_EQ((*by_project)[0].OvertimeMinutes, 0);
  EXPECT_EQ((*by_project)[1].Name, "Umbau");
  EXPECT_EQ((*by_project)[1].Minutes, 135);
  EXPECT_EQ((*by_project)[1].OvertimeMinutes, 15);

  auto filtered =
      recordingQ().TimeSummaryByEmployee(ctx_, {.Day = D("2025-03-01"), .Day_2 = D("2025-04-01"), .ProjectID = p2});
  ASSERT_TRUE(filtered.ok()) << filtered.error().message();
  ASSERT_EQ(filtered->size(), 1u);
  EXPECT_EQ((*filtered)[0].Name, "Anna Huber");
  EXPECT_EQ((*filtered)[0].Minutes, 135);
  EXPECT_EQ((*filtered)[0].Code, std::nullopt);

  auto by_employee = recordingQ().TimeSummaryByEmployee(ctx_, {.Day = D("2025-03-03"), .Day_2 = D("2025-03-03")});
  ASSERT_TRUE(by_employee.ok());
  ASSERT_EQ(by_employee->size(), 2u);
  EXPECT_EQ((*by_employee)[0].Name, "Adler");
  EXPECT_EQ((*by_employee)[1].Minutes, 150);

  auto by_month = recordingQ().TimeSummaryByMonth(
      ctx_, {.Day = D("2025-01-01"), .Day_2 = D("2025-12-31"), .EmployeeID = anna, .ProjectID = p2});
  ASSERT_TRUE(by_month.ok()) << by_month.error().message();
  ASSERT_EQ(by_month->size(), 2u);
  EXPECT_EQ((*by_month)[0].Month, "2025-03");
  EXPECT_EQ((*by_month)[0].Minutes, 90);
  EXPECT_EQ((*by_month)[1].Month, "2025-04");
  EXPECT_TRUE(recordingQ().TimeSummaryByMonth(ctx_, {.Day = D("2025-05-01"), .Day_2 = D("2025-05-31")})->empty());
}

TEST_F(SummaryTest, MonthEndReads) {
  std::string emp = NewEmployee("Huber", "Anna");
  std::string id = UpsertMonth(Month(emp, "2025-03-01"));
  auto days = storeQ().InsertWorktimeStatementDays(
      ctx_, R"([{"id":")" + ids::New() + R"(","worktime_statement_id":")" + id +
                R"(","day":"2025-03-03","kind":"arbeitszeit","target_minutes":480,"recorded_minutes":480,
                "break_minutes":30,"is_holiday":false,"excluded_minutes":0,"azg_violations":""},
               {"id":")" + ids::New() + R"(","worktime_statement_id":")" + id +
                R"(","day":"2025-03-04","kind":"urlaub","recorded_minutes":0,"absence_minutes":480,
                "break_minutes":0,"is_holiday":false,"excluded_minutes":0,"azg_violations":""}])");
  ASSERT_FALSE(days) << days.message();
  NewTimeDay(emp, "2025-03-03");
  std::string gone = NewTimeDay(emp, "2025-03-04", "urlaub");
  Exec("UPDATE time_day SET deleted_at = now() WHERE id = '" + gone + "'");

  auto rows = monthendQ().ListMonthEndDays(ctx_, {.Month = D("2025-03-01")});
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_TRUE((*rows)[0].HasRecord);
  EXPECT_EQ((*rows)[0].TargetMinutes, 480);
  EXPECT_FALSE((*rows)[1].HasRecord);
  EXPECT_EQ((*rows)[1].Kind, "urlaub");
  EXPECT_EQ((*rows)[1].TargetMinutes, std::nullopt);
  EXPECT_TRUE(monthendQ().ListMonthEndDays(ctx_, {.Month = D("2025-02-01")})->empty());
  EXPECT_TRUE(monthendQ().ListMonthEndDays(ctx_, {.Month = D("2025-03-01"), .EmployeeID = "x"})->empty());
  EXPECT_EQ(*monthendQ().ListMonthEndEmployed(ctx_, D("2025-03-01")), std::vector<std::string>{emp});

  for (auto [start, end, status] : {std::tuple{"2025-01-01", "2025-01-31", "superseded"},
                                    std::tuple{"2025-01-01", "2025-01-31", "closed"},
                                    std::tuple{"2025-02-01", "2025-02-28", "draft"}}) {
    Exec(std::string("INSERT INTO time_settlement (id, employee_id, period_start, period_end, status, "
                     "opening_balance_minutes, created_at, updated_at) VALUES ('") +
         ids::New() + "', '" + emp + "', '" + start + "', '" + end + "', '" + status + "', 0, now(), now())");
  }
  auto settlements = monthendQ().ListMonthEndSettlements(ctx_, std::nullopt);
  ASSERT_TRUE(settlements.ok()) << settlements.error().message();
  ASSERT_EQ(settlements->size(), 2u);
  EXPECT_EQ((*settlements)[0].Status, "closed");
  EXPECT_EQ((*settlements)[1].Status, "draft");
}

TEST_F(SummaryTest, WorktimeInputs) {
  std::string emp = NewEmployee("Huber", "Anna");
  std::string day = NewTimeDay(emp, "2025-03-03");
  NewEntry(day, "", 120, "100", "NULL", "NULL", 1, "'13:00'");
  NewEntry(day, "", 60, "NULL", "NULL", "NULL", 0, "NULL");
  NewEntry(day, "", 30, "NULL", "NULL", "NULL", 2, "'07:00'");
  NewTimeDay(emp, "2025-03-04", "krank");
  std::string gone = NewTimeDay(emp, "2025-03-05");
  NewEntry(gone, "", 480);
  Exec("UPDATE time_day SET deleted_at = now() WHERE id = '" + gone + "'");

  auto days =
      storeQ().ListWorktimeTimeDays(ctx_, {.EmployeeID = emp, .FromDay = D("2025-03-01"), .ToDay = D("2025-03-31")});
  ASSERT_TRUE(days.ok()) << days.error().message();
  ASSERT_EQ(days->size(), 2u);
  EXPECT_EQ((*days)[0].RecordedMinutes, 190);
  EXPECT_EQ((*days)[1].Kind, "krank");
  EXPECT_EQ((*days)[1].RecordedMinutes, 0);

  auto spans =
      storeQ().ListWorktimeTimeSpans(ctx_, {.EmployeeID = emp, .FromDay = D("2025-03-01"), .ToDay = D("2025-03-31")});
  ASSERT_TRUE(spans.ok()) << spans.error().message();
  ASSERT_EQ(spans->size(), 3u);
  EXPECT_EQ((*spans)[0].StartTime, "07:00:00");
  EXPECT_EQ((*spans)[1].Minutes, 100);
  EXPECT_EQ((*spans)[2].StartTime, std::nullopt);

  // Coverage: days alone, an open period to today, nothing at all, a deleted employee.
  std::string open = NewEmployee("Open"), none = NewEmployee("None"), deleted = NewEmployee("Deleted");
  AddPeriod(open, "'2025-05-01'", "NULL");
  NewTimeDay(deleted, "2025-01-01");
  Exec("UPDATE employee SET deleted_at = now() WHERE id = '" + deleted + "'");
  auto cover = storeQ().ListWorktimeCoverage(ctx_, D("2025-04-15"));
  ASSERT_TRUE(cover.ok()) << cover.error().message();
  ASSERT_EQ(cover->size(), 2u);
  for (const auto& c : *cover) {
    EXPECT_NE(c.EmployeeID, none);
    if (c.EmployeeID == emp) {
      EXPECT_EQ(c.FirstDay, D("2025-03-03"));
      EXPECT_EQ(c.LastDay, D("2025-03-04"));
    } else {
      EXPECT_EQ(c.EmployeeID, open);
      EXPECT_EQ(c.FirstDay, D("2025-05-01"));
      EXPECT_EQ(c.LastDay, D("2025-04-15"));
    }
  }

  // Forfeitures: only current lapsed checks with minutes, ending in the window.
  auto lapsed = Check(emp, "2025-01-01", "2025-03-31", -50, 60, 30);
  lapsed.Disposition = "lapsed";
  lapsed.DispositionMinutes = 20;
  lapsed.DispositionByID = emp;
  lapsed.DispositionAt = At(1);
  lapsed.DispositionReason = "agreed";
  ASSERT_TRUE(timeQ().InsertFlextimePeriodCheck(ctx_, lapsed).ok());
  auto open_check = Check(emp, "2025-04-01", "2025-06-30", -50, 60, 30);
  ASSERT_TRUE(timeQ().InsertFlextimePeriodCheck(ctx_, open_check).ok());
  auto f = storeQ().ListWorktimeFlextimeForfeitures(
      ctx_, {.EmployeeID = emp, .FromDay = D("2025-03-31"), .ToDay = D("2025-12-31")});
  ASSERT_TRUE(f.ok()) << f.error().message();
  ASSERT_EQ(f->size(), 1u);
  EXPECT_EQ((*f)[0].DispositionMinutes, 20);
  EXPECT_EQ((*f)[0].ClosingBalanceMinutes, -50);
  EXPECT_TRUE(storeQ()
                  .ListWorktimeFlextimeForfeitures(
                      ctx_, {.EmployeeID = emp, .FromDay = D("2025-04-01"), .ToDay = D("2025-12-31")})
                  ->empty());
}

}  // namespace
}  // namespace daze::querytest

namespace daze::querytest {
namespace {

TEST_F(SummaryTest, WindowReadsOverlapBothEnds) {
  std::string emp = NewEmployee("Huber", "Anna");
  AddPeriod(emp, "'2025-01-01'", "'2025-02-28'");
  AddPeriod(emp, "'2025-03-31'", "NULL");
  AddPeriod(emp, "'2024-01-01'", "'2024-12-31'");
  auto periods = storeQ().ListWorktimeEmploymentPeriods(
      ctx_, {.EmployeeID = emp, .ToDay = D("2025-03-31"), .FromDay = D("2025-02-28")});
  ASSERT_TRUE(periods.ok()) << periods.error().message();
  ASSERT_EQ(periods->size(), 2u);
  EXPECT_EQ((*periods)[0].StartsOn, D("2025-01-01"));
  EXPECT_EQ((*periods)[1].EndsOn, std::nullopt);

  for (auto [start, status] : {std::pair{"2025-01-01", "superseded"}, std::pair{"2025-01-01", "closed"},
                               std::pair{"2025-02-01", "draft"}}) {
    Exec(std::string("INSERT INTO time_settlement (id, employee_id, period_start, period_end, status, "
                     "opening_balance_minutes, created_at, updated_at) VALUES ('") +
         ids::New() + "', '" + emp + "', '" + start + "', '" + start + "', '" + status + "', 0, now(), now())");
  }
  auto settlements =
      storeQ().ListWorktimeSettlements(ctx_, {.EmployeeID = emp, .ToDay = D("2025-12-31"), .FromDay = D("2025-01-01")});
  ASSERT_TRUE(settlements.ok()) << settlements.error().message();
  ASSERT_EQ(settlements->size(), 2u);
  EXPECT_EQ((*settlements)[0].Status, "closed");
  auto agreements = storeQ().ListWorktimeFlextimeAgreements(
      ctx_, {.EmployeeID = emp, .ToDay = D("2025-12-31"), .FromDay = D("2025-01-01")});
  ASSERT_TRUE(agreements.ok()) << agreements.error().message();
  EXPECT_TRUE(agreements->empty());
}

}  // namespace
}  // namespace daze::querytest
