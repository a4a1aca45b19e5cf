// Invoices: reading one with everything that belongs to it, the register
// with its filters and sums, the earlier invoices of a billing chain,
// creating, rewriting and deleting open invoices (lines, steps, party,
// totals and search entry stored as a whole in one transaction), issuing
// and cancelling them, their payments and the states of bank transactions.
//
//   auto rec = invoicestore::NewInvoiceService(pool, numbering).CreateInvoice(ctx, input);
#pragma once

#include <bitset>
#include <chrono>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/handle.h"
#include "directory/searchindex/searchindex.h"
#include "domains/documents/docbase/recipient.h"
#include "domains/documents/doccore/lifecycle.h"
#include "domains/invoicing/invoicemodel/invoice_due.h"
#include "domains/invoicing/invoicemodel/invoice_records.h"
#include "domains/invoicing/invoicemodel/totals.h"
#include "domains/invoicing/invoicestore/invoice_totals.h"
#include "domains/invoicing/invoicestore/sql/queries.h"
#include "domains/numbering/numbers/numbers.h"

namespace daze::dbx {
class Pool;
}

namespace daze::invoicestore {

// The payment term of an outgoing invoice issued without a due date: the
// due date is the issue date plus these days.
inline constexpr std::chrono::days kDefaultPaymentTerm{14};

// A page of the register and what the filters select.
struct InvoiceListParams {
  int32_t Limit = 0;
  int32_t Offset = 0;
  std::optional<std::string> Direction;
  std::optional<std::string> ContractorID;
  std::optional<std::string> ProjectID;
  std::optional<std::string> SubProjectID;
  // A stored status, "overdue" (issued and due before today) or
  // "partlyPaid" (issued with some payment).
  std::optional<std::string> Status;
  std::optional<std::string> Q;  // matched anywhere in number, recipient name or subject
  bool SeesAll = false;          // otherwise only projects the viewer manages
  std::string ViewerEmployeeID;
};

struct InvoicePage {
  // Invoice, document, VAT groups, deductions and steps; no lines, links or
  // prior invoices.
  std::vector<invoicemodel::InvoiceRecord> Items;
  int64_t Total = 0;        // all matching invoices
  int64_t AmountCents = 0;  // not canceled: payable plus positive skonto
  int64_t OpenCents = 0;    // issued: payable less paid, plus skonto once its deadline passed
};

// A caller's check of the invoice an issue is about to issue, run on the
// issue's own statements.
using IssueAdmission = std::function<Error(dbx::DBTX& db, const invoicemodel::InvoiceRecord& rec)>;

// The register's sums over all invoices the filters select.
struct InvoiceSums {
  int64_t Total = 0;
  int64_t AmountCents = 0;
  int64_t OpenCents = 0;
};

// A page of the register as read: `Statement` is the page statement's
// failure; else `Records` holds its rows with their documents, VAT groups,
// deductions and steps, or the failure of those reads.
struct InvoicePageRead {
  Error Statement;
  Result<std::vector<invoicemodel::InvoiceRecord>> Records = std::vector<invoicemodel::InvoiceRecord>{};
};

class InvoiceService {
 public:
  InvoiceService(dbx::Pool& pool, numbers::Numbering numbering) : pool_(pool), numbering_(std::move(numbering)) {}

  // The register on the pool, outside any transaction, in two reads that
  // need not wait for each other (the caller may run them side by side and
  // joins them with invoicePage): the page and the sums. `today` is
  // RegisterToday().
  InvoicePageRead ListInvoicePage(const Context& ctx, const InvoiceListParams& p, SysTime today) const;
  Result<InvoiceSums> SummarizeInvoices(const Context& ctx, const InvoiceListParams& p, SysTime today) const;
  // Midnight UTC of the service clock's day, the register's today.
  static SysTime RegisterToday();
  // errors::ErrNotFound for a missing or deleted invoice.
  Result<invoicemodel::InvoiceRecord> GetInvoice(const Context& ctx, std::string_view id) const;

