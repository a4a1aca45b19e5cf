// Tests of problem documents: byte-exact JSON, the kinds table, errors mapped through
// wrapped sentinels, busy answers, internal problems logged once, real PostgreSQL errors.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "base/core/errors.h"
#include "base/errors/errors.h"
#include "base/logging/logging.h"
#include "net/problem/problem.h"
#include "testlib/pgtest.h"

namespace daze::problem {
namespace {

// Pins the answers clients get: how a Problem is encoded and written, and which status, code and
// detail an Error turns into. Most tests are tables in which an Error, built by hand or taken by
// RunPg from a live PostgreSQL failure, goes through one of the mapping functions and is compared
// with the expected text. LogCapture takes over the process-wide log writer for a scope, so tests
// can tell logged failures from expected refusals. An error table is registered once before the
// tests run and stays in force for all of them; its entries match tagged errors, so untagged ones
// reach the generic mapping.
TEST(Problem, DocumentsAreByteExact) {
  Problem plain = Of(kNotFound, "");
  // The detail mixes characters that are escaped in the output (<, >, & and U+2028) with é, which
  // stays as plain UTF-8.
  Problem full = ConflictWith("requests_pending", "a<b & c>d \u2028 é", Params{.count = 3, .period_end = "2026-01-31",
                                                                            .period_start = "2026-01-01"});
  // The second entry has no node; it is still written, as "node":"".
  full.problems = std::vector<RenderProblem>{{"bad \"x\"", "n1"}, {"no place", ""}};
  Problem empty_list = Of(kRenderInvalid, "template is invalid: ");
  // A list that is present but empty is written as "problems":[], while one that was never set
  // leaves the key out, as in `plain`.
  empty_list.problems.emplace();
  Problem only_start = Of(kBlocksOverlap, "x");
  // Unset params are left out one by one: with just the start set, neither count nor periodEnd
  // appears.
  only_start.params = Params{.period_start = "2026-02-03"};
  Problem read_only = Of(kReadOnly, "this instance serves a snapshot and accepts no writes");
  read_only.type = "https://example.invalid/problems/read-only";

  struct Case {
    Problem p;
    // kApi writes the keys in alphabetical order. kAuth writes type, title, status, detail, code
    // and leaves out params and problems, as the second use of `full` shows.
    Order order;
    const char* want;
  } cases[] = {
      {plain, Order::kApi, R"({"code":"not_found","detail":"","status":404,"title":"Not found","type":"about:blank"})"},
      {full, Order::kApi,
       R"({"code":"requests_pending","detail":"a\u003cb \u0026 c\u003ed \u2028 é","params":{"count":3,)"
       R"("periodEnd":"2026-01-31","periodStart":"2026-01-01"},"problems":[{"message":"bad \"x\"","node":"n1"},)"
       R"({"message":"no place","node":""}],"status":409,"title":"Conflict","type":"about:blank"})"},
      {empty_list, Order::kApi,
       R"({"code":"render_invalid","detail":"template is invalid: ","problems":[],"status":422,)"
       R"("title":"Unprocessable Entity","type":"about:blank"})"},
      {only_start, Order::kApi,
       R"({"code":"blocks_overlap","detail":"x","params":{"periodStart":"2026-02-03"},"status":400,)"
       R"("title":"Validation failed","type":"about:blank"})"},
      {read_only, Order::kApi,
       R"({"code":"read_only","detail":"this instance serves a snapshot and accepts no writes","status":403,)"
       R"("title":"Read only","type":"https://example.invalid/problems/read-only"})"},
      {Of(kUnauthorized, "missing or malformed bearer token"), Order::kAuth,
       R"({"type":"about:blank","title":"Unauthorized","status":401,"detail":"missing or malformed bearer token",)"
       R"("code":"unauthorized"})"},
      {full, Order::kAuth,
       R"({"type":"about:blank","title":"Conflict","status":409,"detail":"a\u003cb \u0026 c\u003ed \u2028 é",)"
       R"("code":"requests_pending"})"},
  };
  for (const auto& c : cases) {
    // The encoded document ends with one line feed, which the raw strings above do not hold.
    EXPECT_EQ(Encode(c.p, c.order), std::string(c.want) + "\n");
    http::Recorder rec;
    // Set before the write to show that the problem's own content type replaces an earlier one,
    // where appending would leave two values, and that unrelated headers survive.
    rec.header().Set("Content-Type", "text/plain; charset=utf-8");
    rec.header().Set("X-Contract", "abc");
    // The result is an Error, which is false when the write succeeded.
    ASSERT_FALSE(WriteProblem(rec, c.p, c.order));
    EXPECT_EQ(rec.response().status, c.p.status);
    EXPECT_EQ(rec.response().headers.Get("Content-Type"), "application/problem+json");
    EXPECT_EQ(rec.response().headers.Values("Content-Type").size(), 1u);
    EXPECT_EQ(rec.response().headers.Get("X-Contract"), "abc");
    EXPECT_EQ(rec.response().body, std::string(c.want) + "\n");
  }
}

TEST(Problem, KindsTable) {
  struct Case {
    // A kind is more than its code: kValidationFailed and kInvalidIdentifier share
    // "validation_failed" and differ by title, as kInternal and kIdentifierResolution do with
    // "internal_error". Hence the table checks the full triple.
    Kind k;
    const char* code;
    int status;
    const char* title;
  } cases[] = {
      {kValidationFailed, "validation_failed", 400, "Validation failed"},
      {kInvalidIdentifier, "validation_failed", 400, "Invalid identifier"},
      {kUnauthorized, "unauthorized", 401, "Unauthorized"},
      {kForbidden, "forbidden", 403, "Forbidden"},
      {kReadOnly, "read_only", 403, "Read only"},
      {kImportOnCopy, "import_on_copy", 403, "Imports unavailable"},
      {kNotFound, "not_found", 404, "Not found"},
      {kRequestTimeout, "request_timeout", 408, "Request timeout"},
      {kConflict, "conflict", 409, "Conflict"},
      {kConflictImmutable, "conflict_immutable", 409, "Conflict"},
      {kAmbiguousIdentifier, "ambiguous_identifier", 409, "Ambiguous identifier"},
      {kPayloadTooLarge, "payload_too_large", 413, "Payload too large"},
      {kRenderInvalid, "render_invalid", 422, "Unprocessable Entity"},
      {kRateLimited, "rate_limited", 429, "Too many requests"},
      {kVoiceRateLimited, "voice_rate_limited", 429, "Too many requests"},
      {kAIRateLimited, "ai_rate_limited", 429, "Too many requests"},
      {kInternal, "internal_error", 500, "Internal server error"},
      {kIdentifierResolution, "internal_error", 500, "Internal error"},
      {kPdfRenderFailed, "pdf_render_failed", 500, "PDF rendering failed"},
      {kControlPlaneUnconfigured, "control_plane_unconfigured", 501, "Backup instances unavailable"},
      {kImporterUnconfigured, "importer_unconfigured", 501, "Import runs unavailable"},
      {kRestoring, "restoring", 503, "Restoring"},
      {kVoiceUnavailable, "voice_unavailable", 503, "Voice assistant unavailable"},
      {kAIUnavailable, "ai_unavailable", 503, "AI unavailable"},
      {kHolidayProviderUnavailable, "holiday_provider_unavailable", 503, "Holiday provider unavailable"},
  };
  for (const auto& c : cases) {
    Problem p = Of(c.k, "d");
    EXPECT_EQ(p.code, c.code);
    EXPECT_EQ(p.status, c.status);
    EXPECT_EQ(p.title, c.title);
    EXPECT_EQ(p.type, "about:blank");
  }
}

// Captures the ERROR records of internal errors.
struct LogCapture {
  std::vector<std::string> records;  // whole lines
  LogCapture() {
    // The writer holds a pointer to this object, so the capture must stay in place until its
    // destructor has run.
    logging::SetWriter([this](std::string_view line) { records.emplace_back(line); });
  }
  // Resets the writer to null instead of restoring an earlier one, so two captures must not
  // overlap: the end of the inner one would silence the outer.
  ~LogCapture() { logging::SetWriter(nullptr); }
};

TEST(Problem, FromErrorOrderWithWrappedSentinels) {
  using namespace errors;
  Error problems = NewProblemsError({"template", {{"n1", "unknown field \"x\""}, {"", "no body"}}});
  // A PostgreSQL error is classified by its SQLSTATE: 23505 is a unique violation, 23514 a check
  // violation and 23503 a foreign key violation.
  Error unique = NewPgError({.sqlstate = "23505", .message = "duplicate key value", .constraint = "c_uq"});
  Error check = NewPgError({.sqlstate = "23514", .message = "new row violates check", .table = "t"});
  Error fk = NewPgError({.sqlstate = "23503", .message = "insert violates foreign key"});
  // The message holds the word "unique", but the SQLSTATE 22001 is a data exception, so the answer
  // has to be an internal error.
  Error pg_other = NewPgError({.sqlstate = "22001", .message = "unique words in text"});
  // The constraint name marks a settled day, and the two dates in the message become the period of
  // the answer.
  Error settled = NewPgError({.sqlstate = "23514",
                              .message = "day 2026-03-04 is settled for 2026-03-01 to 2026-03-31",
                              .constraint = "time_day_settled_ck"});
  // Another SQLSTATE with the same constraint name is still a settled day; without dates in the
  // message the answer names no period.
  Error settled_no_period = NewPgError({.sqlstate = "P0001", .message = "day is settled", .constraint = "time_day_settled_ck"});
  // 30 February is no real date, so the period is dropped and the general wording is used.
  Error settled_bad_date = NewPgError({.sqlstate = "23514", .message = "settled for 2026-02-30 to 2026-03-31",
                                       .constraint = "time_day_settled_ck"});

  // Covers which test wins when several could match. An error that wraps both ErrValidation and a
  // unique violation is a validation failure. Driver text such as "Duplicate KEY value" is
  // searched, whatever its case, when the error wraps ErrDatabase; the same words in a plain error
  // stay internal.
  struct Case {
    std::string name;
    Error err;
    int status;
    // The detail does not always carry the error's text: not found, immutable and the generic
    // conflict give fixed wording, while validation and busy pass the message on. The billing
    // chain sentinels drop their "conflict: " prefix when bare and keep the full message when
    // wrapped.
    std::string code, detail;
    // True for internal errors, which must write one record. An empty `detail` then means that the
    // exact text is not checked.
    bool logged = false;
  } cases[] = {
      {"problem list", Wrap(problems, "save template"), 422, "render_invalid",
       "template is invalid: n1: unknown field \"x\"; no body"},
      {"not found", Wrap(Detailf(ErrNotFound, "project {}", 7), "load"), 404, "not_found", "resource not found"},
      {"immutable", Wrap(ErrImmutableDocument, "patch"), 409, "conflict_immutable", "document is immutable"},
      {"billing chain", ErrLaterInvoiceIssued, 409, "conflict", "a later invoice in this billing chain is already issued"},
      {"outstanding", ErrNotOutstanding, 409, "conflict", "only an outstanding invoice can be cancelled"},
      {"referenced", ErrInvoiceReferenced, 409, "conflict", "invoice is referenced by other invoices or records"},
      {"billing chain wrapped", Wrap(ErrNotOutstanding, "cancel"), 409, "conflict",
       "cancel: conflict: only an outstanding invoice can be cancelled"},
      {"conflict", WithDetail(ErrConflict, "row changed"), 409, "conflict", "operation conflicts with current state"},
      {"validation", WithDetail(ErrValidation, "name <required>"), 400, "validation_failed",
       "validation failed: name <required>"},
      {"validation before unique", Error::Wrapping("validation failed: dup", {ErrValidation, unique}), 400,
       "validation_failed", "validation failed: dup"},
      {"text with NUL", Error::Wrapping("parameter $2 of X: text cannot hold a NUL character", {ErrNULInText}), 400,
       "validation_failed", "parameter $2 of X: text cannot hold a NUL character"},
      {"unique", Wrap(unique, "insert company"), 409, "conflict", "unique constraint violated"},
      {"foreign key", fk, 400, "validation_failed", "a referenced record does not exist"},
      {"settled day", Wrap(settled, "update time day"), 409, "day_closed",
       "this day is settled in 2026-03-01 to 2026-03-31; reopen the month to change it"},
      {"settled without period", settled_no_period, 409, "day_closed",
       "this day is settled; reopen the month to change it"},
      {"settled bad date", settled_bad_date, 409, "day_closed", "this day is settled; reopen the month to change it"},
      {"check", check, 409, "conflict", "the stored record does not admit these values"},
      {"pg code decides", pg_other, 500, "internal_error", "db_data_exception: sqlstate=22001", true},
      {"driver text unique", Wrap(Error::Wrapping("ERROR: Duplicate KEY value", {ErrDatabase}), "q"), 409, "conflict",
       "unique constraint violated"},
      {"driver text check", Error::Wrapping("violates CHECK rule", {ErrDatabase}), 409, "conflict",
       "the stored record does not admit these values"},
      {"driver text references", Error::Wrapping("x references y", {ErrDatabase}), 400, "validation_failed",
       "a referenced record does not exist"},
      {"plain text is not classified", Error::New("blob: checksum mismatch"), 500, "internal_error", "", true},
      {"plain duplicate key text", Error::New("duplicate key in map"), 500, "internal_error", "", true},
      {"no rows is internal here", Wrap(ErrNoRows, "get"), 500, "internal_error", "", true},
      {"busy", Wrap(Error::Wrapping("model calls: too many calls in progress", {ErrBusy}), "llm"), 503, "busy",
       "llm: model calls: too many calls in progress"},
  };
  for (auto& c : cases) {
    // A new capture for each case, so that the record count starts at zero.
    LogCapture logs;
    Problem p = FromError(c.err);
    EXPECT_EQ(p.status, c.status) << c.name;
    EXPECT_EQ(p.code, c.code) << c.name;
    if (!c.logged) {
      EXPECT_EQ(p.detail, c.detail) << c.name;
    }
    // Expected refusals must leave the log empty; an internal error is written once and not again
    // by an inner helper.
    EXPECT_EQ(logs.records.size(), c.logged ? 1u : 0u) << c.name;
    if (c.logged) {
      EXPECT_NE(logs.records[0].find("level=ERROR msg=\"internal error\" error.class="), std::string::npos)
          << logs.records[0];
      EXPECT_EQ(p.title, "Internal server error");
      // The caller must not see the raw message of an internal error, which may quote stored data;
      // the detail is built from the error's class instead.
      EXPECT_EQ(p.detail.find(c.err.message()), std::string::npos) << "raw text leaked: " << p.detail;
      if (!c.detail.empty()) {
        EXPECT_EQ(p.detail, c.detail) << c.name;
      }
    }
  }
  // Next to the joined detail, the answer carries the entries as a list in their original order,
  // so a client can place each message at its node.
  Problem list = FromError(problems);
  ASSERT_TRUE(list.problems.has_value());
  ASSERT_EQ(list.problems->size(), 2u);
  EXPECT_EQ((*list.problems)[0].message, "unknown field \"x\"");
  EXPECT_EQ((*list.problems)[0].node, "n1");
  EXPECT_EQ((*list.problems)[1].node, "");
  Problem settled_p = FromError(settled);
  ASSERT_TRUE(settled_p.params.has_value());
  // Encode without an order gives the same key order as kApi. The period appears twice: in the
  // sentence, and as params that a client can read without parsing text.
  EXPECT_EQ(Encode(settled_p),
            R"({"code":"day_closed","detail":"this day is settled in 2026-03-01 to 2026-03-31; reopen the month to )"
            R"(change it","params":{"periodEnd":"2026-03-31","periodStart":"2026-03-01"},"status":409,)"
            R"("title":"Conflict","type":"about:blank"})"
            "\n");
  // Params are absent altogether here, not present with empty dates.
  EXPECT_FALSE(FromError(settled_no_period).params.has_value());
}

