// What the company and contact lists read over 20,000 companies with a
// contact each: the first page reads the rows of that page, a count
// without a search text reads no names (and, for the contacts, only the
// deleted companies), and a searched page and its count read the rows the
// text matches, from the lists' entries.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "directory/partyrecords/sql/catalog.h"
#include "domains/parties/partystore/sql/catalog.h"
#include "domains/parties/partystore/sql/queries.h"
#include "testlib/dbtest.h"

namespace daze::partystore {
namespace {

using dbtest::TextParam;
const dbx::Param& kNull = dbtest::kNullParam;

class ListReads : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every hundredth company deleted; a contact for each.
    const std::string_view fill[] = {
        "INSERT INTO addressee (id, name, created_at, updated_at) "
        "SELECT md5('e' || g)::uuid, (ARRAY['Bau','Dach','Holz','Glas'])[1 + g % 4] || ' ' || g, now(), now() "
        "FROM generate_series(1, 20000) g",
        "INSERT INTO company (id, addressee_id, created_at, updated_at, deleted_at) "
        "SELECT md5('c' || g)::uuid, md5('e' || g)::uuid, now(), now(), CASE WHEN g % 100 = 0 THEN now() END "
        "FROM generate_series(1, 20000) g",
        "INSERT INTO contact (id, company_id, first_name, last_name, created_at, updated_at) "
        "SELECT md5('k' || g)::uuid, md5('c' || g)::uuid, 'Anna', 'Huber ' || g, now(), now() "
        "FROM generate_series(1, 20000) g",
    };
    const std::string_view tables[] = {"addressee", "company", "contact"};
    auto loaded = dbtest::MigratedAndLoaded(fill, tables);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    db_ = std::move(*loaded);
  }

  int64_t read(const std::vector<dbx::CatalogStatement>& catalog, std::string_view name,
               const std::vector<dbx::Param>& args, std::string_view table) {
    auto n = dbtest::RowsRead(*db_.pool, catalog, name, args, table);
    EXPECT_TRUE(n.ok()) << name << ": " << n.error().message();
    return n.value_or(-1);
  }

  dbtest::PooledDatabase db_;
};

TEST_F(ListReads, TheFirstCompanyPageReadsItsOwnNames) {
  const std::vector<dbx::Param> first = {TextParam("50"), TextParam("0"), kNull};
  // 50 live companies and the deleted ones among their names.
  EXPECT_LE(read(partyrecords::sql::CatalogStatements(), "ListCompanies", first, "addressee"), 60);
  EXPECT_LE(read(partyrecords::sql::CatalogStatements(), "ListCompanies", first, "company"), 60);
  EXPECT_EQ(read(sql::CatalogStatements(), "CountCompanies", {kNull}, "addressee"), 0);
}

TEST_F(ListReads, TheFirstContactPageReadsItsOwnContacts) {
  EXPECT_LE(read(sql::CatalogStatements(), "ListContacts", {TextParam("50"), TextParam("0"), kNull}, "contact"), 60);
  // The count reads the deleted companies, not every company.
  EXPECT_EQ(read(sql::CatalogStatements(), "CountContacts", {kNull}, "addressee"), 0);
  EXPECT_LE(read(sql::CatalogStatements(), "CountContacts", {kNull}, "company"), 200);
  EXPECT_EQ(sql::Queries(*db_.pool).CountContacts(Context::Background(), std::nullopt).value_or(-1), 19800);
  EXPECT_EQ(sql::Queries(*db_.pool).CountContacts(Context::Background(), "%huber 12345%").value_or(-1), 1);
}

TEST_F(ListReads, TheContactsFirstPageJoinsOnlyItsOwnRows) {
  const std::vector<dbx::Param> first = {TextParam("50"), TextParam("0")};
  EXPECT_LE(read(sql::CatalogStatements(), "ListContactsPage", first, "contact"), 110);
  EXPECT_LE(read(sql::CatalogStatements(), "ListContactsPage", first, "company"), 60);
  EXPECT_LE(read(sql::CatalogStatements(), "ListContactsPage", first, "addressee"), 60);
}

TEST_F(ListReads, ASearchReadsTheRowsItMatches) {
  const dbx::Param company_text = TextParam("%dach 12345%");
  const dbx::Param contact_text = TextParam("%huber 12345%");
  for (std::string_view table : {"addressee", "company"}) {
    SCOPED_TRACE(table);
    EXPECT_LE(read(sql::CatalogStatements(), "CountCompaniesMatching", {company_text}, table), 5);
    EXPECT_LE(read(sql::CatalogStatements(), "ListCompaniesGathered",
                   {TextParam("50"), TextParam("0"), company_text}, table), 10);
  }
  for (std::string_view table : {"contact", "company", "addressee"}) {
    SCOPED_TRACE(table);
    EXPECT_LE(read(sql::CatalogStatements(), "CountContactsMatching", {contact_text}, table), 5);
    EXPECT_LE(read(sql::CatalogStatements(), "ListContactsGathered",
                   {TextParam("50"), TextParam("0"), contact_text}, table), 10);
  }
  // A text that a quarter of the names match: the companies of those names,
  // looked up one by one, and not the whole table joined to them.
  const dbx::Param broad = TextParam("%glas%");
  EXPECT_LE(read(sql::CatalogStatements(), "CountCompaniesMatching", {broad}, "company"), 5000);
  EXPECT_LE(read(sql::CatalogStatements(), "CountContactsMatching", {broad}, "contact"), 5000);
  EXPECT_LE(read(sql::CatalogStatements(), "CountContactsMatching", {broad}, "company"), 5000);
  EXPECT_EQ(sql::Queries(*db_.pool).CountCompaniesMatching(Context::Background(), "%dach 12345%").value_or(-1), 1);
  EXPECT_EQ(sql::Queries(*db_.pool).CountContactsMatching(Context::Background(), "%huber 12345%").value_or(-1), 1);
  // The counts take their hits from the lists' entries alone: not one
  // company, contact or addressee is read for them, and of the entries the
  // hits (a contact found through its company's name by one lookup of the
  // company's contacts' entries).
  for (std::string_view table : {"contact", "company", "addressee"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(read(sql::CatalogStatements(), "CountCompaniesMatching", {broad}, table), 0);
    EXPECT_EQ(read(sql::CatalogStatements(), "CountContactsMatching", {broad}, table), 0);
  }
  EXPECT_LE(read(sql::CatalogStatements(), "CountCompaniesMatching", {broad}, "company_list_entry"), 5000);
  EXPECT_LE(read(sql::CatalogStatements(), "CountContactsMatching", {broad}, "contact_list_entry"), 5000);
  EXPECT_EQ(sql::Queries(*db_.pool).CountContactsMatching(Context::Background(), "%glas%").value_or(-1), 5000);
}

}  // namespace
}  // namespace daze::partystore
