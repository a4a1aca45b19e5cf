// Print records of live and issued invoices and protocols on a real
// database: the reviewed records under testdata/ and the facts around them
// (party renamed before and after the issue, salutation, sender phone,
// document date of unissued documents, stored blocks that cannot print,
// titles and totals printed from snapshots, issued protocols and variants).
#include "domains/documents/doccore/printable.h"

#include <gtest/gtest.h>

#include <chrono>

#include "../../invoicing/invoicestore/invoice_fixture.h"
#include "../../protocols/protocolpeople/fixture.h"
#include "base/errors/errors.h"
#include "config/orgsettings/orgsettings.h"
#include "data/dbx/tx.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/doccore/document.h"
#include "domains/invoicing/invoicestore/invoice.h"
#include "domains/protocols/protocoldoc/view.h"
#include "print_text.h"
#include "testlib/kinds.h"

namespace daze::doccore {
namespace {

using invoicestore::InvoiceDB;
using invoicestore::Noon;
using protocoltest::ProtocolDB;

using namespace std::chrono_literals;
using invoicemodel::InvoiceInput;
using invoicemodel::InvoiceRecord;

// Both fixtures store these settings before each test, so they are the sender of every document
// printed here. The phone, e-mail and web address have blanks around them; LiveFacts expects the
// phone printed without them.
const orgsettings::SettingsMap kOrg = {
    {"org.name", "Planbüro Huber"},   {"org.street", "Ring 1"},
    {"org.postal_code", "1010"},      {"org.city", "Wien"},
    {"org.country", "Österreich"},    {"org.phone", " +43 1 5123456 "},
    {"org.email", " office@example.com "}, {"org.web", " https://example.com "},
    {"org.vat_id", "ATU11111111"},    {"org.iban", "AT611904300234573201"},
    {"org.bic", "BKAUATWW"},
};

// A block that decodes and has no condition, so it prints. DocumentsThatCannotPrint stores the two
// kinds of block that make the whole print fail.
const char* kContentBlock = R"({"kind":"text","text":[{"text":"Vielen Dank für den Auftrag."}]})";

// Fixture for invoices. A test creates an invoice through the base fixture, prints it with Live
// or, once it is issued, with Issued, and looks at the record through Inv. A failed print is
// recorded as a test failure and yields an empty Printable, because gtest's ASSERT macros work
// only in functions returning void; the test then runs on, so the first failure reported is the
// one to read.
class PrintableDB : public InvoiceDB {
 protected:
  // The base goes first because it provides the context, the queries and project_. A failed ASSERT
  // in SetUp keeps gtest from running the test body.
  void SetUp() override {
    InvoiceDB::SetUp();
    // The number and name have to be there before an invoice is issued: the issued print takes
    // them from the snapshot, and IssuedInvoicesPrintFromTheirSnapshot expects P-25-007 from it.
    Exec("UPDATE project SET number = 'P-25-007', name = 'Halle 3' WHERE id = '" + project_ + "'");
    auto s = orgsettings::UpsertMap(ctx_, q(), kOrg);
    ASSERT_TRUE(s.ok()) << s.error().message();
  }

