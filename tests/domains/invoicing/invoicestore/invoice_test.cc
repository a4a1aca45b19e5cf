// Tests of the invoice service: lines and input checks, and on a real database create,
// update, delete, corrections, the billing chain, preview, lists and their sums.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <tuple>

#include "../../documents/doccore/fixture.h"
#include "base/errors/errors.h"
#include "domains/documents/docbase/writes.h"
#include "domains/invoicing/invoicestore/invoice.h"

namespace daze::invoicestore {
namespace {

using namespace std::chrono;
using invoicemodel::InvoiceInput;
using invoicemodel::InvoiceLineInput;
using invoicemodel::InvoiceRecord;
using docbase::resolvedRecipient;
using querytest::At;
using querytest::Day;
using doccore::Outcome;
using doccore::ServiceDB;
using doccore::SharedNumbering;

// A line with just a text, an amount in cents and a rate in basis points; the default of 2000 is
// 20 %. With it a line of 100000 comes to 120000 gross.
InvoiceLineInput Line(int64_t amount, int64_t vat_bp = 2000) {
  return InvoiceLineInput{.Body = "Arbeit", .AmountCents = amount, .VatBp = vat_bp};
}

// Checks which input lines count as filled. An amount of 0, a subtotal mark, a formula or a text
// keeps a line; blank text or a position alone does not.
TEST(Invoices, FilledLines) {
  const std::vector<InvoiceLineInput> in = {
      {.Body = "  \t"},                                    // blank body, no amount: dropped
      {.Body = "Zero", .AmountCents = 0},                  // amount 0 stays
      {.IsSubtotal = true},                                // bare subtotal stays
      {.Position = "1.1"},                                 // only a position: dropped
      {.Formula = " "},                                    // blank formula: dropped
      {.Formula = "2*3"},                                  // formula stays
      {.Body = " text "},                                  // body stays
  };
  std::vector<std::string> got;
  for (const InvoiceLineInput& l : filledLines(in)) {
    // Names a kept line by its body, then its formula, then the subtotal mark. The line with only
    // a position would come out as "?", so keeping it by mistake shows in the comparison.
    got.push_back(l.Body.value_or(l.Formula.value_or(l.IsSubtotal ? "subtotal" : "?")));
  }
  // The input order is kept, and the body comes back with its spaces: blanks are ignored when
  // deciding whether a line is filled, but the text is not trimmed.
  EXPECT_EQ(got, (std::vector<std::string>{"Zero", "subtotal", "2*3", " text "}));
}

// Each case spoils one valid input in its own way and compares the exact message. Cases that break
// two rules at once or set harmless blanks pin the order of the checks and their limits.
TEST(Invoices, ValidateInvoiceInput) {
  struct Case {
    const char* name;
    std::function<void(InvoiceInput&)> change;
    const char* want;
  };
  const Case cases[] = {
      {"valid", [](InvoiceInput&) {}, "ok"},
      {"no language", [](InvoiceInput& in) { in.Language = ""; }, "validation failed: language is required"},
      {"no project", [](InvoiceInput& in) { in.ProjectID = ""; }, "validation failed: meta.projectId is required"},
      {"language before project",
       [](InvoiceInput& in) {
         // Two fields are missing and only the first complaint is returned, so this case fixes
         // that the language is checked before the project.
         in.Language = "";
         in.ProjectID = "";
       },
       "validation failed: language is required"},
      {"supplier number outgoing", [](InvoiceInput& in) { in.SupplierNumber = "R-1"; },
       "validation failed: meta.supplierNumber is only for incoming invoices"},
      {"blank supplier number outgoing", [](InvoiceInput& in) { in.SupplierNumber = "  "; }, "ok"},
      {"supplier number incoming",
       [](InvoiceInput& in) {
         in.Direction = "incoming";
         in.SupplierNumber = "R-1";
       },
       "ok"},
      {"standalone with predecessor", [](InvoiceInput& in) { in.PredecessorInvoiceID = ids::New(); },
       "validation failed: a standalone invoice cannot have a predecessor"},
      {"explicit standalone with predecessor",
       [](InvoiceInput& in) {
         // The input without any billing kind is refused in the case above in the same way: none
         // given counts as standalone.
         in.BillingKind = "standalone";
         in.PredecessorInvoiceID = ids::New();
       },
       "validation failed: a standalone invoice cannot have a predecessor"},
      {"partial with predecessor",
       [](InvoiceInput& in) {
         in.BillingKind = "partial";
         in.PredecessorInvoiceID = ids::New();
       },
       "ok"},
      {"final", [](InvoiceInput& in) { in.BillingKind = "final"; }, "ok"},
      {"capital letter", [](InvoiceInput& in) { in.BillingKind = "Partial"; },
       "validation failed: invalid billing kind"},
      {"unknown", [](InvoiceInput& in) { in.BillingKind = "monthly"; }, "validation failed: invalid billing kind"},
  };
  for (const Case& c : cases) {
    // A fresh valid input for every case, so that one change cannot carry over to the next.
    InvoiceInput in{.ProjectID = ids::New(), .Language = "de"};
    c.change(in);
    Error err = validateInvoiceInput(in);
    EXPECT_EQ(Outcome(err), c.want) << c.name;
    // An Error tests true when it holds a failure. The class is checked as well, because callers
    // tell a validation failure from a conflict by it and not by the text.
    if (err) {
      EXPECT_TRUE(Is(err, errors::ErrValidation)) << c.name;
    }
  }
}

// Fixture for the tests on a real database: a project for every test, short ways to build inputs,
// and a helper that puts an invoice into the issued state without going through the issuing
// service.
class InvoicesDB : public ServiceDB {
 protected:
  void SetUp() override {
    ServiceDB::SetUp();
    project_ = NewProject();
  }

  // A new service on each call, over the fixture's pool and the shared numbering. Nothing carries
  // over between calls except what is in the database.
  InvoiceService svc() { return NewInvoiceService(*pool_, SharedNumbering()); }

  // One line of 100000 at 20 % unless the test passes its own lines, and neither recipient nor
  // billing kind, which makes it a standalone invoice.
  InvoiceInput Input(std::vector<InvoiceLineInput> lines = {Line(100000)}) {
    return InvoiceInput{.ProjectID = project_, .Subject = "Rohbau", .Language = "de", .Lines = std::move(lines)};
  }

  InvoiceRecord Create(const InvoiceInput& in) {
    Result<InvoiceRecord> r = svc().CreateInvoice(ctx_, in);
    EXPECT_TRUE(r.ok()) << r.error().message();
    // After a failure the test goes on with an empty record instead of reading a result that is
    // not there. The failure itself has already been recorded by the line above.
    return r.ok() ? *r : InvoiceRecord{};
  }

