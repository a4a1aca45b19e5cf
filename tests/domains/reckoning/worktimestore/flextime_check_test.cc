// Tests of the flextime check statements on a real database: balances under the caps,
// supersession, list filters and orphans, payouts and settlement, employees and windows.
#include "statements.h"

namespace daze::querytest {
namespace {

using FlextimeCheckTest = StatementsTest;

TEST_F(FlextimeCheckTest, BalanceFollowsTheCaps) {
  std::string emp = NewEmployee("Huber", "Anna");
  // Credit cap 60, debit cap 30: the two stored forms of the examples.
  auto credit = timeQ().InsertFlextimePeriodCheck(ctx_, Check(emp, "2025-01-01", "2025-03-31", 100, 60, 30));
  ASSERT_TRUE(credit.ok()) << credit.error().message();
  // Of a closing balance of 100, the cap lets 60 carry over and leaves 40 as excess. The parts add
  // up again: carried + excess - over debit = 60 + 40 - 0 = 100.
  EXPECT_EQ(credit->CarriedMinutes, 60);
  EXPECT_EQ(credit->ExcessMinutes, 40);
  EXPECT_EQ(credit->OverDebitMinutes, 0);
  auto debt = timeQ().InsertFlextimePeriodCheck(ctx_, Check(emp, "2025-04-01", "2025-06-30", -50, 60, 30));
  ASSERT_TRUE(debt.ok()) << debt.error().message();
  // On the debit side the cap of 30 limits what carries over to -30, and the other 20 are over
  // debit: -30 + 0 - 20 = -50.
  EXPECT_EQ(debt->CarriedMinutes, -30);
  EXPECT_EQ(debt->ExcessMinutes, 0);
  EXPECT_EQ(debt->OverDebitMinutes, 20);

  // Two of these rows add up but carry more than a cap allows: 100 over 60, and -50 beyond -30.
  // The others respect the caps but do not give the closing balance, such as 60 + 40 - 1 = 99.
  struct Case {
    int64_t closing, carried, excess, over;
  } refused[] = {{100, 100, 0, 0}, {100, 60, 0, 0}, {100, 60, 40, 1}, {-50, -50, 0, 0}, {-50, -30, 0, 0}};
  for (const Case& c : refused) {
    // Check supplies a valid row for a window not used above, and the figures then overwrite its
    // balance, so nothing else stands in the way of the insert.
    auto p = Check(emp, "2025-07-01", "2025-09-30", c.closing, 60, 30);
    p.CarriedMinutes = c.carried;
    p.ExcessMinutes = c.excess;
    p.OverDebitMinutes = c.over;
    auto r = timeQ().InsertFlextimePeriodCheck(ctx_, p);
    ASSERT_FALSE(r.ok()) << c.closing << " " << c.carried;
    // 23514 is PostgreSQL's code for a violated check constraint. The constraint's name then makes
    // sure that it was the balance rule and no other check.
    EXPECT_EQ(SqlState(r.error()), "23514");
    EXPECT_EQ(As<PgError>(r.error())->constraint, "flextime_period_check_balance_ck");
  }
}

TEST_F(FlextimeCheckTest, SupersedeMarksOnlyACurrentCheck) {
  std::string emp = NewEmployee("Huber", "Anna");
  auto first = timeQ().InsertFlextimePeriodCheck(ctx_, Check(emp, "2025-01-01", "2025-03-31"));
  ASSERT_TRUE(first.ok()) << first.error().message();

  // The successor of the same window: mark first, insert after (the mark's
  // foreign key is checked at commit).
  auto next = Check(emp, "2025-01-01", "2025-03-31");
  // The successor already has its id before it is stored, which is what allows the mark on the old
  // row to point to it first.
  next.SupersedesID = first->ID;
  {
    // Inserting first would meet the rule of one current check for each window start, so the old
    // row must lose that status beforehand. One transaction keeps the two steps together, and the
    // foreign key needs the successor to exist by the commit.
    auto tx = Begin();
    worktimestore::sql::Queries qtx = timeQ().WithTx(*tx);
    // Locking the employee's row first makes concurrent writers for the same employee that take
    // this lock wait for one another.
    auto locked = qtx.LockFlextimePeriodCheckEmployee(ctx_, emp);
    ASSERT_TRUE(locked.ok()) << locked.error().message();
    auto n = qtx.SupersedeFlextimePeriodCheck(ctx_, {.SupersededByID = next.ID, .ID = first->ID});
    ASSERT_TRUE(n.ok()) << n.error().message();
    // The statement reports the number of rows marked; 0 would mean that the check was no longer
    // current.
    EXPECT_EQ(*n, 1);
    auto ins = qtx.InsertFlextimePeriodCheck(ctx_, next);
    ASSERT_TRUE(ins.ok()) << ins.error().message();
    ASSERT_FALSE(tx->Commit(ctx_));
  }

  // Superseded already: 0 rows, the mark stays.
  auto again = timeQ().SupersedeFlextimePeriodCheck(ctx_, {.SupersededByID = ids::New(), .ID = first->ID});
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(*again, 0);
  auto old = timeQ().GetFlextimePeriodCheck(ctx_, first->ID);
  ASSERT_TRUE(old.ok()) << old.error().message();
  EXPECT_EQ(old->SupersededByID, next.ID);

  auto cur = timeQ().GetCurrentFlextimePeriodCheck(ctx_, {.EmployeeID = emp, .PeriodStartsOn = D("2025-01-01")});
  ASSERT_TRUE(cur.ok()) << cur.error().message();
  EXPECT_EQ(cur->ID, next.ID);
  // This lookup also compares the window's end: 28 February does not match the stored 31 March,
  // although the start is the same and a current check exists.
  auto other_end = timeQ().GetCurrentFlextimePeriodCheckForWindow(
      ctx_, {.EmployeeID = emp, .PeriodStartsOn = D("2025-01-01"), .PeriodEndsOn = D("2025-02-28")});
  EXPECT_EQ(other_end.error(), ErrNoRows);

  // A second current check of the window start is refused.
  auto dup = timeQ().InsertFlextimePeriodCheck(ctx_, Check(emp, "2025-01-01", "2025-03-31"));
  ASSERT_FALSE(dup.ok());
  // The superseded row with the same start does not count for this constraint; the conflict is
  // with the successor.
  EXPECT_EQ(As<PgError>(dup.error())->constraint, "flextime_period_check_period_uq");

  // An unknown employee gives no row to lock, which is reported as an error instead of passing as
  // a lock taken.
  auto unknown = timeQ().LockFlextimePeriodCheckEmployee(ctx_, ids::New());
  EXPECT_EQ(unknown.error(), ErrNoRows);
}

TEST_F(FlextimeCheckTest, ListFiltersAndOrphans) {
  std::string anna = NewEmployee("Huber", "Anna");
  std::string ben = NewEmployee("Berger", "Ben");
  auto a1 = Check(anna, "2025-01-01", "2025-03-31");
  auto a2 = Check(anna, "2025-04-01", "2025-06-30");
  auto b1 = Check(ben, "2025-01-01", "2025-06-30");
  b1.CheckedByID = anna;
  // Each insert has to succeed, since the counts below depend on exactly three current checks.
  for (auto* p : {&a1, &a2, &b1}) ASSERT_TRUE(timeQ().InsertFlextimePeriodCheck(ctx_, *p).ok());

  auto ids_of = [](const std::vector<worktimestore::sql::ListFlextimePeriodChecksRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.ID);
    return out;
  };
  worktimestore::sql::ListFlextimePeriodChecksParams all{.Limit = 50, .OrphanedOnly = 1};
  auto rows = timeQ().ListFlextimePeriodChecks(ctx_, all);
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  // Orphan filter with no live windows: everything; newest window first, then created_at, then id.
  ASSERT_EQ(rows->size(), 3u);
  // The later start decides the order: a2 begins in April and comes first, although the window of
  // b1 ends on the same day.
  EXPECT_EQ((*rows)[0].ID, a2.ID);
  EXPECT_EQ((*rows)[0].EmployeeName, "Anna Huber");
  // No disposition was recorded for this check, so the name comes back as an empty string.
  EXPECT_EQ((*rows)[0].DispositionByName, "");
  std::string later = a1.ID > b1.ID ? a1.ID : b1.ID;
  EXPECT_EQ((*rows)[1].ID, later);
  // The count takes the same filters as the list but no limit.
  auto count = timeQ().CountFlextimePeriodChecks(ctx_, {.OrphanedOnly = 1});
  ASSERT_TRUE(count.ok()) << count.error().message();
  EXPECT_EQ(*count, 3);

