// InTx: a body's failure (its error, a deferred statement's, a throw) leaves
// nothing behind, what the body asks for is what it gets, and every
// transaction reaches the metrics under its name.
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/core/errors.h"
#include "data/dbx/codec.h"
#include "data/dbx/dbx.h"
#include "data/dbx/tx.h"
#include "data/dbx/wire.h"
#include "item_fixture.h"
#include "net/metrics/metrics.h"

namespace daze {
namespace {

const dbx::Named kTxInsert{"TxInsert", "-- name: TxInsert :exec\nINSERT INTO item (id, note) VALUES ($1, $2)"};

// Stand-ins for a query object (made from the DBTX) and a writer made from
// it, as the query layer and the search indexer are.
struct Store {
  explicit Store(dbx::DBTX& db) : db(&db) {}
  dbx::DBTX* db;
};
struct Writer {
  explicit Writer(Store s) : store(s) {}
  Store store;
};

class TxTest : public ItemPoolTest {
 protected:
  Error Insert(dbx::DBTX& db, int64_t id, std::string note) {
    std::array<dbx::Param, 2> args{dbx::EncInt64(id), dbx::EncText(note)};
    Result<int64_t> r = db.Exec(ctx_, kTxInsert, args);
    return r.ok() ? Error() : r.error();
  }
  int64_t Count() {
    dbx::Row row = pool_->QueryRow(ctx_, "SELECT count(*) FROM item");
    int64_t n = -1;
    if (!row.Err()) (void)dbx::DecInt64(row.rows(), 0, &n);
    return n;
  }
};

TEST_F(TxTest, AFailedBodyRollsBackAndItsErrorComesBackUnchanged) {
  const Error stop = Error::New("stop");
  struct Case {
    const char* name;
    std::function<Error()> run;
    Error want;  // nil: a server error of the statement's own
  };
  const Case cases[] = {
      {"its error",
       [&] {
         return dbx::InTx(ctx_, *pool_, {.name = "test.fail"}, [&](dbx::Tx& tx) -> Error {
           DAZE_RETURN_IF_ERROR(Insert(tx, 1, "a"));
           return stop;
         });
       },
       stop},
      {"its error in a pipeline",
       [&] {
         return dbx::InTx(ctx_, *pool_, {.name = "test.fail", .pipelined = true}, [&](dbx::DBTX& db) -> Error {
           DAZE_RETURN_IF_ERROR(Insert(db, 1, "a"));
           DAZE_RETURN_IF_ERROR(Insert(db, 2, "b"));
           return stop;
         });
       },
       stop},
      {"its error as a result",
       [&] {
         Result<int> r = dbx::InTx(ctx_, *pool_, {.name = "test.fail"}, [&](const Store& s) -> Result<int> {
           DAZE_RETURN_IF_ERROR(Insert(*s.db, 1, "a"));
           return stop;
         });
         return r.ok() ? Error::New("no error") : r.error();
       },
       stop},
      {"a deferred statement's failure it never saw",
       [&] {
         return dbx::InTx(ctx_, *pool_, {.name = "test.fail", .pipelined = true}, [&](dbx::DBTX& db) -> Error {
           DAZE_RETURN_IF_ERROR(Insert(db, 1, "a"));
           (void)Insert(db, 2, "bad");  // deferred: its failure is known only at the end
           return Error();
         });
       },
       Error()},
      {"a throw",
       [&] {
         try {
           (void)dbx::InTx(ctx_, *pool_, {.name = "test.fail"}, [&](dbx::Tx& tx) -> Error {
             DAZE_RETURN_IF_ERROR(Insert(tx, 1, "a"));
             throw std::runtime_error("thrown");
           });
         } catch (const std::runtime_error&) {
           return stop;
         }
         return Error::New("no throw");
       },
       stop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error err = c.run();
    if (c.want) {
      EXPECT_EQ(err, c.want) << err.message();
    } else {
      const PgError* pg = As<PgError>(err);
      ASSERT_NE(pg, nullptr) << err.message();
      EXPECT_EQ(pg->sqlstate, "23514");
    }
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(pool_->Stats().in_use, 0);
  }
}

TEST_F(TxTest, APipelinedTransactionCommitsWithItsLastStatementsInOneWait) {
  // The begin, the deferred writes and the commit together.
  const dbx::WireCounts before = dbx::Wire();
  EXPECT_FALSE(dbx::InTx(ctx_, *pool_, {.name = "test.write", .pipelined = true}, [&](dbx::DBTX& db) -> Error {
    for (int64_t id = 1; id <= 3; id++) DAZE_RETURN_IF_ERROR(Insert(db, id, "n"));
    return Error();
  }));
  EXPECT_EQ(dbx::Wire().round_trips - before.round_trips, 1);
  EXPECT_EQ(Count(), 3);
  EXPECT_EQ(pool_->Stats().in_use, 0);

  // A write's actor stamp goes behind the begin without a wait of its own:
  // the transaction's first answer already sees it.
  const std::string employee = "b1a3d0a4-5e0c-4f7e-9d43-2a8f0c6b7e11";
  const Context acting = dbx::WithActor(ctx_, employee);
  const dbx::WireCounts stamped = dbx::Wire();
  Result<std::string> actor = dbx::InTx(
      acting, *pool_, {.name = "test.stamp", .pipelined = true}, [&](dbx::DBTX& db) -> Result<std::string> {
        dbx::Row r = db.QueryRow(acting, "SELECT current_setting('nuv.actor_id', true)");
        if (r.Err()) return r.Err();
        return std::string(r.rows().Value(0));
      });
  ASSERT_TRUE(actor.ok()) << actor.error().message();
  EXPECT_EQ(*actor, employee);
  EXPECT_EQ(dbx::Wire().round_trips - stamped.round_trips, 2);
  EXPECT_EQ(pool_->Stats().in_use, 0);

  // A commit that fails (a constraint checked at the commit) keeps nothing,
  // is the caller's error and leaves the connection usable.
  ASSERT_TRUE(pool_->Exec(ctx_, "CREATE TABLE checked (id bigint, CONSTRAINT checked_once UNIQUE (id) DEFERRABLE "
                                "INITIALLY DEFERRED)")
                  .ok());
  const dbx::Named twice{"TxChecked", "-- name: TxChecked :exec\nINSERT INTO checked (id) VALUES (1)"};
  Error err = dbx::InTx(ctx_, *pool_, {.name = "test.write", .pipelined = true}, [&](dbx::DBTX& db) -> Error {
    for (int i = 0; i < 2; i++) {
      Result<int64_t> r = db.Exec(ctx_, twice, {});
      if (!r.ok()) return r.error();
    }
    return Error();
  });
  const PgError* pg = As<PgError>(err);
  ASSERT_NE(pg, nullptr) << err.message();
  EXPECT_EQ(pg->sqlstate, "23505");
  EXPECT_EQ(pool_->Stats().in_use, 0);
  dbx::Row left = pool_->QueryRow(ctx_, "SELECT count(*) FROM checked");
  ASSERT_FALSE(left.Err()) << left.Err().message();
  EXPECT_EQ(left.rows().Value(0), "0");
  EXPECT_FALSE(dbx::InTx(ctx_, *pool_, {.name = "test.write", .pipelined = true},
                         [&](dbx::DBTX& db) { return Insert(db, 4, "m"); }));
  EXPECT_EQ(Count(), 4);
}

// A snapshot reads what was committed before its first statement, however
// many statements it runs while others commit; its begin goes with its
// first statement, and it writes nothing.
TEST_F(TxTest, ASnapshotReadsOneVersionAcrossItsStatements) {
  ASSERT_FALSE(Insert(*pool_, 1, "first"));
  const dbx::Named note{"TxNote", "-- name: TxNote :one\nSELECT note FROM item WHERE id = 1"};
  auto read = [&](dbx::DBTX& db) -> Result<std::string> {
    dbx::Row row = db.QueryRow(ctx_, note, {});
    if (row.Err()) return row.Err();
    return std::string(row.rows().Value(0));
  };
  {
    // Both connections open before the count.
    auto held = pool_->Begin(ctx_);
    ASSERT_TRUE(held.ok()) << held.error().message();
    ASSERT_EQ(Count(), 1);
    ASSERT_FALSE((*held)->Rollback(ctx_));
  }
  std::vector<std::string> seen;
  const dbx::WireCounts before = dbx::Wire();
  Error err = dbx::InTx(ctx_, *pool_, dbx::Snapshot("test.snapshot"), [&](dbx::DBTX& db) -> Error {
    for (const char* next : {"second", "third"}) {
      Result<std::string> got = read(db);
      if (!got.ok()) return got.error();
      seen.push_back(*got);
      // Committed on another connection between two of the snapshot's reads.
      auto r = pool_->Exec(ctx_, "UPDATE item SET note = $1 WHERE id = 1",
                           std::array<dbx::Param, 1>{dbx::EncText(std::string(next))});
      if (!r.ok()) return r.error();
    }
    return Error();
  });
  const dbx::WireCounts after = dbx::Wire();
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "first"}));
  // The two reads, the two updates and the end: the begin waits for nothing.
  EXPECT_EQ(after.round_trips - before.round_trips, 5);
  Result<std::string> now = read(*pool_);
  ASSERT_TRUE(now.ok()) << now.error().message();
  EXPECT_EQ(*now, "third");

