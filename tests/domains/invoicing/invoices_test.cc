// Invoices over HTTP on the real chain: the register and the detail, the
// checks of the writes, issue and cancel, payments, and the e-invoice
// downloads checked against the XML schemas and the official business rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../../frame/logs.h"
#include "../protocols/protocols_api.h"
#include "api/apigen/parts/invoices.h"
#include "base/core/text.h"
#include "config/orgsettings/orgsettings.h"
#include "data/dbx/handle.h"
#include "data/dbx/wire.h"
#include "domains/documents/docbase/terms.h"
#include "fixtures.h"
#include "frame/helpers.h"
#include "testlib/typsttest.h"

namespace daze::frame::test {
namespace {

using einvoice::testing::Schema;

// The handlers' clock at noon UTC of a day of March 2025.
template <unsigned Day>
SysTime MarchNoon() {
  using namespace std::chrono;
  // The day is a template argument so that each day is a plain function without captures, whose
  // address fits the function pointer SetClock takes.
  return sys_days(year{2025} / March / day{Day}) + hours(12);
}

// A member path "a.b.c" of the body set to the value (JSON text).
void SetPath(json::Value& body, std::string_view path, std::string_view value) {
  // The pointer walks down from the body one key at a time; "billing.mode" goes to "billing" first
  // and then sets "mode" there. A dot separates members and nothing else, so an element of an
  // array cannot be addressed: tests replace "lines" or "adjustments" as a whole.
  json::Value* at = &body;
  while (true) {
    const size_t dot = path.find('.');
    const std::string key(path.substr(0, dot));
    if (dot == std::string_view::npos) {
      // The last key replaces what the member held before. The value is parsed as JSON, so a
      // string has to bring its own quotes, while null and numbers go without.
      at->Set(key, Obj(value));
      return;
    }
    // A missing object on the way is created first; otherwise the Find below would have nothing to
    // step into.
    if (!at->Contains(key)) at->Set(key, json::Value::EmptyObject());
    at = at->Find(key);
    path.remove_prefix(dot + 1);
  }
}

// A priced line of a body's "lines" (JSON text).
std::string PricedLine(int order, std::string_view text, int64_t cents, int64_t vat_bp, std::string_view category) {
  // The text and the category are pasted in without escaping, so a quote or backslash in them
  // would break the JSON.
  return R"({"sortOrder":)" + std::to_string(order) + R"(,"body":")" + std::string(text) + R"(","amountCents":)" +
         std::to_string(cents) + R"(,"vatBp":)" + std::to_string(vat_bp) + R"(,"taxCategory":")" +
         std::string(category) + R"("})";
}

// The body's "lines" of the priced lines given.
std::string Lines(std::initializer_list<std::string> lines) {
  // Only the opening bracket is in the string before the first line, so a size above 1 means that
  // a comma is due. No lines at all give "[]".
  std::string out = "[";
  for (const std::string& l : lines) out += (out.size() > 1 ? "," : "") + l;
  return out + "]";
}

// Fixture of the tests below. SetUp provides one project and one buyer with VAT id, address and
// electronic address; Body builds a request that refers to both, and the helpers send it through
// create, issue, payment, cancel and export. A test changes single members through Body's
// argument, so what it states is just how it differs from a plain valid invoice.
class InvoiceAPI : public APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    // A failed ASSERT inside a called function returns from that function only, so SetUp has to
    // look for it after each step; going on would bury the real cause under later failures.
    if (HasFatalFailure()) return;
    // The seller's electronic address is set here and the buyer's with the company below. The
    // Peppol tests rely on both, since that export refuses an invoice without the buyer's address.
    InvoicingOn({{"org.endpoint_scheme", "9914"}, {"org.endpoint_id", "ATU12345678"}});
    if (HasFatalFailure()) return;
    project = NewProject("Schule");
    company = NewCompany(R"({"name":"Kunde GmbH","vatId":"ATU87654321","endpointScheme":"9915",)"
                         R"("endpointId":"ATU87654321","address":{"street":"Ring 2","postalCode":"8010",)"
                         R"("city":"Graz","country":"Österreich"}})");
  }
  void TearDown() override {
    // Takes back a clock a test has set. Being in TearDown it also runs after a test that an
    // ASSERT ended early, so no fixed time reaches the next test.
    SetClock(nullptr);
    APITest::TearDown();
  }

  std::string NewCompany(std::string_view addressee) {
    Answer a = Call("POST", "/v1/companies", R"({"addressee":)" + std::string(addressee) + "}");
    // An EXPECT, as in the other helpers that return a value: gtest's ASSERT macros return without
    // one and do not compile in such a function.
    EXPECT_EQ(a.status, 201) << a.detail();
    return Str(a.body.Get("id"));
  }

  // An outgoing invoice to the company: one line of 10000 at 0 % issued on
  // 2025-03-01 with a buyer reference; `changes` are member paths and their
  // JSON values.
  json::Value Body(std::vector<std::pair<std::string, std::string>> changes = {}) {
    json::Value body = Obj(R"({"meta":{"language":"de","issueDate":"2025-03-01","buyerReference":"REF-7"},)"
                           R"("party":{},"content":{"subject":"Rohbau"},"terms":{},"billing":{},)"
                           R"("lines":[{"sortOrder":0,"body":"Mauerwerk","amountCents":10000,"vatBp":0}]})");
    // The ids exist only at run time, so they are put in after the fixed text is parsed.
    body.Find("meta")->Set("projectId", project);
    SetPath(body, "party.recipient", R"({"companyId":")" + company + R"("})");
    // The changes come last and in the order given, so they can override any member set before,
    // the project and the recipient included, and a later change wins over an earlier one on the
    // same path.
    for (const auto& [path, value] : changes) SetPath(body, path, value);
    return body;
  }
  // Gives back the whole answer for tests that expect a refusal; Created and Issued are for
  // invoices that have to succeed and return the id alone.
  Answer Create(const json::Value& body) { return Call("POST", "/v1/invoices", Text(body)); }
  std::string Created(const json::Value& body) {
    Answer a = Create(body);
    EXPECT_EQ(a.status, 201) << a.detail() << "\n" << Text(body);
    return Str(a.body.Get("id"));
  }
  Answer Get(const std::string& id) { return Call("GET", "/v1/invoices/" + id); }
  Answer Issue(const std::string& id) { return Call("POST", "/v1/invoices/" + id + "/issue"); }
  Answer Cancel(const std::string& id) { return Call("POST", "/v1/invoices/" + id + "/cancel"); }
  // Goes through the API's own create and issue, so the invoice has a number and a frozen
  // snapshot, which the exports need. The id is returned even when the issue failed; the failure
  // is recorded and the test goes on.
  std::string Issued(const json::Value& body) {
    const std::string id = Created(body);
    Answer a = Issue(id);
    EXPECT_EQ(a.status, 200) << a.detail();
    return id;
  }
  Answer Pay(const std::string& id, int64_t cents, const std::string& on) {
    return Call("POST", "/v1/invoices/" + id + "/payments",
                R"({"amountCents":)" + std::to_string(cents) + R"(,"paidOn":")" + on + R"("})");
  }
  std::string Status(const std::string& id) { return Str(Get(id).body.Get("status")); }
  http::Response Export(const std::string& id, std::string_view format) {
    return Raw("GET", "/v1/invoices/" + id + "/" + std::string(format));
  }
  // "<status> <detail>" of an export (the detail only for problems).
  std::string ExportBrief(const std::string& id, std::string_view format) {
    // A successful export is XML and must not go through the JSON parser; only a refusal has a
    // problem body to parse.
    http::Response res = Export(id, format);
    return res.status == 200 ? "200" : Parsed(res).brief();
  }
  // Changes a member of the invoice's issued snapshot.
  void EditSnapshot(const std::string& id, const std::string& path, const std::string& value) {
    // Writes past the API, to reach states a normal issue would not leave behind. The path is in
    // PostgreSQL's form with commas, as in "billTo,vatId" or "lines,0,vatBp", and the value is
    // JSON text. Both are pasted into a quoted SQL literal, so neither may contain a single quote.
    Exec("UPDATE issued_document_snapshot SET snapshot_json = jsonb_set(snapshot_json, '{" + path + "}', '" + value +
         "') WHERE document_id = (SELECT document_id FROM invoice WHERE id = '" + id + "')");
  }

  // The ids of the records SetUp creates; Body puts them into every request unless a change
  // replaces them.
  std::string project;
  std::string company;
};

// --- Reading -------------------------------------------------------------------

TEST_F(InvoiceAPI, RegisterPagesChecksItsFiltersAndNarrowsToVisibleProjects) {
  Created(Body());
  Answer all = Call("GET", "/v1/invoices");
  ASSERT_EQ(all.status, 200) << all.detail();
  // The request names no page, so 50 and 0 are the defaults. The total and the amount describe the
  // whole filtered register next to the page's own items.
  EXPECT_EQ(all.body.Get("limit").as_int64(), 50);
  EXPECT_EQ(all.body.Get("offset").as_int64(), 0);
  EXPECT_EQ(all.body.Get("total").as_int64(), 1);
  EXPECT_EQ(all.body.Get("amountCents").as_int64(), 10000);
  EXPECT_EQ(all.body.Get("items").size(), 1u);
  EXPECT_TRUE(all.body.Get("items").At(0).Get("billing").Get("predecessorNumber").is_null());

  // The chain resolves natural keys first; the operation itself still
  // refuses what is no UUID, the project before the contractor before the
  // sub-project.
  struct Ids {
    std::optional<std::string> project, contractor, sub_project;
    std::string want;
  };
  // Several ids are wrong at once in the first two cases, and only the first in the checking order
  // is named. Replacing one after the other with nullopt lets the next one show.
  for (const Ids& c : {Ids{"P-1", "nope", "nope", "projectId must be a valid UUID"},
                       Ids{std::nullopt, "nope", "nope", "contractorId must be a valid UUID"},
                       Ids{std::nullopt, std::nullopt, "nope", "subProjectId must be a valid UUID"}}) {
    apigen::ListInvoicesRequestObject request;
    request.Params.ProjectId = c.project;
    request.Params.ContractorId = c.contractor;
    request.Params.SubProjectId = c.sub_project;
    // Calls the operation itself instead of sending a request, because the chain in front would
    // deal with such ids before they got this far.
    apigen::Reply r = server_->Operations.Invoices->ListInvoices(Context::Background(), request);
    auto* p = dynamic_cast<apigen::ProblemResponse*>(r.response());
    // The cast gives null when the reply is not a problem; without the ASSERT the next line would
    // dereference it.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->problem.status, 400);
    EXPECT_EQ(p->problem.detail, c.want);
  }

  // Without finance:read only the projects the caller manages.
  const std::string manager = NewEmployee("Leiter");
  // Every call from here on is made as this employee, and the header below cuts the claims to
  // projects:read, so no finance claim is left to show the whole register.
  actor = manager;
  const std::pair<std::string, std::string> no_finance = {"X-Nuv-Claims-View", "projects:read"};
  Answer none = Call("GET", "/v1/invoices", "", {no_finance});
  ASSERT_EQ(none.status, 200) << none.detail();
  EXPECT_EQ(none.body.Get("items").size(), 0u);
  // A size of 0 alone does not tell an empty array from a missing or null member; clients are
  // promised an array. The sums below have to be 0 in the same way and not null.
  EXPECT_TRUE(none.body.Get("items").is_array());
  EXPECT_EQ(none.body.Get("total").as_int64(), 0);
  EXPECT_EQ(none.body.Get("amountCents").as_int64(), 0);
  EXPECT_EQ(none.body.Get("openCents").as_int64(), 0);
  Exec("UPDATE project SET manager_id = '" + manager + "' WHERE id = '" + project + "'");
  // The same request as before now finds the invoice: being the project's manager is the only
  // thing that changed.
  EXPECT_EQ(Call("GET", "/v1/invoices", "", {no_finance}).body.Get("total").as_int64(), 1);
}