  // A new open invoice with its own document. The invoices it names, its
  // contractor and its sub-project are of its own project, and its
  // predecessor's chain ends (invoice_totals.h).
  Result<invoicemodel::InvoiceRecord> CreateInvoice(const Context& ctx, const invoicemodel::InvoiceInput& in) const;
  // Rewrites an open invoice as a whole; "immutable document" once issued.
  // As on create, and an invoice another one names keeps its project
  // (checkProjectMove); its predecessor's chain, walked under the chain
  // lock, does not lead back to it (checkPredecessorChain).
  Result<invoicemodel::InvoiceRecord> UpdateInvoice(const Context& ctx, std::string_view id,
                                                    const invoicemodel::InvoiceInput& in) const;
  // Marks an open invoice deleted and removes its search entry;
  // errors::ErrInvoiceReferenced while a live later invoice of its billing chain
  // names it, counted under the lock that waits for the writes naming it.
  Error DeleteInvoice(const Context& ctx, std::string_view id) const;

  // The totals of unsaved input; writes nothing, and checks neither the
  // language nor the project.
  Result<TotalsPreview> PreviewTotals(const Context& ctx, const invoicemodel::InvoiceInput& in) const;

  // Issues an open invoice: dates, the number of an outgoing one from the
  // range "invoice", issued totals and groups, the frozen snapshot, and the
  // cancel of the invoice it corrects. `actor` is the caller's employee id
  // (empty: none); `at` the instant of the issue, which every date and
  // stamp of it comes from. Everything or nothing: a failure consumes no
  // number. `admit`, when given, sees the invoice as the issue read it, on
  // the issue's statements, before anything is checked or written; its
  // error ends the issue.
  Result<invoicemodel::InvoiceRecord> IssueInvoice(const Context& ctx, std::string_view id, std::string_view actor,
                                                   SysTime at, const IssueAdmission& admit = {}) const;
  // Cancels an issued, unpaid invoice at `at`; its open successors follow
  // its predecessor from then on.
  Result<invoicemodel::InvoiceRecord> CancelInvoice(const Context& ctx, std::string_view id, SysTime at) const;

  // The invoice's payments by payment day, then id; on the pool.
  Result<std::vector<sql::InvoicePayment>> ListPayments(const Context& ctx, std::string_view invoice_id) const;
  // A payment recorded by hand; `paid_on` is "YYYY-MM-DD".
  Result<sql::InvoicePayment> AddPayment(const Context& ctx, std::string_view invoice_id, int64_t amount_cents,
                                         std::string_view paid_on) const;
  // Deletes a payment recorded by hand; one a match created is reset through
  // its bank transaction.
  Error DeletePayment(const Context& ctx, std::string_view invoice_id, std::string_view payment_id) const;
  // Pays an outgoing invoice with an open bank credit (its whole amount).
  Error MatchBankTransaction(const Context& ctx, std::string_view transaction_id, std::string_view invoice_id) const;
  // Marks an open bank transaction as not invoice-relevant.
  Error DismissBankTransaction(const Context& ctx, std::string_view transaction_id) const;
  // Returns a matched or dismissed transaction to "open"; a match loses the
  // payment it created.
  Error ResetBankTransaction(const Context& ctx, std::string_view transaction_id) const;