  // Issues the invoice as the issuing service would record it for the
  // billing chain: status, number and date, its issued totals and groups.
  void IssueWithTotals(const InvoiceRecord& r, const std::string& number, Date on) {
    const invoicemodel::sql::InvoiceView& v = r.Invoice;
    // Issue returns the number of rows it changed; anything other than 1 means the invoice was not
    // there to be issued. ASSERT leaves just this helper, not the test that called it.
    ASSERT_EQ(Issue(v.ID, number, on), 1);
    // Later invoices of a chain take their deductions from what is recorded here. The prior
    // amounts matter as much as the totals: since scopes are cumulative, an invoice's own share is
    // its net less its prior net, such as 250000 - 100000 = 150000.
    Error row = iq().UpsertInvoiceIssuedTotals(ctx_, {.InvoiceID = v.ID,
                                                     .Number = number,
                                                     .ProjectID = v.ProjectID,
                                                     .IssueDate = on,
                                                     .BillingKind = v.BillingKind,
                                                     .PredecessorInvoiceID = v.PredecessorInvoiceID,
                                                     .LineExtensionCents = v.ItemsTotalCents,
                                                     .DiscountBp = v.DiscountBp,
                                                     .AllowanceTotalCents = v.DiscountCents,
                                                     .TaxExclusiveCents = v.NetCents,
                                                     .VatCents = v.VatCents,
                                                     .TaxInclusiveCents = v.GrossCents,
                                                     .SkontoBp = v.SkontoBp,
                                                     .SkontoDays = v.SkontoDays,
                                                     .SkontoCents = v.SkontoCents,
                                                     .PriorNetCents = v.DeductionNetCents,
                                                     .PriorVatCents = v.DeductionVatCents,
                                                     .PriorGrossCents = v.DeductionGrossCents,
                                                     .PayableCents = v.PayableCents,
                                                     .CreatedAt = At(3),
                                                     .UpdatedAt = At(3)});
    ASSERT_FALSE(row) << row.message();
    // The groups are stored one by one because a successor is checked and deducted per tax
    // category and rate, not by the sum alone.
    for (const invoicemodel::sql::InvoiceVatGroup& g : r.VatGroups) {
      ASSERT_FALSE(iq().InsertInvoiceIssuedTax(ctx_, {.InvoiceID = v.ID,
                                                      .TaxCategory = g.TaxCategory,
                                                      .VatBp = g.VatBp,
                                                      .BaseCents = g.BaseCents,
                                                      .VatCents = g.VatCents,
                                                      .SortOrder = g.SortOrder}));
    }
  }

  // A partial invoice over the scope, after the predecessor when given.
  InvoiceInput Partial(int64_t scope, std::optional<std::string> predecessor, const char* kind = "partial") {
    // The scope is cumulative and covers the earlier invoices too. The skonto of 200 basis points,
    // 2 %, applies to what is billed now, after the deduction.
    InvoiceInput in = Input({Line(scope)});
    in.BillingKind = kind;
    in.SkontoBp = 200;
    in.PredecessorInvoiceID = std::move(predecessor);
    return in;
  }

  // Entries are filed under the document's id, so the caller passes that and not the invoice's.
  int64_t SearchRows(const std::string& document) {
    return std::stoll(Scalar("SELECT count(*) FROM search_document WHERE entity_id = '" + document + "'"));
  }

  std::string project_;
};

// One invoice with unordered lines, a blank one, a subtotal and all three kinds of adjustment, to
// show how the input is normalised when stored and how the steps produce the totals.
TEST_F(InvoicesDB, CreateStoresLinesStepsAndParty) {
  const std::string company = NewCompany();
  // The sort orders given are deliberately neither ascending nor complete. Stored lines are
  // numbered anew from 1 in the order of this list, and the line with a blank body disappears.
  InvoiceInput in = Input({
      {.SortOrder = 5, .Position = "1", .Body = "Mauerwerk", .AmountCents = 50000, .VatBp = 2000},
      {.SortOrder = 9, .Body = "   "},
      {.SortOrder = 1, .Body = "Gratis", .AmountCents = 0, .VatBp = 0},
      {.SortOrder = 3, .IsSubtotal = true},
      {.SortOrder = 4, .Body = "Export", .AmountCents = 1000, .VatBp = 0, .TaxCategory = "AE"},
  });
  in.RecipientCompanyID = company;
  // Two steps carry a field that does not belong to their mode: an amount of 99 on the percent
  // discount and a rate of 300 on the absolute skonto. Both must be gone after saving, so that a
  // stored step has a single meaning.
  in.Adjustments = {
      {.SortOrder = 7, .Kind = "discount", .Label = "Rabatt", .Mode = "percent", .RateBp = 1000, .AmountCents = 99,
       .BaseRef = "items"},
      {.SortOrder = 2, .Kind = "vat"},
      {.SortOrder = 1, .Kind = "skonto", .Mode = "absolute", .RateBp = 300, .AmountCents = 500},
  };
  in.ServiceStartsOn = "2025-01-01";
  in.ServiceEndsOn = "2025-01-31";
  in.DueDate = "2025-02-30";  // no calendar day: refused, never stored as none
  Result<InvoiceRecord> refused = svc().CreateInvoice(ctx_, in);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "validation failed: dueDate must be a local date in YYYY-MM-DD form");
  // The rest of the input stays as it was, so the create that follows shows that the impossible
  // date was the sole reason for the refusal.
  in.DueDate.reset();
  const InvoiceRecord r = Create(in);

  EXPECT_EQ(r.Invoice.Status, "open");
  EXPECT_EQ(r.Invoice.Direction, "outgoing");
  EXPECT_EQ(r.Invoice.BillingKind, "standalone");
  // An open outgoing invoice has neither a number nor a due date; both are given when it is
  // issued.
  EXPECT_FALSE(r.Invoice.Number.has_value());
  EXPECT_FALSE(r.Invoice.DueDate.has_value());
  EXPECT_EQ(r.Invoice.ServiceStartsOn, Day(2025, 1, 1));
  EXPECT_EQ(r.Document.DocType, "invoice");
  EXPECT_EQ(r.Document.Subject, "Rohbau");
  EXPECT_EQ(r.Invoice.RecipientCompanyID, company);
  EXPECT_EQ(r.Invoice.RecipientName, "Bau GmbH");

  ASSERT_EQ(r.Lines.size(), 4u);
  std::vector<std::tuple<int64_t, std::string, std::string, std::optional<int64_t>>> lines;
  for (const invoicemodel::sql::InvoiceLine& l : r.Lines) {
    lines.emplace_back(l.SortOrder, l.Body.value_or("-"), l.TaxCategory, l.AmountCents);
  }
  // The tax category is derived where the input names none: "S" for a rate above 0 and "Z" for a
  // rate of 0, also on the subtotal. An explicit "AE" is kept. The amount 0 stays a value, while
  // the subtotal has none.
  EXPECT_EQ(lines, (decltype(lines){{1, "Mauerwerk", "S", 50000},
                                    {2, "Gratis", "Z", 0},
                                    {3, "-", "Z", std::nullopt},
                                    {4, "Export", "AE", 1000}}));
  EXPECT_TRUE(r.Lines[2].IsSubtotal);

  ASSERT_EQ(r.Adjustments.size(), 3u);
  // Steps are numbered from 0, unlike the lines, and in the order of the input: the given 7, 2 and
  // 1 become 0, 1 and 2.
  EXPECT_EQ(r.Adjustments[0].SortOrder, 0);
  EXPECT_EQ(r.Adjustments[0].RateBp, 1000);
  EXPECT_EQ(r.Adjustments[0].AmountCents, std::nullopt);
  EXPECT_EQ(r.Adjustments[0].Label, "Rabatt");
  EXPECT_EQ(r.Adjustments[0].BaseRef, "items");
  EXPECT_EQ(r.Adjustments[1].SortOrder, 1);
  EXPECT_EQ(r.Adjustments[1].Mode, std::nullopt);
  EXPECT_EQ(r.Adjustments[1].Label, std::nullopt);
  EXPECT_EQ(r.Adjustments[2].SortOrder, 2);
  EXPECT_EQ(r.Adjustments[2].RateBp, std::nullopt);
  EXPECT_EQ(r.Adjustments[2].AmountCents, 500);