  Error write = dbx::InTx(ctx_, *pool_, dbx::Snapshot("test.snapshot"), [&](dbx::DBTX& db) { return Insert(db, 2, "w"); });
  ASSERT_NE(As<PgError>(write), nullptr) << write.message();
  EXPECT_EQ(As<PgError>(write)->sqlstate, "25006");
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(pool_->Stats().in_use, 0);
}

TEST_F(TxTest, TheBodyGetsWhatItAsksForAndItsValueAfterTheCommit) {
  Result<int64_t> got = dbx::InTx(ctx_, *pool_, {.name = "test.write", .pipelined = true},
                                  [&](const Store& s, Writer& w) -> Result<int64_t> {
                                    EXPECT_EQ(w.store.db, s.db);
                                    DAZE_RETURN_IF_ERROR(Insert(*s.db, 1, "a"));
                                    DAZE_RETURN_IF_ERROR(Insert(*w.store.db, 2, "b"));
                                    return int64_t{7};
                                  });
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, 7);
  EXPECT_EQ(Count(), 2);

  // A discarded transaction keeps nothing, though its body succeeded; a
  // read-only one refuses writes.
  EXPECT_FALSE(dbx::InTx(ctx_, *pool_, {.name = "test.trial", .discard = true},
                         [&](dbx::Tx& tx) { return Insert(tx, 3, "c"); }));
  EXPECT_EQ(Count(), 2);
  Error ro = dbx::InTx(ctx_, *pool_, {.name = "test.read", .read_only = true},
                       [&](dbx::DBTX& db) { return Insert(db, 4, "d"); });
  ASSERT_NE(As<PgError>(ro), nullptr) << ro.message();
  EXPECT_EQ(As<PgError>(ro)->sqlstate, "25006");
  EXPECT_EQ(Count(), 2);

  // A body that commits itself keeps its writes, also when it then fails;
  // the transaction is not ended twice.
  const Error refused = Error::New("refused");
  EXPECT_EQ(dbx::InTx(ctx_, *pool_, {.name = "test.keep"}, [&](dbx::Tx& tx) -> Error {
    DAZE_RETURN_IF_ERROR(Insert(tx, 5, "e"));
    DAZE_RETURN_IF_ERROR(tx.Commit(ctx_));
    return refused;
  }), refused);
  EXPECT_FALSE(dbx::InTx(ctx_, *pool_, {.name = "test.keep"}, [&](dbx::Tx& tx) -> Error {
    DAZE_RETURN_IF_ERROR(Insert(tx, 6, "f"));
    return tx.Commit(ctx_);
  }));
  EXPECT_EQ(Count(), 4);
  // The Tx itself is no pipeline's.
  EXPECT_TRUE(dbx::InTx(ctx_, *pool_, {.name = "test.tx", .pipelined = true}, [&](dbx::Tx&) { return Error(); }));
  EXPECT_EQ(pool_->Stats().in_use, 0);
}

