// The schema rules of protocols, tested against a migrated database.

#include <gtest/gtest.h>

#include <string>

#include "schema_b_fixture.h"

namespace daze::schematest {
namespace {

// The steps depend on their order: the fixture's protocol is marked deleted before its number is
// reused, the audiences exist before an item uses one, and the series goes last because its delete
// takes the protocols with it.
TEST_F(SchemaB, ProtocolRules) {
  Exec(kParties);
  Exec(kProtocol);
  auto protocol = [](const std::string& id, int seq, const std::string& number = "NULL") {
    // Two statements go out as one string, and the document and its protocol share the id. Ids are
    // tried again after a refusal, so a refused protocol must take its document row back with it,
    // or the retry would fail on the document's primary key instead.
    return "INSERT INTO document (id, doc_type, created_at, updated_at) VALUES ('" + id +
           "', 'protocol', now(), now()); INSERT INTO protocol (id, document_id, series_id, sequence_no, number, "
           "created_at, updated_at) VALUES ('" + id + "', '" + id + "', '5e000000-0000-7000-8000-000000000001', " +
           std::to_string(seq) + ", " + number + ", now(), now())";
  };
  // The fixture's protocol holds sequence number 1, also once deleted.
  EXPECT_REFUSED_BY(protocol("a0000000-0000-7000-8000-000000000002", 1), "protocol_series_sequence_uq");
  Exec("UPDATE protocol SET deleted_at = now(), number = 'P-1-001' WHERE sequence_no = 1");
  EXPECT_REFUSED_BY(protocol("a0000000-0000-7000-8000-000000000002", 1), "protocol_series_sequence_uq");
  EXPECT_REFUSED_BY(protocol("a0000000-0000-7000-8000-000000000002", 0), "protocol_sequence_no_check");
  // The deleted protocol's number no longer counts; two live ones collide.
  EXPECT_ACCEPTED(protocol("a0000000-0000-7000-8000-000000000002", 2, "'P-1-001'"));
  // Protocol 002 is live and holds P-1-001, so 003 fails on the number although its sequence
  // number 3 is free.
  EXPECT_REFUSED_BY(protocol("a0000000-0000-7000-8000-000000000003", 3, "'P-1-001'"), "protocol_number_uq");

  // A second entry of the same item in the same protocol.
  EXPECT_REFUSED_BY("INSERT INTO protocol_entry (id, item_id, protocol_id, created_at) VALUES "
                    "('e1000000-0000-7000-8000-000000000002', '1e000000-0000-7000-8000-000000000001', "
                    "'a0000000-0000-7000-8000-000000000001', now())",
                    "protocol_entry_item_document_uq");

  // Item statuses.
  EXPECT_ACCEPTED("UPDATE protocol_item SET status = 'info'");
  EXPECT_REFUSED_BY("UPDATE protocol_item SET status = 'closed'", "protocol_item_status_check");

  // Responsibles: all partners alone, a free name, an employee alone, or a
  // company and/or contact.
  struct Case {
    const char* what;
    bool all_partners;
    const char* employee;
    const char* company;
    const char* contact;
    bool ok;
  };
  int n = 0;
  for (const Case& c : {
           Case{"all partners", true, "NULL", "NULL", "NULL", true},
           Case{"all partners and employee", true, kEmployee, "NULL", "NULL", false},
           Case{"all partners and company", true, "NULL", kCompany1, "NULL", false},
           Case{"all partners and contact", true, "NULL", "NULL", kContact1, false},
           Case{"free name", false, "NULL", "NULL", "NULL", true},
           Case{"employee", false, kEmployee, "NULL", "NULL", true},
           Case{"company", false, "NULL", kCompany1, "NULL", true},
           Case{"contact", false, "NULL", "NULL", kContact1, true},
           Case{"company and contact", false, "NULL", kCompany1, kContact1, true},
           Case{"employee and company", false, kEmployee, kCompany1, "NULL", false},
           Case{"employee and contact", false, kEmployee, "NULL", kContact1, false},
       }) {
    // n is raised before use, so the eleven cases get the ids 01 to 11 and the sort orders 1 to
    // 11. The leading zero below 10 keeps the last group of the UUID at twelve digits.
    ++n;
    std::string sql = "INSERT INTO protocol_entry_responsible (id, entry_id, sort_order, employee_id, company_id, "
                      "contact_id, all_partners, name) VALUES ('e4000000-0000-7000-8000-0000000000" +
                      std::string(n < 10 ? "0" : "") + std::to_string(n) +
                      "', 'e1000000-0000-7000-8000-000000000001', " + std::to_string(n) + ", " + c.employee + ", " +
                      c.company + ", " + c.contact + ", " + (c.all_partners ? "true" : "false") + ", 'X')";
    Outcome o = Try(sql);
    if (c.ok) {
      EXPECT_TRUE(o.ok) << c.what << ": " << o.message;
    } else {
      EXPECT_FALSE(o.ok) << c.what;
      // The name is checked as well, because a refusal for another reason, such as an unknown
      // company, would also leave ok false.
      EXPECT_EQ(o.constraint, "protocol_entry_responsible_party_ck") << c.what << ": " << o.message;
    }
  }

  // Audiences: one "all" and one "internal" per project, codes never empty
  // and unique per project; a used audience cannot be deleted.
  auto audience = [&](const std::string& id, const std::string& kind, const std::string& code) {
    return "INSERT INTO protocol_audience (id, project_id, kind, code, name, created_at, updated_at) VALUES ('" + id +
           "', " + kProject + ", '" + kind + "', '" + code + "', 'Alle', now(), now())";
  };
  EXPECT_ACCEPTED(audience("a1000000-0000-7000-8000-000000000001", "all", "alle"));
  // The code alle2 is new, so it is the repeated kind that causes the refusal.
  EXPECT_REFUSED_BY(audience("a1000000-0000-7000-8000-000000000002", "all", "alle2"), "protocol_audience_derived_uq");
  EXPECT_ACCEPTED(audience("a1000000-0000-7000-8000-000000000003", "custom", "c1"));
  // Two custom audiences may stand side by side, so protocol_audience_derived_uq does not limit
  // that kind; their codes keep them apart.
  EXPECT_ACCEPTED(audience("a1000000-0000-7000-8000-000000000004", "custom", "c2"));
  EXPECT_REFUSED_BY(audience("a1000000-0000-7000-8000-000000000005", "custom", "c1"), "protocol_audience_code_uq");
  EXPECT_REFUSED_BY(audience("a1000000-0000-7000-8000-000000000006", "custom", ""), "protocol_audience_code_check");
  Exec("UPDATE protocol_item SET audience_id = 'a1000000-0000-7000-8000-000000000003'");
  EXPECT_REFUSED_BY("DELETE FROM protocol_audience WHERE id = 'a1000000-0000-7000-8000-000000000003'",
                    "protocol_item_audience_id_fkey");

  // Deleting a series deletes its protocols; their documents stay.
  Exec("DELETE FROM protocol_series");
  // The count takes in soft-deleted rows, so it shows that both the protocol with deleted_at set
  // and the live 002 are gone.
  EXPECT_EQ(Value("SELECT count(*) FROM protocol"), "0");
  // The 2 documents belong to the fixture's protocol and to 002; the refused attempts have left
  // none.
  EXPECT_EQ(Value("SELECT count(*) FROM document WHERE doc_type = 'protocol'"), "2");
}

}  // namespace
}  // namespace daze::schematest
