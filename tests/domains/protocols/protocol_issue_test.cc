// Issuing and correcting protocols over HTTP on the real chain, the items
// that carry over, the document head, and the PDF of an issued revision
// served from the archive of renderings: real snapshots, real PDFs from the
// typesetting worker (this binary in worker mode) read back with poppler.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "../../frame/logs.h"
#include "config/orgsettings/orgsettings.h"
#include "data/blob/blob.h"
#include "data/dbx/wire.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/docservices/docservices.h"
#include "domains/documents/services.h"
#include "domains/documents/templatestore/templatestore.h"
#include "domains/mailing/mailstore/mail_service.h"
#include "domains/protocols/protocoldoc/record.h"
#include "domains/protocols/protocols.h"
#include "print/builtins/builtin.h"
#include "print/render/codec.h"
#include "protocols_api.h"
#include "testlib/typsttest.h"

namespace daze::frame::test {
namespace {

// Issues, corrects and reissues protocols and fetches their PDFs, checking the HTTP answers
// against the rows behind them. An issue commits the snapshot and a document revision; the work
// after it archives the inputs of the rendering and freezes the recipients. The first PDF request
// prints from those inputs and attaches the file, and later requests stream it. Several tests
// break this chain with altered rows, refused inserts, lost files or a logo that isn't stored, to
// see what is rebuilt, what fails and what is merely logged.
TEST_F(IssueAPI, IssueFreezesTheProtocolIntoItsSnapshot) {
  // The test picks the item ids itself, so that it can send the same item to several meetings.
  const std::string old_item = ids::New(), item = ids::New();
  auto meeting = [&](std::string_view items, std::string_view recipients = "[]") {
    json::Value body = Input(series);
    body.Set("items", Obj(items));
    body.Set("recipients", Obj(recipients));
    return Created(body);
  };
  // Sent as done at all three meetings: by the third, the item has been closed since the first.
  const std::string done = R"({"id":")" + old_item + R"(","title":"Altlast","status":"done","responsibles":[]})";
  meeting("[" + done + "]");
  meeting("[" + done + "]");
  // Adds an open item and two recipients of different kinds. Only the first is a distributor, and
  // its address is in mixed case to show how it is stored when frozen.
  const std::string third = meeting(
      "[" + done + R"(,{"id":")" + item + R"(","title":"Fenster","status":"open","responsibles":[]}])",
      R"([{"name":"Bau GmbH","sortOrder":0,"email":"Bau@Example.AT","isDistributor":true},
          {"name":"Planer","sortOrder":1,"isAttendee":true}])");
  // Without a stored date the issue has to fill in today's, in the answer, the snapshot and the
  // protocol row alike.
  Exec("UPDATE protocol SET issue_date = NULL WHERE id = '" + third + "'");
  const std::string doc = DocOf(third);

  Answer a = Issue(third);
  ASSERT_EQ(a.status, 200) << a.detail();
  EXPECT_EQ(Str(a.body.Get("status")), "issued");
  EXPECT_EQ(a.body.Get("revision").as_int64(), 1);
  EXPECT_EQ(Str(a.body.Get("issueDate")), Today());
  // Checks that the key is present, whatever its value.
  EXPECT_TRUE(a.body.Contains("sent"));
  EXPECT_TRUE(a.body.Get("correction").is_null());

  auto snapshot = json::Parse(
      Scalar("SELECT snapshot_json::text FROM issued_document_snapshot WHERE document_id = '" + doc + "'"));
  // Has to be an ASSERT: the next line dereferences the parse result.
  ASSERT_TRUE(snapshot.ok());
  const json::Value& s = *snapshot;
  EXPECT_EQ(Str(s.Get("document").Get("type")), "protocol");
  EXPECT_EQ(Str(s.Get("document").Get("billingKind")), "standalone");
  EXPECT_EQ(Str(s.Get("document").Get("number")), "");
  EXPECT_EQ(Str(s.Get("document").Get("issueDate")), Today());
  EXPECT_EQ(Str(s.Get("document").Get("projectId")), project);
  // A protocol bills nothing, so the billing parts are frozen with no party, no lines and nothing
  // payable.
  EXPECT_EQ(Text(s.Get("billTo")), "{}");
  EXPECT_EQ(Text(s.Get("lines")), "[]");
  EXPECT_TRUE(s.Get("taxes").is_null());
  EXPECT_EQ(s.Get("amounts").Get("payableCents").as_int64(), 0);
  EXPECT_EQ(Str(s.Get("terms").Get("paymentMeans")), "credit_transfer");
  EXPECT_EQ(Str(s.Get("content").Get("subject")), "Baubesprechung");
  // The item closed two meetings ago is left out of the view.
  const json::Value& view = s.Get("protocol");
  EXPECT_EQ(view.Get("sequenceNo").as_int64(), 3);
  ASSERT_EQ(view.Get("items").size(), 1u);
  EXPECT_EQ(Str(view.Get("items").At(0).Get("itemId")), item);
  // The view keeps both recipients, while the frozen list further down holds only the distributor.
  EXPECT_EQ(view.Get("recipients").size(), 2u);

