// The e-invoices of an issued outgoing invoice: ebInterface 6.1 and Peppol
// BIS Billing 3.0 UBL, written from what the issue froze (the issued
// snapshot and the issued VAT groups), never from live invoice, party or
// settings data, so an export always shows the invoice as it was issued.
//
//   auto xml = invoicestore::EInvoiceService(pool).ExportPeppol(ctx, invoice_id);
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/handle.h"
#include "domains/documents/doccore/snapshot.h"
#include "domains/invoicing/invoicestore/sql/queries.h"
#include "engines/einvoice/model.h"

namespace daze::dbx {
class Pool;
}

namespace daze::invoicestore {

// A plain value over the pool: an export reads in one read-only transaction
// and writes nothing.
class EInvoiceService {
 public:
  explicit EInvoiceService(dbx::Pool& pool) : pool_(pool) {}

  // The invoice as ebInterface 6.1 XML. errors::ErrNotFound for a missing
  // invoice or snapshot; a refused invoice is a validation error.
  Result<std::string> ExportEbInterface(const Context& ctx, std::string_view invoice_id) const;
  // The invoice as Peppol UBL XML; the electronic addressing is checked too.
  Result<std::string> ExportPeppol(const Context& ctx, std::string_view invoice_id) const;

 private:
  Result<einvoice::Invoice> load(const Context& ctx, std::string_view invoice_id) const;
  dbx::Pool& pool_;
};

// The writers' input from an invoice's issued snapshot and its issued VAT
// groups, after the checks an e-invoice needs: an invoice with number and
// issue date, a recipient VAT id (except on an invoice whose priced lines all
// lie outside the scope of VAT: a club or a private person buys those, and
// a Peppol invoice of them states no VAT id at all), a deduction of earlier
// invoices its billing kind allows, and totals that reduce to the payable
// amount. The invoices it refers to are the export's to add.
Result<einvoice::Invoice> einvoiceFromSnapshot(const doccore::issuedSnapshot& s,
                                               const std::vector<sql::InvoiceIssuedTax>& taxes);

// The tax categories a Peppol invoice can carry: lines outside the scope of
// VAT ("O") only on an invoice of their own, and without a VAT rate.
Error requirePeppolTaxCategories(const einvoice::Invoice& inv);

// The seller's and the buyer's electronic address (a known scheme and an
// address) and a buyer reference, as a Peppol invoice requires. The checked
// scheme and address are kept trimmed in the record.
Error requirePeppolAddressing(einvoice::Invoice& inv);

}  // namespace daze::invoicestore
