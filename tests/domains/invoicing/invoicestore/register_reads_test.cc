// What the register's statements read over 20,000 invoices (fewer, and reading the table is what the planner rightly
// prefers): the first page
// of each order the list offers, and the VAT groups of a page, read the rows
// of that page and not the table.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "domains/invoicing/invoicestore/sql/catalog.h"
#include "testlib/dbtest.h"

namespace daze::invoicestore {
namespace {

using dbtest::TextParam;
const dbx::Param& kNull = dbtest::kNullParam;

class RegisterReads : public ::testing::Test {
 protected:
  void SetUp() override {
    // A third issued (due dates spread over a year, all before "today"), the
    // rest open; two VAT groups each.
    const std::string_view fill[] = {
        "INSERT INTO project (id, number, name, created_at, updated_at) "
        "VALUES ('00000000-0000-4000-8000-000000000001', 'P-1', 'Projekt', now(), now())",
        "INSERT INTO document (id, doc_type, subject, created_at, updated_at) "
        "SELECT md5('d' || g)::uuid, 'invoice', 'Leistung ' || g, now(), now() FROM generate_series(1, 20000) g",
        "INSERT INTO invoice (id, document_id, number, status, project_id, issue_date, due_date, created_at, "
        "updated_at) "
        "SELECT md5('i' || g)::uuid, md5('d' || g)::uuid, CASE WHEN g % 3 = 0 THEN 'R-' || g END, "
        "CASE WHEN g % 3 = 0 THEN 'issued' ELSE 'open' END, '00000000-0000-4000-8000-000000000001', "
        "CASE WHEN g % 3 = 0 THEN date '2024-01-01' + g % 365 END, "
        "CASE WHEN g % 3 = 0 THEN date '2024-01-15' + g % 365 END, "
        "timestamptz '2025-06-01 12:00Z' - make_interval(secs => g * 60), now() FROM generate_series(1, 20000) g",
        "INSERT INTO invoice_party (invoice_id, name, created_at, updated_at) "
        "SELECT md5('i' || g)::uuid, 'Kunde ' || g % 100, now(), now() FROM generate_series(1, 20000) g",
        "INSERT INTO invoice_totals (invoice_id, net_cents, payable_cents, created_at, updated_at) "
        "SELECT md5('i' || g)::uuid, 1000, 1200, now(), now() FROM generate_series(1, 20000) g",
        "INSERT INTO invoice_vat_group (invoice_id, tax_category, vat_bp, base_cents, vat_cents, sort_order) "
        "SELECT md5('i' || g)::uuid, 'S', b, 500, 50, b / 1000 FROM generate_series(1, 20000) g, "
        "(VALUES (1000), (2000)) v (b)",
    };
    const std::string_view tables[] = {"invoice", "invoice_party", "invoice_totals", "invoice_vat_group", "document",
                                       "invoice_register_row"};
    auto loaded = dbtest::MigratedAndLoaded(fill, tables);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    db_ = std::move(*loaded);
  }

  int64_t read(std::string_view name, const std::vector<dbx::Param>& args, std::string_view table) {
    auto n = dbtest::RowsRead(*db_.pool, sql::CatalogStatements(), name, args, table);
    EXPECT_TRUE(n.ok()) << name << ": " << n.error().message();
    return n.value_or(-1);
  }

  dbtest::PooledDatabase db_;
};

TEST_F(RegisterReads, AFirstPageReadsItsOwnInvoices) {
  struct Case {
    const char* name;
    std::optional<std::string> project;
    std::optional<std::string> status;
  };
  for (const Case& c : {Case{"all"}, Case{"overdue", std::nullopt, "overdue"},
                        Case{"one project", "00000000-0000-4000-8000-000000000001"}}) {
    const std::vector<dbx::Param> args = {
        TextParam("50"), TextParam("0"), TextParam("true"), TextParam(""), kNull, kNull,
        c.project ? TextParam(*c.project) : kNull, kNull, c.status ? TextParam(*c.status) : kNull,
        TextParam("2025-06-15 00:00:00+00"), kNull};
    // The page's 50 ids from the register's rows, then the view of those 50
    // (the named ListInvoices, which the server never runs, may read the
    // table).
    EXPECT_LE(read("ListInvoiceRegisterPage", args, "invoice_register_row"), 150) << c.name;
    EXPECT_LE(read("ListInvoiceRegisterPage", args, "invoice"), 150) << c.name;
    EXPECT_LE(read("ListInvoiceRegisterPage", args, "invoice_totals"), 50) << c.name;
  }
}

TEST_F(RegisterReads, APagesVatGroupsAreFoundByKey) {
  auto ids = db_.pool->Query(Context::Background(),
                             "SELECT '{' || string_agg(md5('i' || g)::uuid::text, ',') || ',not-a-uuid}' "
                             "FROM generate_series(1, 50) g");
  ASSERT_TRUE(ids.ok() && ids->Next());
  EXPECT_EQ(read("ListInvoiceVatGroupsForInvoices", {TextParam(std::string(ids->Value(0)))}, "invoice_vat_group"), 100);
}

}  // namespace
}  // namespace daze::invoicestore