  EXPECT_EQ(Scalar("SELECT issue_date::text FROM protocol WHERE id = '" + third + "'"), Today());
  // In SQL, joining text with NULL gives NULL, so the coalesce keeps the issuer readable when
  // there is no reason. A first issue has none.
  EXPECT_EQ(Scalar("SELECT issued_by_id::text || '/' || coalesce(reason, 'null') FROM document_revision WHERE "
                   "document_id = '" + doc + "'"),
            staff + "/null");

  // After the commit: the rendering with its inputs and no PDF, and the
  // distributors as the frozen recipients.
  EXPECT_EQ(Renderings(doc), "1");
  EXPECT_EQ(Newest(doc, "renderer_version"), "typst-0.14.2/layout-3");
  EXPECT_EQ(Newest(doc, "revision"), "1");
  EXPECT_EQ(Newest(doc, "record->>'t'"), "record");
  EXPECT_NE(Newest(doc, "template"), "null");
  EXPECT_NE(Newest(doc, "theme"), "null");
  // Only the type is checked, as the list of assets may be empty; the list of fonts may not.
  EXPECT_EQ(Newest(doc, "jsonb_typeof(asset_shas)"), "array");
  EXPECT_NE(Newest(doc, "font_shas"), "[]");
  // Newest shows a NULL column as "null", so two of them read "nullnull": the row is archived
  // before any PDF has been printed.
  EXPECT_EQ(Newest(doc, "pdf_sha256") + Newest(doc, "blob_id"), "nullnull");
  // The distributor's address is frozen in lower case. Planer only attends and is left out.
  EXPECT_EQ(Scalar("SELECT string_agg(sort_order || ':' || name || ':' || email || ':' || source_kind, ',') FROM "
                   "issued_document_recipient WHERE document_id = '" + doc + "'"),
            "0:Bau GmbH:bau@example.at:protocol_recipient");

