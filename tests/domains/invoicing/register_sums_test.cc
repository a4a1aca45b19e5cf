// The invoice register's kept sums over HTTP on the real chain: they equal
// the sums counted from the rows (the register's search path counts them so)
// after writers of one invoice raced each other, and a register narrowed to
// a project shows that project's sums; a correction that takes over the
// payments of the invoice it corrects leaves every kept sum as the named
// statement counts it; the deletion and the cancellation of an invoice
// racing other writers of it answer cleanly and leave it whole.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../../frame/api.h"
#include "domains/invoicing/invoicestore/invoice.h"
#include "domains/invoicing/kept_sums.h"

namespace daze::frame::test {
namespace {

std::string Str(const json::Value& v) { return std::string(v.string_or("")); }

class RegisterSums : public APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    if (HasFatalFailure()) return;
    InvoicingOn();
    if (HasFatalFailure()) return;
    project = NewProject("Halle");
    Answer c = Call("POST", "/v1/companies", R"({"addressee":{"name":"Kunde GmbH"}})");
    ASSERT_EQ(c.status, 201) << c.detail();
    company = Str(c.body.Get("id"));
  }

  // An outgoing invoice of the project to the company with one line of
  // `cents` without VAT, subject "Rohbau"; `billing` is the body's "billing"
  // member.
  std::string Body(int64_t cents, const std::string& of_project = "", const std::string& billing = "{}") const {
    return R"({"meta":{"language":"de","issueDate":"2025-03-01","projectId":")" +
           (of_project.empty() ? project : of_project) + R"("},"party":{"recipient":{"companyId":")" + company +
           R"("}},"content":{"subject":"Rohbau"},"terms":{},"billing":)" + billing +
           R"(,"lines":[{"sortOrder":0,"body":"Mauerwerk","amountCents":)" + std::to_string(cents) +
           R"(,"vatBp":0}]})";
  }
  std::string Created(const std::string& body) {
    Answer a = Call("POST", "/v1/invoices", body);
    EXPECT_EQ(a.status, 201) << a.detail();
    return Str(a.body.Get("id"));
  }
  Answer Issue(const std::string& id) { return Call("POST", "/v1/invoices/" + id + "/issue"); }
  std::string Issued(const std::string& body) {
    const std::string id = Created(body);
    EXPECT_EQ(Issue(id).brief(), "200");
    return id;
  }
  Answer Pay(const std::string& id, int64_t cents) {
    return Call("POST", "/v1/invoices/" + id + "/payments",
                R"({"amountCents":)" + std::to_string(cents) + R"(,"paidOn":"2025-03-05"})");
  }
  // A credit of the firm's account, stored through the ingest; its id.
  std::string Credit(int64_t cents) {
    const std::string bank_id = ids::New();
    Answer a = Call("POST", "/v1/bank/transactions",
                    R"({"items":[{"iban":"AT611904300234573201","bookedOn":"2025-03-05","amountCents":)" +
                        std::to_string(cents) + R"(,"currency":"EUR","bankTxId":")" + bank_id + R"("}]})");
    EXPECT_EQ(a.status, 200) << a.detail();
    return Scalar("SELECT id FROM bank_transaction WHERE bank_tx_id = '" + bank_id + "'");
  }

  // "<total> <amountCents> <openCents>" of the register's page for the query.
  std::string Sums(const std::string& query) {
    Answer a = Call("GET", "/v1/invoices?limit=1&" + query);
    if (a.status != 200) return a.brief();
    return std::to_string(a.body.Get("total").as_int64().value_or(-1)) + " " +
           std::to_string(a.body.Get("amountCents").as_int64().value_or(-1)) + " " +
           std::to_string(a.body.Get("openCents").as_int64().value_or(-1));
  }
  // The kept sums of the query against those the rows give (the same query
  // with a search that every invoice here matches): "" when they agree.
  std::string Drift(const std::string& query) {
    const std::string kept = Sums(query), counted = Sums(query + "&q=%25");
    return kept == counted ? "" : query + ": kept " + kept + ", counted " + counted;
  }

  // Runs `a` and `b` on two threads let go at one moment.
  static void Together(const std::function<void()>& a, const std::function<void()>& b) {
    std::atomic<int> ready{0};
    auto run = [&](const std::function<void()>& f) {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      f();
    };
    std::thread first(run, a), second(run, b);
    first.join();
    second.join();
  }

  std::string project;
  std::string company;
};

