// Payments under the invoice lock, bank transactions, templates, themes and
// template assignments.
#include <algorithm>
#include <future>

#include "domains/documents/templatestore/sql/queries.h"
#include "domains/invoicing/invoicestore/sql/queries.h"
#include "fixture.h"

namespace daze::documenttest {
namespace {

// Adds a payment the way the payment service does: lock, read again under
// the lock, refuse what exceeds the open amount, insert. Returns whether the
// payment was booked.
Result<bool> AddPayment(dbx::Pool &pool, dbx::Handle &q, const Context &ctx, const std::string &invoice, int64_t amount,
                        std::promise<void> *locked = nullptr, std::future<void> *go_on = nullptr) {
  DAZE_ASSIGN_OR_RETURN(auto tx, pool.Begin(ctx));
  invoicestore::sql::Queries qtx = invoicestore::sql::Queries(q.db()).WithTx(*tx);
  DAZE_RETURN_IF_ERROR(qtx.LockInvoiceForPayment(ctx, invoice).error());
  DAZE_ASSIGN_OR_RETURN(invoicestore::sql::LockInvoiceForPaymentRow row, qtx.LockInvoiceForPayment(ctx, invoice));
  if (locked) locked->set_value();
  if (go_on) go_on->wait();
  int64_t full = row.PayableCents + std::max<int64_t>(row.SkontoCents, 0);
  if (row.PaidCents + amount > full) return false;
  DAZE_RETURN_IF_ERROR(qtx.InsertInvoicePayment(ctx, {.ID = ids::New(),
                                                      .InvoiceID = invoice,
                                                      .AmountCents = amount,
                                                      .PaidOn = Day(2026, 2, 1),
                                                      .CreatedAt = At(20)})
                           .error());
  DAZE_RETURN_IF_ERROR(tx->Commit(ctx));
  return true;
}

TEST_F(DocumentsTest, ConcurrentPaymentsUnderTheLockCannotExceedTheOpenAmount) {
  std::string project = NewProject();
  std::string inv = NewInvoice(project);
  SetTotals(inv, 10000);
  ASSERT_EQ(Issue(inv, "R-1", Day(2026, 1, 1)), 1);

  std::promise<void> locked, go;
  std::future<void> go_future = go.get_future();
  auto first =
      std::async(std::launch::async, [&] { return AddPayment(*pool_, q(), ctx_, inv, 6000, &locked, &go_future); });
  locked.get_future().wait();
  auto second = std::async(std::launch::async, [&] { return AddPayment(*pool_, q(), ctx_, inv, 6000); });
  ASSERT_TRUE(AwaitLockWaiters(1));  // the second waits for the invoice lock
  go.set_value();
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a.ok()) << a.error().message();
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_TRUE(*a);
  EXPECT_FALSE(*b);
  EXPECT_EQ(Scalar("SELECT sum(amount_cents) FROM invoice_payment WHERE invoice_id = '" + inv + "'"), "6000");

  // The second read under the lock is the one that counts.
  auto row = iq().LockInvoiceForPayment(ctx_, inv);
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row->PaidCents, 6000);
  EXPECT_EQ(row->LastPaidOn, Day(2026, 2, 1));
}