  // Issued once: a second issue is refused.
  EXPECT_EQ(Issue(third).brief(), "409 document is immutable");
}

TEST_F(IssueAPI, CorrectionsReopenAndAreReissuedWithTheirReason) {
  const std::string id = Created(Input(series));
  const std::string doc = DocOf(id);
  // The id is unknown as well, yet the answer is about the reason: the reason is checked before
  // the protocol is looked up.
  EXPECT_EQ(Correct(ids::New(), "   ").brief(), "400 validation failed: a correction requires a reason");
  // A protocol that was never issued has nothing to correct, which is a conflict and not an input
  // error.
  Answer never = Correct(id, "Tippfehler");
  EXPECT_EQ(never.brief(), "409 operation conflicts with current state");
  EXPECT_EQ(never.code(), "conflict");

  ASSERT_EQ(Issue(id).status, 200);
  // Printed while revision 1 is the current one and kept for the comparison after the second
  // issue.
  const std::string first_pdf = PdfOK(doc);

  Answer first = Correct(id, "  Tippfehler ");
  ASSERT_EQ(first.status, 200) << first.detail();
  EXPECT_EQ(Str(first.body.Get("status")), "open");
  EXPECT_EQ(Str(first.body.Get("correction").Get("reason")), "Tippfehler");
  EXPECT_EQ(Str(first.body.Get("correction").Get("startedById")), staff);
  // Taken from the table as text, to be put back later and compared with the value stored in the
  // revision.
  const std::string started =
      Scalar("SELECT correction_started_at::text FROM document WHERE id = '" + doc + "'");
  // Correcting a protocol that is already reopened replaces the reason but keeps the start time of
  // the first correction.
  Answer second = Correct(id, "Falscher Termin");
  ASSERT_EQ(second.status, 200) << second.detail();
  EXPECT_EQ(Str(second.body.Get("correction").Get("reason")), "Falscher Termin");
  EXPECT_EQ(Str(second.body.Get("correction").Get("startedAt")), Str(first.body.Get("correction").Get("startedAt")));
  EXPECT_EQ(Scalar("SELECT correction_started_at::text FROM document WHERE id = '" + doc + "'"), started);
  EXPECT_EQ(Str(Call("GET", "/v1/documents/" + doc).body.Get("correction").Get("reason")), "Falscher Termin");

  // A reopened protocol without a reason is not published.
  Exec("UPDATE document SET correction_reason = NULL, correction_started_at = NULL, correction_started_by_id = NULL "
       "WHERE id = '" + doc + "'");
  // The protocol is open again but already has revision 1, so issuing it counts as publishing a
  // correction and needs the reason that was just removed.
  EXPECT_EQ(Issue(id).brief(), "400 validation failed: publishing a correction requires a reason");
  EXPECT_EQ(Str(Get(id).body.Get("status")), "open");
  // Puts back the values saved above so that the reissue can go through; the start time must reach
  // the revision row unchanged.
  Exec("UPDATE document SET correction_reason = 'Falscher Termin', correction_started_at = '" + started +
       "', correction_started_by_id = '" + staff + "' WHERE id = '" + doc + "'");

  Answer reissued = Issue(id);
  ASSERT_EQ(reissued.status, 200) << reissued.detail();
  EXPECT_EQ(reissued.body.Get("revision").as_int64(), 2);
  EXPECT_TRUE(reissued.body.Get("correction").is_null());
  // The time is compared inside the database and the result cast to text, hence the "/true" after
  // the reason.
  EXPECT_EQ(Scalar("SELECT reason || '/' || (correction_started_at::text = '" + started +
                   "')::text FROM document_revision WHERE document_id = '" + doc + "' AND revision = 2"),
            "Falscher Termin/true");
  // Reason and start time have moved to the revision, so the document's own columns must be empty
  // again for the next correction.
  EXPECT_EQ(Scalar("SELECT coalesce(correction_reason, '') || coalesce(correction_started_at::text, '') FROM "
                   "document WHERE id = '" + doc + "'"),
            "");

  // Revision 1 still serves its own PDF; the current one with or without
  // the revision named; none beyond it.
  EXPECT_EQ(PdfOK(doc, "?revision=1"), first_pdf);
  const std::string current = PdfOK(doc);
  EXPECT_EQ(PdfOK(doc, "?revision=2"), current);
  // The document is issued but has no third revision, so this is 404. A document that was never
  // issued answers 409 instead.
  EXPECT_EQ(Parsed(Pdf(doc, "?revision=3")).brief(), "404 resource not found");
}

TEST_F(IssueAPI, ConcurrentIssuesLeaveOneRevision) {
  const std::string id = Created(Input(series));
  auto issue = [&] { return Issue(id).status; };
  // The async policy gives each call its own thread. With the default policy the calls could be
  // deferred until get() and run one after the other.
  auto a = std::async(std::launch::async, issue);
  auto b = std::async(std::launch::async, issue);
  std::vector<int> statuses = {a.get(), b.get()};
  // Either request may win, so the statuses are sorted before they are compared.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{200, 409}));
  const std::string doc = DocOf(id);
  EXPECT_EQ(Scalar("SELECT count(*) FROM issued_document_snapshot WHERE document_id = '" + doc + "'"), "1");
  EXPECT_EQ(Scalar("SELECT revision FROM document WHERE id = '" + doc + "'"), "1");
}

TEST_F(IssueAPI, CarriedItemsAreTheOpenOnesAndThoseClosedAtTheMeeting) {
  struct Item {
    // Filled in for each element because the initializers below leave it out; both meetings then
    // use the same id for the item.
    std::string id = ids::New();
    const char* status3;  // nullptr: not discussed at meeting 3
    const char* status4;
    const char* rank;  // nullptr: none
  };
  Item items[] = {
      {.status3 = "done", .status4 = "done", .rank = "1"},          // closed at 3
      {.status3 = "open", .status4 = "open", .rank = "5"},          //
      {.status3 = nullptr, .status4 = "done", .rank = nullptr},     // closed at 4
      {.status3 = nullptr, .status4 = "to_check", .rank = "3"},     //
      {.status3 = nullptr, .status4 = "ongoing", .rank = nullptr},  //
      {.status3 = nullptr, .status4 = "info", .rank = "2"},         // closed at 4
  };
  // status_of picks the column for one meeting. Items with nullptr there are left out of the
  // request, so they don't take part in that meeting.
  auto meeting = [&](int sequence, auto status_of) {
    std::string list;
    for (const Item& it : items) {
      const char* status = status_of(it);
      if (status == nullptr) continue;
      list += std::string(list.empty() ? "" : ",") + R"({"id":")" + it.id + R"(","title":"T","status":")" + status +
              R"(","responsibles":[]})";
    }
    json::Value body = Input(series, R"({"sequenceNo":)" + std::to_string(sequence) + "}");
    body.Set("items", Obj("[" + list + "]"));
    return Created(body);
  };
  meeting(3, [](const Item& it) { return it.status3; });
  const std::string fourth = meeting(4, [](const Item& it) { return it.status4; });
  for (const Item& it : items) {
    // Ranks are set after both meetings, directly on the items. They belong to the item itself and
    // not to its entry in one meeting.
    Exec("UPDATE protocol_item SET rank = " + std::string(it.rank ? it.rank : "NULL") +
         " WHERE id = '" + it.id + "'");
  }

  // Asks the store directly, with the fourth protocol and its sequence number, which decides what
  // counts as closed at this meeting.
  auto carried = protocolstore::CarriedItems(Context::Background(), dbx::Handle(*pool_), fourth, 4);
  ASSERT_TRUE(carried.ok()) << carried.error().message();
  std::vector<std::string> got;
  for (const protocolrows::ProtocolItem& it : *carried) got.push_back(it.ID);
  // By rank, then the items without rank by id.
  std::vector<std::string> unranked = {items[2].id, items[4].id};
  std::sort(unranked.begin(), unranked.end());
  // Ranks 2, 3 and 5 give the items at index 5, 3 and 1, then come the two without rank. The item
  // at index 0 has rank 1 and would lead the list, but it was closed at meeting 3 and is not
  // carried.
  EXPECT_EQ(got, (std::vector<std::string>{items[5].id, items[3].id, items[1].id, unranked[0], unranked[1]}));
}