  // A live window key hides its check.
  all.LiveWindows = {anna + "|2025-01-01|2025-03-31"};
  // A key consists of the employee's id, the start and the end, joined by bars. It must name the
  // exact window: the other check of the same employee and Ben's check with the same start both
  // remain.
  rows = timeQ().ListFlextimePeriodChecks(ctx_, all);
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->size(), 2u);
  for (const auto& id : ids_of(*rows)) EXPECT_NE(id, a1.ID);
  count = timeQ().CountFlextimePeriodChecks(ctx_, {.OrphanedOnly = 1, .LiveWindows = all.LiveWindows});
  EXPECT_EQ(*count, 2);
  // Without the orphan filter the key list is ignored.
  count = timeQ().CountFlextimePeriodChecks(ctx_, {.OrphanedOnly = 0, .LiveWindows = all.LiveWindows});
  EXPECT_EQ(*count, 3);

  // Windows overlapping one date; a window ending on FromDay is in.
  rows = timeQ().ListFlextimePeriodChecks(ctx_, {.Limit = 50, .FromDay = D("2025-03-31"), .ToDay = D("2025-03-31")});
  // The windows January to March and January to June both contain 31 March; the one from April
  // does not.
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->size(), 2u);
  // A start without an end leaves the range open. The window that ended on 31 March drops out, one
  // day too early.
  rows = timeQ().ListFlextimePeriodChecks(ctx_, {.Limit = 50, .FromDay = D("2025-04-01")});
  EXPECT_EQ(rows->size(), 2u);

  // An employee filter that is no id matches nothing, without error.
  count = timeQ().CountFlextimePeriodChecks(ctx_, {.EmployeeID = "nobody"});
  // The filter is text, while the column holds ids. Converting "nobody" straight to a UUID would
  // make PostgreSQL raise an error, so the test insists on a successful empty result.
  ASSERT_TRUE(count.ok()) << count.error().message();
  EXPECT_EQ(*count, 0);
  auto emps = timeQ().GetFlextimePeriodCheckedEmployees(ctx_, {.EmployeeID = "nobody"});
  ASSERT_TRUE(emps.ok()) << emps.error().message();
  EXPECT_TRUE(emps->empty());
  emps = timeQ().GetFlextimePeriodCheckedEmployees(ctx_, {});
  ASSERT_TRUE(emps.ok());
  // Employees come back in the order of their ids, which are generated, so the expected order is
  // worked out here instead of following the names.
  std::vector<std::string> both = {std::min(anna, ben), std::max(anna, ben)};
  EXPECT_EQ(*emps, both);

  // Superseded checks only with IncludeSuperseded 1 (2 behaves like 0).
  Exec("UPDATE flextime_period_check SET superseded_by_id = '" + a2.ID + "' WHERE id = '" + a1.ID + "'");
  EXPECT_EQ(*timeQ().CountFlextimePeriodChecks(ctx_, {.IncludeSuperseded = 2}), 2);
  EXPECT_EQ(*timeQ().CountFlextimePeriodChecks(ctx_, {.IncludeSuperseded = 1}), 3);
}