 private:
  dbx::Pool& pool_;
  numbers::Numbering numbering_;
};
inline InvoiceService NewInvoiceService(dbx::Pool& pool, numbers::Numbering numbering) {
  return InvoiceService(pool, std::move(numbering));
}

// One bank transaction with the invoice its match paid, on the pool or in the
// caller's transaction; ErrNoRows when there is none.
Result<sql::GetBankTransactionRow> bankTransactionRow(const Context& ctx, dbx::DBTX& db, const std::string& id);

// --- The bank ledger (bank_ledger.cc) ---------------------------------------
// Each on the pool or in the caller's transaction.

// One set of a statement's lines, the only insert of many lines: `rows` is
// a JSON array of objects with the members id, iban, dedup_key, booked_on,
// value_on, amount_cents, currency, counterpart_name, counterpart_iban,
// reference, remittance_text and bank_tx_id. A line stored already for its
// account, or earlier in the set, inserts nothing; the count is of the lines
// inserted.
Result<int64_t> insertBankTransactionSet(const Context& ctx, dbx::DBTX& db, std::string rows,
                                         std::optional<std::string> actor, SysTime at);
// A page of the ledger, the latest payment day first, each line with the
// invoice its match paid; `state` absent for every state.
Result<std::vector<sql::ListBankTransactionsRow>> listBankTransactions(const Context& ctx, dbx::DBTX& db,
                                                                       int32_t limit, int32_t offset,
                                                                       const std::optional<std::string>& state);
// The lines in the state (absent: all).
Result<int64_t> countBankTransactions(const Context& ctx, dbx::DBTX& db, const std::optional<std::string>& state);
// The own accounts the ledger holds lines of, sorted.
Result<std::vector<std::string>> bankAccountIbans(const Context& ctx, dbx::DBTX& db);
// The issued outgoing invoices a credit may pay, the latest first.
Result<std::vector<sql::ListOpenInvoicesForMatchingRow>> openInvoicesForMatching(const Context& ctx, dbx::DBTX& db);

// The live later invoices of a billing chain (invoice_references.cc), which
// keep the invoice from being deleted.
Result<int64_t> countInvoiceReferences(const Context& ctx, dbx::DBTX& db, const std::optional<std::string>& id);

// The register's search text as a pattern matched anywhere; none for an
// absent or empty text.
std::optional<std::string> registerSearchPattern(const InvoiceListParams& p);
// The register's filters, named as the statements' parameters name them
// (the viewer's: ViewerSeesAll and ViewerEmployeeID).
enum class RegisterFilter : uint8_t { Viewer, Direction, ContractorID, ProjectID, SubProjectID, Status, Q };
inline constexpr size_t kRegisterFilterCount = 7;
using RegisterFilters = std::bitset<kRegisterFilterCount>;
std::string_view registerFilterName(RegisterFilter f);

// The register's filters as the list is given them, the one map that both
// fills every running statement's parameters (registerArgs) and tells which
// filters narrow the register (givenRegisterFilters): f(filter, given, set)
// for each, where `set(args)` puts its value into a statement's parameters.
// A new filter is an entry here (and a parameter of the statements); the
// kept sums, which cover only the filters they declare, then leave a
// register narrowed by it to the counted sums.
template <class F>
void forEachRegisterFilter(const InvoiceListParams& p, F&& f) {
  f(RegisterFilter::Viewer, !p.SeesAll, [&p](auto& a) {
    a.ViewerSeesAll = p.SeesAll;
    a.ViewerEmployeeID = p.ViewerEmployeeID;
  });
  f(RegisterFilter::Direction, p.Direction.has_value(), [&p](auto& a) { a.Direction = p.Direction; });
  f(RegisterFilter::ContractorID, p.ContractorID.has_value(), [&p](auto& a) { a.ContractorID = p.ContractorID; });
  f(RegisterFilter::ProjectID, p.ProjectID.has_value(), [&p](auto& a) { a.ProjectID = p.ProjectID; });
  f(RegisterFilter::SubProjectID, p.SubProjectID.has_value(), [&p](auto& a) { a.SubProjectID = p.SubProjectID; });
  f(RegisterFilter::Status, p.Status.has_value(), [&p](auto& a) { a.Status = p.Status; });
  const std::optional<std::string> pattern = registerSearchPattern(p);
  f(RegisterFilter::Q, pattern.has_value(), [pattern](auto& a) { a.Q = pattern; });
}
// The filters that narrow the register as p asks for it.
RegisterFilters givenRegisterFilters(const InvoiceListParams& p);

// The register's parameters as every running statement of it takes them
// (the page's forms and the sums'): the list's filters, the viewer, the day
// and, for a page, its window, set in this one place.
template <class Args>
Args registerArgs(Args a, const InvoiceListParams& p, SysTime today) {
  if constexpr (requires { a.Limit; }) {
    a.Limit = p.Limit;
    a.Offset = p.Offset;
  }
  a.Today = today;
  forEachRegisterFilter(p, [&a](RegisterFilter, bool, const auto& set) { set(a); });
  return a;
}

// The register's kept sums, each the filters it covers: a form answers a
// register narrowed by those filters only (and by at least one of `needs`,
// where it names some); any other filter leaves the register to the counted
// sums (SumInvoiceRegister). "kept": every invoice of a direction and a
// status, for a viewer who sees all; "kept by project": one project's or a
// manager's projects', of a direction and a status.
struct KeptRegisterForm {
  std::string_view name;
  RegisterFilters covers;
  RegisterFilters needs;
  Result<InvoiceSums> (*sum)(const Context& ctx, const sql::Queries& q, const InvoiceListParams& p, SysTime today);
};
const std::vector<KeptRegisterForm>& keptRegisterForms();
// The kept form that answers a register narrowed by `given`, or none.
const KeptRegisterForm* keptRegisterFormFor(RegisterFilters given);

// The register on the query object with today given: the page, the sums,
// and one query each for the documents, VAT groups, deductions and steps
// of the page.
Result<InvoicePage> listInvoices(const Context& ctx, const sql::Queries& q, const InvoiceListParams& p, SysTime today);
// Its two parts, and their join: the page statement's failure wins, then the
// sums', then that of the page's other reads.
// A search text's page is read first along the order, from its first
// `walk_reach` times (offset + limit) rows the other filters select (none
// with 0), where it fills the page; otherwise from its hits while they are
// at most `hit_bound`, else along the order.
inline constexpr int64_t kRegisterHitBound = 20000;
inline constexpr int64_t kRegisterWalkReach = 20;
InvoicePageRead listInvoicePage(const Context& ctx, const sql::Queries& q, const InvoiceListParams& p,
                                SysTime today, int64_t hit_bound = kRegisterHitBound,
                                int64_t walk_reach = kRegisterWalkReach);
Result<InvoiceSums> summarizeInvoices(const Context& ctx, const sql::Queries& q, const InvoiceListParams& p,
                                      SysTime today);
Result<InvoicePage> invoicePage(InvoicePageRead page, const Result<InvoiceSums>& sums);
// The register's sums over the live invoices, optionally of one direction
// and one status: a stored one ("open", "issued", "canceled", "paid") or one
// that the definitions keep by the day ("overdue" as of today,
// "partlyPaid"), read from the sums the writes keep.
Result<InvoiceSums> sumKeptInvoices(const Context& ctx, dbx::DBTX& db, SysTime today,
                                    const std::optional<std::string>& direction,
                                    const std::optional<std::string>& status);

// The invoice with everything that belongs to it; errors::ErrNotFound for a
// missing or deleted one.
Result<invoicemodel::InvoiceRecord> loadInvoice(const Context& ctx, const sql::Queries& q, std::string_view id);
// loadInvoice under the invoice's lock, taken before the first read, and
// that of the predecessor it named in a billing chain before it
// (LockInvoiceInChain); `locked`, when given, gets the ids locked.
Result<invoicemodel::InvoiceRecord> loadLockedInvoice(const Context& ctx, const sql::Queries& q, std::string_view id,
                                                      std::vector<std::string>* locked = nullptr);

// The earlier invoices of the chain, oldest first, ending with the
// predecessor; none for "standalone" or without predecessor.
Result<std::vector<invoicemodel::sql::ListInvoiceChainRow>> priorInvoices(
    const Context& ctx, const sql::Queries& q, std::string_view billing_kind,
    const std::optional<std::string>& predecessor_id);

// The lines that are not empty: subtotals, lines with an amount (also 0),
// lines with a body or formula that is not blank.
std::vector<invoicemodel::InvoiceLineInput> filledLines(const std::vector<invoicemodel::InvoiceLineInput>& lines);

// The recipient of the input: a company or a contact, not both.
Result<docbase::resolvedRecipient> resolveInputRecipient(const Context& ctx, const sql::Queries& q,
                                                              const invoicemodel::InvoiceInput& in);

// Takes the invoice's lock (LockInvoice), which every writer of an invoice
// and of its document takes before anything else and before it reads what it
// decides on: an edit, the issue, the cancellation, the deletion and the
// payments of one invoice run one after another. errors::ErrNotFound for a
// missing or deleted invoice.
Error lockInvoice(const Context& ctx, const sql::Queries& q, std::string_view id);

// The checks of the input before any database work (after filledLines).
Error validateInvoiceInput(const invoicemodel::InvoiceInput& in);

// A correction names an issued outgoing invoice of its own project
// (checkLinkedProject) that has no issued successor and that does not lie
// in the chain behind its predecessor (`chain`, checkPredecessorChain):
// issuing the correction would make that invoice's successors follow it.
// `self` is the invoice being saved.
Error checkCorrectedInvoice(const Context& ctx, const sql::Queries& q, std::string_view self,
                            const invoicemodel::InvoiceInput& in, const chainWalk& chain);

// errors::ErrLaterInvoiceIssued when an invoice naming this one as
// predecessor (not canceled, not deleted) is no longer open.
Error checkNoIssuedSuccessor(const Context& ctx, const sql::Queries& q, std::string_view id);

// The VAT groups and deductions an invoice has stored, as read in the
// writing transaction.
struct storedGroups {
  const std::vector<invoicemodel::sql::InvoiceVatGroup>& VatGroups;
  const std::vector<invoicemodel::sql::InvoiceDeduction>& Deductions;
};

// Party, totals, VAT groups and deductions of the invoice, rewritten whole;
// a party and totals equal to the stored ones stay unwritten, and with
// `stored`, so do groups and deductions equal to the stored rows.
Error writeInvoiceAmounts(const Context& ctx, const sql::Queries& q, std::string_view invoice_id,
                          const invoicemodel::DocumentTotals& totals, const std::vector<invoicemodel::VatGroup>& prior,
                          int64_t discount_bp, const docbase::resolvedRecipient& recipient, int64_t skonto_bp,
                          int64_t skonto_days, SysTime at, const storedGroups* stored = nullptr);

// One row per VAT group through `insert` (a query taking `Row`), in order,
// with sort orders from 0; the first failure ends it.
template <class Row, class Insert>
Error insertVatGroups(const std::string& invoice_id, const std::vector<invoicemodel::VatGroup>& groups,
                      Insert&& insert) {
  int64_t sort = 0;
  for (const invoicemodel::VatGroup& g : groups) {
    if (Error err = insert(Row{
            .InvoiceID = invoice_id,
            .TaxCategory = g.TaxCategory,
            .VatBp = g.VatBp,
            .BaseCents = g.BaseCents,
            .VatCents = g.VatCents,
            .SortOrder = sort++,
        })) {
      return err;
    }
  }
  return Error();
}

// Whether `rows` are the rows insertVatGroups makes of `groups`.
template <class Row>
bool sameVatGroups(const std::string& invoice_id, const std::vector<Row>& rows,
                   const std::vector<invoicemodel::VatGroup>& groups) {
  if (rows.size() != groups.size()) return false;
  size_t i = 0;
  bool same = true;
  (void)insertVatGroups<Row>(invoice_id, groups, [&](const Row& row) {
    same = same && rows[i++] == row;
    return Error();
  });
  return same;
}

// The groups as the columns of one set-based insert (Params: one of the
// Insert...Taxes/Groups/Deductions parameter records), in order.
template <class Params>
Params vatGroupColumns(const std::string& invoice_id, const std::vector<invoicemodel::VatGroup>& groups) {
  Params p{.InvoiceID = invoice_id};
  for (const invoicemodel::VatGroup& g : groups) {
    p.TaxCategories.push_back(g.TaxCategory);
    p.VatBps.push_back(std::to_string(g.VatBp));
    p.BaseCents.push_back(std::to_string(g.BaseCents));
    p.VatCents.push_back(std::to_string(g.VatCents));
  }
  return p;
}

// What an invoice's stored amounts were rewritten from.
struct storedAmounts {
  docbase::resolvedRecipient Recipient;
  invoiceTotals Totals;
};

// Resolves the invoice's stored recipient, computes its totals and prior
// groups with the recipient's company and rewrites its stored amounts with
// its stored rates and days (writeInvoiceAmounts).
Result<storedAmounts> rewriteStoredAmounts(const Context& ctx, const sql::Queries& q,
                                           const invoicemodel::InvoiceRecord& rec, SysTime at);

// Rewrites the invoice's stored amounts for the recipient already resolved
// (the second half of rewriteStoredAmounts).
Result<invoiceTotals> rewriteAmountsFor(const Context& ctx, const sql::Queries& q,
                                        const invoicemodel::InvoiceRecord& rec,
                                        const docbase::resolvedRecipient& recipient, SysTime at);

// Loads the invoice, rewrites its search entry through the indexer and
// returns the loaded record.
Result<invoicemodel::InvoiceRecord> reindexInvoice(const Context& ctx, const sql::Queries& q, searchindex::Indexer& ix,
                                                   std::string_view id);

// --- Issuing and cancelling (invoice_issue.cc) ---------------------------------

// The invoice in a step of its life the document core runs
// (domains/documents/doccore/lifecycle.h): the record as the step loaded it
// and, in an issue, what its steps found on the way. After the step the
// record is the step's answer.
struct invoiceLife {
  invoicemodel::InvoiceRecord Record;
  // Issue: the due date after the default, the totals the amounts were
  // rewritten with, the row as stamped issued.
  std::optional<Date> DueDate;
  invoiceTotals Totals;
  std::optional<invoicemodel::sql::InvoiceView> Issued;
  // Cancellation: the invoice that replaces the cancelled one.
  std::optional<std::string> Replacement;

