// Tests of issued snapshots: country codes, numbers and decoding failures, and on a
// real database the invoice's snapshot as written, freezing, a protocol correction.
#include <gtest/gtest.h>

#include <limits>

#include "base/errors/errors.h"
#include "base/json/json.h"
#include "config/orgsettings/orgsettings.h"
#include "data/dbx/tx.h"
#include "domains/documents/docbase/document.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/doccore/document.h"
#include "domains/documents/doccore/snapshot.h"
#include "domains/invoicing/invoicestore/invoice_kind.h"
#include "domains/protocols/protocoldoc/protocoldoc.h"
#include "fixture.h"
#include "testlib/kinds.h"

namespace daze::doccore {
namespace {

using invoicestore::buildInvoiceSnapshot;
using invoicestore::invoiceIssueInput;

// Blanks and letter case do not matter, names in several languages are known, and an empty or
// unknown country falls back to AT. "Ö" is one letter but two bytes long in UTF-8; it comes back
// unchanged, whereas "Frankreich" gets the fallback.
TEST(Snapshot, CountryCodes) {
  const std::pair<const char*, const char*> cases[] = {
      {" Österreich ", "AT"}, {"oesterreich", "AT"}, {"AUSTRIA", "AT"},    {"ch", "CH"},       {"Schweiz", "CH"},
      {"Suisse", "CH"},       {"svizzera", "CH"},    {"Deutschland", "DE"}, {"germany", "DE"}, {"Italien", "IT"},
      {"it", "IT"},           {"", "AT"},            {"   ", "AT"},          {"Frankreich", "AT"}, {"Ö", "Ö"},
  };
  // The message quotes the input, so that a case made of blanks can be recognised.
  for (const auto& [country, want] : cases) EXPECT_EQ(countryCodeFor(country), want) << Quote(country);
}

// The whole text has to be a number: "12px" gives 0, not 12, and a leading blank or a double sign
// gives 0 too. So does a value beyond 64 bits, which is neither cut off nor clamped to the largest
// number.
TEST(Snapshot, AtoiOrZero) {
  const std::pair<const char*, int64_t> cases[] = {
      {"120", 120}, {"+5", 5}, {"-3", -3}, {"abc", 0}, {"", 0}, {"12px", 0}, {" 1", 0}, {"+-1", 0},
      {"99999999999999999999", 0},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(atoiOrZero(text), want) << Quote(text);
}

// Separates two failures. JSON that can be read but has another schema version is a conflict; text
// that cannot be read as a snapshot is a plain decode error. A missing version counts as 0, and so
// does a bare null.
TEST(Snapshot, DecodeFailures) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"schemaVersion":2})", "conflict: unsupported issued snapshot schema version 2"},
      {R"({"document":{"id":"x"}})", "conflict: unsupported issued snapshot schema version 0"},
      {"null", "conflict: unsupported issued snapshot schema version 0"},
  };
  for (const auto& [text, want] : cases) {
    auto got = decodeIssuedSnapshot(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().message(), want);
    EXPECT_TRUE(Is(got.error(), errors::ErrConflict));
  }
  // The last two have the supported version 1 and fail on a single member, so one wrong type or
  // timestamp is enough to reject the whole text.
  for (const char* bad : {"{", "", "[1]", R"({"schemaVersion":"1"})", R"({"schemaVersion":1.5})",
                          R"({"schemaVersion":1,"lines":[{"amountCents":"7"}]})",
                          R"({"schemaVersion":1,"document":{"createdAt":"yesterday"}})"}) {
    auto got = decodeIssuedSnapshot(bad);
    ASSERT_FALSE(got.ok()) << bad;
    EXPECT_TRUE(got.error().message().starts_with("decode issued snapshot: ")) << got.error().message();
    // A decode error must not look like a conflict, or callers could not tell damaged text from an
    // unsupported version.
    EXPECT_FALSE(Is(got.error(), errors::ErrConflict)) << bad;
  }
  // Unknown members are ignored, missing ones stay zero.
  auto ok = decodeIssuedSnapshot(R"({"schemaVersion":1,"future":{"x":[1]},"terms":{"currency":"EUR"}})");
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->Terms.Currency, "EUR");
  EXPECT_TRUE(ok->Lines.empty());
  EXPECT_FALSE(ok->Extension);
}

