// The issue road of an invoice in one transaction, concurrent issues of the
// same revision, document corrections and the rendering archive.
#include <cctype>
#include <future>

#include "domains/documents/docbase/document.h"
#include "fixture.h"

namespace daze::documenttest {
namespace {

// The id and number go into the columns and into the JSON from the same arguments, and the date
// 2026-03-01 stands in both as well, so the row and its JSON agree. The arguments are joined into
// the JSON without escaping: they must hold no quote or backslash.
doccore::sql::CreateIssuedDocumentSnapshotParams Snapshot(const std::string &document, int64_t revision,
                                                const std::string &number) {
  // YjsSnapshot starts as null; the issue road fills it in a later step with
  // SetIssuedDocumentSnapshotClock.
  return {.DocumentID = document,
          .Revision = revision,
          .DocType = "invoice",
          .DocNo = number,
          .ProjectID = std::nullopt,
          .IssueDate = Day(2026, 3, 1),
          .RecipientCompanyID = std::nullopt,
          .RecipientContactID = std::nullopt,
          .BillingKind = "standalone",
          .PredecessorDocumentID = std::nullopt,
          .SnapshotJson = R"({"document":{"id":")" + document + R"(","type":"invoice","number":")" + number +
                          R"(","issueDate":"2026-03-01","billingKind":"standalone"}})",
          .CreatedAt = At(10),
          .UpdatedAt = At(10),
          .UpdatedByID = std::nullopt,
          .YjsSnapshot = std::nullopt};
}

