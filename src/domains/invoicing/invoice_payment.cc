// Payments recorded by hand on an issued invoice: list, record, delete.
// Payments of bank matches are made and undone through the bank
// transactions, not here.
#include "domains/invoicing/invoicing.h"

#include "base/errors/errors.h"
#include "domains/invoicing/invoices.h"
#include "domains/invoicing/validate.h"
#include "frame/helpers.h"
#include "frame/answers.h"

namespace daze::invoicing {

// The one mapping of a payment, for the list and for the answer to a new one. BankTransactionId is
// passed on as stored.
apigen::InvoicePayment invoicePaymentResponse(const invoicestore::sql::InvoicePayment& p) {
  return apigen::InvoicePayment{.AmountCents = p.AmountCents,
                                .BankTransactionId = p.BankTransactionID,
                                .CreatedAt = frame::instantFrom(p.CreatedAt),
                                .CreatedById = p.CreatedByID,
                                .Id = p.ID,
                                .InvoiceId = p.InvoiceID,
                                .PaidOn = FormatDate(p.PaidOn)};
}

apigen::Reply API::ListInvoicePayments(const Context& ctx, apigen::ListInvoicePaymentsRequestObject& request) {
  // The record itself is not used further; the call is there for its checks that the invoice
  // exists and that the caller may see its project's financials.
  problem::OrProblem<invoicemodel::InvoiceRecord> stored = readableInvoice(ctx, request.Id);
  if (!stored.ok()) return frame::answer(stored.problem());
  auto payments = invoices().ListPayments(ctx, request.Id);
  if (!payments.ok()) return frame::answer(problem::FromError(payments.error()));
  std::vector<apigen::InvoicePayment> items;
  items.reserve(payments->size());
  for (const invoicestore::sql::InvoicePayment& p : *payments) items.push_back(invoicePaymentResponse(p));
  return frame::reply<apigen::ListInvoicePayments200JSONResponse>(
      apigen::InvoicePaymentList{.Items = std::move(items)});
}

apigen::Reply API::CreateInvoicePayment(const Context& ctx, apigen::CreateInvoicePaymentRequestObject& request) {
  // The body is checked before the invoice is read, so a malformed payment is refused as such even
  // when the invoice id is unknown.
  if (problem::Refusal p = validateInvoicePaymentInput(request.Body)) return frame::answer(std::move(*p));
  problem::OrProblem<invoicemodel::InvoiceRecord> stored = readableInvoice(ctx, request.Id);
  if (!stored.ok()) return frame::answer(stored.problem());
  auto payment = invoices().AddPayment(ctx, request.Id, request.Body.AmountCents, request.Body.PaidOn);
  if (!payment.ok()) return frame::answer(problem::FromError(payment.error()));
  return frame::reply<apigen::CreateInvoicePayment201JSONResponse>(invoicePaymentResponse(*payment));
}

apigen::Reply API::DeleteInvoicePayment(const Context& ctx, apigen::DeleteInvoicePaymentRequestObject& request) {
  problem::OrProblem<invoicemodel::InvoiceRecord> stored = readableInvoice(ctx, request.Id);
  if (!stored.ok()) return frame::answer(stored.problem());
  // Comes after the invoice check, so a caller without access to the invoice gets that answer
  // first. A malformed payment id counts as not found, like a malformed invoice id.
  if (!frame::isUUID(request.PaymentId)) return frame::answer(problem::FromError(errors::ErrNotFound));
  // Both ids are handed over, so the service knows which invoice the payment is meant to belong
  // to.
  if (Error err = invoices().DeletePayment(ctx, request.Id, request.PaymentId))
    return frame::answer(problem::FromError(err));
  return apigen::DeleteInvoicePayment204Response{};
}

}  // namespace daze::invoicing
