// Invoicing: invoices with their totals, payments and e-invoice exports, the
// bank ledger with its match proposals, and the number ranges that number
// invoices and documents (with the number-range assistant).
//
// This folder holds the operation adapters of the contract's parts
// "invoices", "bank" and "number-ranges": they check the request and the
// caller's right to the figures, call the invoice store
// (invoicing/invoicestore: invoice.h, payment.cc, einvoice.h) and the number
// ranges (domains/numbering/numbering.h), and map their records and errors to
// answers. invoices.h maps the store's records to the API; bank.cc keeps the
// ledger's ingest and dedup keys. The statements only these adapters run are
// in sql/.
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
#include "api/apigen/parts/number_ranges.h"
#include "domains/documents/docservices/docservices.h"
#include "domains/invoicing/invoicestore/invoice.h"
#include "frame/frame.h"

namespace daze::bank {
struct Transaction;
}  // namespace daze::bank

namespace daze::numberrangeai {
struct LLMClient;
class Registry;
}  // namespace daze::numberrangeai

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

// The operations of invoices, the bank ledger and number ranges over the
// frame's services (its pool and checks), the numbering, the assistants and
// the freeze of an issued invoice's recipients.
class API final : public apigen::InvoicesServer, public apigen::BankServer, public apigen::NumberRangesServer {
 public:
  // The number-range assistant's model and its job table, both absent when
  // no model is configured.
  API(frame::Frame& srv, numbering::Numbering numbering, docservices::RecipientFreeze freeze_issued,
      std::shared_ptr<const numberrangeai::LLMClient> number_range_ai,
      std::shared_ptr<numberrangeai::Registry> number_range_jobs)
      : srv_(srv),
        numbering_(std::move(numbering)),
        freezeIssued_(std::move(freeze_issued)),
        numberRangeAI_(std::move(number_range_ai)),
        numberRangeJobs_(std::move(number_range_jobs)) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  // The frame's services: pool and checks.
  frame::Frame& frame() const { return srv_; }

  DAZE_APIGEN_INVOICES_OPERATIONS       // invoice.cc, invoice_issue.cc, invoice_payment.cc, einvoice.cc
  DAZE_APIGEN_BANK_OPERATIONS           // bank.cc
  DAZE_APIGEN_NUMBER_RANGES_OPERATIONS  // number_ranges.cc, number_range_ai.cc

  // The invoice service over the pool and the numbering.
  invoicestore::InvoiceService invoices();
  // The first step of every operation on one invoice: the invoice (404
  // "resource not found" when missing or deleted) when its project's
  // financials are the caller's to see.
  frame::OrProblem<invoicemodel::InvoiceRecord> readableInvoice(const Context& ctx, const std::string& id);
  // The detail with the sending state of the invoice's document.
  apigen::InvoiceDetail invoiceDetailWithSent(const Context& ctx, const invoicemodel::InvoiceRecord& rec);

  // Checks every item and builds its row, inserting them in sets within one
  // transaction; a row whose (iban, dedup key) is stored already (or comes
  // earlier in the request) counts as a duplicate. 400 for the first invalid item (nothing stored), the
  // internal problem for a database failure (nothing stored).
  frame::OrProblem<bankInsertCounts> insertBankTransactions(const Context& ctx,
                                                               const std::vector<apigen::BankTransactionCreate>& items);
  // One transaction as answered, with its live proposal; 404 "bank
  // transaction not found".
  frame::OrProblem<apigen::BankTransaction> bankTransactionItem(const Context& ctx, const std::string& id);

 private:
  frame::Frame& srv_;
  numbering::Numbering numbering_;
  docservices::RecipientFreeze freezeIssued_;
  std::shared_ptr<const numberrangeai::LLMClient> numberRangeAI_;
  std::shared_ptr<numberrangeai::Registry> numberRangeJobs_;
};

// Serves the parts "invoices", "bank" and "number-ranges" on the server with
// an API that the server keeps, over the process's numbering and the mail
// service's freeze of issued recipients.
void Attach(frame::Frame& srv, const numbering::Numbering& numbering, docservices::RecipientFreeze freeze_issued);

}  // namespace daze::invoicing