// Walks one invoice from open to issued: party, VAT groups, issued totals and taxes, snapshot,
// revision row, document, and last the invoice itself, all in one transaction. What was written is
// then read back after the commit through handles outside that transaction.
TEST_F(DocumentsTest, IssueRoadInOneTransaction) {
  std::string project = NewProject();
  std::string doc = NewDocument("invoice");
  std::string inv = NewInvoice(project, doc);
  SetTotals(inv, 12000);

  auto tx = Begin();
  ASSERT_TRUE(tx);
  invoicestore::sql::Queries qtx = iq().WithTx(*tx);
  // Built from qtx.db(), so the invoice and the document statements share the one transaction.
  // Statements of iq() or dq() used before the commit would run outside it and not see its rows.
  const doccore::sql::Queries dtx(qtx.db());
  Error party =
      qtx.UpsertInvoiceParty(ctx_, {.InvoiceID = inv, .Name = "Bauherr GmbH", .CreatedAt = At(5), .UpdatedAt = At(5)});
  ASSERT_FALSE(party) << party.message();
  ASSERT_FALSE(qtx.DeleteInvoiceVatGroups(ctx_, inv));
  // The figures fit each other: a base of 10000 cents at 2000 basis points gives 10000 * 2000 /
  // 10000 = 2000 cents of VAT. The issued tax row below repeats them.
  ASSERT_FALSE(qtx.InsertInvoiceVatGroup(
      ctx_,
      {.InvoiceID = inv, .TaxCategory = "S", .VatBp = 2000, .BaseCents = 10000, .VatCents = 2000, .SortOrder = 0}));
  Error totals = qtx.UpsertInvoiceIssuedTotals(ctx_, {.InvoiceID = inv,
                                                     .Number = "R-1",
                                                     .ProjectID = project,
                                                     .IssueDate = Day(2026, 3, 1),
                                                     .BillingKind = "standalone",
                                                     .PredecessorInvoiceID = std::nullopt,
                                                     .LineExtensionCents = 10000,
                                                     .DiscountBp = 0,
                                                     .AllowanceTotalCents = 0,
                                                     .TaxExclusiveCents = 10000,
                                                     .VatCents = 2000,
                                                     .TaxInclusiveCents = 12000,
                                                     .SkontoBp = 0,
                                                     .SkontoDays = 0,
                                                     .SkontoCents = 0,
                                                     .PriorNetCents = 0,
                                                     .PriorVatCents = 0,
                                                     .PriorGrossCents = 0,
                                                     .PayableCents = 12000,
                                                     .CreatedAt = At(10),
                                                     .UpdatedAt = At(10)});
  ASSERT_FALSE(totals) << totals.message();
  ASSERT_FALSE(qtx.InsertInvoiceIssuedTax(
      ctx_,
      {.InvoiceID = inv, .TaxCategory = "S", .VatBp = 2000, .BaseCents = 10000, .VatCents = 2000, .SortOrder = 0}));
  // The snapshot is written under revision 1 before IssueDocument has raised the document to that
  // revision, so the caller has to name the number the issue is about to reach.
  Error snap = dtx.CreateIssuedDocumentSnapshot(ctx_, Snapshot(doc, 1, "R-1"));
  ASSERT_FALSE(snap) << snap.message();
  // The length 3 is needed because the second byte is zero: built from the literal alone, the
  // string would end after the first byte.
  ASSERT_FALSE(dtx.SetIssuedDocumentSnapshotClock(
      ctx_, {.DocumentID = doc, .Revision = 1, .YjsSnapshot = std::string("\x01\x00\x02", 3)}));
  Error rev = dtx.CreateDocumentRevision(ctx_, {.DocumentID = doc, .Revision = 1, .IssuedAt = At(10)});
  ASSERT_FALSE(rev) << rev.message();
  // Takes no revision: the statement counts it up itself. The first issue gives 1, as read back
  // below, and a second one gives 2, as the correction test shows. The snapshot and revision rows
  // must carry the number it arrives at.
  Error stamped = dtx.IssueDocument(ctx_, {.ID = doc, .IssuedAt = At(10), .UpdatedByID = std::nullopt});
  ASSERT_FALSE(stamped) << stamped.message();
  // Read through dtx, because the new revision is not yet visible outside the transaction.
  auto issued = dtx.GetDocument(ctx_, doc);
  ASSERT_TRUE(issued.ok()) << issued.error().message();
  EXPECT_EQ(issued->Revision, 1);
  // Returns how many invoices it changed: 1 here, and 0 for the second issue further down. A
  // refused issue is therefore no error, and a caller has to look at the count.
  auto n = qtx.IssueInvoice(
      ctx_,
      {.ID = inv, .Number = "R-1", .IssueDate = Day(2026, 3, 1), .DueDate = Day(2026, 3, 15), .UpdatedAt = At(10)});
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(*n, 1);
  ASSERT_FALSE(tx->Commit(ctx_));

  auto got = iq().GetInvoice(ctx_, inv);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->Status, "issued");
  EXPECT_EQ(got->Number, "R-1");
  EXPECT_EQ(got->RecipientName, "Bauherr GmbH");
  EXPECT_EQ(got->PayableCents, 12000);
  auto owner = docbase::GetDocumentOwner(ctx_, q().db(), doc);
  ASSERT_TRUE(owner.ok()) << owner.error().message();
  // The owner's status and recipient come from the invoice, not from the document row. The meeting
  // title of an invoice is an empty string, while the recipient of a protocol is null.
  EXPECT_EQ(owner->Status, "issued");
  EXPECT_EQ(owner->OwnerID, inv);
  EXPECT_EQ(owner->RecipientName, "Bauherr GmbH");
  EXPECT_EQ(owner->MeetingTitle, "");
  auto stored = dq().GetIssuedDocumentSnapshot(ctx_, {.DocumentID = doc, .Revision = 1});
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  EXPECT_EQ(stored->YjsSnapshot, std::string("\x01\x00\x02", 3));
  auto taxes = iq().ListInvoiceIssuedTaxes(ctx_, inv);
  ASSERT_TRUE(taxes.ok());
  ASSERT_EQ(taxes->size(), 1u);
  auto times = dq().ListDocumentRevisionTimes(ctx_, doc);
  ASSERT_TRUE(times.ok());
  ASSERT_EQ(times->size(), 1u);
  EXPECT_EQ((*times)[0].Revision, 1);

  // Issued: a second issue, an edit and a cancel of a paid invoice change
  // nothing.
  EXPECT_EQ(Issue(inv, "R-1", Day(2026, 3, 1)), 0);
  // An edit that is refused shows as a missing row, since the upsert returns the row it wrote. The
  // cancel below reports its refusal differently, with a count of 0 and no error.
  auto edit = iq().UpsertInvoice(
      ctx_,
      {.ID = inv, .Direction = "outgoing", .ProjectID = project, .BillingKind = "standalone", .CreatedAt = At(20)});
  EXPECT_TRUE(Is(edit.error(), ErrNoRows));
  // The payment status may still change after the issue, which is what makes the invoice paid for
  // the cancel that follows.
  ASSERT_FALSE(iq().SetInvoicePaymentStatus(ctx_, {.Status = "paid", .UpdatedAt = At(30), .ID = inv}));
  auto cancel = iq().CancelInvoice(ctx_, {.ID = inv, .UpdatedAt = At(31)});
  ASSERT_TRUE(cancel.ok());
  EXPECT_EQ(*cancel, 0);
  auto status = dq().GetDocumentStatus(ctx_, doc);
  ASSERT_TRUE(status.ok());
  // The document's status follows its invoice: only the invoice was set to paid, no statement
  // touched the document.
  EXPECT_EQ(*status, "paid");
}

