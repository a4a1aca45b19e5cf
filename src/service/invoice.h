// Invoices: reading one with everything that belongs to it, the register
// with its filters and sums, the earlier invoices of a billing chain, and
// creating, rewriting and deleting open invoices (lines, steps, party,
// totals and search entry stored as a whole in one transaction).
//
//   auto rec = service::NewInvoiceService(pool).CreateInvoice(ctx, input);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/text.h"
#include "db/queries.h"
#include "search/search.h"
#include "service/invoice_due.h"
#include "service/invoice_totals.h"
#include "service/records.h"
#include "service/totals.h"

namespace daze::dbx {
class Pool;
}

namespace daze::service {

// A page of the register and what the filters select.
struct InvoiceListParams {
  int32_t Limit = 0;
  int32_t Offset = 0;
  std::optional<std::string> Direction;
  std::optional<std::string> ContractorID;
  std::optional<std::string> ProjectID;
  std::optional<std::string> SubProjectID;
  // A stored status, "overdue" (issued and due before today) or
  // "partlyPaid" (issued with some payment).
  std::optional<std::string> Status;
  std::optional<std::string> Q;  // matched anywhere in number, recipient name or subject
  bool SeesAll = false;          // otherwise only projects the viewer manages
  std::string ViewerEmployeeID;
};

struct InvoicePage {
  // Invoice, document, VAT groups, deductions and steps; no lines, links or
  // prior invoices.
  std::vector<InvoiceRecord> Items;
  int64_t Total = 0;        // all matching invoices
  int64_t AmountCents = 0;  // not canceled: payable plus positive skonto
  int64_t OpenCents = 0;    // issued: payable less paid, plus skonto once its deadline passed
};

class InvoiceService {
 public:
  explicit InvoiceService(dbx::Pool& pool) : pool_(pool) {}

  // The register on the pool, outside any transaction; today is the UTC
  // date of the service clock.
  Result<InvoicePage> ListInvoices(const Context& ctx, const InvoiceListParams& p) const;
  // domain::ErrNotFound for a missing or deleted invoice.
  Result<InvoiceRecord> GetInvoice(const Context& ctx, std::string_view id) const;

  // A new open invoice with its own document.
  Result<InvoiceRecord> CreateInvoice(const Context& ctx, const InvoiceInput& in) const;
  // Rewrites an open invoice as a whole; "immutable document" once issued.
  Result<InvoiceRecord> UpdateInvoice(const Context& ctx, std::string_view id, const InvoiceInput& in) const;
  // Marks an open invoice deleted and removes its search entry.
  Error DeleteInvoice(const Context& ctx, std::string_view id) const;

  // The totals of unsaved input; writes nothing, and checks neither the
  // language nor the project.
  Result<TotalsPreview> PreviewTotals(const Context& ctx, const InvoiceInput& in) const;

 private:
  dbx::Pool& pool_;
};
inline InvoiceService NewInvoiceService(dbx::Pool& pool) { return InvoiceService(pool); }

// The register on the query object with today given: the page, the sums,
// and one query each for the documents, VAT groups, deductions and steps
// of the page.
Result<InvoicePage> listInvoices(const Context& ctx, const db::Queries& q, const InvoiceListParams& p, SysTime today);

// The invoice with everything that belongs to it; domain::ErrNotFound for a
// missing or deleted one.
Result<InvoiceRecord> loadInvoice(const Context& ctx, const db::Queries& q, std::string_view id);

// The earlier invoices of the chain, oldest first, ending with the
// predecessor; none for "standalone" or without predecessor.
Result<std::vector<db::ListInvoiceChainRow>> priorInvoices(const Context& ctx, const db::Queries& q,
                                                           std::string_view billing_kind,
                                                           const std::optional<std::string>& predecessor_id);

// The lines that are not empty: subtotals, lines with an amount (also 0),
// lines with a body or formula that is not blank.
std::vector<InvoiceLineInput> filledLines(const std::vector<InvoiceLineInput>& lines);

// The recipient of the input: a company or a contact, not both.
Result<resolvedRecipient> resolveInputRecipient(const Context& ctx, const db::Queries& q, const InvoiceInput& in);

// The checks of the input before any database work (after filledLines).
Error validateInvoiceInput(const InvoiceInput& in);

// A correction names an issued outgoing invoice that has no issued
// successor; `self` is the invoice being saved.
Error checkCorrectedInvoice(const Context& ctx, const db::Queries& q, std::string_view self, const InvoiceInput& in);

// domain::ErrLaterInvoiceIssued when an invoice naming this one as
// predecessor (not canceled, not deleted) is no longer open.
Error checkNoIssuedSuccessor(const Context& ctx, const db::Queries& q, std::string_view id);

// Party, totals, VAT groups and deductions of the invoice, rewritten whole.
Error writeInvoiceAmounts(const Context& ctx, const db::Queries& q, std::string_view invoice_id,
                          const DocumentTotals& totals, const std::vector<VatGroup>& prior, int64_t discount_bp,
                          const resolvedRecipient& recipient, int64_t skonto_bp, int64_t skonto_days, SysTime at);

// Loads the invoice, rewrites its search entry through the indexer and
// returns the loaded record.
Result<InvoiceRecord> reindexInvoice(const Context& ctx, const db::Queries& q, search::Indexer& ix,
                                     std::string_view id);

}  // namespace daze::service
