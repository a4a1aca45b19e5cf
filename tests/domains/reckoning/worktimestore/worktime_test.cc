// Tests of the working-time statements on a real database: upserts keeping the id,
// missing months carried over, the stale list's cap, releases, notes, the recompute lock.
#include <future>

#include "statements.h"

namespace daze::querytest {
namespace {

using WorktimeTest = StatementsTest;

TEST_F(WorktimeTest, UpsertKeepsTheStoredId) {
  std::string emp = NewEmployee("Huber", "Anna");
  auto first = Month(emp, "2025-03-01");
  first.Error = "no holidays";
  std::string id = UpsertMonth(first);
  EXPECT_EQ(id, first.ID);
  auto again = Month(emp, "2025-03-01", "second", At(50));
  again.RecordedMinutes = 480;
  EXPECT_EQ(UpsertMonth(again), first.ID);
  auto stored = timeQ().GetWorktimeStatementByEmployeeMonth(ctx_, {.EmployeeID = emp, .Month = D("2025-03-01")});
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  EXPECT_EQ(stored->Error, std::nullopt);
  EXPECT_EQ(stored->Digest, "second");
  EXPECT_EQ(stored->RecordedMinutes, 480);

  auto mid = Month(emp, "2025-03-15");
  auto bad = storeQ().UpsertWorktimeStatement(ctx_, mid);
  EXPECT_EQ(SqlState(bad.error()), "23514");
  EXPECT_EQ(*timeQ().CountWorktimeStatements(ctx_, {.ViewerSeesAll = 1, .Month = D("2025-03-15")}), 0);

  // Visibility compares the canonical lower-case id.
  std::string upper = emp;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto can = timeQ().CanViewWorktimeStatement(ctx_, {.ViewerSeesAll = 0, .ViewerEmployeeID = upper, .ID = id});
  ASSERT_TRUE(can.ok()) << can.error().message();
  EXPECT_FALSE(*can);
  EXPECT_TRUE(*timeQ().CanViewWorktimeStatement(ctx_, {.ViewerSeesAll = 0, .ViewerEmployeeID = emp, .ID = id}));
  EXPECT_EQ(timeQ().CanViewWorktimeStatement(ctx_, {.ViewerSeesAll = 1, .ID = ids::New()}).error(), ErrNoRows);
}

TEST_F(WorktimeTest, CarrySkipsMissingMonths) {
  std::string emp = NewEmployee("Huber", "Anna");
  auto jan = Month(emp, "2025-01-01");
  jan.OvertimeClosingMinutes = 120;
  UpsertMonth(jan);
  auto apr = Month(emp, "2025-04-01");
  apr.OvertimeClosingMinutes = 7;
  UpsertMonth(apr);
  auto carry = storeQ().GetWorktimeCarryUpToMonth(ctx_, {.EmployeeID = emp, .Month = D("2025-03-01")});
  ASSERT_TRUE(carry.ok()) << carry.error().message();
  EXPECT_EQ(carry->OvertimeClosingMinutes, 120);
  EXPECT_EQ(carry->OvertimeSource, "proposal");
  EXPECT_EQ(storeQ().GetWorktimeCarryUpToMonth(ctx_, {.EmployeeID = emp, .Month = D("2024-12-01")}).error(), ErrNoRows);
  auto months = storeQ().ListWorktimeStatementMonthsForEmployee(ctx_, emp);
  ASSERT_TRUE(months.ok());
  EXPECT_EQ(*months, (std::vector<Date>{D("2025-01-01"), D("2025-04-01")}));
}

TEST_F(WorktimeTest, StaleListCapsAt500) {
  std::string a = NewEmployee("A"), b = NewEmployee("B");
  // 300 months each; b's are computed exactly at the cut and so fresh.
  Exec("INSERT INTO worktime_statement (id, employee_id, month, computed_at, digest, starts_on, ends_on, "
       "target_minutes, recorded_minutes, difference_minutes, overtime_opening_minutes, overtime_earned_minutes, "
       "overtime_payout_minutes, overtime_lieu_minutes, overtime_closing_minutes, overtime_source, "
       "holidays_known, has_gap) "
       "SELECT gen_random_uuid(), e.id, m, CASE WHEN e.id = '" + b + "' THEN '2025-01-01T00:00:00Z' ELSE "
       "'2024-12-31T23:59:59Z' END::timestamptz, 'd', m, m, 0, 0, 0, 0, 0, 0, 0, 0, 'none', true, false "
       "FROM employee e, generate_series('2000-01-01'::date, '2024-12-01'::date, interval '1 month') AS g(t), "
       "LATERAL (SELECT t::date AS m) mm");
  auto cut = *ParseRFC3339("2025-01-01T00:00:00Z");
  auto rows = storeQ().ListStaleWorktimeStatements(ctx_, {.Limit = 500, .ComputedBefore = cut});
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  EXPECT_EQ(rows->size(), 300u);
  Exec("UPDATE worktime_statement SET computed_at = '2024-06-01T00:00:00Z'");
  rows = storeQ().ListStaleWorktimeStatements(ctx_, {.Limit = 500, .ComputedBefore = cut});
  ASSERT_EQ(rows->size(), 500u);
  std::string first = std::min(a, b);
  EXPECT_EQ((*rows)[0].EmployeeID, first);
  EXPECT_EQ((*rows)[0].Month, D("2000-01-01"));
  EXPECT_EQ((*rows)[299].EmployeeID, first);
  EXPECT_EQ((*rows)[300].EmployeeID, std::max(a, b));
  EXPECT_EQ((*rows)[499].Month, D("2016-08-01"));
}

TEST_F(WorktimeTest, ReleasesNotesAndListStatus) {
  std::string emp = NewEmployee("Huber", "Anna");
  std::string boss = NewEmployee("Chef", "Clara");
  std::string id = UpsertMonth(Month(emp, "2025-03-01", "d1"));

  // Releasing as the statement API does: only when the digest changed.
  auto release = [&](SysTime at) -> std::string {
    auto tx = Begin();
    dbx::Handle qtx = q().WithTx(*tx);
    EXPECT_TRUE(worktimestore::sql::Queries(qtx.db()).LockWorktimeStatementRow(ctx_, id).ok());
    auto s = worktimestore::sql::Queries(qtx.db()).GetWorktimeStatementByEmployeeMonth(ctx_, {.EmployeeID = emp, .Month = D("2025-03-01")});
    auto latest = worktimestore::sql::Queries(qtx.db()).GetLatestWorktimeStatementRelease(
        ctx_, {.EmployeeID = emp, .Month = D("2025-03-01")});
    if (latest.ok() && latest->Digest == s->Digest) return latest->ID;
    EXPECT_TRUE((!latest.ok() && latest.error() == ErrNoRows) || latest.ok());
    std::string rid = ids::New();
    EXPECT_FALSE(worktimestore::sql::Queries(qtx.db()).InsertWorktimeStatementRelease(ctx_, {.ID = rid,
                                                                                           .EmployeeID = emp,
                                                                                           .Month = D("2025-03-01"),
                                                                                           .Digest = s->Digest,
                                                                                           .Payload = R"({"a":1})",
                                                                                           .ReleasedAt = at,
                                                                                           .ReleasedByID = boss}));
    EXPECT_FALSE(tx->Commit(ctx_));
    return rid;
  };
  auto status = [&]() {
    auto rows = storeQ().ListWorktimeStatements(ctx_, {.Limit = 50, .ViewerSeesAll = 1});
    EXPECT_TRUE(rows.ok()) << rows.error().message();
    return rows.ok() && rows->size() == 1 ? (*rows)[0].ReleaseStatus : "?";
  };
  EXPECT_EQ(status(), "unreleased");
  std::string r1 = release(At(10));
  EXPECT_EQ(status(), "released");
  EXPECT_EQ(release(At(20)), r1);
  EXPECT_EQ(Scalar("SELECT count(*) FROM worktime_statement_release"), "1");

  UpsertMonth(Month(emp, "2025-03-01", "d2"));
  EXPECT_EQ(status(), "changed");
  std::string r2 = release(At(30));
  EXPECT_NE(r2, r1);
  EXPECT_EQ(status(), "released");
  auto history = timeQ().ListWorktimeStatementReleases(ctx_, {.EmployeeID = emp, .Month = D("2025-03-01")});
  ASSERT_TRUE(history.ok());
  ASSERT_EQ(history->size(), 2u);
  EXPECT_EQ((*history)[0].ID, r2);
  EXPECT_EQ((*history)[0].ReleasedByName, "Clara Chef");
  auto one = timeQ().GetWorktimeStatementRelease(ctx_, r1);
  ASSERT_TRUE(one.ok()) << one.error().message();
  EXPECT_EQ(one->Payload, R"({"a": 1})");

  std::string anon = ids::New();
  ASSERT_FALSE(timeQ().InsertWorktimeStatementRelease(
      ctx_,
      {.ID = anon, .EmployeeID = emp, .Month = D("2025-03-01"), .Digest = "d0", .Payload = "{}", .ReleasedAt = At(1)}));
  EXPECT_EQ(timeQ().GetWorktimeStatementRelease(ctx_, anon)->ReleasedByName, "");
  EXPECT_EQ(SqlState(timeQ().InsertWorktimeStatementRelease(ctx_, {.ID = ids::New(),
                                                                   .EmployeeID = emp,
                                                                   .Month = D("2025-03-01"),
                                                                   .Digest = "x",
                                                                   .Payload = "[]",
                                                                   .ReleasedAt = At(1)})),
            "23514");

  // Notes: a second write keeps id and creation instant.
  auto n1 = timeQ().UpsertWorktimeNote(ctx_, {.ID = ids::New(),
                                              .EmployeeID = emp,
                                              .Month = D("2025-03-01"),
                                              .Note = "first",
                                              .CreatedAt = At(1),
                                              .UpdatedAt = At(1)});
  ASSERT_TRUE(n1.ok()) << n1.error().message();
  auto n2 = timeQ().UpsertWorktimeNote(ctx_, {.ID = ids::New(),
                                              .EmployeeID = emp,
                                              .Month = D("2025-03-01"),
                                              .Note = "second",
                                              .CreatedAt = At(2),
                                              .UpdatedAt = At(2),
                                              .UpdatedByID = boss});
  ASSERT_TRUE(n2.ok());
  EXPECT_EQ(n2->ID, n1->ID);
  EXPECT_EQ(n2->CreatedAt, At(1));
  EXPECT_EQ(n2->Note, "second");
  auto detail = timeQ().GetWorktimeStatementDetail(ctx_, id);
  ASSERT_TRUE(detail.ok()) << detail.error().message();
  EXPECT_EQ(detail->Note, "second");
  EXPECT_EQ(detail->EmployeeName, "Anna Huber");
  auto rows = storeQ().ListWorktimeStatements(ctx_, {.Limit = 50, .ViewerSeesAll = 0, .ViewerEmployeeID = emp});
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_TRUE((*rows)[0].HasNote);
  EXPECT_EQ((*rows)[0].AbsenceMinutes, 0);
  ASSERT_FALSE(timeQ().DeleteWorktimeNote(ctx_, {.EmployeeID = emp, .Month = D("2025-03-01")}));
  EXPECT_EQ(timeQ().GetWorktimeNote(ctx_, {.EmployeeID = emp, .Month = D("2025-03-01")}).error(), ErrNoRows);
  EXPECT_EQ(*timeQ().CountWorktimeStatements(ctx_, {.ViewerSeesAll = 0, .ViewerEmployeeID = boss}), 0);

  // The sweep mark creates the settings row and touches nothing else.
  EXPECT_EQ(storeQ().GetWorktimeSweepRanAt(ctx_).error(), ErrNoRows);
  ASSERT_FALSE(orgsettings::StampSweep(ctx_, q().db(), orgsettings::Sweep::Worktime, At(5)));
  ASSERT_FALSE(orgsettings::StampSweep(ctx_, q().db(), orgsettings::Sweep::Worktime, At(6)));
  EXPECT_EQ(**storeQ().GetWorktimeSweepRanAt(ctx_), At(6));
  EXPECT_EQ(Scalar("SELECT vacation_sweep_ran_at FROM setting"), "<null>");
}

TEST_F(WorktimeTest, RecomputeLockWaitsForARelease) {
  std::string emp = NewEmployee("Huber", "Anna");
  std::string id = UpsertMonth(Month(emp, "2025-03-01"));
  auto release = Begin();
  dbx::Handle qr = q().WithTx(*release);
  ASSERT_TRUE(worktimestore::sql::Queries(qr.db()).LockWorktimeStatementRow(ctx_, id).ok());
  // A second release shares the lock.
  {
    auto other = Begin();
    auto shared = worktimestore::sql::Queries(*other).LockWorktimeStatementRow(ctx_, id);
    ASSERT_TRUE(shared.ok()) << shared.error().message();
  }

  auto recompute = std::async(std::launch::async, [&]() -> std::vector<std::string> {
    auto tx = Begin();
    auto locked = worktimestore::sql::Queries(*tx).LockWorktimeStatements(ctx_, emp);
    EXPECT_TRUE(locked.ok()) << locked.error().message();
    return locked.ok() ? *locked : std::vector<std::string>{};
  });
  ASSERT_TRUE(AwaitLockWaiters(1));
  EXPECT_EQ(recompute.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  ASSERT_FALSE(release->Commit(ctx_));
  EXPECT_EQ(recompute.get(), std::vector<std::string>{id});
}

TEST_F(WorktimeTest, ChildRowsFromJson) {
  std::string emp = NewEmployee("Huber", "Anna");
  std::string id = UpsertMonth(Month(emp, "2025-03-01"));
  ASSERT_FALSE(storeQ().InsertWorktimeStatementDays(ctx_, "[]"));
  auto abs = storeQ().InsertWorktimeStatementAbsences(
      ctx_, R"([{"id":")" + ids::New() + R"(","worktime_statement_id":")" + id +
                R"(","kind":"zeitausgleich","treatment":"lieu","minutes":60,"days_num":1,"days_den":8},
               {"id":")" + ids::New() + R"(","worktime_statement_id":")" + id +
                R"(","kind":"urlaub","treatment":"quota","minutes":480,"days_num":1,"days_den":1},
               {"id":")" + ids::New() + R"(","worktime_statement_id":")" + id +
                R"(","kind":"krank","treatment":"paid","minutes":240,"days_num":1,"days_den":2}])");
  ASSERT_FALSE(abs) << abs.message();
  auto list = timeQ().ListWorktimeStatementAbsences(ctx_, id);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].Kind, "krank");
  EXPECT_EQ((*list)[2].Kind, "zeitausgleich");
  auto rows = storeQ().ListWorktimeStatements(ctx_, {.Limit = 50, .ViewerSeesAll = 1});
  EXPECT_EQ((*rows)[0].AbsenceMinutes, 780);

  // A missing required key is an explicit null, refused.
  auto no_end = storeQ().InsertWorktimeStatementDaySpans(
      ctx_, R"([{"id":")" + ids::New() + R"(","worktime_statement_id":")" + id +
                R"(","day":"2025-03-03","sort_order":0,"start_time":"08:00"}])");
  EXPECT_EQ(SqlState(no_end), "23502");
  auto contracts = storeQ().InsertWorktimeStatementContracts(
      ctx_, R"([{"id":")" + ids::New() + R"(","worktime_statement_id":")" + id +
                R"(","sort_order":0,"starts_on":"2025-03-01","ends_on":"2025-03-31","minutes_mon":480,
                "minutes_tue":480,"minutes_wed":480,"minutes_thu":480,"minutes_fri":480,"minutes_sat":0,
                "minutes_sun":0,"reference_minutes_per_week":2400,"workload_percent":100,
                "hours_deduction_agreed":false,"reduction":"not-applicable"}])");
  ASSERT_FALSE(contracts) << contracts.message();
  EXPECT_EQ(timeQ().ListWorktimeStatementContracts(ctx_, id)->at(0).Reduction, "not-applicable");

  ASSERT_FALSE(storeQ().DeleteWorktimeStatement(ctx_, {.EmployeeID = emp, .Month = D("2025-03-01")}));
  EXPECT_TRUE(storeQ().ListWorktimeStatementMonths(ctx_)->empty());
}

