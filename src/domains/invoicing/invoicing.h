// Invoicing: invoices with their totals, payments and e-invoice exports, and
// the bank ledger with its match proposals.
//
// This folder holds the operation adapters of the contract's parts
// "invoices" and "bank": they check the request and the caller's right to
// the figures, call the invoice store (invoicing/invoicestore: invoice.h,
// payment.cc, einvoice.h, bank_ledger.cc), which numbers invoices through the
// numbering (domains/numbering/numbers/numbers.h), and map their records and errors
// to answers. invoices.h maps the store's records to the API; bank.cc keeps
// the ledger's ingest and dedup keys.
//
//   srv.AttachAdapter<invoicing::API>();  // as invoicing::Attach does
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/apigen/parts/bank.h"
#include "api/apigen/parts/invoices.h"
#include "domains/documents/docservices/docservices.h"
#include "domains/invoicing/invoicestore/invoice.h"
#include "frame/frame.h"

namespace daze::bankstatement {
struct Transaction;
}  // namespace daze::bankstatement

namespace daze::invoicing {

// What an ingest stored and skipped as already present.
struct bankInsertCounts {
  int64_t Accepted = 0;
  int64_t Duplicates = 0;
};

// The dedup key of a bank transaction: "tx:" and the trimmed bank id, else
// "sha:" and the SHA-256 (hex) of booking day, amount, currency, counterpart
// IBAN and name, reference and remittance text joined by 0x1F; the n-th
// (n >= 2) identical line of one request adds 0x1F and n.
std::string bankDedupKey(const apigen::BankTransactionCreate& item, int occurrence);

// The operations of invoices and the bank ledger over the frame's services
// (its pool and checks), the numbering and the freeze of an issued invoice's
// recipients.
class API final : public apigen::InvoicesServer, public apigen::BankServer {
 public:
  API(frame::Frame& srv, numbers::Numbering numbering, docservices::RecipientFreeze freeze_issued)
      : srv_(srv), numbering_(std::move(numbering)), freezeIssued_(std::move(freeze_issued)) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  // The frame's services: pool and checks.
  frame::Frame& frame() const { return srv_; }

  DAZE_APIGEN_INVOICES_OPERATIONS       // invoice.cc, invoice_issue.cc, invoice_payment.cc, einvoice.cc
  DAZE_APIGEN_BANK_OPERATIONS           // bank.cc

  // The invoice service over the pool and the numbering.
  invoicestore::InvoiceService invoices();
  // The first step of every operation on one invoice: the invoice (404
  // "resource not found" when missing or deleted) when its project's
  // financials are the caller's to see.
  problem::OrProblem<invoicemodel::InvoiceRecord> readableInvoice(const Context& ctx, const std::string& id);
  // The detail with the sending state of the invoice's document.
  apigen::InvoiceDetail invoiceDetailWithSent(const Context& ctx, const invoicemodel::InvoiceRecord& rec);

  // Checks every item and builds its row, inserting them in sets within one
  // transaction; a row whose (iban, dedup key) is stored already (or comes
  // earlier in the request) counts as a duplicate. 400 for the first invalid item (nothing stored), the
  // internal problem for a database failure (nothing stored).
  problem::OrProblem<bankInsertCounts> insertBankTransactions(const Context& ctx,
                                                              const std::vector<apigen::BankTransactionCreate>& items);
  // One transaction as answered, with its live proposal; 404 "bank
  // transaction not found".
  problem::OrProblem<apigen::BankTransaction> bankTransactionItem(const Context& ctx, const std::string& id);

 private:
  frame::Frame& srv_;
  numbers::Numbering numbering_;
  docservices::RecipientFreeze freezeIssued_;
};

// Serves the parts "invoices" and "bank" on the server with an API that the
// server keeps, over the process's numbering and the mail service's freeze
// of issued recipients.
void Attach(frame::Frame& srv, const numbers::Numbering& numbering, docservices::RecipientFreeze freeze_issued);

}  // namespace daze::invoicing