  // The steps alone: 51000 less 10 % = 45900; VAT 20 % on 45000 (50000
  // after its share of the discount); skonto 500 absolute. The stored discount rate is
  // the first percent discount's, the skonto rate 0 (it is absolute).
  EXPECT_EQ(r.Invoice.ItemsTotalCents, 51000);
  // 10 % of the items total: 50000 + 0 + 1000 = 51000, so the discount is 5100 and the net 45900.
  EXPECT_EQ(r.Invoice.DiscountCents, 5100);
  EXPECT_EQ(r.Invoice.DiscountBp, 1000);
  EXPECT_EQ(r.Invoice.SkontoBp, 0);
  EXPECT_EQ(r.Invoice.NetCents, 45900);
  // The discount is spread over the tax groups before VAT is taken. The group at 20 % keeps 50000
  // - 5000 = 45000 and yields 9000; the "AE" group has rate 0 and adds none.
  EXPECT_EQ(r.Invoice.VatCents, 9000);
  EXPECT_EQ(r.Invoice.SkontoCents, 500);
  // Net plus VAT less the absolute skonto: 45900 + 9000 - 500 = 54400.
  EXPECT_EQ(r.Invoice.PayableCents, 45900 + 9000 - 500);
  // The zero-rated group has no base left and is not listed.
  ASSERT_EQ(r.VatGroups.size(), 2u);
  EXPECT_EQ(r.VatGroups[0].TaxCategory, "AE");
  // The export line after its share of the discount, 1000 - 100 = 900. Together with the other
  // group's 45000 it makes up the net of 45900.
  EXPECT_EQ(r.VatGroups[0].BaseCents, 900);
  EXPECT_EQ(r.VatGroups[1].BaseCents, 45000);

