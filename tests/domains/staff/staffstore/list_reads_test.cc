// What the employee list reads over 20,000 employees, each with an
// employment period, among as many company contacts: its first page reads
// the rows of that page (their names, employees and periods), not the
// tables, and
// every page holds the rows of the list's order (last name, first name with
// the unnamed last, id) over the view.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "domains/staff/staffstore/sql/catalog.h"
#include "domains/staff/staffstore/staffstore.h"
#include "testlib/dbtest.h"

namespace daze::staffstore {
namespace {

using dbtest::TextParam;

class EmployeeListReads : public ::testing::Test {
 protected:
  void SetUp() override {
    // Last names shared by four employees, every seventh without a first
    // name, every fiftieth employee deleted; the contacts of 20,000
    // companies' people sort among them.
    const std::string_view fill[] = {
        "INSERT INTO contact (id, first_name, last_name, created_at, updated_at) "
        "SELECT md5('m' || g)::uuid, CASE WHEN g % 7 <> 0 THEN (ARRAY['Anna','Bernd','Clara'])[1 + g % 3] END, "
        "'Huber ' || (g % 5000), now(), now() FROM generate_series(1, 20000) g",
        "INSERT INTO employee (id, contact_id, created_at, updated_at, deleted_at) "
        "SELECT md5('w' || g)::uuid, md5('m' || g)::uuid, now(), now(), CASE WHEN g % 50 = 0 THEN now() END "
        "FROM generate_series(1, 20000) g",
        "INSERT INTO employment_period (id, employee_id, starts_on, created_at, updated_at) "
        "SELECT md5('v' || g)::uuid, md5('w' || g)::uuid, date '2020-01-01', now(), now() "
        "FROM generate_series(1, 20000) g",
        "INSERT INTO addressee (id, name, created_at, updated_at) "
        "SELECT md5('e' || g)::uuid, 'Firma ' || g, now(), now() FROM generate_series(1, 20000) g",
        "INSERT INTO company (id, addressee_id, created_at, updated_at) "
        "SELECT md5('c' || g)::uuid, md5('e' || g)::uuid, now(), now() FROM generate_series(1, 20000) g",
        "INSERT INTO contact (id, company_id, first_name, last_name, created_at, updated_at) "
        "SELECT md5('k' || g)::uuid, md5('c' || g)::uuid, 'Eva', 'Huber ' || (g % 5000), now(), now() "
        "FROM generate_series(1, 20000) g",
    };
    const std::string_view tables[] = {"contact", "employee", "employment_period", "addressee", "company"};
    auto loaded = dbtest::MigratedAndLoaded(fill, tables);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    db_ = std::move(*loaded);
  }

  dbtest::PooledDatabase db_;
};

TEST_F(EmployeeListReads, TheFirstPageReadsItsOwnEmployees) {
  const std::vector<dbx::Param> first = {TextParam("50"), TextParam("0")};
  for (std::string_view table : {"contact", "employee", "employment_period"}) {
    // The page's 50 in order (with the few ties and company contacts among
    // them), then the view of those 50.
    auto n = dbtest::RowsRead(*db_.pool, sql::CatalogStatements(), "ListEmployees", first, table);
    ASSERT_TRUE(n.ok()) << n.error().message();
    EXPECT_LE(*n, 250) << table;
  }
}

TEST_F(EmployeeListReads, EveryPageHoldsTheListsOrder) {
  const Context ctx = Context::Background();
  auto total = CountEmployees(ctx, *db_.pool);
  ASSERT_TRUE(total.ok()) << total.error().message();
  EXPECT_EQ(*total, 19600);
  for (int offset : {0, 3, 4998, 19580, 19600}) {
    auto want = db_.pool->Query(ctx,
                                "SELECT id::text FROM employee_view WHERE deleted_at IS NULL "
                                "ORDER BY last_name, first_name NULLS LAST, id LIMIT 50 OFFSET " +
                                    std::to_string(offset));
    ASSERT_TRUE(want.ok()) << want.error().message();
    std::vector<std::string> ids;
    while (want->Next()) ids.emplace_back(want->Value(0));
    auto page = ListEmployees(ctx, *db_.pool, 50, offset);
    ASSERT_TRUE(page.ok()) << page.error().message();
    std::vector<std::string> got;
    for (const EmployeeView& v : *page) got.push_back(v.ID);
    EXPECT_EQ(got, ids) << "offset " << offset;
  }
}

}  // namespace
}  // namespace daze::staffstore
