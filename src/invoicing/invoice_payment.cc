// Payments recorded by hand on an issued invoice: list, record, delete.
// Payments of bank matches are made and undone through the bank
// transactions, not here.
#include "invoicing/invoicing.h"

#include "domain/domain.h"
#include "handlers/helpers.h"
#include "invoicing/invoices.h"
#include "handlers/records.h"
#include "invoicing/validate.h"

namespace daze::invoicing {

// BankTransactionId is passed on, so a reader can tell a payment from a bank match from one
// recorded by hand.
apigen::InvoicePayment invoicePaymentResponse(const invoicestore::sql::InvoicePayment& p) {
  return apigen::InvoicePayment{.AmountCents = p.AmountCents,
                                .BankTransactionId = p.BankTransactionID,
                                .CreatedAt = handlers::instantFrom(p.CreatedAt),
                                .CreatedById = p.CreatedByID,
                                .Id = p.ID,
                                .InvoiceId = p.InvoiceID,
                                .PaidOn = FormatDate(p.PaidOn)};
}

// The invoice is read first, so an unknown or unreadable one answers with its own problem and not
// with an empty list. The payments keep the order in which the store gives them.
apigen::Reply API::ListInvoicePayments(const Context& ctx, apigen::ListInvoicePaymentsRequestObject& request) {
  problem::OrProblem<invoicemodel::InvoiceRecord> stored = readableInvoice(ctx, request.Id);
  if (!stored.ok()) return handlers::answer(stored.problem());
  auto payments = invoices().ListPayments(ctx, request.Id);
  if (!payments.ok()) return handlers::answer(problem::FromError(payments.error()));
  std::vector<apigen::InvoicePayment> items;
  items.reserve(payments->size());
  for (const invoicestore::sql::InvoicePayment& p : *payments) items.push_back(invoicePaymentResponse(p));
  return handlers::reply<apigen::ListInvoicePayments200JSONResponse>(
      apigen::InvoicePaymentList{.Items = std::move(items)});
}

// The input is checked before the invoice is looked up, so a malformed body is refused without a
// query, even for an invoice that does not exist.
apigen::Reply API::CreateInvoicePayment(const Context& ctx, apigen::CreateInvoicePaymentRequestObject& request) {
  if (problem::Refusal p = validateInvoicePaymentInput(request.Body)) return handlers::answer(std::move(*p));
  problem::OrProblem<invoicemodel::InvoiceRecord> stored = readableInvoice(ctx, request.Id);
  if (!stored.ok()) return handlers::answer(stored.problem());
  // The result is the stored payment, which is mapped for the 201 answer without a second read.
  auto payment = invoices().AddPayment(ctx, request.Id, request.Body.AmountCents, request.Body.PaidOn);
  if (!payment.ok()) return handlers::answer(problem::FromError(payment.error()));
  return handlers::reply<apigen::CreateInvoicePayment201JSONResponse>(invoicePaymentResponse(*payment));
}

apigen::Reply API::DeleteInvoicePayment(const Context& ctx, apigen::DeleteInvoicePaymentRequestObject& request) {
  problem::OrProblem<invoicemodel::InvoiceRecord> stored = readableInvoice(ctx, request.Id);
  if (!stored.ok()) return handlers::answer(stored.problem());
  // An ID that is not a UUID cannot name a payment, so it answers as not found and never reaches
  // the store.
  if (!handlers::isUUID(request.PaymentId)) return handlers::answer(problem::FromError(domain::ErrNotFound));
  // The invoice ID goes along with the payment ID, tying the deletion to the invoice whose access
  // was just checked.
  if (Error err = invoices().DeletePayment(ctx, request.Id, request.PaymentId))
    return handlers::answer(problem::FromError(err));
  return apigen::DeleteInvoicePayment204Response{};
}

}  // namespace daze::invoicing
