// Tests of migrations on a real database: pending files applied once in order,
// failures, concurrent runners, file format errors and the embedded files;
// definitions applied when their text changed, after the table locks they
// declare, waiting out other transactions' locks.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "base/core/errors.h"
#include "data/dbx/migrate.h"
#include "data/migrations/migrations.h"
#include "data/dbx/tx.h"
#include "testlib/dbtest.h"
#include "testlib/wait.h"

namespace daze {
namespace {

constexpr std::string_view k1 = R"(-- +goose Up
CREATE TABLE gadget (id bigint PRIMARY KEY, name text NOT NULL);

-- +goose StatementBegin
CREATE FUNCTION gadget_trim() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  NEW.name := trim(NEW.name);
  RETURN NEW;
END;
$$;
-- +goose StatementEnd
CREATE TRIGGER gadget_trim BEFORE INSERT ON gadget FOR EACH ROW EXECUTE FUNCTION gadget_trim();

-- +goose Down
DROP TABLE gadget;
)";
constexpr std::string_view k2 = R"(-- +goose Up
CREATE TABLE widget (id bigint PRIMARY KEY);
INSERT INTO gadget VALUES (1, '  one  ');
-- +goose Down
DROP TABLE widget;
)";
constexpr std::string_view kBad = R"(-- +goose Up
CREATE TABLE broken (id bigint);
SELECT no_such_function();
-- +goose Down
)";

dbx::Schema Schema(std::vector<dbx::MigrationFile> files) { return dbx::Schema{std::move(files), "widget"}; }

class MigrateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = pgtest::Fresh();
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(*db);
    auto pool = dbtest::OpenPool(*db_);
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    pool_ = std::move(*pool);
  }
  std::string Value(const std::string& sql) {
    auto v = pgtest::QueryValue(db_->Dsn(), sql);
    EXPECT_TRUE(v.ok()) << v.error().message();
    return v.ok() ? *v : "";
  }

  Context ctx_ = Context::Background();
  std::unique_ptr<pgtest::Database> db_;
  std::unique_ptr<dbx::Pool> pool_;
};

TEST_F(MigrateTest, AppliesPendingFilesOnceInOrder) {
  auto schema = Schema({{"0002_widget.sql", k2}, {"0001_gadget.sql", k1}});
  auto verifier = dbx::SchemaVerifier::New(*pool_, schema);
  ASSERT_TRUE(verifier.ok());
  EXPECT_EQ((*verifier)->Verify(ctx_).message(), "migration version is 0, want 2");

  ASSERT_FALSE(dbx::Migrate(ctx_, *pool_, schema));
  EXPECT_EQ(Value("SELECT name FROM gadget"), "one");  // the dollar-quoted body ran whole
  EXPECT_EQ(Value("SELECT string_agg(version_id::text, ',' ORDER BY id) FROM goose_db_version"), "1,2");
  EXPECT_FALSE((*verifier)->Verify(ctx_));
  auto present = dbx::Present(ctx_, *pool_, schema);
  ASSERT_TRUE(present.ok());
  EXPECT_TRUE(*present);

  // Again: nothing runs.
  ASSERT_FALSE(dbx::Migrate(ctx_, *pool_, schema));
  EXPECT_EQ(Value("SELECT count(*) FROM goose_db_version"), "2");

  // A newer build's version: a mismatch for this one.
  ASSERT_FALSE(pgtest::Exec(db_->Dsn(), "INSERT INTO goose_db_version (version_id, is_applied) VALUES (3, true)"));
  EXPECT_EQ((*verifier)->Verify(ctx_).message(), "migration version is 3, want 2");
}

TEST_F(MigrateTest, AFailingFileLeavesThePreviousVersion) {
  auto schema = Schema({{"0001_gadget.sql", k1}, {"0002_widget.sql", k2}, {"0003_bad.sql", kBad}});
  Error e = dbx::Migrate(ctx_, *pool_, schema);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.message().starts_with("migrate up: migration 0003_bad.sql: ERROR: function no_such_function() does not exist"))
      << e.message();
  EXPECT_NE(As<PgError>(e), nullptr);
  EXPECT_EQ(Value("SELECT max(version_id) FROM goose_db_version"), "2");
  EXPECT_EQ(Value("SELECT to_regclass('broken') IS NULL"), "t");
}

