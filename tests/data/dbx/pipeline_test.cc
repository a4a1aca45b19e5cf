// Statements in a pipeline: deferred writes land in order, a failure in the
// middle comes back as that statement's own error and the transaction rolls
// back whole, and a context that ends while waiting never leaves a pooled
// connection in pipeline mode.
#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/core/errors.h"
#include "data/dbx/codec.h"
#include "data/dbx/dbx.h"
#include "data/dbx/pipeline.h"
#include "data/dbx/wire.h"
#include "item_fixture.h"
#include "testlib/pgtest.h"
#include "testlib/wait.h"

namespace daze {
namespace {

// Statements as the query layer writes them: the first line names the kind.
const dbx::Named kInsert{"PipeInsert", "-- name: PipeInsert :exec\nINSERT INTO item (id, note) VALUES ($1, $2)"};
const dbx::Named kCount{"PipeCount", "-- name: PipeCount :one\nSELECT count(*) FROM item"};
const dbx::Named kInsertReturning{"PipeInsertReturning",
                                  "-- name: PipeInsertReturning :one\nINSERT INTO item (id, note) VALUES ($1, $2) "
                                  "RETURNING id"};
const dbx::Named kLockedInsert{"PipeLockedInsert",
                               "-- name: PipeLockedInsert :exec\nINSERT INTO locked (id) VALUES ($1)"};

class PipelineTest : public ItemPoolTest {
 protected:
  int64_t Count(dbx::DBTX& db) {
    dbx::Row row = db.QueryRow(ctx_, kCount, {});
    int64_t n = -1;
    if (!row.Err()) (void)dbx::DecInt64(row.rows(), 0, &n);
    return n;
  }
  Result<int64_t> Insert(dbx::DBTX& db, const dbx::Named& st, int64_t id, std::string note) {
    std::array<dbx::Param, 2> args{dbx::EncInt64(id), dbx::EncText(note)};
    return db.Exec(ctx_, st, args);
  }
};

TEST_F(PipelineTest, DeferredWritesLandInOrderBeforeTheNextAnswer) {
  auto tx = pool_->Begin(ctx_);
  ASSERT_TRUE(tx.ok());
  {
    auto p = dbx::Pipeline::Start(ctx_, **tx);
    ASSERT_TRUE(p.ok()) << p.error().message();
    for (int64_t i = 1; i <= 30; i++) ASSERT_TRUE(Insert(**p, kInsert, i, "n" + std::to_string(i)).ok());
    EXPECT_EQ((*p)->Deferred(), 30);
    EXPECT_EQ(Count(**p), 30);  // the read waits for all before it
    // An answering statement is not deferred; its answer comes back.
    dbx::Row row = (*p)->QueryRow(ctx_, kInsertReturning,
                                  std::array<dbx::Param, 2>{dbx::EncInt64(31), dbx::EncText(std::string("x"))});
    ASSERT_FALSE(row.Err()) << row.Err().message();
    int64_t id = 0;
    ASSERT_FALSE(dbx::DecInt64(row.rows(), 0, &id));
    EXPECT_EQ(id, 31);
    ASSERT_TRUE(Insert(**p, kInsert, 32, "last").ok());
    EXPECT_FALSE((*p)->End(ctx_));
  }
  ASSERT_FALSE((*tx)->Commit(ctx_));
  EXPECT_EQ(Count(*pool_), 32);
  // The connection went back usable and out of pipeline mode.
  EXPECT_FALSE(pool_->Raw(ctx_, [](PGconn* c) {
    return PQpipelineStatus(c) == PQ_PIPELINE_OFF ? Error() : Error::New("still in pipeline mode");
  }));
}

const dbx::Named kNote{"PipeNote", "-- name: PipeNote :one\nSELECT note FROM item WHERE id = $1"};

// The note of item `id` as read on `db`; "<error message>" when the read failed.
std::string Note(const Context& ctx, dbx::DBTX& db, int64_t id) {
  dbx::Row row = db.QueryRow(ctx, kNote, std::array<dbx::Param, 1>{dbx::EncInt64(id)});
  if (row.Err()) return "<" + row.Err().message() + ">";
  return std::string(row.rows().Value(0));
}

TEST_F(PipelineTest, ReadsAheadComeInOneRoundTripAndNoneIsServedAfterAWrite) {
  for (int64_t i = 1; i <= 3; i++) ASSERT_TRUE(Insert(*pool_, kInsert, i, "n" + std::to_string(i)).ok());
  auto tx = pool_->Begin(ctx_);
  ASSERT_TRUE(tx.ok());
  {
    auto p = dbx::Pipeline::Start(ctx_, **tx);
    ASSERT_TRUE(p.ok()) << p.error().message();
    std::vector<std::string> announced;
    const dbx::WireCounts before = dbx::Wire();
    dbx::ReadAhead(ctx_, **p, [&] {
      for (int64_t id : {1, 2, 3, 4}) announced.push_back(Note(ctx_, **p, id));
    });
    // The announcement answers nothing and waits for nothing.
    const std::string ahead = "<" + dbx::ErrReadAhead.message() + ">";
    EXPECT_EQ(announced, std::vector<std::string>(4, ahead));
    EXPECT_EQ(dbx::Wire().round_trips - before.round_trips, 0);
    // In any order, each answer once; the first wait brings them all.
    EXPECT_EQ(Note(ctx_, **p, 3), "n3");
    EXPECT_EQ(Note(ctx_, **p, 1), "n1");
    EXPECT_EQ(Note(ctx_, **p, 4), "<" + ErrNoRows.message() + ">");
    EXPECT_EQ(dbx::Wire().round_trips - before.round_trips, 1);
    // A write ends the read-ahead: item 2 is read again, after it.
    ASSERT_TRUE((*p)->Exec(ctx_, "UPDATE item SET note = 'changed' WHERE id = 2", {}).ok());
    EXPECT_EQ(Note(ctx_, **p, 2), "changed");
    // So does a deferred one, and any read not announced.
    dbx::ReadAhead(ctx_, **p, [&] { (void)Note(ctx_, **p, 1); (void)Note(ctx_, **p, 3); });
    ASSERT_TRUE(Insert(**p, kInsert, 5, "n5").ok());
    EXPECT_EQ(Count(**p), 4);
    EXPECT_EQ(Note(ctx_, **p, 1), "n1");
    EXPECT_EQ(Note(ctx_, **p, 3), "n3");
    // Only reads go ahead: an Exec in the announcement fails and sends nothing.
    dbx::ReadAhead(ctx_, **p, [&] { EXPECT_FALSE(Insert(**p, kInsert, 9, "no").ok()); });
    EXPECT_EQ(Count(**p), 4);
    EXPECT_FALSE((*p)->End(ctx_));
  }
  ASSERT_FALSE((*tx)->Commit(ctx_));
  // Off a pipeline the announcement is not run and every read runs when called.
  bool ran = false;
  dbx::ReadAhead(ctx_, *pool_, [&] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_EQ(Note(ctx_, *pool_, 2), "changed");
}

TEST_F(PipelineTest, AFailureMidwayIsThatStatementsErrorAndRollsBackWhole) {
  struct Case {
    const char* name;
    const char* bad_note;         // the 20th statement's note
    int64_t bad_id;               // and id
    const char* sqlstate;         // its failure
    bool read_after;              // a read follows the failed statement
  };
  const Case cases[] = {
      {"duplicate key, found at the end", "n", 5, "23505", false},
      {"duplicate key, found by a later read", "n", 5, "23505", true},
      {"check violation, found by a later read", "bad", 20, "23514", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(pool_->Exec(ctx_, "TRUNCATE item").ok());
    auto tx = pool_->Begin(ctx_);
    ASSERT_TRUE(tx.ok());
    Error unseen;
    {
      auto p = dbx::Pipeline::Start(ctx_, **tx);
      ASSERT_TRUE(p.ok());
      for (int64_t i = 1; i <= 30; i++) {
        const bool bad = i == 20;
        // A deferred statement reports nothing when sent, the bad one too.
        EXPECT_TRUE(Insert(**p, kInsert, bad ? c.bad_id : i, bad ? c.bad_note : "n").ok() || i > 20);
        if (bad && c.read_after) {
          dbx::Row row = (*p)->QueryRow(ctx_, kCount, {});
          const PgError* pg = As<PgError>(row.Err());
          ASSERT_NE(pg, nullptr) << row.Err().message();
          EXPECT_EQ(pg->sqlstate, c.sqlstate);
        }
      }
      if (c.read_after) {
        // Once known, nothing further is sent: every call returns it.
        const PgError* later = As<PgError>(Insert(**p, kInsert, 99, "n").error());
        ASSERT_NE(later, nullptr);
        EXPECT_EQ(later->sqlstate, c.sqlstate);
      }
      unseen = (*p)->End(ctx_);
    }
    const PgError* pg = As<PgError>(unseen);
    ASSERT_NE(pg, nullptr) << unseen.message();
    EXPECT_EQ(pg->sqlstate, c.sqlstate);
    ASSERT_FALSE((*tx)->Rollback(ctx_));
    EXPECT_EQ(Count(*pool_), 0);
  }
}

TEST_F(PipelineTest, AnAnsweringStatementsFailureIsItsCallersAlone) {
  auto tx = pool_->Begin(ctx_);
  ASSERT_TRUE(tx.ok());
  auto p = dbx::Pipeline::Start(ctx_, **tx);
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(Insert(**p, kInsert, 1, "n").ok());
  dbx::Row row =
      (*p)->QueryRow(ctx_, kInsertReturning, std::array<dbx::Param, 2>{dbx::EncInt64(1), dbx::EncText(std::string("n"))});
  const PgError* pg = As<PgError>(row.Err());
  ASSERT_NE(pg, nullptr);
  EXPECT_EQ(pg->sqlstate, "23505");
  // The caller had it as its own: the end does not report it again, and
  // the failed transaction cannot commit.
  EXPECT_FALSE((*p)->End(ctx_));
  EXPECT_TRUE(Is((*tx)->Commit(ctx_), ErrTxCommitRollback));
  EXPECT_EQ(Count(*pool_), 0);
}

TEST_F(PipelineTest, AContextEndingWhileWaitingGivesTheConnectionUp) {
  // Another session holds the table, so the deferred insert waits on the
  // server until the context ends.
  auto holder = pool_->Begin(ctx_);
  ASSERT_TRUE(holder.ok());
  ASSERT_TRUE((*holder)->Exec(ctx_, "LOCK TABLE locked IN ACCESS EXCLUSIVE MODE").ok());

  auto [ctx, cancel] = WithCancel(ctx_);
  std::optional<int> backend;
  {
    auto tx = pool_->Begin(ctx);
    ASSERT_TRUE(tx.ok());
    ASSERT_FALSE((*tx)->Raw(ctx, [&](PGconn* c) {
      backend = PQbackendPID(c);
      return Error();
    }));
    auto p = dbx::Pipeline::Start(ctx, **tx);
    ASSERT_TRUE(p.ok());
    ASSERT_TRUE((*p)->Exec(ctx, kLockedInsert, std::array<dbx::Param, 1>{dbx::EncInt64(1)}).ok());
    cancel();
    Error e = (*p)->Sync(ctx);
    EXPECT_TRUE(Is(e, ErrCanceled)) << e.message();
    EXPECT_TRUE(Is((*p)->End(ctx), ErrCanceled));
    EXPECT_TRUE((*tx)->Rollback(ctx_));  // the connection is gone
  }
  ASSERT_FALSE((*holder)->Rollback(ctx_));

  // The given-up session ends on the server; nothing was stored.
  std::array<dbx::Param, 1> pid{dbx::EncInt64(*backend)};
  EXPECT_TRUE(testwait::Eventually([&] {
    dbx::Row row = pool_->QueryRow(ctx_, "SELECT count(*) FROM pg_stat_activity WHERE pid = $1", pid);
    int64_t n = -1;
    if (!row.Err()) (void)dbx::DecInt64(row.rows(), 0, &n);
    return n == 0;
  }));
  dbx::Row stored = pool_->QueryRow(ctx_, "SELECT count(*) FROM locked");
  int64_t n = -1;
  ASSERT_FALSE(stored.Err());
  ASSERT_FALSE(dbx::DecInt64(stored.rows(), 0, &n));
  EXPECT_EQ(n, 0);
  // Every pooled connection is out of pipeline mode and answers.
  for (int i = 0; i < 2; i++) {
    auto tx = pool_->Begin(ctx_);
    ASSERT_TRUE(tx.ok());
    EXPECT_FALSE((*tx)->Raw(ctx_, [](PGconn* c) {
      return PQpipelineStatus(c) == PQ_PIPELINE_OFF ? Error() : Error::New("still in pipeline mode");
    }));
    EXPECT_EQ(Count(**tx), 0);
    ASSERT_FALSE((*tx)->Commit(ctx_));
  }
}

}  // namespace
}  // namespace daze
