// The invoice kind of document: its issued snapshot (the common members
// with the bill-to party, lines, terms, amounts, VAT groups and cascade
// steps; no extension of its own), its print records, live and issued, and
// its hooks of the issue and the cancellation the document core runs
// (invoiceLifeHooks, invoice.h), added to the registry of kinds
// (document_kinds.h) by RegisterInvoiceKind.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "config/orgsettings/orgsettings.h"
#include "data/dbx/handle.h"
#include "domains/documents/docbase/recipient.h"
#include "domains/documents/doccore/lifecycle.h"
#include "domains/documents/doccore/snapshot.h"
#include "domains/invoicing/invoicemodel/invoice_records.h"
#include "domains/invoicing/invoicemodel/totals.h"
#include "domains/invoicing/invoicestore/sql/queries.h"

namespace daze::invoicestore {

// Adds the invoice kind to the registry of kinds; a second call does nothing.
// The process calls it once where it assembles its server
// (assembly::NewWithOptions); tests that print invoices without that server
// call it in their fixtures.
void RegisterInvoiceKind();

// What an invoice is issued with. The record carries the due date after
// the issue default.
struct invoiceIssueInput {
  invoicemodel::InvoiceRecord Record;
  invoicemodel::DocumentTotals Totals;
  docbase::resolvedRecipient Recipient;
  std::string Number;
  std::string IssueDate;  // "YYYY-MM-DD"
};

// The snapshot of an invoice being issued. `prior` are the VAT groups
// already billed in its chain, `predecessor_document_id` the document of
// its predecessor invoice.
Result<doccore::issuedSnapshot> buildInvoiceSnapshot(const Context& ctx, const sql::Queries& q,
                                            const std::vector<invoicemodel::VatGroup>& prior,
                                            const std::optional<std::string>& predecessor_document_id,
                                            const invoiceIssueInput& in);

// The plan of the invoice's issue as its row stands: project, billing kind,
// service period, stamps and the recipient references it freezes; no date
// or number yet.
doccore::issuePlan invoiceIssuePlan(const invoicemodel::sql::InvoiceView& inv);

// The members an invoice adds to a snapshot whose common members are built
// (`settings` are those they were built with): lines, adjustments, bill-to
// party, content, terms, amounts, VAT groups and the groups already billed
// in its chain (`prior`). `issue_date` is "YYYY-MM-DD".
Error invoiceSnapshotBody(const invoicemodel::InvoiceRecord& rec, const invoicemodel::DocumentTotals& totals,
                          const std::vector<invoicemodel::VatGroup>& prior, const docbase::resolvedRecipient& recipient,
                          const std::string& issue_date, const orgsettings::SettingsMap& settings,
                          doccore::issuedSnapshot* out);

}  // namespace daze::invoicestore
