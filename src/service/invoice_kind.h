// The invoice kind of document: its issued snapshot (the common members
// with the bill-to party, lines, terms, amounts, VAT groups and cascade
// steps; no extension of its own) and its print records, live and issued,
// registered in the registry of kinds (document_kinds.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "db/queries.h"
#include "invoicing/invoicemodel/records.h"
#include "invoicing/invoicemodel/totals.h"
#include "service/snapshot.h"

namespace daze::service {

// What an invoice is issued with. The record carries the due date after
// the issue default.
struct invoiceIssueInput {
  invoicemodel::InvoiceRecord Record;
  invoicemodel::DocumentTotals Totals;
  invoicemodel::resolvedRecipient Recipient;
  std::string Number;
  std::string IssueDate;  // "YYYY-MM-DD"
};

// The snapshot of an invoice being issued. `prior` are the VAT groups
// already billed in its chain, `predecessor_document_id` the document of
// its predecessor invoice.
Result<issuedSnapshot> buildInvoiceSnapshot(const Context& ctx, const db::Queries& q,
                                            const std::vector<invoicemodel::VatGroup>& prior,
                                            const std::optional<std::string>& predecessor_document_id,
                                            const invoiceIssueInput& in);

}  // namespace daze::service