TEST_F(DocumentsTest, PaymentReadsMovesAndDeletes) {
  std::string project = NewProject();
  std::string inv = NewInvoice(project);
  std::string other = NewInvoice(project);
  auto lock = iq().LockInvoiceForPayment(ctx_, inv);
  ASSERT_TRUE(lock.ok()) << lock.error().message();
  EXPECT_EQ(lock->PaidCents, 0);
  EXPECT_EQ(lock->LastPaidOn, Day(1970, 1, 1));

  std::string bank = ids::New();
  auto n = iq().InsertBankTransaction(ctx_, {.ID = bank,
                                             .Iban = "AT611904300234573201",
                                             .DedupKey = "tx:1",
                                             .BookedOn = Day(2026, 2, 1),
                                             .AmountCents = 500,
                                             .Currency = "EUR",
                                             .CreatedAt = At(1),
                                             .UpdatedAt = At(1)});
  ASSERT_TRUE(n.ok()) << n.error().message();
  std::string p1 = ids::New(), p2 = ids::New();
  ASSERT_TRUE(iq().InsertInvoicePayment(ctx_, {.ID = std::max(p1, p2),
                                               .InvoiceID = inv,
                                               .AmountCents = 100,
                                               .PaidOn = Day(2026, 2, 1),
                                               .CreatedAt = At(2)})
                   .ok());
  ASSERT_TRUE(iq().InsertInvoicePayment(ctx_, {.ID = std::min(p1, p2),
                                               .InvoiceID = inv,
                                               .AmountCents = 500,
                                               .PaidOn = Day(2026, 2, 1),
                                               .BankTransactionID = bank,
                                               .CreatedAt = At(2)})
                   .ok());
  auto list = iq().ListInvoicePayments(ctx_, inv);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].ID, std::min(p1, p2));

  // A bank-owned payment is not deleted as a manual one; nor one of another
  // invoice.
  auto del = iq().DeleteManualInvoicePayment(ctx_, {.ID = std::min(p1, p2), .InvoiceID = inv});
  ASSERT_TRUE(del.ok());
  EXPECT_EQ(*del, 0);
  del = iq().DeleteManualInvoicePayment(ctx_, {.ID = std::max(p1, p2), .InvoiceID = other});
  ASSERT_TRUE(del.ok());
  EXPECT_EQ(*del, 0);

  auto matched = iq().GetBankTransaction(ctx_, bank);
  ASSERT_TRUE(matched.ok()) << matched.error().message();
  EXPECT_EQ(matched->MatchedInvoiceID, inv);
  EXPECT_EQ(matched->MatchedPaidCents, 600);

  ASSERT_FALSE(iq().MoveInvoicePayments(ctx_, {.ToInvoiceID = other, .FromInvoiceID = inv}));
  auto undone = iq().DeleteBankInvoicePayment(ctx_, bank);
  ASSERT_TRUE(undone.ok());
  EXPECT_EQ(*undone, other);
  EXPECT_TRUE(Is(iq().DeleteBankInvoicePayment(ctx_, bank).error(), ErrNoRows));
  auto unmatched = iq().GetBankTransaction(ctx_, bank);
  ASSERT_TRUE(unmatched.ok());
  EXPECT_FALSE(unmatched->MatchedInvoiceID.has_value());
  EXPECT_EQ(unmatched->MatchedPayableCents, 0);
}

TEST_F(DocumentsTest, BankLinesAreStoredOncePerAccount) {
  auto line = [&](const std::string &iban, const std::string &key, Date booked,
                  std::optional<Date> value = std::nullopt) {
    auto n = iq().InsertBankTransaction(ctx_, {.ID = ids::New(),
                                               .Iban = iban,
                                               .DedupKey = key,
                                               .BookedOn = booked,
                                               .ValueOn = value,
                                               .AmountCents = 1200,
                                               .Currency = "EUR",
                                               .CreatedAt = At(1),
                                               .UpdatedAt = At(1)});
    EXPECT_TRUE(n.ok()) << n.error().message();
    return n.ok() ? *n : -1;
  };
  EXPECT_EQ(line("AT01", "tx:A", Day(2026, 1, 5)), 1);
  EXPECT_EQ(line("AT01", "tx:A", Day(2026, 1, 5)), 0);
  EXPECT_EQ(line("AT02", "tx:A", Day(2026, 1, 5)), 1);
  EXPECT_EQ(line("AT01", "tx:B", Day(2026, 1, 9), Day(2026, 1, 2)), 1);
  EXPECT_EQ(line("AT01", "tx:C", Day(2026, 1, 1), Day(2026, 1, 7)), 1);

  const invoicestore::sql::Queries api(q().db());
  auto ibans = api.ListBankAccountIbans(ctx_);
  ASSERT_TRUE(ibans.ok());
  EXPECT_EQ(*ibans, (std::vector<std::string>{"AT01", "AT02"}));
  auto count = api.CountBankTransactions(ctx_, std::nullopt);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 4);

  // The value date, else the booking date, newest first.
  auto rows = api.ListBankTransactions(ctx_, {.Limit = 10, .Offset = 0, .State = "open"});
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->size(), 4u);
  EXPECT_EQ((*rows)[0].DedupKey, "tx:C");  // booked earliest, valued latest
  EXPECT_EQ((*rows)[3].DedupKey, "tx:B");

  // Compare and set on the state.
  std::string id = (*rows)[3].ID;
  auto set = iq().SetBankTransactionState(
      ctx_, {.ID = id, .MatchedAt = std::nullopt, .UpdatedAt = At(2), .ToState = "dismissed", .FromState = "open"});
  ASSERT_TRUE(set.ok()) << set.error().message();
  EXPECT_EQ(set->State, "dismissed");
  set = iq().SetBankTransactionState(
      ctx_, {.ID = id, .MatchedAt = At(3), .UpdatedAt = At(3), .ToState = "matched", .FromState = "open"});
  EXPECT_TRUE(Is(set.error(), ErrNoRows));
}

