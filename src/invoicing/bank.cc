// The bank ledger: statement uploads and structured ingest into
// `bank_transaction` (idempotent per own account and dedup key), the list and
// the single transaction with a live match proposal, and match, dismiss and
// reset through the invoice service.
#include "invoicing/invoicing.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bank/bank.h"
#include "blob/blob.h"
#include "handlers/helpers.h"
#include "handlers/records.h"
#include "ids/ids.h"
#include "logging/logging.h"
#include "service/invoice.h"
#include "service/invoice_due.h"
#include "worktimestore/worktimestore.h"

namespace daze::invoicing {

using namespace handlers;  // the frame: answers, checks, validation

namespace {

// Answered when a transaction has no own account after the file, the form field and the stored
// accounts were tried.
constexpr problem::Kind kBankAccountRequired{"bank_account_required", 400, "Account required"};
// The largest statement file: 16 MiB.
constexpr size_t kStatementLimit = size_t{16} << 20;
// What is kept of a form field other than the file.
constexpr size_t kFormFieldLimit = 1024;
constexpr std::string_view kBankTransactionNotFound = "bank transaction not found";

// ---------------------------------------------------------------------------
// Upload

struct statementUpload {
  // The last path element of the name the client sent; it serves only to label error messages.
  std::string FileName;
  std::string Content;
  // The parts other than "file" by form name; when a name comes twice, the later part replaces the
  // earlier.
  std::map<std::string, std::string> Fields;
};

// Reads the rest of the part: at most `keep` bytes are kept, the rest is
// read and dropped; `over` tells whether anything was dropped.
Result<std::string> readPart(http::Part& part, size_t keep, bool* over) {
  std::string out;
  // The buffer bounds one read at 64 KiB, so a part far over `keep` is drained without growing
  // memory.
  std::string buf(64 << 10, '\0');
  *over = false;
  while (true) {
    Result<size_t> n = part.Read(buf.data(), buf.size());
    if (!n.ok()) return n.error();
    // A read of zero bytes is the end of the part.
    if (*n == 0) return out;
    // The inner min keeps the unsigned subtraction from wrapping once `out` is full. With keep
    // 1024, 1000 bytes held and 100 just read, take is 24 and the other 76 are dropped.
    const size_t take = std::min(*n, keep - std::min(keep, out.size()));
    out.append(buf.data(), take);
    if (take < *n) *over = true;
  }
}

// The value of one hex digit in either case, or -1 for any other character, which the decoder uses
// to tell an escape from a plain "=".
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Quoted-printable content decoded: "=XX" is the byte, "=" at the end of a
// line joins it with the next; anything else stays as it is.
std::string decodeQuotedPrintable(std::string_view in) {
  std::string out;
  // Decoding never lengthens the text, so this one reservation is enough.
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); i++) {
    if (in[i] != '=') {
      out.push_back(in[i]);
      continue;
    }
    // A soft line break disappears from the output. The CRLF form is tested first because a bare
    // LF is matched directly after the "=", where CRLF has its CR.
    if (i + 2 < in.size() && in[i + 1] == '\r' && in[i + 2] == '\n') {
      i += 2;
    } else if (i + 1 < in.size() && in[i + 1] == '\n') {
      i += 1;
    } else if (i + 2 < in.size() && hexValue(in[i + 1]) >= 0 && hexValue(in[i + 2]) >= 0) {
      // "=3D" gives 3 * 16 + 13 = 61, the "=" character itself. The loop's own i++ steps past the
      // "=", so only the two digits are skipped here.
      out.push_back(static_cast<char>(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2])));
      i += 2;
    } else {
      // Only the "=" is copied; the characters after it go through the loop as usual. "=4" at the
      // end of the input therefore comes out unchanged.
      out.push_back('=');
    }
  }
  return out;
}

// The part's content as sent: quoted-printable is decoded.
std::string partContent(const http::Part& part, std::string raw) {
  // Header values are compared without regard to case or surrounding blanks. Content under any
  // other encoding name passes through as it arrived.
  if (EqualFoldASCII(TrimSpace(part.headers().Get("Content-Transfer-Encoding")), "quoted-printable")) {
    return decodeQuotedPrintable(raw);
  }
  return raw;
}