  DocumentService docs() { return DocumentService(*pool_); }
  // Inserts the row directly, so the anchor, the order and the JSON reach the table as the test
  // gives them.
  void Block(const std::string& document, const std::string& anchor, const std::string& json, int64_t sort = 0) {
    auto b = dq().InsertDocumentBlock(
        ctx_, {.ID = ids::New(), .DocumentID = document, .Anchor = anchor, .SortOrder = sort, .Block = json,
               .CreatedAt = At(0)});
    ASSERT_TRUE(b.ok()) << b.error().message();
  }
  // The instant now dates only a document without an issue date of its own. LiveFacts prints with
  // a now of 6 May and still gets 7 May once the invoice is issued.
  Printable Live(const std::string& document, SysTime now = Noon(2025, 6, 1)) {
    Result<Printable> p = docs().BuildPrintable(ctx_, document, now);
    EXPECT_TRUE(p.ok()) << p.error().message();
    return p.ok() ? *p : Printable{};
  }
  // Revision 1 is the first issue; each later correction that is published adds one.
  Printable Issued(const std::string& document, int64_t revision = 1) {
    Result<Printable> p = docs().BuildIssuedPrintable(ctx_, document, revision);
    EXPECT_TRUE(p.ok()) << p.error().message();
    return p.ok() ? *p : Printable{};
  }
  // The reference points into p, so with a temporary, as in Inv(Issued(id)), it may be used only
  // within the same full expression. std::get throws when the record is of another kind.
  static const builtins::Invoice& Inv(const Printable& p) { return std::get<builtins::Invoice>(p.Record); }
};

// Fills nearly every field an invoice can print and compares the whole record with a stored one.
// The few facts beside the record, which date the file and steer the choice of the template, are
// checked one by one.
TEST_F(PrintableDB, LiveInvoiceRecord) {
  const std::string company = NewCompany();
  const std::string contact = NewContact(company, " DI ", "Anna", " Huber ");
  // The salutation goes by this column, and SalutationOfTheRecipientContact shows that only the
  // exact lower-case words female and male count.
  Exec("UPDATE contact SET gender = 'female' WHERE id = '" + contact + "'");
  InvoiceInput in = Input();
  // Only the contact is set here, not the company; the printable still has to report the company
  // the contact belongs to.
  in.RecipientContactID = contact;
  in.Subject = "Honorarnote – Planung Halle 3";
  in.SubjectExtra = "Bauteil B";
  in.SubjectExtraEnabled = true;
  // A draft may already have an issue date. It wins over the instant passed to Live, 1 June, which
  // is why the epoch below is midnight of 25 January.
  in.IssueDate = "2025-01-25";
  in.DueDate = "2025-02-08";
  in.ServiceStartsOn = "2025-01-01";
  in.ServiceEndsOn = "2025-01-31";
  // Rates are in basis points: 500 is 5 % and 300 is 3 %. The two amounts below add up to 120000
  // cents, so the discount on them is 6000 cents.
  in.DiscountBp = 500;
  in.SkontoBp = 300;
  in.SkontoDays = 14;
  // Four shapes of line in one invoice: a priced item, a text without an amount, a subtotal, and
  // an item at a second VAT rate, so the totals need one group for 20 % and one for 10 %.
  in.Lines = {{.Position = "1", .Body = "Planung", .AmountCents = 100000, .VatBp = 2000},
              {.Body = "Hinweis ohne Betrag"},
              {.IsSubtotal = true},
              {.Position = "2", .Body = "Material", .AmountCents = 20000, .VatBp = 1000}};
  const InvoiceRecord rec = Create(in);
  Block(rec.Document.ID, "content", kContentBlock);
  // A second block under another anchor. The golden comparison below fails if the builder gathers
  // blocks without looking at their anchor.
  Block(rec.Document.ID, "notes", R"({"kind":"text","text":[{"text":"Nicht gedruckt"}]})");

  const Printable p = Live(rec.Document.ID);
  EXPECT_EQ(p.Kind, "invoice");
  EXPECT_EQ(p.Epoch, 1737763200);  // 2025-01-25T00:00:00Z, the stored issue date
  EXPECT_EQ(p.ProjectID, project_);
  EXPECT_EQ(p.CompanyID, company);
  // Series and category take part in choosing the template of a protocol; an invoice leaves both
  // empty.
  EXPECT_EQ(p.SeriesID, "");
  EXPECT_EQ(p.CategoryID, "");
  ExpectGolden("invoice.json", RecordJSON(p.Record));
}

// Follows one invoice from draft to issue and then changes the data around it, to pin which facts
// are frozen by the issue and which are still read from the database by a later live print.
TEST_F(PrintableDB, LiveFacts) {
  const std::string company = NewCompany();
  InvoiceInput in = Input();
  in.RecipientCompanyID = company;
  const InvoiceRecord rec = Create(in);
  // The name is a column of the addressee row the company refers to, hence the subquery; the
  // company's own row is not touched.
  auto rename = [&](const std::string& name) {
    Exec("UPDATE addressee SET name = '" + name + "' WHERE id = (SELECT addressee_id FROM company WHERE id = '" +
         company + "')");
  };

  // Unissued: dated today (UTC) at the current instant; no due date.
  const SysTime now = SysTime(Day(2025, 5, 6)) + 22h + 30min + 15s;
  rename("Neu GmbH");
  Printable p = Live(rec.Document.ID, now);
  // The instant is 22:30:15 UTC, which in Vienna is already 00:30 on 7 May. A date taken in local
  // time there would come out one day later.
  EXPECT_EQ(Inv(p).Doc.Date.String(), "2025-05-06");
  // Without an issue date the epoch is the full instant with its time of day, not midnight as for
  // a stored date.
  EXPECT_EQ(p.Epoch, std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  // No due date is worked out for a draft. The issue sets one, 14 days later: 7 May gives the 21
  // May expected further down.
  EXPECT_TRUE(Inv(p).DueDate.IsZero());
  // The number is assigned at the issue; until then it prints empty.
  EXPECT_EQ(Inv(p).Doc.Number.V, "");
  EXPECT_EQ(Inv(p).Doc.Title.V, "Honorarnote");
  EXPECT_EQ(Inv(p).Recipient.Name.V, "Neu GmbH");  // open: the company as it is now

  // Issued: the party stored with the issue, whatever the company is called since.
  MustIssue(rec.Invoice.ID, Noon(2025, 5, 7));
  // Renamed after the issue, so a print that still read the company would now show the third name.
  rename("Später AG");
  // Still printed with the now of 6 May, one day before the issue date, so the date expected below
  // can only come from the document.
  p = Live(rec.Document.ID, now);
  EXPECT_EQ(Inv(p).Recipient.Name.V, "Neu GmbH");
  EXPECT_EQ(Inv(p).Doc.Date.String(), "2025-05-07");
  EXPECT_EQ(Inv(p).Doc.Number.V, "2025-0001");
  EXPECT_EQ(Inv(p).DueDate.String(), "2025-05-21");
  // Index 0 is the place of the invoice among the alternatives of the record.
  EXPECT_EQ(Issued(rec.Document.ID).Record.index(), 0u);
  EXPECT_EQ(Inv(Issued(rec.Document.ID)).Recipient.Name.V, "Neu GmbH");

  // The sender's phone: a number valid for the country gets its E.164 form.
  EXPECT_EQ(Inv(p).Org.Phone.Display, "+43 1 5123456");
  // The form for dialling drops the blanks inside the number, while the display form drops only
  // those around it.
  EXPECT_EQ(Inv(p).Org.Phone.E164, "+4315123456");
  // The sender is not frozen for the live print: the invoice is issued by now, yet the new phone
  // setting shows up. A text that is no phone number is displayed as it stands and gets no
  // dialling form.
  ASSERT_TRUE(orgsettings::UpsertMap(ctx_, q(), {{"org.phone", "Büro Wien"}}).ok());
  p = Live(rec.Document.ID, now);
  EXPECT_EQ(Inv(p).Org.Phone.Display, "Büro Wien");
  EXPECT_EQ(Inv(p).Org.Phone.E164, "");
}

// An issue date at either end of the calendar, or past the instants of the
// clock, is printed as written, live and issued, and dates the file.
TEST_F(PrintableDB, FarIssueDatesPrintAsWritten) {
  // The first and last day a four-digit year can write, and a year in between that is beyond a
  // clock counting nanoseconds in 64 bits, which ends in 2262.
  for (const std::string day : {"0001-01-01", "3000-01-01", "9999-12-31"}) {
    InvoiceInput in = Input();
    in.RecipientCompanyID = NewCompany();
    in.IssueDate = day;
    // Given explicitly, so none has to be derived from the issue date; 14 days after 9999-12-31
    // would need a fifth digit for the year.
    in.DueDate = "9999-12-31";
    const InvoiceRecord rec = Create(in);
    // Counted in whole seconds, since the conversion to a finer clock would overflow for these
    // years. The year 1 gives a negative count, -62135596800.
    const int64_t epoch = std::chrono::sys_seconds(std::chrono::sys_days(*ParseDate(day))).time_since_epoch().count();
    const Printable live = Live(rec.Document.ID);
    EXPECT_EQ(Inv(live).Doc.Date.String(), day);
    EXPECT_EQ(live.Epoch, epoch) << day;
    // Issuing in May 2025 must keep the issue date the draft already has, so the checks below
    // expect the same day and epoch as live.
    MustIssue(rec.Invoice.ID, Noon(2025, 5, 7));
    const Printable issued = Issued(rec.Document.ID);
    EXPECT_EQ(Inv(issued).Doc.Date.String(), day);
    EXPECT_EQ(Inv(issued).DueDate.String(), "9999-12-31");
    EXPECT_EQ(issued.Epoch, epoch) << day;
  }
}

// Calls withSalutation directly on an empty recipient, so whatever is filled in afterwards came
// from the contact. A gender other than female or male leaves both flags off but keeps title and
// last name.
TEST_F(PrintableDB, SalutationOfTheRecipientContact) {
  Exec("ALTER TABLE contact DROP CONSTRAINT contact_gender_check");  // to store a gender in another letter case
  const std::string company = NewCompany();
  struct Case {
    const char* name;
    std::optional<std::string> gender;
    bool deleted;
    std::string want;  // female male title last
  } cases[] = {
      {"female", "female", false, "F - Dr. Berger"},
      {"male", "male", false, "- M Dr. Berger"},
      {"diverse", "diverse", false, "- - Dr. Berger"},
      {"another letter case", "Female", false, "- - Dr. Berger"},
      {"none", std::nullopt, false, "- - Dr. Berger"},
      {"deleted contact: no salutation, no error", "female", true, "- - - -"},
  };
  for (const Case& c : cases) {
    // The blanks around title and last name must be gone in the result: "  Dr. " and "Berger " are
    // expected as "Dr. Berger".
    const std::string contact = NewContact(company, "  Dr. ", "Eva", "Berger ");
    Exec("UPDATE contact SET gender = " + (c.gender ? "'" + *c.gender + "'" : std::string("NULL")) +
         " WHERE id = '" + contact + "'");
    // A soft delete: the row stays and only its deletion time is set, so the lookup itself has to
    // leave such contacts out.
    if (c.deleted) Exec("UPDATE contact SET deleted_at = now() WHERE id = '" + contact + "'");
    // What comes back is a plain recipient, not a Result, so a contact that is not found can show
    // only as four dashes.
    const builtins::Recipient r = withSalutation(ctx_, q(), builtins::Recipient{}, contact);
    // Packs four fields into one text for the table: a woman gives "F - Dr. Berger", a deleted
    // contact "- - - -".
    const std::string got = std::string(r.IsFemale.V ? "F" : "-") + " " + (r.IsMale.V ? "M" : "-") + " " +
                            (r.Title.V.empty() ? "-" : r.Title.V) + " " + (r.LastName.V.empty() ? "-" : r.LastName.V);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// Takes one invoice through the failures in turn. The steps build on each other: the bad block is
// removed and a successful print checked before the invoice is deleted, so the last "not found"
// has no other cause.
TEST_F(PrintableDB, DocumentsThatCannotPrint) {
  const InvoiceRecord rec = Create(Input());
  const std::string doc = rec.Document.ID;
  EXPECT_EQ(Outcome(docs().BuildPrintable(ctx_, ids::New(), Noon(2025, 1, 1))), "not found");
  // The document exists but was never issued, so it has no revision 1; the answer is the same as
  // for an unknown id.
  EXPECT_EQ(Outcome(docs().BuildIssuedPrintable(ctx_, doc, 1)), "not found");
  EXPECT_EQ(Outcome(printableKind("x")), "validation failed: document type \"x\" has no PDF template");
  // A built-in template for worktime exists, as the template tests show, yet a stored document of
  // that type cannot be printed this way.
  EXPECT_TRUE(Is(printableKind("worktime"), errors::ErrValidation));
  EXPECT_EQ(Outcome(printableKind("protocol")), "ok");

  // A content block with template logic, then one that does not decode.
  const std::string logic = ids::New();
  // Written with an id of its own choosing because both error messages below have to name the
  // failing block. The "if" member is the logic that is refused.
  ASSERT_TRUE(dq().InsertDocumentBlock(ctx_, {.ID = logic, .DocumentID = doc, .Anchor = "content", .SortOrder = 1,
                                             .Block = R"({"kind":"text","if":"doc.number","text":[{"text":"x"}]})",
                                             .CreatedAt = At(0)})
                  .ok());
  std::string got = Outcome(docs().BuildPrintable(ctx_, doc, Noon(2025, 1, 1)));
  // Only the start is compared; what follows is the detail of the inner error.
  EXPECT_TRUE(got.starts_with("document_block " + logic + " carries logic: ")) << got;
  // The new value is still valid JSON, so the column accepts it; it fails only when the block is
  // decoded, as text has to be a list.
  Exec("UPDATE document_block SET block = '{\"kind\":\"text\",\"text\":\"not a list\"}' WHERE id = '" + logic + "'");
  got = Outcome(docs().BuildPrintable(ctx_, doc, Noon(2025, 1, 1)));
  EXPECT_TRUE(got.starts_with("decode document_block " + logic + ": ")) << got;

  // A deleted invoice is gone.
  Exec("DELETE FROM document_block WHERE id = '" + logic + "'");
  EXPECT_EQ(Outcome(docs().BuildPrintable(ctx_, doc, Noon(2025, 1, 1))), "ok");
  // An Error counts as true when it holds one, so ASSERT_FALSE means that the call succeeded.
  ASSERT_FALSE(svc().DeleteInvoice(ctx_, rec.Invoice.ID));
  EXPECT_EQ(Outcome(docs().BuildPrintable(ctx_, doc, Noon(2025, 1, 1))), "not found");
}

// Checks that an issued print relies on the snapshot, by comparing it with the live print and by
// changing stored rows after the issue.
TEST_F(PrintableDB, IssuedInvoicesPrintFromTheirSnapshot) {
  // Several rates: the same ladder as printed live before the issue.
  const InvoiceRecord multi = Create(Input());
  // Kept as text before the issue, as a later live print would no longer show the draft.
  const std::string live = LadderText(Inv(Live(multi.Document.ID)).Totals);
  // Makes sure the ladder has a 10 % group, with a net of 40000 cents; without several rates the
  // comparison after the issue would prove little.
  EXPECT_NE(live.find("Entgelt <1000bp> USt = 40000"), std::string::npos) << live;
  MustIssue(multi.Invoice.ID, Noon(2025, 3, 1));
  Printable issued = Issued(multi.Document.ID);
  EXPECT_EQ(LadderText(Inv(issued).Totals), live);
  EXPECT_EQ(issued.Epoch, 1740787200);  // 2025-03-01T00:00:00Z
  EXPECT_EQ(issued.ProjectID, project_);
  EXPECT_EQ(Inv(issued).Doc.Title.V, "Honorarnote");
  EXPECT_EQ(Inv(issued).Doc.Subject.V, "Rohbau");
  EXPECT_EQ(Inv(issued).Doc.ProjectNumber.V, "P-25-007");

  // A standalone invoice has no prior invoices whatever chain rows exist.
  const InvoiceRecord other = MustIssue(Create(Input()).Invoice.ID, Noon(2025, 3, 2));
  // Gives a standalone invoice a predecessor in its totals row only. The kind of billing, not this
  // row, has to decide whether prior invoices are deducted.
  Exec("UPDATE invoice_issued_totals SET predecessor_invoice_id = '" + multi.Invoice.ID +
       "', prior_gross_cents = 0 WHERE invoice_id = '" + other.Invoice.ID + "'");
  // Confirms that the UPDATE met a row. Otherwise the check for a missing deduction would pass
  // without testing anything.
  ASSERT_EQ(Scalar("SELECT count(*) FROM invoice_issued_totals WHERE invoice_id = '" + other.Invoice.ID +
                   "' AND predecessor_invoice_id IS NOT NULL"),
            "1");
  issued = Issued(other.Document.ID);
  EXPECT_EQ(Inv(issued).Doc.Title.V, "Honorarnote");
  // "abzgl." is the wording that opens a deduction in the ladder.
  EXPECT_EQ(LadderText(Inv(issued).Totals).find("abzgl."), std::string::npos);

  // An empty due date in the snapshot prints none.
  EXPECT_EQ(Inv(issued).DueDate.String(), "2025-03-16");
  // The operator #- removes a path from a jsonb value; the rest of the snapshot stays as issued.
  // The print must then show no due date rather than take one from the invoice's row.
  Exec("UPDATE issued_document_snapshot SET snapshot_json = snapshot_json #- '{terms,dueDate}' WHERE document_id = '" +
       other.Document.ID + "'");
  EXPECT_TRUE(Inv(Issued(other.Document.ID)).DueDate.IsZero());
}

// Builds a chain of three partial invoices and prints the last one before and after its issue.
// Live, the prior invoices come from the stored chain; issued, from the snapshot; both ways must
// lead to the same ladder.
TEST_F(PrintableDB, ThirdPartialOfAChain) {
  InvoiceInput in = Input();
  in.Lines = {{.Body = "Arbeit", .AmountCents = 100000, .VatBp = 2000}};
  // Creates a draft with one line of the given amount. Only the first partial has no predecessor.
  auto partial = [&](int64_t scope, std::optional<std::string> pred) {
    InvoiceInput p = in;
    p.BillingKind = "partial";
    p.Lines[0].AmountCents = scope;
    p.PredecessorInvoiceID = std::move(pred);
    return Create(p);
  };
  // Each partial is issued before the next one names it as predecessor, so the third has two
  // issued invoices before it.
  const InvoiceRecord p1 = MustIssue(partial(100000, std::nullopt).Invoice.ID, Noon(2025, 3, 1));
  const InvoiceRecord p2 = MustIssue(partial(250000, p1.Invoice.ID).Invoice.ID, Noon(2025, 4, 1));
  InvoiceRecord p3 = partial(400000, p2.Invoice.ID);
  // The title of a partial invoice is part of its stored subject. Printing splits "3. Teilrechnung
  // - Dach" into the title "3. Teilrechnung" and the subject "Dach". It is set before both prints
  // so that they start from the same text.
  Exec("UPDATE document SET subject = '3. Teilrechnung - Dach' WHERE id = '" + p3.Document.ID + "'");
  // Printed as of the day on which it is issued next, so the two prints do not differ by date.
  const Printable live = Live(p3.Document.ID, Noon(2025, 5, 2));
  p3 = MustIssue(p3.Invoice.ID, Noon(2025, 5, 2));
  const Printable issued = Issued(p3.Document.ID);
  EXPECT_EQ(Inv(issued).Doc.Title.V, "3. Teilrechnung");
  ExpectGolden("invoice_chain.json", RecordJSON(issued.Record));
  // Open and issued, the chain prints alike.
  EXPECT_EQ(Inv(live).Doc.Title.V, "3. Teilrechnung");
  EXPECT_EQ(Inv(live).Doc.Subject.V, "Dach");
  EXPECT_EQ(LadderText(Inv(live).Totals), LadderText(Inv(issued).Totals));
}

// An invoice whose totals follow an ordered list of adjustments. The order is part of the data, as
// entries stand before and after the VAT step.
TEST_F(PrintableDB, CascadeFromTheSnapshot) {
  InvoiceInput in = Input();
  // A percentage uses RateBp, so 1000 is 10 % and 300 is 3 %; an absolute entry uses AmountCents,
  // here 5000 cents. The subtotal and VAT steps carry neither.
  in.Adjustments = {
      {.Kind = "discount", .Mode = "percent", .RateBp = 1000, .BaseRef = "items"},
      {.Kind = "subtotal"},
      {.Kind = "vat"},
      {.Kind = "retention", .Label = "Haftrücklass", .Mode = "percent", .RateBp = 300},
      {.Kind = "payment", .Mode = "absolute", .AmountCents = 5000},
  };
  const InvoiceRecord rec = MustIssue(Create(in).Invoice.ID, Noon(2025, 2, 1));
  const Printable issued = Issued(rec.Document.ID);
  EXPECT_TRUE(Inv(issued).Totals.Cascade.V);
  ExpectGolden("invoice_cascade.json", RecordJSON(issued.Record));
}

// --- Protocols --------------------------------------------------------------

class PrintableProtocolDB : public ProtocolDB {
 protected:
  // The settings and the project's number and name are stored before any protocol is frozen, since
  // the snapshot copies them.
  void SetUp() override {
    ProtocolDB::SetUp();
    testkinds::Register();  // printing finds the protocol's kind by its type
    auto s = orgsettings::UpsertMap(ctx_, q(), kOrg);
    ASSERT_TRUE(s.ok()) << s.error().message();
    project_ = NewProject();
    Exec("UPDATE project SET number = 'P-25-007', name = 'Halle 3' WHERE id = '" + project_ + "'");
    series_ = NewSeries(project_);
    // The series gets a category so that the two prints can be told apart: the live one leaves
    // CategoryID empty, the issued one carries this value from its frozen view.
    Exec("UPDATE protocol_series SET category_id = 'protocol_category:baustelle' WHERE id = '" + series_ + "'");
  }
  DocumentService docs() { return DocumentService(*pool_); }
  void Subject(const std::string& protocol, const std::string& subject) {
    Exec("UPDATE document SET subject = '" + subject + "' WHERE id = '" + DocumentOf(protocol) + "'");
  }
  // Takes the id of the protocol and looks up its document. There is no default instant, because
  // it dates every protocol that has no issue date yet.
  Printable Live(const std::string& protocol, SysTime now) {
    Result<Printable> p = docs().BuildPrintable(ctx_, DocumentOf(protocol), now);
    EXPECT_TRUE(p.ok()) << p.error().message();
    return p.ok() ? *p : Printable{};
  }
  // Throws when the record is not a protocol, which includes the empty Printable of a failed print
  // if that holds another kind.
  static const builtins::Protocol& Prot(const Printable& p) { return std::get<builtins::Protocol>(p.Record); }

  // Issues the protocol with its view frozen as of the issue date (or with
  // no view at all).
  Error Freeze(const std::string& protocol, bool with_view) {
    // Loading, building the snapshot and writing it share one transaction, so an error returned at
    // any step leaves nothing behind.
    return dbx::InTx(ctx_, *pool_, {.name = "test"}, [&](const dbx::Handle& tq) -> Error {
      auto rec = protocoldoc::loadProtocol(ctx_, tq, protocol);
      if (!rec.ok()) return rec.error();
      issuedSnapshot s;
      // Fills s with the parts common to all kinds of document. The settings it returns are not
      // needed here, only whether the call succeeded.
      auto settings = baseSnapshot(ctx_, tq, rec->Document,
                                   snapshotFacts{.ID = rec->Document.ID, .Type = "protocol", .Number = "",
                                                 .ProjectID = project_, .IssueDate = "2025-03-04",
                                                 .BillingKind = "standalone"},
                                   &s);
      if (!settings.ok()) return settings.error();
      if (with_view) {
        auto bodies = protocoldoc::protocolItemBodies(*rec);
        if (!bodies.ok()) return bodies.error();
        // Adds the protocol's own part, its items and recipients as they are now. Without it the
        // snapshot is still accepted by the table but can no longer be printed.
        protocoldoc::setIssuedProtocolView(&s, protocoldoc::protocolViewFromRecord(ctx_, tq, *rec, *bodies));
      }
      // Issue date, number, project and kind of billing repeat what the snapshot says. The table
      // checks columns against the snapshot, so the two places have to be changed together.
      return freezeDocument(ctx_, tq, "", "",
                            freezeInput{.Document = rec->Document, .ProjectID = project_,
                                        .IssueDate = std::chrono::floor<std::chrono::days>(Day(2025, 3, 4)), .BillingKind = "standalone",
                                        .Snapshot = s, .IssuedAt = Noon(2025, 3, 4)});
    });
  }

  // Two meetings; the second has recipients, a next meeting and three items
  // in two trades.
  std::string Stage() {
    // The first meeting exists to give one item a history; the second is the one that is printed,
    // and its id is returned.
    const std::string p1 = NewProtocol(series_, 1, Day(2025, 2, 25));
    const std::string p2 = NewProtocol(series_, 2);
    const std::string taker = Employee("Berger");
    Exec("UPDATE contact SET first_name = 'Eva' WHERE id = (SELECT contact_id FROM employee WHERE id = '" + taker +
         "')");
    Exec("UPDATE protocol SET employee_id = '" + taker +
         "', location = 'Baustelle', start_time = '08:30', end_time = '10:00', next_subject = 'Fassade', "
         "next_date = '2025-03-11', next_start_time = '09:00:00' WHERE id = '" + p2 + "'");
    // Each company takes part in the project under one trade, 2 or 4, the same numbers the items
    // below use for their sections.
    const std::string nord = Company("Nordbau"), elektro = Company("Elektro Ost");
    Participant(project_, 2, nord);
    Participant(project_, 4, elektro);
    int sort = 0;
    // One recipient only attends and the other is only on the distribution list, so mixing up the
    // two flags would show. One role has blanks around it and one e-mail address is missing.
    for (const auto& [name, role, email, attendee, distributor] :
         std::vector<std::tuple<std::string, std::string, std::string, bool, bool>>{
             {"Nordbau", " Baumeister ", "bau@example.com", true, false},
             {"Elektro Ost", "Elektro", "", false, true}}) {
      Exec("INSERT INTO protocol_recipient (id, protocol_id, sort_order, name, email, role_name, is_attendee, "
           "is_distributor) VALUES ('" + ids::New() + "', '" + p2 + "', " + std::to_string(sort++) + ", '" + name + "', " +
           (email.empty() ? "NULL" : "'" + email + "'") + ", '" + role + "', " + (attendee ? "true" : "false") + ", " +
           (distributor ? "true" : "false") + ")");
    }
    // Without a trade the section column stays as NewItem left it. One such item and two with
    // different trades give the three sections that IssuedProtocols counts.
    auto item = [&](const char* rank, const char* no, std::optional<int> trade, const char* status) {
      const std::string id = NewItem(project_, rank, status);
      Exec("UPDATE protocol_item SET item_no = '" + std::string(no) + "', title = 'Punkt " + no + "'" +
           (trade ? ", section_role_id = 'trade:" + TradeCode(*trade) + "'" : std::string()) + " WHERE id = '" + id +
           "'");
      return id;
    };
    const std::string general = item("1", "25-001", std::nullopt, "info");
    const std::string walls = item("2", "25-002", 2, "open");
    const std::string cables = item("3", "25-003", 4, "done");
    // Closed in meeting 2, the one being printed, and completed before the day of the print.
    Exec("UPDATE protocol_item SET completed_on = '2025-03-03', closed_sequence_no = 2 WHERE id = '" + cables + "'");
    Entry(general, p2);
    // The wall item is discussed in both meetings, so its print has an earlier entry beside the
    // current one; the other two items have only the current one.
    const std::string w1 = Entry(walls, p1), w2 = Entry(walls, p2);
    const std::string c2 = Entry(cables, p2);
    // Returns nothing, as ASSERT inside a lambda requires. A failed insert ends only this call,
    // not the test.
    auto responsible = [&](const std::string& entry, const char* name, std::optional<Date> due) {
      ASSERT_TRUE(protocolsQ().InsertProtocolEntryResponsible(ctx_, {.ID = ids::New(), .EntryID = entry, .SortOrder = 0,
                                                                     .Mode = "action", .DueDate = due, .Name = name})
                               .ok());
    };
    responsible(w1, "Nordbau", Day(2025, 2, 28));
    // The earlier entry was due on 28 February, the current one is due on 3 March. Both days lie
    // before the live print of 5 March.
    responsible(w2, "Nordbau", Day(2025, 3, 3));
    responsible(c2, "Elektro Ost", Day(2025, 3, 1));
    // Attached to the item, not to the document, which is how the text of an item is stored.
    EXPECT_TRUE(dq().InsertDocumentBlock(ctx_, {.ID = ids::New(), .ItemID = walls, .SortOrder = 0,
                                               .Block = R"({"kind":"text","text":[{"text":"Mauerwerk prüfen"}]})",
                                               .CreatedAt = At(0)})
                    .ok());
    return p2;
  }

  // Set once in SetUp; Stage and Freeze rely on both protocols belonging to this series and
  // project.
  std::string project_, series_;
};

TEST_F(PrintableProtocolDB, LiveProtocolRecord) {
  const std::string p2 = Stage();
  Subject(p2, "Protokoll: Rohbau");
  const Printable p = Live(p2, Noon(2025, 3, 5));
  EXPECT_EQ(p.Kind, "protocol");
  EXPECT_EQ(p.Epoch, std::chrono::duration_cast<std::chrono::seconds>(Noon(2025, 3, 5).time_since_epoch()).count());
  EXPECT_EQ(p.ProjectID, project_);
  // A protocol has no recipient company at all, so the field is unset and not an empty text.
  EXPECT_EQ(p.CompanyID, std::nullopt);
  EXPECT_EQ(p.SeriesID, series_);
  // Empty although the series has a category; when the template is chosen for a live print, the
  // category is looked up through the series instead.
  EXPECT_EQ(p.CategoryID, "");
  EXPECT_EQ(Prot(p).Doc.Subject.V, "Protokoll: Rohbau");  // the live print keeps the title
  ExpectGolden("protocol.json", RecordJSON(p.Record));

  // A subject that only repeats the series prints none.
  Subject(p2, " Baubesprechung ");
  EXPECT_EQ(Prot(Live(p2, Noon(2025, 3, 5))).Doc.Subject.V, "");
}

// Freezes the staged protocol and prints it whole, live and as a variant. All the issued facts
// must come from the snapshot, including the series and category used to choose a template.
TEST_F(PrintableProtocolDB, IssuedProtocols) {
  const std::string p2 = Stage();
  Subject(p2, "Protokoll: Rohbau");
  ASSERT_FALSE(Freeze(p2, true));
  const std::string doc = DocumentOf(p2);
  auto whole = docs().BuildIssuedPrintable(ctx_, doc, 1);
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  // The issued print takes the leading "Protokoll: " off the subject, whereas the live print
  // checked below keeps it.
  EXPECT_EQ(Prot(*whole).Doc.Subject.V, "Rohbau");
  EXPECT_EQ(Prot(*whole).Doc.Date.String(), "2025-03-04");
  EXPECT_EQ(whole->Epoch, 1741046400);  // 2025-03-04T00:00:00Z
  EXPECT_EQ(whole->SeriesID, series_);
  EXPECT_EQ(whole->CategoryID, "protocol_category:baustelle");
  // One section for the item without a trade and one for each of the trades 2 and 4.
  EXPECT_EQ(Prot(*whole).Sections.size(), 3u);
  EXPECT_EQ(Prot(*whole).Org.Name.V, "Planbüro Huber");
  EXPECT_EQ(Prot(*whole).Doc.ProjectName.V, "Halle 3");
  // The live print still carries the title in the subject.
  EXPECT_EQ(Prot(Live(p2, Noon(2025, 3, 5))).Doc.Subject.V, "Protokoll: Rohbau");

  // A variant naming no item: no sections, every recipient.
  auto none = docs().BuildIssuedPrintableVariant(ctx_, doc, 1, {}, {});
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_TRUE(Prot(*none).Sections.empty());
  // The two empty arguments mean opposite things: no item is chosen, but the recipients are not
  // narrowed, so both remain.
  EXPECT_EQ(Prot(*none).Recipients.size(), 2u);
  EXPECT_EQ(Prot(*none).Doc.Subject.V, "Rohbau");
}

// A snapshot without the frozen view has nothing to print the items from. Falling back to the
// current items would change an issued document, so the print ends in a conflict.
TEST_F(PrintableProtocolDB, ProtocolIssuedWithoutItsView) {
  const std::string p = NewProtocol(series_, 1);
  ASSERT_FALSE(Freeze(p, false));
  auto r = docs().BuildIssuedPrintable(ctx_, DocumentOf(p), 1);
  EXPECT_EQ(Outcome(r), "conflict: this protocol was issued before its items were frozen and has to be re-issued");
  EXPECT_TRUE(Is(r.error(), errors::ErrConflict));
  // The variant names no items and so would need none, yet it has to fail in the same way.
  EXPECT_EQ(Outcome(docs().BuildIssuedPrintableVariant(ctx_, DocumentOf(p), 1, {}, {})), Outcome(r));
}

}  // namespace
}  // namespace daze::doccore