TEST_F(FlextimeCheckTest, PayoutSettlementAndMonths) {
  std::string emp = NewEmployee("Huber", "Anna");
  std::string settlement = ids::New();
  Exec("INSERT INTO time_settlement (id, employee_id, period_start, period_end, status, opening_balance_minutes, "
       "created_at, updated_at) VALUES ('" + settlement + "', '" + emp +
       "', '2025-01-01', '2025-03-31', 'closed', 0, now(), now())");

  // No settlement is a valid question, and the answer is false rather than NULL or an error.
  auto null_arg = timeQ().SettlementPaysFlextimeExcess(ctx_, std::nullopt);
  ASSERT_TRUE(null_arg.ok()) << null_arg.error().message();
  EXPECT_FALSE(*null_arg);

  auto p = Check(emp, "2025-01-01", "2025-03-31", 100, 60, 30);
  p.Disposition = "payout";
  p.DispositionMinutes = 41;  // more than the excess of 40
  p.DispositionByID = emp;
  p.DispositionAt = At(10);
  p.DispositionSettlementID = settlement;
  auto too_much = timeQ().InsertFlextimePeriodCheck(ctx_, p);
  ASSERT_FALSE(too_much.ok());
  EXPECT_EQ(As<PgError>(too_much.error())->constraint, "flextime_period_check_disposed_amount_ck");
  // The refused row was not stored, so the same id and window can be used again with the amount
  // equal to the excess.
  p.DispositionMinutes = 40;
  ASSERT_TRUE(timeQ().InsertFlextimePeriodCheck(ctx_, p).ok());
  EXPECT_TRUE(*timeQ().SettlementPaysFlextimeExcess(ctx_, settlement));

  // Once superseded, the payout no longer counts.
  Exec("UPDATE flextime_period_check SET superseded_by_id = id WHERE id = '" + p.ID + "'");
  // Pointing the check to itself satisfies the foreign key without a second check and is enough to
  // make it superseded.
  EXPECT_FALSE(*timeQ().SettlementPaysFlextimeExcess(ctx_, settlement));

  // The months are inserted out of order, so the sorted list below reflects the query and not the
  // insertion.
  for (std::string month : {"2025-03-01", "2025-01-01", "2025-02-01"}) {
    auto m = timeQ().InsertFlextimePeriodCheckMonth(
        ctx_, {.ID = ids::New(), .FlextimePeriodCheckID = p.ID, .Month = D(month), .Digest = "", .CreatedAt = At(0)});
    ASSERT_FALSE(m) << m.message();
  }
  auto bad = timeQ().InsertFlextimePeriodCheckMonth(
      ctx_, {.ID = ids::New(), .FlextimePeriodCheckID = p.ID, .Month = D("2025-04-15"), .CreatedAt = At(0)});
  // A month must be given by its first day, and 15 April is refused by a check constraint. The
  // list read next therefore still has three entries.
  EXPECT_EQ(SqlState(bad), "23514");
  auto months = timeQ().ListFlextimePeriodCheckMonths(ctx_, p.ID);
  ASSERT_TRUE(months.ok());
  ASSERT_EQ(months->size(), 3u);
  EXPECT_EQ((*months)[0].Month, D("2025-01-01"));
  EXPECT_EQ((*months)[2].Month, D("2025-03-01"));

  // The detail query resolves the employee ids to names, here the same person for both roles.
  auto detail = timeQ().GetFlextimePeriodCheckDetail(ctx_, p.ID);
  ASSERT_TRUE(detail.ok()) << detail.error().message();
  EXPECT_EQ(detail->DispositionByName, "Anna Huber");
  EXPECT_EQ(detail->CheckedByName, "Anna Huber");
}

