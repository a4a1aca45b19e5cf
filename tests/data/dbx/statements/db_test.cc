// Tests of generated statements on a real database with an example schema: row
// kinds, every type's round trip, server errors, cancels, the describe check.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "data/dbx/null.h"
#include "data/dbx/pipeline.h"
#include "data/dbx/tx.h"
#include "dbborrow/queries.h"
#include "dbcatalogs/catalogs.h"
#include "dbexample/catalog.h"
#include "dbexample/queries.h"
#include "testlib/dbtest.h"
#include "testlib/testpaths.h"

namespace daze {
namespace {

using dbexample::ExampleItem;
using dbexample::InsertExampleItemParams;

std::string Fixture() {
  std::ifstream in(testpaths::Source("tests/data/dbx/statements/fixture.sql"));
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ExampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = pgtest::Fresh();
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(*db);
    ASSERT_FALSE(pgtest::Exec(db_->Dsn(), Fixture())) << "fixture";
    auto pool = dbtest::OpenPool(*db_);
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    pool_ = std::move(*pool);
  }

  InsertExampleItemParams Item(std::string name) {
    InsertExampleItemParams p;
    p.ID = ids::New();
    p.Name = std::move(name);
    p.Qty = 3;
    p.Small = 7;
    p.Flag = true;
    p.At = SysTime(std::chrono::seconds(1717243200)) + std::chrono::microseconds(123456);
    return p;
  }

  Context ctx_ = Context::Background();
  std::unique_ptr<pgtest::Database> db_;
  std::unique_ptr<dbx::Pool> pool_;
};

TEST_F(ExampleTest, KindsReportAsTheyShould) {
  dbexample::Queries q = dbexample::New(*pool_);

  auto empty = q.ListExampleItems(ctx_, {.Limit = 50, .Offset = 0});
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_TRUE(empty->empty());

  auto missing = q.GetExampleItem(ctx_, ids::New());
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(Is(missing.error(), ErrNoRows)) << missing.error().message();
  EXPECT_EQ(missing.error(), ErrNoRows);  // passed on unwrapped

  EXPECT_FALSE(q.SetExampleNote(ctx_, {.ID = ids::New(), .Note = "x"}));
  auto none = q.DeleteExampleItem(ctx_, ids::New());
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0);

  auto count = q.CountExampleItems(ctx_);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 0);

  auto a = q.InsertExampleItem(ctx_, Item("a"));
  ASSERT_TRUE(a.ok()) << a.error().message();
  auto b = q.InsertExampleItem(ctx_, Item("b"));
  ASSERT_TRUE(b.ok()) << b.error().message();

  auto names = q.ListExampleNames(ctx_);
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "b"}));
  auto page = q.ListExampleItems(ctx_, {.Limit = 1, .Offset = 1});
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->size(), 1u);
  EXPECT_EQ((*page)[0], *b);

  auto sum = q.GetExampleSummary(ctx_, "a");
  ASSERT_TRUE(sum.ok()) << sum.error().message();
  EXPECT_EQ(sum->Items, 1);
  EXPECT_EQ(sum->TotalQty, 3);
  EXPECT_FALSE(sum->FirstDay.has_value());
  // Aggregates over no rows give one row of nulls.
  auto nosum = q.GetExampleSummary(ctx_, "zzz");
  ASSERT_TRUE(nosum.ok());
  EXPECT_EQ(nosum->Items, 0);
  EXPECT_FALSE(nosum->TotalQty.has_value());

  // NULL into a value that is not nullable: a scan error, not "no rows".
  auto note = q.GetExampleMissingNote(ctx_, a->ID);
  ASSERT_FALSE(note.ok());
  EXPECT_FALSE(Is(note.error(), ErrNoRows));
  EXPECT_NE(note.error().message().find("converting NULL"), std::string::npos) << note.error().message();

  EXPECT_FALSE(q.SetExampleNote(ctx_, {.ID = a->ID, .Note = "n"}));
  auto n2 = q.GetExampleMissingNote(ctx_, a->ID);
  ASSERT_TRUE(n2.ok());
  EXPECT_EQ(*n2, "n");
  EXPECT_FALSE(q.SetExampleNote(ctx_, {.ID = a->ID, .Note = std::nullopt}));
  auto got = q.GetExampleItem(ctx_, a->ID);
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->Note.has_value());

  auto del = q.DeleteExampleItem(ctx_, a->ID);
  ASSERT_TRUE(del.ok());
  EXPECT_EQ(*del, 1);
}