  // The search entry is under the document, with the lines' text.
  EXPECT_EQ(Scalar("SELECT entity_type || ' ' || (text LIKE '%Mauerwerk%') FROM search_document WHERE entity_id = '" +
                   r.Document.ID + "'"),
            "document true");
}

// First the supplier number and the direction, then the ways to name a recipient: both company and
// contact, neither, or a contact alone.
TEST_F(InvoicesDB, SupplierNumberAndRecipient) {
  struct Case {
    const char* direction;
    std::optional<std::string> supplier;
    std::optional<std::string> want;
  };
  // The supplier's number is trimmed and a blank one stored as none. An unknown direction is not
  // refused but falls back to outgoing.
  const Case cases[] = {
      {"incoming", " R-17 ", "R-17"},
      {"incoming", "  ", std::nullopt},
      {"incoming", std::nullopt, std::nullopt},
      {"sideways", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    InvoiceInput in = Input();
    in.Direction = c.direction;
    in.SupplierNumber = c.supplier;
    const InvoiceRecord r = Create(in);
    EXPECT_EQ(r.Invoice.Number, c.want) << c.direction;
    EXPECT_EQ(r.Invoice.Direction, std::string(c.direction) == "incoming" ? "incoming" : "outgoing");
  }

  const std::string company = NewCompany();
  const std::string contact = NewContact(company, std::nullopt, "Anna", "Berger");
  InvoiceInput both = Input();
  both.RecipientCompanyID = company;
  both.RecipientContactID = contact;
  // Refused although the contact belongs to that very company: the input may name one of the two,
  // whatever their relation.
  EXPECT_EQ(Outcome(svc().CreateInvoice(ctx_, both)),
            "validation failed: recipient must reference either a company or a contact");
  auto none = resolveInputRecipient(ctx_, iq(), Input());
  ASSERT_TRUE(none.ok());
  // No recipient is a valid input and resolves to an empty one rather than to an error.
  EXPECT_EQ(*none, resolvedRecipient{});
  InvoiceInput by_contact = Input();
  by_contact.RecipientContactID = contact;
  const InvoiceRecord r = Create(by_contact);
  // Naming a contact is enough to fill in the company it belongs to; the contact's name becomes
  // the attention line.
  EXPECT_EQ(r.Invoice.RecipientCompanyID, company);
  EXPECT_EQ(r.Invoice.RecipientContactID, contact);
  EXPECT_EQ(r.Invoice.RecipientAttention, "Anna Berger");
}

// Follows an invoice through a good update, a failed one, an attempt after it was issued, and the
// deletes, checking each time that a refusal has changed nothing.
TEST_F(InvoicesDB, UpdateAndDelete) {
  // Two lines at first, so that the update to a single line also shows a line being removed.
  const InvoiceRecord r = Create(Input({Line(1000), Line(2000)}));

  InvoiceInput changed = Input({Line(5000, 1000)});
  changed.Subject = "Ausbau";
  changed.Language = "en";
  auto u = svc().UpdateInvoice(ctx_, r.Invoice.ID, changed);
  ASSERT_TRUE(u.ok()) << u.error().message();
  EXPECT_EQ(u->Document.ID, r.Document.ID);
  EXPECT_EQ(u->Document.Subject, "Ausbau");
  EXPECT_EQ(u->Document.Language, "en");
  EXPECT_EQ(u->Invoice.CreatedAt, r.Invoice.CreatedAt);
  ASSERT_EQ(u->Lines.size(), 1u);
  // The first line differs from the old one in amount and rate, so it is a new row with a new id,
  // not the old row changed in place.
  EXPECT_NE(u->Lines[0].ID, r.Lines[0].ID);
  // 5000 at 10 % VAT gives 5500; the total comes from the new line alone.
  EXPECT_EQ(u->Invoice.GrossCents, 5500);

  // A failing update leaves everything as it was.
  InvoiceInput bad = changed;
  // The subject is changed along with the broken recipient. If the document were saved before the
  // recipient was checked and not rolled back, "Nie" would be found below.
  bad.Subject = "Nie";
  bad.RecipientCompanyID = ids::New();
  EXPECT_EQ(Outcome(svc().UpdateInvoice(ctx_, r.Invoice.ID, bad)),
            "validation failed: recipient company reference does not exist");
  EXPECT_EQ(Doc(r.Document.ID).Subject, "Ausbau");
  EXPECT_EQ(Outcome(svc().UpdateInvoice(ctx_, ids::New(), changed)), "not found");

  // Issued: immutable, nothing changes, not even the subject.
  ASSERT_EQ(Issue(r.Invoice.ID, "R-1", Day(2025, 3, 1)), 1);
  InvoiceInput late = changed;
  late.Subject = "Später";
  auto imm = svc().UpdateInvoice(ctx_, r.Invoice.ID, late);
  // Compared with the fixed error value and not just its text, since callers recognise an
  // immutable document by it.
  EXPECT_TRUE(!imm.ok() && imm.error() == errors::ErrImmutableDocument) << Outcome(imm);
  EXPECT_EQ(Doc(r.Document.ID).Subject, "Ausbau");
  // The input asked for one line as well, so the unchanged subject checked above is what tells a
  // refused update from an accepted one.
  EXPECT_EQ(svc().GetInvoice(ctx_, r.Invoice.ID)->Lines.size(), 1u);
  EXPECT_EQ(Outcome(svc().DeleteInvoice(ctx_, r.Invoice.ID)), "immutable document");

  // Deleting an open invoice removes its search entry and hides it.
  const InvoiceRecord open = Create(Input());
  EXPECT_EQ(SearchRows(open.Document.ID), 1);
  // The context names an employee as the actor of the delete. The search entry has to go in the
  // same step, or the search would offer an invoice that can no longer be opened.
  ASSERT_EQ(Outcome(svc().DeleteInvoice(WithEmployee(NewEmployee("Huber")), open.Invoice.ID)), "ok");
  EXPECT_EQ(SearchRows(open.Document.ID), 0);
  EXPECT_EQ(Outcome(svc().GetInvoice(ctx_, open.Invoice.ID)), "not found");
  auto page = listInvoices(ctx_, iq(), {.Limit = 50, .SeesAll = true}, At(0));
  ASSERT_TRUE(page.ok());
  // Two invoices were created so far, and just the issued one is still listed. The total leaves
  // out the deleted one as well, not only the page.
  EXPECT_EQ(page->Total, 1);
  EXPECT_EQ(Outcome(svc().DeleteInvoice(ctx_, open.Invoice.ID)), "not found");
  EXPECT_EQ(Outcome(svc().UpdateInvoice(ctx_, open.Invoice.ID, changed)), "not found");

  // An open invoice whose document was issued stays.
  const InvoiceRecord frozen = Create(Input());
  // Only the document's revision moves; the invoice's status stays open. The refusal thus comes
  // from the document's state and not from the status that protected the issued invoice above.
  Exec("UPDATE document SET revision = 1 WHERE id = '" + frozen.Document.ID + "'");
  EXPECT_EQ(Outcome(svc().DeleteInvoice(ctx_, frozen.Invoice.ID)), "immutable document");
  EXPECT_EQ(SearchRows(frozen.Document.ID), 1);
}

// A save writes only the lines it changes, each as before a deleted row and
// an inserted one with their audit rows; a line left as it was keeps its
// row, its id and its audit trail.
TEST_F(InvoicesDB, ASaveWritesAndAuditsOnlyTheLinesItChanges) {
  // Every line gets its own text, position and amount, so no two are equal and a row kept in the
  // wrong place cannot go unnoticed.
  auto line = [](const char* body, int64_t amount) {
    return InvoiceLineInput{.Position = std::string("1.") + body, .Body = body, .AmountCents = amount, .VatBp = 2000};
  };
  const std::vector<InvoiceLineInput> five = {line("a", 100), line("b", 200), line("c", 300), line("d", 400),
                                              line("e", 500)};
  struct Case {
    const char* name;
    std::vector<InvoiceLineInput> lines;
    std::vector<int> kept;  // the places (from 0) whose rows stay
    int inserted;
  };
  std::vector<InvoiceLineInput> edited = five;
  // Each variant below changes a single property of one line, so a property missing from the
  // comparison of old and new lines makes exactly one case fail.
  edited[2].AmountCents = 301;
  std::vector<InvoiceLineInput> rebodied = five;
  rebodied[4].Body = "E";
  std::vector<InvoiceLineInput> vat = five;
  vat[1].VatBp = 1000;
  std::vector<InvoiceLineInput> subtotal = five;
  subtotal[3].IsSubtotal = true;
  std::vector<InvoiceLineInput> unpositioned = five;
  unpositioned[0].Position.reset();
  std::vector<InvoiceLineInput> added = five;
  added.push_back(line("f", 600));
  std::vector<InvoiceLineInput> swapped = five;
  // Lines are compared place by place. Both swapped lines differ from what stood in their place,
  // so both are written anew although their contents existed before.
  std::swap(swapped[0], swapped[1]);
  const Case cases[] = {
      {"unchanged", five, {0, 1, 2, 3, 4}, 0},
      {"an amount edited", edited, {0, 1, 3, 4}, 1},
      {"a text edited", rebodied, {0, 1, 2, 3}, 1},
      {"a rate edited", vat, {0, 2, 3, 4}, 1},
      {"a line made a subtotal", subtotal, {0, 1, 2, 4}, 1},
      {"a position cleared", unpositioned, {1, 2, 3, 4}, 1},
      {"a line added at the end", added, {0, 1, 2, 3, 4}, 1},
      {"the last line removed", {five.begin(), five.end() - 1}, {0, 1, 2, 3}, 0},
      {"two lines swapped", swapped, {2, 3, 4}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from its own invoice with the same five lines, which keeps the ids and the
    // audit trail of the cases apart.
    const InvoiceRecord r = Create(Input(five));
    ASSERT_EQ(r.Lines.size(), 5u);
    // Counts the entries of lines that exist now, since the ids are looked up in the line table.
    // Entries of deleted lines are not included and are counted separately below.
    auto audits = [&](const char* op) {
      return std::stoll(Scalar(std::string("SELECT count(*) FROM audit_log WHERE table_name = 'invoice_line' AND op = '") +
                               op + "' AND row_id IN (SELECT id::text FROM invoice_line WHERE invoice_id = '" +
                               r.Invoice.ID + "') "));
    };
    const std::string all_audits = "SELECT count(*) FROM audit_log WHERE table_name = 'invoice_line'";
    // Taken after the create, so that its five inserts do not enter the difference.
    const int64_t before = std::stoll(Scalar(all_audits));
    auto u = svc().UpdateInvoice(ctx_, r.Invoice.ID, Input(c.lines));
    ASSERT_TRUE(u.ok()) << u.error().message();
    ASSERT_EQ(u->Lines.size(), c.lines.size());
    // Whether a row was kept or rewritten must not be visible in the content: each line reads as
    // it was given, and the order runs from 1 without gaps.
    for (size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(u->Lines[i].Body, c.lines[i].Body) << i;
      EXPECT_EQ(u->Lines[i].Position, c.lines[i].Position) << i;
      EXPECT_EQ(u->Lines[i].AmountCents, c.lines[i].AmountCents) << i;
      EXPECT_EQ(u->Lines[i].VatBp, c.lines[i].VatBp) << i;
      EXPECT_EQ(u->Lines[i].IsSubtotal, c.lines[i].IsSubtotal) << i;
      EXPECT_EQ(u->Lines[i].SortOrder, static_cast<int64_t>(i) + 1) << i;
    }
    std::set<std::string> kept_ids;
    // The same id in the same place shows that the row survived. A delete followed by an equal
    // insert would give the same content but a new id.
    for (int k : c.kept) {
      EXPECT_EQ(u->Lines[k].ID, r.Lines[k].ID) << "place " << k;
      kept_ids.insert(r.Lines[k].ID);
    }
    // Every invoice starts with five lines, so what is not kept was deleted. For two swapped lines
    // that is 5 - 3 = 2, and with the two inserted ones the save writes four audit entries.
    const int64_t deleted = 5 - static_cast<int64_t>(c.kept.size());
    // Every row that went was audited as deleted, every new one as
    // inserted, and nothing else.
    EXPECT_EQ(std::stoll(Scalar(all_audits)) - before, deleted + c.inserted);
    int64_t gone_audited = 0;
    // Checks the deleted rows by their old ids, since the sum above would also be right if a
    // delete had been logged for the wrong line.
    for (const auto& old : r.Lines) {
      if (kept_ids.count(old.ID)) continue;
      gone_audited += std::stoll(Scalar("SELECT count(*) FROM audit_log WHERE table_name = 'invoice_line' AND "
                                        "op = 'delete' AND row_id = '" + old.ID + "'"));
    }
    EXPECT_EQ(gone_audited, deleted);
    // Each line there is was inserted once, a kept one at the create.
    EXPECT_EQ(audits("insert"), static_cast<int64_t>(c.lines.size()));
    // A kept row must not have been deleted and put back under the same id, which would leave a
    // delete entry for a line that still exists.
    EXPECT_EQ(audits("delete"), 0);
  }
}

// The search entry of an invoice is written again only when its text (or
// project) changes; the search finds the new text.
TEST_F(InvoicesDB, ItsSearchEntryIsWrittenOnlyWhenItsTextChanges) {
  const InvoiceRecord r = Create(Input({Line(1000), Line(2000)}));
  const std::string where = " FROM search_document WHERE entity_id = '" + r.Document.ID + "'";
  // The text as indexed: its hash and the revision its readers catch up by.
  auto entry = [&] { return Scalar("SELECT text_hash || ' ' || rev" + where); };
  // Every save's instant reaches the entry, whether or not its text changed.
  auto instant_follows = [&] {
    // Compares the two stored instants with each other rather than with a fixed time, so it holds
    // after any save.
    return Scalar("SELECT d.updated_at = i.updated_at FROM search_document d JOIN invoice i ON i.id = '" +
                  r.Invoice.ID + "' WHERE d.entity_id = '" + r.Document.ID + "'") == "t";
  };
  auto finds = [&](const std::string& word) {
    // The word must be found through the search vector and also stand in the plain text, so an
    // entry with just one of the two brought up to date does not count.
    return std::stoll(Scalar("SELECT count(*) FROM search_document WHERE entity_id = '" + r.Document.ID +
                             "' AND text_tsv @@ plainto_tsquery('nuv_de', '" + word + "') AND text ILIKE '%" + word +
                             "%'"));
  };
  const std::string first = entry();
  const std::string created = Scalar("SELECT updated_at::text" + where);
  InvoiceInput same = Input({Line(1000), Line(2000)});
  ASSERT_TRUE(svc().UpdateInvoice(ctx_, r.Invoice.ID, same).ok());
  // Hash and revision are both unchanged, so readers that follow the revision have nothing to
  // fetch again after a save with the same text.
  EXPECT_EQ(entry(), first) << "an unchanged save";
  EXPECT_TRUE(instant_follows()) << "an unchanged save";
  // An amount is not in the text.
  ASSERT_TRUE(svc().UpdateInvoice(ctx_, r.Invoice.ID, Input({Line(1500), Line(2000)})).ok());
  EXPECT_EQ(entry(), first) << "an amount changed";
  EXPECT_TRUE(instant_follows()) << "an amount changed";
  // Shows that the instant really moved on since the create. Without it the comparison of the two
  // instants could hold because neither was ever written.
  EXPECT_NE(Scalar("SELECT updated_at::text" + where), created) << "the saves' instants";

  InvoiceInput subject = Input({Line(1500), Line(2000)});
  subject.Subject = "Dachstuhl";
  ASSERT_TRUE(svc().UpdateInvoice(ctx_, r.Invoice.ID, subject).ok());
  const std::string second = entry();
  EXPECT_NE(second, first) << "the subject changed";
  // Cuts the entry at the space and compares the revision alone. A new hash with the old revision
  // would already satisfy the line above, yet readers catching up by revision would miss the new
  // text.
  EXPECT_NE(second.substr(second.find(' ')), first.substr(first.find(' '))) << "a new text's revision";
  EXPECT_TRUE(instant_follows()) << "the subject changed";
  EXPECT_EQ(finds("Dachstuhl"), 1);
  // The old subject is no longer found, so the text was replaced and not added to.
  EXPECT_EQ(finds("Rohbau"), 0);

  InvoiceInput body = subject;
  // Starts from the input with the new subject and changes the second line only, so both words
  // must be found afterwards.
  body.Lines[1].Body = "Zimmerei";
  ASSERT_TRUE(svc().UpdateInvoice(ctx_, r.Invoice.ID, body).ok());
  EXPECT_NE(entry(), second) << "a line's text changed";
  EXPECT_TRUE(instant_follows()) << "a line's text changed";
  EXPECT_EQ(finds("Zimmerei"), 1);
  EXPECT_EQ(finds("Dachstuhl"), 1);
}

// Goes through the rules for naming the invoice that a new one corrects: the link seen from both
// sides, the two ways to refer to oneself, and the states in which an invoice cannot be corrected.
TEST_F(InvoicesDB, Corrections) {
  const InvoiceRecord issued = Create(Input());
  IssueWithTotals(issued, "R-1", Day(2025, 3, 1));

  InvoiceInput fix = Input();
  fix.CorrectsInvoiceID = issued.Invoice.ID;
  auto ok = svc().CreateInvoice(ctx_, fix);
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->Links.CorrectsInvoiceID, issued.Invoice.ID);
  EXPECT_EQ(ok->Links.CorrectsNumber, "R-1");
  // The corrected invoice shows the link as soon as the correction is saved, even though that is
  // still open.
  EXPECT_EQ(svc().GetInvoice(ctx_, issued.Invoice.ID)->Links.CorrectedByID, ok->Invoice.ID);

  // The correction may not build on what it corrects, not even by name.
  InvoiceInput self = Partial(100000, issued.Invoice.ID);
  self.CorrectsInvoiceID = issued.Invoice.ID;
  EXPECT_EQ(Outcome(svc().CreateInvoice(ctx_, self)),
            "validation failed: a correction cannot build on the invoice it corrects");
  InvoiceInput again = Input();
  // The second form of the same mistake: an existing correction is updated to correct itself. This
  // needs an update, because an invoice has no id to refer to before it is created.
  again.CorrectsInvoiceID = ok->Invoice.ID;
  EXPECT_EQ(Outcome(svc().UpdateInvoice(ctx_, ok->Invoice.ID, again)),
            "validation failed: a correction cannot build on the invoice it corrects");

  const InvoiceRecord paid = Create(Input());
  IssueWithTotals(paid, "R-2", Day(2025, 3, 1));
  // The status is set directly, without a payment, as the rule under test looks at whether the
  // invoice is outstanding and nothing more.
  ASSERT_FALSE(iq().SetInvoicePaymentStatus(ctx_, {.Status = "paid", .UpdatedAt = At(4), .ID = paid.Invoice.ID}));
  InvoiceInput incoming_in = Input();
  incoming_in.Direction = "incoming";
  const InvoiceRecord incoming = Create(incoming_in);
  IssueWithTotals(incoming, "E-1", Day(2025, 3, 1));
  const InvoiceRecord open = Create(Input());

  // A chain of two issued partial invoices. Correcting the first would change the basis on which
  // the second one was billed.
  const InvoiceRecord chained = Create(Partial(100000, std::nullopt));
  IssueWithTotals(chained, "R-3", Day(2025, 3, 1));
  const InvoiceRecord next = Create(Partial(200000, chained.Invoice.ID));
  IssueWithTotals(next, "R-4", Day(2025, 4, 1));

  struct Case {
    std::string corrects;
    const char* want;
  };
  const Case cases[] = {
      {paid.Invoice.ID, "validation failed: the corrected invoice is not outstanding"},
      {open.Invoice.ID, "validation failed: the corrected invoice is not outstanding"},
      {incoming.Invoice.ID, "validation failed: only an outgoing invoice can be corrected"},
      {ids::New(), "validation failed: the corrected invoice does not exist"},
      {chained.Invoice.ID, "conflict: a later invoice in this billing chain is already issued"},
  };
  // None of these may leave an invoice behind. The count at the end stays at seven: the first, its
  // correction, the paid, the incoming, the open and the two chained ones.
  for (const Case& c : cases) {
    InvoiceInput in = Input();
    in.CorrectsInvoiceID = c.corrects;
    Result<InvoiceRecord> r = svc().CreateInvoice(ctx_, in);
    EXPECT_EQ(Outcome(r), c.want);
  }
  InvoiceInput conflict = Input();
  conflict.CorrectsInvoiceID = chained.Invoice.ID;
  // The last case once more, this time for the identity of the error: it is the specific value for
  // a later invoice and at the same time belongs to the conflicts.
  Result<InvoiceRecord> r = svc().CreateInvoice(ctx_, conflict);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), errors::ErrLaterInvoiceIssued);
  EXPECT_TRUE(Is(r.error(), errors::ErrConflict));
  // Nothing of the refused invoices was stored.
  EXPECT_EQ(Scalar("SELECT count(*) FROM invoice"), "7");
}

