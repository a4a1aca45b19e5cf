// The views of the schema over invoices, documents, protocols, parties and
// projects, tested against a migrated database.

#include <gtest/gtest.h>

#include <string>

#include "schema_b_fixture.h"

namespace daze::schematest {
namespace {

// Fills a migrated database through Exec and compares what the views return as text: Value reads
// one result, Values several rows, joined by a space. The tests start from kParties, whose ids the
// later inserts refer to, so it has to run first. Within a test the statements build on each
// other: a view is read, one fact is changed, and the view is read again. Moving a write therefore
// changes the expected text of the reads after it. Nullable columns go through coalesce because
// one NULL operand turns a whole || expression into NULL.
TEST_F(SchemaB, InvoiceViewSumsPayments) {
  Exec(kParties);
  // The SQL quotes are part of the string, so the id can be spliced into the statements as it is.
  const std::string inv = "'10000000-0000-7000-8000-000000000001'";
  Exec("INSERT INTO invoice (id, project_id, created_at, updated_at) VALUES (" + inv + ", " + kProject +
       ", now(), now())");
  // Without payments and without totals row: zeros and no paid date.
  EXPECT_EQ(Value("SELECT paid_cents || ' ' || coalesce(paid_date::text, '-') || ' ' || payable_cents || ' ' || "
                  "items_total_cents || ' ' || skonto_days || ' ' || project_number || ' ' || "
                  "coalesce(recipient_name, '-') FROM invoice_view WHERE id = " + inv),
            "0 - 0 0 0 P-1 -");
  Exec("INSERT INTO invoice_totals (invoice_id, net_cents, payable_cents, created_at, updated_at) VALUES (" + inv +
       ", 1000, 1200, now(), now())");
  Exec("INSERT INTO invoice_party (invoice_id, company_id, name, created_at, updated_at) VALUES (" + inv + ", " +
       kCompany1 + ", 'Bau GmbH', now(), now())");
  // Has to exist before the second payment below can name it; its 250 cents are the amount of that
  // payment.
  Exec("INSERT INTO bank_transaction (id, iban, dedup_key, booked_on, amount_cents, currency, created_at, "
       "updated_at) VALUES ('ba000000-0000-7000-8000-000000000001', 'AT611904300234573201', 'tx:1', "
       "'2024-03-05', 250, 'EUR', now(), now())");
  // This payment names no bank transaction, so it outlives the deletion further down.
  Exec("INSERT INTO invoice_payment (id, invoice_id, amount_cents, paid_on, created_at) VALUES "
       "('9a000000-0000-7000-8000-000000000001', " + inv + ", 100, '2024-03-01', now())");
  Exec("INSERT INTO invoice_payment (id, invoice_id, amount_cents, paid_on, bank_transaction_id, created_at) VALUES "
       "('9a000000-0000-7000-8000-000000000002', " + inv +
       ", 250, '2024-03-05', 'ba000000-0000-7000-8000-000000000001', now())");
  // The sum is 100 + 250 = 350, and the paid date is the later of 2024-03-01 and 2024-03-05. The
  // type is compared as well because PostgreSQL's sum over bigint yields numeric: a view passing
  // such a sum on without a cast would show the same digits but another type.
  EXPECT_EQ(Value("SELECT paid_cents || ' ' || paid_date || ' ' || net_cents || ' ' || payable_cents || ' ' || "
                  "recipient_name || ' ' || pg_typeof(paid_cents) FROM invoice_view WHERE id = " + inv),
            "350 2024-03-05 1000 1200 Bau GmbH bigint");
  // One payment per bank transaction; deleting the transaction removes its
  // payment.
  EXPECT_REFUSED_BY("INSERT INTO invoice_payment (id, invoice_id, amount_cents, paid_on, bank_transaction_id, "
                    "created_at) VALUES ('9a000000-0000-7000-8000-000000000003', " + inv +
                        ", 1, '2024-03-06', 'ba000000-0000-7000-8000-000000000001', now())",
                    "invoice_payment_bank_transaction_id_key");
  Exec("DELETE FROM bank_transaction WHERE id = 'ba000000-0000-7000-8000-000000000001'");
  // With the 250 cents gone, 350 falls back to 100, and the date returns to that of the remaining
  // payment.
  EXPECT_EQ(Value("SELECT paid_cents || ' ' || paid_date FROM invoice_view WHERE id = " + inv), "100 2024-03-01");
  // Deleted invoices stay in the view.
  Exec("UPDATE invoice SET deleted_at = now() WHERE id = " + inv);
  EXPECT_EQ(Value("SELECT count(*) FROM invoice_view WHERE id = " + inv), "1");

  // Bank transactions: never 0 cents, currency in capitals.
  auto tx = [](const std::string& amount, const std::string& currency) {
    // The three calls share one id and one dedup_key. That works only because a refused insert
    // stores no row, which leaves both free for the accepted one at the end.
    return "INSERT INTO bank_transaction (id, iban, dedup_key, booked_on, amount_cents, currency, created_at, "
           "updated_at) VALUES ('ba000000-0000-7000-8000-000000000002', 'AT611904300234573201', 'tx:2', "
           "'2024-03-05', " + amount + ", '" + currency + "', now(), now())";
  };
  // Each refused statement breaks a single rule, so the constraint named is the one under test:
  // here the currency is valid and only the amount is wrong.
  EXPECT_REFUSED_BY(tx("0", "EUR"), "bank_transaction_amount_cents_check");
  // The amount -5 is allowed, since money also leaves an account; only the lower-case currency is
  // at fault.
  EXPECT_REFUSED_BY(tx("-5", "eur"), "bank_transaction_currency_check");
  EXPECT_ACCEPTED(tx("-5", "CHF"));
}

// Looks up the owner of a document in document_owner, whichever table the owner is in: the
// protocol from kProtocol and an invoice come back in the same columns. Afterwards protocol_view
// is read for a soft-deleted protocol.
TEST_F(SchemaB, DocumentOwnerAndProtocolView) {
  Exec(kParties);
  Exec(kProtocol);
  Exec("INSERT INTO document (id, doc_type, created_at, updated_at) VALUES "
       "('d0000000-0000-7000-8000-000000000002', 'invoice', now(), now())");
  // The first invoice is tied to the document inserted above, the second has a NULL document_id
  // and must not appear. Wrapping kProject in std::string makes the first + a string
  // concatenation, which two C strings would not allow.
  Exec("INSERT INTO invoice (id, document_id, number, status, project_id, created_at, updated_at) VALUES "
       "('10000000-0000-7000-8000-000000000001', 'd0000000-0000-7000-8000-000000000002', 'RE-1', 'issued', " +
       std::string(kProject) +
       ", now(), now()), ('10000000-0000-7000-8000-000000000002', NULL, NULL, 'open', " + kProject +
       ", now(), now())");
  // Invoices without a document are left out.
  EXPECT_EQ(Values("SELECT document_id || ':' || doc_type || ':' || owner_id || ':' || status || ':' || project_id "
                   "FROM document_owner ORDER BY document_id"),
            "d0000000-0000-7000-8000-000000000001:protocol:a0000000-0000-7000-8000-000000000001:open:"
            "b0000000-0000-7000-8000-000000000001 "
            "d0000000-0000-7000-8000-000000000002:invoice:10000000-0000-7000-8000-000000000001:issued:"
            "b0000000-0000-7000-8000-000000000001");
  // The view still returns the row after the soft delete and passes deleted_at on, so leaving out
  // deleted protocols is up to whoever queries it.
  Exec("UPDATE protocol SET deleted_at = now()");
  EXPECT_EQ(Value("SELECT project_number || ' ' || project_name || ' ' || sequence_no || ' ' || "
                  "(deleted_at IS NOT NULL) FROM protocol_view"),
            "P-1 Hausbau 1 true");
}

// Follows people, companies and projects through the views that join them. The employee Max Muster
// is the thread: he manages P-2, takes part in P-1, gains and loses an employment period and is
// soft-deleted last, because that removes his name from project_view.
TEST_F(SchemaB, PartyAndProjectViews) {
  Exec(kParties);
  // Covers the three cases of is_open: P-1 has no status, P-2 a closed one and P-3 an open one.
  // The two participants of P-1 are of different kinds, one a company with its contact, the other
  // an employee.
  Exec(R"sql(
UPDATE contact SET first_name = 'Max' WHERE id = 'cc000000-0000-7000-8000-0000000000e1';
UPDATE contact SET title = 'Ing.', first_name = 'Eva' WHERE id = 'cc000000-0000-7000-8000-000000000001';
INSERT INTO lookup_group (code, name) VALUES ('project_status', 'Status');
INSERT INTO lookup_value (id, group_code, name, is_open) VALUES
  ('project_status:done', 'project_status', 'Abgeschlossen', false),
  ('project_status:active', 'project_status', 'Aktiv', true);
INSERT INTO project (id, number, name, status_id, manager_id, created_at, updated_at) VALUES
  ('b0000000-0000-7000-8000-000000000002', 'P-2', 'Halle', 'project_status:done',
   'e0000000-0000-7000-8000-000000000001', now(), now()),
  ('b0000000-0000-7000-8000-000000000003', 'P-3', 'Stall', 'project_status:active', NULL, now(), now());
INSERT INTO project_participant (id, project_id, role_id, company_id, contact_id, employee_id, created_at,
                                 updated_at) VALUES
  ('99000000-0000-7000-8000-000000000001', 'b0000000-0000-7000-8000-000000000001', 'trade:201',
   'c0000000-0000-7000-8000-000000000001', 'cc000000-0000-7000-8000-000000000001', NULL, now(), now()),
  ('99000000-0000-7000-8000-000000000002', 'b0000000-0000-7000-8000-000000000001',
   'protocol_category:baustelle', NULL, NULL, 'e0000000-0000-7000-8000-000000000001', now(), now());
)sql");
  // A project without status counts as open; otherwise its status says.
  EXPECT_EQ(Values("SELECT number || ':' || is_open || ':' || coalesce(manager_first_name || ' ' || "
                   "manager_last_name, '-') FROM project_view ORDER BY number"),
            "P-1:true:- P-2:false:Max Muster P-3:true:-");
  // contact_name and employee_name stand without coalesce, so they must be empty strings, not
  // NULL, for a participant who lacks that person. The title leads the composed name, as in "Ing.
  // Eva Huber". For the second participant role_name is the role id itself, with no code and sort
  // order 0.
  EXPECT_EQ(Values("SELECT role_name || '|' || coalesce(role_code, '-') || '|' || role_sort_order || '|' || "
                   "coalesce(company_name, '-') || '|' || contact_name || '|' || employee_name || '|' || "
                   "coalesce(employee_last_name, '-') FROM project_participant_view ORDER BY id"),
            "Baumeister / Bauunternehmen|201|201|Bau GmbH|Ing. Eva Huber||- "
            "protocol_category:baustelle|-|0|-||Max Muster|Muster");
  // Only contacts of companies are contacts in the view.
  EXPECT_EQ(Values("SELECT last_name || ':' || company_name FROM contact_view"), "Huber:Bau GmbH");

  // An employee is active while an employment period covers today.
  EXPECT_EQ(Value("SELECT is_active FROM employee_view"), "f");
  // Without ends_on the period is open-ended. Dates are relative to current_date, so the result
  // does not depend on the day of the run.
  Exec("INSERT INTO employment_period (id, employee_id, starts_on, created_at, updated_at) VALUES "
       "('9e000000-0000-7000-8000-000000000001', 'e0000000-0000-7000-8000-000000000001', current_date - 10, "
       "now(), now())");
  // A boolean joined with || is cast to text and reads "true", while one selected alone arrives as
  // "t" or "f", hence the two spellings in these checks.
  EXPECT_EQ(Value("SELECT is_active || ' ' || first_name || ' ' || last_name FROM employee_view"), "true Max Muster");
  // A period that ended yesterday no longer covers today; this time the rule is read through
  // employee_card_view.
  Exec("UPDATE employment_period SET ends_on = current_date - 1");
  EXPECT_EQ(Value("SELECT is_active FROM employee_card_view"), "f");

  // The card's firm country: the settings row's own address, else the
  // address of the firm's addressee.
  Exec(R"sql(
INSERT INTO address (id, country, created_at, updated_at) VALUES
  ('a2000000-0000-7000-8000-000000000001', 'Österreich', now(), now()),
  ('a2000000-0000-7000-8000-000000000002', 'Schweiz', now(), now());
INSERT INTO addressee (id, name, address_id, created_at, updated_at)
  VALUES ('ad000000-0000-7000-8000-0000000000f1', 'Eigene Firma', 'a2000000-0000-7000-8000-000000000001', now(), now());
INSERT INTO setting (id, org_addressee_id) VALUES (1, 'ad000000-0000-7000-8000-0000000000f1');
)sql");
  // org_address_id is still NULL here, so the country comes from the addressee's address.
  EXPECT_EQ(Value("SELECT org_name || ' ' || org_country FROM employee_card_view"), "Eigene Firma Österreich");
  // Both addresses are now present, and "Schweiz" shows that the settings row's own one wins.
  Exec("UPDATE setting SET org_address_id = 'a2000000-0000-7000-8000-000000000002'");
  EXPECT_EQ(Value("SELECT org_country FROM employee_card_view"), "Schweiz");

  // A deleted manager keeps the reference but shows no name.
  Exec("UPDATE employee SET deleted_at = now()");
  // The soft delete leaves the employee row in place, so manager_id stays while the name that read
  // "Max Muster" above is gone.
  EXPECT_EQ(Value("SELECT manager_id || ' ' || coalesce(manager_last_name, '-') FROM project_view "
                  "WHERE number = 'P-2'"),
            "e0000000-0000-7000-8000-000000000001 -");
}

}  // namespace
}  // namespace daze::schematest
