// The fixture of the schema tests of documents, invoices, protocols,
// collaboration, mail, voice, import and the audit log: a migrated database,
// its parties and a protocol as SQL, and checks that a statement is accepted
// or refused by a named constraint (internal to these tests).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "schema_a_support.h"

namespace daze::schematest {

// Fixture ids (UUID version 7 in form).
constexpr const char* kEmployee = "'e0000000-0000-7000-8000-000000000001'";
constexpr const char* kStaff = "'cc000000-0000-7000-8000-0000000000e1'";
constexpr const char* kCompany1 = "'c0000000-0000-7000-8000-000000000001'";
constexpr const char* kCompany2 = "'c0000000-0000-7000-8000-000000000002'";
constexpr const char* kContact1 = "'cc000000-0000-7000-8000-000000000001'";
constexpr const char* kProject = "'b0000000-0000-7000-8000-000000000001'";
constexpr const char* kContractor1 = "'ca000000-0000-7000-8000-000000000001'";
constexpr const char* kContractor2 = "'ca000000-0000-7000-8000-000000000002'";

// An employee, two companies (the first with a contact person), a project
// with two contractors.
constexpr const char* kParties = R"sql(
INSERT INTO contact (id, last_name, created_at, updated_at)
  VALUES ('cc000000-0000-7000-8000-0000000000e1', 'Muster', now(), now());
INSERT INTO employee (id, contact_id, created_at, updated_at)
  VALUES ('e0000000-0000-7000-8000-000000000001', 'cc000000-0000-7000-8000-0000000000e1', now(), now());
INSERT INTO addressee (id, name, created_at, updated_at) VALUES
  ('ad000000-0000-7000-8000-000000000001', 'Bau GmbH', now(), now()),
  ('ad000000-0000-7000-8000-000000000002', 'Holz KG', now(), now());
INSERT INTO company (id, addressee_id, created_at, updated_at) VALUES
  ('c0000000-0000-7000-8000-000000000001', 'ad000000-0000-7000-8000-000000000001', now(), now()),
  ('c0000000-0000-7000-8000-000000000002', 'ad000000-0000-7000-8000-000000000002', now(), now());
INSERT INTO contact (id, company_id, last_name, created_at, updated_at)
  VALUES ('cc000000-0000-7000-8000-000000000001', 'c0000000-0000-7000-8000-000000000001', 'Huber', now(), now());
INSERT INTO project (id, number, name, created_at, updated_at)
  VALUES ('b0000000-0000-7000-8000-000000000001', 'P-1', 'Hausbau', now(), now());
INSERT INTO contractor (id, project_id, name, created_at, updated_at) VALUES
  ('ca000000-0000-7000-8000-000000000001', 'b0000000-0000-7000-8000-000000000001', 'Dach', now(), now()),
  ('ca000000-0000-7000-8000-000000000002', 'b0000000-0000-7000-8000-000000000001', 'Fenster', now(), now());
)sql";

// A protocol document of revision 0 with series, protocol, an item with its
// body block, an entry with one responsible, and a recipient.
constexpr const char* kProtocol = R"sql(
INSERT INTO document (id, doc_type, created_at, updated_at)
  VALUES ('d0000000-0000-7000-8000-000000000001', 'protocol', now(), now());
INSERT INTO protocol_series (id, project_id, title, created_at, updated_at)
  VALUES ('5e000000-0000-7000-8000-000000000001', 'b0000000-0000-7000-8000-000000000001', 'Baubesprechung', now(), now());
INSERT INTO protocol (id, document_id, series_id, sequence_no, created_at, updated_at)
  VALUES ('a0000000-0000-7000-8000-000000000001', 'd0000000-0000-7000-8000-000000000001',
          '5e000000-0000-7000-8000-000000000001', 1, now(), now());
INSERT INTO protocol_item (id, project_id, title, created_at, updated_at)
  VALUES ('1e000000-0000-7000-8000-000000000001', 'b0000000-0000-7000-8000-000000000001', 'Dach', now(), now());
INSERT INTO document_block (id, item_id, sort_order, block, created_at, updated_at)
  VALUES ('b1000000-0000-7000-8000-000000000001', '1e000000-0000-7000-8000-000000000001', 0, '{}', now(), now());
INSERT INTO protocol_entry (id, item_id, protocol_id, created_at)
  VALUES ('e1000000-0000-7000-8000-000000000001', '1e000000-0000-7000-8000-000000000001',
          'a0000000-0000-7000-8000-000000000001', now());
INSERT INTO protocol_entry_responsible (id, entry_id, sort_order, name)
  VALUES ('e2000000-0000-7000-8000-000000000001', 'e1000000-0000-7000-8000-000000000001', 0, 'Huber');
INSERT INTO protocol_recipient (id, protocol_id, sort_order, name)
  VALUES ('e3000000-0000-7000-8000-000000000001', 'a0000000-0000-7000-8000-000000000001', 0, 'Huber');
)sql";

class SchemaB : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Migrated();
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(*db);
    conn_ = std::make_unique<Conn>(db_->Dsn());
    ASSERT_TRUE(conn_->connected());
  }

  void Exec(const std::string& sql) {
    Outcome o = conn_->Run(sql);
    ASSERT_TRUE(o.ok) << sql << ": " << o.message;
  }
  Outcome Try(const std::string& sql) { return conn_->Run(sql); }
  std::string Value(const std::string& sql) {
    Rows rows = conn_->Query(sql);
    if (rows.empty() || rows[0].empty()) return "<none>";
    return rows[0][0];
  }
  // The first column of every row, joined by blanks.
  std::string Values(const std::string& sql) {
    std::string out;
    for (const auto& row : conn_->Query(sql)) {
      if (!out.empty()) out += ' ';
      out += row.at(0);
    }
    return out;
  }

  std::unique_ptr<pgtest::Database> db_;
  std::unique_ptr<Conn> conn_;
};

// Expects the SQL to fail on the named constraint (or unique index).
#define EXPECT_REFUSED_BY(sql, name)                                   \
  do {                                                                 \
    Outcome o_ = Try(sql);                                             \
    EXPECT_FALSE(o_.ok) << (sql);                                      \
    EXPECT_EQ(o_.constraint, name) << (sql) << ": " << o_.message;     \
  } while (0)

#define EXPECT_ACCEPTED(sql)                                           \
  do {                                                                 \
    Outcome o_ = Try(sql);                                             \
    EXPECT_TRUE(o_.ok) << (sql) << ": " << o_.message;                 \
  } while (0)

}  // namespace daze::schematest
