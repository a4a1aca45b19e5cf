// The lists' kept totals and the invoice register's kept sums against a
// direct count over the tables (and the register's own statement) after
// every kind of write, a load with the triggers off and its rebuild, and the
// fold; two writers never wait on each other for them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "data/dbx/dbx.h"
#include "data/dbx/tx.h"
#include "data/tally/tally.h"
#include "domains/invoicing/kept_sums.h"
#include "testlib/dbtest.h"

namespace daze::tally {
namespace {

using namespace std::chrono;

const Context kCtx = Context::Background();

// Two companies with contacts (one staff person without a company), a
// project, a series with a protocol, two employees with recorded days and
// invoices of both directions: open, issued with a discount, paid in part.
constexpr std::string_view kBase =
    "INSERT INTO addressee (id, name, created_at, updated_at) "
    "SELECT md5('e' || i)::uuid, 'Firma ' || i, now(), now() FROM generate_series(1, 3) i;"
    "INSERT INTO company (id, addressee_id, created_at, updated_at) "
    "SELECT md5('c' || i)::uuid, md5('e' || i)::uuid, now(), now() FROM generate_series(1, 3) i;"
    "INSERT INTO contact (id, company_id, last_name, created_at, updated_at) "
    "SELECT md5('k' || i)::uuid, md5('c' || (1 + i % 2))::uuid, 'K ' || i, now(), now() "
    "FROM generate_series(1, 5) i;"
    "INSERT INTO contact (id, last_name, created_at, updated_at) "
    "SELECT md5('m' || i)::uuid, 'M ' || i, now(), now() FROM generate_series(1, 2) i;"
    "INSERT INTO employee (id, contact_id, created_at, updated_at) "
    "SELECT md5('w' || i)::uuid, md5('m' || i)::uuid, now(), now() FROM generate_series(1, 2) i;"
    "INSERT INTO time_day (id, employee_id, day, created_at, updated_at) "
    "SELECT md5('t' || i)::uuid, md5('w' || (1 + i % 2))::uuid, date '2025-06-01' - i, now(), now() "
    "FROM generate_series(1, 5) i;"
    "INSERT INTO project (id, number, name, created_at, updated_at) "
    "SELECT md5('p' || i)::uuid, 'P-' || i, 'Projekt ' || i, now(), now() FROM generate_series(1, 2) i;"
    "UPDATE project SET manager_id = md5('w1')::uuid WHERE id = md5('p1')::uuid;"
    "INSERT INTO protocol_series (id, project_id, title, created_at, updated_at) "
    "VALUES (md5('s1')::uuid, md5('p1')::uuid, 'Baubesprechung', now(), now());"
    "INSERT INTO document (id, doc_type, subject, created_at, updated_at) "
    "SELECT md5('q' || i)::uuid, 'protocol', 'B ' || i, now(), now() FROM generate_series(1, 2) i;"
    "INSERT INTO protocol (id, document_id, series_id, sequence_no, created_at, updated_at) "
    "SELECT md5('r' || i)::uuid, md5('q' || i)::uuid, md5('s1')::uuid, i, now(), now() FROM generate_series(1, 2) i;"
    "INSERT INTO document (id, doc_type, subject, created_at, updated_at) "
    "SELECT md5('d' || i)::uuid, 'invoice', 'L ' || i, now(), now() FROM generate_series(1, 6) i;"
    "INSERT INTO invoice (id, document_id, status, direction, project_id, issue_date, due_date, created_at, "
    "  updated_at) "
    "SELECT md5('i' || i)::uuid, md5('d' || i)::uuid, CASE WHEN i % 2 = 0 THEN 'issued' ELSE 'open' END, "
    "  CASE WHEN i = 6 THEN 'incoming' ELSE 'outgoing' END, CASE WHEN i = 5 THEN md5('p2')::uuid ELSE md5('p1')::uuid END, "
    "  CASE WHEN i % 2 = 0 THEN date '2025-06-01' + i END, CASE WHEN i % 2 = 0 THEN date '2025-06-10' + 3 * i END, "
    "  now(), now() FROM generate_series(1, 6) i;"
    "INSERT INTO invoice_totals (invoice_id, net_cents, skonto_days, skonto_cents, payable_cents, created_at, "
    "  updated_at) "
    "SELECT md5('i' || i)::uuid, 10000, 10 * i, 300 * i - 600, 11700 + i, now(), now() FROM generate_series(1, 5) i;"
    "INSERT INTO invoice_payment (id, invoice_id, amount_cents, paid_on, created_at) "
    "VALUES (md5('y1')::uuid, md5('i2')::uuid, 5000, date '2025-06-05', now());"
    "INSERT INTO sub_project (id, project_id, sub_no, created_at, updated_at) "
    "VALUES (md5('sp1')::uuid, md5('p1')::uuid, 1, now(), now());"
    "INSERT INTO contractor (id, project_id, name, created_at, updated_at) "
    "VALUES (md5('ct1')::uuid, md5('p2')::uuid, 'Subunternehmer', now(), now());";

class Tally : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fresh = dbtest::MigratedWithPool();
    ASSERT_TRUE(fresh.ok()) << fresh.error().message();
    db_ = std::move(*fresh);
    exec(kBase);
  }

