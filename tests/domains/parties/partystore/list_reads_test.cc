// What the company and contact lists read over 20,000 companies with a
// contact each: the first page reads the rows of that page, and a count
// without a search text reads no names.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "directory/partyrecords/sql/catalog.h"
#include "domains/parties/partystore/sql/catalog.h"
#include "testlib/dbtest.h"

namespace daze::partystore {
namespace {

std::string_view statement(const std::vector<dbx::CatalogStatement>& catalog, std::string_view name) {
  for (const dbx::CatalogStatement& s : catalog) {
    if (s.name == name) return s.sql;
  }
  ADD_FAILURE() << "no statement " << name;
  return "SELECT 1";
}

dbx::Param text(std::string v) { return dbx::Param{.value = std::move(v)}; }
const dbx::Param kNull{.null = true};

class ListReads : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = dbtest::Migrated();
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(*db);
    auto pool = dbtest::OpenPool(*db_);
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    pool_ = std::move(*pool);
    // Filled with the triggers off (no audit rows), as a restore loads.
    const Context ctx = Context::Background();
    auto tx = pool_->Begin(ctx);
    ASSERT_TRUE(tx.ok()) << tx.error().message();
    ASSERT_FALSE((*tx)->ExecScript(ctx, "SET LOCAL session_replication_role = replica"));
    for (const char* sql : {
             "INSERT INTO addressee (id, name, created_at, updated_at) "
             "SELECT md5('e' || g)::uuid, (ARRAY['Bau','Dach','Holz','Glas'])[1 + g % 4] || ' ' || g, now(), now() "
             "FROM generate_series(1, 20000) g",
             "INSERT INTO company (id, addressee_id, created_at, updated_at, deleted_at) "
             "SELECT md5('c' || g)::uuid, md5('e' || g)::uuid, now(), now(), CASE WHEN g % 100 = 0 THEN now() END "
             "FROM generate_series(1, 20000) g",
             "INSERT INTO contact (id, company_id, first_name, last_name, created_at, updated_at) "
             "SELECT md5('k' || g)::uuid, md5('c' || g)::uuid, 'Anna', 'Huber ' || g, now(), now() "
             "FROM generate_series(1, 20000) g",
         }) {
      ASSERT_FALSE((*tx)->ExecScript(ctx, sql)) << sql;
    }
    ASSERT_FALSE((*tx)->Commit(ctx));
    for (const char* sql : {"VACUUM ANALYZE addressee", "VACUUM ANALYZE company", "VACUUM ANALYZE contact"}) {
      auto r = pool_->Exec(ctx, sql);
      ASSERT_TRUE(r.ok()) << sql << ": " << r.error().message();
    }
  }

  int64_t read(std::string_view sql, const std::vector<dbx::Param>& args, std::string_view table) {
    auto n = dbtest::RowsRead(*pool_, sql, args, table);
    EXPECT_TRUE(n.ok()) << n.error().message();
    return n.value_or(-1);
  }

  std::unique_ptr<pgtest::Database> db_;
  std::unique_ptr<dbx::Pool> pool_;
};

TEST_F(ListReads, TheFirstCompanyPageReadsItsOwnNames) {
  const std::string_view list = statement(partyrecords::sql::CatalogStatements(), "ListCompanies");
  // 50 live companies and the deleted ones among their names.
  EXPECT_LE(read(list, {text("50"), text("0"), kNull}, "addressee"), 60);
  EXPECT_LE(read(list, {text("50"), text("0"), kNull}, "company"), 60);
  EXPECT_EQ(read(statement(sql::CatalogStatements(), "CountCompanies"), {kNull}, "addressee"), 0);
}

TEST_F(ListReads, TheFirstContactPageReadsItsOwnContacts) {
  EXPECT_LE(read(statement(sql::CatalogStatements(), "ListContacts"), {text("50"), text("0"), kNull}, "contact"), 60);
  EXPECT_EQ(read(statement(sql::CatalogStatements(), "CountContacts"), {kNull}, "addressee"), 0);
}

}  // namespace
}  // namespace daze::partystore
