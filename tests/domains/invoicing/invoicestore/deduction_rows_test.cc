// Tests of an invoice's deduction rows on a real database: one deduction
// written at its position, the set insert beside it, and the rows refused.
#include <gtest/gtest.h>

#include "domains/invoicing/invoicestore/sql/queries.h"
#include "invoice_fixture.h"

namespace daze::invoicestore {
namespace {

using DeductionRowsTest = InvoiceDB;

TEST_F(DeductionRowsTest, SingleInsertWritesOneRowAtItsPosition) {
  std::string id = Create(Input()).Invoice.ID;
  sql::Queries q(*pool_);
  struct Case {
    const char* what;
    sql::InsertInvoiceDeductionParams row;
    std::string state;  // "" for success
  } cases[] = {
      {"second position first",
       {.InvoiceID = id, .TaxCategory = "S", .VatBp = 1000, .BaseCents = 40000, .VatCents = 4000, .SortOrder = 1},
       ""},
      {"first position",
       {.InvoiceID = id, .TaxCategory = "S", .VatBp = 2000, .BaseCents = 60000, .VatCents = 12000, .SortOrder = 0},
       ""},
      {"same category and rate again",
       {.InvoiceID = id, .TaxCategory = "S", .VatBp = 2000, .BaseCents = 1, .VatCents = 0, .SortOrder = 2},
       "23505"},
      {"unknown category",
       {.InvoiceID = id, .TaxCategory = "Q", .VatBp = 0, .BaseCents = 1, .VatCents = 0, .SortOrder = 3},
       "23514"},
      {"rate above 100 %",
       {.InvoiceID = id, .TaxCategory = "S", .VatBp = 10001, .BaseCents = 1, .VatCents = 0, .SortOrder = 3},
       "23514"},
      {"negative position",
       {.InvoiceID = id, .TaxCategory = "E", .VatBp = 0, .BaseCents = 1, .VatCents = 0, .SortOrder = -1},
       "23514"},
      {"unknown invoice",
       {.InvoiceID = ids::New(), .TaxCategory = "S", .VatBp = 2000, .BaseCents = 1, .VatCents = 0, .SortOrder = 0},
       "23503"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Error err = q.InsertInvoiceDeduction(ctx_, c.row);
    if (c.state.empty()) {
      EXPECT_FALSE(err) << err.message();
    } else {
      EXPECT_EQ(querytest::SqlState(err), c.state) << err.message();
    }
  }

  auto rows = q.ListInvoiceDeductions(ctx_, id);
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].VatBp, 2000);
  EXPECT_EQ((*rows)[0].BaseCents, 60000);
  EXPECT_EQ((*rows)[0].VatCents, 12000);
  EXPECT_EQ((*rows)[0].SortOrder, 0);
  EXPECT_EQ((*rows)[1].VatBp, 1000);
  EXPECT_EQ((*rows)[1].TaxCategory, "S");
  EXPECT_EQ((*rows)[1].SortOrder, 1);

  // The set insert writes the same rows as single inserts at positions 0, 1.
  ASSERT_FALSE(q.DeleteInvoiceDeductions(ctx_, id));
  ASSERT_FALSE(q.InsertInvoiceDeductions(
      ctx_, {.InvoiceID = id, .TaxCategories = {"S", "S"}, .VatBps = {"2000", "1000"}, .BaseCents = {"60000", "40000"},
             .VatCents = {"12000", "4000"}}));
  auto again = q.ListInvoiceDeductions(ctx_, id);
  ASSERT_TRUE(again.ok()) << again.error().message();
  ASSERT_EQ(again->size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ((*again)[i].VatBp, (*rows)[i].VatBp);
    EXPECT_EQ((*again)[i].BaseCents, (*rows)[i].BaseCents);
    EXPECT_EQ((*again)[i].SortOrder, (*rows)[i].SortOrder);
  }
}

}  // namespace
}  // namespace daze::invoicestore
