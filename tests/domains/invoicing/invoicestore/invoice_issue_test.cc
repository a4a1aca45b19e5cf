// Tests of issuing invoices on a real database: dates, numbers and what is stored,
// failures without a number used, corrections, cancels, audit rows, concurrent issues.
#include <gtest/gtest.h>

#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/errors/errors.h"
#include "data/dbx/tx.h"
#include "data/migrations/migrations.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/doccore/snapshot.h"
#include "domains/invoicing/invoicestore/invoice.h"
#include "invoice_fixture.h"

namespace daze::invoicestore {
namespace {

using namespace std::chrono_literals;
using invoicemodel::InvoiceInput;
using invoicemodel::InvoiceRecord;
using doccore::Outcome;
using doccore::decodeIssuedSnapshot;
using doccore::issuedSnapshotTax;

// Helpers that read rows straight from the database with SQL, so a test can check what an issue
// stored instead of trusting the record the service returned. Their results are text: counts and
// counters are compared with "1" or "30", not with integers.
class IssueDB : public InvoiceDB {
 protected:
  // The counter of the year in the invoice range ("<null>" when none).
  std::string Counter(int year) {
    // The counters are one JSON object keyed by year, and ->> takes the year's entry out as text.
    // Issuing for 2024 and for 2025 therefore moves two separate entries of the same row, which
    // the tests read one at a time.
    return Scalar("SELECT state->'counters'->>'" + std::to_string(year) +
                  "' FROM number_range_state WHERE kind = 'invoice' AND scope = ''");
  }
  // Both arguments are pasted into the statement as they are, so the caller quotes its own ids. A
  // caller that wants the whole table passes "true" as the condition.
  std::string Count(const std::string& table, const std::string& where) {
    return Scalar("SELECT count(*) FROM " + table + " WHERE " + where);
  }
  std::string Status(const std::string& invoice) {
    return Scalar("SELECT status FROM invoice WHERE id = '" + invoice + "'");
  }

};

// Walks through one issue in full (returned record, snapshot, issued totals, tax groups, audit,
// search entry) and then through the variations: a due date already stored, an issue date in the
// previous year, an incoming invoice and an issue without an employee. The sections share one
// database, so the counters asserted near the end add up the issues made before them.
TEST_F(IssueDB, DatesNumbersAndWhatIsStored) {
  const std::string employee = NewEmployee("Huber");
  const std::string company = NewCompany();
  InvoiceInput in = Input();
  in.RecipientCompanyID = company;
  const InvoiceRecord plain = Create(in);

  // Issued without stored dates on 2025-01-20.
  Result<InvoiceRecord> issued = dbx::InTx(ctx_, *pool_, {.name = "test"}, [&](const invoicestore::sql::Queries& tq, searchindex::Indexer& ix) {
    // The free function issues within the transaction it is given: InTx supplies the queries and
    // the indexer, so the invoice row, the snapshot and the search entry are written together. The
    // section on the public method below goes through the service instead.
    return issueInvoice(ctx_, tq, ix, SharedNumbering(), plain.Invoice.ID, employee, Noon(2025, 1, 20));
  });
  ASSERT_TRUE(issued.ok()) << issued.error().message();
  const invoicemodel::sql::InvoiceView& v = issued->Invoice;
  EXPECT_EQ(v.Status, "issued");
  // Nothing was issued for 2025 before, so the counter starts at 1. The number is the year of the
  // issue date, a dash and the count padded to four digits.
  EXPECT_EQ(v.Number, "2025-0001");
  EXPECT_EQ(v.IssueDate, Day(2025, 1, 20));
  // With no due date stored, the issue sets it 14 days after the issue date: 20 January plus 14
  // days is 3 February.
  EXPECT_EQ(v.DueDate, Day(2025, 2, 3));
  EXPECT_EQ(v.UpdatedByID, employee);
  // The first issue moves the document from revision 0 to 1. The snapshot below is looked up with
  // that same revision, so the two have to agree.
  EXPECT_EQ(issued->Document.Revision, 1);
  EXPECT_EQ(issued->Document.IssuedAt, Noon(2025, 1, 20));

  // The snapshot, its revision record, the issued totals and groups.
  auto stored = dq().GetIssuedDocumentSnapshot(ctx_, {.DocumentID = plain.Document.ID, .Revision = 1});
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  auto snap = decodeIssuedSnapshot(stored->SnapshotJson);
  ASSERT_TRUE(snap.ok()) << snap.error().message();
  EXPECT_EQ(snap->Document.Number, "2025-0001");
  EXPECT_EQ(snap->Document.IssueDate, "2025-01-20");
  EXPECT_EQ(snap->Terms.DueDate, "2025-02-03");
  EXPECT_EQ(snap->BillTo.CompanyID, company);
  // The payable amount is the net of both tax groups plus their VAT: 40000 + 60000 = 100000 net,
  // 4000 + 12000 = 16000 VAT, together 116000.
  EXPECT_EQ(snap->Amounts.PayableCents, 116000);
  // Each group reads category, rate in basis points, base and VAT. 1000 basis points are 10 %, so
  // a base of 40000 gives 4000; 2000 are 20 %, so 60000 gives 12000. The order is checked too, the
  // lower rate first.
  EXPECT_EQ(snap->Taxes, (std::vector<issuedSnapshotTax>{{"S", 1000, 40000, 4000}, {"S", 2000, 60000, 12000}}));
  EXPECT_EQ(Scalar("SELECT issued_by_id FROM document_revision WHERE document_id = '" + plain.Document.ID + "'"),
            employee);
  // In PostgreSQL joining text with a NULL gives NULL, so this one comparison also shows that none
  // of the four columns was left empty.
  EXPECT_EQ(Scalar("SELECT number || ' ' || issue_date || ' ' || payable_cents || ' ' || vat_cents "
                   "FROM invoice_issued_totals WHERE invoice_id = '" + v.ID + "'"),
            "2025-0001 2025-01-20 116000 16000");
  EXPECT_EQ(Scalar("SELECT string_agg(sort_order || ':' || vat_bp || ':' || base_cents, ' ' ORDER BY sort_order) "
                   "FROM invoice_issued_tax WHERE invoice_id = '" + v.ID + "'"),
            "0:1000:40000 1:2000:60000");
  // One audit entry per group, in their order.
  EXPECT_EQ(Scalar("SELECT string_agg(changes->'sort_order'->>1 || ':' || (changes->'vat_bp'->>1), ' ' ORDER BY seq) "
                   "FROM audit_log WHERE table_name = 'invoice_issued_tax' AND row_id = '" + v.ID + "'"),
            "0:1000 1:2000");
  // The search entry now carries the number.
  EXPECT_EQ(Scalar("SELECT text LIKE '%2025-0001%' FROM search_document WHERE entity_id = '" + plain.Document.ID +
                   "'"),
            "t");

  // A stored due date is kept; a stored number is replaced.
  InvoiceInput due_in = Input();
  due_in.DueDate = "2025-05-01";
  const InvoiceRecord with_due = Create(due_in);
  // The number is written by SQL because an outgoing invoice gets none when it is created, and
  // validation refuses a supplier number on it. That leaves a direct update as the way to give
  // this open invoice a number before it is issued.
  Exec("UPDATE invoice SET number = 'ALT-7' WHERE id = '" + with_due.Invoice.ID + "'");
  const InvoiceRecord kept = MustIssue(with_due.Invoice.ID, Noon(2025, 1, 21));
  EXPECT_EQ(kept.Invoice.DueDate, Day(2025, 5, 1));
  // The second number drawn for 2025. Had 'ALT-7' been kept, the counter would have stayed at 1
  // and the check on it below would fail as well.
  EXPECT_EQ(kept.Invoice.Number, "2025-0002");

  // A stored issue date of the previous year counts in that year's counter.
  InvoiceInput late_in = Input();
  late_in.IssueDate = "2024-12-30";
  const InvoiceRecord late = MustIssue(Create(late_in).Invoice.ID, Noon(2025, 1, 22));
  // The year comes from the stored issue date, not from the instant of issuing in January 2025. No
  // invoice was numbered for 2024 so far, hence 0001 again.
  EXPECT_EQ(late.Invoice.Number, "2024-0001");
  EXPECT_EQ(late.Invoice.IssueDate, Day(2024, 12, 30));
  // The 14 days run from the stored issue date: 30 December 2024 plus 14 days is 13 January 2025.
  // Counted from the instant of issuing, 22 January, it would be 5 February.
  EXPECT_EQ(late.Invoice.DueDate, Day(2025, 1, 13));

  // An incoming invoice keeps having no number and no due date.
  InvoiceInput incoming_in = Input();
  incoming_in.Direction = "incoming";
  const InvoiceRecord incoming = MustIssue(Create(incoming_in).Invoice.ID, Noon(2025, 1, 23));
  EXPECT_EQ(incoming.Invoice.Status, "issued");
  // An incoming invoice carries the supplier's number or none, so issuing it must not draw one
  // from our range. The column stays NULL, while the snapshot and the issued totals hold an empty
  // string in its place.
  EXPECT_EQ(incoming.Invoice.Number, std::nullopt);
  EXPECT_EQ(incoming.Invoice.DueDate, std::nullopt);
  EXPECT_EQ(Scalar("SELECT snapshot_json->'document'->>'number' FROM issued_document_snapshot "
                   "WHERE document_id = '" + incoming.Document.ID + "'"),
            "");
  EXPECT_EQ(Scalar("SELECT number FROM invoice_issued_totals WHERE invoice_id = '" + incoming.Invoice.ID + "'"), "");
  // Two outgoing invoices drew a 2025 number, 0001 and 0002. The one dated 2024 counts below in
  // its own year, and the incoming one counted nowhere.
  EXPECT_EQ(Counter(2025), "2");
  EXPECT_EQ(Counter(2024), "1");

  // The public method issues at the instant it is given.
  const InvoiceRecord today = Create(Input());
  // An empty employee id means that no one is recorded as the actor: UpdatedByID ends as null and
  // not as an empty string. The given instant supplies both the issue date and UpdatedAt.
  auto now = svc().IssueInvoice(ctx_, today.Invoice.ID, "", Noon(2026, 2, 3));
  ASSERT_TRUE(now.ok()) << now.error().message();
  EXPECT_EQ(now->Invoice.IssueDate, Day(2026, 2, 3));
  EXPECT_EQ(now->Invoice.UpdatedAt, Noon(2026, 2, 3));
  EXPECT_EQ(now->Invoice.UpdatedByID, std::nullopt);
}

// Issuing returns a record without the caller reading the invoice again, so every part of it has
// to match what GetInvoice loads afterwards. A part that the issue changes in the database but
// leaves stale in its result shows up here.
TEST_F(IssueDB, TheIssuedRecordIsWhatAReadGivesAfter) {
  const std::string company = NewCompany();
  InvoiceInput base = Input();
  base.RecipientCompanyID = company;
  InvoiceInput partial = base;
  partial.BillingKind = "partial";
  // The first partial invoice is issued before the loop because a predecessor must already be
  // issued when the next invoice of the chain is created.
  const InvoiceRecord first = MustIssue(Create(partial).Invoice.ID, Noon(2025, 3, 1));
  InvoiceInput second = partial;
  // Amounts in a billing chain are cumulative, and the new scope may not fall below what was
  // billed before in any tax group. 90000 lies above both groups of the base input, 40000 and
  // 60000, whichever of them the first line belongs to.
  second.Lines[0].AmountCents = 90000;
  second.PredecessorInvoiceID = first.Invoice.ID;
  InvoiceInput incoming = base;
  incoming.Direction = "incoming";

  struct Case {
    const char* name;
    InvoiceInput in;
  };
  const Case cases[] = {
      {"standalone with two VAT groups", base},
      {"partial after a partial: deductions and prior invoices", second},
      {"incoming: no number", incoming},
  };
  // Each case creates its own open invoice, so an earlier case cannot change the record that a
  // later one compares.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InvoiceRecord open = Create(c.in);
    Result<InvoiceRecord> issued = svc().IssueInvoice(ctx_, open.Invoice.ID, "", Now());
    ASSERT_TRUE(issued.ok()) << issued.error().message();
    Result<InvoiceRecord> read = svc().GetInvoice(ctx_, open.Invoice.ID);
    ASSERT_TRUE(read.ok()) << read.error().message();
    // Whole structs are compared, timestamps and actor included, so a field added to the record
    // later is covered as soon as its equality takes it in.
    EXPECT_EQ(issued->Invoice, read->Invoice);
    EXPECT_EQ(issued->Document, read->Document);
    EXPECT_EQ(issued->Lines, read->Lines);
    EXPECT_EQ(issued->VatGroups, read->VatGroups);
    EXPECT_EQ(issued->Deductions, read->Deductions);
    EXPECT_EQ(issued->Adjustments, read->Adjustments);
    EXPECT_EQ(issued->Links, read->Links);
    EXPECT_EQ(issued->Prior, read->Prior);
    EXPECT_EQ(issued->Invoice.Status, "issued");
  }
}

// Four issues that must fail, each for another reason, followed by a check that the failed ones
// left neither rows nor a gap in the numbers. The first invoice is issued successfully to bring
// the counter to 1, so an increment that was not undone would be visible.
TEST_F(IssueDB, FailuresLeaveNothingAndConsumeNoNumber) {
  const InvoiceRecord done = MustIssue(Create(Input()).Invoice.ID, Noon(2025, 3, 1));
  ASSERT_EQ(done.Invoice.Number, "2025-0001");
  const std::string no_document = NewInvoice(project_);

  const std::string company = NewCompany();
  InvoiceInput in = Input();
  in.RecipientCompanyID = company;
  // The company still exists while the invoice is created, so the save passes. It is deleted right
  // after, and the reference breaks only when the issue reads the recipient again, by which time a
  // number has been drawn.
  const InvoiceRecord orphan = Create(in);
  DeleteCompany(company);

  struct Case {
    const char* name;
    std::string id;
    const char* want;
  };
  const Case cases[] = {
      {"issued", done.Invoice.ID, "immutable document"},
      {"no document", no_document, "validation failed: the invoice has no document to issue"},
      {"missing", ids::New(), "not found"},
      {"recipient gone after allocation", orphan.Invoice.ID,
       "validation failed: recipient company reference does not exist"},
  };
  // Outcome turns a result into text, "ok" or the error's message, so one comparison covers both
  // the failure and its wording.
  for (const Case& c : cases) EXPECT_EQ(Outcome(IssueAt(c.id, Noon(2025, 3, 2))), c.want) << c.name;

  EXPECT_EQ(Status(orphan.Invoice.ID), "open");
  // Revision 0 means the document was never issued. Together with the missing snapshot and totals
  // it shows that the failed issue was undone as a whole, not just its status.
  EXPECT_EQ(Doc(orphan.Document.ID).Revision, 0);
  EXPECT_EQ(Count("issued_document_snapshot", "document_id = '" + orphan.Document.ID + "'"), "0");
  EXPECT_EQ(Count("invoice_issued_totals", "invoice_id = '" + orphan.Invoice.ID + "'"), "0");
  // Only the invoice issued at the start counts. The failed issue had raised the counter within
  // its own transaction, and the rollback took that back.
  EXPECT_EQ(Counter(2025), "1");
  // The number the failed issue drew is the next one given.
  EXPECT_EQ(MustIssue(Create(Input()).Invoice.ID, Noon(2025, 3, 3)).Invoice.Number, "2025-0002");
}

// Issuing a correction does three things at once: the corrected invoice is canceled, its payments
// move to the correction, and the correction's status follows from whether those payments cover
// it. The last part checks that the state of the corrected invoice is examined again at the issue
// and not just when the correction is saved.
TEST_F(IssueDB, CorrectionTakesOverPaymentsAndCancelsTheCorrected) {
  struct Case {
    const char* name;
    int64_t correction_cents;  // net, VAT 0
    const char* want;
  };
  // Two payments of 9000 in all on an invoice of 10000 (VAT 0).
  const Case cases[] = {
      {"covered", 9000, "paid"},
      {"more than paid", 12000, "issued"},
  };
  for (const Case& c : cases) {
    InvoiceInput in = Input();
    // A rate of 0 makes net and gross equal, so the payments can be compared with the line amount
    // directly.
    in.Lines = {{.Body = "Arbeit", .AmountCents = 10000, .VatBp = 0}};
    const InvoiceRecord first = MustIssue(Create(in).Invoice.ID, Noon(2025, 3, 1));
    ASSERT_EQ(Outcome(svc().AddPayment(ctx_, first.Invoice.ID, 4000, "2025-03-05")), "ok");
    ASSERT_EQ(Outcome(svc().AddPayment(ctx_, first.Invoice.ID, 5000, "2025-03-06")), "ok");
    // 9000 of 10000 is paid, so the invoice is still outstanding. A fully paid one could not be
    // corrected.
    ASSERT_EQ(Status(first.Invoice.ID), "issued") << c.name;

    InvoiceInput fix = in;
    fix.Lines[0].AmountCents = c.correction_cents;
    fix.CorrectsInvoiceID = first.Invoice.ID;
    const InvoiceRecord correction = Create(fix);
    auto issued = IssueAt(correction.Invoice.ID, Noon(2025, 3, 10));
    ASSERT_TRUE(issued.ok()) << c.name << ": " << issued.error().message();
    EXPECT_EQ(Status(first.Invoice.ID), "canceled") << c.name;
    // The payment rows themselves change owner: two on the correction and none left on the
    // corrected invoice. Copied rows would count the same money twice.
    EXPECT_EQ(Count("invoice_payment", "invoice_id = '" + correction.Invoice.ID + "'"), "2") << c.name;
    EXPECT_EQ(Count("invoice_payment", "invoice_id = '" + first.Invoice.ID + "'"), "0") << c.name;
    EXPECT_EQ(issued->Invoice.Status, c.want) << c.name;
  }

  // Correcting an invoice cancelled since: refused, the correction stays
  // open and its number is not used.
  const InvoiceRecord first = MustIssue(Create(Input()).Invoice.ID, Noon(2025, 3, 1));
  InvoiceInput fix = Input();
  fix.CorrectsInvoiceID = first.Invoice.ID;
  const InvoiceRecord correction = Create(fix);
  // The order matters. The correction is created while the first invoice is outstanding, which the
  // save demands, and the cancel comes afterwards, so that the refusal can only come from the
  // issue.
  ASSERT_EQ(Outcome(svc().CancelInvoice(ctx_, first.Invoice.ID, Now())), "ok");
  // Read just before the refused issue and compared with itself afterwards, because the loop above
  // has already used several numbers of 2025.
  const std::string before = Counter(2025);
  auto refused = IssueAt(correction.Invoice.ID, Noon(2025, 3, 10));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), errors::ErrNotOutstanding);
  EXPECT_EQ(refused.error().message(), "conflict: only an outstanding invoice can be cancelled");
  EXPECT_EQ(Status(correction.Invoice.ID), "open");
  EXPECT_EQ(Doc(correction.Document.ID).Revision, 0);
  EXPECT_EQ(Counter(2025), before);
}