  void exec(std::string_view script) {
    Error e = dbx::InTx(kCtx, *db_.pool, {.name = "tally.test"},
                        [&](dbx::Tx& tx) -> Error { return tx.ExecScript(kCtx, script); });
    ASSERT_FALSE(e) << e.message() << "\n" << script.substr(0, 200);
  }

  int64_t scalar(const std::string& sql) {
    auto rows = db_.pool->Query(kCtx, sql);
    EXPECT_TRUE(rows.ok()) << rows.error().message();
    if (!rows.ok() || !rows->Next()) return -1;
    return std::stoll(std::string(rows->Value(0)));
  }

  // Every kept total and sum equals what the tables say; the register's
  // named answers come from `named` where the rows they read are unchanged.
  void expectExact(const std::string& when, invoicing::testing::NamedSums* named = nullptr) {
    SCOPED_TRACE(when);
    struct Kind {
      std::string_view kind;
      std::string direct;
    };
    const Kind kinds[] = {
        {kCompany, "SELECT count(*) FROM company WHERE deleted_at IS NULL"},
        {kContact,
         "SELECT count(*) FROM contact ct JOIN company co ON co.id = ct.company_id "
         "WHERE ct.deleted_at IS NULL AND co.deleted_at IS NULL"},
        {kProject, "SELECT count(*) FROM project WHERE deleted_at IS NULL"},
        {kProtocol, "SELECT count(*) FROM protocol WHERE deleted_at IS NULL"},
        {kEmployee, "SELECT count(*) FROM employee WHERE deleted_at IS NULL"},
        {kTimeDay, "SELECT count(*) FROM time_day WHERE deleted_at IS NULL"},
    };
    for (const Kind& k : kinds) {
      auto n = Count(kCtx, *db_.pool, k.kind);
      ASSERT_TRUE(n.ok()) << n.error().message();
      EXPECT_EQ(*n, scalar(k.direct)) << k.kind;
    }
    for (const char* employee : {"w1", "w2"}) {
      auto rows = db_.pool->Query(kCtx, fmt::format("SELECT md5('{}')::uuid::text", employee));
      ASSERT_TRUE(rows.ok() && rows->Next());
      const std::string emp(rows->Value(0));
      auto n = CountGroup(kCtx, *db_.pool, kTimeDay, emp);
      ASSERT_TRUE(n.ok()) << n.error().message();
      EXPECT_EQ(*n, scalar("SELECT count(*) FROM time_day WHERE deleted_at IS NULL AND employee_id::text = '" + emp +
                           "'"))
          << employee;
    }
    // The register's sums, of every kind the writes keep, against the
    // named statement, as the days pass the due dates and the discounts'
    // deadlines.
    std::vector<SysTime> days;
    for (int day = 0; day <= 60; day += 5) {
      days.push_back(SysTime(sys_days(year(2025) / June / 1) + std::chrono::days(day)));
    }
    EXPECT_EQ(invoicing::testing::KeptSumsDrift(kCtx, *db_.pool, days, named), "");
  }

  dbtest::PooledDatabase db_;
};