TEST_F(InvoiceAPI, OpenAmountFollowsTheSkontoDeadlineOnTheServerClock) {
  const std::string id =
      Issued(Body({{"terms.skontoBp", "200"}, {"terms.skontoDays", "14"}}));  // payable 9800, skonto 200
  struct Case {
    SysTime (*clock)();
    int64_t open;
  };
  // The period runs from the issue date: 1 March plus 14 days is 15 March, and the deadline day
  // itself still counts. On the 15th 9800 are open, on the 16th the full 10000. The issued amounts
  // stay as they are; only the open amount follows the clock.
  for (const Case& c : {Case{MarchNoon<15>, 9800}, Case{MarchNoon<16>, 10000}}) {
    SetClock(c.clock);
    Answer a = Get(id);
    ASSERT_EQ(a.status, 200) << a.detail();
    EXPECT_EQ(a.body.Get("amountCents").as_int64(), 10000);
    EXPECT_EQ(a.body.Get("amounts").Get("payableCents").as_int64(), 9800);
    EXPECT_EQ(Str(a.body.Get("skontoUntil")), "2025-03-15");
    EXPECT_EQ(a.body.Get("openCents").as_int64(), c.open);
    // The register reckons the open amount too, and it must agree with the detail on both sides of
    // the deadline.
    Answer row = Call("GET", "/v1/invoices");
    EXPECT_EQ(row.body.Get("items").At(0).Get("openCents").as_int64(), c.open);
  }

  // A negative skonto never raises an amount.
  Exec("UPDATE invoice_totals SET skonto_cents = -200 WHERE invoice_id = '" + id + "'");
  // The full amount is payable plus skonto, 9800 + 200 before. With -200 stored it would drop to
  // 9600; instead the skonto is left out, so the amount and the open sum are both 9800 and there
  // is no deadline.
  Answer negative = Get(id);
  EXPECT_EQ(negative.body.Get("amountCents").as_int64(), 9800);
  EXPECT_EQ(negative.body.Get("openCents").as_int64(), 9800);
  EXPECT_TRUE(negative.body.Get("skontoUntil").is_null());

  // An open invoice without issue date owes its payable amount.
  const std::string open = Created(Body({{"meta.issueDate", "null"}, {"terms.skontoBp", "200"}}));
  // Without an issue date there is no day to count from. The clock still stands on 16 March from
  // the loop above, yet the open amount keeps the skonto deducted.
  Answer o = Get(open);
  EXPECT_EQ(o.body.Get("openCents").as_int64(), 9800);
  EXPECT_TRUE(o.body.Get("skontoUntil").is_null());
  EXPECT_EQ(Str(o.body.Get("status")), "open");
}

// The longest skonto the API takes ends on a date of four-digit year, which
// the invoice and the register's sums alike never count in; the database
// holds no longer one.
TEST_F(InvoiceAPI, TheSkontoDeadlineStopsAtItsBound) {
  // A day after 15 March, so a period of 14 days would be over, while the longest one is still
  // running.
  SetClock(MarchNoon<16>);
  const std::string longest = std::to_string(docbase::kMaxSkontoDays);
  const std::string id = Issued(Body({{"terms.skontoBp", "200"}, {"terms.skontoDays", longest}}));
  Answer a = Get(id);
  ASSERT_EQ(a.status, 200) << a.detail();
  // The issue date is read back from the answer, and the expected deadline is counted from it with
  // plain calendar days, apart from the code under test.
  const std::string issued = Str(a.body.Get("meta").Get("issueDate"));
  const std::optional<std::chrono::year_month_day> day = ParseDate(issued);
  ASSERT_TRUE(day) << issued;
  const std::string until =
      FormatDate(std::chrono::year_month_day(std::chrono::sys_days(*day) + std::chrono::days(docbase::kMaxSkontoDays)));
  // Ten characters are YYYY-MM-DD with a four-digit year; a longer text would mean that the bound
  // lets the deadline run past 9999.
  ASSERT_EQ(until.size(), 10u) << until;
  EXPECT_EQ(Str(a.body.Get("skontoUntil")), until);
  EXPECT_EQ(a.body.Get("openCents").as_int64(), 9800);
  Answer list = Call("GET", "/v1/invoices?status=issued");
  ASSERT_EQ(list.status, 200) << list.detail();
  // The register's sum has to reach the same 9800 for this far date; there is one issued invoice,
  // so the sum is its open amount.
  EXPECT_EQ(list.body.Get("openCents").as_int64(), 9800);
  // One day more than the bound, written directly to each of the two tables that store the count.
  // The result is looked at here because the statement is meant to fail.
  for (const char* table : {"invoice_totals", "invoice_issued_totals"}) {
    auto n = pool_->Exec(Context::Background(), fmt::format("UPDATE {} SET skonto_days = {} WHERE invoice_id = '{}'",
                                                            table, docbase::kMaxSkontoDays + 1, id));
    EXPECT_FALSE(n.ok()) << table;
  }
}

// Half past midnight in Vienna, still 9 July in UTC; far from the machine's
// own clock, so a date taken from anywhere else shows.
SysTime IssueEvening() {
  using namespace std::chrono;
  return sys_days(year{2024} / July / day{9}) + hours(22) + minutes(30);
}

TEST_F(InvoiceAPI, AnIssueIsDatedByTheServerClockThroughout) {
  // Set before the create, so the draft and its issue both run at this instant. In local time it
  // is already the next day, so a date taken in the wrong zone would read 2024-07-10.
  SetClock(IssueEvening);
  // With no issue date in the draft, the issue has to choose one itself.
  const std::string id = Created(Body({{"meta.issueDate", "null"}}));
  Answer a = Issue(id);
  ASSERT_EQ(a.status, 200) << a.detail();
  // The default issue date is the UTC date of the instant, the due date
  // follows from it.
  EXPECT_EQ(Str(a.body.Get("issueDate")), "2024-07-09");
  EXPECT_EQ(Str(a.body.Get("meta").Get("issueDate")), "2024-07-09");
  EXPECT_EQ(Str(a.body.Get("terms").Get("dueDate")), "2024-07-23");
  EXPECT_EQ(Str(a.body.Get("audit").Get("updatedAt")), "2024-07-09T22:30:00Z");
  EXPECT_EQ(Str(a.body.Get("number")).substr(0, 4), "2024") << Str(a.body.Get("number"));

  // What the issue stored: the snapshot, its document, the revision and the
  // invoice's rows.
  const std::string doc = "(SELECT document_id FROM invoice WHERE id = '" + id + "')";
  // Casting a timestamp with time zone to text uses the session's zone; turning it to UTC first
  // makes the wanted texts independent of the database's setting.
  const std::string utc = " AT TIME ZONE 'UTC'";
  struct Stored {
    std::string sql, want;
  };
  // The same instant is stored in several tables, and the dates are kept both as columns and
  // inside the snapshot. Each is asked for separately, so a single place that reads another clock
  // shows. The due date is 14 days after the issue date, 9 July to 23 July.
  const Stored stored[] = {
      {"SELECT snapshot_json->'document'->>'issueDate' FROM issued_document_snapshot WHERE document_id = " + doc,
       "2024-07-09"},
      {"SELECT snapshot_json->'terms'->>'dueDate' FROM issued_document_snapshot WHERE document_id = " + doc,
       "2024-07-23"},
      {"SELECT issue_date::text FROM issued_document_snapshot WHERE document_id = " + doc, "2024-07-09"},
      {"SELECT (created_at" + utc + ")::text FROM issued_document_snapshot WHERE document_id = " + doc,
       "2024-07-09 22:30:00"},
      {"SELECT (issued_at" + utc + ")::text FROM document WHERE id = " + doc, "2024-07-09 22:30:00"},
      {"SELECT (issued_at" + utc + ")::text FROM document_revision WHERE document_id = " + doc,
       "2024-07-09 22:30:00"},
      {"SELECT issue_date::text || ' ' || due_date::text || ' ' || (updated_at" + utc + ")::text FROM invoice "
       "WHERE id = '" + id + "'",
       "2024-07-09 2024-07-23 2024-07-09 22:30:00"},
      {"SELECT issue_date::text || ' ' || (created_at" + utc + ")::text FROM invoice_issued_totals "
       "WHERE invoice_id = '" + id + "'",
       "2024-07-09 2024-07-09 22:30:00"},
  };
  for (const Stored& c : stored) EXPECT_EQ(Scalar(c.sql), c.want) << c.sql;
}

