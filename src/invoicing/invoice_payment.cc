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

using namespace handlers;  // the frame: answers, checks, validation

apigen::InvoicePayment invoicePaymentResponse(const invoicestore::sql::InvoicePayment& p) {
  return apigen::InvoicePayment{.AmountCents = p.AmountCents,
                                .BankTransactionId = p.BankTransactionID,
                                .CreatedAt = instantFrom(p.CreatedAt),
                                .CreatedById = p.CreatedByID,
                                .Id = p.ID,
                                .InvoiceId = p.InvoiceID,
                                .PaidOn = FormatDate(p.PaidOn)};
}

apigen::Reply API::ListInvoicePayments(const Context& ctx, apigen::ListInvoicePaymentsRequestObject& request) {
  OrProblem<invoicemodel::InvoiceRecord> stored = readableInvoice(ctx, request.Id);
  if (!stored.ok()) return answer(stored.problem());
  auto payments = invoices().ListPayments(ctx, request.Id);
  if (!payments.ok()) return answer(problem::FromError(payments.error()));
  std::vector<apigen::InvoicePayment> items;
  items.reserve(payments->size());
  for (const invoicestore::sql::InvoicePayment& p : *payments) items.push_back(invoicePaymentResponse(p));
  return reply<apigen::ListInvoicePayments200JSONResponse>(apigen::InvoicePaymentList{.Items = std::move(items)});
}

apigen::Reply API::CreateInvoicePayment(const Context& ctx, apigen::CreateInvoicePaymentRequestObject& request) {
  if (Refusal p = validateInvoicePaymentInput(request.Body)) return answer(std::move(*p));
  OrProblem<invoicemodel::InvoiceRecord> stored = readableInvoice(ctx, request.Id);
  if (!stored.ok()) return answer(stored.problem());
  auto payment = invoices().AddPayment(ctx, request.Id, request.Body.AmountCents, request.Body.PaidOn);
  if (!payment.ok()) return answer(problem::FromError(payment.error()));
  return reply<apigen::CreateInvoicePayment201JSONResponse>(invoicePaymentResponse(*payment));
}

apigen::Reply API::DeleteInvoicePayment(const Context& ctx, apigen::DeleteInvoicePaymentRequestObject& request) {
  OrProblem<invoicemodel::InvoiceRecord> stored = readableInvoice(ctx, request.Id);
  if (!stored.ok()) return answer(stored.problem());
  if (!isUUID(request.PaymentId)) return answer(problem::FromError(domain::ErrNotFound));
  if (Error err = invoices().DeletePayment(ctx, request.Id, request.PaymentId)) return answer(problem::FromError(err));
  return apigen::DeleteInvoicePayment204Response{};
}

}  // namespace daze::invoicing