// Builds a chain of two issued partial invoices and an open final one, then tries cancels that
// must be refused, and at last takes the middle invoice out of the chain to see how the open one
// adapts.
TEST_F(IssueDB, Cancel) {
  InvoiceInput in = Input();
  in.Lines = {{.Body = "Arbeit", .AmountCents = 100000, .VatBp = 2000}};
  // The scope is cumulative, the work done up to this invoice. 100000, 250000 and 300000 therefore
  // bill 100000, 150000 and 50000 net of their own.
  auto partial = [&](int64_t scope, std::optional<std::string> pred, const char* kind) {
    InvoiceInput p = in;
    p.BillingKind = kind;
    p.Lines[0].AmountCents = scope;
    p.PredecessorInvoiceID = std::move(pred);
    return Create(p);
  };
  const InvoiceRecord p1 = MustIssue(partial(100000, std::nullopt, "partial").Invoice.ID, Noon(2025, 3, 1));
  const InvoiceRecord p2 = MustIssue(partial(250000, p1.Invoice.ID, "partial").Invoice.ID, Noon(2025, 4, 1));
  const InvoiceRecord final_open = partial(300000, p2.Invoice.ID, "final");
  // The final invoice deducts the net of both predecessors, 100000 from the first and 150000 from
  // the second. The cancel further down brings this figure to 100000.
  ASSERT_EQ(final_open.Invoice.DeductionNetCents, 250000);

  const InvoiceRecord open = Create(Input());
  const InvoiceRecord paid = MustIssue(Create(in).Invoice.ID, Noon(2025, 3, 1));
  // Paying exactly the payable amount of the record moves the invoice to "paid", which the case
  // below needs.
  ASSERT_EQ(Outcome(svc().AddPayment(ctx_, paid.Invoice.ID, paid.Invoice.PayableCents, "2025-03-02")), "ok");

  struct Case {
    const char* name;
    std::string id;
    const char* want;
  };
  // The first partial is refused because its successor is issued. An open successor is no
  // obstacle: the second partial is canceled below although the open final invoice follows it.
  const Case cases[] = {
      {"open", open.Invoice.ID, "conflict: only an outstanding invoice can be cancelled"},
      {"paid", paid.Invoice.ID, "conflict: only an outstanding invoice can be cancelled"},
      {"issued successor", p1.Invoice.ID, "conflict: a later invoice in this billing chain is already issued"},
      {"missing", ids::New(), "not found"},
  };
  for (const Case& c : cases) {
    auto r = svc().CancelInvoice(ctx_, c.id, Now());
    EXPECT_EQ(Outcome(r), c.want) << c.name;
    // Besides the wording, the refusals must belong to the conflict class of errors, by which a
    // caller can tell them from "not found". The check is limited to the cases that expect a
    // conflict.
    if (!r.ok() && std::string(c.want).starts_with("conflict")) {
      EXPECT_TRUE(Is(r.error(), errors::ErrConflict)) << c.name;
    }
  }
  EXPECT_EQ(Status(p1.Invoice.ID), "issued");
  EXPECT_EQ(Status(paid.Invoice.ID), "paid");

  // Cancelling the middle one: the open final invoice follows the first
  // and deducts only what the first billed.
  const std::string employee = NewEmployee("Huber");
  // A cancel has no employee parameter; the actor comes from the context and ends up in
  // UpdatedByID.
  auto canceled = svc().CancelInvoice(WithEmployee(employee), p2.Invoice.ID, Now());
  ASSERT_TRUE(canceled.ok()) << canceled.error().message();
  EXPECT_EQ(canceled->Invoice.Status, "canceled");
  EXPECT_EQ(canceled->Invoice.UpdatedByID, employee);
  auto final_now = svc().GetInvoice(ctx_, final_open.Invoice.ID);
  ASSERT_TRUE(final_now.ok());
  // The link skips the canceled invoice and points to the one before it. Otherwise the open final
  // invoice would build on a predecessor that is no longer issued.
  EXPECT_EQ(final_now->Invoice.PredecessorInvoiceID, p1.Invoice.ID);
  EXPECT_EQ(final_now->Invoice.DeductionNetCents, 100000);
  // The full scope is 300000 net and 360000 with 20 % VAT. Less the 120000 gross of the first
  // partial, 240000 remain to be paid.
  EXPECT_EQ(final_now->Invoice.PayableCents, 240000);
  ASSERT_EQ(final_now->Deductions.size(), 1u);
  EXPECT_EQ(final_now->Deductions[0].BaseCents, 100000);
  ASSERT_EQ(final_now->Prior.size(), 1u);
  EXPECT_EQ(final_now->Prior[0].InvoiceID, p1.Invoice.ID);

  // Cancelling twice is the conflict.
  EXPECT_EQ(Outcome(svc().CancelInvoice(ctx_, p2.Invoice.ID, Now())), "conflict: only an outstanding invoice can be cancelled");
}