// Every issue date a create takes is issued as written, at both ends of the
// calendar and past the instants of the clock (2262-04-11), and prints; a day
// outside the calendar is refused where it is written, and so is an invoice
// whose issue would derive one (its due date, the end of its skonto period).
TEST_F(InvoiceAPI, EveryIssueDateTheCreateTakesIsIssued) {
  struct Issued {
    std::string day, due, want_due;  // due: "" for none
  };
  // Without a due date of its own an invoice gets the issue date plus 14 days: 9999-12-17 just
  // reaches 9999-12-31. The last case is later than that and passes only because it names its due
  // date.
  for (const Issued& c : {Issued{"0001-01-01", "", "0001-01-15"}, Issued{"1677-09-21", "", "1677-10-05"},
                          Issued{"2262-04-12", "", "2262-04-26"}, Issued{"3000-01-01", "", "3000-01-15"},
                          Issued{"9999-12-17", "", "9999-12-31"}, Issued{"9999-12-31", "9999-12-31", "9999-12-31"}}) {
    std::vector<std::pair<std::string, std::string>> changes = {{"meta.issueDate", "\"" + c.day + "\""}};
    if (!c.due.empty()) changes.emplace_back("terms.dueDate", "\"" + c.due + "\"");
    const std::string id = Created(Body(changes));
    Answer a = Issue(id);
    ASSERT_EQ(a.status, 200) << c.day << " " << a.detail();
    EXPECT_EQ(Str(a.body.Get("issueDate")), c.day);
    EXPECT_EQ(Str(a.body.Get("terms").Get("dueDate")), c.want_due) << c.day;
    EXPECT_EQ(Str(a.body.Get("status")), "issued") << c.day;
    // The number starts with the year written without leading zeros, so "0001" is turned into an
    // integer and back, and the prefix looked for is "1-".
    const std::string year = std::to_string(std::stoi(c.day.substr(0, 4))) + "-";
    EXPECT_EQ(Str(a.body.Get("number")).substr(0, year.size()), year) << Str(a.body.Get("number"));
    const std::string doc = "(SELECT document_id FROM invoice WHERE id = '" + id + "')";
    // Column and snapshot are read in one statement and must both be the day as written. A
    // conversion through clock instants could not hold days this far away.
    EXPECT_EQ(Scalar("SELECT to_char(issue_date, 'YYYY-MM-DD') || ' ' || (snapshot_json->'document'->>'issueDate') "
                     "FROM issued_document_snapshot WHERE document_id = " + doc),
              c.day + " " + c.day);
    EXPECT_EQ(Scalar("SELECT to_char(issue_date, 'YYYY-MM-DD') FROM invoice_issued_totals WHERE invoice_id = '" + id +
                     "'"),
              c.day);
    EXPECT_EQ(Raw("GET", "/v1/documents/" + Str(a.body.Get("documentId")) + "/pdf").status, 200) << c.day;
  }

  struct Refused {
    std::vector<std::pair<std::string, std::string>> changes;
    std::string want;
  };
  // One past each edge: year 0000 is outside the calendar, 9999-12-18 plus 14 days would fall into
  // the year 10000, and so would a skonto of one day from 9999-12-31 although the due date there
  // is valid.
  const Refused refused[] = {
      {{{"meta.issueDate", R"("0000-12-31")"}},
       "400 validation failed: issueDate must be a local date in YYYY-MM-DD form"},
      {{{"terms.dueDate", R"("0000-12-31")"}}, "400 terms.dueDate must be a local date in YYYY-MM-DD form"},
      {{{"meta.serviceStartsOn", R"("0000-12-31")"}, {"meta.serviceEndsOn", R"("2025-01-31")"}},
       "400 meta.serviceStartsOn must be a local date in YYYY-MM-DD form"},
      {{{"meta.issueDate", R"("9999-12-18")"}},
       "400 validation failed: issueDate after 9999-12-17 needs a dueDate: the payment term of 14 days would end "
       "after 9999-12-31"},
      {{{"meta.issueDate", R"("9999-12-31")"}, {"terms.dueDate", R"("9999-12-31")"}, {"terms.skontoBp", "200"},
        {"terms.skontoDays", "1"}},
       "400 validation failed: skontoDays must end the skonto period from 0001-01-01 to 9999-12-31"},
  };
  for (const Refused& c : refused) {
    // The loop above has left invoices behind, so the count is compared with its value just before
    // the request; a refused create must not leave a row.
    const std::string was = Scalar("SELECT count(*) FROM invoice");
    EXPECT_EQ(Create(Body(c.changes)).brief(), c.want);
    EXPECT_EQ(Scalar("SELECT count(*) FROM invoice"), was) << c.want;
  }
}

TEST_F(InvoiceAPI, PartiesDirectionsAndEmptyListsAreAnsweredAsStored) {
  // A draft without lines is allowed, and it is what makes the empty lists below possible.
  const std::string out = Created(Body({{"lines", "[]"}}));
  Answer a = Get(out);
  ASSERT_EQ(a.status, 200) << a.detail();
  EXPECT_TRUE(a.body.Get("meta").Get("supplierNumber").is_null());
  EXPECT_EQ(Str(a.body.Get("party").Get("counterpartyRole")), "customer");
  EXPECT_EQ(Str(a.body.Get("party").Get("recipient").Get("companyId")), company);
  EXPECT_TRUE(a.body.Get("party").Get("recipient").Get("contactId").is_null());
  // The buyer's data in billTo comes from the company record SetUp made; the request carried only
  // its id.
  EXPECT_EQ(Str(a.body.Get("billTo").Get("vatId")), "ATU87654321");
  EXPECT_EQ(Str(a.body.Get("billTo").Get("address").Get("city")), "Graz");
  // Lists that hold nothing are answered as arrays, not as null or as a missing member.
  for (const char* list : {"lines", "adjustments"}) {
    EXPECT_TRUE(a.body.Get(list).is_array()) << list;
    EXPECT_EQ(a.body.Get(list).size(), 0u) << list;
  }
  for (const char* list : {"taxes", "priorTaxes"}) {
    EXPECT_TRUE(a.body.Get("amounts").Get(list).is_array()) << list;
  }
  // In contrast to the lists above this member is left out altogether: the invoice has no
  // predecessor whose bills it could deduct.
  EXPECT_FALSE(a.body.Get("amounts").Contains("priorInvoices"));

  // The other direction turns the counterparty into a supplier, and the supplier's own number is
  // kept for it.
  const std::string in = Created(
      Body({{"meta.direction", R"("incoming")"}, {"meta.supplierNumber", R"("R-77")"}}));
  Answer b = Get(in);
  ASSERT_EQ(b.status, 200) << b.detail();
  EXPECT_EQ(Str(b.body.Get("meta").Get("supplierNumber")), "R-77");
  EXPECT_EQ(Str(b.body.Get("party").Get("counterpartyRole")), "supplier");

  // A stored party with company and contact shows only the contact.
  const std::string contact = ids::New();
  // A request naming both a company and a contact is refused, so this state can only be made in
  // the database: the party keeps its company and gets a contact as well.
  Exec("INSERT INTO contact (id, last_name, created_at, updated_at) VALUES ('" + contact + "', 'Maier', now(), now())");
  Exec("UPDATE invoice_party SET contact_id = '" + contact + "' WHERE invoice_id = '" + out + "'");
  Answer both = Get(out);
  const json::Value& recipient = both.body.Get("party").Get("recipient");
  EXPECT_EQ(Str(recipient.Get("contactId")), contact);
  EXPECT_TRUE(recipient.Get("companyId").is_null());
}

// A reader while a draft is saved again and again sees each answer wholly
// one saved version: its subject, its lines and its amounts.
TEST_F(InvoiceAPI, AReaderDuringSavesSeesOneVersionWhole) {
  // Version v has v+1 lines of 1000 * (v+1) each, all named after it.
  auto version = [&](int v) {
    std::vector<std::string> lines;
    // Subject, number of lines, line texts and amounts all follow from v, so an answer put
    // together from two versions contradicts itself somewhere. Version 1 has two lines of 2000 and
    // pays 4000, version 2 three lines of 3000 and pays 9000.
    for (int i = 0; i <= v; i++) lines.push_back(PricedLine(i, "v" + std::to_string(v), 1000 * (v + 1), 0, "Z"));
    std::string text = "[";
    for (const std::string& l : lines) text += (text.size() > 1 ? "," : "") + l;
    return Body({{"content.subject", "\"v" + std::to_string(v) + "\""}, {"lines", text + "]"}});
  };
  const std::string id = Created(version(0));
  // The draft starts as version 0, and the writes alternate between 1 and 2, so neighbouring saves
  // differ in every member that is checked. The second function returns an empty text for a whole
  // answer and a description of the mix otherwise.
  const std::string mixed = MixedReads(
      "/v1/invoices/" + id, 150, [&](int i) { return Call("PUT", "/v1/invoices/" + id, Text(version(1 + i % 2))); },
      [](const json::Value& b) -> std::string {
        const std::string subject = Str(b.Get("content").Get("subject"));
        // Skips the leading "v" of the subject; the version it names is the one the rest of the
        // answer has to match.
        const int v = std::atoi(subject.c_str() + 1);
        const json::Value& lines = b.Get("lines");
        bool same = lines.size() == static_cast<size_t>(v + 1) &&
                    b.Get("amounts").Get("payableCents").as_int64() == 1000 * (v + 1) * (v + 1);
        // The size was compared first, and the loop stops at the first difference, so no line
        // beyond the end is read.
        for (size_t i = 0; same && i < lines.size(); i++) same = Str(lines.At(i).Get("body")) == subject;
        return same ? "" : "subject " + subject + " with lines " + Text(lines) + " and amounts " + Text(b.Get("amounts"));
      });
  EXPECT_EQ(mixed, "");
}

TEST_F(InvoiceAPI, FinalInvoiceListsItsPartialInvoicesOldestFirst) {
  // A partial invoice bills the scope reached so far less what its predecessors billed: the first
  // 10000, the second 20000 - 10000 = 10000, and the final 50000 - 20000 = 30000.
  const std::string first = Issued(Body({{"billing.mode", R"("partial")"}}));
  const std::string second = Issued(Body({{"billing.mode", R"("partial")"},
                                          {"billing.predecessorInvoiceId", "\"" + first + "\""},
                                          {"lines", R"([{"sortOrder":0,"body":"Decke","amountCents":20000}])"}}));
  const std::string final = Created(Body({{"billing.mode", R"("final")"},
                                          {"billing.predecessorInvoiceId", "\"" + second + "\""},
                                          {"lines", R"([{"sortOrder":0,"body":"Gesamt","amountCents":50000})"
                                                    R"(,{"sortOrder":1,"type":"subtotal"}])"}}));
  Answer a = Get(final);
  ASSERT_EQ(a.status, 200) << a.detail();
  // Found by following the predecessor links back from the final invoice, which itself names only
  // the second; the answer turns them round, oldest first.
  const json::Value& prior = a.body.Get("amounts").Get("priorInvoices");
  ASSERT_EQ(prior.size(), 2u) << Text(a.body.Get("amounts"));
  EXPECT_EQ(Str(prior.At(0).Get("id")), first);
  EXPECT_EQ(prior.At(0).Get("grossCents").as_int64(), 10000);
  EXPECT_EQ(Str(prior.At(1).Get("id")), second);
  // The amount the second invoice billed itself, not its scope of 20000; taking the scope would
  // deduct the first invoice twice.
  EXPECT_EQ(prior.At(1).Get("grossCents").as_int64(), 10000);
  EXPECT_EQ(a.body.Get("amounts").Get("priorBilled").Get("grossCents").as_int64(), 20000);
  EXPECT_EQ(a.body.Get("amounts").Get("payableCents").as_int64(), 30000);
  // The number shown is that of the direct predecessor, not of the first invoice in the chain.
  EXPECT_EQ(Str(a.body.Get("billing").Get("predecessorNumber")), Str(Get(second).body.Get("number")));
  // The request gave this line no type, so "item" is the default.
  EXPECT_EQ(Str(a.body.Get("lines").At(0).Get("type")), "item");
  EXPECT_EQ(Str(a.body.Get("lines").At(1).Get("type")), "subtotal");
  // The register carries no links.
  Answer open = Call("GET", "/v1/invoices?status=open");
  // Both partials are issued, so the filter leaves the final draft alone. Its row still carries
  // the predecessor's id, only not the number that the detail looks up.
  ASSERT_EQ(open.body.Get("items").size(), 1u);
  for (const json::Value& row : *open.body.Get("items").as_array()) {
    EXPECT_TRUE(row.Get("billing").Get("predecessorNumber").is_null());
    EXPECT_EQ(Str(row.Get("billing").Get("predecessorInvoiceId")), second);
  }

  // The partial the open final builds on cannot go.
  Exec("UPDATE invoice SET status = 'open' WHERE id = '" + second + "'");
  // The status was put back to open in the database, so what the answer names is the reference
  // from the final invoice. That one has nothing built on it and can be deleted.
  EXPECT_EQ(Call("DELETE", "/v1/invoices/" + second).brief(), "409 invoice is referenced by other invoices or records");
  EXPECT_EQ(Call("DELETE", "/v1/invoices/" + final).status, 204);
  EXPECT_EQ(Get(final).brief(), "404 resource not found");
}