// A busy answer says when to come back; the header is no part of the
// document.
TEST(Problem, BusyCarriesRetryAfter) {
  Problem p = FromError(Error::Wrapping("mail connection tests: too many calls in progress", {ErrBusy}));
  // The delay is kept on the Problem beside the document's fields; WriteProblem turns it into the
  // header.
  EXPECT_EQ(p.retry_after, kBusyRetryAfterSeconds);
  http::Recorder rec;
  ASSERT_FALSE(WriteProblem(rec, p));
  EXPECT_EQ(rec.response().status, 503);
  // The value is a plain number of seconds, the delay form of Retry-After.
  EXPECT_EQ(rec.response().headers.Get("Retry-After"), "5");
  EXPECT_EQ(rec.response().body,
            R"({"code":"busy","detail":"mail connection tests: too many calls in progress","status":503,)"
            R"("title":"Service busy","type":"about:blank"})"
            "\n");
  http::Recorder plain;
  ASSERT_FALSE(WriteProblem(plain, NotFound("x")));
  // Get returns an empty string for a header that is not set, so an ordinary problem sends no
  // Retry-After.
  EXPECT_EQ(plain.response().headers.Get("Retry-After"), "");
}

// A print refused by a bound is no render failure: too large is 413 with the
// bound's own words, busy 503 with Retry-After, and neither is logged.
TEST(Problem, PrintsRefusedByABoundAreNoRenderFailures) {
  LogCapture logs;
  const std::string big = "the document is too large to print: it holds 2 bytes of text, at most 1 are printed "
                          "(print.max_text_bytes)";
  // The print path and the general mapping must agree. Both leave out the wrapping text "template
  // service: print" and show the bound's own sentence.
  for (Problem p : {PdfRender(Wrap(NewTooLarge(big), "template service: print")),
                    FromError(Wrap(NewTooLarge(big), "template service: print"))}) {
    EXPECT_EQ(p.status, 413);
    EXPECT_EQ(p.code, "payload_too_large");
    EXPECT_EQ(p.title, "Payload too large");
    EXPECT_EQ(p.detail, big);
    // Unlike the busy answer below, a document over the limit gets no time to come back.
    EXPECT_FALSE(p.retry_after.has_value());
  }
  Problem busy = PdfRender(Wrap(Error::Wrapping("every print worker is busy", {ErrBusy}), "typst: compile"));
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.code, "busy");
  // Here the wrapping text stays: the detail is the whole message, "typst: compile: " included.
  EXPECT_EQ(busy.detail, "typst: compile: every print worker is busy");
  EXPECT_EQ(busy.retry_after, kBusyRetryAfterSeconds);
  // The capture spans the whole test, so this covers the three answers above together.
  EXPECT_TRUE(logs.records.empty());
}