// The audit rows of issues, a cancel, edits by hand and deletes are the
// rows the first version of audit_row wrote for the same writes, in the
// same order: that version, as its migration created it, runs beside the
// current one on every table audit_row guards and logs into a copy of the
// log.
// An issue rewrites the stored party and totals from the recipient and the
// lines as they are then: rows that come out equal stay untouched (no new
// version, no audit entry), a recipient changed since the save is written
// and logged, and the issued record shows what is stored.
TEST_F(IssueDB, AnIssueRewritesOnlyThePartyAndTotalsThatChanged) {
  const std::string company = NewCompany();
  InvoiceInput in = Input();
  in.RecipientCompanyID = company;
  // Two equal invoices are saved while the company has its old name. One is issued before the
  // rename and one after it, so the rename is the difference between the two runs.
  const InvoiceRecord same = Create(in);
  const InvoiceRecord renamed = Create(in);
  // A row still has equal created_at and updated_at as long as nothing wrote it after its insert,
  // so "t" means that the issue left it alone.
  auto untouched = [&](const std::string& table, const std::string& id) {
    return Scalar("SELECT updated_at = created_at FROM " + table + " WHERE invoice_id = '" + id + "'");
  };
  // string_agg over no rows gives NULL, which coalesce turns into "-". The caller can thus tell
  // the absence of an audit entry from an entry's content.
  auto partyUpdates = [&](const std::string& id) {
    return Scalar("SELECT coalesce(string_agg(changes::text, ' '), '-') FROM audit_log "
                  "WHERE table_name = 'invoice_party' AND op = 'update' AND row_id = '" + id + "'");
  };

  const InvoiceRecord a = MustIssue(same.Invoice.ID, Noon(2025, 3, 1));
  EXPECT_EQ(a.Invoice.Status, "issued");
  EXPECT_EQ(untouched("invoice_party", same.Invoice.ID), "t");
  EXPECT_EQ(untouched("invoice_totals", same.Invoice.ID), "t");
  EXPECT_EQ(partyUpdates(same.Invoice.ID), "-");

  // The name is changed behind the service's back, in the table the company refers to. The party
  // stored with the open invoice keeps "Bau GmbH" until the issue reads the recipient again.
  Exec("UPDATE addressee SET name = 'Neubau AG' WHERE id = (SELECT addressee_id FROM company WHERE id = '" +
       company + "')");
  const InvoiceRecord b = MustIssue(renamed.Invoice.ID, Noon(2025, 3, 2));
  EXPECT_EQ(b.Invoice.RecipientName, "Neubau AG");
  EXPECT_EQ(untouched("invoice_party", renamed.Invoice.ID), "f");
  // A new name changes no amount, so the totals stay untouched in the same issue that rewrites the
  // party. Each of the two rows is compared on its own.
  EXPECT_EQ(untouched("invoice_totals", renamed.Invoice.ID), "t");
  EXPECT_EQ(partyUpdates(renamed.Invoice.ID), R"({"name": ["Bau GmbH", "Neubau AG"]})");
  Result<InvoiceRecord> read = svc().GetInvoice(ctx_, renamed.Invoice.ID);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(b.Invoice, read->Invoice);
}