// Reads the whole body before anything is parsed, so the "iban" field may stand before or after
// the file. Of several "file" parts the last one counts. Every failure comes back as a problem
// ready to be answered.
OrProblem<statementUpload> readBankStatementParts(http::MultipartReader& body) {
  statementUpload up;
  bool have_file = false;
  while (true) {
    Result<http::Part*> next = body.NextPart();
    if (!next.ok()) return problem::Validation(fmt::format("reading multipart body: {}", next.error().message()));
    http::Part* part = *next;
    // A null part marks the end of the body, not an error.
    if (!part) break;
    const std::string name(part->FormName());
    bool over = false;
    if (name != "file") {
      Result<std::string> value = readPart(*part, kFormFieldLimit, &over);
      if (!value.ok()) {
        return problem::Validation(fmt::format("reading part {}: {}", Quote(name), value.error().message()));
      }
      up.Fields[name] = partContent(*part, std::move(*value));
      continue;
    }
    // One byte more than the limit is kept, which tells a file of exactly 16 MiB (accepted) from a
    // larger one (refused) without holding the rest.
    Result<std::string> content = readPart(*part, kStatementLimit + 1, &over);
    if (!content.ok()) return problem::Validation(fmt::format("reading part \"file\": {}", content.error().message()));
    // The limit applies to the bytes as sent, before quoted-printable is decoded.
    if (content->size() > kStatementLimit) {
      return problem::Of(problem::kPayloadTooLarge,
                         fmt::format("the file is larger than {} MB", kStatementLimit >> 20));
    }
    // The last element of the name, as a path ("." for none).
    std::string_view given = part->FileName();
    while (given.size() > 1 && given.back() == '/') given.remove_suffix(1);
    // "june/bank.xml/" has lost its trailing slash by now and becomes "bank.xml". A lone "/" is
    // kept as the name, since cutting after it would leave nothing.
    const size_t slash = given.size() > 1 ? given.rfind('/') : std::string_view::npos;
    up.FileName = std::string(slash == std::string_view::npos ? given : given.substr(slash + 1));
    if (up.FileName.empty()) up.FileName = ".";
    up.Content = partContent(*part, std::move(*content));
    have_file = true;
  }
  if (!have_file) return problem::Validation("multipart body has no \"file\" part");
  // Tested on the decoded content, so a file of nothing but soft line breaks counts as empty too.
  if (up.Content.empty()) return problem::Validation("the file is empty");
  return up;
}

// ---------------------------------------------------------------------------
// Rows

// "YYYY-MM-DD" of a parsed day.
std::string dayText(std::chrono::sys_days d) { return FormatDate(d); }

// Turns the empty string, which stands for a missing text in the bank types, into an absent field
// of the API types.
std::optional<std::string> nonEmpty(const std::string& s) {
  return s.empty() ? std::nullopt : std::optional<std::string>(s);
}

// Puts a parsed statement line into the shape of the structured ingest, so that both ways in share
// the checks and dedup keys of insertBankTransactions. Days become text here and are parsed again
// there. A ValueOn equal to the default sys_days, 1970-01-01, means that the line has no value
// day.
apigen::BankTransactionCreate bankTransactionCreate(const bank::Transaction& t) {
  return apigen::BankTransactionCreate{
      .AmountCents = t.AmountCents,
      .BankTxId = nonEmpty(t.BankTxID),
      .BookedOn = dayText(t.BookedOn),
      .CounterpartIban = nonEmpty(t.CounterpartIban),
      .CounterpartName = nonEmpty(t.CounterpartName),
      .Currency = t.Currency,
      .Iban = t.Iban,
      .Reference = nonEmpty(t.Reference),
      .RemittanceText = nonEmpty(t.RemittanceText),
      .ValueOn = t.ValueOn == std::chrono::sys_days{} ? std::nullopt : std::optional<std::string>(dayText(t.ValueOn)),
  };
}

}  // namespace

// The key under which a repeated import recognises a transaction. A bank's own ID wins when it is
// not blank, and `occurrence` then plays no part; otherwise the content is hashed. The account is
// not in the key, so keys compare only within one Iban. Stored rows carry these keys: a change to
// the prefixes, the field order or the separator would make old transactions look new.
std::string bankDedupKey(const apigen::BankTransactionCreate& item, int occurrence) {
  if (item.BankTxId) {
    const std::string_view id = TrimSpace(*item.BankTxId);
    if (!id.empty()) return "tx:" + std::string(id);
  }
  constexpr char kSep = '\x1f';
  // The separator before every further field keeps neighbours apart: "AB" with "C" and "A" with
  // "BC" would otherwise join to the same text. Absent fields join as empty strings and keep their
  // place.
  std::string joined = item.BookedOn;
  for (const std::string& v :
       {std::to_string(item.AmountCents), item.Currency, item.CounterpartIban.value_or(std::string()),
        item.CounterpartName.value_or(std::string()), item.Reference.value_or(std::string()),
        item.RemittanceText.value_or(std::string())}) {
    joined.push_back(kSep);
    joined += v;
  }
  // A second identical line of one upload is a second payment, not a copy
  // of the first: it hashes its ordinal as well.
  if (occurrence >= 2) {
    joined.push_back(kSep);
    joined += std::to_string(occurrence);
  }
  return "sha:" + blob::Sha256Hex(joined);
}