TEST_F(IssueAPI, DocumentHeadAndWhoMayReadIt) {
  actor = std::nullopt;  // the synthetic administrator
  const std::string id = Created(Input(series));
  const std::string doc = DocOf(id);
  Answer fresh = Call("GET", "/v1/documents/" + doc);
  ASSERT_EQ(fresh.status, 200) << fresh.detail();
  // Comparing the whole text also catches a field that is added or lost. The ownerId is the
  // protocol's id, and before the first issue the revision is 0 and issuedAt is null.
  EXPECT_EQ(Text(fresh.body),
            R"({"correction":null,"docType":"protocol","id":")" + doc +
                R"(","issuedAt":null,"language":"de","ownerId":")" + id +
                R"(","revision":0,"sent":null,"subject":"Baubesprechung"})");
  Exec("UPDATE document SET subject = '' WHERE id = '" + doc + "'");
  EXPECT_TRUE(Call("GET", "/v1/documents/" + doc).body.Get("subject").is_null());

  // Issued and reopened by the administrator: no actor is recorded.
  ASSERT_EQ(Issue(id).status, 200);
  EXPECT_EQ(Scalar("SELECT coalesce(issued_by_id::text, 'null') FROM document_revision WHERE document_id = '" + doc +
                   "'"),
            "null");
  EXPECT_EQ(Scalar("SELECT coalesce(updated_by_id::text, 'null') FROM protocol WHERE id = '" + id + "'"), "null");
  ASSERT_EQ(Correct(id, "Nachtrag").status, 200);
  Answer head = Call("GET", "/v1/documents/" + doc);
  // The time is given in UTC to the second. It is still there after the protocol was reopened, as
  // is revision 1 below.
  EXPECT_TRUE(std::regex_match(Str(head.body.Get("issuedAt")),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << Str(head.body.Get("issuedAt"));
  EXPECT_EQ(head.body.Get("revision").as_int64(), 1);
  EXPECT_EQ(Str(head.body.Get("correction").Get("reason")), "Nachtrag");
  EXPECT_TRUE(head.body.Get("correction").Get("startedById").is_null());

  // An invoice of a project managed by someone else: its head and PDF need
  // finance:read; a protocol is readable past the gate.
  const std::string invoice_doc = ids::New();
  Exec("INSERT INTO document (id, doc_type, subject_extra_enabled, language, revision, created_at, updated_at) "
       "VALUES ('" + invoice_doc + "', 'invoice', false, 'de', 0, now(), now())");
  Exec("INSERT INTO invoice (id, document_id, status, project_id, created_at, updated_at) VALUES ('" + ids::New() +
       "', '" + invoice_doc + "', 'open', '" + project + "', now(), now())");
  const std::initializer_list<std::pair<std::string, std::string>> reader = {
      {"X-Nuv-Claims-View", "projects:read"}};
  const std::initializer_list<std::pair<std::string, std::string>> finance = {
      {"X-Nuv-Claims-View", "projects:read,finance:read"}};
  // Leaves the administrator for an employee who doesn't manage the project, so access now depends
  // on the claims in the headers.
  actor = NewEmployee("Gast");
  EXPECT_EQ(Call("GET", "/v1/documents/" + invoice_doc, "", reader).brief(),
            "403 document financial information is restricted to administrators and the project manager");
  EXPECT_EQ(Call("GET", "/v1/documents/" + invoice_doc + "/pdf", "", reader).status, 403);
  EXPECT_EQ(Call("GET", "/v1/documents/" + doc, "", reader).status, 200);
  EXPECT_EQ(Call("GET", "/v1/documents/" + invoice_doc, "", finance).status, 200);
  // Never issued: 409, also with a revision.
  for (const char* query : {"", "?revision=1", "?revision=5"}) {
    EXPECT_EQ(Call("GET", "/v1/documents/" + invoice_doc + "/pdf" + query, "", finance).brief(),
              "409 operation conflicts with current state")
        << query;
  }
  EXPECT_EQ(Call("GET", "/v1/documents/" + ids::New()).brief(), "404 resource not found");
}

TEST_F(IssueAPI, PdfIsPrintedOnceAndThenStreamed) {
  const std::string doc = Issued();
  const std::string pdf = PdfOK(doc);
  EXPECT_NE(PdfText(pdf).find("Baubesprechung"), std::string::npos) << PdfText(pdf);
  // Dated by the issue date, not by the request.
  EXPECT_NE(CreationDate(pdf).find("2025-05-01T00:00:00"), std::string::npos) << CreationDate(pdf);
  EXPECT_EQ(Renderings(doc), "1");
  EXPECT_EQ(Newest(doc, "pdf_sha256"), blob::Sha256Hex(pdf));
  EXPECT_EQ(Scalar("SELECT content_type || ':' || size_bytes FROM blob WHERE id = '" + Newest(doc, "blob_id") + "'"),
            "application/pdf:" + std::to_string(pdf.size()));
  // Kept to show that serving the file again doesn't write to the row.
  const std::string attached = Newest(doc, "updated_at");

  // The second request streams the stored file: the row is not touched.
  http::Response again = Pdf(doc);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, pdf);
  EXPECT_EQ(again.headers.Get("Content-Length"), std::to_string(pdf.size()));
  // Saved under the name its mail attachment has: the meeting, as the protocol has no number.
  EXPECT_EQ(again.headers.Get("Content-Disposition"),
            "inline; filename=\"Baubesprechung_Nr__1_Protokoll.pdf\"; "
            "filename*=UTF-8''Baubesprechung_Nr__1_Protokoll.pdf");
  EXPECT_EQ(Newest(doc, "updated_at"), attached);

  // A lost file is printed again and attached to the same row; the stored
  // epoch dates the print.
  Exec("UPDATE rendered_document SET epoch = 1700000000 WHERE document_id = '" + doc + "'");
  DropStoredPdfs(doc);
  const std::string reprinted = PdfOK(doc);
  EXPECT_NE(CreationDate(reprinted).find("2023-11-14T22:13:20"), std::string::npos) << CreationDate(reprinted);
  EXPECT_EQ(Renderings(doc), "1");
  EXPECT_EQ(Newest(doc, "pdf_sha256"), blob::Sha256Hex(reprinted));
  // Files are stored under the hash of their content, so the path can be worked out from the
  // reprinted bytes.
  EXPECT_TRUE(std::filesystem::exists(blob::Store(blobs_).PathOf(blob::Sha256Hex(reprinted))));
}

