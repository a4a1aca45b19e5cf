// Tests of payments on a real database: amounts, skonto and the invoice's status,
// refusals, and bank transactions matched to an invoice as its payments.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "../../documents/doccore/fixture.h"
#include "base/errors/errors.h"
#include "domains/invoicing/invoicestore/invoice.h"

namespace daze::invoicestore {
namespace {

using querytest::At;
using querytest::Day;
using doccore::Outcome;
using doccore::ServiceDB;
using doccore::SharedNumbering;

// The fixture gives each test one project and helpers that write rows and read them back.
// Invoices, totals and bank transactions are inserted by the helpers, while payments and matches
// go through the service under test. Status and State then read the stored columns with plain SQL,
// so an assertion sees what the service wrote, not what it returned. The tests build on their own
// earlier steps: amounts already paid decide what a later payment may be, so the order of the
// calls matters.
class PaymentsDB : public ServiceDB {
 protected:
  void SetUp() override {
    ServiceDB::SetUp();
    project_ = NewProject();
  }

  // Builds a new service on the same pool at each call, so a test's later steps see the earlier
  // ones through the database.
  InvoiceService svc() { return NewInvoiceService(*pool_, SharedNumbering()); }

  // An issued invoice of 2025-03-02 with these figures (skonto for 14 days).
  std::string Issued(int64_t payable = 9700, int64_t skonto = 300, std::string direction = "outgoing") {
    const std::string id = NewInvoice(project_, NewDocument("invoice"), std::move(direction));
    // The 14 days count from the issue date set below: 2025-03-02 plus 14 is 2025-03-16, the last
    // day on which the reduced amount settles the invoice.
    SetTotals(id, payable, skonto, 14);
    // The id in the number keeps several invoices of one test distinct. EXPECT is used because a
    // gtest ASSERT cannot stand in a function that returns a value.
    EXPECT_EQ(Issue(id, "R-" + id, Day(2025, 3, 2)), 1);
    return id;
  }

  // Inserts an open transaction and returns its id. A negative amount makes it a debit, and
  // without a value date the column stays null. The id doubles as the dedup key, so two
  // transactions of the same day and amount remain separate rows.
  std::string Credit(int64_t amount, Date booked, std::optional<Date> value = std::nullopt) {
    const std::string id = ids::New();
    auto n = iq().InsertBankTransaction(ctx_, {.ID = id,
                                               .Iban = "AT611904300234573201",
                                               .DedupKey = id,
                                               .BookedOn = booked,
                                               .ValueOn = value,
                                               .AmountCents = amount,
                                               .Currency = "EUR",
                                               .CreatedAt = At(0),
                                               .UpdatedAt = At(0)});
    EXPECT_TRUE(n.ok()) << n.error().message();
    return id;
  }

  std::string Status(const std::string& invoice) {
    return Scalar("SELECT status FROM invoice WHERE id = '" + invoice + "'");
  }
  std::string State(const std::string& tx) {
    // Joins the state and whether a match time is set, as in "matched true" or "open false", so
    // one comparison checks that the two change together.
    return Scalar("SELECT state || ' ' || (matched_at IS NOT NULL) FROM bank_transaction WHERE id = '" + tx + "'");
  }
  // amount@paid_on[*] per payment (* for a match), by day.
  std::string Payments(const std::string& invoice) {
    auto list = svc().ListPayments(ctx_, invoice);
    // The error's text stands in for the list, which keeps a missing invoice ("not found") apart
    // from one without payments (an empty string).
    if (!list.ok()) return list.error().message();
    std::string out;
    for (const invoicestore::sql::InvoicePayment& p : *list) {
      if (!out.empty()) out += " ";
      out += std::to_string(p.AmountCents) + "@" + FormatDate(p.PaidOn) + (p.BankTransactionID ? "*" : "");
    }
    return out;
  }