TEST_F(ExampleTest, EveryTypeRoundTrips) {
  dbexample::Queries q = dbexample::New(*pool_);
  InsertExampleItemParams p = Item("all");
  p.Note = "";  // empty is not null
  p.Qty = INT64_MAX;
  p.Small = INT32_MAX;
  p.Flag = false;
  p.At = SysTime(std::chrono::sys_days(std::chrono::year(1969) / 12 / 31)) + std::chrono::nanoseconds(999999999);
  p.Day = dbx::NullDate("2024-02-29");
  p.Starts = "08:30:00";
  p.Tags = {"", "a,b", "q\"uote", "back\\slash", "NULL", "{x}", " sp ", "ümlaut"};
  p.RefIds = {ids::New(), ids::New()};
  p.Data = R"({"a": [1, 2], "b": "ü"})";
  p.Blob = std::string("\0\x01\xff" "abc", 6);
  p.Price = "12345.678900";
  p.Ratio = 0.1;
  auto r = q.InsertExampleItem(ctx_, p);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->ID, p.ID);
  EXPECT_EQ(r->Note, "");
  EXPECT_EQ(r->Qty, p.Qty);
  EXPECT_EQ(r->Small, p.Small);
  EXPECT_EQ(r->Flag, false);
  // Microsecond precision, truncated (also before 1970).
  EXPECT_EQ(r->At, std::chrono::floor<std::chrono::microseconds>(p.At));
  EXPECT_EQ(FormatRFC3339Nano(r->At), "1969-12-31T00:00:00.999999Z");
  EXPECT_EQ(dbx::DateString(r->Day), "2024-02-29");
  EXPECT_EQ(r->Day, SysTime(std::chrono::sys_days(std::chrono::year(2024) / 2 / 29)));
  EXPECT_EQ(r->Starts, "08:30:00");
  EXPECT_EQ(r->Tags, p.Tags);
  EXPECT_EQ(r->RefIds, p.RefIds);
  EXPECT_EQ(r->Data, R"({"a": [1, 2], "b": "ü"})");
  EXPECT_EQ(r->Blob, p.Blob);
  EXPECT_EQ(r->Price, "12345.678900");
  EXPECT_EQ(r->Ratio, 0.1);

  // Nulls and empty lists.
  InsertExampleItemParams n = Item("nulls");
  auto rn = q.InsertExampleItem(ctx_, n);
  ASSERT_TRUE(rn.ok()) << rn.error().message();
  EXPECT_FALSE(rn->Note || rn->Day || rn->Starts || rn->Data || rn->Blob || rn->Price || rn->Ratio);
  EXPECT_TRUE(rn->Tags.empty());
  auto back = q.GetExampleItem(ctx_, n.ID);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, *rn);
}

TEST_F(ExampleTest, TransactionBoundQueriesStayApart) {
  dbexample::Queries q = dbexample::New(*pool_);
  auto tx = pool_->Begin(ctx_);
  ASSERT_TRUE(tx.ok()) << tx.error().message();
  dbexample::Queries qtx = q.WithTx(**tx);
  ASSERT_TRUE(qtx.InsertExampleItem(ctx_, Item("tx")).ok());
  auto inside = qtx.CountExampleItems(ctx_);
  auto outside = q.CountExampleItems(ctx_);
  ASSERT_TRUE(inside.ok() && outside.ok());
  EXPECT_EQ(*inside, 1);
  EXPECT_EQ(*outside, 0);  // the pool-bound object does not see the transaction
  EXPECT_EQ(&q.db(), pool_.get());
  ASSERT_FALSE((*tx)->Commit(ctx_));
  auto after = q.CountExampleItems(ctx_);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after, 1);
  // A transaction-bound object after the end reports the closed transaction.
  auto late = qtx.CountExampleItems(ctx_);
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(Is(late.error(), ErrTxClosed));
}