// Runs the audit function from its first migration next to the current one and compares both logs
// after the same writes. The current function may be written differently, but its rows have to
// come out the same, in the same order.
TEST_F(IssueDB, AuditRowsAsTheFirstAuditFunctionWroteThem) {
  std::string first;
  for (const dbx::MigrationFile& f : migrations::Files()) {
    if (f.name != "0013_audit.sql") continue;
    const size_t from = f.content.find("CREATE FUNCTION audit_row()");
    const size_t to = f.content.find("\n$$;", from);
    ASSERT_NE(from, std::string_view::npos);
    ASSERT_NE(to, std::string_view::npos);
    // The end was found at the newline before the closing "$$;". Those four characters belong to
    // the statement, hence the 4; without them the function body would not be closed.
    first = std::string(f.content.substr(from, to + 4 - from));
  }
  // Also catches the case where no file of that name is in the list, since the loop then leaves
  // the text empty.
  ASSERT_FALSE(first.empty());
  // A failed ASSERT in here leaves just the lambda, but it marks the test as failed and names the
  // text it missed, so a rename that found nothing does not pass unnoticed.
  auto replaceOnce = [](std::string& text, std::string_view what, std::string_view with) {
    const size_t at = text.find(what);
    ASSERT_NE(at, std::string::npos) << what;
    text.replace(at, what.size(), with);
  };
  // Two changes make the old function run beside the new one: its own name, so that it does not
  // collide with audit_row, and its own target table, so that the two logs can be told apart.
  replaceOnce(first, "CREATE FUNCTION audit_row()", "CREATE FUNCTION audit_row_first()");
  replaceOnce(first, "INSERT INTO audit_log ", "INSERT INTO audit_log_first ");
  // A plain LIKE copies the columns without their defaults. With INCLUDING DEFAULTS, columns that
  // the function does not fill itself get their values in the copy too.
  Exec("CREATE TABLE audit_log_first (LIKE audit_log INCLUDING DEFAULTS)");
  Exec(first);
  // Reads the definition of each trigger that calls audit_row and creates a twin from it with
  // "_first" added to the name and the old function put in. Table, events and arguments carry over
  // unchanged. PostgreSQL fires triggers of the same kind in the order of their names, so the twin
  // runs after its model.
  Exec(R"sql(
DO $$
DECLARE t record;
BEGIN
  FOR t IN SELECT oid, tgname FROM pg_trigger WHERE tgfoid = 'audit_row'::regproc LOOP
    EXECUTE replace(regexp_replace(pg_get_triggerdef(t.oid), '^CREATE TRIGGER \S+', 'CREATE TRIGGER ' || t.tgname || '_first'),
                    'EXECUTE FUNCTION audit_row(', 'EXECUTE FUNCTION audit_row_first(');
  END LOOP;
END
$$)sql");
  // Entries written before the twins existed are only in the real log. Both sides of the
  // comparison therefore start after this point.
  const std::string mark = Scalar("SELECT coalesce(max(seq), 0) FROM audit_log");
  // As many twins as triggers on audit_row: a table whose twin was not created would otherwise
  // drop out of the comparison silently. The backslashes keep LIKE from reading the underscores as
  // wildcards.
  EXPECT_EQ(Scalar("SELECT count(*) FROM pg_trigger WHERE tgname LIKE '%\\_audit\\_first'"),
            Scalar("SELECT count(*) FROM pg_trigger WHERE tgfoid = 'audit_row'::regproc"));

  // Issues with and without an actor (one through the service's own
  // transaction), a correction of the first, a cancel, rows edited and
  // deleted by hand, with the transaction's actor and without, and updates
  // that change only what is never recorded.
  const std::string employee = NewEmployee("Huber");
  InvoiceInput in = Input();
  in.RecipientCompanyID = NewCompany();
  const InvoiceRecord a = Create(in);
  const InvoiceRecord b = Create(in);
  const InvoiceRecord open = Create(in);
  auto issued = svc().IssueInvoice(WithEmployee(employee), a.Invoice.ID, employee, Now());
  ASSERT_TRUE(issued.ok()) << issued.error().message();
  MustIssue(b.Invoice.ID, Noon(2025, 2, 3));
  // The payment is there for the correction below, which takes it over. That move is what produces
  // the "invoice_payment update" entry expected further down.
  ASSERT_EQ(Outcome(svc().AddPayment(ctx_, a.Invoice.ID, 4000, "2025-02-03")), "ok");
  InvoiceInput fix = in;
  fix.CorrectsInvoiceID = a.Invoice.ID;
  const InvoiceRecord correction = Create(fix);
  MustIssue(correction.Invoice.ID, Noon(2025, 2, 4));
  ASSERT_EQ(Outcome(svc().CancelInvoice(WithEmployee(employee), b.Invoice.ID, Now())), "ok");
  Exec("UPDATE invoice SET updated_at = now() + interval '1 day', updated_by_id = NULL WHERE id = '" +
       open.Invoice.ID + "'");
  Exec("UPDATE invoice_line SET body = body WHERE invoice_id = '" + open.Invoice.ID + "'");
  {
    std::unique_ptr<dbx::Tx> tx = Begin();
    ASSERT_TRUE(tx);
    // The third argument of set_config limits the setting to the current transaction. All three
    // statements must therefore run in this one, or the edits would be logged without the actor.
    for (const std::string& sql :
         {"SELECT set_config('nuv.actor_id', '" + employee + "', true)",
          "UPDATE invoice_line SET body = body || '!' WHERE invoice_id = '" + open.Invoice.ID + "'",
          "DELETE FROM invoice_line WHERE invoice_id = '" + open.Invoice.ID + "' AND vat_bp = 1000"}) {
      auto n = tx->Exec(ctx_, sql);
      ASSERT_TRUE(n.ok()) << n.error().message();
    }
    // Commit returns an error that tests false when all went well, hence ASSERT_FALSE.
    ASSERT_FALSE(tx->Commit(ctx_));
  }
  ASSERT_EQ(Outcome(svc().DeleteInvoice(WithEmployee(employee), open.Invoice.ID)), "ok");
  Exec("DELETE FROM invoice WHERE id = '" + open.Invoice.ID + "'");
  Exec("INSERT INTO setting (id, auth_broker_access_signing_key) VALUES (1, 'key')");
  Exec("UPDATE setting SET auth_broker_access_signing_key = 'key2'");
  Exec("DELETE FROM setting");

  // Each log becomes one text, its row count followed by a line per entry. The sequence number
  // decides the order but is not part of the text, as the two logs need not number their rows
  // alike.
  const std::string rows =
      "SELECT count(*) || E'\\n' || string_agg(concat_ws(' ', at, table_name, row_id, op, actor_id, changes), "
      "E'\\n' ORDER BY seq) FROM ";
  // Restricted to the tables with an audit_row trigger, because the twins exist on those alone.
  const std::string audited =
      " WHERE seq > " + mark + " AND table_name IN (SELECT c.relname FROM pg_trigger t JOIN pg_class c "
      "ON c.oid = t.tgrelid WHERE t.tgfoid = 'audit_row'::regproc)";
  const std::string got = Scalar(rows + "audit_log" + audited);
  EXPECT_EQ(got, Scalar(rows + "audit_log_first" + audited));
  // Every kind of row was written: inserts, effective updates and deletes,
  // keyed tables, both actors and none.
  EXPECT_EQ(Scalar("SELECT string_agg(DISTINCT op, ' ') FROM audit_log" + audited), "delete insert update");
  // Equal logs would prove little if a kind of write had never happened, so each combination of
  // table and operation must have at least one entry.
  for (const char* kind : {"invoice update", "invoice delete", "invoice_line delete", "invoice_issued_tax insert",
                           "invoice_issued_totals insert", "invoice_party insert", "issued_document_snapshot insert",
                           "document_revision insert", "document update", "number_range insert", "invoice_payment update",
                           "setting insert",
                           "setting delete"}) {
    EXPECT_EQ(Scalar("SELECT count(*) > 0 FROM audit_log" + audited + " AND table_name || ' ' || op = '" + kind + "'"),
              "t")
        << kind;
  }
  // Three statements touched the table but two entries exist, the insert and the delete. The
  // update changed just the signing key, and that leaves no entry.
  EXPECT_EQ(Scalar("SELECT count(*) FROM audit_log" + audited + " AND table_name = 'setting'"), "2");
  // count(DISTINCT) passes over NULL, so entries without an actor are counted as "-". The two
  // values are that and the one employee.
  EXPECT_EQ(Scalar("SELECT count(DISTINCT coalesce(actor_id::text, '-')) FROM audit_log" + audited), "2");
}

