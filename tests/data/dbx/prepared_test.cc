// Named statements: prepared once per connection, reused, and replaced with
// the connection; errors pass on whole.
#include <gtest/gtest.h>

#include <array>
#include <future>
#include <thread>

#include "base/core/errors.h"
#include "data/dbx/codec.h"
#include "data/dbx/dbx.h"
#include "testlib/pgtest.h"

namespace daze {
namespace {

using namespace std::chrono_literals;

class PreparedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = pgtest::Fresh();
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(*db);
    // One connection: every call below runs on the same session.
    auto p = dbx::Pool::OpenUnmigrated(ctx_, db_->Dsn(), {1, 1, {}, {}});
    ASSERT_TRUE(p.ok()) << p.error().message();
    pool_ = std::move(*p);
  }
  void TearDown() override { pool_.reset(); }

  // How often the session holds a prepared statement of that name.
  int64_t PreparedCount(dbx::DBTX& db, std::string_view name) {
    std::array<dbx::Param, 1> args{dbx::EncText(std::string(name))};
    dbx::Row row = db.QueryRow(ctx_, "SELECT count(*) FROM pg_prepared_statements WHERE name = $1", args);
    int64_t n = -1;
    if (!row.Err()) (void)dbx::DecInt64(row.rows(), 0, &n);
    return n;
  }
  // The named statement's single integer result, or the error.
  Result<int64_t> Int(dbx::DBTX& db, const dbx::Named& st, int64_t arg) {
    std::array<dbx::Param, 1> args{dbx::EncInt64(arg)};
    dbx::Row row = db.QueryRow(ctx_, st, args);
    if (row.Err()) return row.Err();
    int64_t v = 0;
    if (Error e = dbx::DecInt64(row.rows(), 0, &v)) return e;
    return v;
  }

  Context ctx_ = Context::Background();
  std::unique_ptr<pgtest::Database> db_;
  std::unique_ptr<dbx::Pool> pool_;
};

TEST_F(PreparedTest, PreparedOncePerConnectionAndReused) {
  const dbx::Named add{"ProbeAdd", "SELECT $1::bigint + 1"};
  const dbx::Named custom{"ProbeCustom", "SELECT $1::bigint + 2", true};
  for (int64_t i = 0; i < 3; i++) {
    EXPECT_EQ(*Int(*pool_, add, i), i + 1);
    EXPECT_EQ(*Int(*pool_, custom, i), i + 2);
  }
  EXPECT_EQ(PreparedCount(*pool_, "ProbeAdd"), 1);
  EXPECT_EQ(PreparedCount(*pool_, "ProbeCustom"), 0);  // runs unnamed

  // A transaction on the same connection uses what the session prepared.
  auto tx = pool_->Begin(ctx_);
  ASSERT_TRUE(tx.ok());
  EXPECT_EQ(*Int(**tx, add, 41), 42);
  ASSERT_FALSE((*tx)->Commit(ctx_));

  // A replaced connection prepares afresh.
  pool_->RecycleIdle();
  EXPECT_EQ(PreparedCount(*pool_, "ProbeAdd"), 0);
  EXPECT_EQ(*Int(*pool_, add, 9), 10);
  EXPECT_EQ(PreparedCount(*pool_, "ProbeAdd"), 1);
}

TEST_F(PreparedTest, PreparationsOutliveTheTransactionTheyWereMadeIn) {
  struct Case {
    const char* name;
    const char* end;  // how the transaction ends
  };
  for (const Case& c : {Case{"ProbeCommit", "commit"}, Case{"ProbeRollback", "rollback"},
                        Case{"ProbeFailed", "failed"}, Case{"ProbeAbandoned", "abandoned"}}) {
    SCOPED_TRACE(c.name);
    const dbx::Named st{c.name, "SELECT $1::bigint * 2"};
    {
      auto tx = pool_->Begin(ctx_);
      ASSERT_TRUE(tx.ok());
      EXPECT_EQ(*Int(**tx, st, 4), 8);
      const std::string end = c.end;
      if (end == "commit") {
        ASSERT_FALSE((*tx)->Commit(ctx_));
      } else if (end == "rollback") {
        ASSERT_FALSE((*tx)->Rollback(ctx_));
      } else if (end == "failed") {
        EXPECT_FALSE((*tx)->Exec(ctx_, "SELECT 1/0").ok());
        EXPECT_EQ((*tx)->Commit(ctx_), ErrTxCommitRollback);
      }  // abandoned: the destructor rolls back
    }
    EXPECT_EQ(*Int(*pool_, st, 5), 10);
    EXPECT_EQ(PreparedCount(*pool_, c.name), 1);
  }
}

