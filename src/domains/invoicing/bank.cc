// The bank ledger at the API (the part "bank"): statement uploads and structured ingest into
// `bank_transaction` (idempotent per own account and dedup key), the list and
// the single transaction with a live match proposal, and match, dismiss and
// reset through the invoice service.
#include "domains/invoicing/invoicing.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clocktime/today.h"
#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "base/json/writer.h"
#include "base/logging/logging.h"
#include "data/blob/blob.h"
#include "domains/invoicing/invoicemodel/invoice_due.h"
#include "domains/invoicing/invoicestore/invoice.h"
#include "engines/bankstatement/bankstatement.h"
#include "frame/helpers.h"
#include "frame/answers.h"

namespace daze::invoicing {

namespace {

// Answered by ImportBankStatement when a line has no own account that Normalize accepts and
// neither the form nor the stored accounts supply one.
constexpr problem::Kind kBankAccountRequired{"bank_account_required", 400, "Account required"};
// The largest statement file: 16 MiB.
constexpr size_t kStatementLimit = size_t{16} << 20;
// What is kept of a form field other than the file.
constexpr size_t kFormFieldLimit = 1024;
constexpr std::string_view kBankTransactionNotFound = "bank transaction not found";

// ---------------------------------------------------------------------------
// Upload

struct statementUpload {
  std::string FileName;
  std::string Content;
  // Form fields by part name, each value cut to kFormFieldLimit bytes and then decoded. When a
  // name comes twice, the later part replaces the earlier one.
  std::map<std::string, std::string> Fields;
};

// Reads the rest of the part: at most `keep` bytes are kept, the rest is
// read and dropped; `over` tells whether anything was dropped.
Result<std::string> readPart(http::Part& part, size_t keep, bool* over) {
  std::string out;
  // A buffer of 64 KiB on the heap, reused by each read, so the memory for a long part grows only
  // with what is kept.
  std::string buf(64 << 10, '\0');
  *over = false;
  while (true) {
    Result<size_t> n = part.Read(buf.data(), buf.size());
    if (!n.ok()) return n.error();
    if (*n == 0) return out;
    // The inner min keeps the subtraction from wrapping below zero once `out` is full. With keep
    // 1024, 1000 bytes held and 100 read, take is 24 and `over` becomes true; the next read then
    // takes 0.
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
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); i++) {
    if (in[i] != '=') {
      out.push_back(in[i]);
      continue;
    }
    // The bounds are tested before the characters, so a "=" at the very end of the input falls
    // through to the last branch and is kept. The line break forms come before the hex form and
    // add nothing to the output.
    if (i + 2 < in.size() && in[i + 1] == '\r' && in[i + 2] == '\n') {
      i += 2;
    } else if (i + 1 < in.size() && in[i + 1] == '\n') {
      i += 1;
    } else if (i + 2 < in.size() && hexValue(in[i + 1]) >= 0 && hexValue(in[i + 2]) >= 0) {
      // "=3D" gives 3 * 16 + 13 = 61, the "=" character itself. The index then skips both digits,
      // so a decoded "=" is not read again as the start of another escape.
      out.push_back(static_cast<char>(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2])));
      i += 2;
    } else {
      out.push_back('=');
    }
  }
  return out;
}

// The part's content as sent: quoted-printable is decoded.
std::string partContent(const http::Part& part, std::string raw) {
  if (EqualFoldASCII(TrimSpace(part.headers().Get("Content-Transfer-Encoding")), "quoted-printable")) {
    return decodeQuotedPrintable(raw);
  }
  return raw;
}

