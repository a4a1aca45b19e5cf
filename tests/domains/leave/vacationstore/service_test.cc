// Recomputing stored leave statements on a real database, with the holiday
// client against the offline holiday service.
#include <gtest/gtest.h>

#include <thread>

#include "services/holiday/errors.h"
#include "store_fixture.h"

namespace daze::vacationstore {
namespace {

// Recomputes statements from stored profiles, periods and leave, then reads the written rows back
// through Column and Children. A recompute can store figures, store a header that carries an error
// with or without figures, delete the statement when no profile exists, or fail and store nothing;
// the tests pin down which cause leads to which result. RecomputeStale does the same work for
// marked statements only. The last two tests hold a recompute open in a transaction while a second
// thread works on the same employee.
TEST_F(StoreTest, AnAustrianStatementIsStoredWithFiguresAndRecomputedInPlace) {
  Austrian();
  Leave("2025-03-03");
  ASSERT_FALSE(Recompute());
  EXPECT_EQ(Column("error"), "<null>");
  EXPECT_EQ(Column("as_of::text"), "2025-06-15");
  EXPECT_EQ(Column("country"), "at");
  EXPECT_EQ(Column("stale_since"), "<null>");
  EXPECT_NE(Column("balance_days_num"), "<null>");
  EXPECT_NE(Column("next_edge_on"), "<null>");
  const std::string id = Column("id");
  const std::string children = Children();
  // Children gives the counts of years, segments, conversions and settlements, so a leading "0/"
  // would mean that no year was stored.
  EXPECT_NE(children.substr(0, 2), "0/");
  EXPECT_GE(fake_->Hits(), 1);

  // Marked stale, recomputed: the same header row, the children anew.
  const std::string first_year = Scalar("SELECT min(id::text) FROM vacation_statement_year");
  ASSERT_FALSE(MarkStale(ctx_, q(), emp_, now_, {"urlaub"}));
  EXPECT_NE(Column("stale_since"), "<null>");
  ASSERT_FALSE(svc_.RecomputeStale(ctx_, emp_));
  EXPECT_EQ(Column("id"), id);
  EXPECT_EQ(Column("stale_since"), "<null>");
  EXPECT_EQ(Children(), children);
  // The counts above would also match if the old children had been kept. The missing id shows that
  // they were replaced.
  EXPECT_EQ(Scalar("SELECT count(*) FROM vacation_statement_year WHERE id = '" + first_year + "'"), "0");
}

TEST_F(StoreTest, WithoutAProfileTheStoredStatementIsDeleted) {
  Austrian();
  ASSERT_FALSE(Recompute());
  ASSERT_NE(Column("id"), "none");
  Exec("DELETE FROM leave_profile WHERE employee_id = '" + emp_ + "'");
  ASSERT_FALSE(Recompute());
  EXPECT_EQ(Column("id"), "none");
  // The years must go with their header; none may stay behind without it.
  EXPECT_EQ(Scalar("SELECT count(*) FROM vacation_statement_year"), "0");
  // Nothing is stored for a later stale read either.
  ASSERT_FALSE(svc_.RecomputeStale(ctx_, emp_));
  EXPECT_EQ(Column("id"), "none");
}

TEST_F(StoreTest, ASwissProfileWithoutPeriodsIsAnErrorStatementWithoutAHolidayRequest) {
  Profile("ch", "NULL");
  // The recompute itself succeeds: what the engine refuses is stored in the statement's error
  // column and is not returned.
  ASSERT_FALSE(Recompute());
  EXPECT_EQ(Column("error"), "vacation: ch no contracts");
  EXPECT_EQ(Column("starts_on"), "<null>");
  EXPECT_EQ(Column("next_edge_on"), "<null>");
  EXPECT_EQ(Column("as_of::text"), "2025-06-15");  // today in UTC
  EXPECT_EQ(Children(), "0/0/0/0");
  EXPECT_EQ(fake_->Hits(), 0);
}

TEST_F(StoreTest, AHolidayOutageIsAnErrorStatementRetriedTomorrow) {
  Austrian();
  ASSERT_FALSE(Recompute());
  // Makes sure there were children before the outage, so the zeros further down show that they
  // were removed.
  ASSERT_NE(Children(), "0/0/0/0");
  // A cache of its own, so the service is asked again.
  svc_.Holidays.Cache = std::make_shared<holiday::Cache>();
  fake_->Script(503, "down");
  ASSERT_FALSE(Recompute());
  EXPECT_TRUE(Column("error").starts_with("holidays are unavailable: holiday provider")) << Column("error");
  EXPECT_EQ(Column("balance_days_num"), "<null>");
  EXPECT_EQ(Column("starts_on"), "<null>");
  EXPECT_EQ(Children(), "0/0/0/0");
  EXPECT_EQ(Column("stale_since"), "<null>");
  EXPECT_EQ(Column("as_of::text"), "2025-06-15");
  // The statement is not marked stale, so a stale read would pass it by. The edge on the day after
  // 2025-06-15 is what makes the daily sweep pick it up again.
  EXPECT_EQ(Column("next_edge_on::text"), "2025-06-16");
}

// Leave the engine cannot charge does not cost the employee the whole statement: the balance stays
// as it was without that leave, and the error column gives the reason.
TEST_F(StoreTest, LeaveTheEngineCannotChargeLeavesTheFiguresWithoutItAndSaysWhy) {
  Austrian();
  ASSERT_FALSE(Recompute());
  const std::string untouched = Column("balance_days_num || '/' || balance_days_den");
  // More than a year of leave in one stretch.
  Exec("INSERT INTO time_day (id, employee_id, day, kind, approval, created_at, updated_at) SELECT "
       "gen_random_uuid(), '" + emp_ + "', d, 'urlaub', 'approved', now(), now() FROM "
       "generate_series('2024-01-01'::date, '2025-03-31'::date, '1 day') d");
  // The series runs from 2024-01-01 to 2025-03-31, which is 366 + 90 = 456 days without a gap.
  ASSERT_FALSE(Recompute());
  EXPECT_EQ(Column("error"), "vacation: at taken leave must fall on scheduled workdays inside the employment");
  EXPECT_EQ(Column("balance_days_num || '/' || balance_days_den"), untouched);
  EXPECT_NE(Children(), "0/0/0/0");
}

// The kind of error decides. A configuration error is written into the statement beside its
// figures, while any other error is returned and leaves the stored row alone.
TEST_F(StoreTest, AnUnknownRegionKeepsTheFiguresAndSaysSo) {
  Austrian();
  svc_.Region = [](const Context&, const dbx::Handle&) -> Result<holiday::Region> {
    return holiday::ConfigError("org.postal_code is required to derive holiday subdivision");
  };
  ASSERT_FALSE(Recompute());
  EXPECT_EQ(Column("error"),
            "public holidays are not known: holiday configuration: org.postal_code is required to derive holiday "
            "subdivision");
  EXPECT_NE(Column("balance_days_num"), "<null>");
  // Without a region there is nothing to ask for, so the holiday service gets no request.
  EXPECT_EQ(fake_->Hits(), 0);

  // Any other failure of the region is the recompute's error: nothing stored.
  svc_.Region = [](const Context&, const dbx::Handle&) -> Result<holiday::Region> { return Error::New("settings lost"); };
  const std::string before = Column("computed_at");
  // The clock moves on so that a write would show: with the same time, computed_at could not tell
  // a new row from the old one.
  now_ += std::chrono::hours(1);
  Error err = Recompute();
  EXPECT_EQ(err.message(), "settings lost");
  EXPECT_EQ(Column("computed_at"), before);
}

// The employment starts in 2019 and the as-of day lies in 2026, which makes eight calendar years
// and so four requests. Years fetched before a failure are not used for a partial result.
TEST_F(StoreTest, HolidaysAreFetchedInTwoYearChunksAndAFailedChunkDropsThem) {
  Profile("at", "'2026-05-01'");
  Period("'2019-03-01'", "NULL");
  ASSERT_FALSE(Recompute());
  EXPECT_EQ(fake_->Hits(), 4);  // 2019-20, 2021-22, 2023-24, 2025-26

  // The first two chunks cached, the third fails: no figures at all.
  auto cache = std::make_shared<holiday::Cache>();
  holiday::Client client{.BaseURL = fake_->URL(), .Cache = cache};
  auto region = holiday::RegionFromSettings({{"org.country", "AT"}, {"org.postal_code", "1010"}});
  ASSERT_TRUE(region.ok());
  // These ranges are the recompute's own first two chunks, so it finds them in the cache and its
  // first request is for 2021's successor chunk, 2023-24.
  for (auto [from, to] : {std::pair{"2019-01-01", "2020-12-31"}, std::pair{"2021-01-01", "2022-12-31"}}) {
    auto days = client.List(ctx_, *region, T(std::string(from) + "T00:00:00Z"), T(std::string(to) + "T00:00:00Z"));
    ASSERT_TRUE(days.ok()) << days.error().message();
  }
  svc_.Holidays = client;
  // Taken after the cache was filled, so that only the recompute's own requests are counted below.
  const int64_t hits = fake_->Hits();
  fake_->Script(503, "down");
  ASSERT_FALSE(Recompute());
  EXPECT_EQ(fake_->Hits(), hits + 1);  // the third chunk only; the fourth is not asked
  EXPECT_TRUE(Column("error").starts_with("holidays are unavailable: ")) << Column("error");
  EXPECT_EQ(Children(), "0/0/0/0");
}

TEST_F(StoreTest, RecomputeStaleRecomputesOnlyStaleStatements) {
  const std::string other = NewEmployee("Huber", "Max");
  Austrian();
  Austrian("'2025-06-15'", other);
  ASSERT_FALSE(Recompute());
  ASSERT_FALSE(Recompute(other));
  const std::string computed = Column("computed_at");
  // Both statements were computed at the earlier time, so a later computed_at shows that a row was
  // computed again.
  now_ += std::chrono::hours(1);

  // Current: nothing happens.
  ASSERT_FALSE(svc_.RecomputeStale(ctx_, emp_));
  EXPECT_EQ(Column("computed_at"), computed);

  // Without an employee: every stale statement.
  ASSERT_FALSE(MarkStale(ctx_, q(), emp_, now_, {"urlaub"}));
  ASSERT_FALSE(MarkStale(ctx_, q(), other, now_, {"urlaub"}));
  // An empty id stands for all employees, and both marked statements are recomputed in this one
  // call.
  ASSERT_FALSE(svc_.RecomputeStale(ctx_, ""));
  // Checks both effects at once: the mark is gone and the time is later. The expected 2 covers
  // both employees.
  EXPECT_EQ(Scalar("SELECT count(*) FROM vacation_statement WHERE stale_since IS NULL AND computed_at > '" +
                   computed + "'"),
            "2");
}

// A read that refreshes first must not break because one recompute fails. The failure is logged,
// and the mark stays, so a later call tries again.
TEST_F(StoreTest, AFailedRecomputeIsLoggedAndTheCallStillSucceeds) {
  Austrian();
  ASSERT_FALSE(Recompute());
  ASSERT_FALSE(MarkStale(ctx_, q(), emp_, now_, {"urlaub"}));
  svc_.Region = [](const Context&, const dbx::Handle&) -> Result<holiday::Region> { return Error::New("settings lost"); };
  EXPECT_FALSE(svc_.RecomputeStale(ctx_, emp_));
  EXPECT_EQ(Log(), "WARN vacation recompute skipped employee employee_id=" + emp_ + "\n");
  EXPECT_NE(Column("stale_since"), "<null>");
}

TEST_F(StoreTest, TwoFirstRecomputesLeaveOneRow) {
  Austrian();
  auto tx = Begin();
  ASSERT_TRUE(tx);
  // Runs inside the open transaction, so its row and its locks stay in place until the commit
  // below.
  ASSERT_FALSE(svc_.Recompute(ctx_, q().WithTx(*tx), emp_));
  Error second;
  std::thread other([&] { second = Recompute(); });
  // Waits until the second recompute is really blocked. Committing earlier could let the two run
  // one after the other, and the test would prove nothing.
  ASSERT_TRUE(AwaitLockWaiters(1));
  ASSERT_FALSE(tx->Commit(ctx_));
  other.join();
  // The thread writes this variable, so it is read only after the join.
  EXPECT_FALSE(second) << second.message();
  EXPECT_EQ(Scalar("SELECT count(*) FROM vacation_statement"), "1");
}

// A leave day written while a recompute runs: the stale mark waits for the
// recompute and survives its commit, also for an employee without a row.
TEST_F(StoreTest, AStaleMarkWaitsBehindARecomputeAndSurvivesIt) {
  // Without a row there is no committed statement the mark could wait on or update, so this case
  // needs its own pass. The mark must still wait and then find the row the recompute committed.
  for (bool had_row : {false, true}) {
    const std::string employee = NewEmployee("Moser", had_row ? "Karl" : "Anna");
    Austrian("'2025-06-15'", employee);
    if (had_row) {
      ASSERT_FALSE(Recompute(employee));
    }
    auto tx = Begin();
    ASSERT_TRUE(tx);
    ASSERT_FALSE(svc_.Recompute(ctx_, q().WithTx(*tx), employee));
    Error marked;
    std::thread writer([&] {
      auto wtx = pool_->Begin(ctx_);
      if (!wtx.ok()) {
        marked = wtx.error();
        return;
      }
      marked = MarkStale(ctx_, q().WithTx(**wtx), employee, now_, {"urlaub"});
      // Commits only if the mark was set without an error, and the result of the commit then takes
      // its place.
      if (!marked) marked = (*wtx)->Commit(ctx_);
    });
    ASSERT_TRUE(AwaitLockWaiters(1)) << had_row;
    ASSERT_FALSE(tx->Commit(ctx_));
    writer.join();
    EXPECT_FALSE(marked) << marked.message();
    // The recompute stores a statement without a mark. Had the mark been written before that
    // commit, it would be lost, and the new leave day would be missing from the figures unnoticed.
    EXPECT_NE(Column("stale_since", employee), "<null>") << had_row;
  }
}

}  // namespace
}  // namespace daze::vacationstore