// Bills one project in three steps of 100000, 250000 and 300000, checks the deductions at each,
// and then tries predecessors that must be refused. Each step is marked as issued before the next
// builds on it.
TEST_F(InvoicesDB, BillingChain) {
  const std::string company = NewCompany();
  InvoiceInput first_in = Partial(100000, std::nullopt);
  first_in.RecipientCompanyID = company;
  const InvoiceRecord first = Create(first_in);
  EXPECT_EQ(first.Invoice.GrossCents, 120000);
  // 2 % of 120000 gross is 2400. The skonto is already taken off the payable amount, so 117600 is
  // what is due when paying early.
  EXPECT_EQ(first.Invoice.SkontoCents, 2400);
  EXPECT_EQ(first.Invoice.PayableCents, 117600);
  EXPECT_TRUE(first.Deductions.empty());
  EXPECT_TRUE(first.Prior.empty());
  IssueWithTotals(first, "R-1", Day(2025, 3, 1));

  const InvoiceRecord second = Create(Partial(250000, first.Invoice.ID));
  // Deducted is the gross of the first invoice, 120000. That leaves 300000 - 120000 = 180000
  // billed now; 2 % of it is 3600, and 176400 is payable.
  EXPECT_EQ(second.Invoice.DeductionGrossCents, 120000);
  EXPECT_EQ(second.Invoice.SkontoCents, 3600);
  EXPECT_EQ(second.Invoice.PayableCents, 176400);
  // Net, VAT and gross remain those of the whole scope. The deduction appears in its own fields
  // and in the payable amount, not in these three.
  EXPECT_EQ(second.Invoice.NetCents, 250000);
  EXPECT_EQ(second.Invoice.VatCents, 50000);
  EXPECT_EQ(second.Invoice.GrossCents, 300000);
  ASSERT_EQ(second.Deductions.size(), 1u);
  EXPECT_EQ(second.Deductions[0].TaxCategory, "S");
  EXPECT_EQ(second.Deductions[0].VatBp, 2000);
  EXPECT_EQ(second.Deductions[0].BaseCents, 100000);
  EXPECT_EQ(second.Deductions[0].VatCents, 20000);
  EXPECT_EQ(second.Links.PredecessorNumber, "R-1");
  IssueWithTotals(second, "R-2", Day(2025, 4, 1));

  // A stored invoice is totalled the same way again.
  auto stored = computeStoredInvoiceTotals(ctx_, iq(), std::nullopt, second);
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  EXPECT_EQ(stored->Totals.PayableCents, 176400);
  // The deduction is kept per tax group: 100000 at 20 % with its 20000 VAT, the same figures as
  // when the invoice was created.
  EXPECT_EQ(stored->Prior, (std::vector<invoicemodel::VatGroup>{{"S", 2000, 100000, 20000}}));

  const InvoiceRecord last = Create(Partial(300000, second.Invoice.ID, "final"));
  // 360000 gross less the 300000 billed before leaves 60000; 2 % skonto is 1200, so 58800 is
  // payable.
  EXPECT_EQ(last.Invoice.SkontoCents, 1200);
  EXPECT_EQ(last.Invoice.PayableCents, 58800);
  ASSERT_EQ(last.Prior.size(), 2u);
  EXPECT_EQ(last.Prior[0].Number, "R-1");
  EXPECT_EQ(last.Prior[0].GrossCents, 120000);
  EXPECT_EQ(last.Prior[1].Number, "R-2");
  // Prior invoices are listed with their own share, not their cumulative scope: 250000 - 100000 =
  // 150000 net, and 300000 - 120000 = 180000 gross.
  EXPECT_EQ(last.Prior[1].NetCents, 150000);
  EXPECT_EQ(last.Prior[1].GrossCents, 180000);
  IssueWithTotals(last, "R-3", Day(2025, 5, 1));

  const InvoiceRecord open = Create(Partial(100000, std::nullopt));
  const InvoiceRecord canceled = Create(Partial(100000, std::nullopt));
  IssueWithTotals(canceled, "R-4", Day(2025, 3, 1));
  // The query returns the number of rows it changed. The invoice has to be issued first, since one
  // that is open cannot be canceled.
  ASSERT_EQ(*iq().CancelInvoice(ctx_, {.ID = canceled.Invoice.ID, .UpdatedAt = At(5)}), 1);
  const std::string other_project = NewProject();
  const std::string other_company = NewCompany();

  struct Case {
    const char* name;
    InvoiceInput in;
    const char* want;
  };
  // Takes the input by value, changes the copy and returns it, so a case can alter one field
  // within the table.
  auto with = [&](InvoiceInput in, auto change) {
    change(in);
    return in;
  };
  // The scope is checked per tax group. In the second case 400000 is more than was billed in all,
  // but it stands at 10 %, while the group at 20 % falls from 250000 to nothing and is refused
  // like the smaller base.
  const Case cases[] = {
      {"smaller base", Partial(200000, second.Invoice.ID),
       "validation failed: cumulative scope is below the amount already invoiced"},
      {"dropped rate", with(Partial(0, second.Invoice.ID), [](InvoiceInput& in) { in.Lines = {Line(400000, 1000)}; }),
       "validation failed: cumulative scope is below the amount already invoiced"},
      {"after final", Partial(400000, last.Invoice.ID),
       "validation failed: a final invoice cannot have a successor"},
      {"open predecessor", Partial(400000, open.Invoice.ID),
       "validation failed: predecessor must be an issued invoice"},
      {"canceled predecessor", Partial(400000, canceled.Invoice.ID),
       "validation failed: predecessor must be an issued invoice"},
      {"missing predecessor", Partial(400000, ids::New()), "validation failed: predecessor invoice not found"},
      {"other project",
       with(Partial(400000, first.Invoice.ID), [&](InvoiceInput& in) { in.ProjectID = other_project; }),
       "validation failed: predecessor belongs to a different project"},
      {"other company",
       with(Partial(400000, first.Invoice.ID), [&](InvoiceInput& in) { in.RecipientCompanyID = other_company; }),
       "validation failed: predecessor has a different recipient"},
      {"same company",
       with(Partial(400000, first.Invoice.ID), [&](InvoiceInput& in) { in.RecipientCompanyID = company; }), "ok"},
      {"no recipient", Partial(400000, first.Invoice.ID), "ok"},
      // Explicit steps: the predecessor is not even read.
      {"steps after an open predecessor", with(Partial(400000, open.Invoice.ID),
                                               [](InvoiceInput& in) {
                                                 // Given steps replace the deduction, so the state of
                                                 // the predecessor plays no part in the totals, and
                                                 // an open one that is refused two cases up passes
                                                 // here.
                                                 in.Adjustments = {{.Kind = "vat"}};
                                               }),
       "ok"},
      {"steps checked", with(Partial(400000, open.Invoice.ID), [](InvoiceInput& in) {
         // Steps are checked even when the predecessor is not: a skonto alone lacks the one vat
         // step that each list must have.
         in.Adjustments = {{.Kind = "skonto", .Mode = "percent", .RateBp = 200}};
       }),
       "validation failed: adjustments need exactly one vat step"},
  };
  // Preview and create must agree on every input, or a user would see totals for an invoice that
  // cannot be saved afterwards. Inputs that pass are really created and stay in the database as
  // open invoices.
  for (const Case& c : cases) {
    EXPECT_EQ(Outcome(svc().PreviewTotals(ctx_, c.in)), c.want) << c.name;
    EXPECT_EQ(Outcome(svc().CreateInvoice(ctx_, c.in)), c.want) << c.name;
  }

  // A paid predecessor is accepted.
  ASSERT_FALSE(iq().SetInvoicePaymentStatus(ctx_, {.Status = "paid", .UpdatedAt = At(6), .ID = second.Invoice.ID}));
  EXPECT_EQ(Outcome(svc().PreviewTotals(ctx_, Partial(300000, second.Invoice.ID))), "ok");
}