TEST_F(MigrateTest, MissingSentinelAfterMigratingFailsTwice) {
  auto schema = Schema({{"0001_gadget.sql", k1}, {"0002_widget.sql", k2}});
  ASSERT_FALSE(dbx::Migrate(ctx_, *pool_, schema));
  ASSERT_FALSE(pgtest::Exec(db_->Dsn(), "DROP TABLE widget"));
  Error e = dbx::Migrate(ctx_, *pool_, schema);
  EXPECT_EQ(e.message(),
            "migrations reported success but the schema is not there, twice: migration version is 2 but relation "
            "widget does not exist");
}

TEST_F(MigrateTest, ConcurrentRunnersApplyEachFileOnce) {
  auto schema = Schema({{"0001_gadget.sql", k1}, {"0002_widget.sql", k2}});
  auto other = dbtest::OpenPool(*db_);
  ASSERT_TRUE(other.ok());
  Error e1, e2;
  std::thread t([&] { e1 = dbx::Migrate(ctx_, *pool_, schema); });
  e2 = dbx::Migrate(ctx_, **other, schema);
  t.join();
  EXPECT_FALSE(e1) << e1.message();
  EXPECT_FALSE(e2) << e2.message();
  EXPECT_EQ(Value("SELECT count(*) FROM goose_db_version"), "2");
}

// The tables the test definitions touch, and the runner's record of them.
constexpr std::string_view kDefinitionTables = R"(-- +goose Up
CREATE TABLE schema_definition (name text PRIMARY KEY, digest text NOT NULL,
                                applied_at timestamptz NOT NULL DEFAULT now());
CREATE TABLE gadget (id bigint PRIMARY KEY, name text NOT NULL);
CREATE TABLE applied (definition text NOT NULL);
)";

// A definition that leaves a row in `applied` saying which text ran, and
// replaces a function and a trigger on gadget.
std::string Defining(const std::string& which) {
  return "-- The gadgets' names, text " + which + ".\n" +
         "-- +lock gadget IN SHARE ROW EXCLUSIVE MODE\n"
         "-- +lock applied IN ROW EXCLUSIVE MODE\n"
         "CREATE OR REPLACE FUNCTION gadget_text() RETURNS trigger LANGUAGE plpgsql AS $$\n"
         "BEGIN NEW.name := '" + which + "'; RETURN NEW; END $$;\n"
         "CREATE OR REPLACE TRIGGER gadget_text BEFORE INSERT ON gadget FOR EACH ROW EXECUTE FUNCTION gadget_text();\n"
         "INSERT INTO applied VALUES ('" + which + "');\n";
}

class DefineTest : public MigrateTest {
 protected:
  // Keeps the definitions' texts alive for the schema's views of them.
  dbx::Schema With(std::vector<std::pair<std::string, std::string>> definitions) {
    texts_.push_back(std::move(definitions));
    dbx::Schema schema{{{"0001_tables.sql", kDefinitionTables}}, "gadget", {}};
    for (const auto& [name, text] : texts_.back()) schema.definitions.push_back({name, text});
    return schema;
  }
  std::string Applied() { return Value("SELECT coalesce(string_agg(definition, ',' ORDER BY ctid), '') FROM applied"); }

  std::vector<std::vector<std::pair<std::string, std::string>>> texts_;
};