TEST_F(Tally, ExactAfterEveryKindOfWrite) {
  struct Case {
    std::string_view name;
    std::string_view script;
  };
  const Case cases[] = {
      {"insert", ""},
      // What the register's rows hold besides the sums: the party's name,
      // the subject, the number.
      {"parties named and a subject changed",
       "INSERT INTO invoice_party (invoice_id, name, created_at, updated_at) "
       "SELECT md5('i' || i)::uuid, 'Kunde ' || i, now(), now() FROM generate_series(1, 5) i;"
       "UPDATE document SET subject = 'Anders' WHERE id = md5('d1')::uuid"},
      {"party renamed, another moved to an invoice without one, a number changed",
       "UPDATE invoice_party SET name = 'Neu' WHERE invoice_id = md5('i1')::uuid;"
       "UPDATE invoice_party SET invoice_id = md5('i6')::uuid WHERE invoice_id = md5('i5')::uuid;"
       "UPDATE invoice SET number = 'R-9' WHERE id = md5('i3')::uuid"},
      {"party removed", "DELETE FROM invoice_party WHERE invoice_id = md5('i2')::uuid"},
      // Each column of the register's row that moves no sum, alone: the
      // row takes it without the sums' statement.
      {"party and subject recased (the same searched text)",
       "UPDATE invoice_party SET name = upper(name) WHERE invoice_id = md5('i1')::uuid;"
       "UPDATE document SET subject = upper(subject) WHERE id = md5('d3')::uuid"},
      {"number set to itself", "UPDATE invoice SET number = number, notes = 'n' WHERE id = md5('i3')::uuid"},
      {"sub-project given", "UPDATE invoice SET sub_project_id = md5('sp1')::uuid WHERE id = md5('i3')::uuid"},
      {"contractor given", "UPDATE invoice SET contractor_id = md5('ct1')::uuid WHERE id = md5('i5')::uuid"},
      {"created instant moved", "UPDATE invoice SET created_at = created_at - interval '3 days' "
                                "WHERE id = md5('i2')::uuid"},
      {"another document", "UPDATE invoice SET document_id = md5('q2')::uuid WHERE id = md5('i1')::uuid"},
      {"sub-project and contractor taken away",
       "UPDATE invoice SET sub_project_id = NULL, contractor_id = NULL WHERE id IN (md5('i3')::uuid, md5('i5')::uuid)"},
      {"direction changed", "UPDATE invoice SET direction = 'incoming' WHERE id = md5('i3')::uuid"},
      {"direction changed back with a number", "UPDATE invoice SET direction = 'outgoing', number = 'R-3' "
                                               "WHERE id = md5('i3')::uuid"},
      {"status and due date together", "UPDATE invoice SET status = 'issued', issue_date = date '2025-06-02', "
                                       "due_date = date '2025-06-09' WHERE id = md5('i5')::uuid"},
      {"payment to an open invoice", "INSERT INTO invoice_payment (id, invoice_id, amount_cents, paid_on, created_at) "
                                     "VALUES (md5('y3')::uuid, md5('i3')::uuid, 300, date '2025-06-11', now())"},
      {"payment edited to its own amount", "UPDATE invoice_payment SET amount_cents = amount_cents "
                                           "WHERE id = md5('y3')::uuid"},
      {"totals written the same", "UPDATE invoice_totals SET payable_cents = payable_cents "
                                  "WHERE invoice_id = md5('i2')::uuid"},
      {"company soft-deleted with its contacts",
       "UPDATE company SET deleted_at = now() WHERE id = md5('c1')::uuid"},
      {"contact of a deleted company deleted", "UPDATE contact SET deleted_at = now() WHERE id = md5('k2')::uuid"},
      {"company back", "UPDATE company SET deleted_at = NULL WHERE id = md5('c1')::uuid"},
      {"contact moved to another company",
       "UPDATE contact SET company_id = md5('c3')::uuid WHERE id = md5('k1')::uuid"},
      {"contact given to no company", "UPDATE contact SET company_id = NULL WHERE id = md5('k3')::uuid"},
      {"contact soft-deleted", "UPDATE contact SET deleted_at = now() WHERE id = md5('k4')::uuid"},
      {"contact edited", "UPDATE contact SET last_name = 'X' WHERE id = md5('k5')::uuid"},
      {"project and protocol soft-deleted",
       "UPDATE project SET deleted_at = now() WHERE id = md5('p2')::uuid;"
       "UPDATE protocol SET deleted_at = now() WHERE id = md5('r2')::uuid"},
      {"employee soft-deleted", "UPDATE employee SET deleted_at = now() WHERE id = md5('w2')::uuid"},
      {"recorded day soft-deleted and one moved",
       "UPDATE time_day SET deleted_at = now() WHERE id = md5('t1')::uuid;"
       "UPDATE time_day SET employee_id = md5('w1')::uuid WHERE id = md5('t3')::uuid"},
      {"recorded day removed", "DELETE FROM time_day WHERE id = md5('t4')::uuid"},
      {"invoice issued", "UPDATE invoice SET status = 'issued', issue_date = date '2025-06-10' "
                         "WHERE id = md5('i1')::uuid"},
      {"payment", "INSERT INTO invoice_payment (id, invoice_id, amount_cents, paid_on, created_at) "
                  "VALUES (md5('y2')::uuid, md5('i1')::uuid, 700, date '2025-06-11', now())"},
      {"payment changed", "UPDATE invoice_payment SET amount_cents = 900 WHERE id = md5('y2')::uuid"},
      {"payments moved to another invoice",
       "UPDATE invoice_payment SET invoice_id = md5('i4')::uuid WHERE invoice_id = md5('i1')::uuid"},
      {"payment removed", "DELETE FROM invoice_payment WHERE id = md5('y1')::uuid"},
      // Statements that change several payments of one invoice: its paid
      // sum moves by all of them at once.
      {"payments inserted in bulk, three to each invoice",
       "INSERT INTO invoice_payment (id, invoice_id, amount_cents, paid_on, created_at) "
       "SELECT md5('b' || i || '-' || k)::uuid, md5('i' || i)::uuid, 100 * k, date '2025-06-12', now() "
       "FROM generate_series(1, 6) i, generate_series(1, 3) k"},
      {"payments of two invoices swapped in one statement",
       "UPDATE invoice_payment SET invoice_id = CASE WHEN invoice_id = md5('i2')::uuid THEN md5('i4')::uuid "
       "ELSE md5('i2')::uuid END WHERE invoice_id IN (md5('i2')::uuid, md5('i4')::uuid)"},
      {"every payment of an invoice moved to another",
       "UPDATE invoice_payment SET invoice_id = md5('i1')::uuid WHERE invoice_id = md5('i2')::uuid"},
      {"payments of an invoice changed in bulk",
       "UPDATE invoice_payment SET amount_cents = amount_cents + 1 WHERE invoice_id = md5('i1')::uuid"},
      {"some payments of two invoices removed in bulk",
       "DELETE FROM invoice_payment WHERE invoice_id IN (md5('i1')::uuid, md5('i4')::uuid) AND amount_cents < 250"},
      {"every payment of an invoice removed in one statement",
       "DELETE FROM invoice_payment WHERE invoice_id = md5('i1')::uuid"},
      {"totals rewritten with a discount",
       "UPDATE invoice_totals SET payable_cents = 20000, skonto_cents = 400, skonto_days = 7 "
       "WHERE invoice_id = md5('i4')::uuid"},
      {"totals of the incoming invoice written",
       "INSERT INTO invoice_totals (invoice_id, net_cents, skonto_days, skonto_cents, payable_cents, created_at, "
       "updated_at) VALUES (md5('i6')::uuid, 100, 5, 50, 117, now(), now())"},
      {"issue date moved", "UPDATE invoice SET issue_date = date '2025-06-20' WHERE id = md5('i4')::uuid"},
      {"due date moved", "UPDATE invoice SET due_date = date '2025-07-01' WHERE id = md5('i2')::uuid"},
      {"invoice moved to another project", "UPDATE invoice SET project_id = md5('p2')::uuid WHERE id = md5('i4')::uuid"},
      {"invoice edited", "UPDATE invoice SET notes = 'x' WHERE id = md5('i4')::uuid"},
      {"invoice canceled", "UPDATE invoice SET status = 'canceled' WHERE id = md5('i2')::uuid"},
      {"invoice soft-deleted", "UPDATE invoice SET deleted_at = now() WHERE id = md5('i3')::uuid"},
      {"invoice back", "UPDATE invoice SET deleted_at = NULL WHERE id = md5('i3')::uuid"},
      {"totals removed", "DELETE FROM invoice_totals WHERE invoice_id = md5('i5')::uuid"},
      {"invoice removed with its totals and payments", "DELETE FROM invoice WHERE id = md5('i4')::uuid"},
      {"company removed with its contacts",
       "DELETE FROM contact WHERE company_id = md5('c2')::uuid;"
       "DELETE FROM company WHERE id = md5('c2')::uuid"},
  };
  // The named statement is asked again only once a write has changed the
  // rows it reads: not after a fold, which writes the kept sums alone, nor
  // after the writes to the other lists.
  invoicing::testing::NamedSums named;
  for (const Case& c : cases) {
    if (!c.script.empty()) exec(c.script);
    expectExact(std::string(c.name), &named);
    auto folded = Fold(kCtx, *db_.pool);
    ASSERT_TRUE(folded.ok()) << folded.error().message();
    EXPECT_EQ(scalar("SELECT count(*) FROM list_tally_delta"), 0);
    expectExact(std::string(c.name) + ", folded", &named);
  }
}

