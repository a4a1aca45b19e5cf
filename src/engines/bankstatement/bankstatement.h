// Bank statements: one uploaded export (camt.052/053/054 XML, MT940, CSV, or a
// ZIP archive of them) read into booked transactions, the stored form of a
// transaction, and the proposal of the invoice a credit pays. Pure: no state,
// no database.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"

namespace daze::bankstatement {

// One booked line of a statement. Dates are calendar days; the zero day
// (Date{}) means absent. Amounts are cents, positive for money received.
struct Transaction {
  std::string Iban;  // the own account
  std::chrono::sys_days BookedOn{};
  std::chrono::sys_days ValueOn{};
  int64_t AmountCents = 0;
  std::string Currency;
  std::string CounterpartName;
  std::string CounterpartIban;
  std::string Reference;
  std::string RemittanceText;  // lines joined with "\n"
  std::string BankTxID;

  bool operator==(const Transaction&) const = default;
};

// The recognised format: "camt053", "camt052", "camt054", "mt940" or "csv".
using Format = std::string;

// "not a camt XML, MT940 or CSV bank export"
extern const Error ErrNotStatement;
// "the file names no own account"
extern const Error ErrNoOwnAccount;

struct Statement {
  Format format;
  std::vector<Transaction> transactions;  // in file order
};

// Reads an uploaded export, recognised by its content alone. The caller bounds
// the upload; a ZIP archive may unpack to at most 64 MiB in all.
Result<Statement> ParseStatement(std::string_view data);

// Takes each transaction as it is read; an error ends the reading with it.
using TransactionSink = std::function<Error(Transaction&&)>;
// The same reading, each transaction handed to `sink` in file order instead
// of kept: an MT940 export is read line by line, so the memory it takes
// stays near the size of its text whatever its number of transactions.
// Returns the format. A failure after some transactions were handed over
// leaves those with the sink (the caller discards them).
Result<Format> ReadStatement(std::string_view data, const TransactionSink& sink);

// Rewrites a parsed transaction into its stored form: own IBAN normalised
// (ErrNoOwnAccount when it is none), amount and booking date required,
// currency an ISO code ("EUR" when empty), counterpart IBAN kept only when
// IBAN-shaped, texts trimmed and clipped. On error the transaction may be
// partly rewritten.
Error Normalize(Transaction& t);

// True when the text without white space, upper-cased, is IBAN-shaped: two
// letters, two digits, 11 to 30 letters or digits.
bool IsIban(std::string_view s);

// One issued invoice with money still open.
struct OpenInvoice {
  std::string ID;
  std::string DocNo;  // empty when the invoice has none
  std::string RecipientName;
  int64_t OpenCents = 0;

  bool operator==(const OpenInvoice&) const = default;
};

// "exact" or "likely".
using Confidence = std::string;

struct Proposal {
  OpenInvoice Invoice;
  Confidence confidence;
};

// The invoice a credit most likely pays: by the invoice numbers standing in
// the reference and remittance text, else by the one invoice whose open amount
// equals the credit. None for debits, zero amounts and ties.
std::optional<Proposal> Propose(std::string_view reference, std::string_view remittance,
                                int64_t amount_cents, const std::vector<OpenInvoice>& candidates);

// Whether two payer names share a significant word (legal-form words and
// words of up to two characters left out). True when either has none.
bool SamePayer(std::string_view a, std::string_view b);

}  // namespace daze::bankstatement