// A definition runs when its text differs from the one recorded, whether
// newer or older, and only then; the others stay as they were.
TEST_F(DefineTest, AChangedTextIsAppliedAgainAndAnUnchangedOneIsNot) {
  ASSERT_FALSE(dbx::Migrate(ctx_, *pool_, With({{"b_gadget.sql", Defining("b1")}, {"a_gadget.sql", Defining("a1")}})));
  EXPECT_EQ(Applied(), "a1,b1");  // in name order
  ASSERT_FALSE(dbx::Migrate(ctx_, *pool_, With({{"a_gadget.sql", Defining("a1")}, {"b_gadget.sql", Defining("b1")}})));
  EXPECT_EQ(Applied(), "a1,b1");

  ASSERT_FALSE(dbx::Migrate(ctx_, *pool_, With({{"a_gadget.sql", Defining("a1")}, {"b_gadget.sql", Defining("b2")}})));
  EXPECT_EQ(Applied(), "a1,b1,b2");
  ASSERT_FALSE(pgtest::Exec(db_->Dsn(), "INSERT INTO gadget VALUES (1, 'x')"));
  EXPECT_EQ(Value("SELECT name FROM gadget"), "b2");  // the new text's trigger
  EXPECT_EQ(Value("SELECT string_agg(name || ' ' || (digest = md5(CASE name WHEN 'a_gadget.sql' THEN $a$" +
                  Defining("a1") + "$a$ ELSE $b$" + Defining("b2") + "$b$ END))::text, ',' ORDER BY name) "
                  "FROM schema_definition"),
            "a_gadget.sql true,b_gadget.sql true");
  ASSERT_FALSE(dbx::Migrate(ctx_, *pool_, With({{"a_gadget.sql", Defining("a1")}, {"b_gadget.sql", Defining("b2")}})));
  EXPECT_EQ(Applied(), "a1,b1,b2");

  // An older build's text is applied again too.
  ASSERT_FALSE(dbx::Migrate(ctx_, *pool_, With({{"a_gadget.sql", Defining("a1")}, {"b_gadget.sql", Defining("b1")}})));
  EXPECT_EQ(Applied(), "a1,b1,b2,b1");
}

// The lock lines are read strictly: a definition whose lines do not parse
// applies nothing.
TEST_F(DefineTest, LockLinesThatDoNotParseApplyNothing) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"-- +lock gadget IN SHARE ROW MODE\nSELECT 1;\n", "definition x.sql:1: unknown lock mode \"SHARE ROW\""},
      {"-- note\n-- +lock gadget\n", "definition x.sql:2: want \"-- +lock <table>[, <table>...] IN <mode> MODE\""},
      {"-- +lock gadget IN EXCLUSIVE\n", "definition x.sql:1: want \"-- +lock <table>[, <table>...] IN <mode> MODE\""},
      {"-- +lock Gadget IN SHARE MODE\n", "definition x.sql:1: \"Gadget\" is not a table's name"},
      {"-- +lock gadget, IN SHARE MODE\n", "definition x.sql:1: \"\" is not a table's name"},
      {"-- +lock gadget; DROP TABLE applied IN SHARE MODE\n",
       "definition x.sql:1: \"gadget; DROP TABLE applied\" is not a table's name"},
      {"-- +goose Up\nSELECT 1;\n", "definition x.sql:1: unknown annotation \"+goose Up\""},
      {"SELECT 1;\n-- +lock gadget IN SHARE MODE\n", "definition x.sql:2: a lock line after the first statement"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dbx::Migrate(ctx_, *pool_, With({{"x.sql", c.text + "INSERT INTO applied VALUES ('x');\n"}})).message(),
              "migrate definitions: " + c.want);
  }
  EXPECT_EQ(Applied(), "");
  EXPECT_EQ(Value("SELECT count(*) FROM schema_definition"), "0");
}