TEST(Problem, ServiceErrorsAndNoRows) {
  using namespace errors;
  // The sentinel is found through the wrapping, so context added on the way up does not change the
  // verdict.
  EXPECT_TRUE(IsServiceError(Wrap(ErrNotFound, "x")));
  // An error with an empty problem list still counts; its message then ends right after "theme is
  // invalid: ".
  EXPECT_TRUE(IsServiceError(NewProblemsError({"theme", {}})));
  EXPECT_TRUE(IsServiceError(ErrLaterInvoiceIssued));
  // A bare database error is no service error, even when FromError would answer it with a 409.
  EXPECT_FALSE(IsServiceError(NewPgError({.sqlstate = "23505"})));
  // A default-built Error means no error and must be false here, as in IsUniqueViolation below.
  EXPECT_FALSE(IsServiceError(Error()));
  EXPECT_EQ(NewProblemsError({"theme", {}}).message(), "theme is invalid: ");
  EXPECT_EQ(ErrLaterInvoiceIssued.message(), "conflict: a later invoice in this billing chain is already issued");

  // NoRows answers the one case of a missing row, with the caller's wording, and gives an empty
  // optional for other errors so that the caller can go on to its general mapping.
  auto nr = NoRows(Wrap(ErrNoRows, "get company"), "company not found");
  ASSERT_TRUE(nr.has_value());
  EXPECT_EQ(nr->status, 404);
  EXPECT_EQ(nr->detail, "company not found");
  EXPECT_FALSE(NoRows(Error::New("other"), "x").has_value());
  EXPECT_FALSE(IsUniqueViolation(Error()));
  EXPECT_TRUE(IsExclusionViolation(NewPgError({.sqlstate = "23P01"})));
  // Text is no evidence for an exclusion violation; it takes the SQLSTATE 23P01. Unique violations
  // differ: driver text is enough for those.
  EXPECT_FALSE(IsExclusionViolation(Error::Wrapping("exclusion", {ErrDatabase})));
}