// The concurrency cases run on a pool of their own with room for every
// thread.
class IssueConcurrency : public IssueDB {
 protected:
  // The second pool works on the same test database. The blocking transaction of Hold comes from
  // pool_, so it takes no connection away from the threads that race on wide_.
  void SetUp() override {
    IssueDB::SetUp();
    auto pool = dbx::Pool::OpenUnmigrated(ctx_, db_->Dsn(), dbx::PoolConfig{16, 16, {}, {}});
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    wide_ = std::move(*pool);
  }

  // Holds the row lock of `sql`'s row in a transaction of its own until
  // the returned transaction ends.
  std::unique_ptr<dbx::Tx> Hold(const std::string& sql) {
    // The statement locks the row, and the lock lasts until the transaction ends. It is therefore
    // handed to the caller still open and must be kept alive for as long as others are meant to
    // wait.
    auto tx = pool_->Begin(ctx_);
    EXPECT_TRUE(tx.ok()) << tx.error().message();
    if (!tx.ok()) return nullptr;
    auto n = (*tx)->Exec(ctx_, sql);
    EXPECT_TRUE(n.ok()) << n.error().message();
    return std::move(*tx);
  }

  // Runs both calls at once while `blocker` holds the lock they meet at,
  // and releases it once both wait for it.
  template <class Fn>
  std::vector<std::string> Race(std::unique_ptr<dbx::Tx> blocker, int waiters, Fn fn) {
    // Each thread writes its own element and the vector does not grow while they run, so no mutex
    // is needed. The results are read after the join.
    std::vector<std::string> out(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; i++) threads.emplace_back([&, i] { out[i] = fn(i); });
    // Releasing the lock before both calls wait for it would let one finish before the other has
    // started, and the test would pass without any race.
    EXPECT_TRUE(AwaitLockWaiters(waiters));
    EXPECT_FALSE(blocker->Rollback(ctx_));
    for (std::thread& t : threads) t.join();
    // Which call wins is open, so the outcomes are sorted. Expected lists are in alphabetical
    // order: "conflict" before "ok", "ok" before "refused".
    std::sort(out.begin(), out.end());
    return out;
  }