// A text that takes a table lock its lines do not cover (no line for the
// table, or a weaker mode) is refused and leaves nothing behind.
TEST_F(DefineTest, ALockTheLinesDoNotCoverIsRefused) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"-- +lock gadget IN SHARE ROW EXCLUSIVE MODE\nINSERT INTO applied VALUES ('x');\n",
       "holds RowExclusiveLock on table applied"},
      {"-- +lock applied IN ROW EXCLUSIVE MODE\n-- +lock gadget IN ROW EXCLUSIVE MODE\n"
       "INSERT INTO applied VALUES ('x');\n"
       "CREATE OR REPLACE FUNCTION gadget_text() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NEW; END $$;\n"
       "CREATE OR REPLACE TRIGGER gadget_text BEFORE INSERT ON gadget FOR EACH ROW EXECUTE FUNCTION gadget_text();\n",
       "holds ShareRowExclusiveLock on table gadget"},
      {"-- +lock applied IN ROW EXCLUSIVE MODE\nINSERT INTO applied VALUES ('x');\nLOCK TABLE applied IN SHARE MODE;\n",
       "holds ShareLock on table applied"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dbx::Migrate(ctx_, *pool_, With({{"x.sql", c.text}})).message(),
              "migrate definitions: definition x.sql: " + c.want + ", which its \"-- +lock\" lines do not cover");
  }
  EXPECT_EQ(Applied(), "");
  EXPECT_EQ(Value("SELECT count(*) FROM schema_definition"), "0");
  EXPECT_EQ(Value("SELECT count(*) FROM pg_trigger WHERE tgname = 'gadget_text'"), "0");

  // Two lines of one table, and a table declared by another definition of
  // the same run: the mode of the line that covers the other covers the text.
  ASSERT_FALSE(dbx::Migrate(
      ctx_, *pool_,
      With({{"a.sql", "-- +lock applied IN ROW EXCLUSIVE MODE\n-- +lock applied IN SHARE ROW EXCLUSIVE MODE\n"
                      "INSERT INTO applied VALUES ('a');\nLOCK TABLE applied IN SHARE MODE;\n"},
            {"b.sql", "INSERT INTO applied VALUES ('b');\n"}})));
  EXPECT_EQ(Applied(), "a,b");
}

// Lines naming one table in modes neither of which covers the other (ROW
// EXCLUSIVE and SHARE) are refused, in one definition or in two, changed or
// not: the runner takes a mode a line names, never one of its own making.
TEST_F(DefineTest, LinesOfOneTableInModesNeitherCoversAreRefused) {
  ASSERT_FALSE(dbx::Migrate(ctx_, *pool_, With({{"a.sql", "-- +lock gadget IN ROW EXCLUSIVE MODE\nSELECT 1;\n"}})));
  struct Case {
    std::vector<std::pair<std::string, std::string>> definitions;
    std::string want;
  } cases[] = {
      {{{"x.sql", "-- +lock applied, gadget IN ROW EXCLUSIVE MODE\n-- +lock gadget IN SHARE MODE\n"
                  "INSERT INTO applied VALUES ('x');\n"}},
       "definition x.sql:2: table gadget IN SHARE MODE, and IN ROW EXCLUSIVE MODE at x.sql:1"},
      {{{"a.sql", "-- +lock gadget IN ROW EXCLUSIVE MODE\nSELECT 1;\n"},
        {"b.sql", "-- +lock applied IN ROW EXCLUSIVE MODE\n-- +lock gadget IN SHARE UPDATE EXCLUSIVE MODE\n"
                  "INSERT INTO applied VALUES ('b');\n"},
        {"c.sql", "-- +lock gadget IN SHARE MODE\nSELECT 1;\n"}},
       "definition c.sql:1: table gadget IN SHARE MODE, and IN SHARE UPDATE EXCLUSIVE MODE at b.sql:2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dbx::Migrate(ctx_, *pool_, With(c.definitions)).message(),
              "migrate definitions: " + c.want + ": neither mode covers the other; lock it in one that covers both");
  }
  EXPECT_EQ(Applied(), "");
  EXPECT_EQ(Value("SELECT string_agg(name, ',') FROM schema_definition"), "a.sql");
}