// Checks and converts all items before the transaction opens, so one bad item refuses the whole
// request with nothing written. Both the statement upload and the structured ingest end here. The
// indexes in the messages count from 0, as in the request's array.
OrProblem<bankInsertCounts> API::insertBankTransactions(const Context& ctx,
                                                           const std::vector<apigen::BankTransactionCreate>& items) {
  const std::optional<std::string> actor = nullCurrentEmployee(ctx);
  // One instant for the whole request, so its rows share the same creation and update time.
  const SysTime now = nowUTC();
  std::vector<db::InsertBankTransactionParams> rows;
  rows.reserve(items.size());
  // How often each content key of an account was seen in this request.
  std::map<std::pair<std::string, std::string>, int> seen;
  for (size_t i = 0; i < items.size(); i++) {
    const apigen::BankTransactionCreate& it = items[i];
    if (it.AmountCents == 0) return problem::Validation(fmt::format("items[{}]: amountCents must not be zero", i));
    const std::optional<Date> booked = ParseDate(it.BookedOn);
    if (!booked) return problem::Validation(fmt::format("items[{}]: invalid bookedOn", i));
    // Stays empty when the item names no value day; paymentDay then falls back to the booking day.
    std::optional<Date> value;
    if (it.ValueOn) {
      value = ParseDate(*it.ValueOn);
      if (!value) return problem::Validation(fmt::format("items[{}]: invalid valueOn", i));
    }
    std::string key = bankDedupKey(it, 1);
    // Only content keys are numbered. Two items with the same bank ID keep the same key, as the ID
    // says they are one transaction.
    if (key.starts_with("sha:")) {
      const int n = ++seen[{it.Iban, key}];
      // Two equal lines get the plain hash and the hash with ordinal 2. The same file uploaded
      // again yields the same two keys, so both are recognised, while a third equal line would be
      // new.
      if (n >= 2) key = bankDedupKey(it, n);
    }
    rows.push_back({
        .ID = ids::New(),
        .Iban = it.Iban,
        .DedupKey = std::move(key),
        .BookedOn = *booked,
        .ValueOn = value,
        .AmountCents = it.AmountCents,
        .Currency = it.Currency,
        .CounterpartName = it.CounterpartName,
        .CounterpartIban = it.CounterpartIban,
        .Reference = it.Reference,
        .RemittanceText = it.RemittanceText,
        .BankTxID = it.BankTxId,
        .CreatedByID = actor,
        .CreatedAt = now,
        .UpdatedAt = now,
        .UpdatedByID = actor,
    });
  }
  bankInsertCounts counts;
  Error err = srv_.withTx(ctx, [&](const db::Queries& q, search::Indexer&) -> Error {
    // Rows are inserted in request order, and the first database error ends the loop and fails the
    // request. An insert that reports one row counts as accepted, any other number as a duplicate.
    for (const db::InsertBankTransactionParams& row : rows) {
      Result<int64_t> n = q.InsertBankTransaction(ctx, row);
      if (!n.ok()) return n.error();
      (*n == 1 ? counts.Accepted : counts.Duplicates)++;
    }
    return Error();
  });
  if (err) return problem::Internal(err);
  return counts;
}

// Picks the account for lines that name none: the form field if given, else the single stored
// account. An empty result is no error here; it means either that every line has its own IBAN or
// that the choice is not clear, and Normalize settles which.
OrProblem<std::string> API::bankStatementAccount(const Context& ctx, std::string_view field,
                                                    const std::vector<bank::Transaction>& txs) {
  const std::string_view given = TrimSpace(field);
  if (!given.empty()) {
    if (!bank::IsIban(given)) return problem::Validation("iban is not an IBAN");
    return std::string(given);
  }
  // The first line without an IBAN decides, and the loop returns there, so the stored accounts are
  // queried at most once and not at all when each line has its own.
  for (const bank::Transaction& t : txs) {
    if (bank::IsIban(t.Iban)) continue;
    Result<std::vector<std::string>> stored = srv_.Q.ListBankAccountIbans(ctx);
    if (!stored.ok()) return problem::Internal(stored.error());
    // With none or several accounts stored there is nothing to choose by, so the caller has to
    // pass the field.
    return stored->size() == 1 ? stored->front() : std::string();
  }
  return std::string();
}