  std::unique_ptr<dbx::Pool> wide_;
};

// Eight threads issue forty invoices, ten of which must fail after their number was drawn. The
// thirty others have to end with exactly 1 to 30: a number lost in a rollback would leave a gap,
// one read twice a duplicate.
TEST_F(IssueConcurrency, NumbersHaveNoGapAndNoDuplicate) {
  constexpr int kInvoices = 40;
  std::vector<std::string> ids;
  std::set<std::string> failing;
  for (int i = 0; i < kInvoices; i++) {
    InvoiceInput in = Input();
    in.IssueDate = "2025-03-14";
    // Every fourth invoice, from index 1 on, gets a company that is deleted right after the save.
    // Of 40 invoices that makes 10 that cannot be issued.
    if (i % 4 == 1) in.RecipientCompanyID = NewCompany();
    const InvoiceRecord r = Create(in);
    ids.push_back(r.Invoice.ID);
    if (in.RecipientCompanyID) {
      DeleteCompany(*in.RecipientCompanyID);
      failing.insert(r.Invoice.ID);
    }
  }
  ASSERT_EQ(failing.size(), 10u);

  // next++ is atomic and hands each index to one thread, so no invoice is issued twice here. The
  // race is for the shared number counter alone.
  std::atomic<int> next{0};
  std::mutex mu;
  std::vector<std::string> errors;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&] {
      for (int i = next++; i < kInvoices; i = next++) {
        auto r = IssueAt(ids[i], Noon(2025, 3, 20), wide_.get());
        const bool should_fail = failing.contains(ids[i]);
        // True in both wrong cases: an issue that succeeded though its recipient is gone, and one
        // that failed though nothing was missing.
        if (r.ok() == should_fail) {
          // Only the list of errors is shared for writing. The ids and the set of failing invoices
          // were completed before the threads started and are just read.
          std::lock_guard lock(mu);
          errors.push_back(ids[i] + ": " + Outcome(r));
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty vector.
  EXPECT_TRUE(errors.empty()) << errors.front();

  std::vector<std::string> numbers;
  // 40 invoices less 10 failing ones give 30 numbers. Padded with zeros they sort as text the way
  // they sort as numbers, which the ORDER BY below relies on.
  for (int n = 1; n <= 30; n++) numbers.push_back(fmt::format("2025-{:04d}", n));
  EXPECT_EQ(Scalar("SELECT string_agg(number, ',' ORDER BY number) FROM invoice WHERE status = 'issued'"),
            fmt::format("{}", fmt::join(numbers, ",")));
  EXPECT_EQ(Scalar("SELECT string_agg(number, ',' ORDER BY number) FROM invoice_issued_totals"),
            fmt::format("{}", fmt::join(numbers, ",")));
  EXPECT_EQ(Count("invoice", "status = 'open' AND number IS NULL"), "10");
  EXPECT_EQ(Count("issued_document_snapshot", "true"), "30");
  EXPECT_EQ(Count("invoice_issued_totals", "true"), "30");
  EXPECT_EQ(Counter(2025), "30");
}

TEST_F(IssueConcurrency, OneInvoiceIssuedTwiceAtOnce) {
  const InvoiceRecord r = Create(Input());
  // Both load the open invoice, then meet at the held range lock.
  auto ensure = IssueAt(Create(Input()).Invoice.ID, Noon(2025, 3, 1));
  // Issuing another invoice first makes sure that the counter row exists, since FOR UPDATE on no
  // row would lock nothing and hold nobody up. It also takes 2025-0001, so the raced invoice gets
  // 0002.
  ASSERT_TRUE(ensure.ok()) << ensure.error().message();
  auto outcomes = Race(Hold("SELECT 1 FROM number_range_state WHERE kind = 'invoice' FOR UPDATE"), 2, [&](int) {
    auto got = IssueAt(r.Invoice.ID, Noon(2025, 3, 2), wide_.get());
    if (got.ok()) return std::string("ok");
    // The loser may be stopped in two ways, by the check for an already issued document or by a
    // unique constraint in the database (SQLSTATE 23505 is a unique violation). Both count as
    // refused; any other message is returned as it is and fails the comparison.
    if (got.error() == errors::ErrImmutableDocument || querytest::SqlState(got.error()) == "23505") {
      return std::string("refused");
    }
    return got.error().message();
  });
  EXPECT_EQ(outcomes, (std::vector<std::string>{"ok", "refused"}));
  EXPECT_EQ(Scalar("SELECT number FROM invoice WHERE id = '" + r.Invoice.ID + "'"), "2025-0002");
  EXPECT_EQ(Count("issued_document_snapshot", "document_id = '" + r.Document.ID + "'"), "1");
  // One for the invoice issued beforehand and one for the winner. The losing call gave its number
  // back.
  EXPECT_EQ(Counter(2025), "2");
}

TEST_F(IssueConcurrency, PaymentsAndBankStatesAtOnce) {
  InvoiceInput in = Input();
  in.Lines = {{.Body = "Arbeit", .AmountCents = 10000, .VatBp = 0}};
  const InvoiceRecord inv = MustIssue(Create(in).Invoice.ID, Noon(2025, 3, 1));
  std::vector<std::string> credits;
  // Three credits, though just two take part in the first race: one is matched, and the two left
  // over are what the second part chooses from.
  for (int i = 0; i < 3; i++) {
    credits.push_back(ids::New());
    auto n = iq().InsertBankTransaction(ctx_, {.ID = credits.back(),
                                               .Iban = "AT611904300234573201",
                                               .DedupKey = "k" + std::to_string(i),
                                               .BookedOn = Day(2025, 3, 5),
                                               .AmountCents = 6000,
                                               .Currency = "EUR",
                                               .CreatedAt = At(0),
                                               .UpdatedAt = At(0)});
    ASSERT_TRUE(n.ok()) << n.error().message();
  }
  // The racing calls need a service on the wide pool, where both can hold a connection while they
  // wait for the lock.
  const InvoiceService wide = NewInvoiceService(*wide_, SharedNumbering());

  // Two credits of 6000 onto an invoice of 10000.
  auto matches = Race(Hold("SELECT 1 FROM invoice WHERE id = '" + inv.Invoice.ID + "' FOR UPDATE"), 2, [&](int i) {
    return Outcome(wide.MatchBankTransaction(ctx_, credits[i], inv.Invoice.ID));
  });
  // The first match leaves 10000 - 6000 = 4000 open, so the second credit of 6000 no longer fits.
  // If both had read the open amount before either wrote, 12000 would be booked on an invoice of
  // 10000.
  EXPECT_EQ(matches, (std::vector<std::string>{"ok", "validation failed: payment exceeds the open amount of this invoice"}));
  EXPECT_EQ(Scalar("SELECT sum(amount_cents) FROM invoice_payment WHERE invoice_id = '" + inv.Invoice.ID + "'"),
            "6000");
  // The refused match must leave its credit open: one of three is matched, two remain.
  EXPECT_EQ(Count("bank_transaction", "state = 'open'"), "2");

  // Two dismissals of one transaction.
  const std::string open = Scalar("SELECT id FROM bank_transaction WHERE state = 'open' ORDER BY dedup_key LIMIT 1");
  // Both calls wait for the same bank row. The one that gets it second finds a state other than
  // open and must report a conflict instead of dismissing again.
  auto dismissals = Race(Hold("SELECT 1 FROM bank_transaction WHERE id = '" + open + "' FOR UPDATE"), 2, [&](int) {
    return Outcome(wide.DismissBankTransaction(ctx_, open));
  });
  EXPECT_EQ(dismissals, (std::vector<std::string>{"conflict", "ok"}));
  EXPECT_EQ(Scalar("SELECT state FROM bank_transaction WHERE id = '" + open + "'"), "dismissed");
}

}  // namespace
}  // namespace daze::invoicestore
