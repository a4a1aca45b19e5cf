// Invoices of one project created and issued through the invoice service,
// for the tests of issuing and printing.
#pragma once

#include <chrono>
#include <string>

#include "../../documents/doccore/fixture.h"
#include "data/dbx/tx.h"
#include "domains/documents/docbase/writes.h"
#include "domains/invoicing/invoicestore/invoice.h"
#include "domains/invoicing/invoicestore/invoice_kind.h"
#include "testlib/kinds.h"

namespace daze::invoicestore {

using querytest::At;
using querytest::Day;
using doccore::ServiceDB;
using doccore::SharedNumbering;

inline SysTime Noon(int y, unsigned m, unsigned d) {
  return SysTime(Day(y, m, d)) + std::chrono::hours(12);
}

class InvoiceDB : public ServiceDB {
 protected:
  void SetUp() override {
    testkinds::Register();
    ServiceDB::SetUp();
    project_ = NewProject();
  }

  InvoiceService svc() { return NewInvoiceService(*pool_, SharedNumbering()); }

  // Two VAT groups: 20 % on 60000 and 10 % on 40000.
  invoicemodel::InvoiceInput Input() {
    return invoicemodel::InvoiceInput{.ProjectID = project_,
                                      .Subject = "Rohbau",
                                      .Language = "de",
                                      .Lines = {{.Body = "Mauerwerk", .AmountCents = 60000, .VatBp = 2000},
                                                {.Body = "Material", .AmountCents = 40000, .VatBp = 1000}}};
  }
  invoicemodel::InvoiceRecord Create(const invoicemodel::InvoiceInput& in) {
    Result<invoicemodel::InvoiceRecord> r = svc().CreateInvoice(ctx_, in);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : invoicemodel::InvoiceRecord{};
  }

  // Issues the invoice as if the clock showed `now`.
  Result<invoicemodel::InvoiceRecord> IssueAt(const std::string& id, SysTime now, dbx::Pool* pool = nullptr) {
    return dbx::InTx(ctx_, pool ? *pool : *pool_, {.name = "test"}, [&](const invoicestore::sql::Queries& tq, searchindex::Indexer& ix) {
      return issueInvoice(ctx_, tq, ix, SharedNumbering(), id, "", now);
    });
  }
  invoicemodel::InvoiceRecord MustIssue(const std::string& id, SysTime now) {
    Result<invoicemodel::InvoiceRecord> r = IssueAt(id, now);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : invoicemodel::InvoiceRecord{};
  }

  std::string project_;
};

}  // namespace daze::invoicestore