// A write through any generated statement ends a read-ahead on the
// pipeline: the reads announced before it are read again after it, whatever
// kind the write is (deferred, counting its rows, or answering a row).
TEST_F(ExampleTest, AGeneratedWriteEndsTheReadAhead) {
  auto a = dbexample::New(*pool_).InsertExampleItem(ctx_, Item("a"));
  ASSERT_TRUE(a.ok()) << a.error().message();
  struct Case {
    std::string_view name;
    std::function<Error(const dbexample::Queries&)> write;
    std::optional<std::string> note;  // the note read after the write
    int64_t items;                    // the items counted after it
  };
  const std::vector<Case> cases = {
      {"exec",
       [&](const dbexample::Queries& q) { return q.SetExampleNote(ctx_, {.ID = a->ID, .Note = "changed"}); },
       "changed", 1},
      {"one",
       [&](const dbexample::Queries& q) { return q.InsertExampleItem(ctx_, Item("b")).error(); }, std::nullopt, 2},
      {"execrows", [&](const dbexample::Queries& q) { return q.DeleteExampleItem(ctx_, a->ID).error(); },
       std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error err = dbx::InTx(ctx_, *pool_, {.name = "test.ahead", .pipelined = true, .discard = true},
                          [&](const dbexample::Queries& q) -> Error {
                            dbx::ReadAhead(ctx_, q.db(), [&] {
                              (void)q.GetExampleItem(ctx_, a->ID);
                              (void)q.CountExampleItems(ctx_);
                            });
                            if (Error e = c.write(q)) return e;
                            auto item = q.GetExampleItem(ctx_, a->ID);
                            if (c.items == 0) {
                              EXPECT_TRUE(Is(item.error(), ErrNoRows)) << "the deleted item is still served";
                            } else {
                              EXPECT_TRUE(item.ok()) << item.error().message();
                              if (item.ok()) {
                                EXPECT_EQ(item->Note, c.note);
                              }
                            }
                            auto count = q.CountExampleItems(ctx_);
                            EXPECT_TRUE(count.ok()) << count.error().message();
                            if (count.ok()) {
                              EXPECT_EQ(*count, c.items);
                            }
                            return Error();
                          });
    EXPECT_FALSE(err) << err.message();
  }
}

TEST_F(ExampleTest, ServerErrorsKeepTheirFields) {
  dbexample::Queries q = dbexample::New(*pool_);
  ASSERT_TRUE(q.InsertExampleItem(ctx_, Item("dup")).ok());
  auto dup = q.InsertExampleItem(ctx_, Item("dup"));
  ASSERT_FALSE(dup.ok());
  const PgError* pg = As<PgError>(dup.error());
  ASSERT_NE(pg, nullptr) << dup.error().message();
  EXPECT_EQ(pg->sqlstate, "23505");
  EXPECT_EQ(pg->constraint, "example_item_name_uq");
  EXPECT_EQ(pg->table, "example_item");
  EXPECT_EQ(pg->schema, "public");

  auto p = Item("neg");
  p.Qty = -1;
  auto neg = q.InsertExampleItem(ctx_, p);
  ASSERT_FALSE(neg.ok());
  pg = As<PgError>(neg.error());
  ASSERT_NE(pg, nullptr);
  EXPECT_EQ(pg->sqlstate, "23514");
  EXPECT_EQ(pg->constraint, "example_item_qty_ck");

  auto nn = pool_->Exec(ctx_, "INSERT INTO example_item (id) VALUES (gen_random_uuid())");
  ASSERT_FALSE(nn.ok());
  pg = As<PgError>(nn.error());
  ASSERT_NE(pg, nullptr);
  EXPECT_EQ(pg->sqlstate, "23502");
  EXPECT_EQ(pg->column, "name");
  EXPECT_EQ(nn.error().message(), "ERROR: " + pg->message + " (SQLSTATE 23502)");
}

TEST_F(ExampleTest, CancelledStatementLeavesThePoolUsable) {
  auto pool = dbx::Pool::OpenUnmigrated(ctx_, db_->Dsn(), dbx::PoolConfig{1, 1, {}, {}});
  ASSERT_TRUE(pool.ok());
  dbexample::Queries q = dbexample::New(**pool);
  auto [ctx, cancel] = WithTimeout(ctx_, std::chrono::milliseconds(100));
  // The statement would sleep far beyond the deadline on any machine.
  auto start = Clock::now();
  Error e = q.ExampleSleep(ctx, 600);
  EXPECT_EQ(e, ErrDeadlineExceeded) << e.message();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(300));  // interrupted, not waited out
  cancel();
  auto n = q.CountExampleItems(ctx_);
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ((*pool)->Stats().open, 1);  // the same connection served again

  // Inside a transaction: the statement ends, the transaction can be rolled
  // back and the connection serves the next caller.
  auto tx = (*pool)->Begin(ctx_);
  ASSERT_TRUE(tx.ok());
  auto [c2, cancel2] = WithCancel(ctx_);
  std::thread t([cancel2 = cancel2] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel2();
  });
  EXPECT_EQ(q.WithTx(**tx).ExampleSleep(c2, 600), ErrCanceled);
  t.join();
  EXPECT_FALSE((*tx)->Rollback(ctx_));
  tx->reset();
  auto m = q.CountExampleItems(ctx_);
  ASSERT_TRUE(m.ok()) << m.error().message();
}

