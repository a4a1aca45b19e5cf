// The invoices an invoice names: its predecessor in a billing chain and the
// invoice it corrects belong to its own project. One of another project is
// refused; to a caller who may not read that project's figures it is as if
// it did not exist, so that neither its existence nor its number shows.
#include "domains/invoicing/invoicestore/invoice_totals.h"

#include "base/core/errors.h"
#include "base/errors/errors.h"
#include "domains/documents/docbase/writes.h"
#include "domains/projects/projectaccess/financials.h"

namespace daze::invoicestore {

namespace {

// Whether the caller of the context may read the project's figures
// (projectaccess::readsProjectFigures over the request's principal). The
// server's own work, which has no principal, reads every project; a project
// that is gone is read by no one.
Result<bool> callerReadsProject(const Context& ctx, dbx::DBTX& db, const std::string& project_id) {
  if (!projectaccess::figuresReaderOf(ctx)) return true;
  Result<bool> reads = projectaccess::canViewProjectFinancials(ctx, db, project_id);
  if (!reads.ok() && Is(reads.error(), ErrNoRows)) return false;
  return reads;
}

}  // namespace

Error missingLink(invoiceLink link) {
  return errors::WithDetail(errors::ErrValidation, link == invoiceLink::Predecessor
                                                       ? "predecessor invoice not found"
                                                       : "the corrected invoice does not exist");
}

Error foreignLink(invoiceLink link) {
  return errors::WithDetail(errors::ErrValidation,
                            link == invoiceLink::Predecessor
                                ? "predecessor belongs to a different project"
                                : "billing.correctsInvoiceId names an invoice of a different project");
}

Error hideUnreadableLink(const Context& ctx, const sql::Queries& q, invoiceLink link,
                         const invoicemodel::sql::InvoiceView& linked, std::string_view project_id) {
  if (docbase::sameID(linked.ProjectID, project_id)) return Error();
  Result<bool> reads = callerReadsProject(ctx, q.db(), linked.ProjectID);
  if (!reads.ok()) return reads.error();
  return *reads ? Error() : missingLink(link);
}

Error checkLinkedProject(const Context& ctx, const sql::Queries& q, invoiceLink link,
                         const invoicemodel::sql::InvoiceView& linked, std::string_view project_id) {
  DAZE_RETURN_IF_ERROR(hideUnreadableLink(ctx, q, link, linked, project_id));
  return docbase::sameID(linked.ProjectID, project_id) ? Error() : foreignLink(link);
}

Error checkLinkedInvoice(const Context& ctx, const sql::Queries& q, invoiceLink link, const std::string& id,
                         std::string_view project_id) {
  Result<invoicemodel::sql::InvoiceView> linked = q.GetInvoice(ctx, id);
  if (!linked.ok()) return Is(linked.error(), ErrNoRows) ? missingLink(link) : linked.error();
  return checkLinkedProject(ctx, q, link, *linked, project_id);
}

Error checkStoredLinks(const Context& ctx, const sql::Queries& q, const invoicemodel::InvoiceRecord& rec) {
  const invoicemodel::sql::InvoiceView& inv = rec.Invoice;
  if (normalizeBillingKind(inv.BillingKind) != "standalone" && docbase::given(inv.PredecessorInvoiceID)) {
    DAZE_RETURN_IF_ERROR(checkLinkedInvoice(ctx, q, invoiceLink::Predecessor, *inv.PredecessorInvoiceID, inv.ProjectID));
  }
  if (!docbase::given(rec.Links.CorrectsInvoiceID)) return Error();
  return checkLinkedInvoice(ctx, q, invoiceLink::Corrected, *rec.Links.CorrectsInvoiceID, inv.ProjectID);
}

}  // namespace daze::invoicestore