// Every line is normalized before the first insert, so a fault in the last line leaves the ledger
// untouched. Problems with the file name it in the message, and lines are counted from 1 there.
apigen::Reply API::ImportBankStatement(const Context& ctx, apigen::ImportBankStatementRequestObject& request) {
  OrProblem<statementUpload> up = readBankStatementParts(request.Body);
  if (!up.ok()) return answer(up.problem());
  Result<bank::Statement> st = bank::ParseStatement(up->Content);
  if (!st.ok()) return answer(problem::Validation(fmt::format("{}: {}", up->FileName, st.error().message())));
  auto field = up->Fields.find("iban");
  OrProblem<std::string> account =
      bankStatementAccount(ctx, field == up->Fields.end() ? std::string_view() : field->second, st->transactions);
  if (!account.ok()) return answer(account.problem());

  std::vector<apigen::BankTransactionCreate> items;
  items.reserve(st->transactions.size());
  for (size_t i = 0; i < st->transactions.size(); i++) {
    bank::Transaction t = st->transactions[i];
    // The account only fills gaps: a line with a valid IBAN of its own keeps it, even when the
    // form field names another.
    if (!bank::IsIban(t.Iban)) t.Iban = *account;
    if (Error err = bank::Normalize(t)) {
      // Told apart from other faults because the caller can cure it by sending the iban field with
      // the same file.
      if (Is(err, bank::ErrNoOwnAccount)) {
        return answer(problem::Of(kBankAccountRequired, "the file names no own account; pass the iban field"));
      }
      return answer(problem::Validation(fmt::format("{}, transaction {}: {}", up->FileName, i + 1, err.message())));
    }
    items.push_back(bankTransactionCreate(t));
  }
  OrProblem<bankInsertCounts> counts = insertBankTransactions(ctx, items);
  if (!counts.ok()) return answer(counts.problem());

  const Actor actor = actorAttr(ctx);
  logging::Info("bank statement imported", {{"actor.subject", actor.Subject},
                                            {"actor.employee", actor.Employee},
                                            {"format", st->format},
                                            {"accepted", counts->Accepted},
                                            {"duplicates", counts->Duplicates}});
  return reply<apigen::ImportBankStatement200JSONResponse>(apigen::BankStatementImportResult{
      .Accepted = counts->Accepted, .Duplicates = counts->Duplicates, .Format = st->format});
}