// An issued invoice of 10000 with a credit of 4000 matched to it; at one
// moment the bank transaction is reset while the rest is paid (or the invoice
// cancelled). Whichever commits first, the register's kept sums stay those
// of its rows.
TEST_F(RegisterSums, KeptSumsStayExactWhenABankResetRacesAPaymentOrACancel) {
  constexpr int kRounds = 12;  // of each kind
  for (const std::string other : {"pay", "cancel"}) {
    for (int round = 0; round < kRounds; ++round) {
      const std::string id = Issued(Body(10000));
      const std::string credit = Credit(4000);
      ASSERT_EQ(Call("POST", "/v1/bank/transactions/" + credit + "/match", R"({"invoiceId":")" + id + R"("})").brief(),
                "200");
      Answer reset, second;
      Together([&] { reset = Call("POST", "/v1/bank/transactions/" + credit + "/reset"); },
               [&] { second = other == "pay" ? Pay(id, 6000) : Call("POST", "/v1/invoices/" + id + "/cancel"); });
      EXPECT_EQ(reset.brief(), "200") << other << " round " << round;
      EXPECT_EQ(second.status, other == "pay" ? 201 : 200) << other << " round " << round << ": " << second.brief();
      std::string drift;
      for (const char* query : {"direction=outgoing&status=issued", "direction=outgoing&status=paid",
                                "direction=outgoing&status=canceled", "direction=outgoing"}) {
        if (drift.empty()) drift = Drift(query);
      }
      // A drift stays: the first round that shows it is enough.
      ASSERT_EQ(drift, "") << other << " round " << round;
    }
  }
}