TEST(Problem, InternalProblemLogsOnceWithPublicDetail) {
  LogCapture logs;
  // The message quotes a stored value. The public detail below is put together from the wrapping
  // text, the class, the SQLSTATE, the table and the column, and leaves the message out.
  Error err = Wrap(NewPgError({.sqlstate = "23502", .message = "secret value 'hunter2'", .table = "employee",
                               .column = "name"}),
                   "create employee");
  http::Recorder rec;
  WriteResponseInternalProblem(rec, err);
  // An ASSERT, because the next line reads records[0], which must exist.
  ASSERT_EQ(logs.records.size(), 1u);
  EXPECT_NE(logs.records[0].find("level=ERROR msg=\"internal error\" error.class=db_not_null_violation"),
            std::string::npos)
      << logs.records[0];
  EXPECT_EQ(rec.response().status, 500);
  EXPECT_EQ(rec.response().body,
            R"({"code":"internal_error","detail":"create employee: db_not_null_violation: sqlstate=23502: )"
            R"(table=employee: column=name","status":500,"title":"Internal server error","type":"about:blank"})"
            "\n");
  Problem pdf = PdfRender(Error::New("worker crashed"));
  // The capture lives for the whole test, so the counts add up: one record from the response above
  // and one from this failed print.
  ASSERT_EQ(logs.records.size(), 2u);
  EXPECT_NE(logs.records[1].find("msg=\"pdf render failed\""), std::string::npos);
  EXPECT_EQ(pdf.code, "pdf_render_failed");
  // A worker killed because its request ended: no failure of the print.
  for (const Error& ended : {ErrCanceled, http::ErrClientClosed}) {
    // The print was cut short by its own request. The answer keeps the code pdf_render_failed, but
    // the log entry falls to INFO, so a client that leaves does not look like a broken worker.
    Problem given_up = PdfRender(Wrap(Error::Wrapping("signal: killed: " + ended.message(), {ended}), "typst: compile"));
    EXPECT_EQ(given_up.code, "pdf_render_failed");
  }
  // Two more records from the loop, in its order: index 2 for the canceled request and index 3 for
  // the closed connection.
  ASSERT_EQ(logs.records.size(), 4u);
  EXPECT_NE(logs.records[2].find("level=INFO msg=\"request canceled\""), std::string::npos) << logs.records[2];
  EXPECT_NE(logs.records[3].find("level=INFO msg=\"client closed the connection\""), std::string::npos)
      << logs.records[3];

  http::Recorder bad;
  WriteRequestValidationProblem(bad, Error::New("can't decode JSON body: unexpected end of JSON input"));
  // Still four: a request that fails validation is the client's matter and writes no record.
  EXPECT_EQ(logs.records.size(), 4u);
  EXPECT_EQ(bad.response().status, 400);
  EXPECT_EQ(bad.response().body,
            R"({"code":"validation_failed","detail":"can't decode JSON body: unexpected end of JSON input",)"
            R"("status":400,"title":"Validation failed","type":"about:blank"})"
            "\n");
}