// Walks the parts in the order sent and sorts them into the file and the other fields. The parts
// may come in any order, and of several "file" parts the last one counts. A read error or an
// oversized file ends the walk with a problem, and nothing collected so far is returned.
problem::OrProblem<statementUpload> readBankStatementParts(http::MultipartReader& body) {
  statementUpload up;
  bool have_file = false;
  while (true) {
    Result<http::Part*> next = body.NextPart();
    if (!next.ok()) return problem::Validation(fmt::format("reading multipart body: {}", next.error().message()));
    http::Part* part = *next;
    // A null part without an error is the regular end of the body.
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
    // One byte more than the limit is asked for, so a file of exactly 16 MiB passes while a larger
    // one shows itself by its size without being held whole. The limit applies to the bytes as
    // sent, before quoted-printable is decoded.
    Result<std::string> content = readPart(*part, kStatementLimit + 1, &over);
    if (!content.ok()) return problem::Validation(fmt::format("reading part \"file\": {}", content.error().message()));
    if (content->size() > kStatementLimit) {
      return problem::Of(problem::kPayloadTooLarge,
                         fmt::format("the file is larger than {} MB", kStatementLimit >> 20));
    }
    // The last element of the name, as a path ("." for none).
    std::string_view given = part->FileName();
    while (given.size() > 1 && given.back() == '/') given.remove_suffix(1);
    // "in/may.xml" gives "may.xml", and "in/may/" gives "may" because trailing slashes are gone by
    // now. A name that is just "/" stays as it is, since a single character is not split. The name
    // is used only in the refusals, to tell the user which file is meant.
    const size_t slash = given.size() > 1 ? given.rfind('/') : std::string_view::npos;
    up.FileName = std::string(slash == std::string_view::npos ? given : given.substr(slash + 1));
    if (up.FileName.empty()) up.FileName = ".";
    up.Content = partContent(*part, std::move(*content));
    have_file = true;
  }
  // A missing part and an empty one are told apart. The second test looks at the decoded content,
  // so a file made only of soft line breaks counts as empty too.
  if (!have_file) return problem::Validation("multipart body has no \"file\" part");
  if (up.Content.empty()) return problem::Validation("the file is empty");
  return up;
}

// ---------------------------------------------------------------------------
// Rows

// "YYYY-MM-DD" of a parsed day.
std::string dayText(std::chrono::sys_days d) { return FormatDate(d); }

// The parser's empty text means "not given"; as an absent value it becomes null in the stored row
// instead of an empty string.
std::optional<std::string> nonEmpty(const std::string& s) {
  return s.empty() ? std::nullopt : std::optional<std::string>(s);
}