// Fixes the exact text of a protocol's snapshot: the order of the members, which empty ones are
// left out, and the escapes. Then it reads the text back and writes it again. Stored snapshots
// have this form, so a change here also concerns reading those already issued.
TEST(Snapshot, ProtocolShapeRoundTrips) {
  testkinds::Register();
  issuedSnapshot s;
  s.SchemaVersion = 1;
  // The two times differ in form: half a second is written as ".5Z" without further zeros, a whole
  // second without any fraction.
  s.Document = {.ID = "d1", .Type = "protocol", .Number = "P-1", .Status = "issued", .ProjectID = "p1",
                .IssueDate = "2025-06-01", .Language = "de", .BillingKind = "standalone",
                .CreatedAt = *ParseRFC3339("2025-06-01T08:00:00.5Z"), .UpdatedAt = *ParseRFC3339("2025-06-01T09:00:00Z")};
  s.Sender = {.Name = "Bau & Söhne <GmbH>", .CountryCode = "AT"};
  s.Terms = {.PaymentMeans = "credit_transfer", .Currency = "EUR"};
  block::Block body;
  ASSERT_FALSE(block::Unmarshal(R"({"kind":"text","text":[{"text":"Dach dicht"}]})", &body));
  // The view goes in through the protocol's own function and appears as the last member,
  // "protocol". Flags that are not set are left out for the entry but written as false for the
  // recipient's isDistributor.
  protocoldoc::setIssuedProtocolView(&s, protocoldoc::protocolView{
      .SeriesTitle = "Baubesprechung",
      .SequenceNo = 3,
      .StartTime = "08:00",
      .Recipients = {{.Name = "Anna", .IsAttendee = true}},
      .Items = {{.ItemID = "i1",
                 .Title = "Dach",
                 .Blocks = {body},
                 .Entries = {{.EntryNo = "001", .IsCurrent = true, .Responsibles = {{.Name = "Otto", .AllPartners = true}}}}}},
  });
  auto text = marshalIssuedSnapshot(s);
  ASSERT_TRUE(text.ok()) << text.error().message();
  // Empty texts are left out, but amounts and rates of 0 are written. An empty list of lines is
  // [], whereas taxes that were never set are null.
  EXPECT_EQ(*text,
            R"({"schemaVersion":1,"document":{"id":"d1","type":"protocol","number":"P-1","status":"issued",)"
            R"("projectId":"p1","issueDate":"2025-06-01","language":"de","billingKind":"standalone",)"
            R"("createdAt":"2025-06-01T08:00:00.5Z","updatedAt":"2025-06-01T09:00:00Z"},)"
            R"("sender":{"name":"Bau \u0026 Söhne \u003cGmbH\u003e","countryCode":"AT"},"billTo":{},)"
            R"("content":{"subjectExtraEnabled":false},)"
            R"("terms":{"discountBp":0,"skontoBp":0,"skontoDays":0,"paymentMeans":"credit_transfer","currency":"EUR"},)"
            R"("amounts":{"lineExtensionCents":0,"allowanceTotalCents":0,"taxExclusiveCents":0,"vatCents":0,)"
            R"("taxInclusiveCents":0,"skontoCents":0,"priorNetCents":0,"priorVatCents":0,"priorGrossCents":0,)"
            R"("payableCents":0},"lines":[],"taxes":null,)"
            R"("protocol":{"seriesTitle":"Baubesprechung","sequenceNo":3,"startTime":"08:00",)"
            R"("recipients":[{"name":"Anna","isAttendee":true,"isDistributor":false}],)"
            R"("items":[{"itemId":"i1","title":"Dach","blocks":[{"kind":"text","text":[{"text":"Dach dicht"}]}],)"
            R"("entries":[{"entryNo":"001","isCurrent":true,"responsibles":[{"name":"Otto","allPartners":true}]}]}]}})");
  auto back = decodeIssuedSnapshot(*text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  auto again = marshalIssuedSnapshot(*back);
  ASSERT_TRUE(again.ok());
  // Compares the texts, so a member that decoding dropped would be missing from the second one.
  EXPECT_EQ(*again, *text);
}

// Fixture for snapshots on a database. Input builds the data of an invoice in memory; only its
// document, project and company are stored rows. A test passes this to buildInvoiceSnapshot and,
// where needed, the snapshot on to freezeDocument. Settings are stored only by tests that call
// SetSettings.
class SnapshotDB : public ServiceDB {
 protected:
  // The sender is in Switzerland and the recipient in Austria, so swapped country codes would
  // show: "Schweiz" has to become CH.
  void SetSettings() {
    auto row = orgsettings::UpsertMap(ctx_, q(), {{"org.name", "Muster Bau"},
                                                  {"org.country", "Schweiz"},
                                                  {"org.city", "Zürich"},
                                                  {"org.iban", "AT611904300234573201"},
                                                  {"org.bic", "BKAUATWW"},
                                                  {"org.phone", "+43 1 234"}});
    ASSERT_TRUE(row.ok()) << row.error().message();
    // Comes after the upsert because an UPDATE changes only rows that exist. The logo is kept in
    // columns of its own, outside the map of settings.
    Exec("UPDATE setting SET org_logo_sha = 'abc', org_logo_width = 120");
  }

  // An invoice record as the issue hands it over, on a stored document.
  invoiceIssueInput Input(const std::string& project, const std::string& company) {
    invoiceIssueInput in;
    // Inserted and read back, since freezing writes to the document's row and so needs a real one.
    in.Record.Document = Doc(NewDocument("invoice"));
    invoicemodel::sql::InvoiceView& inv = in.Record.Invoice;
    inv.ID = ids::New();
    inv.DocumentID = in.Record.Document.ID;
    inv.ProjectID = project;
    inv.BillingKind = "standalone";
    // Stored on the invoice, 14 days after the issue date below; the snapshot copies it to the
    // terms.
    inv.DueDate = Day(2026, 1, 8);
    inv.ServiceStartsOn = Day(2025, 12, 1);
    inv.DiscountBp = 300;
    inv.SkontoBp = 200;
    inv.SkontoDays = 10;
    inv.BuyerReference = "PO-7";
    // The fraction has six digits, and all of them must survive in the snapshot.
    inv.CreatedAt = *ParseRFC3339("2025-12-20T10:00:00.123456Z");
    inv.UpdatedAt = *ParseRFC3339("2025-12-21T10:00:00Z");
    // The four lines cover how a type is derived. l1 has an amount and is an item; l2 has an
    // amount of 0 and is still an item; l3 has none and becomes a text; l4 is a subtotal. An unset
    // tax category follows the rate: 2000 gives S and 0 gives Z, while the AE set on l3 is kept
    // although its rate is 1000.
    in.Record.Lines = {
        {.ID = "l1", .SortOrder = 0, .Position = "1", .Body = "Dach", .AmountCents = 10000, .VatBp = 2000},
        {.ID = "l2", .SortOrder = 1, .AmountCents = 0, .VatBp = 0, .Formula = "2*0"},
        {.ID = "l3", .SortOrder = 2, .Body = "Hinweis", .VatBp = 1000, .TaxCategory = "AE"},
        {.ID = "l4", .SortOrder = 3, .AmountCents = 10000, .IsSubtotal = true},
    };
    // The rate of 0 in the first entry is left out of the text, and the VAT step is written with
    // its order and kind only.
    in.Record.Adjustments = {
        {.ID = "a1", .SortOrder = 0, .Kind = "discount", .Mode = "percent", .RateBp = 0, .BaseRef = "items"},
        {.ID = "a2", .SortOrder = 1, .Kind = "vat"},
        {.ID = "a3", .SortOrder = 2, .Kind = "payment", .Label = "Akonto", .Mode = "absolute", .AmountCents = 500},
    };
    // The recipient is resolved from the stored company, without a contact, so name, address and
    // VAT id in the snapshot come from the database.
    auto r = resolveStoredRecipient(ctx_, q(), company, std::nullopt);
    EXPECT_TRUE(r.ok()) << r.error().message();
    in.Recipient = *r;
    const invoicemodel::TotalsItem items[] = {{.AmountCents = 10000, .VatBp = 2000}};
    // The totals are computed from one item and not from the lines above. 10000 cents less 3 % is
    // 9700; 20 % VAT adds 1940, which makes 11640; the skonto of 2 % is 232.8, rounded to 233, and
    // leaves 11407 payable.
    in.Totals = *invoicemodel::ComputeDocumentTotals(items, 300, 200);
    in.Number = "RE-2025-1";
    in.IssueDate = "2025-12-25";
    return in;
  }
};

// Compares the full text of an invoice's snapshot, then varies the same input to reach the edge
// cases of the skonto date and an unknown project.
TEST_F(SnapshotDB, InvoiceSnapshotAsWritten) {
  SetSettings();
  const std::string project = NewProject();
  const std::string company = NewCompany();
  invoiceIssueInput in = Input(project, company);
  // One group with a base of 100 and VAT of 20 cents. It appears under priorTaxes only; the prior
  // amounts stay 0 because they are taken from the totals in the input.
  const std::vector<invoicemodel::VatGroup> prior = {{"S", 2000, 100, 20}};
  // An id without a document behind it: it is copied to predecessorDocumentId as given.
  const std::string pred = ids::New();
  auto s = buildInvoiceSnapshot(ctx_, iq(), prior, pred, in);
  ASSERT_TRUE(s.ok()) << s.error().message();
  auto text = marshalIssuedSnapshot(*s);
  ASSERT_TRUE(text.ok());
  const std::string doc = in.Record.Document.ID;
  // The skonto date is the issue date plus the skonto days: 25 December and 10 days give
  // 2026-01-04. The payment details repeat the sender's bank settings. The tax groups are the one
  // place where member names start with a capital letter, so reading them back depends on that
  // spelling.
  EXPECT_EQ(*text,
            R"({"schemaVersion":1,"document":{"id":")" + doc + R"(","type":"invoice","number":"RE-2025-1",)"
            R"("status":"issued","projectId":")" + project + R"(","projectNumber":")" + project +
            R"(","projectName":"Project","issueDate":"2025-12-25","serviceStartsOn":"2025-12-01",)"
            R"("language":"de","billingKind":"standalone","predecessorDocumentId":")" + pred +
            R"(","createdAt":"2025-12-20T10:00:00.123456Z","updatedAt":"2025-12-21T10:00:00Z"},)"
            R"("sender":{"name":"Muster Bau","city":"Zürich","country":"Schweiz","countryCode":"CH",)"
            R"("phone":"+43 1 234","iban":"AT611904300234573201","bic":"BKAUATWW","logoSha":"abc","logoWidth":120},)"
            R"("billTo":{"companyId":")" + company + R"(","name":"Bau GmbH","attention":"Frau Huber",)"
            R"("vatId":"ATU12345678","street":"Ring 1","postalCode":"1010","city":"Wien","country":"Österreich",)"
            R"("countryCode":"AT"},)"
            R"("content":{"buyerReference":"PO-7","subject":"Subject","subjectExtraEnabled":false},)"
            R"("terms":{"dueDate":"2026-01-08","discountBp":300,"skontoBp":200,"skontoDays":10,)"
            R"("skontoDate":"2026-01-04","paymentIban":"AT611904300234573201","paymentBic":"BKAUATWW",)"
            R"("paymentMeans":"credit_transfer","currency":"EUR"},)"
            R"("amounts":{"lineExtensionCents":10000,"allowanceTotalCents":300,"taxExclusiveCents":9700,)"
            R"("vatCents":1940,"taxInclusiveCents":11640,"skontoCents":233,"priorNetCents":0,"priorVatCents":0,)"
            R"("priorGrossCents":0,"payableCents":11407},)"
            R"("lines":[{"id":"l1","type":"item","sortOrder":0,"position":"1","body":"Dach","amountCents":10000,)"
            R"("vatBp":2000,"taxCategory":"S","isSubtotal":false},)"
            R"({"id":"l2","type":"item","sortOrder":1,"amountCents":0,"vatBp":0,"taxCategory":"Z","formula":"2*0",)"
            R"("isSubtotal":false},)"
            R"({"id":"l3","type":"text","sortOrder":2,"body":"Hinweis","vatBp":1000,"taxCategory":"AE",)"
            R"("isSubtotal":false},)"
            R"({"id":"l4","type":"subtotal","sortOrder":3,"amountCents":10000,"vatBp":0,"taxCategory":"Z",)"
            R"("isSubtotal":true}],)"
            R"("taxes":[{"TaxCategory":"S","VatBp":2000,"BaseCents":9700,"VatCents":1940}],)"
            R"("priorTaxes":[{"TaxCategory":"S","VatBp":2000,"BaseCents":100,"VatCents":20}],)"
            R"("adjustments":[{"sortOrder":0,"kind":"discount","mode":"percent","baseRef":"items"},)"
            R"({"sortOrder":1,"kind":"vat"},)"
            R"({"sortOrder":2,"kind":"payment","label":"Akonto","mode":"absolute","amountCents":500}]})");

  auto back = decodeIssuedSnapshot(*text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*marshalIssuedSnapshot(*back), *text);

  // An absurd count of days still gives a date, of four-digit year.
  in.Record.Invoice.SkontoDays = std::numeric_limits<int64_t>::max();
  auto far = buildInvoiceSnapshot(ctx_, iq(), {}, std::nullopt, in);
  ASSERT_TRUE(far.ok()) << far.error().message();
  // Ten characters are a date as YYYY-MM-DD; a year of five digits would make eleven.
  EXPECT_EQ(far->Terms.SkontoDate.size(), 10u) << far->Terms.SkontoDate;

  // Without skonto there is no skonto date, whatever the days; an unknown
  // project is "not found".
  in.Record.Invoice.SkontoBp = 0;
  auto no_skonto = buildInvoiceSnapshot(ctx_, iq(), {}, std::nullopt, in);
  ASSERT_TRUE(no_skonto.ok()) << no_skonto.error().message();
  EXPECT_EQ(no_skonto->Terms.SkontoDate, "");
  // An empty list of prior groups stays empty, and no predecessor is given in this call either.
  EXPECT_TRUE(no_skonto->PriorTaxes.empty());
  // The project is read while the snapshot is built, so an id without a row fails here and not
  // only when freezing.
  in.Record.Invoice.ProjectID = ids::New();
  auto no_project = buildInvoiceSnapshot(ctx_, iq(), {}, std::nullopt, in);
  ASSERT_FALSE(no_project.ok());
  EXPECT_EQ(no_project.error(), errors::ErrNotFound);
}