TEST_F(PreparedTest, ErrorsKeepTheirFieldsAndRefusedPreparationsLeaveNothing) {
  ASSERT_TRUE(pool_->Exec(ctx_, "CREATE TABLE probe (id bigint CONSTRAINT probe_pk PRIMARY KEY)").ok());
  const dbx::Named insert{"ProbeInsert", "INSERT INTO probe (id) VALUES ($1)"};
  std::array<dbx::Param, 1> one{dbx::EncInt64(1)};
  ASSERT_TRUE(pool_->Exec(ctx_, insert, one).ok());
  auto dup = pool_->Exec(ctx_, insert, one);
  ASSERT_FALSE(dup.ok());
  const PgError* pg = As<PgError>(dup.error());
  ASSERT_NE(pg, nullptr) << dup.error().message();
  EXPECT_EQ(pg->sqlstate, "23505");
  EXPECT_EQ(pg->constraint, "probe_pk");
  EXPECT_EQ(pg->table, "probe");
  EXPECT_EQ(pg->schema, "public");
  EXPECT_EQ(pg->detail, "Key (id)=(1) already exists.");

  // A statement that does not parse: the server's error, nothing prepared.
  const dbx::Named bad{"ProbeBad", "SELEC 1"};
  auto r = pool_->Query(ctx_, bad, {});
  ASSERT_FALSE(r.ok());
  ASSERT_NE(As<PgError>(r.error()), nullptr);
  EXPECT_EQ(As<PgError>(r.error())->sqlstate, "42601");
  EXPECT_EQ(PreparedCount(*pool_, "ProbeBad"), 0);

  // Refused inside a failed transaction; prepared on the next use.
  const dbx::Named later{"ProbeLater", "SELECT $1::bigint"};
  {
    auto tx = pool_->Begin(ctx_);
    ASSERT_TRUE(tx.ok());
    EXPECT_FALSE((*tx)->Exec(ctx_, "SELECT 1/0").ok());
    auto refused = Int(**tx, later, 1);
    ASSERT_FALSE(refused.ok());
    ASSERT_NE(As<PgError>(refused.error()), nullptr);
    EXPECT_EQ(As<PgError>(refused.error())->sqlstate, "25P02");
  }
  EXPECT_EQ(*Int(*pool_, later, 7), 7);
}

TEST_F(PreparedTest, AStatementWhoseColumnsChangedRunsOnAFreshConnection) {
  ASSERT_TRUE(pool_->Exec(ctx_, "CREATE TABLE probe (a bigint)").ok());
  ASSERT_TRUE(pool_->Exec(ctx_, "INSERT INTO probe VALUES (1)").ok());
  const dbx::Named all{"ProbeAll", "SELECT * FROM probe WHERE a = $1"};
  std::array<dbx::Param, 1> one{dbx::EncInt64(1)};
  auto before = pool_->Query(ctx_, all, one);
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(before->Columns(), 1);

  ASSERT_TRUE(pool_->Exec(ctx_, "ALTER TABLE probe ADD COLUMN b text").ok());
  // The server refuses the stale preparation; the error passes on unchanged
  // and the connection is not handed out again.
  auto stale = pool_->Query(ctx_, all, one);
  ASSERT_FALSE(stale.ok());
  ASSERT_NE(As<PgError>(stale.error()), nullptr);
  EXPECT_EQ(As<PgError>(stale.error())->sqlstate, "0A000");
  EXPECT_EQ(pool_->Stats().open, 0);

  auto after = pool_->Query(ctx_, all, one);
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_EQ(after->Columns(), 2);
}

TEST_F(PreparedTest, AWaiterThatGivesUpPassesTheConnectionOn) {
  // Each round: the only connection is taken, a waiter that will give up
  // and a patient one queue for it; the connection comes back just as the
  // first gives up. The patient one must get it whichever was woken, and
  // when the first got it and sent a cancel for its statement, that cancel
  // must not end the patient one's statement.
  for (int round = 0; round < 20; round++) {
    auto held = pool_->Begin(ctx_);
    ASSERT_TRUE(held.ok());
    auto [quitting, quit] = WithCancel(ctx_);
    auto quitter = std::async(std::launch::async, [&, q = quitting] { return pool_->Exec(q, "SELECT 1").ok(); });
    auto patient = std::async(std::launch::async, [&] {
      auto r = pool_->Exec(ctx_, "SELECT 1");
      return r.ok() ? std::string() : r.error().message();
    });
    std::this_thread::sleep_for(2ms);
    ASSERT_FALSE((*held)->Commit(ctx_));
    quit();
    ASSERT_EQ(patient.wait_for(60s), std::future_status::ready) << "round " << round;
    EXPECT_EQ(patient.get(), "");
    (void)quitter.get();
    EXPECT_EQ(pool_->Stats().in_use, 0);
  }
}

}  // namespace
}  // namespace daze