// A PDF request reads the document's head once: the gate that checks the
// document's capability hands the head it read on to the operation, which
// checks the caller's view of it and streams the stored rendering.
TEST_F(IssueAPI, AStoredPdfReadsTheDocumentHeadOnce) {
  const std::string doc = Issued();
  // Prints and attaches the file. The next request already streams it and prepares the statements,
  // so the measured one shows only the steady cost.
  PdfOK(doc);
  ASSERT_EQ(Pdf(doc).status, 200);  // its statements prepared
  // The counters keep running, so the cost of the request is the difference between two readings.
  const dbx::WireCounts before = dbx::Wire();
  http::Response again = Pdf(doc);
  const dbx::WireCounts after = dbx::Wire();
  ASSERT_EQ(again.status, 200);
  // The head once, then what the stored rendering is opened with: three
  // statements in all (a second read of the head made four).
  EXPECT_LE(after.statements - before.statements, 3) << "statements";
  EXPECT_LE(after.round_trips - before.round_trips, 3) << "round trips";
}

TEST_F(IssueAPI, IssuedPdfKeepsTheTemplateItWasArchivedWith) {
  const std::string before = Issued();

  // A stored template for every protocol from now on.
  render::Template t = *builtins::Builtin("protocol");
  render::TPara para;
  para.Spans.push_back(render::Lit{.Text = "Hausvorlage"});
  t.Body.push_back(std::move(para));
  templatestore::TemplateStore templates(*pool_);
  auto stored = templates.CreateTemplate(Context::Background(), "protocol", "Hausvorlage", *render::Marshal(t));
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  // The assignment names only the document type, which makes the template apply to every protocol.
  auto assigned = templates.CreateAssignment(Context::Background(), {.DocType = "protocol", .TemplateID = stored->ID});
  ASSERT_TRUE(assigned.ok()) << assigned.error().message();

  // This protocol was issued before the template existed but is printed only now. The missing word
  // shows that the print uses the archived template and not the current one.
  EXPECT_EQ(PdfText(PdfOK(before)).find("Hausvorlage"), std::string::npos);
  const std::string after = Issued();
  EXPECT_NE(PdfText(PdfOK(after)).find("Hausvorlage"), std::string::npos);
}