TEST_F(ExampleTest, DescribeCheckCatchesWrongAnnotations) {
  auto ok = dbtest::CheckCatalog(*pool_, dbexample::CatalogStatements(), dbexample::CatalogModels());
  EXPECT_TRUE(ok.empty()) << ::testing::PrintToString(ok);

  std::vector<dbx::CatalogStatement> wrong = {
      {"WrongParam", "one", "x.sql:1", "SELECT count(*) FROM example_item WHERE small = $1",
       {{"Small", "bigint", "int64", false}}, {{"Count", "bigint", "int64", false}}},
      {"WrongColumns", "one", "x.sql:2", "SELECT 1::bigint, 'a'::text", {}, {{"N", "bigint", "int64", false}}},
      {"WrongDate", "one", "x.sql:3", "SELECT at FROM example_item", {}, {{"At", "date", "date", false}}},
      {"NoParse", "exec", "x.sql:4", "SELEC 1", {}, {}},
      {"Untyped", "one", "x.sql:5", "SELECT $1 IS NULL", {{"X", "text", "text", true}},
       {{"B", "boolean", "bool", false}}},
  };
  std::vector<dbx::CatalogModel> models = {
      {"ExampleItem", "example_item", "x.sql:6", {{"ID", "uuid", "text", false}}},
  };
  auto problems = dbtest::CheckCatalog(*pool_, wrong, models);
  std::string all = ::testing::PrintToString(problems);
  EXPECT_EQ(problems.size(), 6u) << all;
  for (const char* want : {"WrongParam (x.sql:1): parameter 1 (Small): annotated bigint, the database says int4",
                           "WrongColumns (x.sql:2): column count: annotated 1, the database has 2",
                           "WrongDate (x.sql:3): column 1 (At): annotated date, the database says timestamptz",
                           "NoParse (x.sql:4): does not prepare", "Untyped (x.sql:5): does not prepare",
                           "model ExampleItem (x.sql:6): column count: annotated 1, the database has 15"}) {
    EXPECT_NE(all.find(want), std::string::npos) << want << "\n" << all;
  }
}

// A package's statement returns another package's row model: the same
// record type, scanned by its owner.
TEST_F(ExampleTest, AnotherPackageReturnsTheOwnersRowModel) {
  dbexample::Queries q = dbexample::New(*pool_);
  InsertExampleItemParams on = Item("on");
  InsertExampleItemParams off = Item("off");
  off.Flag = false;
  auto a = q.InsertExampleItem(ctx_, on);
  ASSERT_TRUE(a.ok()) << a.error().message();
  ASSERT_TRUE(q.InsertExampleItem(ctx_, off).ok());

  dbborrow::Queries other(*pool_);
  Result<std::vector<ExampleItem>> flagged = other.ListExampleItemsFlagged(ctx_, true);
  ASSERT_TRUE(flagged.ok()) << flagged.error().message();
  ASSERT_EQ(flagged->size(), 1u);
  EXPECT_EQ((*flagged)[0], *a);
}

// The gate for every statement file of the product: each statement of every
// package prepares against the fully migrated schema and its annotations
// match. Statements are prepared on a connection by name, so a name means
// one statement across all packages.
TEST(Describe, EveryProductStatementMatchesTheSchema) {
  auto db = dbtest::Migrated();
  ASSERT_TRUE(db.ok()) << db.error().message();
  auto pool = dbtest::OpenPool(**db);
  ASSERT_TRUE(pool.ok()) << pool.error().message();
  std::map<std::string, std::string> owner;  // statement name -> package
  size_t statements = 0;
  for (const dbcatalogs::Package& pkg : dbcatalogs::All()) {
    for (const dbx::CatalogStatement& s : pkg.statements) {
      auto [it, fresh] = owner.emplace(s.name, std::string(pkg.name));
      if (!fresh) ADD_FAILURE() << "statement " << s.name << " is declared by " << it->second << " and " << pkg.name;
    }
    statements += pkg.statements.size();
    auto problems = dbtest::CheckCatalog(**pool, pkg.statements, pkg.models);
    for (const std::string& p : problems) ADD_FAILURE() << pkg.name << ": " << p;
  }
  EXPECT_GT(statements, 500u);
}

}  // namespace
}  // namespace daze