TEST_F(DocumentsTest, TemplatesAndThemesStayDeletedAndTokensMoveForward) {
  const templatestore::sql::Queries tq(q().db());
  std::string theme = ids::New();
  auto th = tq.UpsertDocumentTheme(
      ctx_, {.ID = theme, .Name = "Firm", .Theme = "{}", .CreatedAt = At(0), .UpdatedAt = At(0)});
  ASSERT_TRUE(th.ok()) << th.error().message();
  std::string tpl = ids::New();
  auto t = tq.UpsertDocumentTemplate(ctx_, {.ID = tpl,
                                            .DocType = "invoice",
                                            .Name = "Rechnung",
                                            .Template = R"({"theme":")" + theme + R"("})",
                                            .CreatedAt = At(0),
                                            .UpdatedAt = At(0, 5)});
  ASSERT_TRUE(t.ok()) << t.error().message();
  auto refs = tq.CountDocumentThemeReferences(ctx_, theme);
  ASSERT_TRUE(refs.ok());
  EXPECT_EQ(*refs, 1);

  // A writer whose clock is not ahead of the token: the token still moves by
  // at least a microsecond, and the old token no longer matches.
  SysTime token = t->UpdatedAt;
  auto first = tq.UpdateDocumentTemplateExpected(ctx_, {.Name = "A",
                                                        .Template = "{}",
                                                        .UpdatedAt = token + std::chrono::nanoseconds(1),
                                                        .ID = tpl,
                                                        .ExpectedUpdatedAt = token});
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_GT(first->UpdatedAt, token);
  auto second = tq.UpdateDocumentTemplateExpected(ctx_, {.Name = "B",
                                                         .Template = "{}",
                                                         .UpdatedAt = token + std::chrono::nanoseconds(1),
                                                         .ID = tpl,
                                                         .ExpectedUpdatedAt = token});
  EXPECT_TRUE(Is(second.error(), ErrNoRows));
  auto later = tq.UpdateDocumentTemplateExpected(
      ctx_, {.Name = "C", .Template = "{}", .UpdatedAt = At(50), .ID = tpl, .ExpectedUpdatedAt = first->UpdatedAt});
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(later->UpdatedAt, At(50));

  // Deleted rows are final: an upsert of their id writes nothing and returns no
  // row.
  ASSERT_FALSE(tq.DeleteDocumentTemplate(ctx_, {.ID = tpl, .DeletedAt = At(60)}));
  ASSERT_FALSE(tq.DeleteDocumentTheme(ctx_, {.ID = theme, .DeletedAt = At(60)}));
  auto again = tq.UpsertDocumentTemplate(
      ctx_, {.ID = tpl, .DocType = "invoice", .Name = "X", .Template = "{}", .CreatedAt = At(61), .UpdatedAt = At(61)});
  EXPECT_TRUE(Is(again.error(), ErrNoRows));
  auto theme_again = tq.UpsertDocumentTheme(
      ctx_, {.ID = theme, .Name = "X", .Theme = "{}", .CreatedAt = At(61), .UpdatedAt = At(61)});
  EXPECT_TRUE(Is(theme_again.error(), ErrNoRows));
  EXPECT_EQ(Scalar("SELECT name FROM document_template WHERE id = '" + tpl + "'"), "C");
  EXPECT_TRUE(Is(tq.GetDocumentTemplate(ctx_, tpl).error(), ErrNoRows));
  EXPECT_TRUE(Is(tq.GetDocumentTheme(ctx_, theme).error(), ErrNoRows));
}