// A write that changes none of the columns of an invoice's register row
// writes no version of it (nor any kept sum); one that changes any does.
TEST_F(Tally, TheRegisterRowIsWrittenOnlyWhereItsColumnsChange) {
  struct Case {
    std::string_view name;
    std::string_view script;
    bool writes;
  };
  const Case cases[] = {
      {"every column of the invoice set to itself",
       "UPDATE invoice SET project_id = project_id, direction = direction, status = status, issue_date = issue_date, "
       "due_date = due_date, deleted_at = deleted_at, sub_project_id = sub_project_id, contractor_id = "
       "contractor_id, number = number, created_at = created_at, document_id = document_id, notes = 'x' "
       "WHERE id = md5('i2')::uuid",
       false},
      {"party written with the same name", "INSERT INTO invoice_party (invoice_id, name, created_at, updated_at) "
                                           "VALUES (md5('i2')::uuid, 'Kunde', now(), now()) ON CONFLICT (invoice_id) "
                                           "DO UPDATE SET name = EXCLUDED.name",
       true},
      {"party written again with the same name",
       "UPDATE invoice_party SET name = name, updated_at = now() WHERE invoice_id = md5('i2')::uuid", false},
      {"party recased", "UPDATE invoice_party SET name = 'KUNDE' WHERE invoice_id = md5('i2')::uuid", false},
      {"subject recased", "UPDATE document SET subject = 'l 2' WHERE id = md5('d2')::uuid", false},
      {"totals written the same", "UPDATE invoice_totals SET payable_cents = payable_cents, skonto_cents = "
                                  "skonto_cents, skonto_days = skonto_days WHERE invoice_id = md5('i2')::uuid",
       false},
      {"payment edited to its own amount",
       "UPDATE invoice_payment SET amount_cents = amount_cents WHERE id = md5('y1')::uuid", false},
      {"party renamed", "UPDATE invoice_party SET name = 'Andere' WHERE invoice_id = md5('i2')::uuid", true},
      {"subject changed", "UPDATE document SET subject = 'Anders' WHERE id = md5('d2')::uuid", true},
      {"number changed", "UPDATE invoice SET number = 'R-2' WHERE id = md5('i2')::uuid", true},
      {"sub-project given", "UPDATE invoice SET sub_project_id = md5('sp1')::uuid WHERE id = md5('i2')::uuid", true},
      {"due date moved", "UPDATE invoice SET due_date = due_date + 1 WHERE id = md5('i2')::uuid", true},
      {"totals changed", "UPDATE invoice_totals SET skonto_days = 3 WHERE invoice_id = md5('i2')::uuid", true},
      {"payment", "INSERT INTO invoice_payment (id, invoice_id, amount_cents, paid_on, created_at) "
                  "VALUES (md5('y2')::uuid, md5('i2')::uuid, 10, date '2025-06-11', now())",
       true},
  };
  auto version = [&] {
    auto rows = db_.pool->Query(
        kCtx, "SELECT xmin::text || ' ' || ctid::text FROM invoice_register_row WHERE invoice_id = md5('i2')::uuid");
    EXPECT_TRUE(rows.ok()) << rows.error().message();
    if (!rows.ok() || !rows->Next()) return std::string("none");
    return std::string(rows->Value(0));
  };
  invoicing::testing::NamedSums named;
  for (const Case& c : cases) {
    const std::string before = version();
    const int64_t deltas = scalar("SELECT count(*) FROM list_tally_delta");
    exec(c.script);
    if (c.writes) {
      EXPECT_NE(version(), before) << c.name;
    } else {
      EXPECT_EQ(version(), before) << c.name;
      EXPECT_EQ(scalar("SELECT count(*) FROM list_tally_delta"), deltas) << c.name;
    }
    expectExact(std::string(c.name), &named);
  }
}