// Freezing writes the snapshot and a revision row and stamps the document. The test first provokes
// a failure, then freezes for good, then tries again with the same input; the order matters,
// because the first attempt must leave revision 1 free for the second.
TEST_F(SnapshotDB, FreezeDocument) {
  const std::string employee = NewEmployee("Huber");
  const std::string project = NewProject();
  const std::string company = NewCompany();
  invoiceIssueInput in = Input(project, company);
  auto snap = buildInvoiceSnapshot(ctx_, iq(), {}, std::nullopt, in);
  ASSERT_TRUE(snap.ok()) << snap.error().message();
  const SysTime issued_at = At(100, 5);
  // The columns repeat values from the snapshot and have to agree with them. Document is the row
  // as loaded before any issue, which the last step depends on.
  freezeInput f{.Document = in.Record.Document,
                .Number = in.Number,
                .ProjectID = project,
                .IssueDate = *docbase::LocalDay(in.IssueDate, "issueDate"),
                .RecipientCompanyID = company,
                .BillingKind = "standalone",
                .Snapshot = *snap,
                .IssuedAt = issued_at};
  const std::string doc = f.Document.ID;

  // A snapshot that disagrees with its columns fails the table's check and
  // leaves nothing.
  freezeInput wrong = f;
  wrong.Number = "RE-OTHER";
  Error err = dbx::InTx(ctx_, *pool_, {.name = "test"}, [&](const dbx::Handle& tq) -> Error {
    return freezeDocument(ctx_, tq, employee, "", wrong);
  });
  ASSERT_TRUE(err);
  // SQLSTATE 23514 is PostgreSQL's code for a violated check constraint: the column says RE-OTHER
  // while the snapshot says RE-2025-1.
  EXPECT_EQ(querytest::SqlState(err), "23514") << err.message();
  EXPECT_EQ(Scalar("SELECT count(*) FROM issued_document_snapshot"), "0");

  err = dbx::InTx(ctx_, *pool_, {.name = "test"}, [&](const dbx::Handle& tq) -> Error {
    // The reason is only blanks and has to be stored as NULL, as the query on document_revision
    // shows.
    return freezeDocument(ctx_, tq, employee, "  ", f);
  });
  ASSERT_FALSE(err) << err.message();
  // No clock was given, so yjs_snapshot is NULL. The skonto date is read out of the JSON to show
  // that the whole snapshot arrived.
  EXPECT_EQ(Scalar("SELECT revision || ' ' || doc_no || ' ' || issue_date || ' ' || (yjs_snapshot IS NULL) || ' ' || "
                   "(snapshot_json->'terms'->>'skontoDate') FROM issued_document_snapshot WHERE document_id = '" +
                   doc + "'"),
            "1 RE-2025-1 2025-12-25 true 2026-01-04");
  // In SQL, joining a text with NULL gives NULL, so coalesce keeps the missing reason from
  // blanking the whole result.
  EXPECT_EQ(Scalar("SELECT revision || ' ' || coalesce(reason, '<null>') || ' ' || issued_by_id "
                   "FROM document_revision WHERE document_id = '" + doc + "'"),
            "1 <null> " + employee);
  docbase::sql::Document stamped = Doc(doc);
  EXPECT_EQ(stamped.Revision, 1);
  // The time is the one handed over in the input, not the clock of the database, and it marks both
  // the issue and the last update.
  EXPECT_EQ(stamped.IssuedAt, issued_at);
  EXPECT_EQ(stamped.UpdatedAt, issued_at);
  EXPECT_EQ(stamped.UpdatedByID, employee);
  auto stored = dq().GetIssuedDocumentSnapshot(ctx_, {.DocumentID = doc, .Revision = 1});
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  auto decoded = decodeIssuedSnapshot(stored->SnapshotJson);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  // The jsonb column does not keep the order of members. Decoding and writing again gives a form
  // that can be compared with the original.
  EXPECT_EQ(*marshalIssuedSnapshot(*decoded), *marshalIssuedSnapshot(*snap));

  // A second freeze from the same loaded document competes for the key.
  err = dbx::InTx(ctx_, *pool_, {.name = "test"}, [&](const dbx::Handle& tq) -> Error {
    // The loaded document still has its old revision, so this call tries to write revision 1 once
    // more.
    return freezeDocument(ctx_, tq, "", "", f);
  });
  ASSERT_TRUE(err);
  // SQLSTATE 23505 is a violated unique key. This is what stops two issues that started from the
  // same state: one gets the revision and the other fails.
  EXPECT_EQ(querytest::SqlState(err), "23505") << err.message();
  EXPECT_EQ(Doc(doc).Revision, 1);
}

