// Making problems, database errors told by SQLSTATE, the registered error table
// and the mapping of errors and write refusals to problems, and writing them as JSON.
#include "net/problem/problem.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/core/errors.h"
#include "base/core/text.h"
#include "base/errors/errors.h"
#include "base/json/writer.h"
#include "base/logging/logging.h"
#include "base/logsafe/logsafe.h"

namespace daze::problem {

namespace {

void LogError(std::string_view msg, const Error& err) { logging::Error(msg, {logging::Err(err)}); }

// Compares bytes as they are, so the caller lowers the haystack first and gives the needle in
// lower case.
bool ContainsFold(std::string_view haystack_lower, std::string_view needle) {
  return haystack_lower.find(needle) != std::string_view::npos;
}

// The error comes from the database layer and carries no SQLSTATE.
bool IsDriverError(const Error& err) {
  // These are the only errors whose text DbTest may search. Without this gate, any error whose
  // message happens to hold a word such as "check" would pass for a constraint violation.
  return Is(err, errors::ErrDatabase) || Is(err, ErrDbConnect) || Is(err, ErrTxClosed) ||
         Is(err, ErrTxCommitRollback);
}

// SQLSTATE test, else (for driver errors only) a test of the lower-cased text.
bool DbTest(const Error& err, std::string_view sqlstate, std::initializer_list<std::string_view> words) {
  if (!err) return false;
  // A SQLSTATE settles the question alone: once there is a code, a mismatch is false whatever the
  // message says.
  if (auto code = PgErrorCode(err)) return *code == sqlstate;
  // An empty word list means the violation is recognized by its SQLSTATE only, as
  // IsExclusionViolation does.
  if (words.size() == 0 || !IsDriverError(err)) return false;
  std::string text = ToLowerASCII(err.message());
  for (std::string_view w : words) {
    if (ContainsFold(text, w)) return true;
  }
  return false;
}

// The first "for YYYY-MM-DD to YYYY-MM-DD" in `s`: the two date texts.
std::optional<std::pair<std::string_view, std::string_view>> FindPeriod(std::string_view s) {
  // Tests the shape only, ten characters with dashes at offsets 4 and 7, so "2024-13-45" passes.
  // SettledDay parses the dates before it uses them.
  auto date_at = [&](size_t i) {
    if (i + 10 > s.size()) return false;
    for (size_t k = 0; k < 10; ++k) {
      char c = s[i + k];
      if (k == 4 || k == 7) {
        if (c != '-') return false;
      } else if (c < '0' || c > '9') {
        return false;
      }
    }
    return true;
  };
  // A "for " with no period after it is skipped and the search goes on one character later, so
  // earlier prose in the message does not hide the period.
  for (size_t i = s.find("for "); i != std::string_view::npos; i = s.find("for ", i + 1)) {
    size_t a = i + 4;
    // The order matters: date_at(a) proves that a + 10 lies within the text, and substr throws on
    // a start past the end. In "for 2024-03-01 to 2024-03-31" i is 0, a is 4, " to " starts at 14
    // and the second date at 18.
    if (!date_at(a) || s.substr(a + 10, 4) != " to " || !date_at(a + 14)) continue;
    // Both views point into `s`, so they are valid only as long as the text the caller passed.
    return std::make_pair(s.substr(a, 10), s.substr(a + 14, 10));
  }
  return std::nullopt;
}

// Writes the members in alphabetical order, within params too. Optional members are left out when
// unset rather than written as null. The caller opens and closes the enclosing object.
void WriteMembersApi(json::Writer& w, const Problem& p) {
  w.Field("code", p.code).Field("detail", p.detail);
  if (p.params) {
    w.Key("params").BeginObject();
    if (p.params->count) w.Field("count", *p.params->count);
    if (p.params->period_end) w.Field("periodEnd", *p.params->period_end);
    if (p.params->period_start) w.Field("periodStart", *p.params->period_start);
    w.EndObject();
  }
  if (p.problems) {
    w.Key("problems").BeginArray();
    for (const RenderProblem& rp : *p.problems) {
      w.BeginObject().Field("message", rp.message).Field("node", rp.node).EndObject();
    }
    w.EndArray();
  }
  w.Field("status", p.status).Field("title", p.title).Field("type", p.type);
}

}  // namespace

// Sets only the four basic members; params, problems and retry_after stay unset until a caller
// fills them in.
Problem Make(int status, std::string code, std::string title, std::string detail) {
  Problem p;
  p.status = status;
  p.code = std::move(code);
  p.title = std::move(title);
  p.detail = std::move(detail);
  return p;
}

Problem Of(const Kind& kind, std::string detail) {
  return Make(kind.status, std::string(kind.code), std::string(kind.title), std::move(detail));
}

Problem Validation(std::string detail) { return Of(kValidationFailed, std::move(detail)); }
Problem NotFound(std::string detail) { return Of(kNotFound, std::move(detail)); }
Problem Forbidden(std::string detail) { return Of(kForbidden, std::move(detail)); }
Problem Conflict(std::string detail) { return Of(kConflict, std::move(detail)); }

// The status and title are fixed to those of a conflict while the code is the caller's, so a
// client can tell this conflict from others and read its details from the params.
Problem ConflictWith(std::string code, std::string detail, Params params) {
  Problem p = Make(409, std::move(code), "Conflict", std::move(detail));
  p.params = std::move(params);
  return p;
}

namespace {

// A request given up (its client left, or the shutdown ended it) or an
// answer its client did not take is no fault of the server: logged as such,
// and true; false for any other error.
bool LoggedAsGivenUp(const Error& err) {
  // This branch is empty on purpose: it still reaches the true at the end, which keeps Internal
  // and PdfRender from logging the same event a second time as an error.
  if (Is(err, http::ErrClientStalled) || Is(err, http::ErrAnswerRefused)) {
    // The transport cut or refused the answer and logged it as it did.
  } else if (Is(err, ErrCanceled)) {
    logging::Info("request canceled", {logging::Err(err)});
  } else if (Is(err, http::ErrClientClosed)) {
    logging::Info("client closed the connection", {logging::Err(err)});
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Being given up changes only the logging; the returned problem is of the internal kind either
// way. Each call may log, so call it once per failure.
Problem Internal(const Error& err) {
  if (!LoggedAsGivenUp(err)) LogError("internal error", err);
  return Of(kInternal, logsafe::PublicDetail(err));
}

// Answers errors of a limit reached: input too large, or the server busy. Any other error gives
// nothing, so callers can go on with their own mapping.
std::optional<Problem> Bound(const Error& err) {
  if (const TooLarge* big = As<TooLarge>(err)) return Of(kPayloadTooLarge, big->detail);
  if (Is(err, ErrBusy)) {
    Problem p = Of(kBusy, err.message());
    // WriteProblem turns this into the Retry-After header; it is not part of the JSON body.
    p.retry_after = kBusyRetryAfterSeconds;
    return p;
  }
  return std::nullopt;
}

Problem PdfRender(const Error& err) {
  // Limits come first, so a busy or oversized render keeps its own status and is not logged as a
  // failed one.
  if (std::optional<Problem> p = Bound(err)) return std::move(*p);
  // A worker killed because its request ended failed no print.
  if (!LoggedAsGivenUp(err)) LogError("pdf render failed", err);
  return Of(kPdfRenderFailed, logsafe::PublicDetail(err));
}

Params PeriodParams(std::string start, std::string end) {
  Params p;
  p.period_start = std::move(start);
  p.period_end = std::move(end);
  return p;
}

// Takes the period from the database's message when it holds two real dates, else falls back to
// the general sentence. A message with "for 2024-03-01 to 2024-03-31" gives the detail "this day
// is settled in 2024-03-01 to 2024-03-31; ..." and the same dates as params.
Problem SettledDay(const Error& err) {
  if (const PgError* pg = As<PgError>(err)) {
    if (auto period = FindPeriod(pg->message)) {
      auto [start, end] = *period;
      // FindPeriod checked digits and dashes only; a month 13 fails here and leads to the
      // fallback.
      if (ParseDate(start) && ParseDate(end)) {
        return ConflictWith("day_closed",
                            fmt::format("this day is settled in {} to {}; reopen the month to change it", start, end),
                            PeriodParams(std::string(start), std::string(end)));
      }
    }
  }
  return Of(kDayClosed, "this day is settled; reopen the month to change it");
}

std::optional<std::string> PgErrorCode(const Error& err) {
  if (const PgError* pg = As<PgError>(err)) return pg->sqlstate;
  return std::nullopt;
}

// The words serve only driver errors that carry no SQLSTATE; see DbTest.
bool IsUniqueViolation(const Error& err) { return DbTest(err, "23505", {"unique", "duplicate key"}); }
bool IsForeignKeyViolation(const Error& err) { return DbTest(err, "23503", {"foreign key", "references"}); }
bool IsCheckViolation(const Error& err) { return DbTest(err, "23514", {"check"}); }
bool IsExclusionViolation(const Error& err) { return DbTest(err, "23P01", {}); }

// Told by the constraint's name, not by SQLSTATE, so an error without a PgError in it never
// matches.
bool IsSettledDayViolation(const Error& err) {
  const PgError* pg = As<PgError>(err);
  return pg && pg->constraint == "time_day_settled_ck";
}

bool IsServiceError(const Error& err) {
  return Is(err, errors::ErrNotFound) || Is(err, errors::ErrValidation) || Is(err, errors::ErrConflict) ||
         Is(err, errors::ErrImmutableDocument);
}

// Gives nothing for any other error, which leaves that error for the caller to map.
std::optional<Problem> NoRows(const Error& err, std::string detail) {
  if (!Is(err, ErrNoRows)) return std::nullopt;
  return NotFound(std::move(detail));
}

namespace {

// The registered entries in order; set once, never changed after.
std::atomic<const std::vector<Entry>*> table{nullptr};
// Serializes registrations only. Readers take no lock; they load the atomic pointer.
std::mutex registering;

// Checks the whole table before anything is published and returns the first defect found, or an
// empty error when there is none. It reads only its argument, so Register can call it without the
// lock.
Error checked(std::span<const Part> parts) {
  std::set<std::string_view> names;
  // Keyed by the address of the first entry, which catches one array listed under two names. Empty
  // parts are left out, since their data pointers identify nothing and could be equal.
  std::set<const Entry*> arrays;
  // Keyed by function pointer across all parts. Lookup stops at the first match, so a second entry
  // with the same matcher could never answer.
  std::map<bool (*)(const Error&), std::string_view> matchers;
  for (const Part& part : parts) {
    if (part.Name.empty()) return Error::New("problem: a part of the error table has no name");
    if (!names.insert(part.Name).second) {
      return Error::New("problem: the error table names the part " + std::string(part.Name) + " twice");
    }
    if (!part.Entries.empty() && !arrays.insert(part.Entries.data()).second) {
      return Error::New("problem: the entries of the part " + std::string(part.Name) +
                        " are in the error table already");
    }
    for (size_t i = 0; i < part.Entries.size(); ++i) {
      const Entry& e = part.Entries[i];
      // The position in messages counts from zero: the third entry of a part "x" is "x[2]".
      const std::string at = std::string(part.Name) + "[" + std::to_string(i) + "]";
      if (e.Matches == nullptr || e.Answer == nullptr) {
        return Error::New("problem: the error table's entry " + at + " lacks its matcher or its answer");
      }
      auto [it, fresh] = matchers.emplace(e.Matches, part.Name);
      if (!fresh) {
        return Error::New("problem: the error table's entry " + at + " matches as an entry of " +
                          std::string(it->second) + " does");
      }
    }
  }
  return {};
}

}  // namespace

Error Register(std::span<const Part> parts) {
  if (Error err = checked(parts)) return err;
  std::lock_guard lock(registering);
  // Tested under the lock, so of two concurrent calls one registers and the other gets the error.
  if (table.load(std::memory_order_acquire) != nullptr) {
    return Error::New("problem: the error table is registered already");
  }
  auto* entries = new std::vector<Entry>();  // lives as long as the process
  // Copies the entries, so the caller's arrays need not outlive the call. The order of parts, then
  // of entries within a part, becomes the order of matching.
  for (const Part& part : parts) entries->insert(entries->end(), part.Entries.begin(), part.Entries.end());
  // Published only once filled: the release here pairs with the acquire in Registered, so a reader
  // sees either no table or the complete one.
  table.store(entries, std::memory_order_release);
  return {};
}

// The first matching entry answers. No error, no table yet and no match all give nothing, and
// matchers are never called with an empty error.
std::optional<Problem> Registered(const Error& err) {
  if (!err) return std::nullopt;
  const std::vector<Entry>* entries = table.load(std::memory_order_acquire);
  if (entries == nullptr) return std::nullopt;
  for (const Entry& e : *entries) {
    if (e.Matches(err)) return e.Answer(err);
  }
  return std::nullopt;
}

// Knows only the registered table; whatever that does not match becomes an internal problem,
// without the general mapping of FromError.
Problem FromTagged(const Error& err) {
  if (std::optional<Problem> p = Registered(err)) return std::move(*p);
  return Internal(err);
}

// Answers only the refusals the caller described: an empty no_rows, a false settled_day or a null
// kind turns that case off, and the error passes on.
std::optional<Problem> WriteRefusal(const Error& err, const WriteAnswers& answers) {
  if (!answers.no_rows.empty() && Is(err, ErrNoRows)) return NotFound(std::string(answers.no_rows));
  // Goes before the check test below, which could otherwise claim the same error with its less
  // specific answer.
  if (answers.settled_day && IsSettledDayViolation(err)) return SettledDay(err);
  const std::pair<bool (*)(const Error&), const problem::Said*> tests[] = {
      {IsExclusionViolation, &answers.exclusion},
      {IsUniqueViolation, &answers.unique},
      {IsForeignKeyViolation, &answers.foreign_key},
      {IsCheckViolation, &answers.check},
  };
  for (const auto& [test, said] : tests) {
    // With SQLSTATE 23505 and a kind set for unique, the answer is that kind with its detail. With
    // no kind set, nothing is returned and FromWrite hands the error to FromTagged.
    if (said->kind != nullptr && test(err)) return Of(*said->kind, std::string(said->detail));
  }
  return std::nullopt;
}

Problem FromWrite(const Error& err, const WriteAnswers& answers) {
  if (std::optional<Problem> p = WriteRefusal(err, answers)) return std::move(*p);
  return FromTagged(err);
}

// A registered entry wins over the no-rows answer, so `no_rows` is used only when the table does
// not claim the error.
Problem FromError(const Error& err, std::string_view no_rows) {
  if (std::optional<Problem> p = Registered(err)) return std::move(*p);
  if (Is(err, ErrNoRows)) return NotFound(std::string(no_rows));
  return FromError(err);
}

// Goes from the specific to the general, and the first match answers: registered entries, limits,
// service errors, database violations, then internal. Moving a test can change the answer for
// errors that match several.
Problem FromError(const Error& err) {
  if (std::optional<Problem> p = Registered(err)) return std::move(*p);
  if (std::optional<Problem> p = Bound(err)) return std::move(*p);
  if (const errors::ProblemsError* pe = As<errors::ProblemsError>(err)) {
    Problem p = Of(kRenderInvalid, pe->Text());
    p.problems.emplace();
    // Copies each render problem, so the answer does not depend on the error's lifetime.
    for (const errors::RenderProblem& rp : pe->problems) p.problems->push_back({rp.msg, rp.node});
    return p;
  }
  if (Is(err, errors::ErrNotFound)) return NotFound("resource not found");
  if (Is(err, errors::ErrImmutableDocument)) return Of(kConflictImmutable, "document is immutable");
  // These conflicts tell the client their own message. They are tested before ErrConflict so that
  // its generic sentence cannot replace it.
  if (Is(err, errors::ErrLaterInvoiceIssued) || Is(err, errors::ErrNotOutstanding) ||
      Is(err, errors::ErrInvoiceReferenced)) {
    std::string_view text = err.message();
    constexpr std::string_view kPrefix = "conflict: ";
    // The title already says conflict, so "conflict: x" is answered as "x"; a message without the
    // prefix stays whole.
    if (text.starts_with(kPrefix)) text.remove_prefix(kPrefix.size());
    return Conflict(std::string(text));
  }
  if (Is(err, errors::ErrConflict)) return Conflict("operation conflicts with current state");
  if (Is(err, errors::ErrValidation) || Is(err, ErrNULInText)) return Validation(err.message());
  if (IsUniqueViolation(err)) return Conflict("unique constraint violated");
  if (IsForeignKeyViolation(err)) return Validation("a referenced record does not exist");
  // Precedes the check test for the same reason as in WriteRefusal.
  if (IsSettledDayViolation(err)) return SettledDay(err);
  if (IsCheckViolation(err)) return Conflict("the stored record does not admit these values");
  return Internal(err);
}

// Only the API order carries params and problems; the other writes just the five basic members,
// type first. Either way the body ends in a newline.
std::string Encode(const Problem& p, Order order) {
  std::string out;
  out.reserve(128 + p.detail.size());
  json::Writer w(&out);
  w.BeginObject();
  if (order == Order::kApi) {
    WriteMembersApi(w, p);
  } else {
    w.Field("type", p.type).Field("title", p.title).Field("status", p.status).Field("detail", p.detail);
    w.Field("code", p.code);
  }
  w.EndObject();
  out.push_back('\n');
  return out;
}

// Headers are set before WriteHeader, which sends them with the status, and the body follows. The
// returned error is that of the body's write.
Error WriteProblem(http::ResponseWriter& w, const Problem& p, Order order) {
  w.header().Set("Content-Type", "application/problem+json");
  if (p.retry_after) w.header().Set("Retry-After", std::to_string(*p.retry_after));
  w.WriteHeader(p.status);
  return w.Write(Encode(p, order));
}

// Puts the error's own message into the detail, so the client reads it as it is.
void WriteRequestValidationProblem(http::ResponseWriter& w, const Error& err) {
  (void)WriteProblem(w, Validation(err.message()));
}

// Goes through Internal, so the error is logged here and the client gets only the public detail.
void WriteResponseInternalProblem(http::ResponseWriter& w, const Error& err) {
  (void)WriteProblem(w, Internal(err));
}


}  // namespace daze::problem
