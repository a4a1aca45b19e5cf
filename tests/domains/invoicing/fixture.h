// The query fixture of the core query tests, with helpers that stage the
// projects, documents and invoices the document and invoice statements work on.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "domains/documents/doccore/sql/queries.h"
#include "domains/invoicing/invoicestore/sql/queries.h"
#include "domains/login/fixture.h"

namespace daze::documenttest {

using querytest::At;
using querytest::SqlState;

using querytest::Day;

// Lets a test build its starting state in a few calls and hands it the document and invoice
// statements to run on the base fixture's pool. The usual path is a project, then perhaps a
// contractor or document, then an open invoice, then its totals and its issue, with later steps
// taking the ids that earlier ones returned. The class adds no state of its own, since dq() and
// iq() build a new statement object for each call. The helpers that run those statements record a
// failure without ending the test.
class DocumentsTest : public querytest::QueriesTest {
 protected:
  // The document core's statements on the fixture's pool.
  doccore::sql::Queries dq() { return doccore::sql::Queries(q().db()); }
  // The invoice store's statements on the fixture's pool.
  invoicestore::sql::Queries iq() { return invoicestore::sql::Queries(q().db()); }

  std::string NewProject() {
    std::string id = ids::New();
    // The id doubles as the project number, so two projects staged in one test differ in number as
    // well as in id.
    Exec(
        "INSERT INTO project (id, number, name, created_at, updated_at) "
        "VALUES ('" +
        id + "', '" + id + "', 'Project', now(), now())");
    return id;
  }

  std::string NewContractor(const std::string &project) {
    std::string id = ids::New();
    Exec(
        "INSERT INTO contractor (id, project_id, name, created_at, "
        "updated_at) VALUES ('" +
        id + "', '" + project + "', 'Contractor', now(), now())");
    return id;
  }

  std::string NewDocument(const std::string &doc_type) {
    std::string id = ids::New();
    // The row is dated At(0) and names no updating user. If the insert fails, the id is still
    // returned, so statements that use it later may fail as a consequence.
    Error err = dq().InsertDocument(ctx_, {.ID = id,
                                          .DocType = doc_type,
                                          .Language = "de",
                                          .Subject = "Subject",
                                          .SubjectExtra = std::nullopt,
                                          .SubjectExtraEnabled = false,
                                          .CreatedAt = At(0),
                                          .UpdatedByID = std::nullopt});
    EXPECT_FALSE(err) << err.message();
    return id;
  }

  // An open invoice of the project (with a document when asked); returns its
  // id.
  std::string NewInvoice(const std::string &project, std::optional<std::string> document = std::nullopt,
                         std::string direction = "outgoing", std::optional<std::string> contractor = std::nullopt,
                         std::optional<std::string> number = std::nullopt, SysTime created = At(0)) {
    // No issue date is passed here, so even an invoice given a number at creation has not gone
    // through Issue(). The creation time is a parameter because some tests need invoices of
    // different ages.
    return MustUpsertInvoice({.ID = ids::New(),
                              .DocumentID = std::move(document),
                              .Direction = std::move(direction),
                              .ProjectID = project,
                              .ContractorID = std::move(contractor),
                              .BillingKind = "standalone",
                              .CreatedAt = created,
                              .Number = std::move(number)});
  }

  std::string MustUpsertInvoice(const invoicestore::sql::UpsertInvoiceParams &p) {
    auto id = iq().UpsertInvoice(ctx_, p);
    // The error text is only evaluated when the expectation fails, so error() is not called on a
    // successful result. After a failure the caller gets an empty id and goes on.
    EXPECT_TRUE(id.ok()) << id.error().message();
    return id.ok() ? *id : "";
  }

  // Stored totals with only the payable amount and the early-payment terms.
  void SetTotals(const std::string &invoice, int64_t payable, int64_t skonto = 0, int64_t skonto_days = 0) {
    // The payable amount also serves as items total, net and gross, with no VAT. SetTotals(x,
    // 9000, 180, 10) stores 9000 in those four fields and 180 as the discount with a term of 10
    // days; the discount is given directly in cents, so its rate stays 0.
    Error err = iq().UpsertInvoiceTotals(ctx_, {.InvoiceID = invoice,
                                                .ItemsTotalCents = payable,
                                                .DiscountBp = 0,
                                                .DiscountCents = 0,
                                                .NetCents = payable,
                                                .VatCents = 0,
                                                .GrossCents = payable,
                                                .SkontoBp = 0,
                                                .SkontoDays = skonto_days,
                                                .SkontoCents = skonto,
                                                .DeductionNetCents = 0,
                                                .DeductionVatCents = 0,
                                                .DeductionGrossCents = 0,
                                                .PayableCents = payable,
                                                .CreatedAt = At(1)});
    EXPECT_FALSE(err) << err.message();
  }

  int64_t Issue(const std::string &invoice, std::optional<std::string> number, Date issue_date,
                std::optional<Date> due = std::nullopt) {
    // Callers compare the returned value with 1. An error gives -1, which can't be mistaken for a
    // successful issue or for a count of 0.
    auto n = iq().IssueInvoice(ctx_, {.ID = invoice,
                                      .Number = std::move(number),
                                      .IssueDate = issue_date,
                                      .DueDate = due,
                                      .UpdatedAt = At(2),
                                      .UpdatedByID = std::nullopt});
    EXPECT_TRUE(n.ok()) << n.error().message();
    return n.ok() ? *n : -1;
  }
};

}  // namespace daze::documenttest