// A load with the triggers off (a restore, the benchmarks' loader) keeps no
// totals; the rebuild counts them again.
TEST_F(Tally, RebuildAfterALoadWithTheTriggersOff) {
  Error e = dbx::InTx(kCtx, *db_.pool, {.name = "tally.test"}, [&](dbx::Tx& tx) -> Error {
    DAZE_RETURN_IF_ERROR(tx.ExecScript(kCtx, "SET LOCAL session_replication_role = replica"));
    DAZE_RETURN_IF_ERROR(tx.ExecScript(
        kCtx,
        "INSERT INTO company (id, addressee_id, created_at, updated_at) "
        "VALUES (md5('c9')::uuid, md5('e1')::uuid, now(), now());"
        "UPDATE invoice SET status = 'canceled' WHERE id = md5('i2')::uuid;"
        "UPDATE time_day SET deleted_at = now() WHERE id = md5('t2')::uuid"));
    auto stale = Count(kCtx, tx, kCompany);
    if (!stale.ok()) return stale.error();
    EXPECT_EQ(*stale, 3);
    return Rebuild(kCtx, tx);
  });
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(scalar("SELECT count(*) FROM list_tally_delta"), 0);
  expectExact("rebuilt");
}

// Two writers, each with its transaction open while the other writes and
// commits, and a fold meanwhile: none waits for another (a wait would run
// into the lock timeout), and every write counts.
TEST_F(Tally, WritersNeverWaitOnEachOther) {
  auto a = db_.pool->Begin(kCtx);
  ASSERT_TRUE(a.ok()) << a.error().message();
  auto b = db_.pool->Begin(kCtx);
  ASSERT_TRUE(b.ok()) << b.error().message();
  for (dbx::Tx* tx : {a->get(), b->get()}) ASSERT_FALSE((*tx).ExecScript(kCtx, "SET LOCAL lock_timeout = '2s'"));
  ASSERT_FALSE((*a)->ExecScript(
      kCtx,
      "INSERT INTO company (id, addressee_id, created_at, updated_at) VALUES (md5('ca')::uuid, md5('e1')::uuid, "
      "now(), now());"
      "INSERT INTO invoice_payment (id, invoice_id, amount_cents, paid_on, created_at) "
      "VALUES (md5('ya')::uuid, md5('i2')::uuid, 10, date '2025-06-05', now())"));
  ASSERT_FALSE((*b)->ExecScript(
      kCtx,
      "INSERT INTO company (id, addressee_id, created_at, updated_at) VALUES (md5('cb')::uuid, md5('e2')::uuid, "
      "now(), now());"
      "INSERT INTO invoice_payment (id, invoice_id, amount_cents, paid_on, created_at) "
      "VALUES (md5('yb')::uuid, md5('i4')::uuid, 20, date '2025-06-05', now());"
      "UPDATE time_day SET deleted_at = now() WHERE id = md5('t5')::uuid"));
  auto folded = Fold(kCtx, *db_.pool);
  ASSERT_TRUE(folded.ok()) << folded.error().message();
  ASSERT_FALSE((*b)->Commit(kCtx));
  expectExact("one committed");
  ASSERT_FALSE((*a)->Commit(kCtx));
  expectExact("both committed");
  ASSERT_TRUE(Fold(kCtx, *db_.pool).ok());
  expectExact("both committed, folded");
  EXPECT_EQ(scalar("SELECT count(*) FROM list_tally_delta"), 0);
}