// The texts of one run find every table that any of them declares locked
// already, once, in the mode of the line naming it that covers the others',
// and each lock waits a share of half the deadlock timeout.
TEST_F(DefineTest, TheDeclaredLocksAreHeldBeforeTheFirstText) {
  ASSERT_FALSE(dbx::Migrate(
      ctx_, *pool_,
      With({{"a.sql", "-- +lock applied IN ROW EXCLUSIVE MODE\n-- +lock gadget IN ROW EXCLUSIVE MODE\n"
                      "INSERT INTO applied SELECT current_setting('lock_timeout') || ' ' || string_agg(l.mode, ' ') "
                      "FROM pg_locks l WHERE l.pid = pg_backend_pid() AND l.locktype = 'relation' "
                      "AND l.relation = 'gadget'::regclass;\n"},
            {"b.sql", "-- +lock gadget IN SHARE ROW EXCLUSIVE MODE\nLOCK TABLE gadget IN SHARE MODE;\n"}})));
  EXPECT_EQ(Applied(), "250ms ShareRowExclusiveLock");
}

// The distinct transactions that waited for a lock on gadget so far.
class Waiters {
 public:
  explicit Waiters(const std::string& dsn) : dsn_(dsn) {}
  size_t Seen() {
    auto v = pgtest::QueryValue(dsn_,
                                "SELECT coalesce(string_agg(virtualtransaction, ' '), '') FROM pg_locks "
                                "WHERE locktype = 'relation' AND relation = 'gadget'::regclass AND NOT granted");
    if (v.ok()) {
      std::string_view rest = *v;
      while (!rest.empty()) {
        size_t sp = rest.find(' ');
        seen_.insert(std::string(rest.substr(0, sp)));
        rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
      }
    }
    return seen_.size();
  }

 private:
  std::string dsn_;
  std::set<std::string> seen_;
};

// While another transaction holds a table a changed definition declares,
// the runner gives up each attempt soon and tries again, and applies the
// definition once the table is free.
TEST_F(DefineTest, ATableHeldByAWriterIsWaitedForInAttempts) {
  auto schema = With({{"a_gadget.sql", Defining("a1")}});
  ASSERT_FALSE(dbx::Migrate(ctx_, *pool_, schema));
  auto writers = dbtest::OpenPool(*db_);
  ASSERT_TRUE(writers.ok());
  auto writer = (*writers)->Begin(ctx_);
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE((*writer)->Exec(ctx_, "INSERT INTO gadget VALUES (1, 'x')").ok());

  auto changed = With({{"a_gadget.sql", Defining("a2")}});
  Error applied = Error::New("not run");
  std::thread starter([&] { applied = dbx::Migrate(ctx_, *pool_, changed); });
  Waiters waiters(db_->Dsn());
  EXPECT_TRUE(testwait::Eventually([&] { return waiters.Seen() >= 2; })) << "one attempt waited for good";
  EXPECT_FALSE((*writer)->Commit(ctx_));
  starter.join();
  EXPECT_FALSE(applied) << applied.message();
  EXPECT_EQ(Applied(), "a1,a2");
}

// A table that stays held: the runner ends with the context, naming the
// definition and the table, and applies nothing.
TEST_F(DefineTest, ATableHeldThroughoutEndsWithTheContext) {
  ASSERT_FALSE(dbx::Migrate(ctx_, *pool_, With({{"a_gadget.sql", Defining("a1")}})));
  auto writers = dbtest::OpenPool(*db_);
  ASSERT_TRUE(writers.ok());
  auto writer = (*writers)->Begin(ctx_);
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE((*writer)->Exec(ctx_, "INSERT INTO gadget VALUES (1, 'x')").ok());

  auto [ctx, cancel] = WithDeadline(ctx_, Clock::now() + std::chrono::milliseconds(1500));
  Error e = dbx::Migrate(ctx, *pool_, With({{"a_gadget.sql", Defining("a2")}}));
  cancel();
  EXPECT_TRUE(e.message().starts_with("migrate definitions: definition a_gadget.sql: ")) << e.message();
  EXPECT_NE(e.message().find("table gadget"), std::string::npos) << e.message();
  EXPECT_FALSE((*writer)->Rollback(ctx_));
  EXPECT_EQ(Applied(), "a1");
}