  std::string project_;
};

TEST_F(PaymentsDB, AmountsSkontoAndStatus) {
  // Payable 9700 after a skonto of 300 until 2025-03-16.
  const std::string a = Issued();
  // Dated after the skonto period, so the full 9700 + 300 = 10000 is owed and 4000 stays open.
  EXPECT_EQ(Outcome(svc().AddPayment(ctx_, a, 6000, "2025-03-20")), "ok");
  // One cent over the open 4000; the refusal must store nothing, or the exact 4000 below would no
  // longer fit.
  EXPECT_EQ(Outcome(svc().AddPayment(ctx_, a, 4001, "2025-03-20")),
            "validation failed: payment exceeds the open amount of this invoice");
  EXPECT_EQ(Outcome(svc().AddPayment(ctx_, a, 4000, "2025-03-20")), "ok");
  EXPECT_EQ(Status(a), "paid");
  // On a paid invoice the refusal is about the amount, not a conflict over its status.
  EXPECT_EQ(Outcome(svc().AddPayment(ctx_, a, 1, "2025-03-20")),
            "validation failed: payment exceeds the open amount of this invoice");
  // Adding the largest int64 to the 10000 already paid would overflow, so this amount must be
  // refused without such a sum wrapping round.
  EXPECT_EQ(Outcome(svc().AddPayment(ctx_, a, std::numeric_limits<int64_t>::max(), "2025-03-20")),
            "validation failed: payment exceeds the open amount of this invoice");

  // 9700 within the skonto period settles it.
  const std::string b = Issued();
  // Paid on the last day of the period, by a context that carries an employee, which is what fills
  // CreatedByID.
  auto paid = svc().AddPayment(WithEmployee(NewEmployee("Huber")), b, 9700, "2025-03-16");
  ASSERT_TRUE(paid.ok()) << paid.error().message();
  EXPECT_EQ(paid->InvoiceID, b);
  EXPECT_TRUE(paid->CreatedByID.has_value());
  EXPECT_EQ(Status(b), "paid");
  // Deleting the payment that settled it returns it to "issued".
  EXPECT_EQ(Outcome(svc().DeletePayment(ctx_, b, paid->ID)), "ok");
  EXPECT_EQ(Status(b), "issued");
  EXPECT_EQ(Payments(b), "");

  // After the period 9700 is not enough; the rest of the skonto is.
  const std::string c = Issued();
  // One day late, so 10000 is owed and 300 remains open.
  EXPECT_EQ(Outcome(svc().AddPayment(ctx_, c, 9700, "2025-03-17")), "ok");
  EXPECT_EQ(Status(c), "issued");
  // A date before the invoice's own issue date is accepted. By 2025-03-16 only these 300 had been
  // paid, so the skonto does not apply and the two payments together make exactly 10000.
  EXPECT_EQ(Outcome(svc().AddPayment(ctx_, c, 300, "2025-03-01")), "ok");
  EXPECT_EQ(Status(c), "paid");
  // The list follows the payment date, not the order of entry: the 300 was added last and comes
  // first.
  EXPECT_EQ(Payments(c), "300@2025-03-01 9700@2025-03-17");
  EXPECT_EQ(Scalar("SELECT paid_cents FROM invoice_view WHERE id = '" + c + "'"), "10000");
}

TEST_F(PaymentsDB, Refusals) {
  const std::string issued = Issued();
  const std::string open = NewInvoice(project_, NewDocument("invoice"));
  // With totals set, a payment of 5 would fit, so the conflict expected below comes from the
  // status alone.
  SetTotals(open, 10000);
  const std::string canceled = Issued();
  ASSERT_EQ(*iq().CancelInvoice(ctx_, {.ID = canceled, .UpdatedAt = At(5)}), 1);
  const std::string missing = ids::New();

  struct Case {
    const char* name;
    std::string invoice;
    int64_t amount;
    const char* paid_on;
    const char* want;
  };
  // The first row has both inputs wrong and shows that the amount is checked before the date.
  // 2024-02-29 is a real leap day, 2024-02-30 is not.
  const Case cases[] = {
      // The input is checked before the invoice is even looked for.
      {"zero amount and bad date", missing, 0, "2024-02-30", "validation failed: amountCents must be positive"},
      {"negative amount", missing, -5, "2025-03-03", "validation failed: amountCents must be positive"},
      {"no such day", missing, 5, "2024-02-30", "validation failed: paidOn must be a date"},
      {"empty date", missing, 5, "", "validation failed: paidOn must be a date"},
      {"not a date", missing, 5, "03.03.2025", "validation failed: paidOn must be a date"},
      {"missing invoice", missing, 5, "2025-03-03", "not found"},
      {"open invoice", open, 5, "2025-03-03", "conflict"},
      {"canceled invoice", canceled, 5, "2025-03-03", "conflict"},
      {"issued", issued, 5, "2024-02-29", "ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Outcome(svc().AddPayment(ctx_, c.invoice, c.amount, c.paid_on)), c.want) << c.name;
  }
  EXPECT_EQ(Payments(issued), "5@2024-02-29");
  EXPECT_EQ(Payments(missing), "not found");

  // A payment of another invoice, or none, is not found; deleting a payment
  // needs no particular status.
  const std::string other = Issued();
  auto foreign = svc().AddPayment(ctx_, other, 100, "2025-03-03");
  ASSERT_TRUE(foreign.ok());
  // The payment exists, but under another invoice: the invoice and payment ids must belong
  // together.
  EXPECT_EQ(Outcome(svc().DeletePayment(ctx_, issued, foreign->ID)), "not found");
  EXPECT_EQ(Outcome(svc().DeletePayment(ctx_, issued, ids::New())), "not found");
  EXPECT_EQ(Outcome(svc().DeletePayment(ctx_, missing, foreign->ID)), "not found");
  ASSERT_EQ(*iq().CancelInvoice(ctx_, {.ID = other, .UpdatedAt = At(5)}), 1);
  EXPECT_EQ(Outcome(svc().DeletePayment(ctx_, other, foreign->ID)), "ok");
  // Deleting the payment leaves a canceled invoice canceled; it does not fall back to "issued".
  EXPECT_EQ(Status(other), "canceled");
}

TEST_F(PaymentsDB, BankTransactions) {
  // Without skonto the full 10000 is owed whatever the payment dates are.
  const std::string inv = Issued(10000, 0);
  const std::string hand = svc().AddPayment(ctx_, inv, 2000, "2025-03-03")->ID;

  // The payment is dated on the value date, else the booking date.
  const std::string valued = Credit(3000, Day(2025, 3, 10), Day(2025, 3, 8));
  const std::string booked = Credit(5000, Day(2025, 3, 11));
  // 2000 by hand and 3000 matched leave 5000 open, which the next match covers exactly.
  EXPECT_EQ(Outcome(svc().MatchBankTransaction(ctx_, valued, inv)), "ok");
  EXPECT_EQ(State(valued), "matched true");
  EXPECT_EQ(Status(inv), "issued");
  EXPECT_EQ(Outcome(svc().MatchBankTransaction(ctx_, booked, inv)), "ok");
  EXPECT_EQ(Status(inv), "paid");
  EXPECT_EQ(Payments(inv), "2000@2025-03-03 3000@2025-03-08* 5000@2025-03-11*");

  // The payment a match created belongs to its transaction.
  const std::string matched_payment =
      Scalar("SELECT id FROM invoice_payment WHERE bank_transaction_id = '" + booked + "'");
  Error owned = svc().DeletePayment(ctx_, inv, matched_payment);
  EXPECT_EQ(Outcome(owned), "conflict: a matched bank transaction owns this payment; reset the transaction instead");
  EXPECT_TRUE(Is(owned, errors::ErrConflict));

  // A reset deletes only that payment and derives the status again.
  EXPECT_EQ(Outcome(svc().ResetBankTransaction(ctx_, booked)), "ok");
  EXPECT_EQ(State(booked), "open false");
  EXPECT_EQ(Payments(inv), "2000@2025-03-03 3000@2025-03-08*");
  EXPECT_EQ(Status(inv), "issued");
  // A payment entered by hand has no owning transaction and can be deleted directly. That leaves
  // 3000 paid and 7000 open for the cases below.
  EXPECT_EQ(Outcome(svc().DeletePayment(ctx_, inv, hand)), "ok");
  EXPECT_EQ(Payments(inv), "3000@2025-03-08*");

  const std::string debit = Credit(-3000, Day(2025, 3, 12));
  const std::string incoming = Issued(10000, 0, "incoming");
  // One cent more than the open 7000.
  const std::string too_much = Credit(7001, Day(2025, 3, 12));
  const std::string dismissed = Credit(100, Day(2025, 3, 12));
  EXPECT_EQ(Outcome(svc().DismissBankTransaction(ctx_, dismissed)), "ok");
  EXPECT_EQ(State(dismissed), "dismissed false");
  const std::string fresh = Credit(100, Day(2025, 3, 12));

  struct Case {
    const char* name;
    // Holds the call back until the loop runs it; the lambdas capture the test's locals by
    // reference.
    std::function<Error()> op;
    const char* want;
  };
  const InvoiceService s = svc();
  // Each operation is refused, so no row disturbs the next. The transaction in "booked" was reset
  // above and is open again, so its refusals come from the invoice it is matched onto.
  const Case cases[] = {
      {"match a debit", [&] { return s.MatchBankTransaction(ctx_, debit, inv); },
       "validation failed: only a credit can be matched"},
      {"match onto incoming", [&] { return s.MatchBankTransaction(ctx_, booked, incoming); },
       "validation failed: only an outgoing invoice can be matched"},
      {"match beyond the open amount", [&] { return s.MatchBankTransaction(ctx_, too_much, inv); },
       "validation failed: payment exceeds the open amount of this invoice"},
      {"match a dismissed one", [&] { return s.MatchBankTransaction(ctx_, dismissed, inv); }, "conflict"},
      {"match a matched one", [&] { return s.MatchBankTransaction(ctx_, valued, inv); }, "conflict"},
      {"match onto a missing invoice", [&] { return s.MatchBankTransaction(ctx_, booked, ids::New()); }, "not found"},
      {"match a missing transaction", [&] { return s.MatchBankTransaction(ctx_, ids::New(), inv); }, "not found"},
      {"dismiss a matched one", [&] { return s.DismissBankTransaction(ctx_, valued); }, "conflict"},
      {"dismiss a dismissed one", [&] { return s.DismissBankTransaction(ctx_, dismissed); }, "conflict"},
      {"reset an open one", [&] { return s.ResetBankTransaction(ctx_, fresh); }, "conflict"},
      {"reset a missing one", [&] { return s.ResetBankTransaction(ctx_, ids::New()); }, "not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(Outcome(c.op()), c.want) << c.name;
  // Failed matches left their transactions open and no payment behind.
  EXPECT_EQ(State(too_much), "open false");
  EXPECT_EQ(State(booked), "open false");
  EXPECT_EQ(Payments(inv), "3000@2025-03-08*");
  EXPECT_EQ(Payments(incoming), "");

  // A dismissal is undone without touching any invoice.
  EXPECT_EQ(Outcome(svc().ResetBankTransaction(ctx_, dismissed)), "ok");
  EXPECT_EQ(State(dismissed), "open false");
  // Once open again, the transaction can be matched like a new one; having no value date, its
  // payment takes the booking date.
  EXPECT_EQ(Outcome(svc().MatchBankTransaction(ctx_, dismissed, inv)), "ok");
  EXPECT_EQ(Payments(inv), "3000@2025-03-08* 100@2025-03-12*");
}

}  // namespace
}  // namespace daze::invoicestore