// Two transactions insert the same document and revision. The second has to wait until the first
// ends, since only then is it known whether the key is taken; the commit of the first turns the
// wait into a unique violation.
TEST_F(DocumentsTest, ConcurrentSecondIssueOfARevisionFailsOnTheKey) {
  std::string doc = NewDocument("invoice");
  auto first = Begin();
  ASSERT_TRUE(first);
  dbx::Handle q1 = q().WithTx(*first);
  const doccore::sql::Queries d1(q1.db());
  ASSERT_FALSE(d1.CreateIssuedDocumentSnapshot(ctx_, Snapshot(doc, 1, "R-1")));
  ASSERT_FALSE(d1.CreateDocumentRevision(ctx_, {.DocumentID = doc, .Revision = 1, .IssuedAt = At(10)}));

  // The second insert blocks until the first transaction ends, so it needs a thread of its own; on
  // this one the commit would not be reached. With a deferred launch it would not start before
  // get(), and no waiter would appear. Failures are returned as an Error, because the ASSERT
  // macros need a function returning void.
  auto second = std::async(std::launch::async, [&]() -> Error {
    auto tx = pool_->Begin(ctx_);
    if (!tx.ok()) return tx.error();
    dbx::Handle q2 = q().WithTx(**tx);
    const doccore::sql::Queries d2(q2.db());
    if (Error snap = d2.CreateIssuedDocumentSnapshot(ctx_, Snapshot(doc, 1, "R-1"))) return snap;
    return (*tx)->Commit(ctx_);
  });
  // Proves that the two overlap. Without this wait the first could commit before the second had
  // begun, and the same key error would come without any concurrency.
  ASSERT_TRUE(AwaitLockWaiters(1));
  ASSERT_FALSE(d1.IssueDocument(ctx_, {.ID = doc, .IssuedAt = At(10)}));
  ASSERT_FALSE(first->Commit(ctx_));
  Error err = second.get();
  // 23505 is PostgreSQL's unique_violation.
  EXPECT_EQ(SqlState(err), "23505") << err.message();

  // A revision row again at the same number fails the same way.
  Error again = dq().CreateDocumentRevision(ctx_, {.DocumentID = doc, .Revision = 1, .IssuedAt = At(11)});
  EXPECT_EQ(SqlState(again), "23505");
}