// A register narrowed to a project (and a direction or status) shows the
// sums of that project's invoices, not those of the firm.
TEST_F(RegisterSums, AProjectsRegisterShowsThatProjectsSums) {
  const std::string other = NewProject("Schule");
  const std::string paid = Issued(Body(10000));
  ASSERT_EQ(Pay(paid, 2500).status, 201);
  Created(Body(5000));
  Issued(Body(7000, other));
  Created(Body(300, other));

  struct Case {
    std::string query;
    const char* want;
  };
  const Case cases[] = {
      {"", "4 22300 14500"},
      {"projectId=" + project, "2 15000 7500"},
      {"projectId=" + project + "&status=issued", "1 10000 7500"},
      {"projectId=" + project + "&direction=outgoing&status=open", "1 5000 0"},
      {"projectId=" + other, "2 7300 7000"},
      {"projectId=" + other + "&direction=outgoing&status=issued", "1 7000 7000"},
      {"projectId=" + ids::New(), "0 0 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Sums(c.query), c.want) << c.query;
}

// An issued invoice with K manual payments (K = 0 to 3, and two that cover
// the correction) corrected: the correction's issue cancels it and moves all
// of its payments to the correction in one statement, then settles the
// correction. Every sum the writes keep stays what the named statement
// counts: the correction partly paid by all K payments, or paid.
TEST_F(RegisterSums, ACorrectionTakesOverEveryPaymentOfTheInvoiceItCorrects) {
  using namespace std::chrono;
  const std::vector<SysTime> days = {
      SysTime(sys_days(year(2025) / March / 1)), SysTime(sys_days(year(2025) / March / 16)),
      SysTime(sys_days(year(2025) / April / 1)), invoicestore::InvoiceService::RegisterToday()};
  struct Case {
    int payments;
    int64_t cents;       // each
    const char* status;  // of the correction
  };
  const Case cases[] = {{0, 0, "issued"}, {1, 1000, "issued"}, {2, 1000, "issued"}, {3, 1000, "issued"},
                        {2, 45000, "paid"}};
  for (const Case& c : cases) {
    const std::string where = std::to_string(c.payments) + " payments of " + std::to_string(c.cents);
    const std::string corrected = Issued(Body(100000));
    for (int i = 0; i < c.payments; ++i) ASSERT_EQ(Pay(corrected, c.cents).status, 201) << where;
    const std::string correction = Created(Body(80000, "", R"({"correctsInvoiceId":")" + corrected + R"("})"));
    ASSERT_EQ(Issue(correction).brief(), "200") << where;
    EXPECT_EQ(Scalar("SELECT status FROM invoice WHERE id = '" + corrected + "'"), "canceled") << where;
    EXPECT_EQ(Scalar("SELECT status || ' ' || (SELECT count(*) FROM invoice_payment WHERE invoice_id = i.id) "
                     "FROM invoice i WHERE id = '" + correction + "'"),
              std::string(c.status) + " " + std::to_string(c.payments))
        << where;
    // A drift stays: the first case that shows it is enough.
    ASSERT_EQ(invoicing::testing::KeptSumsDrift(Context::Background(), *pool_, days), "") << where;
  }
}

// A draft deleted while it is issued: either the deletion comes first and
// the issue finds nothing, or the issue does and the deletion is refused as
// one of an issued document. Nothing deadlocks, and the invoice is either
// gone or issued with its number.
TEST_F(RegisterSums, ADeletionRacingAnIssueAnswersCleanly) {
  constexpr int kRounds = 20;
  int deleted = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string id = Created(Body(1000 + round));
    Answer del, issued;
    Together([&] { del = Call("DELETE", "/v1/invoices/" + id); }, [&] { issued = Issue(id); });
    const std::string state = Scalar("SELECT CASE WHEN deleted_at IS NOT NULL THEN 'deleted' ELSE status || "
                                     "CASE WHEN number IS NULL THEN ' without number' ELSE '' END END "
                                     "FROM invoice WHERE id = '" + id + "'");
    if (del.status == 204) {
      ++deleted;
      EXPECT_EQ(issued.brief(), "404 resource not found") << "round " << round;
      EXPECT_EQ(state, "deleted") << "round " << round;
    } else {
      EXPECT_EQ(del.brief(), "409 document is immutable") << "round " << round;
      EXPECT_EQ(issued.brief(), "200") << "round " << round;
      EXPECT_EQ(state, "issued") << "round " << round;
    }
  }
  EXPECT_EQ(Drift("direction=outgoing"), "");
  (void)deleted;
}

// An issued invoice cancelled while it is paid in full, while a bank credit
// is matched to it, while it is cancelled a second time, or while the next
// invoice of its billing chain is issued: each answer is one of the clean
// outcomes of the order the writers took, and the invoices end in the state
// that order gives, their sums counted once.
TEST_F(RegisterSums, ACancelRacingOtherWritersAnswersCleanly) {
  constexpr int kRounds = 8;  // of each kind
  for (const std::string other : {"pay", "match", "cancel", "successor"}) {
    for (int round = 0; round < kRounds; ++round) {
      const bool chain = other == "successor";
      const std::string id = Issued(Body(10000, "", chain ? R"({"mode":"partial"})" : "{}"));
      const std::string credit = other == "match" ? Credit(10000) : "";
      const std::string next =
          chain ? Created(Body(20000, "", R"({"mode":"final","predecessorInvoiceId":")" + id + R"("})")) : "";
      Answer cancel, second;
      Together([&] { cancel = Call("POST", "/v1/invoices/" + id + "/cancel"); },
               [&] {
                 if (other == "pay") {
                   second = Pay(id, 10000);
                 } else if (other == "match") {
                   second = Call("POST", "/v1/bank/transactions/" + credit + "/match",
                                 R"({"invoiceId":")" + id + R"("})");
                 } else if (other == "cancel") {
                   second = Call("POST", "/v1/invoices/" + id + "/cancel");
                 } else {
                   second = Issue(next);
                 }
               });
      const std::string where = other + " round " + std::to_string(round);
      const std::string status = Scalar("SELECT status FROM invoice WHERE id = '" + id + "'");
      const std::string payments = Scalar("SELECT count(*) FROM invoice_payment WHERE invoice_id = '" + id + "'");
      const bool second_ok = second.status == 200 || second.status == 201;
      if (other == "cancel") {
        // One of the two cancels, the other finds it no longer outstanding.
        EXPECT_NE(cancel.status == 200, second.status == 200) << where << ": " << cancel.brief() << " / " << second.brief();
        for (const Answer* a : {&cancel, &second}) {
          if (a->status != 200) {
            EXPECT_EQ(a->status, 409) << where << ": " << a->brief();
          }
        }
        EXPECT_EQ(status, "canceled") << where;
      } else if (chain) {
        const std::string successor = Scalar("SELECT status || ' ' || coalesce(predecessor_invoice_id::text, '-') "
                                             "FROM invoice WHERE id = '" + next + "'");
        if (cancel.status == 200) {
          // The cancel came first and took the next invoice out of the
          // chain: its issue, begun with it there, is refused, or issues
          // it as it stands now, outside the chain.
          EXPECT_EQ(status, "canceled") << where;
          EXPECT_EQ(successor, second.status == 200 ? "issued -" : "open -") << where << ": " << second.brief();
          if (second.status != 200) {
            EXPECT_EQ(second.brief(), "409 operation conflicts with current state") << where;
          }
        } else {
          // The issue came first: an invoice with an issued successor is
          // not cancelled.
          EXPECT_EQ(cancel.brief(), "409 a later invoice in this billing chain is already issued") << where;
          EXPECT_EQ(second.brief(), "200") << where;
          EXPECT_EQ(status, "issued") << where;
          EXPECT_EQ(successor, "issued " + id) << where;
        }
      } else if (cancel.status == 200) {
        // The cancel came first: the payment found no invoice to pay.
        EXPECT_EQ(second.status, 409) << where << ": " << second.brief();
        EXPECT_EQ(status, "canceled") << where;
        EXPECT_EQ(payments, "0") << where;
      } else {
        // The payment came first: the paid invoice is not outstanding.
        EXPECT_EQ(cancel.status, 409) << where << ": " << cancel.brief();
        EXPECT_TRUE(second_ok) << where << ": " << second.brief();
        EXPECT_EQ(status, "paid") << where;
        EXPECT_EQ(payments, "1") << where;
      }
      if (other == "match") {
        EXPECT_EQ(Scalar("SELECT state FROM bank_transaction WHERE id = '" + credit + "'"),
                  second_ok ? "matched" : "open")
            << where;
      }
    }
  }
  for (const char* query : {"direction=outgoing&status=issued", "direction=outgoing&status=paid",
                            "direction=outgoing&status=canceled", "direction=outgoing"}) {
    EXPECT_EQ(Drift(query), "");
  }
}

}  // namespace
}  // namespace daze::frame::test