// Brings a parsed statement line into the shape of the structured ingest, so both ways in share
// the checks, keys and writing of bankLineWriter. A value day equal to the zero sys_days,
// 1970-01-01, stands for none.
apigen::BankTransactionCreate bankTransactionCreate(const bankstatement::Transaction& t) {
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

// Builds the key that recognises a line sent before. A bank's own transaction id, trimmed, is
// enough by itself, and `occurrence` is then ignored: a repeated id is the same transaction.
// Without one, the key is a hash of the line's content. The own account is not part of the key, so
// keys are comparable only within one account. Changing the fields or their order would give
// stored lines new keys and let them in a second time.
std::string bankDedupKey(const apigen::BankTransactionCreate& item, int occurrence) {
  if (item.BankTxId) {
    const std::string_view id = TrimSpace(*item.BankTxId);
    if (!id.empty()) return "tx:" + std::string(id);
  }
  // The separator keeps neighbouring fields apart: without it a name "ab" with reference "c" would
  // hash like "a" with "bc". An absent field adds only its separator, so it hashes the same as an
  // empty one.
  constexpr char kSep = '\x1f';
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
  // The prefixes keep hashes and bank ids from meeting, and "sha:" is also how bankLineWriter
  // knows which keys it has to count.
  return "sha:" + blob::Sha256Hex(joined);
}

namespace {

// Lines written by one statement.
constexpr size_t kBankSet = 2000;
// Imports of statement files that run at once, and how long the next one
// waits for a turn before it is answered 503.
constexpr int kImportsAtOnce = 2;
constexpr auto kImportWait = std::chrono::seconds(2);

// The turns of the statement imports: an import holds a database connection
// and its file's transactions for as long as it runs, so only a few run at
// once and the rest of the API keeps its connections.
class importTurns {
 public:
  // A turn, or an error wrapping ErrBusy when none came within kImportWait
  // (the context's error when it ends first).
  Error Take(const Context& ctx) {
    // The deadline is fixed once, so being woken without getting a turn does not prolong the wait.
    // The steady clock keeps changes of the system time out of it.
    const auto until = std::chrono::steady_clock::now() + kImportWait;
    std::unique_lock lock(mu_);
    // A free turn is looked for before the context and the deadline, so one that opens up at the
    // last moment is still taken.
    while (running_ >= kImportsAtOnce) {
      if (ctx.Done()) return ctx.Err();
      if (std::chrono::steady_clock::now() >= until) {
        return Error::Wrapping(fmt::format("bank statement imports: {} are running; try again shortly", kImportsAtOnce),
                               {ErrBusy});
      }
      // The end of the context does not signal this condition variable, so the wait is cut into
      // steps of 50 ms to notice it. The mutex is released meanwhile, which lets Give run.
      cv_.wait_for(lock, std::chrono::milliseconds(50));
    }
    // From here on the caller owes exactly one Give; the error returns above leave the count
    // untouched and owe none.
    ++running_;
    return Error();
  }
  void Give() {
    {
      std::lock_guard lock(mu_);
      --running_;
    }
    // One turn came free, so waking one waiter is enough. The lock is already released, so the
    // woken thread does not run straight into it.
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;
};

// The one set of turns shared by all requests of this process, created on first use; the language
// makes that first use safe across threads.
importTurns& ImportTurns() {
  static importTurns turns;
  return turns;
}

// Checks the lines of one request and writes them in sets inside the
// caller's transaction, each set one statement; counts what was inserted.
class bankLineWriter {
 public:
  // The context and the handle are kept as references and must outlive the writer, which therefore
  // lives inside the transaction's callback. `now` is taken once, so all lines of a request are
  // passed the same time.
  bankLineWriter(const Context& ctx, dbx::DBTX& db, std::optional<std::string> actor, SysTime now)
      : ctx_(ctx), db_(db), actor_(std::move(actor)), now_(now) {}

  // One line, `index` naming it in a refusal; a problem for an invalid one.
  problem::Refusal Add(size_t index, const apigen::BankTransactionCreate& it) {
    if (it.AmountCents == 0) return problem::Validation(fmt::format("items[{}]: amountCents must not be zero", index));
    const std::optional<Date> booked = ParseDate(it.BookedOn);
    if (!booked) return problem::Validation(fmt::format("items[{}]: invalid bookedOn", index));
    std::optional<Date> value;
    if (it.ValueOn) {
      value = ParseDate(*it.ValueOn);
      if (!value) return problem::Validation(fmt::format("items[{}]: invalid valueOn", index));
    }
    std::string key = bankDedupKey(it, 1);
    if (key.starts_with("sha:")) {
      // Counted by a 64-bit digest of account and key, so a large upload
      // keeps a word per line rather than its keys.
      const uint64_t tag = std::hash<std::string>{}(it.Iban) ^ std::stoull(key.substr(4, 16), nullptr, 16);
      // Three identical lines of one request get the plain key, then the keys for 2 and 3, and so
      // stay three payments. Sending the same file again yields the same three keys, which are
      // then counted as duplicates. Lines with a bank id never get here, so a repeated id within
      // one request keeps its key.
      const int n = ++seen_[tag];
      if (n >= 2) key = bankDedupKey(it, n);
    }
    // The comma goes before each object but the first; Flush adds the brackets that make the set a
    // JSON array.
    if (!set_.empty()) set_.push_back(',');
    json::Writer w(&set_);
    w.BeginObject()
        .Field("id", ids::New())
        .Field("iban", it.Iban)
        .Field("dedup_key", key)
        .Field("booked_on", FormatDate(*booked));
    w.Key("value_on");
    if (value) w.String(FormatDate(*value));
    else w.Null();
    w.Field("amount_cents", it.AmountCents).Field("currency", it.Currency);
    const std::pair<std::string_view, const std::optional<std::string>*> texts[] = {
        {"counterpart_name", &it.CounterpartName}, {"counterpart_iban", &it.CounterpartIban},
        {"reference", &it.Reference},              {"remittance_text", &it.RemittanceText},
        {"bank_tx_id", &it.BankTxId},
    };
    // Absent texts are written as explicit nulls, so each object of the set has the same keys.
    for (const auto& [name, text] : texts) {
      w.Key(name);
      if (*text) w.String(**text);
      else w.Null();
    }
    w.EndObject();
    ++lines_;
    return std::nullopt;
  }
  // Writes the set when it is full (`all`: whatever it holds).
  Error Flush(bool all) {
    // An empty set is never sent, not even with `all`, so a request without lines or one that
    // ended exactly on a full set causes no extra statement.
    if (lines_ == 0 || (!all && lines_ < kBankSet)) return Error();
    std::string rows = "[" + set_ + "]";
    set_.clear();
    const int64_t lines = static_cast<int64_t>(lines_);
    lines_ = 0;
    // The set is already reset here, so the next line starts a fresh one; the counts change only
    // when the statement succeeded.
    DAZE_ASSIGN_OR_RETURN(int64_t inserted,
                          invoicestore::insertBankTransactionSet(ctx_, db_, std::move(rows), actor_, now_));
    counts.Accepted += inserted;
    // Whatever the statement did not insert counts as already known: of 2000 lines with 1990
    // inserted, 10 are duplicates.
    counts.Duplicates += lines - inserted;
    return Error();
  }
  bool empty() const { return lines_ == 0; }

  bankInsertCounts counts;

 private:
  const Context& ctx_;
  dbx::DBTX& db_;
  std::optional<std::string> actor_;
  SysTime now_;
  std::string set_;  // the objects of the set, comma-separated
  size_t lines_ = 0;
  // Not cleared by Flush: identical lines of one request must be numbered across sets, or a repeat
  // in a later set would get the key of the first.
  std::unordered_map<uint64_t, int> seen_;
};

}  // namespace

// Writes all items or none. An invalid item leaves the callback with an error so that the
// transaction is given up, and the real reason travels outside in `refused`.
problem::OrProblem<bankInsertCounts> API::insertBankTransactions(
    const Context& ctx, const std::vector<apigen::BankTransactionCreate>& items) {
  problem::Refusal refused;
  bankInsertCounts counts;
  Error err = srv_.withTx(ctx, [&](const dbx::Handle& q, searchindex::Indexer&) -> Error {
    bankLineWriter lines(ctx, q.db(), frame::nullCurrentEmployee(ctx), Now());
    for (size_t i = 0; i < items.size(); i++) {
      if ((refused = lines.Add(i, items[i]))) return Error::New("refused");
      DAZE_RETURN_IF_ERROR(lines.Flush(false));
    }
    DAZE_RETURN_IF_ERROR(lines.Flush(true));
    // Taken only after the last set is written, so the counts cover the whole request.
    counts = lines.counts;
    return Error();
  });
  // Looked at before `err`, which is set as well after a refusal; the other way round an invalid
  // item would be answered as an internal error.
  if (refused) return *refused;
  if (err) return problem::Internal(err);
  return counts;
}

// Runs in three steps: the upload is read and checked, a turn is taken, then the file is parsed
// and written in one transaction. Reading the body first means a slow upload holds neither a turn
// nor a database connection.
apigen::Reply API::ImportBankStatement(const Context& ctx, apigen::ImportBankStatementRequestObject& request) {
  problem::OrProblem<statementUpload> up = readBankStatementParts(request.Body);
  if (!up.ok()) return frame::answer(up.problem());
  // The own account for the lines that name none: the "iban" field, else
  // (asked once, when such a line comes) the one stored account.
  auto field = up->Fields.find("iban");
  // A view into the upload's fields, valid because `up` lives until the reply. A blank field
  // counts as not given.
  const std::string_view given = TrimSpace(field == up->Fields.end() ? std::string_view() : field->second);
  if (!given.empty() && !bankstatement::IsIban(given)) return frame::answer(problem::Validation("iban is not an IBAN"));

  if (Error busy = ImportTurns().Take(ctx)) return frame::answer(problem::FromError(busy));
  // Gives the turn back on every way out of the function. It is declared after the Take that
  // succeeded, since giving back a turn that was never taken would let too many imports run.
  struct turn {
    ~turn() { ImportTurns().Give(); }
  } held;

  // The file is read into sets of lines written as they fill, all in one
  // transaction: nothing is stored unless every line is.
  problem::Refusal refused;
  Error failed;  // of the database, while reading
  Result<bankstatement::Format> format = bankstatement::ErrNotStatement;
  bankInsertCounts counts;
  Error err = srv_.withTx(ctx, [&](const dbx::Handle& q, searchindex::Indexer&) -> Error {
    bankLineWriter lines(ctx, q.db(), frame::nullCurrentEmployee(ctx), Now());
    std::optional<std::string> account;
    if (!given.empty()) account = std::string(given);
    size_t n = 0;
    format = bankstatement::ReadStatement(up->Content, [&](bankstatement::Transaction&& t) -> Error {
      ++n;
      // An IBAN in the line itself wins over the form field, which only fills in where the line
      // has none or something that is not an IBAN.
      if (!bankstatement::IsIban(t.Iban)) {
        if (!account) {
          Result<std::vector<std::string>> stored = invoicestore::bankAccountIbans(ctx, q.db());
          if (!stored.ok()) return failed = stored.error();
          // Only a single stored account is unambiguous. With none or several the text stays empty
          // but the optional is set, so the query is not repeated for the following lines, and
          // Normalize decides about the line.
          account = stored->size() == 1 ? stored->front() : std::string();
        }
        t.Iban = *account;
      }
      // Comes after the account is filled in, because a missing own account is one of the errors
      // told apart here. The transaction number in the message counts from 1, while Add is given
      // an index from 0.
      if (Error bad = bankstatement::Normalize(t)) {
        refused = Is(bad, bankstatement::ErrNoOwnAccount)
                      ? problem::Of(kBankAccountRequired, "the file names no own account; pass the iban field")
                      : problem::Validation(fmt::format("{}, transaction {}: {}", up->FileName, n, bad.message()));
        return Error::New("refused");
      }
      if ((refused = lines.Add(n - 1, bankTransactionCreate(t)))) return Error::New("refused");
      // Database errors are noted in `failed` so that they are not mistaken for a fault of the
      // file once ReadStatement returns.
      if (Error e = lines.Flush(false)) return failed = e;
      return Error();
    });
    // Asked before the format, as an error raised by the callback also ends the reading; the
    // format's own error matters only when the callback had none.
    if (refused || failed) return failed ? failed : Error::New("refused");
    if (!format.ok()) return format.error();
    // The lines since the last full set; a file of 4500 lines has written two sets of 2000 by now
    // and writes the other 500 here.
    DAZE_RETURN_IF_ERROR(lines.Flush(true));
    counts = lines.counts;
    return Error();
  });
  if (refused) return frame::answer(*refused);
  if (!failed && !format.ok()) {
    return frame::answer(problem::Validation(fmt::format("{}: {}", up->FileName, format.error().message())));
  }
  if (err) return frame::answer(problem::Internal(err));

  const frame::Actor actor = frame::actorAttr(ctx);
  // Logs who imported, the format and the counts, but nothing of the transactions themselves.
  logging::Info("bank statement imported", {{"actor.subject", actor.Subject},
                                            {"actor.employee", actor.Employee},
                                            {"format", *format},
                                            {"accepted", counts.Accepted},
                                            {"duplicates", counts.Duplicates}});
  return frame::reply<apigen::ImportBankStatement200JSONResponse>(apigen::BankStatementImportResult{
      .Accepted = counts.Accepted, .Duplicates = counts.Duplicates, .Format = *format});
}

apigen::Reply API::IngestBankTransactions(const Context& ctx,
                                             apigen::IngestBankTransactionsRequestObject& request) {
  // Stands in for a body without items, which is answered with zero counts. Being static, it can
  // be passed by reference like the real list, without a copy.
  static const std::vector<apigen::BankTransactionCreate> kNone;
  problem::OrProblem<bankInsertCounts> counts =
      insertBankTransactions(ctx, request.Body.Items ? *request.Body.Items : kNone);
  if (!counts.ok()) return frame::answer(counts.problem());
  return frame::reply<apigen::IngestBankTransactions200JSONResponse>(
      apigen::BankTransactionIngestResult{.Accepted = counts->Accepted, .Duplicates = counts->Duplicates});
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// The rows of the list and of the single read carry the same columns.
template <class Row>
Date paymentDay(const Row& r) {
  return r.ValueOn ? *r.ValueOn : r.BookedOn;
}

// Only incoming money that is still open can be proposed for an invoice; debits and lines already
// handled are left out.
template <class Row>
bool openCredit(const Row& r) {
  return r.State == "open" && r.AmountCents > 0;
}

invoicemodel::InvoiceDue dueOf(int64_t payable, int64_t skonto, int64_t skonto_days,
                               const std::optional<Date>& issued) {
  invoicemodel::InvoiceDue due{.PayableCents = payable, .SkontoCents = skonto, .SkontoDays = skonto_days};
  if (issued) due.IssueDate = std::chrono::year_month_day(*issued);
  return due;
}

// Offers the open invoices as candidates and returns the best proposal the engine finds, if any.
// Each open amount is worked out for the day the money came, not for today, so a line imported
// late is compared with what was due when it was paid.
template <class Row>
std::optional<apigen::BankMatchProposal> bankProposalFor(const std::vector<invoicestore::sql::ListOpenInvoicesForMatchingRow>& open,
                                                         const Row& row) {
  // The test on the row is repeated here because the list loads the invoices once for the whole
  // page, including rows that need no proposal.
  if (!openCredit(row) || open.empty()) return std::nullopt;
  const std::chrono::year_month_day day(paymentDay(row));
  std::vector<bankstatement::OpenInvoice> candidates;
  candidates.reserve(open.size());
  for (const invoicestore::sql::ListOpenInvoicesForMatchingRow& inv : open) {
    candidates.push_back({
        .ID = inv.ID,
        .DocNo = inv.Number.value_or(std::string()),
        .RecipientName = inv.RecipientName.value_or(std::string()),
        // The statement lists issued invoices only.
        .OpenCents = dueOf(inv.PayableCents, inv.SkontoCents, inv.SkontoDays, inv.IssueDate)
                         .OpenOn("issued", inv.PaidCents, day),
    });
  }
  std::optional<bankstatement::Proposal> p =
      bankstatement::Propose(row.Reference.value_or(std::string()), row.RemittanceText.value_or(std::string()),
                             row.AmountCents, candidates);
  if (!p) return std::nullopt;
  return apigen::BankMatchProposal{.Confidence = p->confidence,
                                   .InvoiceId = p->Invoice.ID,
                                   .InvoiceNumber = nonEmpty(p->Invoice.DocNo),
                                   .OpenCents = p->Invoice.OpenCents,
                                   .RecipientName = nonEmpty(p->Invoice.RecipientName)};
}

template <class Row>
int64_t matchedOpen(const Row& row) {
  // Without a matched status the row has no matched invoice, and nothing is open. Otherwise the
  // amount is taken as of today, unlike in a proposal, which uses the payment day.
  if (!row.MatchedStatus) return 0;
  return dueOf(row.MatchedPayableCents, row.MatchedSkontoCents, row.MatchedSkontoDays, row.MatchedIssueDate)
      .OpenOn(*row.MatchedStatus, row.MatchedPaidCents, std::chrono::year_month_day(clocktime::Today()));
}

// Compares the payer with the proposed recipient when the proposal names one, otherwise with the
// recipient of the matched invoice, and with an empty name when there is neither.
template <class Row>
bool payerDiffers(const std::optional<apigen::BankMatchProposal>& proposal, const Row& row) {
  std::string recipient;
  if (proposal && proposal->RecipientName) {
    recipient = *proposal->RecipientName;
  } else {
    recipient = row.MatchedRecipientName.value_or(std::string());
  }
  return !bankstatement::SamePayer(row.CounterpartName.value_or(std::string()), recipient);
}

template <class Row>
apigen::BankTransaction mapBankTransaction(std::optional<apigen::BankMatchProposal> proposal, const Row& row) {
  // Worked out before the proposal is moved into the answer, since it reads the recipient from it.
  const bool differs = payerDiffers(proposal, row);
  return apigen::BankTransaction{
      .AmountCents = row.AmountCents,
      .Audit = frame::auditOf(row.CreatedAt, row.UpdatedAt, row.UpdatedByID),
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

// The single transaction as the API shows it, used for the plain read and after each state change.
// The open invoices are loaded only for an open credit; for other rows the empty list leads to no
// proposal.
problem::OrProblem<apigen::BankTransaction> API::bankTransactionItem(const Context& ctx, const std::string& id) {
  auto read = [this](const Context& c, const std::string& key) {
    return invoicestore::bankTransactionRow(c, srv_.Q.db(), key);
  };
  auto row_or = frame::getOrProblem(ctx, read, id, kBankTransactionNotFound);
  if (!row_or.ok()) return std::move(row_or).problem();
  auto& row = *row_or;
  std::vector<invoicestore::sql::ListOpenInvoicesForMatchingRow> open;
  if (openCredit(row)) {
    auto invoices = invoicestore::openInvoicesForMatching(ctx, srv_.Q.db());
    if (!invoices.ok()) return problem::Internal(invoices.error());
    open = std::move(*invoices);
  }
  return mapBankTransaction(bankProposalFor(open, row), row);
}

apigen::Reply API::ListBankTransactions(const Context& ctx, apigen::ListBankTransactionsRequestObject& request) {
  const frame::listWindow w = frame::windowOf(request.Params.Limit, request.Params.Offset);
  std::optional<std::string> state = request.Params.State;
  // An empty state in the query means no filter, the same as leaving it out; passed on as it is,
  // it would be an empty text to filter by.
  if (state && state->empty()) state.reset();
  auto rows = invoicestore::listBankTransactions(ctx, srv_.Q.db(), static_cast<int32_t>(w.Limit),
                                                 static_cast<int32_t>(w.Offset), state);
  if (!rows.ok()) return frame::answer(problem::Internal(rows.error()));
  // Counts with the same state filter as the rows, so the total belongs to the filtered list and
  // not to the page.
  auto total = invoicestore::countBankTransactions(ctx, srv_.Q.db(), state);
  if (!total.ok()) return frame::answer(problem::Internal(total.error()));
  std::vector<invoicestore::sql::ListOpenInvoicesForMatchingRow> open;
  // One query serves the whole page, and none is made when no row is an open credit.
  if (std::any_of(rows->begin(), rows->end(), [](const auto& r) { return openCredit(r); })) {
    auto invoices = invoicestore::openInvoicesForMatching(ctx, srv_.Q.db());
    if (!invoices.ok()) return frame::answer(problem::Internal(invoices.error()));
    open = std::move(*invoices);
  }
  frame::Page<apigen::BankTransaction> page{.Total = *total};
  for (const invoicestore::sql::ListBankTransactionsRow& r : *rows) {
    page.Items.push_back(mapBankTransaction(bankProposalFor(open, r), r));
  }
  return frame::pageReply<apigen::ListBankTransactions200JSONResponse>(std::move(page), w);
}

apigen::Reply API::GetBankTransaction(const Context& ctx, apigen::GetBankTransactionRequestObject& request) {
  problem::OrProblem<apigen::BankTransaction> item = bankTransactionItem(ctx, request.Id);
  if (!item.ok()) return frame::answer(item.problem());
  return frame::reply<apigen::GetBankTransaction200JSONResponse>(*item);
}

// ---------------------------------------------------------------------------
// State changes

namespace {

// The service's refusal, or the transaction as it reads afterwards.
template <class Response>
apigen::Reply afterChange(API& s, const Context& ctx, const Error& err, const std::string& id) {
  if (err) return frame::answer(problem::FromError(err));
  problem::OrProblem<apigen::BankTransaction> item = s.bankTransactionItem(ctx, id);
  if (!item.ok()) return frame::answer(item.problem());
  return frame::reply<Response>(*item);
}

}  // namespace

// The change itself and its rules belong to the invoice service; this handler passes on the ids
// and turns the outcome into a reply, as do the two below.
apigen::Reply API::MatchBankTransaction(const Context& ctx, apigen::MatchBankTransactionRequestObject& request) {
  const Error err = invoices().MatchBankTransaction(ctx, request.Id, request.Body.InvoiceId);
  return afterChange<apigen::MatchBankTransaction200JSONResponse>(*this, ctx, err, request.Id);
}

apigen::Reply API::DismissBankTransaction(const Context& ctx,
                                             apigen::DismissBankTransactionRequestObject& request) {
  const Error err = invoices().DismissBankTransaction(ctx, request.Id);
  return afterChange<apigen::DismissBankTransaction200JSONResponse>(*this, ctx, err, request.Id);
}

apigen::Reply API::ResetBankTransaction(const Context& ctx, apigen::ResetBankTransactionRequestObject& request) {
  const Error err = invoices().ResetBankTransaction(ctx, request.Id);
  return afterChange<apigen::ResetBankTransaction200JSONResponse>(*this, ctx, err, request.Id);
}

}  // namespace daze::invoicing
