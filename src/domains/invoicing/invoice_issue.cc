// Issuing and cancelling invoices. The invoice service does the work in one
// transaction; after an issue has committed, the issued revision is made
// printable and sendable (afterIssue), which never fails the request. Each
// request reads the clock once: the dates it stores and answers with are
// those of one instant.
#include "domains/documents/docservices/docservices.h"
#include "domains/documents/services.h"
#include "domains/invoicing/invoicing.h"

#include "base/errors/errors.h"
#include "data/dbx/dbx.h"
#include "domains/invoicing/invoices.h"
#include "domains/projects/projectaccess/financials.h"
#include "frame/helpers.h"
#include "frame/answers.h"

namespace daze::invoicing {

namespace {

// What the admission of an issue returns when it refused the caller (the
// refusal itself answers).
const Error errIssueRefused = Error::New("invoicing: the caller may not issue this invoice");

}  // namespace

apigen::Reply API::IssueInvoice(const Context& ctx, apigen::IssueInvoiceRequestObject& request) {
  if (!frame::isUUID(request.Id)) return frame::answer(problem::FromError(errors::ErrNotFound));
  const SysTime now = Now();
  // The invoice is read once, in the issue, and checked there as
  // readableInvoice checks it, before anything else.
  problem::Refusal refused;
  auto admit = [&](dbx::DBTX& db, const invoicemodel::InvoiceRecord& stored) -> Error {
    if (Error e = projectaccess::requireProjectFinancials(ctx, db, stored.Invoice.ProjectID))
      refused = problem::FromTagged(e);
    return refused ? errIssueRefused : Error();
  };
  auto rec = invoices().IssueInvoice(ctx, request.Id, frame::currentEmployeeID(ctx), now, admit);
  if (refused) return frame::answer(std::move(*refused));
  if (!rec.ok()) return frame::answer(problem::FromError(rec.error()));
  if (problem::Refusal r = shownInvoices(ctx, srv_.Q.db(), std::span(&*rec, 1))) return frame::answer(std::move(*r));
  if (rec->Invoice.DocumentID) {
    docservices::afterIssue(documents::templates(srv_), freezeIssued_, ctx, *rec->Invoice.DocumentID,
                            rec->Document.Revision, false);
  }
  return frame::reply<apigen::IssueInvoice200JSONResponse>(invoiceDetailResponse(*rec, invoiceDay(now)));
}

apigen::Reply API::CancelInvoice(const Context& ctx, apigen::CancelInvoiceRequestObject& request) {
  problem::OrProblem<invoicemodel::InvoiceRecord> stored = readableInvoice(ctx, request.Id);
  if (!stored.ok()) return frame::answer(stored.problem());
  const SysTime now = Now();
  auto rec = invoices().CancelInvoice(ctx, request.Id, now);
  if (!rec.ok()) return frame::answer(problem::FromError(rec.error()));
  if (problem::Refusal r = shownInvoices(ctx, srv_.Q.db(), std::span(&*rec, 1))) return frame::answer(std::move(*r));
  return frame::reply<apigen::CancelInvoice200JSONResponse>(invoiceDetailResponse(*rec, invoiceDay(now)));
}

}  // namespace daze::invoicing
