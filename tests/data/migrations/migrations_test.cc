// Tests of migrations on a real database: pending files applied once in order,
// failures, concurrent runners, file format errors and the embedded files.
#include <gtest/gtest.h>

#include <thread>

#include "base/core/errors.h"
#include "data/dbx/migrate.h"
#include "data/migrations/migrations.h"
#include "testlib/dbtest.h"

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