TEST(Migrations, FileFormatErrors) {
  struct Case {
    std::string name;
    std::string_view content;
    std::string want;
  } cases[] = {
      {"0001_x.sql", "CREATE TABLE a (id int);\n-- +goose Up\n-- +goose Down\n",
       "0001_x.sql:1: a statement before \"-- +goose Up\""},
      {"0001_x.sql", "-- +goose Down\nSELECT 1;\n", "0001_x.sql: no \"-- +goose Up\" section"},
      {"0001_x.sql", "-- +goose Up\n-- +goose Up\n", "0001_x.sql:2: a second or misplaced Up section"},
      {"0001_x.sql", "-- +goose Up\n-- +goose StatementBegin\nSELECT 1;\n-- +goose Down\n",
       "0001_x.sql:4: a second or misplaced Down section"},
      {"0001_x.sql", "-- +goose Up\n-- +goose StatementEnd\n-- +goose Down\n",
       "0001_x.sql:2: StatementEnd without StatementBegin"},
      {"x_0001.sql", "-- +goose Up\n-- +goose Down\n", "x_0001.sql: the name does not start with a version number"},
      {"0001.sql", "-- +goose Up\n-- +goose Down\n", "0001.sql: want a name like 0001_words.sql"},
  };
  for (const Case& c : cases) {
    auto r = dbx::ParseMigrations({{c.name, c.content}});
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.want);
  }
  auto dup = dbx::ParseMigrations({{"0001_a.sql", "-- +goose Up\n-- +goose Down\n"},
                                   {"0001_b.sql", "-- +goose Up\n-- +goose Down\n"}});
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().message(), "duplicate version 1: 0001_a.sql and 0001_b.sql");

  auto ok = dbx::ParseMigrations({{"0007_a.sql", "-- note\n-- +goose Up\nSELECT 1;\n-- +goose Down\nSELECT 2;\n"},
                                  {"0008_b.sql", "-- +goose Up\nSELECT 3;\n"}});  // Down may be left out
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ((*ok)[0].version, 7);
  EXPECT_EQ((*ok)[0].up, "SELECT 1;\n");
  EXPECT_EQ((*ok)[1].up, "SELECT 3;\n");
}

TEST(Migrations, ProviderErrorsAreWrapped) {
  dbx::Schema schema{{{"0001.sql", "-- +goose Up\n-- +goose Down\n"}}, "x"};
  auto db = pgtest::Fresh();
  ASSERT_TRUE(db.ok());
  auto pool = dbtest::OpenPool(**db);
  ASSERT_TRUE(pool.ok());
  EXPECT_EQ(dbx::Migrate(Context::Background(), **pool, schema).message(),
            "migration provider: 0001.sql: want a name like 0001_words.sql");
  auto v = dbx::SchemaVerifier::New(**pool, schema);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().message(), "migration provider: 0001.sql: want a name like 0001_words.sql");
}

// The product's embedded files bring an empty database to the newest version
// with the sentinel in place.
TEST(Migrations, EmbeddedFilesMigrateAnEmptyDatabase) {
  const auto& files = migrations::Files();
  auto parsed = dbx::ParseMigrations(files);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  for (size_t i = 0; i < parsed->size(); i++) {
    EXPECT_EQ((*parsed)[i].version, static_cast<int64_t>(i + 1)) << (*parsed)[i].name << ": versions run without gaps";
  }
  if (files.empty()) GTEST_SKIP() << "no migration files embedded yet";
  auto db = dbtest::Migrated();
  ASSERT_TRUE(db.ok()) << db.error().message();
  auto pool = dbtest::OpenPool(**db);
  ASSERT_TRUE(pool.ok());
  auto v = dbx::SchemaVerifier::New(**pool, migrations::Schema());
  ASSERT_TRUE(v.ok());
  EXPECT_FALSE((*v)->Verify(Context::Background()));
  // Migrating again applies nothing and still verifies.
  EXPECT_FALSE(dbx::Migrate(Context::Background(), **pool, migrations::Schema()));
}

}  // namespace
}  // namespace daze