apigen::Reply API::IngestBankTransactions(const Context& ctx,
                                             apigen::IngestBankTransactionsRequestObject& request) {
  static const std::vector<apigen::BankTransactionCreate> kNone;
  // A body without items is treated as an empty list and answers with zero accepted and zero
  // duplicates.
  OrProblem<bankInsertCounts> counts = insertBankTransactions(ctx, request.Body.Items ? *request.Body.Items : kNone);
  if (!counts.ok()) return answer(counts.problem());
  return reply<apigen::IngestBankTransactions200JSONResponse>(
      apigen::BankTransactionIngestResult{.Accepted = counts->Accepted, .Duplicates = counts->Duplicates});
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// The rows of the list and of the single read carry the same columns.
template <class Row>
Date paymentDay(const Row& r) {
  // The value day counts as the day of payment where the bank gave one, else the booking day.
  return r.ValueOn ? *r.ValueOn : r.BookedOn;
}

template <class Row>
bool openCredit(const Row& r) {
  // Only incoming money that is neither matched nor dismissed can get a proposal; outgoing amounts
  // are negative.
  return r.State == "open" && r.AmountCents > 0;
}

// Gathers the columns that decide what an invoice costs on a given day; without an issue date the
// field keeps its default.
service::InvoiceDue dueOf(int64_t payable, int64_t skonto, int64_t skonto_days, const std::optional<Date>& issued) {
  service::InvoiceDue due{.PayableCents = payable, .SkontoCents = skonto, .SkontoDays = skonto_days};
  if (issued) due.IssueDate = std::chrono::year_month_day(*issued);
  return due;
}

// Proposes an invoice for an open credit, computed at each read and not stored. The open amount is
// what was due on the day of payment less what is already paid, so a late import is still judged
// by the day the money came. Due 9800 cents that day with 2000 paid leaves 7800 to compare.
template <class Row>
std::optional<apigen::BankMatchProposal> bankProposalFor(const std::vector<db::ListOpenInvoicesForMatchingRow>& open,
                                                         const Row& row) {
  if (!openCredit(row) || open.empty()) return std::nullopt;
  const std::chrono::year_month_day day(paymentDay(row));
  std::vector<bank::OpenInvoice> candidates;
  candidates.reserve(open.size());
  for (const db::ListOpenInvoicesForMatchingRow& inv : open) {
    candidates.push_back({
        .ID = inv.ID,
        .DocNo = inv.Number.value_or(std::string()),
        .RecipientName = inv.RecipientName.value_or(std::string()),
        .OpenCents = dueOf(inv.PayableCents, inv.SkontoCents, inv.SkontoDays, inv.IssueDate).On(day) - inv.PaidCents,
    });
  }
  std::optional<bank::Proposal> p = bank::Propose(row.Reference.value_or(std::string()),
                                                  row.RemittanceText.value_or(std::string()), row.AmountCents,
                                                  candidates);
  if (!p) return std::nullopt;
  return apigen::BankMatchProposal{.Confidence = p->confidence,
                                   .InvoiceId = p->Invoice.ID,
                                   .InvoiceNumber = nonEmpty(p->Invoice.DocNo),
                                   .OpenCents = p->Invoice.OpenCents,
                                   .RecipientName = nonEmpty(p->Invoice.RecipientName)};
}

// What is left on the matched invoice, 0 without a match. Status "open" takes the plain payable
// amount, "issued" the amount due today, unlike the proposal, which uses the payment day. Any
// other status gives 0. The result is negative when more was paid than is due.
template <class Row>
int64_t matchedOpen(const Row& row) {
  if (!row.MatchedStatus) return 0;
  if (*row.MatchedStatus == "open") return row.MatchedPayableCents - row.MatchedPaidCents;
  if (*row.MatchedStatus != "issued") return 0;
  const service::InvoiceDue due =
      dueOf(row.MatchedPayableCents, row.MatchedSkontoCents, row.MatchedSkontoDays, row.MatchedIssueDate);
  return due.On(worktimestore::Today(nowUTC())) - row.MatchedPaidCents;
}

// Compares the payer with the proposed recipient if the proposal names one, else with the
// recipient of the matched invoice. Missing names are compared as empty strings.
template <class Row>
bool payerDiffers(const std::optional<apigen::BankMatchProposal>& proposal, const Row& row) {
  std::string recipient;
  if (proposal && proposal->RecipientName) {
    recipient = *proposal->RecipientName;
  } else {
    recipient = row.MatchedRecipientName.value_or(std::string());
  }
  return !bank::SamePayer(row.CounterpartName.value_or(std::string()), recipient);
}

template <class Row>
apigen::BankTransaction mapBankTransaction(std::optional<apigen::BankMatchProposal> proposal, const Row& row) {
  // Worked out before the proposal is moved into the answer below, since its recipient name is
  // needed here.
  const bool differs = payerDiffers(proposal, row);
  return apigen::BankTransaction{
      .AmountCents = row.AmountCents,
      .Audit = auditOf(row.CreatedAt, row.UpdatedAt, row.UpdatedByID),
      .BankTxId = row.BankTxID,
      .BookedOn = FormatDate(row.BookedOn),
      .CounterpartIban = row.CounterpartIban,
      .CounterpartName = row.CounterpartName,
      .Currency = row.Currency,
      .Iban = row.Iban,
      .Id = row.ID,
      .MatchedInvoiceId = row.MatchedInvoiceID,
      .MatchedInvoiceNumber = row.MatchedInvoiceNumber,
      .MatchedOpenCents = matchedOpen(row),
      .MatchedRecipientName = row.MatchedRecipientName,
      .PaidOn = FormatDate(paymentDay(row)),
      .PayerDiffers = differs,
      .Proposal = std::move(proposal),
      .Reference = row.Reference,
      .RemittanceText = row.RemittanceText,
      .State = row.State,
      .ValueOn = row.ValueOn ? std::optional<std::string>(FormatDate(*row.ValueOn)) : std::nullopt,
  };
}

}  // namespace