// The preview computes totals for inputs that are still incomplete and stores nothing. The counts
// taken after the setup are compared at the very end, after all previews.
TEST_F(InvoicesDB, Preview) {
  const InvoiceRecord first = Create(Partial(100000, std::nullopt));
  IssueWithTotals(first, "R-1", Day(2025, 3, 1));
  const InvoiceRecord second = Create(Partial(250000, first.Invoice.ID));
  IssueWithTotals(second, "R-2", Day(2025, 4, 1));
  // Two counts joined as text. Each preview would have to leave both numbers alone for the text to
  // stay the same.
  const std::string before = Scalar("SELECT count(*) FROM invoice") + Scalar("SELECT count(*) FROM document");

  // No language and an empty line: still a preview.
  InvoiceInput in = Partial(300000, second.Invoice.ID);
  // A create would refuse the missing language, as the validation test shows. The preview has to
  // work while the form is still being filled in.
  in.Language = "";
  in.Lines.push_back({.Body = " "});
  auto p = svc().PreviewTotals(ctx_, in);
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->PayableCents, 58800);  // skonto 2 % on the 60000 billed now
  EXPECT_EQ(p->TaxInclusiveCents, 360000);
  // The sum of what both earlier invoices billed, 120000 + 180000. With 360000 for the whole scope
  // that leaves the 60000 billed now.
  EXPECT_EQ(p->PriorGrossCents, 300000);
  EXPECT_EQ(p->PriorTaxes, (std::vector<invoicemodel::VatGroup>{{"S", 2000, 250000, 50000}}));
  ASSERT_EQ(p->PriorInvoices.size(), 2u);
  EXPECT_EQ(p->PriorInvoices[0].InvoiceID, first.Invoice.ID);
  EXPECT_EQ(p->PriorInvoices[1].InvoiceID, second.Invoice.ID);

  // Explicit steps: totalled by the steps alone, the chain still listed.
  InvoiceInput steps = in;
  // A single vat step and no skonto step. The input still has its skonto rate of 2 %, but with
  // explicit steps only those count, so the full 360000 is payable.
  steps.Adjustments = {{.Kind = "vat"}};
  auto s = svc().PreviewTotals(ctx_, steps);
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s->PayableCents, 360000);
  // No prior amounts are deducted, yet both earlier invoices are still listed: the list shows the
  // chain, while the totals follow the steps.
  EXPECT_EQ(s->PriorGrossCents, 0);
  EXPECT_TRUE(s->PriorTaxes.empty());
  EXPECT_EQ(s->PriorInvoices.size(), 2u);

  // A standalone preview naming a predecessor lists no chain.
  InvoiceInput standalone = in;
  // A create refuses a standalone invoice with a predecessor. The preview ignores the predecessor
  // instead, so the whole scope is payable less 2 % skonto: 360000 - 7200 = 352800.
  standalone.BillingKind = "standalone";
  auto st = svc().PreviewTotals(ctx_, standalone);
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_TRUE(st->PriorInvoices.empty());
  EXPECT_EQ(st->PayableCents, 360000 - 7200);
  // Nor does a missing project stop it.
  standalone.ProjectID = "";
  standalone.PredecessorInvoiceID = std::nullopt;
  EXPECT_EQ(Outcome(svc().PreviewTotals(ctx_, standalone)), "ok");

  EXPECT_EQ(Scalar("SELECT count(*) FROM invoice") + Scalar("SELECT count(*) FROM document"), before);
}