TEST_F(IssueAPI, RenderingsOfAnotherRendererOrWithoutInputs) {
  const std::string doc = Issued();
  // A rendering of an older renderer stays as it is; the print is recorded
  // as a new rendering under the current key, which the next request
  // streams.
  Exec("UPDATE rendered_document SET renderer_version = 'typst-0.13.1/layout-2' WHERE document_id = '" + doc + "'");
  const std::string pdf = PdfOK(doc);
  EXPECT_EQ(Renderings(doc), "2");
  // The oldest row comes first: it must keep its version and still have no file.
  EXPECT_EQ(Scalar("SELECT renderer_version || ':' || coalesce(blob_id::text, 'null') FROM rendered_document WHERE "
                   "document_id = '" + doc + "' ORDER BY created_at, id LIMIT 1"),
            "typst-0.13.1/layout-2:null");
  EXPECT_EQ(Newest(doc, "renderer_version"), "typst-0.14.2/layout-3");
  EXPECT_EQ(Newest(doc, "pdf_sha256"), blob::Sha256Hex(pdf));
  EXPECT_EQ(PdfOK(doc), pdf);
  // The new row is found under the current renderer version, so the second request streams it and
  // adds nothing.
  EXPECT_EQ(Renderings(doc), "2");

  // Without inputs the stored file still serves; once it is lost the
  // revision is printed from its snapshot as a new rendering.
  Exec("UPDATE rendered_document SET record = NULL WHERE document_id = '" + doc + "'");
  EXPECT_EQ(PdfOK(doc), pdf);
  DropStoredPdfs(doc);
  PdfOK(doc);
  EXPECT_EQ(Renderings(doc), "3");
  EXPECT_EQ(Newest(doc, "record->>'t'"), "record");
  EXPECT_NE(Newest(doc, "blob_id"), "null");

  // Inputs that decode to another kind of value cannot be printed.
  Exec("UPDATE rendered_document SET record = '{\"t\":\"text\",\"v\":\"x\"}', blob_id = NULL WHERE document_id = '" +
       doc + "'");
  Answer broken = Parsed(Pdf(doc));
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.code(), "internal_error");
}

