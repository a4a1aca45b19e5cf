// Invoice payments and the states of bank transactions.
//
// Every change of an invoice's payments first locks the invoice row
// (lockInvoiceForPayment), so the payments of one invoice are changed one
// transaction at a time and the open-amount check sees every payment
// committed before it; a reset locks the invoice its transaction is matched
// to before it changes anything. State changes of a bank transaction are
// conditional on the state it was read in.
#include "base/core/errors.h"
#include "base/errors/errors.h"
#include "base/ids/ids.h"
#include "data/dbx/null.h"
#include "data/dbx/tx.h"
#include "domains/documents/docbase/writes.h"
#include "domains/invoicing/invoicestore/invoice.h"

namespace daze::invoicestore {

using invoicemodel::InvoiceRecord;

namespace {

Error validation(std::string detail) { return errors::WithDetail(errors::ErrValidation, std::move(detail)); }

Result<sql::GetBankTransactionRow> readBankTransaction(const Context& ctx, const sql::Queries& q,
                                                       const std::string& id) {
  Result<sql::GetBankTransactionRow> bt = q.GetBankTransaction(ctx, id);
  if (!bt.ok()) return docbase::wrapNotFound(bt.error());
  return bt;
}

}  // namespace

Result<sql::GetBankTransactionRow> bankTransactionRow(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).GetBankTransaction(ctx, id);
}

Result<sql::LockInvoiceForPaymentRow> lockInvoiceForPayment(const Context& ctx, const sql::Queries& q,
                                                            std::string_view invoice_id) {
  const std::string key(invoice_id);
  // The first statement waits for the lock but sums from the snapshot taken
  // before the wait; the second one, run with the lock held, sees what the
  // previous holder committed.
  Result<sql::LockInvoiceForPaymentRow> first = q.LockInvoiceForPayment(ctx, key);
  if (!first.ok()) return first.error();
  return q.LockInvoiceForPayment(ctx, key);
}

Error checkPayment(int64_t amount_cents, const sql::LockInvoiceForPaymentRow& inv) {
  if (inv.Status != "issued" && inv.Status != "paid") return errors::ErrConflict;
  const invoicemodel::InvoiceDue due{.PayableCents = inv.PayableCents, .SkontoCents = inv.SkontoCents};
  int64_t total = 0;
  if (__builtin_add_overflow(inv.PaidCents, amount_cents, &total) || total > due.FullCents()) {
    return validation("payment exceeds the open amount of this invoice");
  }
  return Error();
}

Result<sql::InvoicePayment> insertPayment(const Context& ctx, const sql::Queries& q, searchindex::Indexer& ix,
                                          std::string_view invoice_id, int64_t amount_cents, Date paid_on,
                                          const std::optional<std::string>& bank_transaction_id, SysTime now) {
  Result<sql::InvoicePayment> row = q.InsertInvoicePayment(ctx, {
                                                                   .ID = ids::New(),
                                                                   .InvoiceID = std::string(invoice_id),
                                                                   .AmountCents = amount_cents,
                                                                   .PaidOn = paid_on,
                                                                   .BankTransactionID = bank_transaction_id,
                                                                   .CreatedAt = now,
                                                                   .CreatedByID = docbase::ActorFromContext(ctx),
                                                               });
  if (!row.ok()) return row.error();
  DAZE_RETURN_IF_ERROR(settleInvoice(ctx, q, ix, invoice_id, now));
  return row;
}

Error settleInvoice(const Context& ctx, const sql::Queries& q, searchindex::Indexer& ix, std::string_view invoice_id,
                    SysTime now) {
  const std::string key(invoice_id);
  // The lock is held already: the figures include this transaction's changes.
  Result<sql::LockInvoiceForPaymentRow> inv = q.LockInvoiceForPayment(ctx, key);
  if (!inv.ok()) return docbase::wrapNotFound(inv.error());
  invoicemodel::InvoiceDue due{
      .PayableCents = inv->PayableCents, .SkontoCents = inv->SkontoCents, .SkontoDays = inv->SkontoDays};
  if (inv->IssueDate) due.IssueDate = std::chrono::year_month_day(*inv->IssueDate);
  std::optional<std::chrono::year_month_day> last_paid;
  if (inv->PaidCents > 0) last_paid = std::chrono::year_month_day(inv->LastPaidOn);
  DAZE_RETURN_IF_ERROR(q.SetInvoicePaymentStatus(ctx, {
                                                          .Status = due.Settled(inv->PaidCents, last_paid) ? "paid"
                                                                                                           : "issued",
                                                          .UpdatedAt = now,
                                                          .UpdatedByID = docbase::ActorFromContext(ctx),
                                                          .ID = key,
                                                      }));
  Result<InvoiceRecord> reindexed = reindexInvoice(ctx, q, ix, key);
  return reindexed.ok() ? Error() : reindexed.error();
}