TEST_F(DocumentsTest, CorrectionKeepsTheFirstStartAndTheNextIssueClearsIt) {
  std::string invoice_doc = NewDocument("invoice");
  std::string doc = NewDocument("protocol");
  // Never issued and invoice documents take no correction.
  auto none = dq().StartDocumentCorrection(ctx_, {.ID = doc, .CorrectionReason = "x", .UpdatedAt = At(1)});
  EXPECT_TRUE(Is(none.error(), ErrNoRows));
  // Issued first, so that the refusal that follows comes from the document's type and not from its
  // never having been issued.
  ASSERT_FALSE(dq().IssueDocument(ctx_, {.ID = invoice_doc, .IssuedAt = At(1)}));
  none = dq().StartDocumentCorrection(ctx_, {.ID = invoice_doc, .CorrectionReason = "x", .UpdatedAt = At(1)});
  EXPECT_TRUE(Is(none.error(), ErrNoRows));

  ASSERT_FALSE(dq().IssueDocument(ctx_, {.ID = doc, .IssuedAt = At(1)}));
  auto a = dq().StartDocumentCorrection(ctx_, {.ID = doc, .CorrectionReason = "first", .UpdatedAt = At(2)});
  ASSERT_TRUE(a.ok()) << a.error().message();
  // Starting again replaces the reason and UpdatedAt but leaves the start: begun at At(2) and
  // repeated at At(3), the correction still dates from At(2).
  auto b = dq().StartDocumentCorrection(ctx_, {.ID = doc, .CorrectionReason = "second", .UpdatedAt = At(3)});
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_EQ(b->CorrectionReason, "second");
  EXPECT_EQ(b->CorrectionStartedAt, At(2));
  EXPECT_EQ(b->UpdatedAt, At(3));

  ASSERT_FALSE(dq().IssueDocument(ctx_, {.ID = doc, .IssuedAt = At(4)}));
  auto issued = dq().GetDocument(ctx_, doc);
  ASSERT_TRUE(issued.ok());
  EXPECT_EQ(issued->Revision, 2);
  EXPECT_FALSE(issued->CorrectionReason.has_value());
  EXPECT_FALSE(issued->CorrectionStartedAt.has_value());

  // Batch read by canonical text, in id order; upper case matches nothing.
  std::string upper = doc;
  // The cast to unsigned char is required, as toupper is undefined for negative values of char.
  // Digits and hyphens stay as they are.
  for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto docs = dq().ListDocumentsByID(ctx_, {doc, invoice_doc, upper});
  ASSERT_TRUE(docs.ok());
  // Three ids were asked for and two rows come back: an id without a match is left out and raises
  // no error.
  ASSERT_EQ(docs->size(), 2u);
  EXPECT_LT((*docs)[0].ID, (*docs)[1].ID);
}

TEST_F(DocumentsTest, OwnerOfAProtocolAndOfADeletedInvoice) {
  std::string project = NewProject();
  std::string doc = NewDocument("protocol");
  std::string series = ids::New(), protocol = ids::New();
  Exec(
      "INSERT INTO protocol_series (id, project_id, title, created_at, "
      "updated_at) VALUES ('" +
      series + "', '" + project + "', 'Baubesprechung', now(), now())");
  Exec(
      "INSERT INTO protocol (id, document_id, series_id, sequence_no, "
      "created_at, updated_at) VALUES ('" +
      protocol + "', '" + doc + "', '" + series + "', 7, now(), now())");
  auto owner = docbase::GetDocumentOwner(ctx_, q().db(), doc);
  ASSERT_TRUE(owner.ok()) << owner.error().message();
  EXPECT_EQ(owner->DocType, "protocol");
  EXPECT_EQ(owner->OwnerID, protocol);
  // The title is put together from the series title and the protocol's sequence_no, here 7.
  EXPECT_EQ(owner->MeetingTitle, "Baubesprechung Nr. 7");
  EXPECT_FALSE(owner->RecipientName.has_value());
  auto status = dq().GetDocumentStatus(ctx_, doc);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, "open");
  // A null document id ends in ErrNoRows like an unknown one.
  EXPECT_TRUE(Is(dq().GetDocumentStatus(ctx_, std::nullopt).error(), ErrNoRows));

  // A soft-deleted owner leaves the document without owner; the document stays.
  std::string invoice_doc = NewDocument("invoice");
  std::string inv = NewInvoice(project, invoice_doc);
  ASSERT_FALSE(iq().DeleteInvoice(ctx_, {.ID = inv, .DeletedAt = At(5)}));
  EXPECT_TRUE(Is(docbase::GetDocumentOwner(ctx_, q().db(), invoice_doc).error(), ErrNoRows));
  EXPECT_TRUE(Is(dq().GetDocumentStatus(ctx_, invoice_doc).error(), ErrNoRows));
  EXPECT_TRUE(dq().GetDocument(ctx_, invoice_doc).ok());

  // The issuer's names come from the employee's contact, null without issuer.
  std::string issuer = NewEmployee("Huber", "Anna");
  ASSERT_FALSE(
      dq().CreateDocumentRevision(ctx_, {.DocumentID = doc, .Revision = 1, .IssuedAt = At(1), .IssuedByID = issuer}));
  // No issuer is given here. The revision must still be found when it is read, with null names, so
  // a missing employee may not drop the row.
  ASSERT_FALSE(
      dq().CreateDocumentRevision(ctx_, {.DocumentID = doc, .Revision = 2, .IssuedAt = At(2), .Reason = "Korrektur"}));
  auto first = dq().GetDocumentRevision(ctx_, {.DocumentID = doc, .Revision = 1});
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->IssuedByFirstName, "Anna");
  EXPECT_EQ(first->IssuedByLastName, "Huber");
  auto second = dq().GetDocumentRevision(ctx_, {.DocumentID = doc, .Revision = 2});
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->IssuedByFirstName.has_value());
  // Later revisions need a reason.
  Error bare = dq().CreateDocumentRevision(ctx_, {.DocumentID = doc, .Revision = 3, .IssuedAt = At(3), .Reason = " "});
  // 23514 is PostgreSQL's check_violation. Revision 3 is still free, so the key is not the cause:
  // a reason of one blank counts as none. Revision 1 above passed without any reason.
  EXPECT_EQ(SqlState(bare), "23514");
}