TEST_F(IssueAPI, PrintFailuresOfArchivedInputsAndOfNewRenderings) {
  // The letterhead names a logo the blob store does not hold: expanding
  // works, printing does not.
  const std::string missing(64, 'a');
  auto set = orgsettings::SetOrgLogo(Context::Background(), dbx::Handle(*pool_), missing, 100, 50, missing, 100, 50);
  ASSERT_TRUE(set.ok()) << set.error().message();
  const std::string doc = Issued();
  // The issue itself succeeds and archives its inputs; the logo is first needed when the PDF is
  // printed.
  EXPECT_EQ(Renderings(doc), "1");
  Answer reprint = Parsed(Pdf(doc));
  EXPECT_EQ(reprint.status, 500);
  EXPECT_EQ(reprint.code(), "internal_error");

  // Without the archived row the request has to build a new rendering. The same missing logo then
  // gives pdf_render_failed, where printing archived inputs gave internal_error.
  Exec("DELETE FROM rendered_document WHERE document_id = '" + doc + "'");
  // Starts collecting only now, so that the failed reprint above doesn't count towards the one
  // expected error.
  LoggedLines logs;
  Answer build = Parsed(Pdf(doc));
  EXPECT_EQ(build.status, 500);
  EXPECT_EQ(build.code(), "pdf_render_failed");
  EXPECT_EQ(Str(build.body.Get("title")), "PDF rendering failed");
  int errors = 0;
  for (const std::string& line : logs.lines) {
    errors += line.find("level=ERROR msg=\"pdf render failed\"") != std::string::npos;
  }
  EXPECT_EQ(errors, 1);
  // A rendering that can't be printed must not leave a row behind.
  EXPECT_EQ(Renderings(doc), "0");
}

TEST_F(IssueAPI, FailuresAfterTheIssueAreOnlyLogged) {
  // NOT VALID spares the rows already there but checks new ones. Revisions start at 1 and the
  // recipient has sort order 0, so both inserts after the issue are refused.
  Exec("ALTER TABLE rendered_document ADD CONSTRAINT refuse_all CHECK (revision < 0) NOT VALID");
  Exec("ALTER TABLE issued_document_recipient ADD CONSTRAINT refuse_all CHECK (sort_order < 0) NOT VALID");
  const std::string id =
      Created(Input(series, R"({"recipients":[{"name":"Bau GmbH","sortOrder":0,"email":"bau@example.at",)"
                            R"("isDistributor":true}]})"));
  const std::string doc = DocOf(id);
  LoggedLines logs;
  Answer a = Issue(id);
  // The issue is already committed when the later steps fail, so the client still gets 200.
  EXPECT_EQ(a.status, 200) << a.detail();
  std::vector<std::string> warnings;
  for (const std::string& line : logs.lines) {
    if (line.find("level=WARN") == std::string::npos) continue;
    // Each warning has to name the document and carry the error, or the log wouldn't tell which
    // one needs to be issued again.
    EXPECT_NE(line.find("document_id=" + doc), std::string::npos) << line;
    EXPECT_NE(line.find(" error."), std::string::npos) << line;
    // Cuts off what stands before msg=, so the texts can be compared from their start. Calling
    // rfind with position 0 matches only there.
    warnings.push_back(line.substr(line.find("msg=")));
  }
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0].rfind(
                R"(msg="archiving the issued document failed; its PDF is rebuilt from live data until it is re-issued")",
                0),
            0u)
      << warnings[0];
  EXPECT_EQ(warnings[1].rfind(R"(msg="freezing the issued document's recipient list failed; sends will fall back to )"
                              R"(live contact data")",
                              0),
            0u)
      << warnings[1];
  // The variant has nothing archived either.
  EXPECT_EQ(warnings[2].rfind(R"(msg="freezing the issued protocol's audience variants failed; no per-audience send )"
                              R"(is possible until re-issue")",
                              0),
            0u)
      << warnings[2];
  EXPECT_EQ(Renderings(doc), "0");
  // Without an archived rendering the first request builds one.
  Exec("ALTER TABLE rendered_document DROP CONSTRAINT refuse_all");
  PdfOK(doc);
  EXPECT_EQ(Renderings(doc), "1");
}