Error setBankState(const Context& ctx, const sql::Queries& q, std::string_view transaction_id, std::string_view to,
                   std::string_view from, std::optional<SysTime> matched_at, SysTime now) {
  Result<sql::BankTransaction> row = q.SetBankTransactionState(ctx, {
                                                                       .ID = std::string(transaction_id),
                                                                       .MatchedAt = matched_at,
                                                                       .UpdatedAt = now,
                                                                       .UpdatedByID = docbase::ActorFromContext(ctx),
                                                                       .ToState = std::string(to),
                                                                       .FromState = std::string(from),
                                                                   });
  if (!row.ok()) {
    // The transaction left the expected state meanwhile.
    if (Is(row.error(), ErrNoRows)) return errors::ErrConflict;
    return row.error();
  }
  return Error();
}

Result<std::vector<sql::InvoicePayment>> InvoiceService::ListPayments(const Context& ctx,
                                                                    std::string_view invoice_id) const {
  const sql::Queries q = sql::New(pool_);
  const std::string key(invoice_id);
  Result<invoicemodel::sql::InvoiceView> inv = q.GetInvoice(ctx, key);
  if (!inv.ok()) return docbase::wrapNotFound(inv.error());
  return q.ListInvoicePayments(ctx, key);
}

Result<sql::InvoicePayment> InvoiceService::AddPayment(const Context& ctx, std::string_view invoice_id,
                                                       int64_t amount_cents, std::string_view paid_on) const {
  if (amount_cents <= 0) return validation("amountCents must be positive");
  const std::optional<Date> day = dbx::NullDate(std::string(paid_on));
  if (!day) return validation("paidOn must be a date");
  const std::string key(invoice_id);
  return dbx::InTx(ctx, pool_, {.name = "invoice.payment.add"},
                                  [&](const sql::Queries& q, searchindex::Indexer& ix) -> Result<sql::InvoicePayment> {
                                    Result<sql::LockInvoiceForPaymentRow> inv = lockInvoiceForPayment(ctx, q, key);
                                    if (!inv.ok()) return docbase::wrapNotFound(inv.error());
                                    DAZE_RETURN_IF_ERROR(checkPayment(amount_cents, *inv));
                                    return insertPayment(ctx, q, ix, key, amount_cents, *day, std::nullopt,
                                                         Now());
                                  });
}

Error InvoiceService::DeletePayment(const Context& ctx, std::string_view invoice_id,
                                    std::string_view payment_id) const {
  const std::string key(invoice_id);
  const std::string payment_key(payment_id);
  return dbx::InTx(ctx, pool_, {.name = "invoice.payment.delete"}, [&](const sql::Queries& q, searchindex::Indexer& ix) -> Error {
    Result<sql::LockInvoiceForPaymentRow> inv = lockInvoiceForPayment(ctx, q, key);
    if (!inv.ok()) return docbase::wrapNotFound(inv.error());
    Result<sql::InvoicePayment> payment = q.GetInvoicePayment(ctx, payment_key);
    if (!payment.ok() || !docbase::sameID(payment->InvoiceID, inv->ID)) return errors::ErrNotFound;
    if (payment->BankTransactionID) {
      return errors::WithDetail(errors::ErrConflict,
                                "a matched bank transaction owns this payment; reset the transaction instead");
    }
    Result<int64_t> deleted = q.DeleteManualInvoicePayment(ctx, {.ID = payment->ID, .InvoiceID = inv->ID});
    if (!deleted.ok()) return deleted.error();
    if (*deleted == 0) return errors::ErrConflict;
    return settleInvoice(ctx, q, ix, inv->ID, Now());
  });
}