// A writer that changes an invoice's payments without holding the invoice's
// lock, while another writer has changed its status and not yet committed:
// the payment counts by the status the other writer commits, not by the one
// its statement's snapshot saw.
TEST_F(Tally, APaymentCountsByTheStatusTheInvoicesLockHolderCommits) {
  auto a = db_.pool->Begin(kCtx);
  ASSERT_TRUE(a.ok()) << a.error().message();
  // The issued invoice i2 (payable 11702, paid 5000) turns paid.
  ASSERT_FALSE((*a)->ExecScript(kCtx, "UPDATE invoice SET status = 'paid' WHERE id = md5('i2')::uuid"));
  // Meanwhile its payment goes and it turns issued again, in a transaction
  // that locks nothing first.
  Error removed;
  std::thread b([&] {
    removed = dbx::InTx(kCtx, *db_.pool, {.name = "tally.test"}, [&](dbx::Tx& tx) -> Error {
      return tx.ExecScript(kCtx,
                           "DELETE FROM invoice_payment WHERE id = md5('y1')::uuid;"
                           "UPDATE invoice SET status = 'issued' WHERE id = md5('i2')::uuid");
    });
  });
  // It waits for the first writer, in one statement or the other.
  bool waits = false;
  for (int i = 0; i < 3000 && !waits; ++i) {
    waits = scalar("SELECT count(*) FROM pg_locks l JOIN pg_stat_activity s ON s.pid = l.pid "
                   "WHERE NOT l.granted AND s.datname = current_database()") > 0;
    if (!waits) std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_TRUE(waits);
  ASSERT_FALSE((*a)->Commit(kCtx));
  b.join();
  ASSERT_FALSE(removed) << removed.message();
  expectExact("both committed");
}

// A writer that rewrites an invoice's totals without holding the invoice's
// lock, while another writer has changed its status and not yet committed:
// the totals count by the status the other writer commits, not by the one
// their statement's snapshot saw.
TEST_F(Tally, TotalsCountByTheStatusTheInvoicesLockHolderCommits) {
  auto a = db_.pool->Begin(kCtx);
  ASSERT_TRUE(a.ok()) << a.error().message();
  // The issued invoice i4 (payable 11704, discount 600) is canceled.
  ASSERT_FALSE((*a)->ExecScript(kCtx, "UPDATE invoice SET status = 'canceled' WHERE id = md5('i4')::uuid"));
  std::atomic<bool> done{false};
  Error written;
  std::thread b([&] {
    written = dbx::InTx(kCtx, *db_.pool, {.name = "tally.test"}, [&](dbx::Tx& tx) -> Error {
      return tx.ExecScript(kCtx,
                           "UPDATE invoice_totals SET payable_cents = 30000, skonto_cents = 900 "
                           "WHERE invoice_id = md5('i4')::uuid");
    });
    done = true;
  });
  // The totals' writer waits for the first writer (or, counting without the
  // invoice's lock, is done at once and counts them as issued).
  for (int i = 0; i < 3000 && !done.load(); ++i) {
    if (scalar("SELECT count(*) FROM pg_locks l JOIN pg_stat_activity s ON s.pid = l.pid "
               "WHERE NOT l.granted AND s.datname = current_database()") > 0) {
      break;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_FALSE((*a)->Commit(kCtx));
  b.join();
  ASSERT_FALSE(written) << written.message();
  expectExact("both committed");
}

// The payments' and the totals' triggers take the invoice's lock before its
// register row, as every writer of an invoice does: a writer that changes
// an invoice's payments or totals without locking the invoice first, and
// then writes the invoice, waits behind one that holds the invoice and then
// writes its register row, instead of the two waiting on each other: held
// one behind the other, then released together round after round. Both
// commit every time, and the kept sums are exact.
TEST_F(Tally, AWriterThatLocksNothingFirstWaitsBehindTheInvoicesLockHolder) {
  struct Case {
    std::string_view name, write;
  };
  const Case cases[] = {
      {"payments",
       "INSERT INTO invoice_payment (id, invoice_id, amount_cents, paid_on, created_at) "
       "VALUES (md5('yz{0}')::uuid, md5('i4')::uuid, 700 + {0}, date '2025-06-07', now())"},
      {"totals",
       "UPDATE invoice_totals SET payable_cents = 30000 + {0}, skonto_cents = 900 WHERE invoice_id = md5('i4')::uuid"},
  };
  constexpr int kHeld = 99;  // the round number of the held write
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM invoice_payment WHERE invoice_id = md5('i4')::uuid;"
         "UPDATE invoice SET status = 'issued', notes = NULL WHERE id = md5('i4')::uuid");
    auto a = db_.pool->Begin(kCtx);
    ASSERT_TRUE(a.ok()) << a.error().message();
    // The holder of the issued invoice i4's lock, which writes no register
    // row yet.
    ASSERT_FALSE((*a)->ExecScript(kCtx, "UPDATE invoice SET notes = 'a' WHERE id = md5('i4')::uuid"));
    std::atomic<bool> done{false};
    Error written;
    std::thread b([&] {
      written = dbx::InTx(kCtx, *db_.pool, {.name = "tally.test"}, [&](dbx::Tx& tx) -> Error {
        return tx.ExecScript(kCtx, fmt::format(fmt::runtime(std::string(c.write)), kHeld) +
                                       ";UPDATE invoice SET notes = 'b' WHERE id = md5('i4')::uuid");
      });
      done = true;
    });
    // The second writer waits for the holder, in one statement or the other.
    bool waits = false;
    for (auto until = steady_clock::now() + 60s; !waits && !done.load() && steady_clock::now() < until;) {
      waits = scalar("SELECT count(*) FROM pg_locks l JOIN pg_stat_activity s ON s.pid = l.pid "
                     "WHERE NOT l.granted AND s.datname = current_database()") > 0;
      if (!waits) std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_TRUE(waits);
    // The holder cancels the invoice: its register row moves.
    Error canceled = (*a)->ExecScript(kCtx, "UPDATE invoice SET status = 'canceled' WHERE id = md5('i4')::uuid");
    EXPECT_FALSE(canceled) << canceled.message();
    EXPECT_FALSE(canceled ? (*a)->Rollback(kCtx) : (*a)->Commit(kCtx));
    b.join();
    EXPECT_FALSE(written) << written.message();
    expectExact("both committed");

    // The two writers at once, released together, round after round.
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
      std::barrier start(2);
      Error errs[2];
      const std::string writes[2] = {
          "UPDATE invoice SET notes = 'a' WHERE id = md5('i4')::uuid;"
          "UPDATE invoice SET status = CASE status WHEN 'issued' THEN 'canceled' ELSE 'issued' END "
          "WHERE id = md5('i4')::uuid",
          fmt::format(fmt::runtime(std::string(c.write)), round) +
              ";UPDATE invoice SET notes = 'b' WHERE id = md5('i4')::uuid"};
      std::vector<std::thread> writers;
      for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
          errs[w] = dbx::InTx(kCtx, *db_.pool, {.name = "tally.test"}, [&](dbx::Tx& tx) -> Error {
            start.arrive_and_wait();
            return tx.ExecScript(kCtx, writes[w]);
          });
        });
      }
      for (std::thread& t : writers) t.join();
      EXPECT_FALSE(errs[0]) << round << ": " << errs[0].message();
      EXPECT_FALSE(errs[1]) << round << ": " << errs[1].message();
    }
    expectExact("after the rounds at once");
  }
}

