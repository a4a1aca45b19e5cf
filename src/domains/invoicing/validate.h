// The validators of invoice and payment bodies: the shape the API checks
// before the invoice service sees them. Each runs one ordered check list
// (frame/validation.h); the first failure is the operation's answer.
#pragma once

#include <vector>

#include "api/apigen/parts/invoices.h"
#include "frame/validation.h"

namespace daze::invoicing {

problem::Refusal validateInvoiceInputFields(const apigen::InvoiceInput& in);
// The payment's paidOn, before the invoice is read.
problem::Refusal validateInvoicePaymentInput(const apigen::InvoicePaymentInput& in);
// Both service dates or neither, the end not before the start.
problem::Refusal validateInvoiceServicePeriod(const apigen::InvoiceMeta& meta);
// Unique sort orders; a mode on every step but subtotals and VAT, a base on
// percent steps.
problem::Refusal validateInvoiceAdjustments(const std::vector<apigen::InvoiceAdjustment>& adjustments);

}  // namespace daze::invoicing