TEST_F(IssueAPI, WorkAfterTheIssueOutlivesTheClient) {
  // The issue committed, then the client hung up: archive and recipients
  // are still written.
  const std::string id = Created(
      Input(series, R"({"recipients":[{"name":"Bau GmbH","sortOrder":0,"email":"bau@example.at","isDistributor":true}]})"));
  ::daze::protocols::API api(*server_, server_->Numbering, server_->Collab.get(), server_->FreezeIssuedRecipients);
  auto rec = api.protocols().IssueProtocol(Context::Background(), id, "");
  ASSERT_TRUE(rec.ok()) << rec.error().message();
  auto [gone, hang_up] = WithCancel(Context::Background());
  // The context is cancelled before the work starts, as if the client had left right after the
  // commit.
  hang_up();
  // Receives the cancelled context. If its database work followed that cancellation, neither of
  // the rows counted below would be written.
  docservices::afterIssue(documents::templates(*server_), server_->FreezeIssuedRecipients, gone, rec->Document.ID,
                          rec->Document.Revision, true);
  EXPECT_EQ(Renderings(rec->Document.ID), "1");
  EXPECT_EQ(Scalar("SELECT count(*) FROM issued_document_recipient WHERE document_id = '" + rec->Document.ID + "'"),
            "1");
}

TEST_F(IssueAPI, FrozenRecipientsOfAnInvoiceNameTheirSource) {
  const std::string company = NewCompany("Nordbau");
  const std::string contact = ids::New(), company_details = ids::New(), contact_details = ids::New();
  // One address has blanks around it and both are in mixed case; the frozen list must hold them
  // trimmed and in lower case.
  Exec("INSERT INTO contact_details (id, email, created_at, updated_at) VALUES ('" + company_details +
       "', ' Office@Nordbau.AT ', now(), now()), ('" + contact_details + "', 'K.Berger@Nordbau.AT', now(), now())");
  Exec("UPDATE company SET contact_details_id = '" + company_details + "' WHERE id = '" + company + "'");
  Exec("INSERT INTO contact (id, company_id, first_name, last_name, contact_details_id, created_at, updated_at) "
       "VALUES ('" + contact + "', '" + company + "', 'Karin', 'Berger', '" + contact_details + "', now(), now())");
  // Creates an invoice with one party and returns the document's id. The company is the same each
  // time, and an empty contact_id is stored as NULL.
  auto invoice = [&](const std::string& party_name, const std::string& contact_id) {
    const std::string doc = ids::New(), inv = ids::New();
    Exec("INSERT INTO document (id, doc_type, subject_extra_enabled, language, revision, created_at, updated_at) "
         "VALUES ('" + doc + "', 'invoice', false, 'de', 0, now(), now())");
    Exec("INSERT INTO invoice (id, document_id, status, project_id, created_at, updated_at) VALUES ('" + inv +
         "', '" + doc + "', 'open', '" + project + "', now(), now())");
    Exec("INSERT INTO invoice_party (invoice_id, company_id, contact_id, name, created_at, updated_at) VALUES ('" +
         inv + "', '" + company + "', " + (contact_id.empty() ? "NULL" : "'" + contact_id + "'") + ", '" +
         party_name + "', now(), now())");
    return doc;
  };
  // Calls the freeze directly, so the invoice needn't be issued first, and returns the resulting
  // list as one string.
  auto frozen = [&](const std::string& doc) {
    Error err = server_->Mail->FreezeIssuedRecipients(Context::Background(), doc);
    EXPECT_FALSE(err) << err.message();
    return Scalar("SELECT string_agg(sort_order || ':' || name || ':' || email || ':' || source_kind || ':' || "
                  "source_id, ',') FROM issued_document_recipient WHERE document_id = '" + doc + "'");
  };
  const std::string to_contact = invoice("", contact);
  // With a contact, the address and the source come from the contact, and the contact's name
  // stands in for the empty party name.
  EXPECT_EQ(frozen(to_contact), "0:Karin Berger:k.berger@nordbau.at:contact:" + contact);
  const std::string to_company = invoice("Nordbau GmbH", "");
  // Without a contact the company supplies the address and is the source, while the name is the
  // one stored on the invoice party.
  EXPECT_EQ(frozen(to_company), "0:Nordbau GmbH:office@nordbau.at:company:" + company);
  // A second freeze replaces the first.
  EXPECT_EQ(frozen(to_company), "0:Nordbau GmbH:office@nordbau.at:company:" + company);
}

}  // namespace
}  // namespace daze::frame::test