// --- Writing -------------------------------------------------------------------

TEST_F(InvoiceAPI, BodyChecksAnswerTheFirstFailure) {
  // The company's id serves for both members; giving two references is already the error, whatever
  // they point to.
  const std::string both = R"({"companyId":")" + company + R"(","contactId":")" + company + R"("})";
  const std::string unknown_project = "\"" + ids::New() + "\"";
  struct Case {
    std::vector<std::pair<std::string, std::string>> changes;
    std::string want;
  };
  // Most bodies break one rule and the first breaks two, which fixes the order of the checks.
  // Array members are named by their index from 0, so "lines[1]" is the second line. For the
  // service period one date alone is refused, and so is an end before its start.
  const std::vector<Case> cases = {
      // The recipient is checked before the unknown project is looked up.
      {{{"party.recipient", both}, {"meta.projectId", unknown_project}},
       "400 party.recipient must reference either companyId or contactId"},
      {{{"party.recipient", "{}"}}, "400 party.recipient must reference either companyId or contactId"},
      {{{"lines", R"([{"sortOrder":0,"body":"a","amountCents":1},)"
                  R"({"sortOrder":1,"body":"b","amountCents":1,"taxCategory":"AE","vatBp":2000}])"}},
       "400 lines[1].vatBp must be 0 for reverse-charge (AE) lines"},
      {{{"terms.dueDate", R"("2025-02-30")"}}, "400 terms.dueDate must be a local date in YYYY-MM-DD form"},
      {{{"meta.serviceStartsOn", R"("2025-02-01")"}},
       "400 meta.serviceStartsOn and meta.serviceEndsOn must both be set or both be empty"},
      {{{"meta.serviceStartsOn", R"("2025-02-01")"}, {"meta.serviceEndsOn", R"("2025-01-31")"}},
       "400 meta.serviceEndsOn must not be before meta.serviceStartsOn"},
      {{{"adjustments", R"([{"sortOrder":3,"kind":"vat"},{"sortOrder":3,"kind":"subtotal"}])"}},
       "400 adjustments[1].sortOrder must be unique"},
      {{{"adjustments", R"([{"sortOrder":1,"kind":"discount"}])"}}, "400 adjustments[0].mode is required"},
      {{{"adjustments", R"([{"sortOrder":1,"kind":"discount","mode":"percent","rateBp":100}])"}},
       "400 adjustments[0].baseRef is required for percent steps"},
      // The office passes the financials check at once; the store refuses
      // the unknown project.
      {{{"meta.projectId", unknown_project}}, "400 a referenced record does not exist"},
  };
  for (const Case& c : cases) {
    const json::Value body = Body(c.changes);
    EXPECT_EQ(Create(body).brief(), c.want) << Text(body);
  }
  // None of the refused bodies has left an invoice, not even the one that got as far as the store.
  EXPECT_EQ(Call("GET", "/v1/invoices").body.Get("total").as_int64(), 0);

  // An update checks the body before it looks the invoice up.
  EXPECT_EQ(Call("PUT", "/v1/invoices/" + ids::New(), Text(Body({{"terms.dueDate", R"("2025-02-30")"}}))).brief(),
            "400 terms.dueDate must be a local date in YYYY-MM-DD form");
  // The same kind of unknown id with a valid body gets 404, which shows that the 400 just above
  // came from the body and not from the lookup.
  EXPECT_EQ(Call("PUT", "/v1/invoices/" + ids::New(), Text(Body())).brief(), "404 resource not found");
  // The preview runs no body check.
  Answer preview = Call("POST", "/v1/invoices/preview-totals",
                        Text(Body({{"lines", R"([{"sortOrder":0,"body":"a","amountCents":1000,"taxCategory":"AE",)"
                                             R"("vatBp":2000}])"}})));
  // The line is reverse charge with a rate of 20 %, which a create refuses as seen above; the
  // preview computes it all the same, so a form can show totals while it is still being filled in.
  EXPECT_EQ(preview.status, 200) << preview.detail();
  EXPECT_EQ(preview.body.Get("lineExtensionCents").as_int64(), 1000);
  EXPECT_FALSE(preview.body.Get("priorBilled").is_null());
}

// The values the stored columns admit are the contract's bounds of the
// members that write them: a value past one is refused before anything is
// stored, naming the member and what it admits, and the bound itself is
// accepted.
TEST_F(InvoiceAPI, MembersPastTheirColumnsBoundsAreRefusedByName) {
  auto line = [](const std::string& members) {
    // A line that is valid except for the members added, so a refusal can only be about those.
    return R"([{"sortOrder":0,"body":"a","amountCents":100,)" + members + "}]";
  };
  // A step before or after the one VAT step of every cascade.
  auto before = [](const std::string& members) { return "[{" + members + R"(},{"sortOrder":9,"kind":"vat"}])"; };
  // The vat step comes first here because surcharge, retention and payment are not allowed ahead
  // of it. The step under test is then the second, which is why its refusals name adjustments[1].
  auto after = [](const std::string& members) { return R"([{"sortOrder":0,"kind":"vat"},{)" + members + "}]"; };
  const std::string at_most = "number must be at most 10000", at_least = "number must be at least 0";
  const std::string one_of = "value is not one of the allowed values ";
  struct Case {
    std::string member;  // as the refusal names it
    std::string set;     // the member path of Body() the values go to
    std::string bad, edge;
    std::string want;  // the refusal after the member's name
  };
  // Each case pairs a value that is refused with one that is taken, for numbers usually the two
  // neighbours of the limit, such as 10001 and 10000. If a limit moves in either direction, one
  // half of the pair fails. Null is among the allowed values of mode and baseRef, because steps
  // such as vat have neither.
  const Case cases[] = {
      {"lines[0].taxCategory", "lines", line(R"("taxCategory":"K")"), line(R"("taxCategory":"O")"),
       one_of + R"(["S", "AA", "Z", "E", "AE", "O"])"},
      {"lines[0].vatBp", "lines", line(R"("vatBp":10001)"), line(R"("vatBp":10000)"), at_most},
      {"lines[0].vatBp", "lines", line(R"("vatBp":-1)"), line(R"("vatBp":0)"), at_least},
      {"lines[0].sortOrder", "lines", R"([{"sortOrder":-1,"body":"a"}])", R"([{"sortOrder":0,"body":"a"}])",
       at_least},
      {"terms.skontoBp", "terms.skontoBp", "30000", "10000", at_most},
      {"terms.skontoBp", "terms.skontoBp", "-1", "0", at_least},
      {"terms.discountBp", "terms.discountBp", "10001", "10000", at_most},
      {"terms.discountBp", "terms.discountBp", "-1", "0", at_least},
      {"terms.skontoDays", "terms.skontoDays", "-1", "0", at_least},
      {"terms.skontoDays", "terms.skontoDays", std::to_string(docbase::kMaxSkontoDays + 1),
       std::to_string(docbase::kMaxSkontoDays), fmt::format("number must be at most {}", docbase::kMaxSkontoDays)},
      {"terms.skontoDays", "terms.skontoDays", "1000000000000", "14",
       fmt::format("number must be at most {}", docbase::kMaxSkontoDays)},
      {"billing.mode", "billing.mode", R"("draft")", R"("partial")", one_of + R"(["standalone", "partial", "final"])"},
      {"meta.language", "meta.language", R"("fr")", R"("en")", one_of + R"(["de", "en"])"},
      {"adjustments[0].kind", "adjustments", before(R"("sortOrder":0,"kind":"bonus")"),
       before(R"("sortOrder":0,"kind":"subtotal")"),
       one_of + R"(["discount", "surcharge", "retention", "payment", "skonto", "subtotal", "vat"])"},
      {"adjustments[0].mode", "adjustments", before(R"("sortOrder":0,"kind":"discount","mode":"relative")"),
       before(R"("sortOrder":0,"kind":"discount","mode":"absolute","amountCents":10)"),
       one_of + R"(["percent", "absolute", null])"},
      {"adjustments[1].rateBp", "adjustments",
       after(R"("sortOrder":1,"kind":"surcharge","mode":"percent","baseRef":"gross","rateBp":10001)"),
       after(R"("sortOrder":1,"kind":"surcharge","mode":"percent","baseRef":"gross","rateBp":10000)"), at_most},
      {"adjustments[1].rateBp", "adjustments",
       after(R"("sortOrder":1,"kind":"retention","mode":"percent","baseRef":"gross","rateBp":-10001)"),
       after(R"("sortOrder":1,"kind":"retention","mode":"percent","baseRef":"gross","rateBp":-10000)"),
       "number must be at least -10000"},
      {"adjustments[1].baseRef", "adjustments",
       after(R"("sortOrder":1,"kind":"retention","mode":"percent","baseRef":"total","rateBp":100)"),
       after(R"("sortOrder":1,"kind":"retention","mode":"percent","baseRef":"running","rateBp":100)"),
       one_of + R"(["items", "running", "net", "gross", null])"},
      {"adjustments[1].sortOrder", "adjustments", after(R"("sortOrder":-1,"kind":"payment","mode":"absolute","amountCents":1)"),
       after(R"("sortOrder":1,"kind":"payment","mode":"absolute","amountCents":1)"), at_least},
  };
  int accepted = 0;
  for (const Case& c : cases) {
    const json::Value bad = Body({{c.set, c.bad}});
    Answer refused = Create(bad);
    EXPECT_EQ(refused.brief(), "400 request body has an error: " + c.member + ": " + c.want) << Text(bad);
    EXPECT_EQ(refused.code(), "validation_failed") << Text(bad);
    const json::Value edge = Body({{c.set, c.edge}});
    Answer a = Create(edge);
    EXPECT_EQ(a.status, 201) << a.detail() << "\n" << Text(edge);
    // The comparison adds 1 for an accepted edge and 0 otherwise, so the count at the end still
    // fits when a case has failed.
    accepted += a.status == 201;
    // An update is held to the same bounds.
    if (a.status == 201) {
      // Sent to the invoice just created, so the refusal comes from the body and not from a
      // missing invoice; it must have the same text as on create.
      EXPECT_EQ(Call("PUT", "/v1/invoices/" + Str(a.body.Get("id")), Text(bad)).brief(), refused.brief());
    }
  }
  // One invoice per accepted edge: the refused creates stored nothing, and the refused updates
  // added nothing.
  EXPECT_EQ(Call("GET", "/v1/invoices").body.Get("total").as_int64(), accepted);
  // What only the stored totals bound is still the database's refusal: a
  // discount step below zero would store a negative discount rate.
  EXPECT_EQ(
      Create(Body({{"adjustments",
                    before(R"("sortOrder":0,"kind":"discount","mode":"percent","baseRef":"items","rateBp":-1)")}}))
          .brief(),
      "409 the stored record does not admit these values");
  // This refusal came from the database while it was writing, so the unchanged count also shows
  // that no half-written invoice stayed behind.
  EXPECT_EQ(Call("GET", "/v1/invoices").body.Get("total").as_int64(), accepted);

  // A payment's day that is no date in the contract's form is one refusal
  // naming the member; a day that does not exist is the date check's.
  const std::string id = Issued(Body());
  // The two days fail at different places: the first does not have the form of a date and is
  // stopped with the body, the second has the form but names a day February does not have.
  EXPECT_EQ(Pay(id, 100, "1.12.2026").brief(), "400 request body has an error: paidOn: string is not a date (YYYY-MM-DD)");
  EXPECT_EQ(Pay(id, 100, "2026-02-30").brief(), "400 paidOn must be a local date in YYYY-MM-DD form");
  EXPECT_EQ(Call("GET", "/v1/invoices/" + id + "/payments").body.Get("items").size(), 0u);
}

