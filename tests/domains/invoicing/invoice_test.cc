// Invoice numbers, the list filters and summary, billing chains and the
// links between corrections.
#include "domains/invoicing/invoicemodel/sql/queries.h"
#include "domains/invoicing/invoicestore/sql/queries.h"
#include "fixture.h"

namespace daze::documenttest {
namespace {

// Runs the invoice statements against staged rows and checks the rules that live in the SQL: which
// numbers may repeat, which invoices a list or sum covers on a given day, what each link of a
// billing chain added, and which successors or corrections count. Each test starts from its own
// project and builds up state step by step, so the order of statements within a test matters:
// later expectations rely on earlier issues, payments and deletions. Statements expected to fail
// are called directly, because the fixture's helpers would record their errors as test failures.
TEST_F(DocumentsTest, InvoiceNumbersAreUniquePerDirectionAndContractor) {
  std::string project = NewProject();
  std::string c1 = NewContractor(project);
  std::string c2 = NewContractor(project);

  // Outgoing: unique among live outgoing invoices; any number of open ones
  // without a number.
  std::string a = NewInvoice(project);
  NewInvoice(project);
  NewInvoice(project);
  EXPECT_EQ(Issue(a, "R-1", Day(2026, 1, 1)), 1);
  std::string b = NewInvoice(project);
  // Issuing b with the number that a already holds must hit the unique index; 23505 is
  // PostgreSQL's code for a unique violation. The refused call leaves b open, and it is issued
  // with this same number further down.
  auto dup = iq().IssueInvoice(ctx_, {.ID = b, .Number = "R-1", .IssueDate = Day(2026, 1, 2), .UpdatedAt = At(3)});
  EXPECT_EQ(SqlState(dup.error()), "23505");

  // Incoming: per contractor; without contractor, or the same as an outgoing
  // number, is admitted.
  NewInvoice(project, std::nullopt, "incoming", c1, "R-1");
  NewInvoice(project, std::nullopt, "incoming", c2, "R-1");
  // Two incoming invoices without a contractor may share a number, so this row and the next must
  // both go in. A rejection would show up as a failure inside MustUpsertInvoice.
  NewInvoice(project, std::nullopt, "incoming", std::nullopt, "R-1");
  NewInvoice(project, std::nullopt, "incoming", std::nullopt, "R-1");
  // This repeats direction, contractor c1 and number of a stored invoice under a new id, so it is
  // the number that collides and not the id.
  auto same = iq().UpsertInvoice(ctx_, {.ID = ids::New(),
                                        .Direction = "incoming",
                                        .ProjectID = project,
                                        .ContractorID = c1,
                                        .BillingKind = "standalone",
                                        .CreatedAt = At(0),
                                        .Number = "R-1"});
  EXPECT_EQ(SqlState(same.error()), "23505");

  // A deleted invoice frees its number.
  ASSERT_FALSE(iq().DeleteInvoice(ctx_, {.ID = a, .DeletedAt = At(9)}));
  // This is the call that was refused earlier, now with a deleted. It returns 1 because uniqueness
  // covers live invoices only.
  EXPECT_EQ(Issue(b, "R-1", Day(2026, 1, 2)), 1);
  auto exists = iq().ExistsInvoice(ctx_, a);
  ASSERT_TRUE(exists.ok());
  // The two lookups report a deleted invoice differently: the existence check succeeds with 0,
  // while GetInvoice below fails with ErrNoRows.
  EXPECT_EQ(*exists, 0);
  EXPECT_TRUE(Is(iq().GetInvoice(ctx_, a).error(), ErrNoRows));
  // Saving a deleted invoice yields no row.
  auto save = iq().UpsertInvoice(
      ctx_, {.ID = a, .Direction = "outgoing", .ProjectID = project, .BillingKind = "standalone", .CreatedAt = At(10)});
  EXPECT_TRUE(Is(save.error(), ErrNoRows));
}

TEST_F(DocumentsTest, OverdueListAndSummary) {
  std::string project = NewProject();
  // With an hour of 23, a comparison of timestamps would already put an invoice due on 20 May in
  // the past. The expectations below hold only if due dates are compared by calendar day.
  SysTime today = Day(2026, 5, 20) + std::chrono::hours(23);  // late in the UTC day
  std::string yesterday = NewInvoice(project, std::nullopt, "outgoing", std::nullopt, std::nullopt, At(1));
  std::string earlier = NewInvoice(project, std::nullopt, "outgoing", std::nullopt, std::nullopt, At(2));
  std::string due_today = NewInvoice(project, std::nullopt, "outgoing", std::nullopt, std::nullopt, At(3));
  std::string open = NewInvoice(project, std::nullopt, "outgoing", std::nullopt, std::nullopt, At(4));
  // Payable 9000, discount 180 within 10 days: issued 20 days ago and partly
  // paid.
  SetTotals(yesterday, 9000, 180, 10);
  SetTotals(earlier, 1000);
  SetTotals(due_today, 500);
  SetTotals(open, 700);
  ASSERT_EQ(Issue(yesterday, "R-1", Day(2026, 4, 30), Day(2026, 5, 19)), 1);
  ASSERT_EQ(Issue(earlier, "R-2", Day(2026, 4, 1), Day(2026, 5, 1)), 1);
  ASSERT_EQ(Issue(due_today, "R-3", Day(2026, 5, 6), Day(2026, 5, 20)), 1);
  ASSERT_TRUE(iq().InsertInvoicePayment(ctx_, {.ID = ids::New(),
                                               .InvoiceID = yesterday,
                                               .AmountCents = 4000,
                                               .PaidOn = Day(2026, 5, 1),
                                               .CreatedAt = At(5)})
                   .ok());

  // A failed query is recorded and yields an empty vector, so the comparisons below, which all
  // expect at least one id, fail as well.
  auto list = [&](std::optional<std::string> status) {
    auto rows = iq().ListInvoices(ctx_, {.Limit = 50,
                                         .Offset = 0,
                                         .ViewerSeesAll = true,
                                         .ViewerEmployeeID = "",
                                         .Status = std::move(status),
                                         .Today = today});
    EXPECT_TRUE(rows.ok()) << rows.error().message();
    std::vector<std::string> out;
    if (rows.ok())
      for (auto &r : *rows) out.push_back(r.ID);
    return out;
  };
  // The invoice due on 1 May comes before the one due on 19 May. The one due today is not overdue
  // yet, and the open one has no due date. A part payment does not take an invoice off this list.
  EXPECT_EQ(list("overdue"), (std::vector<std::string>{earlier, yesterday}));
  EXPECT_EQ(list("partlyPaid"), (std::vector<std::string>{yesterday}));
  // Newest invoice date first; the open one dates from its creation (2025).
  EXPECT_EQ(list(std::nullopt), (std::vector<std::string>{due_today, yesterday, earlier, open}));

  auto sum = iq().SummarizeInvoices(ctx_, {.Today = today, .ViewerSeesAll = true, .ViewerEmployeeID = ""});
  ASSERT_TRUE(sum.ok()) << sum.error().message();
  EXPECT_EQ(sum->Total, 4);
  // The discount on the first invoice ran until 10 May, 10 days after its issue on 30 April. By 20
  // May it has lapsed, so the invoice counts with 9000 + 180 = 9180. The open invoice's 700 is
  // part of this sum, which comes to 11380.
  EXPECT_EQ(sum->AmountCents, 9180 + 1000 + 500 + 700);
  // The payment of 4000 is taken off the undiscounted amount: 9180 - 4000 = 5180. The 700 of the
  // invoice not yet issued is left out here, although it counts in AmountCents, so the total is
  // 6680.
  EXPECT_EQ(sum->OpenCents, 5180 + 1000 + 500);
  // The day after the issue the discount deadline lies ahead: 5000 open.
  auto next = iq().SummarizeInvoices(
      ctx_, {.Today = Day(2026, 5, 1), .ViewerSeesAll = true, .ViewerEmployeeID = "", .Status = "partlyPaid"});
  ASSERT_TRUE(next.ok());
  // The discounted 9000 still applies on 1 May, and the payment made that same day already counts:
  // 9000 - 4000 = 5000. The status filter keeps the unpaid invoices out of the sum.
  EXPECT_EQ(next->OpenCents, 5000);

  // A viewer without the right sees only invoices of projects it manages.
  auto hidden = iq().ListInvoices(
      ctx_, {.Limit = 50, .Offset = 0, .ViewerSeesAll = false, .ViewerEmployeeID = ids::New(), .Today = today});
  // The viewer id is newly made and manages no project, so the query succeeds with an empty list
  // although four invoices exist.
  ASSERT_TRUE(hidden.ok());
  EXPECT_TRUE(hidden->empty());
}

TEST_F(DocumentsTest, ChainListsWhatEachInvoiceAdded) {
  std::string project = NewProject();
  std::string i1 = NewInvoice(project), i2 = NewInvoice(project), i3 = NewInvoice(project);
  // Net and prior are running totals: net covers everything billed up to this invoice, prior what
  // its predecessors had billed. VAT is a fifth of the net, exact for the multiples of 5 used
  // here. The ASSERT inside leaves only the lambda, so the test goes on after a failed freeze.
  auto freeze = [&](const std::string &id, const std::string &number, std::optional<std::string> pred, int64_t net,
                    int64_t prior) {
    Error r = iq().UpsertInvoiceIssuedTotals(ctx_, {.InvoiceID = id,
                                                   .Number = number,
                                                   .ProjectID = project,
                                                   .IssueDate = Day(2026, 1, 1),
                                                   .BillingKind = "partial",
                                                   .PredecessorInvoiceID = std::move(pred),
                                                   .LineExtensionCents = net,
                                                   .DiscountBp = 0,
                                                   .AllowanceTotalCents = 0,
                                                   .TaxExclusiveCents = net,
                                                   .VatCents = net / 5,
                                                   .TaxInclusiveCents = net + net / 5,
                                                   .SkontoBp = 0,
                                                   .SkontoDays = 0,
                                                   .SkontoCents = 0,
                                                   .PriorNetCents = prior,
                                                   .PriorVatCents = prior / 5,
                                                   .PriorGrossCents = prior + prior / 5,
                                                   .PayableCents = 0,
                                                   .CreatedAt = At(1),
                                                   .UpdatedAt = At(1)});
    ASSERT_FALSE(r) << r.message();
  };
  freeze(i1, "R-1", std::nullopt, 1000, 0);
  freeze(i2, "R-2", i1, 2500, 1000);
  freeze(i3, "R-3", i2, 4000, 2500);
  // The query is given the last invoice and walks back through the predecessors, yet returns the
  // chain oldest first.
  auto chain = invoicemodel::sql::Queries(q().db()).ListInvoiceChain(ctx_, i3);
  ASSERT_TRUE(chain.ok()) << chain.error().message();
  ASSERT_EQ(chain->size(), 3u);
  EXPECT_EQ((*chain)[0].InvoiceID, i1);
  EXPECT_EQ((*chain)[0].NetCents, 1000);
  // Each entry is the running net less the prior net: 2500 - 1000 = 1500 here, and 4000 - 2500 =
  // 1500 for the third.
  EXPECT_EQ((*chain)[1].NetCents, 1500);
  EXPECT_EQ((*chain)[2].NetCents, 1500);
  // Gross is reduced the same way: 4000 + 800 = 4800, less the prior 2500 + 500 = 3000, leaves
  // 1800.
  EXPECT_EQ((*chain)[2].GrossCents, 1800);
  auto unknown = invoicemodel::sql::Queries(q().db()).ListInvoiceChain(ctx_, ids::New());
  ASSERT_TRUE(unknown.ok());
  EXPECT_TRUE(unknown->empty());
}

TEST_F(DocumentsTest, SuccessorsRepointingAndCorrectionLinks) {
  std::string project = NewProject();
  std::string first = NewInvoice(project);
  ASSERT_EQ(Issue(first, "R-1", Day(2026, 1, 1)), 1);
  auto successor = [&](SysTime created) {
    return MustUpsertInvoice({.ID = ids::New(),
                              .Direction = "outgoing",
                              .ProjectID = project,
                              .BillingKind = "partial",
                              .PredecessorInvoiceID = first,
                              .CreatedAt = created});
  };
  std::string open = successor(At(1));
  std::string issued = successor(At(2));
  ASSERT_EQ(Issue(issued, "R-2", Day(2026, 1, 2)), 1);
  std::string gone = successor(At(3));
  ASSERT_FALSE(iq().DeleteInvoice(ctx_, {.ID = gone, .DeletedAt = At(4)}));

  auto succ = iq().ListInvoiceSuccessors(ctx_, first);
  ASSERT_TRUE(succ.ok());
  // The open and the issued successor are listed; the deleted one is not, and the reference count
  // below leaves it out too.
  EXPECT_EQ(succ->size(), 2u);
  const invoicestore::sql::Queries api(q().db());
  auto refs = api.CountInvoiceReferences(ctx_, first);
  ASSERT_TRUE(refs.ok());
  EXPECT_EQ(*refs, 2);
  // Only open successors lose their predecessor. The issued one keeps its link, so the statement
  // returns just the id of the open one.
  auto moved = iq().RepointOpenInvoiceSuccessors(ctx_, {.ToInvoiceID = std::nullopt, .FromInvoiceID = first});
  ASSERT_TRUE(moved.ok()) << moved.error().message();
  EXPECT_EQ(*moved, (std::vector<std::string>{open}));
  EXPECT_EQ(Scalar("SELECT predecessor_invoice_id FROM invoice WHERE id = '" + open + "'"), "<null>");

  // An issued correction wins over a newer open one.
  auto correction = [&](SysTime created) {
    return MustUpsertInvoice({.ID = ids::New(),
                              .Direction = "outgoing",
                              .ProjectID = project,
                              .BillingKind = "standalone",
                              .CreatedAt = created,
                              .CorrectsInvoiceID = first});
  };
  std::string issued_fix = correction(At(5));
  ASSERT_EQ(Issue(issued_fix, "R-3", Day(2026, 1, 3)), 1);
  // This later correction stays open and without a number. If the newest one won, the links below
  // would name it instead of R-3.
  correction(At(6));
  auto links = invoicemodel::sql::Queries(q().db()).GetInvoiceLinks(ctx_, first);
  ASSERT_TRUE(links.ok()) << links.error().message();
  EXPECT_EQ(links->CorrectedByID, issued_fix);
  EXPECT_EQ(links->CorrectedByNumber, "R-3");
  auto back = invoicemodel::sql::Queries(q().db()).GetInvoiceLinks(ctx_, issued_fix);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->CorrectsNumber, "R-1");
  // The link is read from both ends: the correction names the number it corrects, and has no
  // correcting invoice of its own.
  EXPECT_FALSE(back->CorrectedByID.has_value());
}

}  // namespace
}  // namespace daze::documenttest