// Six invoices with chosen amounts, dates and states, one of them in a project the viewer does not
// manage. They serve to check the filters, the sums, the order and the number of statements that a
// page needs.
TEST_F(InvoicesDB, ListFiltersSumsAndStatements) {
  const std::string viewer = NewEmployee("Huber");
  // Being the manager is what lets the viewer see this project. The second project gets no manager
  // link to the viewer, so its invoice appears only with SeesAll.
  Exec("UPDATE project SET manager_id = '" + viewer + "' WHERE id = '" + project_ + "'");
  const std::string elsewhere = NewProject();
  const Date today = Day(2025, 6, 10);

  // Built through the service, then given their figures and states.
  auto make = [&](const std::string& project, const std::string& subject, int64_t payable, int64_t skonto,
                  std::optional<Date> issued, std::optional<Date> due) {
    InvoiceInput in = Input();
    in.ProjectID = project;
    in.Subject = subject;
    const InvoiceRecord r = Create(in);
    // Overwrites the computed totals with small round figures so that the sums can be checked by
    // hand. The 14 is the number of days in which the skonto can be taken.
    SetTotals(r.Invoice.ID, payable, skonto, 14);
    // Without an issue date the invoice simply stays open, as d does.
    if (issued) {
      EXPECT_EQ(Issue(r.Invoice.ID, "R-" + subject, *issued, due), 1);
    }
    return r.Invoice.ID;
  };
  const std::string a = make(project_, "a", 1000, 100, Day(2025, 5, 1), Day(2025, 6, 1));    // overdue
  const std::string b = make(project_, "b", 500, 50, Day(2025, 6, 5), Day(2025, 5, 20));     // overdue, older
  const std::string c = make(project_, "c", 200, 0, Day(2025, 6, 10), Day(2025, 6, 10));     // due today
  const std::string d = make(project_, "d", 300, 0, std::nullopt, std::nullopt);             // open
  const std::string e = make(project_, "e", 700, 0, Day(2025, 4, 1), Day(2025, 4, 2));       // canceled
  const std::string f = make(elsewhere, "f", 9000, 0, Day(2025, 1, 1), Day(2025, 1, 15));    // not the viewer's
  ASSERT_EQ(*iq().CancelInvoice(ctx_, {.ID = e, .UpdatedAt = At(5)}), 1);
  // A payment of 400 on an invoice of 1000, written directly. The status stays "issued", so
  // "partlyPaid" must be derived from the payments.
  ASSERT_TRUE(iq().InsertInvoicePayment(ctx_, {.ID = ids::New(),
                                               .InvoiceID = a,
                                               .AmountCents = 400,
                                               .PaidOn = Day(2025, 6, 2),
                                               .CreatedAt = At(6)})
                   .ok());

  auto list = [&](InvoiceListParams p, Date on) {
    // A limit of 0 stands for "not given" and becomes 50, enough for all the invoices here. Cases
    // about paging set their own.
    p.Limit = p.Limit ? p.Limit : 50;
    p.ViewerEmployeeID = viewer;
    auto page = listInvoices(ctx_, iq(), p, sys_days(on));
    EXPECT_TRUE(page.ok()) << page.error().message();
    std::vector<std::string> got;
    if (page.ok()) {
      for (const InvoiceRecord& r : page->Items) got.push_back(r.Invoice.ID);
    }
    return std::make_pair(got, page.ok() ? *page : InvoicePage{});
  };

  auto [overdue, overdue_page] = list({.Status = "overdue"}, today);
  // Sorted by due date, oldest first: b was due on 20 May and a on 1 June. c is due today and not
  // yet overdue; e is past its date but canceled.
  EXPECT_EQ(overdue, (std::vector<std::string>{b, a}));
  EXPECT_EQ(overdue_page.Total, 2);
  // Seen by all: f is overdue too, and the oldest.
  EXPECT_EQ(list({.Status = "overdue", .SeesAll = true}, today).first, (std::vector<std::string>{f, b, a}));

  // The sums: amount over all but the canceled (payable + skonto); open
  // over the issued (payable - paid, + skonto once its deadline passed:
  // a's 15 May, not b's 19 June).
  auto [all, all_page] = list({}, today);
  // The canceled invoice is listed and counted in the total, but its 700 is missing from the
  // amount below. d and the three issued ones complete the five.
  EXPECT_EQ(all.size(), 5u);
  EXPECT_EQ(all_page.Total, 5);
  // The stored payable amount is already less the skonto, so the skonto is added back to get the
  // full amount: 1000 + 100 for a and 500 + 50 for b, 2150 in all.
  EXPECT_EQ(all_page.AmountCents, 1100 + 550 + 200 + 300);
  // a was issued on 1 May, so its 14 days ended on 15 May and the 100 is owed again: 1000 - 400 +
  // 100 = 700. b still has its skonto until 19 June and counts 500. With c that makes 1400; the
  // open invoice d is not owed yet.
  EXPECT_EQ(all_page.OpenCents, (1000 - 400 + 100) + 500 + 200);
  // The day of the deadline itself still earns the skonto.
  EXPECT_EQ(list({.Status = "issued"}, Day(2025, 5, 15)).second.OpenCents, (1000 - 400) + 500 + 200);

  EXPECT_EQ(list({.Status = "partlyPaid"}, today).first, (std::vector<std::string>{a}));
  EXPECT_EQ(list({.Status = "open"}, today).first, (std::vector<std::string>{d}));
  // The number was stored as "R-c", so the search does not distinguish upper and lower case.
  EXPECT_EQ(list({.Q = "R-C"}, today).first, (std::vector<std::string>{c}));
  EXPECT_EQ(list({.ProjectID = elsewhere, .SeesAll = true}, today).first, (std::vector<std::string>{f}));
  // A full page from the second row on. The offset shifts the window within the viewer's five
  // invoices.
  EXPECT_EQ(list({.Limit = 2, .Offset = 1}, today).first.size(), 2u);

  // List records carry documents, groups and steps, but no lines.
  ASSERT_FALSE(all_page.Items.empty());
  for (const InvoiceRecord& r : all_page.Items) {
    // Each record must carry its own document. The documents of a page are attached by id, and a
    // mix-up would show here.
    EXPECT_EQ(r.Document.ID, r.Invoice.DocumentID.value_or("")) << r.Invoice.ID;
    EXPECT_EQ(r.VatGroups.size(), 1u);
    EXPECT_TRUE(r.Lines.empty());
  }

  // A page costs the same statements whatever its length.
  auto statements = [&](InvoiceListParams p) {
    // Wraps the pool and counts the statements that pass through it. It is created anew for each
    // call, so every count starts at zero.
    dbtest::Counting counting(*pool_);
    p.ViewerEmployeeID = viewer;
    auto page = listInvoices(ctx_, sql::New(counting), p, sys_days(today));
    EXPECT_TRUE(page.ok());
    return counting.count;
  };
  // The same figure for one row and for fifty. If documents, groups or steps were read row by row,
  // the longer page would need more.
  EXPECT_EQ(statements({.Limit = 1, .SeesAll = true}), 6);
  EXPECT_EQ(statements({.Limit = 50, .SeesAll = true}), 6);
  // A searched page is its sums and at most two page statements, however
  // many rows the text hits: the walk along the first rows of the order,
  // and the hits when the walk fills no page (as here).
  EXPECT_EQ(statements({.Limit = 50, .Q = "nothing matches"}), 3);
}