OrProblem<apigen::BankTransaction> API::bankTransactionItem(const Context& ctx, const std::string& id) {
  auto [row, p, failed] =
      getOrProblem(ctx, std::bind_front(&db::Queries::GetBankTransaction, srv_.Q), id, kBankTransactionNotFound);
  if (failed) return p;
  std::vector<db::ListOpenInvoicesForMatchingRow> open;
  // The open invoices serve only the proposal, so the query is skipped for rows that cannot have
  // one.
  if (openCredit(row)) {
    auto invoices = srv_.Q.ListOpenInvoicesForMatching(ctx);
    if (!invoices.ok()) return problem::Internal(invoices.error());
    open = std::move(*invoices);
  }
  return mapBankTransaction(bankProposalFor(open, row), row);
}

apigen::Reply API::ListBankTransactions(const Context& ctx, apigen::ListBankTransactionsRequestObject& request) {
  const listWindow w = windowOf(request.Params.Limit, request.Params.Offset);
  std::optional<std::string> state = request.Params.State;
  // An empty state parameter means no filter, the same as a missing one.
  if (state && state->empty()) state.reset();
  auto rows = srv_.Q.ListBankTransactions(
      ctx, {.Limit = static_cast<int32_t>(w.Limit), .Offset = static_cast<int32_t>(w.Offset), .State = state});
  if (!rows.ok()) return answer(problem::Internal(rows.error()));
  // Counts under the same state filter but without the window, so the total covers all pages.
  auto total = srv_.Q.CountBankTransactions(ctx, state);
  if (!total.ok()) return answer(problem::Internal(total.error()));
  std::vector<db::ListOpenInvoicesForMatchingRow> open;
  // One query serves the whole page, and none is made when no row on it is an open credit.
  if (std::any_of(rows->begin(), rows->end(), [](const auto& r) { return openCredit(r); })) {
    auto invoices = srv_.Q.ListOpenInvoicesForMatching(ctx);
    if (!invoices.ok()) return answer(problem::Internal(invoices.error()));
    open = std::move(*invoices);
  }
  Page<apigen::BankTransaction> page{.Total = *total};
  // The candidates are built anew for each row because the amounts due depend on that row's
  // payment day.
  for (const db::ListBankTransactionsRow& r : *rows) page.Items.push_back(mapBankTransaction(bankProposalFor(open, r), r));
  return pageReply<apigen::ListBankTransactions200JSONResponse>(std::move(page), w);
}

apigen::Reply API::GetBankTransaction(const Context& ctx, apigen::GetBankTransactionRequestObject& request) {
  OrProblem<apigen::BankTransaction> item = bankTransactionItem(ctx, request.Id);
  if (!item.ok()) return answer(item.problem());
  return reply<apigen::GetBankTransaction200JSONResponse>(*item);
}

// ---------------------------------------------------------------------------
// State changes

namespace {

// The service's refusal, or the transaction as it reads afterwards.
template <class Response>
apigen::Reply afterChange(API& s, const Context& ctx, const Error& err, const std::string& id) {
  if (err) return answer(problem::FromError(err));
  // Read again after the service call, so the answer shows the new state and, after a reset to
  // open, a fresh proposal.
  OrProblem<apigen::BankTransaction> item = s.bankTransactionItem(ctx, id);
  if (!item.ok()) return answer(item.problem());
  return reply<Response>(*item);
}

}  // namespace

// The request goes to the invoice service unchecked; its refusal becomes the answer through
// afterChange.
apigen::Reply API::MatchBankTransaction(const Context& ctx, apigen::MatchBankTransactionRequestObject& request) {
  const Error err =
      service::NewInvoiceService(*srv_.DB, srv_.Numbering).MatchBankTransaction(ctx, request.Id, request.Body.InvoiceId);
  return afterChange<apigen::MatchBankTransaction200JSONResponse>(*this, ctx, err, request.Id);
}

apigen::Reply API::DismissBankTransaction(const Context& ctx,
                                             apigen::DismissBankTransactionRequestObject& request) {
  const Error err = service::NewInvoiceService(*srv_.DB, srv_.Numbering).DismissBankTransaction(ctx, request.Id);
  return afterChange<apigen::DismissBankTransaction200JSONResponse>(*this, ctx, err, request.Id);
}

apigen::Reply API::ResetBankTransaction(const Context& ctx, apigen::ResetBankTransactionRequestObject& request) {
  const Error err = service::NewInvoiceService(*srv_.DB, srv_.Numbering).ResetBankTransaction(ctx, request.Id);
  return afterChange<apigen::ResetBankTransaction200JSONResponse>(*this, ctx, err, request.Id);
}

}  // namespace daze::invoicing