TEST_F(DocumentsTest, TemplatePagesAndAssignments) {
  const templatestore::sql::Queries tq(q().db());
  // Five templates of one name: pages of two never repeat or skip one.
  std::vector<std::string> made;
  for (int i = 0; i < 5; i++) {
    auto t = tq.UpsertDocumentTemplate(ctx_, {.ID = ids::New(),
                                              .DocType = i == 0 ? "protocol" : "invoice",
                                              .Name = "Standard",
                                              .Template = "{}",
                                              .CreatedAt = At(i),
                                              .UpdatedAt = At(i)});
    ASSERT_TRUE(t.ok()) << t.error().message();
    made.push_back(t->ID);
  }
  std::vector<std::string> seen;
  for (int offset = 0; offset < 6; offset += 2) {
    auto page = tq.ListDocumentTemplates(ctx_, {.Limit = 2, .Offset = offset, .DocType = std::nullopt, .Q = "%TAND%"});
    ASSERT_TRUE(page.ok()) << page.error().message();
    for (auto &t : *page) seen.push_back(t.ID);
  }
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen.back(), made[0]);  // "invoice" sorts before "protocol"
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
  auto count = tq.CountDocumentTemplates(ctx_, {.DocType = "invoice", .Q = std::nullopt});
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 4);

  std::string project = NewProject();
  auto def = tq.UpsertTemplateAssignment(
      ctx_, {.ID = ids::New(), .DocType = "invoice", .TemplateID = made[1], .CreatedAt = At(1), .UpdatedAt = At(1)});
  ASSERT_TRUE(def.ok()) << def.error().message();
  auto scoped = tq.UpsertTemplateAssignment(ctx_, {.ID = ids::New(),
                                                   .DocType = "invoice",
                                                   .ProjectID = project,
                                                   .TemplateID = made[2],
                                                   .CreatedAt = At(1),
                                                   .UpdatedAt = At(1)});
  ASSERT_TRUE(scoped.ok());
  auto second_default = tq.UpsertTemplateAssignment(
      ctx_, {.ID = ids::New(), .DocType = "invoice", .TemplateID = made[3], .CreatedAt = At(1), .UpdatedAt = At(1)});
  EXPECT_EQ(SqlState(second_default.error()), "23505");
  // Changing an assignment changes only its template.
  auto changed = tq.UpsertTemplateAssignment(
      ctx_, {.ID = scoped->ID, .DocType = "protocol", .TemplateID = made[3], .CreatedAt = At(9), .UpdatedAt = At(9)});
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(changed->DocType, "invoice");
  EXPECT_EQ(changed->ProjectID, project);
  EXPECT_EQ(changed->TemplateID, made[3]);

  auto byProject = tq.GetProjectAssignment(ctx_, {.DocType = "protocol", .ProjectID = project});
  EXPECT_TRUE(Is(byProject.error(), ErrNoRows));
  auto list = tq.ListTemplateAssignments(ctx_, {.Limit = 10, .Offset = 0});
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].ID, scoped->ID);  // the project scope before the default
  auto refs = tq.CountDocumentTemplateReferences(ctx_, made[3]);
  ASSERT_TRUE(refs.ok());
  EXPECT_EQ(*refs, 1);
  auto gone = tq.DeleteTemplateAssignment(ctx_, def->ID);
  ASSERT_TRUE(gone.ok());
  EXPECT_TRUE(Is(tq.DeleteTemplateAssignment(ctx_, def->ID).error(), ErrNoRows));
}

}  // namespace
}  // namespace daze::documenttest