// One agreement row of statement `statement` as the insert's JSON object;
// `extra` is spliced in after the keys (it may override one).
std::string AgreementJson(const std::string& statement, int order, const std::string& extra = "") {
  return R"({"id":")" + ids::New() + R"(","worktime_statement_id":")" + statement + R"(","sort_order":)" +
         std::to_string(order) +
         R"(,"starts_on":"2025-03-01","ends_on":"2025-03-31","period_months":3,"credit_cap_minutes":600,
         "debit_cap_minutes":300,"fictitious_minutes_mon":480,"fictitious_minutes_tue":480,
         "fictitious_minutes_wed":480,"fictitious_minutes_thu":480,"fictitious_minutes_fri":240,
         "fictitious_minutes_sat":0,"fictitious_minutes_sun":0,"frame_starts_minutes":360,
         "frame_ends_minutes":1200,"whole_day_consumption":true)" +
         extra + "}";
}

TEST_F(WorktimeTest, AgreementRowsFromJsonAndClearingEveryKind) {
  std::string emp = NewEmployee("Huber", "Anna");
  std::string id = UpsertMonth(Month(emp, "2025-03-01"));
  std::string other = UpsertMonth(Month(emp, "2025-04-01"));

  auto put = storeQ().InsertWorktimeStatementAgreements(
      ctx_, "[" + AgreementJson(id, 1, R"(,"whole_day_consumption":false,"unknown":7)") + "," + AgreementJson(id, 0) + "]");
  ASSERT_FALSE(put) << put.message();
  auto rows = timeQ().ListWorktimeStatementAgreements(ctx_, id);
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].SortOrder, 0);
  EXPECT_TRUE((*rows)[0].WholeDayConsumption);
  EXPECT_EQ((*rows)[0].FlextimeAgreementID, std::nullopt);
  EXPECT_EQ((*rows)[0].CreditCapMinutes, 600);
  EXPECT_EQ((*rows)[0].FictitiousMinutesFri, 240);
  EXPECT_EQ((*rows)[0].FrameEndsMinutes, 1200);
  EXPECT_EQ((*rows)[1].SortOrder, 1);
  EXPECT_FALSE((*rows)[1].WholeDayConsumption);

  // Each refused document inserts none of its rows.
  struct Refused {
    const char* what;
    std::string extra;
    std::string state;
  } refused[] = {
      {"missing required key", R"(,"whole_day_consumption":null)", "23502"},
      {"fictitious day wider than the frame", R"(,"frame_ends_minutes":800)", "23514"},
      {"empty fictitious week",
       R"(,"fictitious_minutes_mon":0,"fictitious_minutes_tue":0,"fictitious_minutes_wed":0,)"
       R"("fictitious_minutes_thu":0,"fictitious_minutes_fri":0)",
       "23514"},
      {"position taken", R"(,"sort_order":1)", "23505"},
      {"unknown agreement", R"(,"flextime_agreement_id":")" + ids::New() + R"(")", "23503"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    Error err = storeQ().InsertWorktimeStatementAgreements(
        ctx_, "[" + AgreementJson(id, 5) + "," + AgreementJson(id, 6, r.extra) + "]");
    EXPECT_EQ(SqlState(err), r.state) << err.message();
    EXPECT_EQ(timeQ().ListWorktimeStatementAgreements(ctx_, id)->size(), 2u);
  }

  // Rows in only some of the five kinds; the other month keeps its own.
  auto abs = storeQ().InsertWorktimeStatementAbsences(
      ctx_, R"([{"id":")" + ids::New() + R"(","worktime_statement_id":")" + id +
                R"(","kind":"urlaub","treatment":"quota","minutes":480,"days_num":1,"days_den":1}])");
  ASSERT_FALSE(abs) << abs.message();
  auto days = storeQ().InsertWorktimeStatementDays(
      ctx_, R"([{"id":")" + ids::New() + R"(","worktime_statement_id":")" + id +
                R"(","day":"2025-03-03","kind":"arbeitszeit","target_minutes":480,"recorded_minutes":480,
                "absence_minutes":0,"break_minutes":30,"is_holiday":false,"excluded_minutes":0,
                "azg_violations":""}])");
  ASSERT_FALSE(days) << days.message();
  ASSERT_FALSE(storeQ().InsertWorktimeStatementAgreements(ctx_, "[" + AgreementJson(other, 0) + "]"));

  ASSERT_FALSE(storeQ().ClearWorktimeStatementChildren(ctx_, id));
  EXPECT_TRUE(timeQ().ListWorktimeStatementDays(ctx_, id)->empty());
  EXPECT_TRUE(timeQ().ListWorktimeStatementDaySpans(ctx_, id)->empty());
  EXPECT_TRUE(timeQ().ListWorktimeStatementAbsences(ctx_, id)->empty());
  EXPECT_TRUE(timeQ().ListWorktimeStatementContracts(ctx_, id)->empty());
  EXPECT_TRUE(timeQ().ListWorktimeStatementAgreements(ctx_, id)->empty());
  EXPECT_EQ(timeQ().ListWorktimeStatementAgreements(ctx_, other)->size(), 1u);
  // A statement without children, or none at all, is no error.
  EXPECT_FALSE(storeQ().ClearWorktimeStatementChildren(ctx_, id));
  EXPECT_FALSE(storeQ().ClearWorktimeStatementChildren(ctx_, ids::New()));
  EXPECT_EQ(Scalar("SELECT count(*) FROM worktime_statement WHERE id = '" + id + "'"), "1");
}

}  // namespace
}  // namespace daze::querytest
