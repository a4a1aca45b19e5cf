// A migrated database, a pool on it and the query object, with small helpers
// to stage rows that the statements under test read.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/core/clock.h"
#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "data/dbx/codec.h"
#include "data/dbx/dbx.h"
#include "data/dbx/handle.h"
#include "domains/staff/staffstore/staffstore.h"
#include "testlib/dbtest.h"

namespace daze::querytest {

// An instant with microsecond precision (what the database keeps).
// A calendar day as the query layer carries it.
inline Date Day(int y, unsigned m, unsigned d) {
  return Date(std::chrono::year_month_day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)});
}

inline SysTime At(int64_t seconds, int64_t micros = 0) {
  return SysTime(std::chrono::seconds(1750000000 + seconds)) + std::chrono::microseconds(micros);
}

inline const std::vector<std::string> kAdminClaims = {"backup:write",   "finance:write",  "people:write",
                                                       "projects:write", "settings:write", "worktime:write"};

class QueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = dbtest::Migrated();
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(*db);
    auto pool = dbtest::OpenPool(*db_);
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    pool_ = std::move(*pool);
    q_ = std::make_unique<dbx::Handle>(dbx::Handle(*pool_));
  }

  dbx::Handle& q() { return *q_; }

  std::unique_ptr<dbx::Tx> Begin() {
    auto tx = pool_->Begin(ctx_);
    EXPECT_TRUE(tx.ok()) << tx.error().message();
    return tx.ok() ? std::move(*tx) : nullptr;
  }

  // Runs SQL that stages rows; fails the test on an error.
  void Exec(std::string_view sql) {
    auto n = pool_->Exec(ctx_, sql);
    ASSERT_TRUE(n.ok()) << n.error().message() << "\n" << sql;
  }

  // The first column of the first row as text ("<null>" for null, "error: ..." on failure).
  std::string Scalar(std::string_view sql) { return Scalar(*pool_, sql); }
  std::string Scalar(dbx::DBTX& on, std::string_view sql) {
    dbx::Row row = on.QueryRow(ctx_, sql);
    if (row.Err()) return "error: " + row.Err().message();
    if (row.rows().IsNull(0)) return "<null>";
    return std::string(row.rows().Value(0));
  }

  // Sessions of this database waiting for a lock (a blocked statement).
  int LockWaiters() {
    std::string n = Scalar(
        "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = 'Lock'");
    return n.starts_with("error") ? -1 : std::stoi(n);
  }
  // Waits until `n` sessions wait for a lock; false after about a minute.
  bool AwaitLockWaiters(int n) {
    for (int i = 0; i < 6000; i++) {
      if (LockWaiters() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // A staff person and its employee; returns the employee id.
  std::string NewEmployee(const std::string& last, std::optional<std::string> first = std::nullopt,
                          std::vector<std::string> claims = {}, SysTime created = At(0),
                          std::optional<std::string> contact_details_id = std::nullopt) {
    std::string contact = ids::New();
    auto c = staffstore::UpsertStaffPerson(ctx_, *pool_,
                                           {.ID = contact,
                                            .FirstName = std::move(first),
                                            .LastName = last,
                                            .ContactDetailsID = std::move(contact_details_id),
                                            .CreatedAt = created,
                                            .UpdatedAt = created});
    EXPECT_TRUE(c.ok()) << c.error().message();
    std::string id = ids::New();
    auto e = staffstore::UpsertEmployee(ctx_, *pool_,
                                        {.ID = id,
                                         .ContactID = contact,
                                         .Claims = std::move(claims),
                                         .CreatedAt = created,
                                         .UpdatedAt = created});
    EXPECT_TRUE(e.ok()) << e.error().message();
    return id;
  }

  // An employment period given by SQL date expressions ("current_date - 1", "NULL").
  void AddPeriod(const std::string& employee, const std::string& starts, const std::string& ends) {
    Exec("INSERT INTO employment_period (id, employee_id, starts_on, ends_on, created_at, updated_at) VALUES ('" +
         ids::New() + "', '" + employee + "', " + starts + ", " + ends + ", now(), now())");
  }

  // A contact-details row with this e-mail; returns its id.
  std::string NewContactDetails(const std::optional<std::string>& email) {
    std::string id = ids::New();
    Exec("INSERT INTO contact_details (id, email, created_at, updated_at) VALUES ('" + id + "', " +
         (email ? "'" + *email + "'" : std::string("NULL")) + ", now(), now())");
    return id;
  }

  Context ctx_ = Context::Background();
  std::unique_ptr<pgtest::Database> db_;
  std::unique_ptr<dbx::Pool> pool_;
  std::unique_ptr<dbx::Handle> q_;
};

// The SQLSTATE of a server error, or "" when the error is none or not from the server.
inline std::string SqlState(const Error& err) {
  const PgError* pg = err ? As<PgError>(err) : nullptr;
  return pg ? pg->sqlstate : "";
}

}  // namespace daze::querytest