// Free texts have a length of their own: one past it is refused naming the
// member and the length, the length itself is taken, and the register's
// page carries no more than that.
TEST_F(InvoiceAPI, FreeTextsPastTheirLengthAreRefusedByName) {
  // Turning a JSON string value into text adds the quotes, so the result can go straight into a
  // body; n counts the characters between them.
  auto text = [](size_t n) { return Text(json::Value(std::string(n, 'x'))); };
  auto line = [](const std::string& member, const std::string& value) {
    return R"([{"sortOrder":0,"amountCents":100,")" + member + R"(":)" + value + "}]";
  };
  struct Case {
    std::string member;  // as the refusal names it
    std::string set;     // the member path of Body() the values go to
    std::string bad, edge;
    size_t most;
  };
  // The refused text is one character longer than the accepted one, and the last column is the
  // length the message has to name.
  const Case cases[] = {
      {"content.notes", "content.notes", text(20001), text(20000), 20000},
      {"content.subject", "content.subject", text(501), text(500), 500},
      {"content.subjectExtra", "content.subjectExtra", text(501), text(500), 500},
      {"lines[0].body", "lines", line("body", text(20001)), line("body", text(20000)), 20000},
      {"lines[0].position", "lines", line("position", text(101)), line("position", text(100)), 100},
      {"lines[0].formula", "lines", line("formula", text(1001)), line("formula", text(1000)), 1000},
  };
  int accepted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    Answer refused = Create(Body({{c.set, c.bad}}));
    EXPECT_EQ(refused.brief(),
              "400 request body has an error: " + c.member + ": maximum string length is " + std::to_string(c.most));
    Answer a = Create(Body({{c.set, c.edge}}));
    EXPECT_EQ(a.status, 201) << a.detail();
    accepted += a.status == 201;
    if (a.status == 201) {
      // An update with the text that is too long gets the same refusal as the create, so the limit
      // cannot be passed by way of an edit.
      EXPECT_EQ(Call("PUT", "/v1/invoices/" + Str(a.body.Get("id")), Text(Body({{c.set, c.bad}}))).brief(),
                refused.brief());
    }
  }
  // The longest notes there are, on every row of the register's page.
  const Answer page = Call("GET", "/v1/invoices?limit=50");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body.Get("total").as_int64(), accepted);
  const json::Value& rows = page.body.Get("items");
  for (size_t i = 0; i < rows.size(); ++i) {
    // Only one of the invoices has notes; the others fall back to an empty text, which passes.
    EXPECT_LE(rows.At(i).Get("content").Get("notes").string_or("").size(), 20000u);
  }
}

// A document too large to print is refused naming the bound it passed,
// before any worker starts; within the bounds it prints.
TEST_F(InvoiceAPI, ADocumentBeyondThePrintBoundsIsRefusedNamingTheBound) {
  std::string lines = "[";
  for (int i = 0; i < 40; ++i) {
    // Doubled braces are fmt's way to write one literal brace, so each turn adds one JSON object,
    // with a comma before all but the first.
    lines += fmt::format(R"({}{{"sortOrder":{},"body":"Position {}","amountCents":100,"vatBp":0}})", i > 0 ? "," : "",
                         i, i);
  }
  lines += "]";
  const std::string id = Issued(Body({{"lines", lines}}));
  const std::string document = Str(Get(id).body.Get("documentId"));
  {
    // Lowers the limit only while this object lives. The block around it ends that, so the
    // download after it runs under the usual limits.
    typsttest::Limited limited([](typst::Limits& l) { l.max_blocks = 100; });
    // The PDF and the preview have to refuse alike: a document too large for one is too large for
    // the other.
    for (const std::string route : {"/pdf", "/preview"}) {
      SCOPED_TRACE(route);
      Answer refused = Call("GET", "/v1/documents/" + document + route);
      EXPECT_EQ(refused.status, 413);
      EXPECT_EQ(refused.code(), "payload_too_large");
      EXPECT_THAT(refused.detail(), ::testing::StartsWith("the document is too large to print: it lays out "));
      EXPECT_THAT(refused.detail(), ::testing::EndsWith(", at most 100 are printed (print.max_blocks)"));
      // No job directory is left, which fits a refusal made before any printing was started.
      EXPECT_THAT(typsttest::JobDirs(), ::testing::IsEmpty());
    }
  }
  // The same document prints once the lowered limit is gone, so the refusal was about the bound
  // and not about the content.
  http::Response pdf = Raw("GET", "/v1/documents/" + document + "/pdf");
  EXPECT_EQ(pdf.status, 200);
  EXPECT_TRUE(pdf.body.starts_with("%PDF-"));
}

TEST_F(InvoiceAPI, LinesTakeTheirCategoryFromTheRateAndTheModeDefaultsToStandalone) {
  Answer a = Create(Body({{"lines", R"([{"sortOrder":0,"body":"a","amountCents":100,"taxCategory":"AE"},)"
                                    R"({"sortOrder":1,"body":"b","amountCents":100,"vatBp":1000},)"
                                    R"({"sortOrder":2,"body":"c","amountCents":100,"vatBp":0},)"
                                    R"({"sortOrder":3,"body":"d","amountCents":100}])"}}));
  ASSERT_EQ(a.status, 201) << a.detail();
  const json::Value& lines = a.body.Get("lines");
  ASSERT_EQ(lines.size(), 4u);
  // The given category AE stays and its missing rate becomes 0. For the others the rate decides:
  // 1000 gives "S", while 0 and no rate at all both give "Z" at rate 0.
  const std::vector<std::pair<std::string, int64_t>> want = {{"AE", 0}, {"S", 1000}, {"Z", 0}, {"Z", 0}};
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(Str(lines.At(i).Get("taxCategory")), want[i].first) << i;
    EXPECT_EQ(lines.At(i).Get("vatBp").as_int64(), want[i].second) << i;
  }
  EXPECT_EQ(Str(a.body.Get("billing").Get("mode")), "standalone");
  EXPECT_TRUE(a.body.Get("sent").is_null());
}

TEST_F(InvoiceAPI, ProjectFinancialsGuardEveryInvoiceOperation) {
  // Created before the actor changes, so the calls below meet an existing invoice of a project the
  // new actor does not manage.
  const std::string id = Created(Body());
  actor = NewEmployee("Fremd");
  // With this claim alone the office's access is gone; what is left is the check whether the
  // caller manages the project.
  const std::pair<std::string, std::string> no_finance = {"X-Nuv-Claims-View", "projects:read"};
  const std::string refused = "403 project financial information is restricted to the office and the project manager";
  EXPECT_EQ(Call("GET", "/v1/invoices/" + id, "", {no_finance}).brief(), refused);
  EXPECT_EQ(Call("POST", "/v1/invoices", Text(Body()), {no_finance}).brief(), refused);
  EXPECT_EQ(Call("PUT", "/v1/invoices/" + id, Text(Body()), {no_finance}).brief(), refused);
  EXPECT_EQ(Call("POST", "/v1/invoices/" + id + "/issue", "", {no_finance}).brief(), refused);
  EXPECT_EQ(Call("GET", "/v1/invoices/" + id + "/peppol", "", {no_finance}).brief(), refused);
  // Reading finances does not include recording a payment: the caller has finance:read here, and
  // the answer names the missing finance:write instead of the project rule.
  EXPECT_EQ(Call("POST", "/v1/invoices/" + id + "/payments", R"({"amountCents":1,"paidOn":"2025-03-02"})",
                 {{"X-Nuv-Claims-View", "finance:read"}})
                .brief(),
            "403 missing claim finance:write");
  // The refused update and issue have not changed the draft.
  EXPECT_EQ(Status(id), "open");
  // For anyone else the project must exist.
  EXPECT_EQ(Call("POST", "/v1/invoices", Text(Body({{"meta.projectId", "\"" + ids::New() + "\""}})), {no_finance})
                .brief(),
            "404 project not found");
}

// --- Issue and cancel ----------------------------------------------------------

// An issue reads the invoice once, in its transaction, and sends the reads
// that need nothing but the invoice's id together: what the connections
// sent for one issue (the answer's work after the commit included, its
// statements prepared by an issue before) stays within these counts.
TEST_F(InvoiceAPI, AnIssueReadsTheInvoiceOnceAndItsRowsTogether) {
  const json::Value body = Body({{"lines", R"([{"sortOrder":0,"body":"Mauerwerk","amountCents":10000,"vatBp":2000},)"
                                           R"({"sortOrder":1,"body":"Putz","amountCents":5000,"vatBp":1000}])"}});
  // The first issue takes the cost of preparing the statements; the measured one has the same
  // body, so it runs the same statements again.
  Issued(body);
  const std::string id = Created(body);
  // The counters are read directly before and after the one request, and the answer is checked
  // only after that, so neither the create nor the status query is counted.
  const dbx::WireCounts before = dbx::Wire();
  Answer a = Issue(id);
  const dbx::WireCounts after = dbx::Wire();
  ASSERT_EQ(a.status, 200) << a.detail();
  // The invoice's lock goes with the first reads: one statement more, no
  // round trip more; the begins of the issue and of the archive go with
  // their first statements.
  EXPECT_LE(after.statements - before.statements, 46) << "statements";
  // Upper bounds, so doing with less passes. A read added on its own raises both counts, while one
  // sent along with others raises only the statements.
  EXPECT_LE(after.round_trips - before.round_trips, 18) << "round trips";
  EXPECT_EQ(Status(id), "issued");
}