TEST_F(DocumentsTest, RenderedDocumentNewestWinsAndTiesGoToTheLargerID) {
  std::string doc = NewDocument("invoice");
  std::string small = "01900000-0000-7000-8000-000000000001";
  std::string large = "01900000-0000-7000-8000-000000000002";
  // ASSERT_FALSE inside the lambda leaves only the lambda: a failed insert marks the test as
  // failed, yet the lines after the call still run.
  auto insert = [&](const std::string &id, SysTime created, const std::string &variant) {
    Error err = dq().InsertRenderedDocument(ctx_, {.ID = id,
                                                  .DocumentID = doc,
                                                  .Revision = 1,
                                                  .VariantKey = variant,
                                                  .RendererVersion = "typst-0.14.2/layout-3",
                                                  .Record = "{}",
                                                  .Template = "{}",
                                                  .Theme = "{}",
                                                  .Epoch = 0,
                                                  .AssetShas = "[]",
                                                  .FontShas = "[]",
                                                  .CreatedAt = created,
                                                  .UpdatedAt = created});
    ASSERT_FALSE(err) << err.message();
  };
  // The larger id goes in first, so a read that merely took the last inserted row of the tie would
  // return the wrong one. The third row is older, At(4), and loses whatever its id is. All three
  // share document, revision and variant, which the table accepts.
  insert(large, At(5), "");
  insert(small, At(5), "");
  insert(ids::New(), At(4), "");
  auto got = dq().GetRenderedDocument(ctx_, {.DocumentID = doc, .Revision = 1, .VariantKey = ""});
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->ID, large);
  EXPECT_EQ(got->AssetShas, "[]");

  // The variant key has to match exactly: an unknown variant does not fall back to the rows stored
  // under the empty key.
  auto variant = dq().GetRenderedDocument(ctx_, {.DocumentID = doc, .Revision = 1, .VariantKey = "a"});
  EXPECT_TRUE(Is(variant.error(), ErrNoRows));

  // Updates the row that wins the lookup, so the read below must return the new hash and time. A
  // hash without a blob id is accepted.
  ASSERT_FALSE(
      dq().SetRenderedDocumentBlob(ctx_, {.ID = large, .PdfSha256 = "ab", .BlobID = std::nullopt, .UpdatedAt = At(6)}));
  got = dq().GetRenderedDocument(ctx_, {.DocumentID = doc, .Revision = 1, .VariantKey = ""});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->PdfSha256, "ab");
  EXPECT_EQ(got->UpdatedAt, At(6));
}

}  // namespace
}  // namespace daze::documenttest
