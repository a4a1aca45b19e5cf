// A migrated database with a pool and the query object, and small stagers for
// the rows the communication statements read (employees, projects, invoice
// and protocol documents, item and document blocks, share links).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/core/clock.h"
#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "data/dbx/dbx.h"
#include "data/dbx/handle.h"
#include "domains/collab/collabdoc/sql/queries.h"
#include "domains/collab/sql/queries.h"
#include "domains/imports/importstore/sql/queries.h"
#include "domains/mailing/mailstore/sql/queries.h"
#include "domains/voice/voicestore/sql/queries.h"
#include "testlib/dbtest.h"

namespace daze::commtest {

// An instant with microsecond precision, as the database keeps it.
inline SysTime At(int64_t seconds, int64_t micros = 0) {
  // Offsets count from one fixed base instead of the clock, so a test can store an instant and
  // later compare it exactly: At(601) is one second after At(600). The microseconds are added on
  // their own, which lets a test stage instants that differ by less than a second.
  return SysTime(std::chrono::seconds(1767225600 + seconds)) + std::chrono::microseconds(micros);
}

// The SQLSTATE of a server error ("" for none).
inline std::string SqlState(const Error& err) {
  // No error and an error without a PgError inside both end as "", so comparing the result with a
  // code fails when the statement succeeded as well as when it failed for another reason.
  const PgError* pg = err ? As<PgError>(err) : nullptr;
  return pg ? pg->sqlstate : "";
}

// A SQL literal: 'text' or NULL.
inline std::string Lit(const std::optional<std::string>& v) {
  // An absent value becomes the bare keyword NULL while an empty string becomes '', and the
  // stagers rely on the difference: a contact can have no first name and an empty last name at
  // once.
  if (!v) return "NULL";
  std::string out = "'";
  for (char c : *v) {
    // A quote inside the text is doubled so that it doesn't end the literal: O'Neil comes out as
    // 'O''Neil'. Other characters pass unchanged.
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// Ids of the two rows behind one staged document: the document row, and the typed row that points
// to it through its document_id column.
struct Doc {
  std::string document_id;
  std::string owner_id;  // the invoice or protocol row
};

// GoogleTest builds a new object for each test, so SetUp runs anew and the cached project, series
// and counters start empty. The stagers write plain SQL through Exec and don't use the generated
// statements, which keeps the staging independent of what is being tested.
class CommTest : public ::testing::Test {
 protected:
  // The steps build on each other: the pool needs the database and the handle needs the pool. A
  // failed ASSERT leaves SetUp early, and GoogleTest then skips the test body, so no test
  // dereferences a null pool_ or q_.
  void SetUp() override {
    auto db = dbtest::Migrated();
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(*db);
    auto pool = dbtest::OpenPool(*db_);
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    pool_ = std::move(*pool);
    q_ = std::make_unique<dbx::Handle>(*pool_);
  }

  const dbx::Handle& q() const { return *q_; }
  // The statements of the packages that own them, on the same pool.
  mailstore::sql::Queries mail() const { return mailstore::sql::Queries(*pool_); }
  collabdoc::sql::Queries rooms() const { return collabdoc::sql::Queries(*pool_); }
  collab::sql::Queries grants() const { return collab::sql::Queries(*pool_); }
  importstore::sql::Queries imports() const { return importstore::sql::Queries(*pool_); }
  voicestore::sql::Queries voice() const { return voicestore::sql::Queries(*pool_); }

  // A failed ASSERT returns from Exec only. The calling stager goes on and still returns its id,
  // so the first failure printed, with its SQL text, is the one to read.
  void Exec(const std::string& sql) {
    auto n = pool_->Exec(ctx_, sql);
    ASSERT_TRUE(n.ok()) << n.error().message() << "\n" << sql;
  }

  // The first column of the first row as text; "<null>" for null.
  std::string Scalar(const std::string& sql) {
    dbx::Row row = pool_->QueryRow(ctx_, sql);
    // A failed query doesn't fail the test here. Its message comes back as the value, and the
    // caller's comparison with the expected text then shows it.
    if (row.Err()) return "error: " + row.Err().message();
    return row.rows().IsNull(0) ? "<null>" : std::string(row.rows().Value(0));
  }

  // Waits until some session of this database waits for a row lock; false
  // after about a minute.
  bool AwaitLockWaiter() {
    // 6000 rounds with 10 ms of sleep make up the minute; the time the queries take comes on top.
    for (int i = 0; i < 6000; i++) {
      if (Scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                 "AND wait_event_type = 'Lock'") != "0")
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::string NewContactDetails(const std::optional<std::string>& email) {
    // The details row is written even when there is no address, because contact and company rows
    // are both inserted with its id.
    std::string id = ids::New();
    Exec("INSERT INTO contact_details (id, email, created_at, updated_at) VALUES ('" + id + "', " + Lit(email) +
         ", now(), now())");
    return id;
  }

  // A contact (a staff person when company is absent); returns its id.
  std::string NewContact(const std::optional<std::string>& first, const std::string& last,
                         const std::optional<std::string>& email, const std::optional<std::string>& company = {}) {
    std::string details = NewContactDetails(email);
    std::string id = ids::New();
    Exec("INSERT INTO contact (id, company_id, first_name, last_name, contact_details_id, created_at, updated_at) "
         "VALUES ('" + id + "', " + Lit(company) + ", " + Lit(first) + ", " + Lit(last) + ", '" + details +
         "', now(), now())");
    return id;
  }

  // An employee with a staff person; active unless told otherwise.
  std::string NewEmployee(const std::optional<std::string>& first, const std::string& last,
                          const std::optional<std::string>& email = {}, bool active = true) {
    std::string contact = NewContact(first, last, email);
    std::string id = ids::New();
    Exec("INSERT INTO employee (id, contact_id, created_at, updated_at) VALUES ('" + id + "', '" + contact +
         "', now(), now())");
    // The employment period is what makes an employee active or not. Both sorts start ten days
    // ago; an active one has no end, an inactive one ended yesterday.
    Exec("INSERT INTO employment_period (id, employee_id, starts_on, ends_on, created_at, updated_at) VALUES ('" +
         ids::New() + "', '" + id + "', current_date - 10, " + (active ? "NULL" : "current_date - 1") +
         ", now(), now())");
    return id;
  }

  // A company whose addressee carries `name`; returns its id.
  std::string NewCompany(const std::optional<std::string>& name, const std::optional<std::string>& email) {
    // The name of a company lives in its addressee row, which is inserted first because the
    // company row refers to it.
    std::string addressee = ids::New();
    Exec("INSERT INTO addressee (id, name, created_at, updated_at) VALUES ('" + addressee + "', " + Lit(name) +
         ", now(), now())");
    std::string details = NewContactDetails(email);
    std::string id = ids::New();
    Exec("INSERT INTO company (id, addressee_id, contact_details_id, created_at, updated_at) VALUES ('" + id +
         "', '" + addressee + "', '" + details + "', now(), now())");
    return id;
  }

  // The project is created on first use and shared by the invoices, protocols and items of one
  // test. A test that never needs a project has no project row.
  std::string Project() {
    if (project_.empty()) {
      project_ = ids::New();
      Exec("INSERT INTO project (id, number, name, created_at, updated_at) VALUES ('" + project_ +
           "', 'P-1', 'Site', now(), now())");
    }
    return project_;
  }

  Doc NewInvoice(const std::string& status = "open") {
    // The document row goes in before the invoice that carries its id. The status is written as
    // given, so a test can start from a later state without passing through the earlier ones.
    Doc d{ids::New(), ids::New()};
    Exec("INSERT INTO document (id, doc_type, created_at, updated_at) VALUES ('" + d.document_id +
         "', 'invoice', now(), now())");
    Exec("INSERT INTO invoice (id, document_id, status, project_id, created_at, updated_at) VALUES ('" + d.owner_id +
         "', '" + d.document_id + "', '" + status + "', '" + Project() + "', now(), now())");
    return d;
  }

  Doc NewProtocol(const std::string& status = "open") {
    // All protocols of a test belong to one series, made with the first of them.
    if (series_.empty()) {
      series_ = ids::New();
      Exec("INSERT INTO protocol_series (id, project_id, title, created_at, updated_at) VALUES ('" + series_ +
           "', '" + Project() + "', 'Jour fixe', now(), now())");
    }
    Doc d{ids::New(), ids::New()};
    Exec("INSERT INTO document (id, doc_type, created_at, updated_at) VALUES ('" + d.document_id +
         "', 'protocol', now(), now())");
    // The counter is raised before use, so the first protocol gets sequence number 1 and the
    // second 2, and no two protocols of the shared series have the same number.
    Exec("INSERT INTO protocol (id, document_id, series_id, sequence_no, status, created_at, updated_at) VALUES ('" +
         d.owner_id + "', '" + d.document_id + "', '" + series_ + "', " + std::to_string(++protocols_) + ", '" +
         status + "', now(), now())");
    return d;
  }

  std::string NewItem(const std::string& status) {
    std::string id = ids::New();
    Exec("INSERT INTO protocol_item (id, project_id, status, created_at, updated_at) VALUES ('" + id + "', '" +
         Project() + "', '" + status + "', now(), now())");
    return id;
  }

  // The body block of an item, or a block of a document.
  std::string NewItemBlock(const std::string& item) {
    std::string id = ids::New();
    // This block hangs on the item alone: document_id and anchor are left out, and the sort order
    // is fixed at 0.
    Exec("INSERT INTO document_block (id, item_id, sort_order, block, created_at, updated_at) VALUES ('" + id +
         "', '" + item + "', 0, '{\"type\":\"doc\"}', now(), now())");
    return id;
  }
  std::string NewDocumentBlock(const std::string& document) {
    std::string id = ids::New();
    // The counter runs across the whole test and not per document: the first blocks of two
    // documents get sort orders 1 and 2.
    Exec("INSERT INTO document_block (id, document_id, anchor, sort_order, block, created_at, updated_at) VALUES ('" +
         id + "', '" + document + "', 'body', " + std::to_string(++blocks_) +
         ", '{\"type\":\"doc\"}', now(), now())");
    return id;
  }

  Context ctx_ = Context::Background();
  // Members are destroyed in reverse order, so the handle goes first, then the pool, then the
  // database. Keep this order, or the database would go while the pool still exists.
  std::unique_ptr<pgtest::Database> db_;
  std::unique_ptr<dbx::Pool> pool_;
  std::unique_ptr<dbx::Handle> q_;

 private:
  // Empty means not created yet; Project and NewProtocol test for that before they insert.
  std::string project_, series_;
  int protocols_ = 0, blocks_ = 0;
};

}  // namespace daze::commtest