TEST_F(TxTest, EveryTransactionReachesTheMetricsUnderItsName) {
  metrics::Metrics registry;
  pool_->ObserveTransactions([record = registry.TransactionRecorder()](const dbx::TxReport& r) {
    record(r.name, r.ok, std::chrono::duration<double>(r.duration).count());
  });
  const Error stop = Error::New("stop");
  EXPECT_FALSE(dbx::InTx(ctx_, *pool_, {.name = "item.add"}, [&](dbx::Tx& tx) { return Insert(tx, 1, "a"); }));
  EXPECT_FALSE(dbx::InTx(ctx_, *pool_, {.name = "item.add"}, [&](dbx::Tx& tx) { return Insert(tx, 2, "b"); }));
  EXPECT_EQ(dbx::InTx(ctx_, *pool_, {.name = "item.add"}, [&](dbx::Tx&) { return stop; }), stop);
  // A commit the server refuses counts as an error.
  EXPECT_TRUE(dbx::InTx(ctx_, *pool_, {.name = "item.add"}, [&](dbx::Tx& tx) {
    (void)Insert(tx, 1, "again");  // fails the transaction; the commit rolls back
    return Error();
  }));
  EXPECT_FALSE(dbx::InTx(ctx_, *pool_, {}, [&](dbx::Tx&) { return Error(); }));

  const std::string text = registry.Expose();
  for (const char* want : {
           "# TYPE nuv_db_transactions_total counter\n",
           "nuv_db_transactions_total{name=\"item.add\",outcome=\"ok\"} 2\n",
           "nuv_db_transactions_total{name=\"item.add\",outcome=\"error\"} 2\n",
           "nuv_db_transactions_total{name=\"other\",outcome=\"ok\"} 1\n",
           "# TYPE nuv_db_transaction_duration_seconds histogram\n",
           "nuv_db_transaction_duration_seconds_count{name=\"item.add\"} 4\n",
           "nuv_db_transaction_duration_seconds_bucket{name=\"item.add\",le=\"+Inf\"} 4\n",
           "nuv_db_transaction_duration_seconds_count{name=\"other\"} 1\n",
       }) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  }

  // Once the observer is gone, nothing more is counted.
  pool_->ObserveTransactions(nullptr);
  EXPECT_FALSE(dbx::InTx(ctx_, *pool_, {.name = "item.add"}, [&](dbx::Tx& tx) { return Insert(tx, 3, "c"); }));
  EXPECT_NE(registry.Expose().find("nuv_db_transaction_duration_seconds_count{name=\"item.add\"} 4\n"),
            std::string::npos);
}

}  // namespace
}  // namespace daze
