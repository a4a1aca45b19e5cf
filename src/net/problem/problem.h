// Problem documents: the error answers of the API, the authentication
// middleware and the rate limiter, and the mapping of errors to them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "net/http/http.h"

namespace daze::problem {

// Figures of a conflict. Written as count, periodEnd, periodStart, each only
// when present.
struct Params {
  std::optional<int64_t> count;
  std::optional<std::string> period_end;    // "YYYY-MM-DD"
  std::optional<std::string> period_start;  // "YYYY-MM-DD"
};

// One problem of a template or theme, written as message, node.
struct RenderProblem {
  std::string message;
  std::string node;
};

struct Problem {
  std::string code;
  std::string detail;
  std::optional<Params> params;
  std::optional<std::vector<RenderProblem>> problems;
  int status = 0;
  std::string title;
  std::string type = "about:blank";
  // Seconds for a Retry-After header; not part of the document.
  std::optional<int64_t> retry_after;
};

// Codes, statuses and titles of every problem the server answers.
struct Kind {
  std::string_view code;
  int status;
  std::string_view title;
};
inline constexpr Kind kValidationFailed{"validation_failed", 400, "Validation failed"};
inline constexpr Kind kInvalidIdentifier{"validation_failed", 400, "Invalid identifier"};
inline constexpr Kind kBlocksOverlap{"blocks_overlap", 400, "Validation failed"};
inline constexpr Kind kUnauthorized{"unauthorized", 401, "Unauthorized"};
inline constexpr Kind kForbidden{"forbidden", 403, "Forbidden"};
inline constexpr Kind kReadOnly{"read_only", 403, "Read only"};
inline constexpr Kind kImportOnCopy{"import_on_copy", 403, "Imports unavailable"};
inline constexpr Kind kNotFound{"not_found", 404, "Not found"};
inline constexpr Kind kRequestTimeout{"request_timeout", 408, "Request timeout"};
inline constexpr Kind kConflict{"conflict", 409, "Conflict"};
inline constexpr Kind kConflictImmutable{"conflict_immutable", 409, "Conflict"};
inline constexpr Kind kDayClosed{"day_closed", 409, "Conflict"};
inline constexpr Kind kRequestsPending{"requests_pending", 409, "Conflict"};
inline constexpr Kind kAmbiguousIdentifier{"ambiguous_identifier", 409, "Ambiguous identifier"};
inline constexpr Kind kPayloadTooLarge{"payload_too_large", 413, "Payload too large"};
inline constexpr Kind kRenderInvalid{"render_invalid", 422, "Unprocessable Entity"};
inline constexpr Kind kRateLimited{"rate_limited", 429, "Too many requests"};
inline constexpr Kind kVoiceRateLimited{"voice_rate_limited", 429, "Too many requests"};
inline constexpr Kind kAIRateLimited{"ai_rate_limited", 429, "Too many requests"};
inline constexpr Kind kInternal{"internal_error", 500, "Internal server error"};
inline constexpr Kind kIdentifierResolution{"internal_error", 500, "Internal error"};
inline constexpr Kind kPdfRenderFailed{"pdf_render_failed", 500, "PDF rendering failed"};
inline constexpr Kind kNotImplemented{"not_implemented", 501, "Not implemented"};
inline constexpr Kind kControlPlaneUnconfigured{"control_plane_unconfigured", 501, "Backup instances unavailable"};
inline constexpr Kind kImporterUnconfigured{"importer_unconfigured", 501, "Import runs unavailable"};
inline constexpr Kind kAIProviderError{"ai_provider_error", 502, "AI provider error"};
inline constexpr Kind kRestoring{"restoring", 503, "Restoring"};
inline constexpr Kind kVoiceUnavailable{"voice_unavailable", 503, "Voice assistant unavailable"};
inline constexpr Kind kAIUnavailable{"ai_unavailable", 503, "AI unavailable"};
inline constexpr Kind kHolidayProviderUnavailable{"holiday_provider_unavailable", 503, "Holiday provider unavailable"};
inline constexpr Kind kBusy{"busy", 503, "Service busy"};
// The Retry-After of a "busy" answer.
inline constexpr int64_t kBusyRetryAfterSeconds = 5;

// The `type` of the read-only refusal: a page of the product's own site.
inline constexpr std::string_view kReadOnlyType = "https://daze.dev/problems/read-only";

// The detail of the restore gate's answer.
inline constexpr std::string_view kRestoringDetail = "this copy is still loading its backup";

// A problem of type "about:blank" without params or problems.
Problem Make(int status, std::string code, std::string title, std::string detail);
Problem Of(const Kind& kind, std::string detail);

Problem Validation(std::string detail);
Problem NotFound(std::string detail);
Problem Forbidden(std::string detail);
Problem Conflict(std::string detail);
Problem ConflictWith(std::string code, std::string detail, Params params);
// 500 "internal_error" with the error's public description as detail; logs
// the error once at ERROR "internal error" (at INFO "request canceled" or
// "client closed the connection" when the request was given up or its
// client left: no fault of the server; not at all for an answer the
// transport cut because its client stopped taking it, which the transport
// logged).
Problem Internal(const Error& err);
// The answers to work refused by a bound: a TooLarge payload (a document too
// large to print) 413 "payload_too_large" with its detail, ErrBusy 503
// "busy" with Retry-After; nothing for any other error.
std::optional<Problem> Bound(const Error& err);
// 500 "pdf_render_failed"; logs ERROR "pdf render failed". A print refused
// by a bound is answered by Bound instead and logs nothing; one whose
// request ended (its client left, the shutdown) is logged as Internal logs
// such a request, as no failure.
Problem PdfRender(const Error& err);
// 409 "day_closed" for a write into a settled day.
Problem SettledDay(const Error& err);
// Params of a period given as two calendar dates.
Params PeriodParams(std::string start, std::string end);

// The error-to-answer table. A domain tags its errors (a sentinel or a
// payload of its own) and exposes the entries that answer them as a static
// array; the process registers the whole table once before serving
// (assembly::RegisterTables joins every domain's part; a test binary that
// does not go through assembly registers its parts once), and the table is
// immutable after. The table tries the entries in the order of the parts and
// of their entries, ahead of the generic mapping below. An entry matches only
// errors its domain tagged, so entries of different domains never compete.
//
//   const problem::Entry kEntries[] = {
//       {[](const Error& e) { return Is(e, ErrMailNotIssued); },
//        [](const Error& e) { return problem::Conflict(e.message()); }},
//   };
//   const problem::Part table[] = {{"mailing", kEntries}, ...};
//   if (Error err = problem::Register(table)) ...;
struct Entry {
  bool (*Matches)(const Error& err) = nullptr;
  Problem (*Answer)(const Error& err) = nullptr;
};
// One domain's entries under its name.
struct Part {
  std::string_view Name;
  std::span<const Entry> Entries;
};
// Sets the whole table. Refused with an error naming what is wrong, leaving
// the table as it was: a second registration, a part named twice or given
// twice, an entry without both functions, an entry matcher that appears
// twice (the later one could never answer).
Error Register(std::span<const Part> table);
// The answer of the first entry matching `err`, else none (none before the
// table is registered). Takes no lock.
std::optional<Problem> Registered(const Error& err);
// Registered(err), else Internal(err): the answer of an operation whose
// only expected failures are tagged ones.
Problem FromTagged(const Error& err);

// The answers a write gives the database refusals it expects (first match
// wins, in the order of the members); a member left empty is not expected.
struct Said {
  const Kind* kind = nullptr;
  std::string_view detail;
};
struct WriteAnswers {
  std::string_view no_rows;  // 404 with this detail for ErrNoRows
  bool settled_day = false;  // a write into a settled day: SettledDay(err)
  Said exclusion;
  Said unique;
  Said foreign_key;
  Said check;
};
// The write's answer to `err` when it is one of the expected refusals.
std::optional<Problem> WriteRefusal(const Error& err, const WriteAnswers& answers);
// WriteRefusal(err, answers), else FromTagged(err): a failure that carries
// a registered payload (a numbering rule's, say) is answered by its entry.
Problem FromWrite(const Error& err, const WriteAnswers& answers);

// The generic mapping of service and database errors, after the registered
// entries (first match wins):
// work refused by a bound (Bound: 413 for TooLarge, 503 "busy" with
// Retry-After for a reached cap on concurrent calls),
// template/theme problem list, not found, immutable document, billing-chain
// conflicts, conflict, validation failed (also a text with a NUL character,
// which the database refuses to store), unique violation, foreign-key
// violation, settled day, check violation, else internal error.
Problem FromError(const Error& err);
// FromError for an operation that names what a missing row is: the
// registered entries, then ErrNoRows 404 with `no_rows` as detail, then the
// generic mapping.
Problem FromError(const Error& err, std::string_view no_rows);
// True for the four service sentinels (and what wraps them).
bool IsServiceError(const Error& err);
// The answer to a missing row: NotFound(detail) when `err` is or wraps
// ErrNoRows, else nullopt.
std::optional<Problem> NoRows(const Error& err, std::string detail);

// Database error tests. With a PostgreSQL error in the chain its SQLSTATE
// alone decides; errors of the database layer without one (those that wrap
// errors::ErrDatabase or a database client sentinel of base/core/errors.h) are
// tested by their text. Any other error is none of these.
std::optional<std::string> PgErrorCode(const Error& err);
bool IsUniqueViolation(const Error& err);
bool IsForeignKeyViolation(const Error& err);
bool IsCheckViolation(const Error& err);
bool IsExclusionViolation(const Error& err);
bool IsSettledDayViolation(const Error& err);

// Member orders of the encoded document.
enum class Order {
  kApi,   // code, detail, params, problems, status, title, type
  kAuth,  // type, title, status, detail, code (params and problems never written)
};

// The document as one JSON line with its line feed.
std::string Encode(const Problem& p, Order order = Order::kApi);

// Sets "Content-Type: application/problem+json" (and "Retry-After" when the
// problem has one), gives p.status and writes the document; returns the
// write error.
Error WriteProblem(http::ResponseWriter& w, const Problem& p, Order order = Order::kApi);

// The answer to a request that cannot be bound or decoded: 400 with the
// error's whole text. Logs nothing; the write error is dropped.
void WriteRequestValidationProblem(http::ResponseWriter& w, const Error& err);
// The answer to a failed operation or response write: Internal(err).
void WriteResponseInternalProblem(http::ResponseWriter& w, const Error& err);

}  // namespace daze::problem