TEST_F(InvoiceAPI, IssueAndCancelFollowTheStatusRules) {
  const std::string id = Created(Body());
  Answer issued = Issue(id);
  ASSERT_EQ(issued.status, 200) << issued.detail();
  EXPECT_EQ(Str(issued.body.Get("status")), "issued");
  EXPECT_EQ(issued.body.Get("revision").as_int64(), 1);
  EXPECT_FALSE(issued.body.Get("number").is_null());
  EXPECT_TRUE(issued.body.Get("sent").is_null());
  // Issuing is final: a second try is refused and does not make a new revision. The code is
  // checked as well, because clients can tell this conflict from others by it.
  EXPECT_EQ(Issue(id).brief(), "409 document is immutable");
  EXPECT_EQ(Issue(id).code(), "conflict_immutable");

  Answer canceled = Cancel(id);
  ASSERT_EQ(canceled.status, 200) << canceled.detail();
  EXPECT_EQ(Str(canceled.body.Get("status")), "canceled");
  EXPECT_TRUE(canceled.body.Get("sent").is_null());
  EXPECT_EQ(Cancel(id).brief(), "409 only an outstanding invoice can be cancelled");
  // A draft cannot be cancelled, just as an invoice already cancelled cannot; both get the same
  // answer.
  EXPECT_EQ(Cancel(Created(Body())).brief(), "409 only an outstanding invoice can be cancelled");

  // The second partial has deducted what the first billed. Cancelling the first would leave that
  // deduction without a basis, so an issued successor blocks it.
  const std::string first = Issued(Body({{"billing.mode", R"("partial")"}}));
  Issued(Body({{"billing.mode", R"("partial")"}, {"billing.predecessorInvoiceId", "\"" + first + "\""}}));
  EXPECT_EQ(Cancel(first).brief(), "409 a later invoice in this billing chain is already issued");

  // Invoices made through the API have a document, so the link is cut in the database to reach
  // this check.
  const std::string bare = Created(Body());
  Exec("UPDATE invoice SET document_id = NULL WHERE id = '" + bare + "'");
  EXPECT_EQ(Issue(bare).brief(), "400 validation failed: the invoice has no document to issue");
}

TEST_F(InvoiceAPI, AnArchiveFailureOnlyWarnsAndTheIssueStands) {
  // NOT VALID leaves the rows already there unchecked but holds for new ones. The first issue
  // writes revision 1, so storing its rendered document breaks the constraint, and nothing else in
  // the issue does.
  Exec("ALTER TABLE rendered_document ADD CONSTRAINT refuse_all CHECK (revision < 0) NOT VALID");
  const std::string id = Created(Body());
  const std::string doc = Scalar("SELECT document_id FROM invoice WHERE id = '" + id + "'");
  // Collects log lines from here on, so what the create logged is not among them.
  LoggedLines logs;
  Answer a = Issue(id);
  EXPECT_EQ(a.status, 200) << a.detail();
  EXPECT_EQ(Str(a.body.Get("status")), "issued");
  std::vector<std::string> warnings;
  for (const std::string& line : logs.lines) {
    if (line.find("level=WARN") != std::string::npos) warnings.push_back(line);
  }
  // Exactly one warning, and an ASSERT because the lines below read the first element.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find(R"(msg="archiving the issued document failed; its PDF is rebuilt from live data until )"
                             R"(it is re-issued")"),
            std::string::npos)
      << warnings[0];
  // The warning has to name the document, since the caller got a plain 200 and only the log tells
  // which archive copy is missing.
  EXPECT_NE(warnings[0].find("document_id=" + doc), std::string::npos) << warnings[0];
}

// --- Payments ------------------------------------------------------------------

TEST_F(InvoiceAPI, PaymentsSettleTheInvoiceByTheSkontoDeadline) {
  const std::string bad_date = "400 paidOn must be a local date in YYYY-MM-DD form";
  // An unknown invoice and a day that does not exist: the date is checked first. The next call has
  // a valid date and gets the 404.
  EXPECT_EQ(Pay(ids::New(), 100, "2025-02-30").brief(), bad_date);
  EXPECT_EQ(Pay(ids::New(), 100, "2025-03-02").brief(), "404 resource not found");

  const std::string open = Created(Body());
  EXPECT_EQ(Pay(open, 100, "2025-03-02").brief(), "409 operation conflicts with current state");

  const std::string id = Issued(Body({{"terms.skontoBp", "200"}, {"terms.skontoDays", "14"}}));
  // The limit is the full 10000 and not the 9800 payable with skonto, because a payer who is late
  // owes the full amount.
  EXPECT_EQ(Pay(id, 10001, "2025-03-02").brief(),
            "400 validation failed: payment exceeds the open amount of this invoice");
  // 15 March is the last day of the period, so 9800 settles the invoice. The day of payment
  // decides this; the test sets no clock.
  Answer on_time = Pay(id, 9800, "2025-03-15");
  ASSERT_EQ(on_time.status, 201) << on_time.detail();
  EXPECT_EQ(Str(on_time.body.Get("paidOn")), "2025-03-15");
  EXPECT_TRUE(on_time.body.Get("bankTransactionId").is_null());
  EXPECT_EQ(Status(id), "paid");
  const std::string payments = "/v1/invoices/" + id + "/payments/";
  EXPECT_EQ(Call("DELETE", payments + Str(on_time.body.Get("id"))).status, 204);
  // Deleting the payment takes the status back from paid to issued, so the status follows the
  // payments that are recorded.
  EXPECT_EQ(Status(id), "issued");

  // The same sum one day later loses the skonto: 10000 - 9800 leaves 200 open, and the payment of
  // 200 below settles the rest.
  Answer late = Pay(id, 9800, "2025-03-16");
  ASSERT_EQ(late.status, 201) << late.detail();
  EXPECT_EQ(Status(id), "issued");
  EXPECT_EQ(Pay(id, 200, "2025-03-17").status, 201);
  EXPECT_EQ(Status(id), "paid");
  // Nothing is open any more, so even one cent is too much.
  EXPECT_EQ(Pay(id, 1, "2025-03-17").brief(), "400 validation failed: payment exceeds the open amount of this invoice");
  Answer list = Call("GET", "/v1/invoices/" + id + "/payments");
  ASSERT_EQ(list.status, 200) << list.detail();
  ASSERT_EQ(list.body.Get("items").size(), 2u);
  // The earlier payment stands first in the list.
  EXPECT_EQ(list.body.Get("items").At(0).Get("amountCents").as_int64(), 9800);
  EXPECT_EQ(Call("DELETE", payments + ids::New()).brief(), "404 resource not found");

  // A payment of a bank match is undone through its transaction.
  const std::string other = Issued(Body());
  // Both rows are written directly, as a matched bank transaction would leave them: the payment
  // points to the transaction, and this link is what keeps it from being deleted here.
  const std::string tx = ids::New(), paid = ids::New();
  Exec("INSERT INTO bank_transaction (id, iban, dedup_key, booked_on, amount_cents, currency, state, created_at, "
       "updated_at) VALUES ('" + tx + "', 'AT611904300234573201', 'k', '2025-03-05', 500, 'EUR', 'matched', now(), "
       "now())");
  Exec("INSERT INTO invoice_payment (id, invoice_id, amount_cents, paid_on, bank_transaction_id, created_at) VALUES "
       "('" + paid + "', '" + other + "', 500, '2025-03-05', '" + tx + "', now())");
  EXPECT_EQ(Call("DELETE", "/v1/invoices/" + other + "/payments/" + paid).brief(),
            "409 operation conflicts with current state");

  // Cancelled while the payment is still recorded. That it worked shows in the next lines: with
  // the payment gone a second cancel is still refused, and so is a new payment.
  Cancel(other);
  Exec("DELETE FROM invoice_payment WHERE id = '" + paid + "'");
  EXPECT_EQ(Cancel(other).status, 409);
  EXPECT_EQ(Pay(other, 100, "2025-03-02").brief(), "409 operation conflicts with current state");
}

// --- E-invoices ----------------------------------------------------------------

TEST_F(InvoiceAPI, ExportsAnswerTheFrozenXmlThatTheSchemasAccept) {
  // Two rates, a skonto, a subtotal and a line of text without an amount, so both formats have to
  // sort out which lines are goods or services and which only structure the printed invoice.
  const std::string id = Issued(Body({{"terms.skontoBp", "200"}, {"terms.skontoDays", "14"},
                                      {"lines", R"([{"sortOrder":0,"body":"Mauerwerk","amountCents":6000,)"
                                                R"("vatBp":2000},{"sortOrder":1,"type":"subtotal"},)"
                                                R"({"sortOrder":2,"body":"Hinweis"},)"
                                                R"({"sortOrder":3,"body":"Material","amountCents":4000,"vatBp":1000}])"}}));
  struct Format {
    std::string path;
    Schema schema;
  };
  for (const Format& f : {Format{"ebinterface", Schema::EbInterface}, Format{"peppol", Schema::Peppol}}) {
    http::Response res = Export(id, f.path);
    ASSERT_EQ(res.status, 200) << f.path << " " << res.body;
    EXPECT_EQ(res.headers.Get("Content-Type"), "application/xml") << f.path;
    // The length is that of the body in bytes, so a client can tell a cut-off download.
    EXPECT_EQ(res.headers.Get("Content-Length"), std::to_string(res.body.size())) << f.path;
    einvoice::testing::SchemaCheck check = einvoice::testing::ValidateAgainst(f.schema, res.body);
    EXPECT_TRUE(check.valid) << f.path << "\n" << check.output << "\n" << res.body;
    EXPECT_NE(res.body.find("Mauerwerk"), std::string::npos) << f.path;
    EXPECT_NE(res.body.find("Material"), std::string::npos) << f.path;
    // The text line has no amount and is left out of the XML, while both priced lines are in it.
    EXPECT_EQ(res.body.find("Hinweis"), std::string::npos) << f.path;

    // Later edits of the parties and settings change nothing.
    Exec("UPDATE addressee SET name = 'Umbenannt', vat_id = 'ATU00000000'");
    auto edited = orgsettings::UpsertMap(Context::Background(), dbx::Handle(*pool_), {{"org.name", "Neu GmbH"}});
    ASSERT_TRUE(edited.ok());
    http::Response again = Export(id, f.path);
    // Compared byte for byte: the export is built from what the issue froze, so neither a renamed
    // buyer nor a new name of the seller may show.
    EXPECT_EQ(again.body, res.body) << f.path;
  }
  // Paid and canceled invoices export like issued ones.
  ASSERT_EQ(Pay(id, 10000, "2025-03-20").status, 201);
  EXPECT_EQ(ExportBrief(id, "ebinterface"), "200");
  // Cancelling does not take the frozen snapshot away, so the invoice can still be exported, for
  // instance to hand it over again.
  const std::string canceled = Issued(Body());
  ASSERT_EQ(Cancel(canceled).status, 200);
  EXPECT_EQ(ExportBrief(canceled, "peppol"), "200");
}