// Issues a protocol, is refused a second issue without a correction, then starts a correction and
// publishes revision 2. The reason, who started it and when move to the revision's row.
TEST_F(SnapshotDB, ProtocolCorrectionIsFrozenWithItsReasonAndClock) {
  const std::string employee = NewEmployee("Huber");
  const std::string project = NewProject();
  const std::string doc = NewDocument("protocol");
  // Loads the document anew on each call, so the revision goes up, unlike in FreezeDocument where
  // the same loaded row is reused. The reason is checked before anything is written.
  auto freeze = [&](const std::optional<std::string>& clock) {
    return dbx::InTx(ctx_, *pool_, {.name = "test"}, [&](const dbx::Handle& tq) -> Error {
      auto d = doccore::documentRow(ctx_, tq.db(), doc);
      if (!d.ok()) return d.error();
      // A first issue needs no reason; once the document has a revision, one is required from a
      // correction that was started.
      auto reason = publishReason(*d);
      if (!reason.ok()) return reason.error();
      issuedSnapshot s;
      s.SchemaVersion = 1;
      s.Document = {.ID = doc, .Type = "protocol", .Number = "", .Status = "issued", .ProjectID = project,
                    .IssueDate = "2025-06-01", .BillingKind = "standalone"};
      // A protocol's snapshot needs its view to be printed later; a sequence number is enough for
      // this test.
      protocoldoc::setIssuedProtocolView(&s, protocoldoc::protocolView{.SequenceNo = 1});
      return freezeDocument(ctx_, tq, employee, *reason,
                            freezeInput{.Document = *d,
                                        .ProjectID = project,
                                        .IssueDate = *docbase::LocalDay("2025-06-01", "issueDate"),
                                        .BillingKind = "standalone",
                                        .Snapshot = s,
                                        .Clock = clock,
                                        .IssuedAt = At(50 + d->Revision)});
    });
  };
  ASSERT_FALSE(freeze(std::nullopt));
  // A re-issue needs a correction with a reason.
  Error err = freeze(std::nullopt);
  EXPECT_EQ(err.message(), "validation failed: publishing a correction requires a reason");
  // The update's time and employee are also recorded as the start of the correction; both are
  // found again in the revision row below.
  auto started = dq().StartDocumentCorrection(
      ctx_, {.ID = doc, .CorrectionReason = " r ", .UpdatedAt = At(60), .UpdatedByID = employee});
  ASSERT_TRUE(started.ok()) << started.error().message();
  // The text is joined from two literals because a hex escape takes in every hex digit that
  // follows: "\x02clock" would read \x02c as one character.
  err = freeze(std::string("\x01\x02") + "clock");
  ASSERT_FALSE(err) << err.message();

  // The reason was entered as " r " and is stored without its blanks. The time is compared inside
  // the database, so its text format plays no part.
  EXPECT_EQ(Scalar("SELECT reason || ' ' || correction_started_by_id || ' ' || (correction_started_at = '" +
                   dbx::FormatTimestamp(At(60)) + "'::timestamptz) FROM document_revision WHERE document_id = '" +
                   doc + "' AND revision = 2"),
            "r " + employee + " true");
  // The two control bytes 01 and 02 followed by the letters of "clock" as hex, which shows that
  // the clock is stored as raw bytes.
  EXPECT_EQ(Scalar("SELECT encode(yjs_snapshot, 'hex') FROM issued_document_snapshot "
                   "WHERE document_id = '" + doc + "' AND revision = 2"),
            "0102636c6f636b");
  // The first revision keeps its own row and stays without a clock.
  EXPECT_EQ(Scalar("SELECT coalesce(yjs_snapshot::text, '<null>') FROM issued_document_snapshot "
                   "WHERE document_id = '" + doc + "' AND revision = 1"),
            "<null>");
  docbase::sql::Document d = Doc(doc);
  EXPECT_EQ(d.Revision, 2);
  // Publishing ends the correction, so the document's fields are cleared; a third issue would need
  // a new correction.
  EXPECT_EQ(d.CorrectionReason, std::nullopt);
  EXPECT_EQ(d.CorrectionStartedAt, std::nullopt);
}

}  // namespace
}  // namespace daze::doccore
