// The daily leave sweep and the rollover job.
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace daze::vacationstore {
namespace {

// Runs the daily sweep at a fixed time and checks which employees it recomputes and what it leaves
// behind. A statement is taken when its next edge falls into the sweep's window or when it is
// stale, and a profile without a statement is taken too. The time of the last run, kept in
// setting, decides where the next window begins. The tests call SweepOnce directly or go through
// RolloverWorker, whose log lines are checked as well.
class SweepTest : public StoreTest {
 protected:
  // A stored statement without a profile behind it: the sweep's recompute
  // deletes it, which shows that the sweep picked it.
  std::string Stored(const std::string& last, const std::string& next_edge, bool stale) {
    std::string employee = NewEmployee(last, "X");
    // The edge is pasted in as an SQL literal, so callers pass a quoted date or a bare NULL.
    Exec("INSERT INTO vacation_statement (id, employee_id, country, computed_at, as_of, next_edge_on, stale_since) "
         "VALUES ('" + ids::New() + "', '" + employee + "', 'at', now(), '2026-01-01', " + next_edge + ", " +
         (stale ? "now()" : "NULL") + ")");
    return employee;
  }
};

TEST_F(SweepTest, TheFirstSweepTakesDueMissingAndStaleStatementsOnce) {
  now_ = T("2026-06-10T08:00:00Z");
  // With no earlier run there is no lower bound, so even an edge in 2000 is due.
  const std::string early = Stored("A", "'2000-01-01'", false);
  const std::string tomorrow = Stored("B", "'2026-06-11'", false);
  const std::string later = Stored("C", "'2026-06-12'", false);
  const std::string due_and_stale = Stored("D", "'2026-06-01'", true);
  const std::string stale = Stored("E", "NULL", true);
  const std::string missing = Austrian("'2026-06-10'");

  auto n = svc_.SweepOnce(ctx_);
  ASSERT_TRUE(n.ok()) << n.error().message();
  // All but the edge of 2026-06-12, which lies beyond tomorrow. The statement that is both due and
  // stale counts once.
  EXPECT_EQ(*n, 5);
  for (const auto& gone : {early, tomorrow, due_and_stale, stale}) EXPECT_EQ(Column("id", gone), "none");
  EXPECT_NE(Column("id", later), "none");
  // Column gives "<null>" for a stored NULL and "none" for no row, so this proves a statement was
  // written without an error.
  EXPECT_EQ(Column("error", missing), "<null>");
  EXPECT_EQ(Scalar("SELECT vacation_sweep_ran_at = '2026-06-10T08:00:00Z' FROM setting WHERE id = 1"), "t");
}

// The last run on 2026-06-10 and today, 2026-06-11, give a window from 2026-06-09 to 2026-06-12.
// Both ends belong to it; the edges one day outside stay untouched.
TEST_F(SweepTest, TheNextSweepLooksFromTheDayBeforeTheLastRunToTomorrow) {
  Exec("INSERT INTO setting (id, vacation_sweep_ran_at) VALUES (1, '2026-06-10T08:00:00Z') "
       "ON CONFLICT (id) DO UPDATE SET vacation_sweep_ran_at = EXCLUDED.vacation_sweep_ran_at");
  now_ = T("2026-06-11T08:00:00Z");
  const std::string before = Stored("A", "'2026-06-08'", false);
  const std::string first = Stored("B", "'2026-06-09'", false);
  const std::string last = Stored("C", "'2026-06-12'", false);
  const std::string after = Stored("D", "'2026-06-13'", false);
  auto n = svc_.SweepOnce(ctx_);
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(*n, 2);
  EXPECT_NE(Column("id", before), "none");
  EXPECT_EQ(Column("id", first), "none");
  EXPECT_EQ(Column("id", last), "none");
  EXPECT_NE(Column("id", after), "none");
}

TEST_F(SweepTest, AFailingEmployeeIsSkippedAndTheLastRunKept) {
  now_ = T("2026-06-10T08:00:00Z");
  const std::string other = NewEmployee("Huber", "Max");
  Austrian("'2026-06-10'");
  Austrian("'2026-06-10'", other);
  // The region fails for one employee only, and is no configuration error.
  auto calls = std::make_shared<int>(0);
  svc_.Region = [calls](const Context&, const dbx::Handle&) -> Result<holiday::Region> {
    if ((*calls)++ == 0) return Error::New("settings lost");
    return holiday::RegionFromSettings({{"org.country", "AT"}, {"org.postal_code", "1010"}});
  };
  RolloverWorker worker(std::make_shared<Service>(svc_));
  EXPECT_FALSE(worker.Work(ctx_, jobs::Job{}));
  // The sweep goes through the employees in ascending id order, so the failing first call hits the
  // smaller id.
  const std::string first = std::min(emp_, other);
  const std::string second = std::max(emp_, other);
  EXPECT_EQ(Column("id", first), "none");
  EXPECT_EQ(Column("error", second), "<null>");
  EXPECT_EQ(Log(), "WARN vacation sweep skipped employee employee_id=" + first +
                       "\nINFO vacation statements recomputed count=1\n");
  // The run is not recorded after a failure, so the next sweep does not move its window past the
  // skipped employee.
  EXPECT_EQ(Scalar("SELECT count(*) FROM setting WHERE vacation_sweep_ran_at IS NOT NULL"), "0");
}

TEST_F(SweepTest, ASweepWithNothingToDoLogsNothingAndStoresTheRun) {
  now_ = T("2026-06-10T08:00:00Z");
  RolloverWorker worker(std::make_shared<Service>(svc_));
  EXPECT_FALSE(worker.Work(ctx_, jobs::Job{}));
  EXPECT_EQ(Log(), "");
  // An empty sweep still counts as a run and moves the next window forward.
  EXPECT_EQ(Scalar("SELECT vacation_sweep_ran_at = '2026-06-10T08:00:00Z' FROM setting WHERE id = 1"), "t");
}

}  // namespace
}  // namespace daze::vacationstore