// Runs a statement on a real server and returns its failure as the database
// layer reports it: an error with the server's fields as payload.
Error RunPg(PGconn* c, const char* sql) {
  // PQexec takes several statements separated by semicolons and runs them as one transaction, so a
  // failing statement in the schema script below leaves none of it behind.
  PGresult* r = PQexec(c, sql);
  // Stays empty, and so false, when the statement succeeds; callers test it that way.
  Error out;
  if (PQresultStatus(r) == PGRES_FATAL_ERROR) {
    auto field = [&](int code) {
      // libpq returns null for a field the server did not send, and building a std::string from
      // null is undefined. Such fields become empty strings.
      const char* v = PQresultErrorField(r, code);
      return std::string(v ? v : "");
    };
    // The values are copied into strings before PQclear, which frees the memory the field pointers
    // refer to.
    out = NewPgError({.severity = field(PG_DIAG_SEVERITY),
                      .sqlstate = field(PG_DIAG_SQLSTATE),
                      .message = field(PG_DIAG_MESSAGE_PRIMARY),
                      .detail = field(PG_DIAG_MESSAGE_DETAIL),
                      .table = field(PG_DIAG_TABLE_NAME),
                      .column = field(PG_DIAG_COLUMN_NAME),
                      .constraint = field(PG_DIAG_CONSTRAINT_NAME)});
  }
  PQclear(r);
  return out;
}

