// Issuing and cancelling invoices: the invoice kind's steps of the issue and
// the cancellation the document core runs (doccore::IssueDocument,
// doccore::CancelDocument).
//
// An issue runs in one transaction and keeps its order: the invoice's lock
// first (lockInvoice, as every writer of the invoice), then the number is
// allocated (locking the range's state row until the transaction ends)
// before anything else can fail, so a failure after it rolls the number
// back with everything else and the next issue gets the same one.
#include <algorithm>
#include <chrono>

#include "base/core/errors.h"
#include "base/errors/errors.h"
#include "data/dbx/null.h"
#include "data/dbx/tx.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/doccore/document.h"
#include "domains/documents/doccore/lifecycle.h"
#include "domains/invoicing/invoicestore/invoice.h"
#include "domains/invoicing/invoicestore/invoice_kind.h"

namespace daze::invoicestore {

using invoicemodel::InvoiceRecord;
using docbase::resolvedRecipient;
using doccore::issuePlan;
using doccore::holdRecipient;
using doccore::resolveStoredRecipient;

Result<std::optional<std::string>> predecessorDocument(const Context& ctx, const sql::Queries& q,
                                                       const invoicemodel::sql::InvoiceView& inv) {
  if (!docbase::given(inv.PredecessorInvoiceID)) return std::optional<std::string>();
  Result<invoicemodel::sql::InvoiceView> pred = q.GetInvoice(ctx, *inv.PredecessorInvoiceID);
  if (!pred.ok()) return docbase::wrapNotFound(pred.error());
  return pred->DocumentID;
}

Error writeInvoiceIssuedTotals(const Context& ctx, const sql::Queries& q, const invoicemodel::sql::InvoiceView& inv,
                               const std::optional<std::string>& number, Date issue_date,
                               const invoicemodel::DocumentTotals& totals, SysTime at) {
  DAZE_RETURN_IF_ERROR(
      q.UpsertInvoiceIssuedTotals(ctx, {
                                           .InvoiceID = inv.ID,
                                           .Number = number.value_or(std::string()),
                                           .ProjectID = dbx::NullString(inv.ProjectID),
                                           .IssueDate = issue_date,
                                           .BillingKind = inv.BillingKind,
                                           .PredecessorInvoiceID = inv.PredecessorInvoiceID,
                                           .LineExtensionCents = totals.LineExtensionCents,
                                           .DiscountBp = inv.DiscountBp,
                                           .AllowanceTotalCents = totals.AllowanceTotalCents,
                                           .TaxExclusiveCents = totals.TaxExclusiveCents,
                                           .VatCents = totals.VatCents,
                                           .TaxInclusiveCents = totals.TaxInclusiveCents,
                                           .SkontoBp = inv.SkontoBp,
                                           .SkontoDays = inv.SkontoDays,
                                           .SkontoCents = totals.SkontoCents,
                                           .PriorNetCents = totals.PriorNetCents,
                                           .PriorVatCents = totals.PriorVatCents,
                                           .PriorGrossCents = totals.PriorGrossCents,
                                           .PayableCents = totals.PayableCents,
                                           .CreatedAt = at,
                                           .UpdatedAt = at,
                                       }));
  if (totals.Taxes.empty()) return Error();
  return q.InsertInvoiceIssuedTaxes(ctx, vatGroupColumns<sql::InsertInvoiceIssuedTaxesParams>(inv.ID, totals.Taxes));
}

Result<invoiceTotals> rewriteAmountsFor(const Context& ctx, const sql::Queries& q, const InvoiceRecord& rec,
                                        const resolvedRecipient& recipient, SysTime at) {
  const invoicemodel::sql::InvoiceView& inv = rec.Invoice;
  Result<invoiceTotals> totals = computeStoredInvoiceTotals(ctx, q, recipient.CompanyID, rec);
  if (!totals.ok()) return totals.error();
  const storedGroups stored{.VatGroups = rec.VatGroups, .Deductions = rec.Deductions};
  DAZE_RETURN_IF_ERROR(writeInvoiceAmounts(ctx, q, inv.ID, totals->Totals, totals->Prior, inv.DiscountBp,
                                           recipient, inv.SkontoBp, inv.SkontoDays, at, &stored));
  return totals;
}

Result<storedAmounts> rewriteStoredAmounts(const Context& ctx, const sql::Queries& q, const InvoiceRecord& rec,
                                           SysTime at) {
  const invoicemodel::sql::InvoiceView& inv = rec.Invoice;
  DAZE_RETURN_IF_ERROR(holdRecipient(ctx, dbx::Handle(q.db()), inv.RecipientCompanyID, inv.RecipientContactID));
  Result<resolvedRecipient> recipient =
      resolveStoredRecipient(ctx, dbx::Handle(q.db()), inv.RecipientCompanyID, inv.RecipientContactID);
  if (!recipient.ok()) return recipient.error();
  Result<invoiceTotals> totals = rewriteAmountsFor(ctx, q, rec, *recipient, at);
  if (!totals.ok()) return totals.error();
  return storedAmounts{.Recipient = std::move(*recipient), .Totals = std::move(*totals)};
}

issuePlan invoiceIssuePlan(const invoicemodel::sql::InvoiceView& inv) {
  return issuePlan{
      .ProjectID = inv.ProjectID,
      .BillingKind = inv.BillingKind,
      .ServiceStartsOn = inv.ServiceStartsOn,
      .ServiceEndsOn = inv.ServiceEndsOn,
      .CreatedAt = inv.CreatedAt,
      .UpdatedAt = inv.UpdatedAt,
      .FreezesRecipient = true,
      .RecipientCompanyID = inv.RecipientCompanyID,
      .RecipientContactID = inv.RecipientContactID,
  };
}

namespace {

// reindexInvoice for an invoice just issued without a correction, given the
// invoice as the issue left it (number, dates, amounts, status) and reading
// again only its document. Its lines, steps, links and prior invoices are as
// loaded at the start of the issue, which wrote none of them; its VAT groups
// and deductions are the rows the issue wrote.
Result<InvoiceRecord> reindexIssuedInvoice(const Context& ctx, const sql::Queries& q, searchindex::Indexer& ix,
                                           InvoiceRecord rec, invoicemodel::sql::InvoiceView issued,
                                           const invoiceTotals& totals) {
  rec.Invoice = std::move(issued);
  if (!rec.Invoice.DocumentID) return reindexInvoice(ctx, q, ix, rec.Invoice.ID);
  Result<docbase::sql::Document> doc = doccore::documentRow(ctx, q.db(), *rec.Invoice.DocumentID);
  if (!doc.ok()) return doc.error();
  rec.Document = std::move(*doc);
  const std::string& id = rec.Invoice.ID;
  rec.VatGroups.clear();
  rec.Deductions.clear();
  using invoicemodel::sql::InvoiceDeduction, invoicemodel::sql::InvoiceVatGroup;
  (void)insertVatGroups<InvoiceVatGroup>(id, totals.Totals.Taxes, [&](InvoiceVatGroup row) {
    rec.VatGroups.push_back(std::move(row));
    return Error();
  });
  (void)insertVatGroups<InvoiceDeduction>(id, totals.Prior, [&](InvoiceDeduction row) {
    rec.Deductions.push_back(std::move(row));
    return Error();
  });
  DAZE_RETURN_IF_ERROR(ix.Upsert(ctx, searchindex::InvoiceItem(rec.Invoice, rec.Document, rec.Lines)));
  return rec;
}

}  // namespace

// --- The issue's steps ------------------------------------------------------

// The invoice is read under its lock: an edit running alongside has either
// committed (the snapshot holds it) or waits and then finds it issued. The
// predecessor of an invoice in a billing chain is locked before it, as the
// predecessor's cancellation locks it before it repoints its open
// successors: the cancellation then finds this invoice issued, or this issue
// finds it repointed; one repointed to another predecessor than the one
// locked is a conflict.
Result<std::shared_ptr<invoiceLife>> invoiceKind::IssueLoad(const Context& ctx, const dbx::Handle& q,
                                                            const std::string& id) const {
  std::vector<std::string> locked;
  Result<InvoiceRecord> loaded = loadLockedInvoice(ctx, sql::Queries(q.db()), id, &locked);
  if (!loaded.ok()) return loaded.error();
  const invoicemodel::sql::InvoiceView& inv = loaded->Invoice;
  if (normalizeBillingKind(inv.BillingKind) != "standalone" && docbase::given(inv.PredecessorInvoiceID) &&
      std::none_of(locked.begin(), locked.end(),
                   [&](const std::string& l) { return docbase::sameID(l, *inv.PredecessorInvoiceID); })) {
    return errors::ErrConflict;
  }
  auto s = std::make_shared<invoiceLife>();
  s->Record = std::move(*loaded);
  return s;
}

// Only an open invoice with a document issues; an outgoing one draws its
// number from the range "invoice" and is due after the default term unless
// it names its due date.
Result<issuePlan> invoiceKind::IssueCheck(const Context&, const dbx::Handle&, invoiceLife& s, SysTime now) const {
  const invoicemodel::sql::InvoiceView& inv = s.Record.Invoice;
  if (inv.Status != "open") return errors::ErrImmutableDocument;
  if (!inv.DocumentID) return errors::WithDetail(errors::ErrValidation, "the invoice has no document to issue");
  const bool outgoing = inv.Direction == "outgoing";
  const Date issue_date = inv.IssueDate ? *inv.IssueDate : std::chrono::floor<std::chrono::days>(now);
  s.DueDate = inv.DueDate;
  if (outgoing && !s.DueDate) s.DueDate = issue_date + kDefaultPaymentTerm;
  issuePlan plan = invoiceIssuePlan(inv);
  plan.IssueDate = issue_date;
  plan.Number = inv.Number;
  if (outgoing && docbase::numberedDocType("invoice")) plan.NumberRange = "invoice";
  return plan;
}

// Totals and the rewrite of the stored amounts with the frozen recipient,
// stamped with the instant of the issue; the predecessor's document.
Error invoiceKind::IssueAmounts(const Context& ctx, const dbx::Handle& h, invoiceLife& s, issuePlan* plan,
                               SysTime now) const {
  const sql::Queries q(h.db());
  DAZE_RETURN_IF_ERROR(checkStoredLinks(ctx, q, s.Record));
  Result<invoiceTotals> totals = rewriteAmountsFor(ctx, q, s.Record, plan->Recipient, now);
  if (!totals.ok()) return totals.error();
  s.Totals = std::move(*totals);
  Result<std::optional<std::string>> pred_doc = predecessorDocument(ctx, q, s.Record.Invoice);
  if (!pred_doc.ok()) return pred_doc.error();
  plan->PredecessorDocumentID = std::move(*pred_doc);
  s.Record.Invoice.DueDate = s.DueDate;
  return Error();
}

Error invoiceKind::SnapshotBody(const Context&, const dbx::Handle&, const invoiceLife& s, const issuePlan& plan,
                               const orgsettings::SettingsMap& settings, doccore::issuedSnapshot* out) const {
  return invoiceSnapshotBody(s.Record, s.Totals.Totals, s.Totals.Prior, plan.Recipient, FormatDate(plan.IssueDate),
                             settings, out);
}

Error invoiceKind::IssuedTotals(const Context& ctx, const dbx::Handle& h, const invoiceLife& s, const issuePlan& plan,
                               SysTime now) const {
  return writeInvoiceIssuedTotals(ctx, sql::Queries(h.db()), s.Record.Invoice, plan.Number, plan.IssueDate,
                                  s.Totals.Totals, now);
}

Error invoiceKind::MarkIssued(const Context& ctx, const dbx::Handle& h, invoiceLife& s, const issuePlan& plan,
                             std::string_view actor, SysTime now) const {
  Result<invoicemodel::sql::InvoiceView> issued =
      sql::Queries(h.db()).IssueInvoiceReturning(ctx, {
                                                          .ID = s.Record.Invoice.ID,
                                                          .Number = plan.Number,
                                                          .IssueDate = plan.IssueDate,
                                                          .DueDate = s.DueDate,
                                                          .UpdatedAt = now,
                                                          .UpdatedByID = dbx::NullStringNonBlank(actor),
                                                      });
  if (!issued.ok()) {
    // The row was issued or deleted after it was read.
    if (Is(issued.error(), ErrNoRows)) return errors::ErrImmutableDocument;
    return issued.error();
  }
  s.Issued = std::move(*issued);
  return Error();
}

// A correcting invoice cancels the one it corrects, which hands it its
// payments.
Error invoiceKind::AfterIssue(const Context& ctx, const dbx::Handle& h, searchindex::Indexer& ix, invoiceLife& s,
                             SysTime now) const {
  if (!docbase::given(s.Record.Links.CorrectsInvoiceID)) return Error();
  return cancelInvoice(ctx, sql::Queries(h.db()), ix, *s.Record.Links.CorrectsInvoiceID, s.Record.Invoice.ID, true,
                       now);
}

// --- The cancellation's steps -----------------------------------------------

Result<std::shared_ptr<invoiceLife>> invoiceKind::CancelLoad(const Context& ctx, const dbx::Handle& h,
                                                             const std::string& id) const {
  DAZE_RETURN_IF_ERROR(lockInvoice(ctx, sql::Queries(h.db()), id));
  Result<invoicemodel::sql::InvoiceView> inv = sql::Queries(h.db()).GetInvoice(ctx, id);
  if (!inv.ok()) return docbase::wrapNotFound(inv.error());
  auto s = std::make_shared<invoiceLife>();
  s->Record.Invoice = std::move(*inv);
  return s;
}

Error invoiceKind::CancelCheck(const Context& ctx, const dbx::Handle& h, invoiceLife& s) const {
  const invoicemodel::sql::InvoiceView& inv = s.Record.Invoice;
  if (inv.Status != "issued") return errors::ErrNotOutstanding;
  return checkNoIssuedSuccessor(ctx, sql::Queries(h.db()), inv.ID);
}

Error invoiceKind::MarkCancelled(const Context& ctx, const dbx::Handle& h, invoiceLife& s, SysTime now) const {
  Result<int64_t> canceled = sql::Queries(h.db()).CancelInvoice(
      ctx, {.ID = s.Record.Invoice.ID, .UpdatedAt = now, .UpdatedByID = docbase::ActorFromContext(ctx)});
  if (!canceled.ok()) return canceled.error();
  if (*canceled == 0) return errors::ErrNotOutstanding;
  return Error();
}

// The open successors follow the replacement when there is one, else the
// cancelled invoice's predecessor, and are recomputed; with a replacement
// the payments move there and the replacement is settled. Following the
// predecessor shortens a chain; following the replacement links anew, so the
// replacement's chain is walked under the chain lock, taken after the rows
// the repoint locked (as an edit takes it after its own): none of them may be
// behind it.
Error invoiceKind::AfterCancel(const Context& ctx, const dbx::Handle& h, searchindex::Indexer& ix, invoiceLife& s,
                              SysTime now) const {
  const sql::Queries q(h.db());
  const std::string& key = s.Record.Invoice.ID;
  const std::optional<std::string> next_predecessor = s.Replacement ? s.Replacement : s.Record.Invoice.PredecessorInvoiceID;
  Result<std::vector<std::string>> repointed =
      q.RepointOpenInvoiceSuccessors(ctx, {.ToInvoiceID = next_predecessor, .FromInvoiceID = key});
  if (!repointed.ok()) return repointed.error();
  if (s.Replacement) {
    DAZE_RETURN_IF_ERROR(checkCorrectionChain(ctx, q, s.Record.Invoice.ProjectID, *s.Replacement, key));
  }
  for (const std::string& successor : *repointed) {
    DAZE_RETURN_IF_ERROR(refreshInvoiceTotals(ctx, q, ix, successor, now));
  }
  if (s.Replacement) {
    DAZE_RETURN_IF_ERROR(q.MoveInvoicePayments(ctx, {.ToInvoiceID = *s.Replacement, .FromInvoiceID = key}));
    DAZE_RETURN_IF_ERROR(settleInvoice(ctx, q, ix, *s.Replacement, now));
  }
  return Error();
}

// --- Every step ---------------------------------------------------------------

// An invoice just issued without a correction is indexed from what the issue
// holds; any other is loaded again.
Error invoiceKind::Reindex(const Context& ctx, const dbx::Handle& h, searchindex::Indexer& ix, invoiceLife& s) const {
  const sql::Queries q(h.db());
  Result<InvoiceRecord> rec = s.Issued && !docbase::given(s.Record.Links.CorrectsInvoiceID)
                                  ? reindexIssuedInvoice(ctx, q, ix, std::move(s.Record), std::move(*s.Issued), s.Totals)
                                  : reindexInvoice(ctx, q, ix, s.Record.Invoice.ID);
  if (!rec.ok()) return rec.error();
  s.Record = std::move(*rec);
  return Error();
}

Result<InvoiceRecord> issueInvoice(const Context& ctx, const sql::Queries& q, searchindex::Indexer& ix,
                                   const numbers::Numbering& numbering, std::string_view id, std::string_view actor,
                                   SysTime now, const IssueAdmission& admit) {
  doccore::issueRequest<invoiceLife> r{.ID = id, .Actor = actor, .Now = now, .Numbering = &numbering};
  if (admit) {
    r.Admit = [&admit](const dbx::Handle& h, const invoiceLife& s) { return admit(h.db(), s.Record); };
  }
  Result<std::shared_ptr<invoiceLife>> issued = doccore::IssueDocument(ctx, dbx::Handle(q.db()), ix, InvoiceKind(), r);
  if (!issued.ok()) return issued.error();
  return std::move((*issued)->Record);
}

Error cancelInvoice(const Context& ctx, const sql::Queries& q, searchindex::Indexer& ix, std::string_view id,
                    std::string_view replacement_id, bool has_replacement, SysTime now) {
  doccore::cancelRequest<invoiceLife> r{.ID = id, .Now = now};
  if (has_replacement) {
    r.Prepare = [replacement_id](invoiceLife& s) { s.Replacement = std::string(replacement_id); };
  }
  Result<std::shared_ptr<invoiceLife>> canceled = doccore::CancelDocument(ctx, dbx::Handle(q.db()), ix, InvoiceKind(), r);
  return canceled.ok() ? Error() : canceled.error();
}

Error refreshInvoiceTotals(const Context& ctx, const sql::Queries& q, searchindex::Indexer& ix, std::string_view id,
                           SysTime now) {
  Result<InvoiceRecord> rec = loadInvoice(ctx, q, id);
  if (!rec.ok()) return rec.error();
  const invoicemodel::sql::InvoiceView& inv = rec->Invoice;
  Result<storedAmounts> amounts = rewriteStoredAmounts(ctx, q, *rec, now);
  if (!amounts.ok()) return amounts.error();
  Result<InvoiceRecord> reindexed = reindexInvoice(ctx, q, ix, inv.ID);
  return reindexed.ok() ? Error() : reindexed.error();
}

Result<InvoiceRecord> InvoiceService::IssueInvoice(const Context& ctx, std::string_view id, std::string_view actor,
                                                   SysTime at, const IssueAdmission& admit) const {
  const std::string key(id);
  const std::string by(actor);
  // The writes that report nothing go without waiting for their answers;
  // the begin and the actor stamp go with the first statements.
  return dbx::InTx(ctx, pool_, {.name = "invoice.issue", .pipelined = true},
                   [&](const sql::Queries& q, searchindex::Indexer& ix) -> Result<InvoiceRecord> {
                     return issueInvoice(ctx, q, ix, numbering_, key, by, at, admit);
                   });
}

Result<InvoiceRecord> InvoiceService::CancelInvoice(const Context& ctx, std::string_view id, SysTime at) const {
  const std::string key(id);
  return dbx::InTx(ctx, pool_, {.name = "invoice.cancel"}, [&](const sql::Queries& q, searchindex::Indexer& ix) -> Result<InvoiceRecord> {
    Result<std::shared_ptr<invoiceLife>> canceled =
        doccore::CancelDocument(ctx, dbx::Handle(q.db()), ix, InvoiceKind(), {.ID = key, .Now = at});
    if (!canceled.ok()) return canceled.error();
    return std::move((*canceled)->Record);
  });
}

}  // namespace daze::invoicestore