// A contact written into a company whose deletion another writer has not yet
// committed counts by the company's liveness as that writer leaves it.
TEST_F(Tally, AContactCountsByItsCompanysLivenessAsItsDeleterCommits) {
  auto a = db_.pool->Begin(kCtx);
  ASSERT_TRUE(a.ok()) << a.error().message();
  ASSERT_FALSE((*a)->ExecScript(kCtx, "UPDATE company SET deleted_at = now() WHERE id = md5('c3')::uuid"));
  std::atomic<bool> done{false};
  Error added;
  std::thread b([&] {
    added = dbx::InTx(kCtx, *db_.pool, {.name = "tally.test"}, [&](dbx::Tx& tx) -> Error {
      return tx.ExecScript(kCtx,
                           "INSERT INTO contact (id, company_id, last_name, created_at, updated_at) "
                           "VALUES (md5('k9')::uuid, md5('c3')::uuid, 'K 9', now(), now())");
    });
    done = true;
  });
  // The contact's writer waits for the deleter (or, counting without the
  // company's lock, is done at once).
  for (int i = 0; i < 3000 && !done.load(); ++i) {
    if (scalar("SELECT count(*) FROM pg_locks l JOIN pg_stat_activity s ON s.pid = l.pid "
               "WHERE NOT l.granted AND s.datname = current_database()") > 0) {
      break;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_FALSE((*a)->Commit(kCtx));
  b.join();
  ASSERT_FALSE(added) << added.message();
  expectExact("both committed");
}

}  // namespace
}  // namespace daze::tally
