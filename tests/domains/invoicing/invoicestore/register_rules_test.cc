// The register's rules against figures written out by hand from them, one
// invoice at a time, in the sums the writes keep and in the named
// SummarizeInvoices alike (both call the same rule functions, so only
// written-out figures catch a wrong rule):
//   amount  payable plus the discount when it is positive; nothing while
//           canceled;
//   open    of an issued invoice: payable less its payments, plus the
//           positive discount once issue date + discount days lies before
//           today;
//   overdue issued and due before today;
//   partly paid  issued with payments above nothing.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "data/dbx/tx.h"
#include "domains/invoicing/invoicestore/invoice.h"
#include "domains/invoicing/invoicestore/sql/queries.h"
#include "testlib/dbtest.h"

namespace daze::invoicestore::rules {
namespace {

using namespace std::chrono;
using Opt = std::optional<std::string>;

const Context kCtx = Context::Background();

// One invoice: by default an outgoing issued invoice of 2025-06-01, due
// 2025-06-15, payable 100.00 with a discount of 3.00 for 10 days (its
// deadline 2025-06-11: it counts into the open amount from 06-12), unpaid.
struct Invoice {
  const char* status = "issued";
  const char* direction = "outgoing";
  Opt issue_date = "2025-06-01";
  Opt due_date = "2025-06-15";
  bool totals = true;
  int64_t payable = 10000;
  int64_t skonto = 300;
  int64_t skonto_days = 10;
  std::vector<int64_t> payments;
};

struct Case {
  const char* name;
  Invoice invoice;
  int today;  // the day of June 2025
  // "count amount open" of the register, of its overdue and of its partly
  // paid invoices.
  const char* all;
  const char* overdue;
  const char* partly_paid;
};

// clang-format off
const Case kCases[] = {
    {"issued, its discount not yet counted", {}, 5, "1 10300 10000", "0 0 0", "0 0 0"},
    {"the day before the discount's deadline", {}, 10, "1 10300 10000", "0 0 0", "0 0 0"},
    {"on the discount's deadline", {}, 11, "1 10300 10000", "0 0 0", "0 0 0"},
    {"the day after the discount's deadline", {}, 12, "1 10300 10300", "0 0 0", "0 0 0"},
    {"the day before the due date", {}, 14, "1 10300 10300", "0 0 0", "0 0 0"},
    {"on the due date", {}, 15, "1 10300 10300", "0 0 0", "0 0 0"},
    {"the day after the due date", {}, 16, "1 10300 10300", "1 10300 10300", "0 0 0"},
    {"overdue before its discount's deadline", {.skonto_days = 20}, 16, "1 10300 10000", "1 10300 10000", "0 0 0"},
    {"overdue after its discount's later deadline", {.skonto_days = 20}, 22,
     "1 10300 10300", "1 10300 10300", "0 0 0"},
    {"partly paid by two payments", {.payments = {2500, 1500}}, 5, "1 10300 6000", "0 0 0", "1 10300 6000"},
    {"partly paid, overdue, its discount lost", {.payments = {2500, 1500}}, 16,
     "1 10300 6300", "1 10300 6300", "1 10300 6300"},
    {"paid in full and still issued", {.payments = {10000}}, 5, "1 10300 0", "0 0 0", "1 10300 0"},
    {"paid more than owed", {.payments = {9000, 3000}}, 5, "1 10300 -2000", "0 0 0", "1 10300 -2000"},
    {"paid", {.status = "paid", .payments = {10000}}, 16, "1 10300 0", "0 0 0", "0 0 0"},
    {"canceled with a payment", {.status = "canceled", .payments = {2000}}, 16, "1 0 0", "0 0 0", "0 0 0"},
    {"open, without dates", {.status = "open", .issue_date = std::nullopt, .due_date = std::nullopt}, 16,
     "1 10300 0", "0 0 0", "0 0 0"},
    {"incoming, overdue and partly paid", {.direction = "incoming", .payments = {1000}}, 16,
     "1 10300 9300", "1 10300 9300", "1 10300 9300"},
    {"a negative discount counts nowhere", {.skonto = -300}, 16, "1 10000 10000", "1 10000 10000", "0 0 0"},
    {"no due date: never overdue", {.due_date = std::nullopt}, 16, "1 10300 10300", "0 0 0", "0 0 0"},
    {"no issue date: the discount never counts", {.issue_date = std::nullopt}, 16,
     "1 10300 10000", "1 10300 10000", "0 0 0"},
    {"a discount of no days counts from the day after the issue", {.skonto_days = 0}, 2,
     "1 10300 10300", "0 0 0", "0 0 0"},
    {"no totals, a payment", {.totals = false, .payments = {500}}, 16, "1 0 -500", "1 0 -500", "1 0 -500"},
};
// clang-format on

class RegisterRules : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fresh = dbtest::MigratedWithPool();
    ASSERT_TRUE(fresh.ok()) << fresh.error().message();
    db_ = std::move(*fresh);
    exec("INSERT INTO project (id, number, name, created_at, updated_at) "
         "VALUES (md5('p')::uuid, 'P-1', 'Eins', now(), now())");
    project_ = value("SELECT md5('p')::uuid::text");
  }