TEST(Problem, RealPostgresErrors) {
  auto db = pgtest::Fresh();
  ASSERT_TRUE(db.ok()) << db.error().message();
  PGconn* c = PQconnectdb((*db)->Dsn().c_str());
  ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
  // Sets up two roads to a settled day. The check on time_day fails with the server's own message,
  // which names no period; the trigger on time_entry raises an error under the same constraint
  // name with the period in its text. The inserted parent and child are the rows that later
  // statements collide with or refer to.
  ASSERT_FALSE(RunPg(c, R"(
    create table parent (id int primary key);
    create table child (id int primary key, parent_id int references parent(id), qty int check (qty >= 0));
    create table time_day (day date primary key, settled boolean not null default false,
      constraint time_day_settled_ck check (not settled));
    create function refuse_settled() returns trigger language plpgsql as $$
    begin
      raise exception 'day % is settled for 2026-03-01 to 2026-03-31', new.day
        using errcode = 'check_violation', constraint = 'time_day_settled_ck';
    end $$;
    create table time_entry (day date);
    create trigger time_entry_settled before insert on time_entry for each row execute function refuse_settled();
    insert into parent values (1);
    insert into child values (1, 1, 1);
  )"));
  // The last case fails while PostgreSQL turns 'x' into an integer, SQLSTATE 22P02, which has no
  // public meaning and ends as an internal error.
  struct Case {
    const char* sql;
    int status;
    const char* code;
    const char* detail;
  } cases[] = {
      {"insert into child values (1, 1, 1)", 409, "conflict", "unique constraint violated"},
      {"insert into child values (2, 99, 1)", 400, "validation_failed", "a referenced record does not exist"},
      {"insert into child values (3, 1, -1)", 409, "conflict", "the stored record does not admit these values"},
      {"insert into time_day values ('2026-03-04', true)", 409, "day_closed",
       "this day is settled; reopen the month to change it"},
      {"insert into time_entry values ('2026-03-04')", 409, "day_closed",
       "this day is settled in 2026-03-01 to 2026-03-31; reopen the month to change it"},
      {"insert into child values (4, 1, null::text::int + 'x')", 500, "internal_error",
       "insert child: db_data_exception: sqlstate=22P02"},
  };
  for (const auto& cs : cases) {
    // Takes up the record of the internal case, which would otherwise go to the test's output.
    LogCapture logs;
    Error err = RunPg(c, cs.sql);
    // A statement that succeeds would leave nothing to map, so the test stops here and names the
    // statement.
    ASSERT_TRUE(err) << cs.sql;
    Problem p = FromError(Wrap(err, "insert child"));
    EXPECT_EQ(p.status, cs.status) << cs.sql << ": " << err.message();
    EXPECT_EQ(p.code, cs.code) << cs.sql;
    EXPECT_EQ(p.detail, cs.detail) << cs.sql;
  }

  // A write's own answers to the refusals it expects; the others internal.
  constexpr WriteAnswers kChildWrite{.no_rows = "child not found",
                                     .settled_day = true,
                                     .unique = {&kConflict, "child number already exists"},
                                     .foreign_key = {&kValidationFailed, "the child's parent does not exist"}};
  // Runs the same kinds of refusal through answers of the write's own. The check violation has no
  // entry in kChildWrite, so it becomes an internal error, where FromError answered 409.
  struct WriteCase {
    const char* sql;
    // Status, code and detail joined by spaces, the form the loop builds from the Problem.
    const char* want;
  } writes[] = {
      {"insert into child values (1, 1, 1)", "409 conflict child number already exists"},
      {"insert into child values (2, 99, 1)", "400 validation_failed the child's parent does not exist"},
      {"insert into child values (3, 1, -1)", "500 internal_error insert child: db_check_violation: sqlstate=23514: constraint=child_qty_check: "
       "table=child"},
      {"insert into time_entry values ('2026-03-04')",
       "409 day_closed this day is settled in 2026-03-01 to 2026-03-31; reopen the month to change it"},
  };
  for (const WriteCase& w : writes) {
    LogCapture logs;
    Error err = RunPg(c, w.sql);
    ASSERT_TRUE(err) << w.sql;
    Problem p = FromWrite(Wrap(err, "insert child"), kChildWrite);
    EXPECT_EQ(fmt::format("{} {} {}", p.status, p.code, p.detail), w.want) << w.sql;
  }
  // ErrNoRows has its own answer in the table, while the plain FromError treats it as internal.
  Problem missing = FromWrite(Wrap(ErrNoRows, "get child"), kChildWrite);
  EXPECT_EQ(fmt::format("{} {}", missing.status, missing.detail), "404 child not found");
  // Without the settled-day answer a settled day is one more check violation.
  Error settled = RunPg(c, "insert into time_day values ('2026-03-04', true)");
  // This insert breaks the check time_day_settled_ck. With settled_day unset, the general check
  // answer applies and the day_closed wording does not.
  EXPECT_EQ(WriteRefusal(settled, {.check = {&kValidationFailed, "no settled days here"}})->detail,
            "no settled days here");
  // With no answers given there is no refusal to return, and the caller is left with the error
  // itself.
  EXPECT_FALSE(WriteRefusal(settled, {}));
  PQfinish(c);
}

// Entries a domain registers for its own tagged errors.
const Error kErrTagged = Error::New("tagged refusal");
// Recognised by its type through As, so such an error needs no sentinel and can carry data, here
// the status to answer with.
struct TaggedPayload {
  int status = 0;
};
// Made on first use: the shared sentinel it wraps is another library's
// global, which need not be built before this file's.
const Error& taggedConflict() {
  // A static inside a function is built once, on the first call, and later calls return the same
  // object; Is needs that one identity to recognise wrapped copies.
  static const Error err = errors::WithDetail(errors::ErrConflict, "a tagged conflict");
  return err;
}

// Each entry pairs a test with the answer to give when it holds. The three show the ways to
// recognise an error: by sentinel, by payload type, and by a sentinel that itself wraps a shared
// one, which the generic mapping would also match.
const Entry kTestEntries[] = {
    {[](const Error& err) { return Is(err, kErrTagged); },
     [](const Error& err) { return Of(kForbidden, "tagged: " + err.message()); }},
    {[](const Error& err) { return As<TaggedPayload>(err) != nullptr; },
     [](const Error& err) { return Make(As<TaggedPayload>(err)->status, "tagged", "Tagged", err.message()); }},
    {[](const Error& err) { return Is(err, taggedConflict()); },
     [](const Error&) { return Conflict("the domain's own conflict"); }},
};

// The error table of this binary, registered once for the process before
// any test runs.
class errorTable : public ::testing::Environment {
 public:
  // GoogleTest calls this once, before the first test, so the mapping is the same whichever tests
  // are selected and in whatever order they run.
  void SetUp() override {
    const Part table[] = {{"test", kTestEntries}};
    // Register returns an Error; a false one means that the table was accepted.
    ASSERT_FALSE(Register(table));
  }
};

// The variable exists for its initializer, which adds the environment before main runs. GoogleTest
// takes ownership of the object, so it is not deleted here.
[[maybe_unused]] const ::testing::Environment* const kErrorTable = ::testing::AddGlobalTestEnvironment(new errorTable);

TEST(Problem, RegisteredEntriesAheadOfTheGenericMapping) {
  // Registered once: a second table is refused and the first stays.
  const Part again[] = {{"again", kTestEntries}};
  // The environment has already registered a table, so this call must fail. The cases below then
  // show that the first table still answers.
  Error second = Register(again);
  EXPECT_EQ(second ? second.message() : "registered", "problem: the error table is registered already");
  struct Case {
    Error err;
    // FromTagged knows the registered entries and nothing else: a validation error, which
    // FromError answers with 400, comes out as "500 error".
    std::string tagged;  // FromTagged
    std::string full;    // FromError
    // The extra text replaces the answer for missing rows alone: "get thing" turns from 500 into
    // "404 thing not found", while the other cases read as in `full`.
    std::string named;   // FromError(err, "thing not found")
  } cases[] = {
      {Wrap(kErrTagged, "save"), "403 tagged: save: tagged refusal", "403 tagged: save: tagged refusal",
       "403 tagged: save: tagged refusal"},
      {Error::WithPayload("payload refusal", TaggedPayload{.status = 422}), "422 payload refusal",
       "422 payload refusal", "422 payload refusal"},
      // The entry wins over the generic answer of the sentinel the error wraps.
      {Wrap(taggedConflict(), "close"), "409 the domain's own conflict", "409 the domain's own conflict",
       "409 the domain's own conflict"},
      // Untagged errors: internal for FromTagged, the generic mapping else.
      {errors::WithDetail(errors::ErrValidation, "name is required"), "500 error",
       "400 validation failed: name is required", "400 validation failed: name is required"},
      {Wrap(ErrNoRows, "get thing"), "500 get thing: db_no_rows", "500 get thing: db_no_rows", "404 thing not found"},
  };
  // Reduces a Problem to status and detail; "403 tagged: save: tagged refusal" shows that the
  // entry's answer received the wrapped message.
  auto seen = [](const Problem& p) { return fmt::format("{} {}", p.status, p.detail); };
  for (const Case& c : cases) {
    // The untagged cases log internal errors along the way; the capture takes those records, and
    // their number is not checked here.
    LogCapture logs;
    EXPECT_EQ(seen(FromTagged(c.err)), c.tagged) << c.err.message();
    EXPECT_EQ(seen(FromError(c.err)), c.full) << c.err.message();
    EXPECT_EQ(seen(FromError(c.err, "thing not found")), c.named) << c.err.message();
  }
  // Registered says whether an entry matches: not for an unknown error, and not for an empty one,
  // which the entries' tests must bear as well.
  EXPECT_FALSE(Registered(Error::New("nobody's")));
  EXPECT_FALSE(Registered(Error()));
}

}  // namespace
}  // namespace daze::problem