TEST_F(InvoiceAPI, ExportsRefuseWhatNoEInvoiceCanCarry) {
  // A draft has no snapshot yet, and the export reads nothing else.
  EXPECT_EQ(ExportBrief(Created(Body()), "ebinterface"),
            "400 validation failed: document must be issued before e-invoice export");
  EXPECT_EQ(ExportBrief(Issued(Body({{"meta.direction", R"("incoming")"}, {"meta.supplierNumber", R"("R-1")"}})),
                        "peppol"),
            "400 validation failed: only outgoing documents can be exported as e-invoices (incoming contractor "
            "invoices are not our output VAT)");
  EXPECT_EQ(ExportBrief(ids::New(), "peppol"), "404 resource not found");

  struct Case {
    std::string path, value;  // a snapshot member and its new JSON value
    std::string format;
    std::string want;
  };
  // The store keeps the snapshot's scalars in step with its columns; the
  // export's own checks are what this test is about.
  Exec("ALTER TABLE issued_document_snapshot DROP CONSTRAINT issued_document_snapshot_scalars_ck");
  const std::string no_vat = "400 validation failed: recipient VAT id is required for e-invoice export";
  // Each case changes one member of an otherwise valid snapshot. Blanks count as empty, as the VAT
  // id of two spaces shows. The payable case breaks the sum: 10000 - 0 - 0 is not 9999. The cases
  // that want 200 mark where the two formats differ and where a value is only trimmed.
  const std::vector<Case> cases = {
      {"billTo,vatId", R"("  ")", "ebinterface", no_vat},
      {"billTo,vatId", R"("")", "peppol", no_vat},
      {"amounts,priorGrossCents", "1", "ebinterface",
       "400 validation failed: standalone invoice carries a prior-invoice deduction of 1 cents"},
      {"document,billingKind", R"("x")", "ebinterface", R"(400 validation failed: unknown billing kind "x")"},
      {"amounts,payableCents", "9999", "ebinterface",
       "400 validation failed: issued totals do not reduce to gross 10000 - prepaid 0 - skonto 0 = payable 9999; "
       "the document carries cascade steps no e-invoice can express"},
      {"document,type", R"("protocol")", "peppol",
       R"(400 validation failed: only invoices can be exported as e-invoices (got "protocol"))"},
      {"document,number", R"("")", "ebinterface", "400 validation failed: issued invoice has no number or issue date"},
      {"sender,endpointScheme", R"("0192")", "peppol",
       R"(400 validation failed: "0192" is not a Peppol electronic address scheme)"},
      {"billTo,endpointId", R"(" ")", "peppol",
       "400 validation failed: the buyer electronic address (scheme and value) is required for a Peppol invoice "
       "(PEPPOL-EN16931-R010, R020)"},
      {"content,buyerReference", R"("")", "peppol",
       "400 validation failed: a buyer reference is required for a Peppol invoice (PEPPOL-EN16931-R003)"},
      // ebInterface needs no buyer reference nor electronic addresses.
      {"content,buyerReference", R"("")", "ebinterface", "200"},
      // The buyer's scheme with blanks is the scheme it names.
      {"billTo,endpointScheme", R"(" 9930 ")", "peppol", "200"},
  };
  for (const Case& c : cases) {
    // A fresh invoice for each case, so one changed snapshot does not carry over into the next.
    const std::string id = Issued(Body());
    EditSnapshot(id, c.path, c.value);
    EXPECT_EQ(ExportBrief(id, c.format), c.want) << c.path << " = " << c.value;
  }

  // A final invoice whose earlier invoices billed all of its gross.
  const std::string partial = Issued(Body({{"billing.mode", R"("partial")"}}));
  // Both invoices have the same single line, so the final one deducts 10000 from 10000 and nothing
  // is payable. It is still exported and must be valid.
  const std::string final = Issued(Body({{"billing.mode", R"("final")"},
                                         {"billing.predecessorInvoiceId", "\"" + partial + "\""}}));
  http::Response res = Export(final, "peppol");
  ASSERT_EQ(res.status, 200) << res.body;
  einvoice::testing::SchemaCheck check = einvoice::testing::ValidateAgainst(Schema::Peppol, res.body);
  EXPECT_TRUE(check.valid) << check.output;
}

TEST_F(InvoiceAPI, PeppolCarriesTheTrimmedSchemeItAccepted) {
  const std::string id = Issued(Body());
  EditSnapshot(id, "billTo,endpointScheme", R"(" 9930 ")");
  EditSnapshot(id, "billTo,endpointId", R"(" DE123456789 ")");
  http::Response res = Export(id, "peppol");
  ASSERT_EQ(res.status, 200) << res.body;
  // Scheme and value were both stored with blanks around them; the file must hold them trimmed,
  // not merely accept them.
  EXPECT_NE(res.body.find(R"(<cbc:EndpointID schemeID="9930">DE123456789</cbc:EndpointID>)"), std::string::npos)
      << res.body;
}