  void exec(const std::string& script) {
    Error e = dbx::InTx(kCtx, *db_.pool, {.name = "register.rules.test"},
                        [&](dbx::Tx& tx) -> Error { return tx.ExecScript(kCtx, script); });
    ASSERT_FALSE(e) << e.message() << "\n" << script;
  }
  std::string value(const std::string& sql) {
    auto rows = db_.pool->Query(kCtx, sql);
    if (!rows.ok() || !rows->Next()) return "";
    return std::string(rows->Value(0));
  }

  // Writes the invoice as writers do, with the triggers on.
  void write(const Invoice& in) {
    auto date = [](const Opt& d) { return d ? "date '" + *d + "'" : std::string("NULL"); };
    std::string sql = fmt::format(
        "INSERT INTO invoice (id, status, direction, project_id, issue_date, due_date, created_at, updated_at) "
        "VALUES (md5('i')::uuid, '{}', '{}', md5('p')::uuid, {}, {}, now(), now());",
        in.status, in.direction, date(in.issue_date), date(in.due_date));
    if (in.totals) {
      sql += fmt::format(
          "INSERT INTO invoice_totals (invoice_id, net_cents, skonto_days, skonto_cents, payable_cents, created_at, "
          "updated_at) VALUES (md5('i')::uuid, {}, {}, {}, {}, now(), now());",
          in.payable, in.skonto_days, in.skonto, in.payable);
    }
    for (size_t k = 0; k < in.payments.size(); ++k) {
      sql += fmt::format(
          "INSERT INTO invoice_payment (id, invoice_id, amount_cents, paid_on, created_at) "
          "VALUES (md5('y{}')::uuid, md5('i')::uuid, {}, date '2025-06-01', now());",
          k, in.payments[k]);
    }
    exec(sql);
  }

  // "count amount open" of the kept sums and of the named statement for the
  // filter: the same text, or both of them.
  std::string sums(SysTime today, const Opt& direction, const Opt& status, bool of_project) {
    const sql::Queries q(*db_.pool);
    auto text = [](const auto& r) -> std::string {
      if (!r.ok()) return "error: " + r.error().message();
      return fmt::format("{} {} {}", r->Total, r->AmountCents, r->OpenCents);
    };
    const Opt project = of_project ? Opt(project_) : Opt();
    const std::string kept =
        of_project ? text(q.SumKeptInvoiceRegisterOfProjects(kCtx, {.Today = today,
                                                                    .ViewerSeesAll = true,
                                                                    .Direction = direction,
                                                                    .ProjectID = project,
                                                                    .Status = status}))
                   : text(invoicestore::sumKeptInvoices(kCtx, *db_.pool, today, direction, status));
    const std::string named = text(q.SummarizeInvoices(
        kCtx, {.Today = today, .ViewerSeesAll = true, .Direction = direction, .ProjectID = project, .Status = status}));
    return kept == named ? kept : "kept " + kept + ", named " + named;
  }

  dbtest::PooledDatabase db_;
  std::string project_;
};

TEST_F(RegisterRules, EachRuleGivesTheFiguresWrittenOut) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    write(c.invoice);
    const SysTime today = SysTime(sys_days(year(2025) / June / c.today));
    const std::string stored = c.invoice.status;
    const std::string other_status = stored == "open" ? "issued" : "open";
    const std::string other_direction = std::string(c.invoice.direction) == "outgoing" ? "incoming" : "outgoing";
    for (bool of_project : {false, true}) {
      SCOPED_TRACE(of_project ? "of the project" : "of the register");
      EXPECT_EQ(sums(today, Opt(), Opt(), of_project), c.all);
      EXPECT_EQ(sums(today, Opt(), stored, of_project), c.all);
      EXPECT_EQ(sums(today, c.invoice.direction, Opt(), of_project), c.all);
      EXPECT_EQ(sums(today, Opt(), "overdue", of_project), c.overdue);
      EXPECT_EQ(sums(today, c.invoice.direction, "overdue", of_project), c.overdue);
      EXPECT_EQ(sums(today, Opt(), "partlyPaid", of_project), c.partly_paid);
      EXPECT_EQ(sums(today, c.invoice.direction, "partlyPaid", of_project), c.partly_paid);
      EXPECT_EQ(sums(today, Opt(), other_status, of_project), "0 0 0");
      EXPECT_EQ(sums(today, other_direction, Opt(), of_project), "0 0 0");
      EXPECT_EQ(sums(today, other_direction, "overdue", of_project), "0 0 0");
    }
    // Removed with its totals and payments, it counts nowhere.
    exec("DELETE FROM invoice WHERE id = md5('i')::uuid");
    for (const Opt& status : {Opt(), Opt(stored), Opt("overdue"), Opt("partlyPaid")}) {
      EXPECT_EQ(sums(today, Opt(), status, false), "0 0 0") << "removed, status " << status.value_or("-");
    }
  }
}

}  // namespace
}  // namespace daze::invoicestore::rules