// The register's page and sums, read side by side, answer the failure the
// reads one after the other met first: the page statement's, then the
// sums', then that of the page's other reads.
TEST(InvoicePage, TheFirstFailureInReadingOrderWins) {
  // Three errors with different texts, so that the message alone tells which of them came through.
  const Error statement = Error::New("page statement broke");
  const Error records = Error::New("page records broke");
  const Error sums = Error::New("sums broke");
  struct Case {
    const char* name;
    InvoicePageRead page;
    Result<InvoiceSums> sums;
    const char* want;
  };
  // The pairs matter most: the page statement goes before the sums, and the sums go before the
  // page's other records. The single failures show that none of the three is swallowed.
  Case cases[] = {
      {"statement", {.Statement = statement}, InvoiceSums{}, "page statement broke"},
      {"statement and sums", {.Statement = statement}, sums, "page statement broke"},
      {"sums", {}, sums, "sums broke"},
      {"sums and records", {.Records = records}, sums, "sums broke"},
      {"records", {.Records = records}, InvoiceSums{}, "page records broke"},
  };
  for (Case& c : cases) {
    // The page is moved out of the case, which is why the array is not const and each entry is
    // used once.
    Result<InvoicePage> got = invoicePage(std::move(c.page), c.sums);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
  }
  // Without failures the sums pass unchanged into the page, even when it has no items.
  Result<InvoicePage> fine = invoicePage({}, InvoiceSums{.Total = 3, .AmountCents = 12, .OpenCents = 5});
  ASSERT_TRUE(fine.ok());
  EXPECT_EQ(fine->Total, 3);
  EXPECT_EQ(fine->AmountCents, 12);
  EXPECT_EQ(fine->OpenCents, 5);
}

}  // namespace
}  // namespace daze::invoicestore