TEST_F(FlextimeCheckTest, EmployeesAndWindows) {
  std::string with_check = NewEmployee("Zander", "Zoe");
  // This employee has no first name. The display name must then be the last name alone, without a
  // leading space.
  std::string with_agreement = NewEmployee("Adler");
  std::string without = NewEmployee("Berger", "Ben");
  Exec("INSERT INTO flextime_agreement (id, employee_id, starts_on, period_months, credit_cap_minutes, "
       "debit_cap_minutes, fictitious_minutes_mon, fictitious_minutes_tue, fictitious_minutes_wed, "
       "fictitious_minutes_thu, fictitious_minutes_fri, fictitious_minutes_sat, fictitious_minutes_sun, "
       "frame_starts_minutes, frame_ends_minutes, whole_day_consumption, created_at, updated_at) VALUES ('" +
       ids::New() + "', '" + with_agreement + "', '2025-01-01', 3, 600, 600, 480, 480, 480, 480, 480, 0, 0, 360, "
       "1200, false, now(), now())");
  auto a = Check(with_check, "2025-01-01", "2025-03-31");
  ASSERT_TRUE(timeQ().InsertFlextimePeriodCheck(ctx_, a).ok());
  Exec("UPDATE flextime_period_check SET superseded_by_id = id");  // only superseded checks left

  // An agreement or a check is enough to be listed, and a superseded check counts as well. The
  // employee with neither is missing, and Adler comes before Zander.
  auto emps = storeQ().ListFlextimePeriodEmployees(ctx_, std::nullopt);
  ASSERT_TRUE(emps.ok()) << emps.error().message();
  ASSERT_EQ(emps->size(), 2u);
  EXPECT_EQ((*emps)[0].ID, with_agreement);
  EXPECT_EQ((*emps)[0].EmployeeName, "Adler");
  EXPECT_EQ((*emps)[1].EmployeeName, "Zoe Zander");
  (void)without;
  auto none = storeQ().ListFlextimePeriodEmployees(ctx_, "not-an-id");
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_TRUE(none->empty());

  // The one stored check is superseded, so there is no current window, although its employee was
  // listed above.
  auto windows = storeQ().ListCurrentFlextimePeriodCheckWindows(ctx_, std::nullopt);
  ASSERT_TRUE(windows.ok());
  EXPECT_TRUE(windows->empty());
  auto b = Check(with_check, "2025-04-01", "2025-06-30");
  ASSERT_TRUE(timeQ().InsertFlextimePeriodCheck(ctx_, b).ok());
  windows = storeQ().ListCurrentFlextimePeriodCheckWindows(ctx_, with_check);
  ASSERT_TRUE(windows.ok());
  // The new check starts in April and is current; the superseded window from January stays out.
  ASSERT_EQ(windows->size(), 1u);
  EXPECT_EQ((*windows)[0].PeriodEndsOn, D("2025-06-30"));
}

}  // namespace
}  // namespace daze::querytest