  const docbase::sql::Document& document() const { return Record.Document; }
  std::string documentID() const { return Record.Invoice.DocumentID.value_or(std::string()); }
};

// The issue inside the caller's transaction, run by the document core
// (doccore::IssueDocument); `now` is the instant of the issue (its UTC day
// the default issue date).
Result<invoicemodel::InvoiceRecord> issueInvoice(const Context& ctx, const sql::Queries& q, searchindex::Indexer& ix,
                                                 const numbers::Numbering& numbering, std::string_view id,
                                                 std::string_view actor, SysTime now,
                                                 const IssueAdmission& admit = {});

// The document of the invoice's predecessor: none without predecessor or
// when the predecessor has no document; errors::ErrNotFound when it is gone.
Result<std::optional<std::string>> predecessorDocument(const Context& ctx, const sql::Queries& q,
                                                       const invoicemodel::sql::InvoiceView& inv);

// The issued totals row of the invoice (an existing one keeps its
// created_at) and one issued VAT group row per group, sorted from 0.
Error writeInvoiceIssuedTotals(const Context& ctx, const sql::Queries& q, const invoicemodel::sql::InvoiceView& inv,
                               const std::optional<std::string>& number, Date issue_date,
                               const invoicemodel::DocumentTotals& totals, SysTime at);

// Cancels an issued invoice: errors::ErrNotOutstanding unless it is
// "issued", errors::ErrLaterInvoiceIssued when a successor is issued. Its
// open successors follow the replacement when there is one, else its own
// predecessor, and are recomputed; with a replacement its payments move
// there and the replacement is settled. Runs the document core's
// cancellation (doccore::CancelDocument), search entry included.
Error cancelInvoice(const Context& ctx, const sql::Queries& q, searchindex::Indexer& ix, std::string_view id,
                    std::string_view replacement_id, bool has_replacement, SysTime now);

// Recomputes an open invoice's totals, deductions and party from what is
// stored, and its search entry.
Error refreshInvoiceTotals(const Context& ctx, const sql::Queries& q, searchindex::Indexer& ix, std::string_view id,
                           SysTime now);

// --- Payments and bank transactions (payment.cc) --------------------------------

// Locks the live invoice row for a change of its payments and reads its
// figures a second time, so that the sums include payments committed while
// the lock was awaited. Errors unchanged (ErrNoRows when there is none).
Result<sql::LockInvoiceForPaymentRow> lockInvoiceForPayment(const Context& ctx, const sql::Queries& q,
                                                            std::string_view invoice_id);

// ErrConflict unless the invoice is "issued" or "paid"; a validation failure
// when the payments would pass the full price (payable plus skonto).
Error checkPayment(int64_t amount_cents, const sql::LockInvoiceForPaymentRow& inv);

// Stores a payment and settles its invoice.
Result<sql::InvoicePayment> insertPayment(const Context& ctx, const sql::Queries& q, searchindex::Indexer& ix,
                                          std::string_view invoice_id, int64_t amount_cents, Date paid_on,
                                          const std::optional<std::string>& bank_transaction_id, SysTime now);

// Sets an "issued" or "paid" invoice to what its payments say (see
// InvoiceDue::Settled) and rewrites its search entry; another status stays.
Error settleInvoice(const Context& ctx, const sql::Queries& q, searchindex::Indexer& ix, std::string_view invoice_id,
                    SysTime now);

// Moves a bank transaction from one state to another; ErrConflict when it
// is no longer in the expected one.
Error setBankState(const Context& ctx, const sql::Queries& q, std::string_view transaction_id,
                   std::string_view to, std::string_view from, std::optional<SysTime> matched_at, SysTime now);

}  // namespace daze::invoicestore
