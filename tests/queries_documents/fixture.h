// A migrated database, a pool and the query object, with helpers that stage
// the projects, documents and invoices the document and invoice statements
// work on.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/errors.h"
#include "core/text.h"
#include "db/queries.h"
#include "dbx/dbx.h"
#include "ids/ids.h"
#include "testlib/dbtest.h"

namespace daze::doctest {

// An instant with microsecond precision (what the database keeps).
inline SysTime At(int64_t seconds, int64_t micros = 0) {
  // Seconds are counted from one constant and not from the clock, so equal arguments give equal
  // instants in every run. At(2, 5) lies 2.000005 seconds after At(0).
  return SysTime(std::chrono::seconds(1750000000 + seconds)) + std::chrono::microseconds(micros);
}

// A calendar day as the date codec carries it (00:00 UTC).
inline SysTime Day(int y, unsigned m, unsigned d) {
  // A day past the end of its month rolls over instead of failing: Day(2025, 2, 30) gives 2 March
  // 2025.
  return SysTime(std::chrono::sys_days(std::chrono::year_month_day{
      std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)}));
}

// The SQLSTATE of a server error, or "" when the error is none or not from the server.
inline std::string SqlState(const Error& err) {
  // As is asked only about an error that is set. Both "no error" and "not a server error" come out
  // as "", so a test that must tell them apart has to check the error itself.
  const PgError* pg = err ? As<PgError>(err) : nullptr;
  return pg ? pg->sqlstate : "";
}

class DocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT leaves SetUp at once, and GoogleTest then skips the test body, so no test
    // runs with a null pool_ or q_. The order is fixed: the pool is opened on *db_, and the query
    // object is built on *pool_.
    auto db = dbtest::Migrated();
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(*db);
    auto pool = dbtest::OpenPool(*db_);
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    pool_ = std::move(*pool);
    q_ = std::make_unique<db::Queries>(db::New(*pool_));
  }

  // Usable only once SetUp has finished, since it dereferences q_. The object is built on the
  // pool, not on a transaction that a test opened with Begin().
  db::Queries& q() { return *q_; }

  std::unique_ptr<dbx::Tx> Begin() {
    auto tx = pool_->Begin(ctx_);
    // EXPECT and not ASSERT, because ASSERT needs a function returning void. After a failure the
    // test goes on and receives nullptr, so a caller has to check the pointer before using it.
    EXPECT_TRUE(tx.ok()) << tx.error().message();
    return tx.ok() ? std::move(*tx) : nullptr;
  }

  void Exec(std::string_view sql) {
    auto n = pool_->Exec(ctx_, sql);
    // ASSERT leaves only this helper, not the test that called it. NewProject and NewContractor
    // therefore still return their id when the insert failed, though the test is marked as failed.
    ASSERT_TRUE(n.ok()) << n.error().message() << "\n" << sql;
  }

  // The first column of the first row as text ("<null>" for null, "error: ..." on failure).
  std::string Scalar(std::string_view sql) {
    dbx::Row row = pool_->QueryRow(ctx_, sql);
    if (row.Err()) return "error: " + row.Err().message();
    if (row.rows().IsNull(0)) return "<null>";
    return std::string(row.rows().Value(0));
  }

  // Waits until `n` sessions of this database wait for a lock; false after about five seconds.
  bool AwaitLockWaiters(int n) {
    // 500 rounds with a pause of 10 ms make the five seconds; the time the queries take comes on
    // top.
    for (int i = 0; i < 500; i++) {
      std::string s = Scalar(
          "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = 'Lock'");
      // The error text has to be ruled out first, because std::stoi throws on text without a
      // number; a failed poll just counts as one more round. count(*) is never null, so "<null>"
      // cannot get here. Waiters beyond n are accepted, whichever statement they are blocked in.
      if (!s.starts_with("error") && std::stoi(s) >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Running out of time records no test failure here, so the caller has to check the result.
    return false;
  }

  std::string NewProject() {
    std::string id = ids::New();
    // The id doubles as the project number, which gives each staged project a number of its own.
    // The timestamps come from the database clock, not from At(), so they don't line up with those
    // of documents and invoices.
    Exec("INSERT INTO project (id, number, name, created_at, updated_at) VALUES ('" + id + "', '" + id +
         "', 'Project', now(), now())");
    return id;
  }

  std::string NewContractor(const std::string& project) {
    std::string id = ids::New();
    Exec("INSERT INTO contractor (id, project_id, name, created_at, updated_at) VALUES ('" + id + "', '" + project +
         "', 'Contractor', now(), now())");
    return id;
  }

  std::string NewDocument(const std::string& doc_type) {
    std::string id = ids::New();
    // Goes through the query object rather than raw SQL. Every document gets the same CreatedAt,
    // so creation time alone cannot order two of them.
    Error err = q().InsertDocument(ctx_, {.ID = id,
                                          .DocType = doc_type,
                                          .Language = "de",
                                          .Subject = "Subject",
                                          .SubjectExtra = std::nullopt,
                                          .SubjectExtraEnabled = false,
                                          .CreatedAt = At(0),
                                          .UpdatedByID = std::nullopt});
    EXPECT_FALSE(err) << err.message();
    return id;
  }

  // An open invoice of the project (with a document when asked); returns its id.
  std::string NewInvoice(const std::string& project, std::optional<std::string> document = std::nullopt,
                         std::string direction = "outgoing", std::optional<std::string> contractor = std::nullopt,
                         std::optional<std::string> number = std::nullopt, SysTime created = At(0)) {
    // Invoices share the creation time At(0) unless the caller passes another, so a test of
    // ordering by time has to set `created` itself.
    return MustUpsertInvoice({.ID = ids::New(),
                              .DocumentID = std::move(document),
                              .Direction = std::move(direction),
                              .ProjectID = project,
                              .ContractorID = std::move(contractor),
                              .BillingKind = "standalone",
                              .CreatedAt = created,
                              .Number = std::move(number)});
  }

  std::string MustUpsertInvoice(const db::UpsertInvoiceParams& p) {
    auto id = q().UpsertInvoice(ctx_, p);
    EXPECT_TRUE(id.ok()) << id.error().message();
    // Hands back the id the statement returned, not p.ID, so a test can see which row an upsert
    // settled on. A failure gives "" and lets the test continue.
    return id.ok() ? *id : "";
  }

  // Stored totals with only the payable amount and the early-payment terms.
  void SetTotals(const std::string& invoice, int64_t payable, int64_t skonto = 0, int64_t skonto_days = 0) {
    // With payable 10000, skonto 200 and 14 days, the items, net, gross and payable amounts are
    // all 10000, and tax, discount and deductions are 0. SkontoBp stays 0 even though SkontoCents
    // is 200, and the payable amount is not reduced by it.
    Error err = q().UpsertInvoiceTotals(ctx_, {.InvoiceID = invoice,
                                               .ItemsTotalCents = payable,
                                               .DiscountBp = 0,
                                               .DiscountCents = 0,
                                               .NetCents = payable,
                                               .VatCents = 0,
                                               .GrossCents = payable,
                                               .SkontoBp = 0,
                                               .SkontoDays = skonto_days,
                                               .SkontoCents = skonto,
                                               .DeductionNetCents = 0,
                                               .DeductionVatCents = 0,
                                               .DeductionGrossCents = 0,
                                               .PayableCents = payable,
                                               .CreatedAt = At(1)});
    EXPECT_FALSE(err) << err.message();
  }

  int64_t Issue(const std::string& invoice, std::optional<std::string> number, SysTime issue_date,
                std::optional<SysTime> due = std::nullopt) {
    auto n = q().IssueInvoice(ctx_, {.ID = invoice,
                                     .Number = std::move(number),
                                     .IssueDate = issue_date,
                                     .DueDate = due,
                                     .UpdatedAt = At(2),
                                     .UpdatedByID = std::nullopt});
    EXPECT_TRUE(n.ok()) << n.error().message();
    // Only an error gives -1 and fails the test here; any number the statement returns, 0
    // included, is passed on for the caller to check.
    return n.ok() ? *n : -1;
  }

  Context ctx_ = Context::Background();
  // Members are destroyed in reverse order: the queries first, then the pool they use, then the
  // database the pool is connected to. Reordering these three would break that.
  std::unique_ptr<pgtest::Database> db_;
  std::unique_ptr<dbx::Pool> pool_;
  std::unique_ptr<db::Queries> q_;
};

}  // namespace daze::doctest