Error InvoiceService::MatchBankTransaction(const Context& ctx, std::string_view transaction_id,
                                           std::string_view invoice_id) const {
  const std::string tx_key(transaction_id);
  const std::string invoice_key(invoice_id);
  return dbx::InTx(ctx, pool_, {.name = "bank.match"}, [&](const sql::Queries& q, searchindex::Indexer& ix) -> Error {
    Result<sql::GetBankTransactionRow> bt = readBankTransaction(ctx, q, tx_key);
    if (!bt.ok()) return bt.error();
    if (bt->State != "open") return errors::ErrConflict;
    if (bt->AmountCents < 1) return validation("only a credit can be matched");
    Result<sql::LockInvoiceForPaymentRow> inv = lockInvoiceForPayment(ctx, q, invoice_key);
    if (!inv.ok()) return docbase::wrapNotFound(inv.error());
    if (inv->Direction != "outgoing") return validation("only an outgoing invoice can be matched");
    DAZE_RETURN_IF_ERROR(checkPayment(bt->AmountCents, *inv));
    const Date paid_on = bt->ValueOn ? *bt->ValueOn : bt->BookedOn;
    const SysTime now = Now();
    DAZE_RETURN_IF_ERROR(setBankState(ctx, q, bt->ID, "matched", "open", now, now));
    Result<sql::InvoicePayment> payment = insertPayment(ctx, q, ix, inv->ID, bt->AmountCents, paid_on, bt->ID, now);
    return payment.ok() ? Error() : payment.error();
  });
}

Error InvoiceService::DismissBankTransaction(const Context& ctx, std::string_view transaction_id) const {
  const std::string key(transaction_id);
  return dbx::InTx(ctx, pool_, {.name = "bank.dismiss"}, [&](const sql::Queries& q) -> Error {
    Result<sql::GetBankTransactionRow> bt = readBankTransaction(ctx, q, key);
    if (!bt.ok()) return bt.error();
    if (bt->State != "open") return errors::ErrConflict;
    return setBankState(ctx, q, bt->ID, "dismissed", "open", std::nullopt, Now());
  });
}

Error InvoiceService::ResetBankTransaction(const Context& ctx, std::string_view transaction_id) const {
  const std::string key(transaction_id);
  return dbx::InTx(ctx, pool_, {.name = "bank.reset"}, [&](const sql::Queries& q, searchindex::Indexer& ix) -> Error {
    Result<sql::GetBankTransactionRow> bt = readBankTransaction(ctx, q, key);
    if (!bt.ok()) return bt.error();
    if (bt->State != "matched" && bt->State != "dismissed") return errors::ErrConflict;
    // The matched invoice is locked before its payment goes, as by every
    // writer of its payments: the payment's removal then counts by the
    // invoice's status as the previous holder of the lock left it.
    std::optional<sql::LockInvoiceForPaymentRow> inv;
    if (bt->State == "matched" && bt->MatchedInvoiceID) {
      Result<sql::LockInvoiceForPaymentRow> locked = lockInvoiceForPayment(ctx, q, *bt->MatchedInvoiceID);
      if (!locked.ok()) return docbase::wrapNotFound(locked.error());
      inv = std::move(*locked);
    }
    const SysTime now = Now();
    DAZE_RETURN_IF_ERROR(setBankState(ctx, q, bt->ID, "open", bt->State, std::nullopt, now));
    if (bt->State != "matched") return Error();
    Result<std::string> invoice = q.DeleteBankInvoicePayment(ctx, bt->ID);
    if (!invoice.ok()) {
      if (Is(invoice.error(), ErrNoRows)) return Error();
      return invoice.error();
    }
    // The transaction was reset and matched to another invoice after it was
    // read: that match is not the one this reset was asked to undo.
    if (!inv || !docbase::sameID(*invoice, inv->ID)) return errors::ErrConflict;
    return settleInvoice(ctx, q, ix, inv->ID, now);
  });
}

}  // namespace daze::invoicestore
