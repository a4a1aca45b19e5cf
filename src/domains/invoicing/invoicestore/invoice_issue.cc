// Issuing and cancelling invoices.
//
// An issue runs in one transaction and keeps its order: the number is
// allocated (locking the range's state row until the transaction ends)
// before anything else can fail, so a failure after it rolls the number
// back with everything else and the next issue gets the same one.
#include <chrono>

#include "base/core/errors.h"
#include "base/errors/errors.h"
#include "data/dbx/null.h"
#include "data/dbx/tx.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/doccore/document.h"
#include "domains/documents/doccore/snapshot.h"
#include "domains/invoicing/invoicestore/invoice.h"
#include "domains/invoicing/invoicestore/invoice_kind.h"

namespace daze::invoicestore {

using invoicemodel::InvoiceRecord;
using docbase::resolvedRecipient;
using doccore::freezeDocument;
using doccore::freezeInput;
using doccore::issuedSnapshot;
using doccore::publishReason;
using doccore::resolveStoredRecipient;

namespace {

constexpr std::chrono::days kDefaultPaymentTerm{14};

}  // namespace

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

Result<storedAmounts> rewriteStoredAmounts(const Context& ctx, const sql::Queries& q, const InvoiceRecord& rec,
                                           SysTime at) {
  const invoicemodel::sql::InvoiceView& inv = rec.Invoice;
  Result<resolvedRecipient> recipient =
      resolveStoredRecipient(ctx, dbx::Handle(q.db()), inv.RecipientCompanyID, inv.RecipientContactID);
  if (!recipient.ok()) return recipient.error();
  Result<invoiceTotals> totals = computeStoredInvoiceTotals(ctx, q, recipient->CompanyID, rec);
  if (!totals.ok()) return totals.error();
  const storedGroups stored{.VatGroups = rec.VatGroups, .Deductions = rec.Deductions};
  DAZE_RETURN_IF_ERROR(writeInvoiceAmounts(ctx, q, inv.ID, totals->Totals, totals->Prior, inv.DiscountBp,
                                           *recipient, inv.SkontoBp, inv.SkontoDays, at, &stored));
  return storedAmounts{.Recipient = std::move(*recipient), .Totals = std::move(*totals)};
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

Result<InvoiceRecord> issueInvoice(const Context& ctx, const sql::Queries& q, searchindex::Indexer& ix,
                                   const numbering::Numbering& numbering, std::string_view id, std::string_view actor,
                                   SysTime now, const IssueAdmission& admit) {
  Result<InvoiceRecord> loaded = loadInvoice(ctx, q, id);
  if (!loaded.ok()) return loaded.error();
  InvoiceRecord rec = std::move(*loaded);
  if (admit) DAZE_RETURN_IF_ERROR(admit(q.db(), rec));
  const invoicemodel::sql::InvoiceView& inv = rec.Invoice;
  if (inv.Status != "open") return errors::ErrImmutableDocument;
  if (!inv.DocumentID) return errors::WithDetail(errors::ErrValidation, "the invoice has no document to issue");
  Result<std::string> reason = publishReason(rec.Document);
  if (!reason.ok()) return reason.error();

  const bool outgoing = inv.Direction == "outgoing";
  const Date issue_date = inv.IssueDate ? *inv.IssueDate : std::chrono::floor<std::chrono::days>(now);
  std::optional<Date> due_date = inv.DueDate;
  if (outgoing && !due_date) due_date = issue_date + kDefaultPaymentTerm;

  std::optional<std::string> number = inv.Number;
  if (outgoing && docbase::numberedDocType("invoice")) {
    Result<std::string> allocated =
        numbering.AllocateDocumentNumber(ctx, dbx::Handle(q.db()), "invoice", SysTime(issue_date));
    if (!allocated.ok()) return allocated.error();
    number = std::move(*allocated);
  }

  // Recipient, totals and the rewrite of the stored amounts, stamped with
  // the instant of the issue.
  const SysTime at = now;
  Result<storedAmounts> amounts = rewriteStoredAmounts(ctx, q, rec, at);
  if (!amounts.ok()) return amounts.error();
  const resolvedRecipient& recipient = amounts->Recipient;
  const invoiceTotals& totals = amounts->Totals;
  Result<std::optional<std::string>> pred_doc = predecessorDocument(ctx, q, inv);
  if (!pred_doc.ok()) return pred_doc.error();

  rec.Invoice.DueDate = due_date;
  const std::string issue_text = FormatDate(issue_date);
  Result<issuedSnapshot> snapshot = buildInvoiceSnapshot(ctx, q, totals.Prior, *pred_doc,
                                                         invoiceIssueInput{
                                                             .Record = rec,
                                                             .Totals = totals.Totals,
                                                             .Recipient = recipient,
                                                             .Number = number.value_or(std::string()),
                                                             .IssueDate = issue_text,
                                                         });
  if (!snapshot.ok()) return snapshot.error();

  DAZE_RETURN_IF_ERROR(writeInvoiceIssuedTotals(ctx, q, inv, number, issue_date, totals.Totals, at));
  DAZE_RETURN_IF_ERROR(freezeDocument(ctx, dbx::Handle(q.db()), actor, *reason,
                                      freezeInput{
                                          .Document = rec.Document,
                                          .Number = number.value_or(std::string()),
                                          .ProjectID = inv.ProjectID,
                                          .IssueDate = SysTime(issue_date),
                                          .RecipientCompanyID = recipient.CompanyID,
                                          .RecipientContactID = recipient.ContactID,
                                          .BillingKind = inv.BillingKind,
                                          .PredecessorDocumentID = *pred_doc,
                                          .Snapshot = std::move(*snapshot),
                                          .IssuedAt = at,
                                      }));

  Result<invoicemodel::sql::InvoiceView> issued = q.IssueInvoiceReturning(ctx, {
                                                                  .ID = inv.ID,
                                                                  .Number = number,
                                                                  .IssueDate = issue_date,
                                                                  .DueDate = due_date,
                                                                  .UpdatedAt = at,
                                                                  .UpdatedByID = dbx::NullStringNonBlank(actor),
                                                              });
  if (!issued.ok()) {
    // The row was issued or deleted after it was read.
    if (Is(issued.error(), ErrNoRows)) return errors::ErrImmutableDocument;
    return issued.error();
  }

  if (docbase::given(rec.Links.CorrectsInvoiceID)) {
    DAZE_RETURN_IF_ERROR(cancelInvoice(ctx, q, ix, *rec.Links.CorrectsInvoiceID, inv.ID, true, at));
    return reindexInvoice(ctx, q, ix, inv.ID);
  }
  return reindexIssuedInvoice(ctx, q, ix, std::move(rec), std::move(*issued), totals);
}

Error cancelInvoice(const Context& ctx, const sql::Queries& q, searchindex::Indexer& ix, std::string_view id,
                    std::string_view replacement_id, bool has_replacement, SysTime now) {
  const std::string key(id);
  Result<invoicemodel::sql::InvoiceView> inv = q.GetInvoice(ctx, key);
  if (!inv.ok()) return docbase::wrapNotFound(inv.error());
  if (inv->Status != "issued") return errors::ErrNotOutstanding;
  DAZE_RETURN_IF_ERROR(checkNoIssuedSuccessor(ctx, q, key));

  Result<int64_t> canceled = q.CancelInvoice(ctx, {.ID = key, .UpdatedAt = now, .UpdatedByID = docbase::ActorFromContext(ctx)});
  if (!canceled.ok()) return canceled.error();
  if (*canceled == 0) return errors::ErrNotOutstanding;

  const std::optional<std::string> next_predecessor =
      has_replacement ? std::optional<std::string>(replacement_id) : inv->PredecessorInvoiceID;
  Result<std::vector<std::string>> repointed =
      q.RepointOpenInvoiceSuccessors(ctx, {.ToInvoiceID = next_predecessor, .FromInvoiceID = key});
  if (!repointed.ok()) return repointed.error();
  for (const std::string& successor : *repointed) {
    DAZE_RETURN_IF_ERROR(refreshInvoiceTotals(ctx, q, ix, successor, now));
  }

  if (has_replacement) {
    const std::string replacement(replacement_id);
    DAZE_RETURN_IF_ERROR(q.MoveInvoicePayments(ctx, {.ToInvoiceID = replacement, .FromInvoiceID = key}));
    DAZE_RETURN_IF_ERROR(settleInvoice(ctx, q, ix, replacement, now));
  }
  return Error();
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
  // The writes that report nothing go without waiting for their answers.
  return dbx::InTx(ctx, pool_, {.name = "invoice.issue", .pipelined = true},
                   [&](const sql::Queries& q, searchindex::Indexer& ix) -> Result<InvoiceRecord> {
                     return issueInvoice(ctx, q, ix, numbering_, key, by, at, admit);
                   });
}

Result<InvoiceRecord> InvoiceService::CancelInvoice(const Context& ctx, std::string_view id, SysTime at) const {
  const std::string key(id);
  return dbx::InTx(ctx, pool_, {.name = "invoice.cancel"}, [&](const sql::Queries& q, searchindex::Indexer& ix) -> Result<InvoiceRecord> {
    DAZE_RETURN_IF_ERROR(cancelInvoice(ctx, q, ix, key, {}, false, at));
    return reindexInvoice(ctx, q, ix, key);
  });
}

}  // namespace daze::invoicestore