// A correction names the invoice it replaces, a final invoice the partial
// invoices it deducts, a partial invoice the earlier ones it deducts: as
// preceding invoices (number and issue date) in the Peppol file, as the
// cancelled original and as related documents in the ebInterface file; both
// files stay valid under their schemas.
TEST_F(InvoiceAPI, ExportsReferToTheInvoicesTheyReplaceAndDeduct) {
  // Each invoice has a different issue date, so a reference that takes the date of the wrong
  // invoice is noticed.
  const std::string first = Issued(Body({{"billing.mode", R"("partial")"}, {"meta.issueDate", R"("2025-01-15")"}}));
  const std::string second = Issued(Body({{"billing.mode", R"("partial")"}, {"meta.issueDate", R"("2025-02-14")"},
                                          {"billing.predecessorInvoiceId", "\"" + first + "\""},
                                          {"lines", Lines({PricedLine(0, "Mauerwerk", 30000, 0, "Z")})}}));
  const std::string final = Issued(Body({{"billing.mode", R"("final")"},
                                         {"billing.predecessorInvoiceId", "\"" + second + "\""},
                                         {"lines", Lines({PricedLine(0, "Mauerwerk", 50000, 0, "Z")})}}));
  const std::string corrected = Issued(Body());
  // Issuing the correction cancels the invoice it names, which the status check below makes sure
  // of before the exports are looked at.
  const std::string correction = Issued(Body({{"billing.correctsInvoiceId", "\"" + corrected + "\""}}));
  // The numbers are given at issue, so they are read back instead of written down here.
  const auto number = [&](const std::string& id) { return Str(Get(id).body.Get("number")); };
  ASSERT_EQ(Status(corrected), "canceled");

  struct Case {
    std::string name, id;
    std::vector<std::string> numbers, dates;  // the invoices referred to, in order
    std::vector<std::string> ebTypes;         // their ebInterface document types
    bool cancels = false;                     // the first one is the cancelled original
  };
  // The final invoice names only the second partial, yet it has to refer to both, oldest first.
  // The corrected invoice itself refers to nothing: the link goes from the correction to it and
  // not back.
  const std::vector<Case> cases = {
      {"correction", correction, {number(corrected)}, {"2025-03-01"}, {"Invoice"}, true},
      {"final", final, {number(first), number(second)}, {"2025-01-15", "2025-02-14"},
       {"InvoiceForPartialDelivery", "InvoiceForPartialDelivery"}},
      {"second partial", second, {number(first)}, {"2025-01-15"}, {"InvoiceForPartialDelivery"}},
      {"first partial", first, {}, {}, {}},
      {"standalone", corrected, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::Response peppol = Export(c.id, "peppol");
    ASSERT_EQ(peppol.status, 200) << peppol.body;
    EXPECT_EQ(einvoice::testing::XPathValues(peppol.body, "/Invoice/cac:BillingReference/cac:InvoiceDocumentReference/cbc:ID"),
              c.numbers)
        << peppol.body;
    EXPECT_EQ(einvoice::testing::XPathValues(peppol.body,
                                             "/Invoice/cac:BillingReference/cac:InvoiceDocumentReference/cbc:IssueDate"),
              c.dates);
    http::Response eb = Export(c.id, "ebinterface");
    ASSERT_EQ(eb.status, 200) << eb.body;
    // Only a correction may carry the element of a cancelled original; deducted partials belong in
    // the related documents.
    EXPECT_EQ(einvoice::testing::XPathValues(eb.body, "/Invoice/CancelledOriginalDocument/InvoiceNumber").size(),
              c.cancels ? 1u : 0u)
        << eb.body;
    // Matches both kinds of reference in document order, so one set of expectations serves the
    // correction and the chains.
    const std::string referred = "/Invoice/*[self::CancelledOriginalDocument or self::RelatedDocument]/";
    EXPECT_EQ(einvoice::testing::XPathValues(eb.body, (referred + "InvoiceNumber").c_str()), c.numbers) << eb.body;
    EXPECT_EQ(einvoice::testing::XPathValues(eb.body, (referred + "InvoiceDate").c_str()), c.dates);
    EXPECT_EQ(einvoice::testing::XPathValues(eb.body, (referred + "DocumentType").c_str()), c.ebTypes);
    // The references are optional parts of both formats, so the files are checked again with them
    // in place.
    for (const auto& [schema, doc] : {std::pair{Schema::Peppol, peppol.body}, std::pair{Schema::EbInterface, eb.body}}) {
      einvoice::testing::SchemaCheck check = einvoice::testing::ValidateAgainst(schema, doc);
      EXPECT_TRUE(check.valid) << check.output << "\n" << doc;
    }
  }
}

// Every tax category the invoices carry, a discount and a skonto, a partial
// and its final invoice and a correction with a credit line: each Peppol
// export passes the UBL schema and both official rule sets (EN 16931 and
// Peppol BIS 3.0), all documents in one run per rule set.
TEST_F(InvoiceAPI, PeppolExportsPassTheOfficialRuleSets) {
  // A buyer with an electronic address but no VAT id, for the invoice whose lines are all outside
  // the scope of VAT.
  const std::string no_vat_id = NewCompany(R"({"name":"Verein Dorfhaus","endpointScheme":"9915",)"
                                           R"("endpointId":"b-77341","address":{"street":"Platz 1",)"
                                           R"("postalCode":"8020","city":"Graz","country":"Österreich"}})");
  const std::string outside_scope = Lines({PricedLine(0, "Vermittlung", 80000, 0, "O"),
                                           PricedLine(1, "Spesen", 12000, 0, "O")});
  // The amounts are cumulative: the second partial states 60000, which includes the 40000 of the
  // first, and the final invoice the whole 100000.
  const std::string partial = Issued(Body({{"billing.mode", R"("partial")"},
                                           {"lines", Lines({PricedLine(0, "Rohbau 1. Teil", 40000, 2000, "S")})}}));
  const std::string partial2 = Issued(Body({{"billing.mode", R"("partial")"},
                                            {"billing.predecessorInvoiceId", "\"" + partial + "\""},
                                            {"lines", Lines({PricedLine(0, "Rohbau 2. Teil", 60000, 2000, "S")})}}));
  const std::string corrected = Issued(Body({{"lines", Lines({PricedLine(0, "Estrich", 30000, 2000, "S")})}}));
  struct Case {
    std::string name;
    json::Value body;
  };
  // Some amounts are uneven on purpose of rounding: 5 % of 10033 is 501.65 and 3 % of 30001 is
  // 900.03, so shares per tax group have to be rounded and must still add up. "AA" and "S" share
  // the rate 1000 and have to stay separate groups.
  const std::vector<Case> cases = {
      {"standard-discount-skonto",
       Body({{"terms.discountBp", "500"}, {"terms.skontoBp", "200"}, {"terms.skontoDays", "14"},
             {"lines", Lines({PricedLine(0, "Mauerwerk", 6000, 2000, "S"), PricedLine(1, "Material", 4033, 1000, "S")})}})},
      {"reduced-rate",
       Body({{"terms.discountBp", "300"},
             {"lines", Lines({PricedLine(0, "Heizung", 25000, 2000, "S"), PricedLine(1, "Brennholz", 3001, 1000, "AA"),
                              PricedLine(2, "Pellets", 2000, 1000, "S")})}})},
      {"zero-rate", Body({{"lines", Lines({PricedLine(0, "Mauerwerk", 10000, 0, "Z")})}})},
      {"exempt", Body({{"terms.discountBp", "250"}, {"lines", Lines({PricedLine(0, "Miete", 10000, 0, "E")})}})},
      {"reverse-charge", Body({{"lines", Lines({PricedLine(0, "Subunternehmer", 10000, 0, "AE")})}})},
      {"outside-scope", Body({{"terms.discountBp", "300"}, {"lines", outside_scope},
                              {"party.recipient", R"({"companyId":")" + no_vat_id + R"("})"}})},
      {"outside-scope-buyer-vat-id", Body({{"lines", outside_scope}})},
      {"final", Body({{"billing.mode", R"("final")"}, {"billing.predecessorInvoiceId", "\"" + partial2 + "\""},
                      {"lines", Lines({PricedLine(0, "Rohbau gesamt", 100000, 2000, "S")})}})},
      {"correction", Body({{"billing.correctsInvoiceId", "\"" + corrected + "\""},
                           {"lines", Lines({PricedLine(0, "Estrich", 30000, 2000, "S"),
                                            PricedLine(1, "Gutschrift Minderfläche", -4500, 2000, "S")})}})},
  };
  // Keyed by file name, because the rule check reports its failures by that name.
  std::map<std::string, std::string> docs;
  docs["partial.xml"] = Export(partial, "peppol").body;
  docs["partial-2.xml"] = Export(partial2, "peppol").body;
  for (const Case& c : cases) {
    const std::string id = Issued(c.body);
    http::Response res = Export(id, "peppol");
    EXPECT_EQ(res.status, 200) << c.name << " " << res.body;
    // A refused export has no invoice to check; its failure is already recorded, and the others
    // still go through the rules.
    if (res.status == 200) docs[c.name + ".xml"] = res.body;
  }
  EXPECT_EQ(Status(corrected), "canceled");
  for (const auto& [name, doc] : docs) {
    einvoice::testing::SchemaCheck check = einvoice::testing::ValidateAgainst(Schema::Peppol, doc);
    EXPECT_TRUE(check.valid) << name << "\n" << check.output << "\n" << doc;
  }
  // The final invoice deducts all that was billed before: 48000 gross on the first partial and
  // 72000 - 48000 = 24000 on the second, together 72000 cents or 720.00.
  EXPECT_NE(docs["final.xml"].find("<cbc:PrepaidAmount currencyID=\"EUR\">720.00</cbc:PrepaidAmount>"),
            std::string::npos)
      << docs["final.xml"];
  const char* preceding = "/Invoice/cac:BillingReference/cac:InvoiceDocumentReference/cbc:ID";
  EXPECT_EQ(einvoice::testing::XPathValues(docs["final.xml"], preceding),
            (std::vector<std::string>{Str(Get(partial).body.Get("number")), Str(Get(partial2).body.Get("number"))}));
  EXPECT_EQ(einvoice::testing::XPathValues(docs["correction.xml"], preceding),
            std::vector<std::string>{Str(Get(corrected).body.Get("number"))});
  // All files go into one call, and each failure starts with the file's name and a colon. Cutting
  // it there finds the document again, which is printed with the failure.
  for (const std::string& failure : einvoice::testing::FatalRuleFailures(docs)) {
    const std::string name = failure.substr(0, failure.find(':'));
    ADD_FAILURE() << failure << "\n" << docs[name];
  }
}

// Lines outside the scope of VAT share no Peppol invoice with others, and
// carry no rate there; an invoice of them alone needs no buyer VAT id in
// either format (ebInterface states "00000000" for the buyer without one).
// ebInterface exports the mixed invoice too.
TEST_F(InvoiceAPI, PeppolTakesLinesOutsideTheScopeOfVatOnlyOnTheirOwn) {
  const std::string no_vat_id = NewCompany(R"({"name":"Verein Dorfhaus","endpointScheme":"9915",)"
                                           R"("endpointId":"b-77341","address":{"street":"Platz 1",)"
                                           R"("postalCode":"8020","city":"Graz","country":"Österreich"}})");
  // One line outside the scope of VAT next to one at 20 %; this invoice is refused for Peppol here
  // and exported as ebInterface further down.
  const std::string mixed = Issued(Body({{"lines", Lines({PricedLine(0, "Vermittlung", 80000, 0, "O"),
                                                          PricedLine(1, "Mauerwerk", 10000, 2000, "S")})}}));
  EXPECT_EQ(ExportBrief(mixed, "peppol"),
            "400 validation failed: a Peppol invoice cannot mix lines outside the scope of VAT (tax category \"O\") "
            "with lines of other tax categories (BR-O-11, BR-O-12); invoice them on separate invoices");
  EXPECT_EQ(Parsed(Export(mixed, "peppol")).code(), "validation_failed");

  // The same kind of line alone, and for the buyer without a VAT id, so one invoice shows that
  // both the mix and the missing id were the obstacles elsewhere.
  const std::string alone = Issued(Body({{"lines", Lines({PricedLine(0, "Vermittlung", 80000, 0, "O")})},
                                         {"party.recipient", R"({"companyId":")" + no_vat_id + R"("})"}}));
  EXPECT_EQ(ExportBrief(alone, "peppol"), "200");
  http::Response club = Export(alone, "ebinterface");
  ASSERT_EQ(club.status, 200) << club.body;
  // The format has a place for the buyer's VAT id that is filled even when there is none, here
  // with eight zeros. The seller's own id stays as it is.
  EXPECT_EQ(einvoice::testing::XPathValues(club.body, "/Invoice/InvoiceRecipient/VATIdentificationNumber"),
            std::vector<std::string>{"00000000"})
      << club.body;
  EXPECT_EQ(einvoice::testing::XPathValues(club.body, "/Invoice/Biller/VATIdentificationNumber"),
            std::vector<std::string>{"ATU12345678"});
  einvoice::testing::SchemaCheck valid = einvoice::testing::ValidateAgainst(Schema::EbInterface, club.body);
  EXPECT_TRUE(valid.valid) << valid.output << "\n" << club.body;
  // A buyer of taxable lines still needs one.
  const std::string taxed = Issued(Body({{"lines", Lines({PricedLine(0, "Mauerwerk", 10000, 2000, "S")})},
                                         {"party.recipient", R"({"companyId":")" + no_vat_id + R"("})"}}));
  // One line at 20 % is enough to require the buyer's VAT id again, in both formats.
  for (const char* format : {"ebinterface", "peppol"}) {
    EXPECT_EQ(ExportBrief(taxed, format), "400 validation failed: recipient VAT id is required for e-invoice export")
        << format;
  }

  // The stored rate of an invoice outside the scope of VAT has no place in
  // a Peppol invoice.
  const std::string rated = Issued(Body({{"lines", Lines({PricedLine(0, "Vermittlung", 80000, 0, "O")})}}));
  // The invoice is issued with rate 0 and gets 1000 in its snapshot afterwards, so only the
  // export's own check can notice it.
  EditSnapshot(rated, "lines,0,vatBp", "1000");
  EXPECT_EQ(ExportBrief(rated, "peppol"),
            "400 validation failed: a line outside the scope of VAT (tax category \"O\") carries no VAT; set its VAT "
            "rate to 0 (BR-O-05, BR-O-09)");

  // ebInterface: the mixed invoice with every VAT id and rate, the reduced
  // rate under its own code.
  const std::string reduced = Issued(Body({{"lines", Lines({PricedLine(0, "Brennholz", 3000, 1000, "AA")})}}));
  for (const std::string& id : {mixed, reduced}) {
    http::Response res = Export(id, "ebinterface");
    ASSERT_EQ(res.status, 200) << res.body;
    einvoice::testing::SchemaCheck check = einvoice::testing::ValidateAgainst(Schema::EbInterface, res.body);
    EXPECT_TRUE(check.valid) << check.output << "\n" << res.body;
    if (id == mixed) {
      EXPECT_NE(res.body.find(R"(<TaxPercent TaxCategoryCode="O">0</TaxPercent>)"), std::string::npos) << res.body;
      // Rates are stored in basis points and written in percent: 2000 becomes 20, and the reduced
      // rate of 1000 becomes 10 under the code "AA".
      EXPECT_NE(res.body.find(R"(<TaxPercent TaxCategoryCode="S">20</TaxPercent>)"), std::string::npos) << res.body;
      EXPECT_NE(res.body.find("<VATIdentificationNumber>ATU87654321</VATIdentificationNumber>"), std::string::npos);
    } else {
      EXPECT_NE(res.body.find(R"(<TaxPercent TaxCategoryCode="AA">10</TaxPercent>)"), std::string::npos) << res.body;
    }
  }
}

}  // namespace
}  // namespace daze::frame::test
