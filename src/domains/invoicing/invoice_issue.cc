// Issuing and cancelling invoices. The invoice service does the work in one
// transaction; after an issue has committed, the issued revision is made
// printable and sendable (afterIssue), which never fails the request. Each
// request reads the clock once: the dates it stores and answers with are
// those of one instant.
#include "domains/documents/docservices/docservices.h"
#include "domains/invoicing/invoicing.h"

#include "domains/invoicing/invoices.h"
#include "frame/helpers.h"
#include "frame/records.h"

namespace daze::invoicing {

apigen::Reply API::IssueInvoice(const Context& ctx, apigen::IssueInvoiceRequestObject& request) {
  problem::OrProblem<invoicemodel::InvoiceRecord> stored = readableInvoice(ctx, request.Id);
  if (!stored.ok()) return frame::answer(stored.problem());
  const SysTime now = Now();
  auto rec = invoices().IssueInvoice(ctx, request.Id, frame::currentEmployeeID(ctx), now);
  if (!rec.ok()) return frame::answer(problem::FromError(rec.error()));
  if (rec->Invoice.DocumentID) {
    docservices::afterIssue(srv_, freezeIssued_, ctx, *rec->Invoice.DocumentID, rec->Document.Revision, false);
  }
  return frame::reply<apigen::IssueInvoice200JSONResponse>(invoiceDetailResponse(*rec, invoiceDay(now)));
}

apigen::Reply API::CancelInvoice(const Context& ctx, apigen::CancelInvoiceRequestObject& request) {
  problem::OrProblem<invoicemodel::InvoiceRecord> stored = readableInvoice(ctx, request.Id);
  if (!stored.ok()) return frame::answer(stored.problem());
  const SysTime now = Now();
  auto rec = invoices().CancelInvoice(ctx, request.Id, now);
  if (!rec.ok()) return frame::answer(problem::FromError(rec.error()));
  return frame::reply<apigen::CancelInvoice200JSONResponse>(invoiceDetailResponse(*rec, invoiceDay(now)));
}

}  // namespace daze::invoicing
