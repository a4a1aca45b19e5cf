// Invoices as the API answers them: the register row, the detail, the
// amounts of a stored invoice or of computed totals, payments, and the
// service's input record from a request body. Shared by the invoice
// operation files only.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "api/apigen/parts/invoices.h"
#include "data/dbx/handle.h"
#include "net/problem/orproblem.h"
#include "domains/invoicing/invoicestore/invoice.h"

namespace daze::invoicing {

// The day `openCents` is reckoned on: the business day of the instant, or
// of the process clock now.
std::chrono::year_month_day invoiceDay(SysTime at);
std::chrono::year_month_day invoiceToday();

// The register row; `sent` stays null and the links are the record's (the
// register's records carry none).
apigen::InvoiceSummary invoiceSummaryResponse(const invoicemodel::InvoiceRecord& rec,
                                              std::chrono::year_month_day today);
// The detail: the row's fields, the lines and the earlier invoices of the
// chain; `sent` stays null.
apigen::InvoiceDetail invoiceDetailResponse(const invoicemodel::InvoiceRecord& rec, std::chrono::year_month_day today);

// The amounts of a stored invoice (no priorInvoices).
apigen::InvoiceAmounts invoiceAmountsFromRecord(const invoicemodel::InvoiceRecord& rec);
// The amounts of computed totals with the groups earlier invoices billed.
apigen::InvoiceAmounts invoiceAmountsFromService(const std::vector<invoicemodel::VatGroup>& prior_taxes,
                                                 const invoicestore::TotalsPreview& totals);
// The earlier invoices of a chain, oldest first; none for an empty chain.
std::optional<std::vector<apigen::InvoicePriorInvoice>> priorInvoicesResponse(
    const std::vector<invoicemodel::sql::ListInvoiceChainRow>& chain);
apigen::InvoiceBillTo invoiceBillToResponse(const invoicemodel::sql::InvoiceView& inv);
apigen::InvoiceLine invoiceLineResponse(const invoicemodel::sql::InvoiceLine& line);
std::vector<apigen::InvoiceAdjustment> invoiceAdjustmentsResponse(
    const std::vector<invoicemodel::sql::InvoiceAdjustment>& steps);

apigen::InvoicePayment invoicePaymentResponse(const invoicestore::sql::InvoicePayment& p);

// The service's input from a request body, with its defaults filled.
invoicemodel::InvoiceInput invoiceInput(const apigen::InvoiceInput& in);

// The records as the caller of the context may see them, before they are
// answered: what they tell of invoices of other projects whose figures the
// caller may not read is left out (invoicestore::hideUnreadableLinks). The
// problem of a failed read.
problem::Refusal shownInvoices(const Context& ctx, dbx::DBTX& db, std::span<invoicemodel::InvoiceRecord> recs);

}  // namespace daze::invoicing
