// The schema of documents, invoices, bank transactions, protocols,
// collaboration, mail, voice, search, import and the audit log, tested
// against a migrated database: its catalog (tables, columns, named
// constraints and indexes, audit triggers, views, text search objects) and
// the rules it enforces.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "schema/schema_a_support.h"
#include "testlib/testpaths.h"

namespace daze::schematest {
namespace {

// Fixture ids (UUID version 7 in form).
constexpr const char* kEmployee = "'e0000000-0000-7000-8000-000000000001'";
constexpr const char* kStaff = "'cc000000-0000-7000-8000-0000000000e1'";
// The ids carry their own SQL quotes, so they can be spliced into a statement at the same spot
// where another case passes the bare word NULL.
constexpr const char* kCompany1 = "'c0000000-0000-7000-8000-000000000001'";
constexpr const char* kCompany2 = "'c0000000-0000-7000-8000-000000000002'";
// The contact person of the first company. The other contact of kParties, Muster, belongs to no
// company and stands behind the employee, a difference that the test of contact_view relies on.
constexpr const char* kContact1 = "'cc000000-0000-7000-8000-000000000001'";
constexpr const char* kProject = "'b0000000-0000-7000-8000-000000000001'";
// Both contractors belong to the one project, so the invoice test can give the same incoming
// number to two contractors and differ in nothing else.
constexpr const char* kContractor1 = "'ca000000-0000-7000-8000-000000000001'";
constexpr const char* kContractor2 = "'ca000000-0000-7000-8000-000000000002'";

// An employee, two companies (the first with a contact person), a project
// with two contractors.
const char* kParties = R"sql(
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
const char* kProtocol = R"sql(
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

// The fixture gives each test a migrated database and one connection to it. Several tests insert
// kParties and kProtocol with the same fixed ids, so they rely on finding no rows left by an
// earlier test. Rows accepted within a test stay for its later lines, which makes the order of
// statements part of most tests.
class SchemaB : public ::testing::Test {
 protected:
  // A failed ASSERT here leaves SetUp at once, and googletest then does not run the test body, so
  // tests may use conn_ without checking it.
  void SetUp() override {
    // The result holds either a database or an error, so ok() has to be asked before the value is
    // moved out in the next lines.
    auto db = Migrated();
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(*db);
    // The connection is opened from the database object's own Dsn(), so db_ must be set first.
    conn_ = std::make_unique<Conn>(db_->Dsn());
    ASSERT_TRUE(conn_->connected());
  }

  // For statements that must succeed as preparation. The ASSERT returns from Exec only, not from
  // the calling test, so after a failure the test goes on and later failures may merely follow
  // from the first one.
  void Exec(const std::string& sql) {
    // The text may hold several statements separated by semicolons, as the fixture scripts do.
    Outcome o = conn_->Run(sql);
    ASSERT_TRUE(o.ok) << sql << ": " << o.message;
  }
  // Runs a statement whose failure may be the expected result and hands the outcome back unjudged.
  // The two macros below build on it, as do the case loops that add a label of their own.
  Outcome Try(const std::string& sql) { return conn_->Run(sql); }
  // Gives the first column of the first row as text. A plain boolean column arrives as "t" or "f",
  // while one joined into a string with || arrives as "true" or "false", so both spellings occur
  // in the expectations.
  std::string Value(const std::string& sql) {
    Rows rows = conn_->Query(sql);
    if (rows.empty() || rows[0].empty()) return "<none>";
    return rows[0][0];
  }
  // The first column of every row, joined by blanks.
  std::string Values(const std::string& sql) {
    // The rows are joined in the order the server sends them, so a query that can give more than
    // one row needs an ORDER BY. No rows give an empty string. Two rows "Huber" and "Maier" would
    // give "Huber Maier".
    std::string out;
    // The loop runs over the returned rows directly, and at() throws if a row had no column, so a
    // statement that returns no columns does not pass unnoticed.
    for (const auto& row : conn_->Query(sql)) {
      if (!out.empty()) out += ' ';
      out += row.at(0);
    }
    return out;
  }

  // Owns the database for the length of one test.
  std::unique_ptr<pgtest::Database> db_;
  // Declared after db_ on purpose of order: members are destroyed in reverse, so the connection is
  // closed before the database object that it came from goes away.
  std::unique_ptr<Conn> conn_;
};

// Expects the SQL to fail on the named constraint (or unique index).
#define EXPECT_REFUSED_BY(sql, name)                                   \
  do {                                                                 \
    Outcome o_ = Try(sql);                                             \
    EXPECT_FALSE(o_.ok) << (sql);                                      \
    EXPECT_EQ(o_.constraint, name) << (sql) << ": " << o_.message;     \
  } while (0)

// The counterpart for statements that must go through. What they insert remains in the database,
// so a following refusal can collide with it. The do and while wrapper makes the macro a single
// statement, which lets it stand in an if branch with a semicolon after it.
#define EXPECT_ACCEPTED(sql)                                           \
  do {                                                                 \
    Outcome o_ = Try(sql);                                             \
    EXPECT_TRUE(o_.ok) << (sql) << ": " << o_.message;                 \
  } while (0)

// A plain TEST without the fixture, as it reads only the migration files and needs no database. A
// new migration has to be entered in this list, and the version expected by the next test has to
// rise with it.
TEST(SchemaBFiles, FortyEightMigrationsWithoutExtensions) {
  // The names start with a number padded to four digits, so sorting them as text gives the order
  // of the numbers: "0009" comes before "0010", where "9" would come after "10".
  const std::vector<std::string> want = {
      "0001_core.sql",
      "0002_contacts.sql",
      "0003_org.sql",
      "0004_projects.sql",
      "0005_worktime.sql",
      "0006_documents.sql",
      "0007_protocol.sql",
      "0008_collab.sql",
      "0009_mail.sql",
      "0010_voice.sql",
      "0011_search.sql",
      "0012_import.sql",
      "0013_audit.sql",
      "0014_views.sql",
      "0015_river.sql",
      "0016_search_german.sql",
      "0017_collab_session_document.sql",
      "0018_document_yjs.sql",
      "0019_issued_snapshot_yjs.sql",
      "0020_worktime_day_minutes.sql",
      "0021_import_plan.sql",
      "0022_drop_other_document_type.sql",
      "0023_document_project_required.sql",
      "0024_drop_responsible_remark.sql",
      "0025_drop_stored_templates.sql",
      "0026_rendered_document_freeze.sql",
      "0027_rendered_document_history.sql",
      "0028_document_theme.sql",
      "0029_document_template_json.sql",
      "0030_drop_document_palette.sql",
      "0031_drop_non_core_document_types.sql",
      "0032_template_kinds.sql",
      "0033_mail_purposes.sql",
      "0034_drop_offer_and_release_columns.sql",
      "0035_invoice_protocol_split.sql",
      "0036_item_only_block_shares.sql",
      "0037_project_status_open.sql",
      "0038_project_active_from_status.sql",
      "0039_protocol_series_people.sql",
      "0040_invoice_corrects.sql",
      "0041_protocol_series_recipient_no_attendance.sql",
      "0042_protocol_item_info.sql",
      "0043_protocol_info_point.sql",
      "0044_protocol_category_kinds.sql",
      "0045_worktime_statement_correction.sql",
      "0046_invoice_number_per_direction.sql",
      "0047_search_revision.sql",
      "0048_audit_row_one_statement.sql",
  };
  namespace fs = std::filesystem;
  // Collected in whatever order the directory yields, which the standard leaves open, and sorted
  // below before the comparison.
  std::vector<std::string> got;
  // Reads the files from the source tree rather than asking the database, so a file that was added
  // but is not listed above is found even if nothing has applied it.
  for (const auto& e : fs::directory_iterator(testpaths::Source("src/migrations/sql"))) {
    // Other files may lie beside the migrations without being counted.
    if (e.path().extension() != ".sql") continue;
    got.push_back(e.path().filename().string());
    // A file that can't be opened leaves the text empty. The search for CREATE EXTENSION would
    // then pass, but the search for the goose marker fails and reports the path.
    std::ifstream in(e.path());
    std::stringstream text;
    text << in.rdbuf();
    // Upper case makes the search independent of how the SQL is written. The original text is kept
    // in the stream because the marker below is compared in its exact case.
    std::string upper = text.str();
    // The parameter is an unsigned char because toupper is undefined for negative values, which a
    // plain char can hold for the bytes of an umlaut.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // The whole text is searched, comments included, so even a remark that quotes the statement
    // fails here. The dictionaries and operator classes that later tests find, such as unaccent
    // and gin_trgm_ops, must therefore come from outside these files.
    EXPECT_EQ(upper.find("CREATE EXTENSION"), std::string::npos) << e.path();
    // The marker with which goose opens the part to apply. It is searched together with its line
    // feed, so a blank or a carriage return after "Up" would fail the check.
    EXPECT_NE(text.str().find("-- +goose Up\n"), std::string::npos) << e.path();
  }
  std::sort(got.begin(), got.end());
  // Equality of the sorted lists catches a missing, an additional and a renamed file alike.
  EXPECT_EQ(got, want);
}

// Compares all views of the public schema with the list, so a view that is not listed fails the
// test just as a missing one does.
TEST_F(SchemaB, MigratedToTheLatestVersionWithTheNineViews) {
  // Goose keeps one row per applied version in this table. The highest must be that of the last
  // file in the list above.
  EXPECT_EQ(Value("SELECT max(version_id) FROM goose_db_version WHERE is_applied"), "48");
  // to_regclass gives null for an unknown name instead of raising an error, so a missing table
  // would show as "f" and not as a failed query.
  EXPECT_EQ(Value("SELECT to_regclass('public.company') IS NOT NULL"), "t");
  // View name to its column names in order, joined by blanks. The order counts: a column moved
  // within a view fails the comparison even though the set of names is the same.
  const std::map<std::string, std::string> want = {
      {"company_view",
       "id addressee_id contact_details_id name legal_name salutation attention department property_ref vat_id "
       "endpoint_scheme endpoint_id address_id line1 line2 street postal_code city country phone mobile fax email "
       "web trade_id profession contact_note photo_sha photo_width photo_height photo_thumb_sha photo_source_sha "
       "photo_source_width photo_source_height photo_crop_x photo_crop_y photo_crop_size deleted_at created_at "
       "updated_at updated_by_id"},
      {"contact_view",
       "id company_id company_name gender pronouns title first_name middle_name last_name address_id line1 line2 "
       "street postal_code city country contact_details_id phone mobile fax email web note photo_sha photo_width "
       "photo_height photo_thumb_sha photo_source_sha photo_source_width photo_source_height photo_crop_x "
       "photo_crop_y photo_crop_size created_at updated_at updated_by_id deleted_at company_deleted_at "
       "company_country"},
      {"document_owner",
       "document_id doc_type owner_id number status project_id sub_project_id issue_date deleted_at"},
      {"employee_card_view",
       "id title first_name middle_name last_name is_active deleted_at phone mobile fax email web org_name "
       "org_country created_at updated_at updated_by_id"},
      {"employee_view",
       "id contact_id title first_name middle_name last_name pronouns address_id line1 line2 street postal_code "
       "city country contact_details_id phone mobile fax email web is_active hourly_rate_cents note photo_sha "
       "photo_width photo_height photo_thumb_sha photo_source_sha photo_source_width photo_source_height "
       "photo_crop_x photo_crop_y photo_crop_size claims created_at updated_at updated_by_id deleted_at"},
      {"invoice_view",
       "id document_id number status direction project_id sub_project_id contractor_id project_number "
       "project_name recipient_company_id recipient_contact_id recipient_name recipient_legal_name "
       "recipient_salutation recipient_attention recipient_department recipient_property_ref recipient_vat_id "
       "recipient_endpoint_scheme recipient_endpoint_id recipient_address_line1 recipient_address_line2 "
       "recipient_street recipient_postal_code recipient_city recipient_country issue_date due_date "
       "service_starts_on service_ends_on billing_kind predecessor_invoice_id buyer_reference notes "
       "items_total_cents discount_bp discount_cents net_cents vat_cents gross_cents skonto_bp skonto_days "
       "skonto_cents deduction_net_cents deduction_vat_cents deduction_gross_cents payable_cents paid_cents "
       "paid_date created_at updated_at updated_by_id deleted_at"},
      {"project_participant_view",
       "id project_id role_id role_name role_code role_sort_order company_id company_name company_legal_name "
       "contact_id contact_name employee_id employee_name company_photo_sha company_photo_width "
       "company_photo_height contact_photo_sha contact_photo_width contact_photo_height employee_photo_sha "
       "employee_photo_width employee_photo_height note created_at updated_at updated_by_id deleted_at "
       "employee_last_name"},
      {"project_view",
       "id number name status_id is_open site_address_id site_line1 site_line2 site_street site_postal_code "
       "site_city site_country client_company_id client_addressee_id client_name client_legal_name "
       "client_salutation client_attention client_department client_property_ref client_vat_id "
       "client_address_id client_line1 client_line2 client_street client_postal_code client_city client_country "
       "owner_company_id owner_contact_id owner_addressee_id owner_name owner_legal_name owner_salutation "
       "owner_attention owner_department owner_property_ref owner_vat_id owner_address_id owner_line1 "
       "owner_line2 owner_street owner_postal_code owner_city owner_country manager_id manager_title "
       "manager_first_name manager_middle_name manager_last_name contract_sum_cents notes created_at updated_at "
       "updated_by_id deleted_at"},
      {"protocol_view",
       "id document_id series_id number status project_id sub_project_id project_number project_name issue_date "
       "notes employee_id sequence_no location start_time end_time previous_protocol_id next_subject next_date "
       "next_start_time next_end_time next_location created_at updated_at updated_by_id deleted_at"},
  };
  // Keyed by view name, so the order of the groups returned by the query does not matter.
  std::map<std::string, std::string> got;
  // Reads the catalog instead of selecting from the views. Positive attnum values leave out system
  // columns, and the ordering inside string_agg restores the declared order. Relkind 'v' is a view
  // and 'm' a materialized view, so changing one into the other would not fail here.
  for (const auto& row : conn_->Query(
           "SELECT c.relname, string_agg(a.attname, ' ' ORDER BY a.attnum) FROM pg_class c "
           "JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 "
           "WHERE c.relnamespace = 'public'::regnamespace AND c.relkind IN ('v', 'm') GROUP BY c.relname")) {
    got[row.at(0)] = row.at(1);
  }
  EXPECT_EQ(got, want);
}

// Every table of these files with its columns in order: name, type (domain
// names where a domain is used), "!" for not null.
TEST_F(SchemaB, TablesAndColumns) {
  // Types appear under their internal names, such as int8 for bigint. Columns added to a table
  // later stand at its end, as corrects_invoice_id does in invoice, because the order is that of
  // attnum. A change to a table listed here needs its line changed too.
  const std::map<std::string, std::string> want = {
      {"audit_log", "seq int8!, at timestamptz!, table_name text!, row_id text!, op text!, actor_id uuid, changes jsonb!"},
      {"bank_transaction",
       "id uuid!, iban text!, dedup_key text!, booked_on date!, value_on date, amount_cents int8!, currency text!, "
       "counterpart_name text, counterpart_iban text, reference text, remittance_text text, bank_tx_id text, "
       "state text!, matched_at timestamptz, created_by_id uuid, created_at timestamptz!, updated_at timestamptz!, "
       "updated_by_id uuid"},
      {"document",
       "id uuid!, doc_type doc_type!, issued_at timestamptz, subject text, subject_extra text, "
       "subject_extra_enabled bool!, language language_code!, sent_at timestamptz, sent_by_id uuid, "
       "sent_group_id uuid, sent_channel text, revision int8!, correction_reason text, "
       "correction_started_at timestamptz, correction_started_by_id uuid, created_at timestamptz!, "
       "updated_at timestamptz!, updated_by_id uuid"},
      {"document_block",
       "id uuid!, document_id uuid, anchor text, item_id uuid, sort_order int8!, title text!, block jsonb!, "
       "yjs_state bytea, created_by_id uuid, created_at timestamptz!, updated_at timestamptz!, updated_by_id uuid"},
      {"document_block_share",
       "id uuid!, block_id uuid!, secret_hash text!, recipient_type text!, contact_id uuid, company_id uuid, "
       "display_name_fallback text!, created_by_id uuid, created_at timestamptz!, revoked_at timestamptz, "
       "last_activity_at timestamptz, secret text"},
      {"document_block_update", "block_id uuid!, sequence_no int8!, update_data bytea!, created_at timestamptz!"},
      {"document_collaboration_session",
       "token_hash text!, block_id uuid, share_id uuid, display_name text!, expires_at timestamptz!, "
       "created_at timestamptz!, document_id uuid, employee_id uuid"},
      {"document_revision",
       "document_id uuid!, revision int8!, issued_at timestamptz!, issued_by_id uuid, reason text, "
       "correction_started_at timestamptz, correction_started_by_id uuid, pdf_sha256 text"},
      {"document_template",
       "id uuid!, doc_type template_doc_type!, name text!, template jsonb!, created_at timestamptz!, "
       "updated_at timestamptz!, updated_by_id uuid, deleted_at timestamptz"},
      {"document_theme",
       "id uuid!, name text!, theme jsonb!, created_at timestamptz!, updated_at timestamptz!, updated_by_id uuid, "
       "deleted_at timestamptz"},
      {"document_yjs", "document_id uuid!, yjs_state bytea, updated_at timestamptz!"},
      {"document_yjs_update", "document_id uuid!, sequence_no int8!, update_data bytea!, created_at timestamptz!"},
      {"import_file",
       "id uuid!, session_id uuid!, filename text!, sha256 text!, size_bytes int8!, content_type text!, "
       "created_at timestamptz!"},
      {"import_run",
       "id uuid!, session_id uuid!, attempt int8!, script text!, instruction text!, state text!, log text!, "
       "calls jsonb!, error text, started_at timestamptz!, finished_at timestamptz, created_by_id uuid, "
       "created_at timestamptz!, updated_at timestamptz!, updated_by_id uuid"},
      {"import_session",
       "id uuid!, title text!, goal text!, state text!, summary text!, trial_tenant_id uuid, trial_url text, "
       "trial_expires_at timestamptz, created_by_id uuid, created_at timestamptz!, updated_at timestamptz!, "
       "updated_by_id uuid, plan jsonb!"},
      {"invoice",
       "id uuid!, document_id uuid, number text, status text!, direction text!, project_id uuid!, "
       "sub_project_id uuid, contractor_id uuid, issue_date date, due_date date, service_starts_on date, "
       "service_ends_on date, billing_kind billing_kind!, predecessor_invoice_id uuid, buyer_reference text, "
       "notes text, created_at timestamptz!, updated_at timestamptz!, updated_by_id uuid, deleted_at timestamptz, "
       "corrects_invoice_id uuid"},
      {"invoice_adjustment",
       "id uuid!, invoice_id uuid!, sort_order int8!, kind text!, label text, mode text, rate_bp int8, "
       "amount_cents int8, base_ref text"},
      {"invoice_deduction",
       "invoice_id uuid!, tax_category tax_category!, vat_bp int8!, base_cents int8!, vat_cents int8!, "
       "sort_order int8!"},
      {"invoice_issued_tax",
       "invoice_id uuid!, tax_category tax_category!, vat_bp int8!, base_cents int8!, vat_cents int8!, "
       "sort_order int8!"},
      {"invoice_issued_totals",
       "invoice_id uuid!, number text!, project_id uuid, issue_date date!, billing_kind billing_kind!, "
       "predecessor_invoice_id uuid, line_extension_cents int8!, discount_bp int8!, allowance_total_cents int8!, "
       "tax_exclusive_cents int8!, vat_cents int8!, tax_inclusive_cents int8!, skonto_bp int8!, skonto_days int8!, "
       "skonto_cents int8!, prior_net_cents int8!, prior_vat_cents int8!, prior_gross_cents int8!, "
       "payable_cents int8!, created_at timestamptz!, updated_at timestamptz!"},
      {"invoice_line",
       "id uuid!, invoice_id uuid!, sort_order int8!, position text, body text, amount_cents int8, vat_bp int8!, "
       "tax_category tax_category!, formula text, is_subtotal bool!"},
      {"invoice_party",
       "invoice_id uuid!, company_id uuid, contact_id uuid, name text!, legal_name text, salutation text, "
       "attention text, department text, property_ref text, vat_id text, endpoint_scheme text, endpoint_id text, "
       "address_line1 text, address_line2 text, street text, postal_code text, city text, country text, "
       "created_at timestamptz!, updated_at timestamptz!"},
      {"invoice_payment",
       "id uuid!, invoice_id uuid!, amount_cents int8!, paid_on date!, bank_transaction_id uuid, "
       "created_at timestamptz!, created_by_id uuid"},
      {"invoice_totals",
       "invoice_id uuid!, items_total_cents int8!, discount_bp int8!, discount_cents int8!, net_cents int8!, "
       "vat_cents int8!, gross_cents int8!, skonto_bp int8!, skonto_days int8!, skonto_cents int8!, "
       "deduction_net_cents int8!, deduction_vat_cents int8!, deduction_gross_cents int8!, payable_cents int8!, "
       "created_at timestamptz!, updated_at timestamptz!"},
      {"invoice_vat_group",
       "invoice_id uuid!, tax_category tax_category!, vat_bp int8!, base_cents int8!, vat_cents int8!, "
       "sort_order int8!"},
      {"issued_document_recipient",
       "document_id uuid!, sort_order int8!, name text!, email text!, source_kind text!, source_id uuid, "
       "frozen_at timestamptz!"},
      {"issued_document_snapshot",
       "document_id uuid!, revision int8!, doc_type doc_type!, doc_no text!, project_id uuid, issue_date date!, "
       "recipient_company_id uuid, recipient_contact_id uuid, billing_kind billing_kind!, "
       "predecessor_document_id uuid, snapshot_json jsonb!, created_at timestamptz!, updated_at timestamptz!, "
       "updated_by_id uuid, yjs_snapshot bytea"},
      {"mail_delivery",
       "id uuid!, dispatch_id uuid!, sort_order int8!, recipient_name text!, recipient_email text!, "
       "source_id uuid, state text!, attempt int8!, next_attempt_at timestamptz!, sending_at timestamptz, "
       "accepted_at timestamptz, provider_id text, last_error text, last_error_code text, "
       "created_at timestamptz!, updated_at timestamptz!"},
      {"mail_dispatch",
       "id uuid!, send_group_id uuid!, subject_kind mail_subject_kind!, subject_id uuid!, purpose text!, "
       "variant_key text!, state text!, identity_kind mail_identity_kind!, provider mail_provider!, "
       "provider_label text!, fallback_applied bool!, from_name text!, from_email text!, reply_to_email text, "
       "subject_line text!, body_text text!, attachment_filename text, attachment_sha256 text, "
       "attachment_bytes int8, message_id text!, supersedes_dispatch_id uuid, requested_by_id uuid, "
       "created_at timestamptz!, updated_at timestamptz!, settled_at timestamptz"},
      {"mail_identity",
       "id uuid!, kind mail_identity_kind!, employee_id uuid, provider mail_provider!, from_name text!, "
       "from_email text!, smtp_host text, smtp_port int8, smtp_security text, smtp_username text, "
       "smtp_password_ct text, imap_host text, imap_port int8, imap_security text, sent_folder text!, "
       "oauth_refresh_token_ct text, list_address text, verified_at timestamptz, verify_error text, "
       "created_at timestamptz!, updated_at timestamptz!, updated_by_id uuid"},
      {"mail_oauth_flow",
       "state text!, employee_id uuid!, provider oauth_provider!, pkce_verifier text!, created_at timestamptz!, "
       "expires_at timestamptz!"},
      {"mail_send_group",
       "id uuid!, subject_kind mail_subject_kind!, subject_id uuid!, requested_by_id uuid, created_at timestamptz!"},
      {"protocol",
       "document_id uuid!, series_id uuid!, employee_id uuid, sequence_no int8!, location text, start_time time, "
       "end_time time, previous_protocol_id uuid, next_subject text, next_date date, next_start_time time, "
       "next_end_time time, next_location text, updated_by_id uuid, id uuid!, number text, status text!, "
       "issue_date date, notes text, created_at timestamptz!, updated_at timestamptz!, deleted_at timestamptz"},
      {"protocol_audience",
       "id uuid!, project_id uuid!, kind text!, code text!, name text!, sort_order int8!, created_at timestamptz!, "
       "updated_at timestamptz!, updated_by_id uuid"},
      {"protocol_audience_member", "audience_id uuid!, participant_id uuid!, created_at timestamptz!"},
      {"protocol_entry",
       "id uuid!, item_id uuid!, protocol_id uuid!, audience_id uuid, created_at timestamptz!, updated_by_id uuid"},
      {"protocol_entry_responsible",
       "id uuid!, entry_id uuid!, sort_order int8!, employee_id uuid, company_id uuid, contact_id uuid, "
       "mode text!, due_date date, all_partners bool!, name text!, updated_by_id uuid"},
      {"protocol_item",
       "id uuid!, project_id uuid!, origin_series_id uuid, item_no text, rank numeric, title text, "
       "section_role_id text, audience_id uuid, status text!, completed_on date, closed_sequence_no int8, "
       "created_at timestamptz!, updated_at timestamptz!, updated_by_id uuid"},
      {"protocol_recipient",
       "id uuid!, protocol_id uuid!, sort_order int8!, company_id uuid, contact_id uuid, name text!, email text, "
       "role_code text, role_name text, participant_id uuid, is_attendee bool!, is_distributor bool!, "
       "updated_by_id uuid"},
      {"protocol_series",
       "id uuid!, project_id uuid!, sub_project_id uuid, category_id text, template_id uuid, title text!, "
       "default_location text, deleted_at timestamptz, created_at timestamptz!, updated_at timestamptz!, "
       "updated_by_id uuid"},
      {"protocol_series_recipient",
       "id uuid!, series_id uuid!, sort_order int8!, company_id uuid, contact_id uuid, name text!, email text, "
       "is_distributor bool!"},
      {"protocol_variant",
       "id uuid!, document_id uuid!, revision int8!, variant_key text!, label text!, audience_ids jsonb!, "
       "item_ids jsonb!, entry_ids jsonb!, created_at timestamptz!"},
      {"protocol_variant_recipient",
       "id uuid!, document_id uuid!, revision int8!, recipient_id uuid!, variant_key text!, "
       "frozen_at timestamptz!"},
      {"rendered_document",
       "id uuid!, document_id uuid!, revision int8!, variant_key text!, renderer_version text!, pdf_sha256 text, "
       "blob_id uuid, created_at timestamptz!, updated_at timestamptz!, record jsonb, template jsonb, theme jsonb, "
       "epoch int8!, asset_shas jsonb!, font_shas jsonb!"},
      {"search_document",
       "entity_type text!, entity_id uuid!, project_id uuid, text text!, text_hash text!, "
       "updated_at timestamptz!, text_tsv tsvector, rev int8!"},
      {"search_document_gone", "entity_type text!, entity_id uuid!, rev int8!"},
      {"search_document_prune", "id int8!, below int8!, mark int8!, marked_at timestamptz!"},
      {"template_assignment",
       "id uuid!, doc_type template_doc_type!, company_id uuid, project_id uuid, category_id text, "
       "template_id uuid!, created_at timestamptz!, updated_at timestamptz!, updated_by_id uuid"},
      {"voice_action",
       "id uuid!, session_id uuid!, seq int8!, segment_id uuid, tool text!, request jsonb!, result jsonb, "
       "inverse jsonb, status text!, error text, undone_by text, undone_at timestamptz, created_at timestamptz!"},
      {"voice_session",
       "id uuid!, scope text!, project_id uuid, document_id uuid, week_start date, created_by_id uuid, "
       "status text!, token_hash text!, token_expires_at timestamptz!, audio_blob_id uuid, "
       "audio_sample_rate int8!, transcribe_model text!, agent_model text!, started_at timestamptz!, "
       "ended_at timestamptz, created_at timestamptz!"},
      {"voice_transcript_segment",
       "id uuid!, session_id uuid!, seq int8!, audio_start_ms int8!, audio_end_ms int8!, text text!, "
       "created_at timestamptz!"},
  };
  // The query is limited to the tables named above, so this list alone decides what is compared. A
  // new table stays unnoticed by this test until it gets an entry.
  std::string names;
  // Builds the list for IN: the first name opens with a quote, each further one with a comma
  // before it, giving 'audit_log', 'bank_transaction' and so on. The names are the literals above
  // and hold no quotes, so they need no escaping.
  for (const auto& [table, cols] : want) names += (names.empty() ? "'" : ", '") + table + "'";
  std::map<std::string, std::string> got;
  // atttypid points at the domain where a column uses one, so typname gives doc_type and not the
  // type below it. Dropped columns stay in pg_attribute as hidden entries, and without the
  // attisdropped filter they would be looked at as well. The "!" comes from the column's own NOT
  // NULL.
  for (const auto& row : conn_->Query(
           "SELECT c.relname, string_agg(a.attname || ' ' || t.typname || CASE WHEN a.attnotnull THEN '!' ELSE '' "
           "END, ', ' ORDER BY a.attnum) FROM pg_class c "
           "JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
           "JOIN pg_type t ON t.oid = a.atttypid "
           "WHERE c.relnamespace = 'public'::regnamespace AND c.relkind = 'r' AND c.relname IN (" +
           names + ") GROUP BY c.relname")) {
    got[row.at(0)] = row.at(1);
  }
  // A listed table that does not exist has no entry in got, so it shows up as a difference of the
  // two maps.
  EXPECT_EQ(got, want);

  // The search vector is computed and stored by the database.
  EXPECT_EQ(Value("SELECT attgenerated FROM pg_attribute WHERE attrelid = 'search_document'::regclass "
                  "AND attname = 'text_tsv'"),
            "s");
}

// The names are worth a test of their own because the rule tests below recognise a refusal by the
// name of the constraint or index. Only the listed names are checked, so an additional constraint
// or index does not fail here.
TEST_F(SchemaB, NamedConstraintsAndIndexes) {
  // Constraints by name: name -> table.
  const std::map<std::string, std::string> constraints = {
      {"document_sent_channel_present", "document"},
      {"document_correction_ck", "document"},
      {"document_sent_group_id_fkey", "document"},
      {"document_revision_reason_ck", "document_revision"},
      {"issued_document_snapshot_scalars_ck", "issued_document_snapshot"},
      {"template_assignment_single_scope", "template_assignment"},
      {"document_block_one_owner", "document_block"},
      {"document_block_share_recipient_ck", "document_block_share"},
      {"invoice_service_period_ck", "invoice"},
      {"invoice_party_pkey", "invoice_party"},
      {"invoice_party_invoice_id_fkey", "invoice_party"},
      {"invoice_line_pkey", "invoice_line"},
      {"invoice_line_invoice_id_fkey", "invoice_line"},
      {"invoice_adjustment_pkey", "invoice_adjustment"},
      {"invoice_adjustment_invoice_id_fkey", "invoice_adjustment"},
      {"invoice_vat_group_pkey", "invoice_vat_group"},
      {"invoice_vat_group_invoice_id_fkey", "invoice_vat_group"},
      {"invoice_deduction_pkey", "invoice_deduction"},
      {"invoice_deduction_invoice_id_fkey", "invoice_deduction"},
      {"invoice_totals_pkey", "invoice_totals"},
      {"invoice_totals_invoice_id_fkey", "invoice_totals"},
      {"invoice_issued_totals_pkey", "invoice_issued_totals"},
      {"invoice_issued_totals_invoice_id_fkey", "invoice_issued_totals"},
      {"invoice_issued_totals_predecessor_invoice_id_fkey", "invoice_issued_totals"},
      {"invoice_issued_tax_pkey", "invoice_issued_tax"},
      {"invoice_issued_tax_invoice_id_fkey", "invoice_issued_tax"},
      {"protocol_pkey", "protocol"},
      {"protocol_document_id_key", "protocol"},
      {"protocol_series_id_fkey", "protocol"},
      {"protocol_employee_id_fkey", "protocol"},
      {"protocol_previous_protocol_id_fkey", "protocol"},
      {"protocol_updated_by_id_fkey", "protocol"},
      {"protocol_sequence_no_check", "protocol"},
      {"protocol_item_status_check", "protocol_item"},
      {"protocol_entry_protocol_id_fkey", "protocol_entry"},
      {"protocol_entry_responsible_party_ck", "protocol_entry_responsible"},
      {"protocol_recipient_protocol_id_fkey", "protocol_recipient"},
      {"document_collaboration_session_one_room", "document_collaboration_session"},
      {"mail_identity_password_sealed", "mail_identity"},
      {"mail_identity_refresh_token_sealed", "mail_identity"},
      {"mail_identity_employee_ck", "mail_identity"},
      {"mail_dispatch_purpose_check", "mail_dispatch"},
  };
  // Each name is asked for on its own, so one run reports all the wrong ones and not just the
  // first.
  for (const auto& [name, table] : constraints) {
    EXPECT_EQ(Value("SELECT conrelid::regclass::text FROM pg_constraint WHERE conname = " + Lit(name) +
                    " AND connamespace = 'public'::regnamespace"),
              table)
        << name;
  }

  // Indexes by name: name -> "table unique?".
  const std::map<std::string, std::string> indexes = {
      {"issued_document_snapshot_project_idx", "issued_document_snapshot"},
      {"issued_document_snapshot_company_idx", "issued_document_snapshot"},
      {"issued_document_snapshot_contact_idx", "issued_document_snapshot"},
      {"issued_document_snapshot_issue_date_idx", "issued_document_snapshot"},
      {"rendered_document_doc_idx", "rendered_document"},
      {"document_template_type_idx", "document_template"},
      {"template_assignment_default_uq", "template_assignment unique"},
      {"template_assignment_company_uq", "template_assignment unique"},
      {"template_assignment_project_uq", "template_assignment unique"},
      {"template_assignment_category_uq", "template_assignment unique"},
      {"document_block_order_uq", "document_block unique"},
      {"document_block_item_uq", "document_block unique"},
      {"document_block_share_secret_hash_uq", "document_block_share unique"},
      {"document_block_share_block_idx", "document_block_share"},
      {"invoice_number_outgoing_uq", "invoice unique"},
      {"invoice_number_incoming_uq", "invoice unique"},
      {"invoice_number_idx", "invoice"},
      {"invoice_project_idx", "invoice"},
      {"invoice_sub_project_idx", "invoice"},
      {"invoice_contractor_idx", "invoice"},
      {"invoice_predecessor_idx", "invoice"},
      {"invoice_corrects_idx", "invoice"},
      {"invoice_open_idx", "invoice"},
      {"invoice_list_idx", "invoice"},
      {"document_recipient_company_idx", "invoice_party"},
      {"document_recipient_contact_idx", "invoice_party"},
      {"document_item_order_uq", "invoice_line unique"},
      {"document_adjustment_order_uq", "invoice_adjustment unique"},
      {"invoice_issued_totals_period_idx", "invoice_issued_totals"},
      {"issued_document_totals_project_idx", "invoice_issued_totals"},
      {"invoice_payment_invoice_idx", "invoice_payment"},
      {"bank_transaction_dedup_uq", "bank_transaction unique"},
      {"bank_transaction_state_idx", "bank_transaction"},
      {"protocol_series_project_idx", "protocol_series"},
      {"protocol_series_sub_project_idx", "protocol_series"},
      {"protocol_series_category_idx", "protocol_series"},
      {"protocol_series_template_idx", "protocol_series"},
      {"protocol_series_recipient_order_uq", "protocol_series_recipient unique"},
      {"protocol_series_sequence_uq", "protocol unique"},
      {"protocol_number_uq", "protocol unique"},
      {"protocol_employee_idx", "protocol"},
      {"protocol_previous_idx", "protocol"},
      {"protocol_recipient_order_uq", "protocol_recipient unique"},
      {"protocol_recipient_participant_idx", "protocol_recipient"},
      {"protocol_audience_code_uq", "protocol_audience unique"},
      {"protocol_audience_derived_uq", "protocol_audience unique"},
      {"protocol_audience_member_participant_idx", "protocol_audience_member"},
      {"protocol_item_rank_uq", "protocol_item unique"},
      {"protocol_item_no_uq", "protocol_item unique"},
      {"protocol_item_origin_series_idx", "protocol_item"},
      {"protocol_item_audience_idx", "protocol_item"},
      {"protocol_entry_item_document_uq", "protocol_entry unique"},
      {"protocol_entry_document_idx", "protocol_entry"},
      {"protocol_entry_audience_idx", "protocol_entry"},
      {"protocol_entry_responsible_order_uq", "protocol_entry_responsible unique"},
      {"protocol_entry_responsible_employee_idx", "protocol_entry_responsible"},
      {"protocol_entry_responsible_company_idx", "protocol_entry_responsible"},
      {"protocol_entry_responsible_contact_idx", "protocol_entry_responsible"},
      {"protocol_variant_document_key_uq", "protocol_variant unique"},
      {"protocol_variant_recipient_uq", "protocol_variant_recipient unique"},
      {"protocol_variant_recipient_variant_idx", "protocol_variant_recipient"},
      {"document_collaboration_session_block_idx", "document_collaboration_session"},
      {"document_collaboration_session_document_idx", "document_collaboration_session"},
      {"mail_identity_kind_uq", "mail_identity unique"},
      {"mail_identity_employee_uq", "mail_identity unique"},
      {"mail_send_group_subject_idx", "mail_send_group"},
      {"mail_dispatch_open_uq", "mail_dispatch unique"},
      {"mail_dispatch_subject_idx", "mail_dispatch"},
      {"mail_dispatch_state_idx", "mail_dispatch"},
      {"mail_dispatch_group_idx", "mail_dispatch"},
      {"mail_delivery_recipient_uq", "mail_delivery unique"},
      {"mail_delivery_dispatch_idx", "mail_delivery"},
      {"voice_session_document_idx", "voice_session"},
      {"voice_session_project_idx", "voice_session"},
      {"voice_session_employee_idx", "voice_session"},
      {"voice_session_token_hash_uq", "voice_session unique"},
      {"voice_transcript_segment_seq_uq", "voice_transcript_segment unique"},
      {"voice_action_seq_uq", "voice_action unique"},
      {"voice_action_segment_idx", "voice_action"},
      {"search_document_tsv_idx", "search_document"},
      {"search_document_trgm_idx", "search_document"},
      {"search_document_project_idx", "search_document"},
      {"search_document_rev_idx", "search_document"},
      {"search_document_gone_rev_idx", "search_document_gone"},
      {"import_session_state_idx", "import_session"},
      {"import_file_session_idx", "import_file"},
      {"import_run_attempt_uq", "import_run unique"},
      {"audit_log_row_idx", "audit_log"},
      {"audit_log_actor_idx", "audit_log"},
  };
  // An index need not be named after its table: document_item_order_uq lies on invoice_line, and
  // protocol_entry_document_idx on protocol_entry. That is why the table is compared and not
  // derived from the name.
  for (const auto& [name, want] : indexes) {
    EXPECT_EQ(Value("SELECT indrelid::regclass::text || CASE WHEN indisunique THEN ' unique' ELSE '' END "
                    "FROM pg_index WHERE indexrelid = to_regclass(" +
                    Lit("public." + name) + ")"),
              want)
        << name;
  }
  // Full text matching with @@ is served by an inverted index. A btree of the same name would pass
  // the loop above, so the access method is checked separately.
  EXPECT_EQ(Value("SELECT amname FROM pg_class c JOIN pg_am a ON a.oid = c.relam "
                  "WHERE c.oid = 'search_document_tsv_idx'::regclass"),
            "gin");
  // The complete definition is compared, because the operator class is what lets this index serve
  // searches for parts of words. It comes from pg_trgm, which splits text into groups of three
  // characters.
  EXPECT_EQ(Value("SELECT pg_get_indexdef('search_document_trgm_idx'::regclass)"),
            "CREATE INDEX search_document_trgm_idx ON public.search_document USING gin (text gin_trgm_ops)");
}

// The audit triggers of every audited table: exactly these, each after
// insert, update and delete, once per row.
TEST_F(SchemaB, AuditTriggers) {
  // Each entry has the form "table function(arguments)". Comparing sets in both directions means
  // that a table which gains or loses its audit trigger has to be changed here as well.
  std::set<std::string> want;
  for (const char* t :
       {"employee", "employment_period", "employment_period_cycle_week", "employment_period_recorded_day",
        "flextime_agreement", "contact", "company", "contractor", "address", "addressee", "contact_details",
        "project", "sub_project", "project_participant", "document", "document_template", "template_assignment",
        "document_theme", "document_block_share", "invoice", "invoice_line", "invoice_adjustment",
        "invoice_payment", "bank_transaction", "protocol_series", "protocol_series_recipient", "protocol_audience",
        "protocol_variant", "protocol_variant_recipient", "setting", "lookup_value", "number_range",
        "leave_profile", "leave_absence", "leave_payout", "leave_carryover", "leave_notice", "leave_prior_service",
        "leave_prior_employer_leave", "leave_severely_disabled", "leave_hausgemeinschaft",
        "leave_night_heavy_work", "auth_identity", "auth_invite", "auth_allowed_domain", "dav_credential",
        "time_settlement", "time_day", "time_entry", "worktime_note", "worktime_statement_release",
        "flextime_period_check", "flextime_period_check_month", "mail_identity", "mail_send_group",
        "mail_dispatch", "mail_delivery", "voice_session", "voice_transcript_segment", "voice_action",
        "import_session", "import_file", "import_run"}) {
    // Without an argument the function logs the row under its id column, as the audit tests below
    // show for company and invoice_line.
    want.insert(std::string(t) + " audit_row()");
  }
  // These tables have no id column of their own. The argument names the column whose value goes
  // into row_id of the log.
  for (const char* t : {"document_revision", "issued_document_snapshot", "issued_document_recipient"}) {
    want.insert(std::string(t) + " audit_row(document_id)");
  }
  // Here too the table has no id and is keyed by its invoice, so the entries of these tables are
  // found under the id of the invoice.
  for (const char* t : {"invoice_party", "invoice_issued_totals", "invoice_issued_tax"}) {
    want.insert(std::string(t) + " audit_row(invoice_id)");
  }
  // lookup_group is keyed by a code. The log stores row_id as text, so such a key fits as well as
  // a UUID.
  want.insert("lookup_group audit_row(code)");
  // A membership consists of an audience and a participant and has no id. It is logged under its
  // audience, so the entries of all members of one audience share the same row_id.
  want.insert("protocol_audience_member audit_row(audience_id)");
  // These tables use another function, which stays silent until the protocol they belong to has
  // been issued. ProtocolRecordsAuditedOnceIssued below shows its behaviour.
  for (const char* t : {"protocol", "protocol_recipient", "protocol_entry", "protocol_entry_responsible",
                        "protocol_item", "document_block"}) {
    want.insert(std::string(t) + " audit_row_after_issue()");
  }

  std::set<std::string> got;
  // tgisinternal leaves out the triggers PostgreSQL makes for foreign keys. The backslash keeps
  // the underscore in LIKE from matching just any character. tgargs holds each argument followed
  // by a zero byte, which encode writes as \000: "document_id\000" becomes "document_id," and then
  // "document_id", and no arguments give an empty string.
  for (const auto& row : conn_->Query(
           "SELECT tgrelid::regclass::text, tgname, tgfoid::regproc::text, "
           "rtrim(replace(encode(tgargs, 'escape'), '\\000', ','), ','), tgtype FROM pg_trigger "
           "WHERE NOT tgisinternal AND tgname LIKE '%\\_audit'")) {
    // The name must be that of the table followed by _audit. The query finds triggers by this
    // ending only, so the fixed form also keeps the trigger easy to find from its table.
    EXPECT_EQ(row.at(1), row.at(0) + "_audit");
    // 29: row level, after, on insert, delete and update.
    EXPECT_EQ(row.at(4), "29") << row.at(1);
    // Rebuilds the form used above, for example "document_revision audit_row(document_id)", or
    // "company audit_row()" when there are no arguments.
    got.insert(row.at(0) + " " + row.at(2) + "(" + row.at(3) + ")");
  }
  // The set names the missing or additional entries in full, so a trigger with the right table but
  // the wrong function or argument shows up on both sides.
  EXPECT_EQ(got, want);
}

// Covers first how the configuration is wired in the catalog and then what it does to real words,
// since correct wiring alone does not show that the dictionary files hold what the search needs.
TEST_F(SchemaB, GermanTextSearchConfiguration) {
  // A dictionary is an instance of a template. The ispell template looks words up in a word list
  // with rules for endings, so it can lead an irregular plural back to its base form.
  EXPECT_EQ(Value("SELECT t.tmplname FROM pg_ts_dict d JOIN pg_ts_template t ON t.oid = d.dicttemplate "
                  "WHERE d.dictname = 'nuv_de_ispell'"),
            "ispell");
  // The snowball template cuts endings by rule and knows no word list, so it also gives a result
  // for words that the ispell dictionary does not contain.
  EXPECT_EQ(Value("SELECT t.tmplname FROM pg_ts_dict d JOIN pg_ts_template t ON t.oid = d.dicttemplate "
                  "WHERE d.dictname = 'nuv_de_stem'"),
            "snowball");
  // Word tokens pass through unaccent, ispell and the stemmer; other tokens
  // keep the built-in German mapping.
  for (const char* token : {"asciiword", "word", "hword", "hword_part", "hword_asciipart", "asciihword"}) {
    // mapseqno is the order in which the dictionaries are asked. unaccent passes its altered word
    // on to the next one, ispell answers for the words it knows, and the rest reach the stemmer.
    // The stemmer accepts every word, so a dictionary placed after it would not be reached.
    EXPECT_EQ(Value(std::string("SELECT string_agg(m.mapdict::regdictionary::text, ',' ORDER BY m.mapseqno) "
                                "FROM pg_ts_config_map m JOIN ts_token_type('default') t ON t.tokid = m.maptokentype "
                                "WHERE m.mapcfg = 'nuv_de'::regconfig AND t.alias = '") +
                    token + "'"),
              "unaccent,nuv_de_ispell,nuv_de_stem")
        << token;
  }
  // Compared with the built-in german configuration of the same server and not with fixed text, so
  // the check holds whatever mapping that server ships for these token types.
  EXPECT_EQ(Value("SELECT string_agg(t.alias || '=' || m.mapdict::regdictionary::text, ' ' ORDER BY t.alias) "
                  "FROM pg_ts_config_map m JOIN ts_token_type('default') t ON t.tokid = m.maptokentype "
                  "WHERE m.mapcfg = 'nuv_de'::regconfig AND t.alias IN ('email', 'int', 'url')"),
            Value("SELECT string_agg(t.alias || '=' || m.mapdict::regdictionary::text, ' ' ORDER BY t.alias) "
                  "FROM pg_ts_config_map m JOIN ts_token_type('default') t ON t.tokid = m.maptokentype "
                  "WHERE m.mapcfg = 'german'::regconfig AND t.alias IN ('email', 'int', 'url')"));

  // A document text, a search text and whether the search should find the document.
  struct Case {
    const char* text;
    const char* query;
    bool match;
  };
  // Related forms are tried in both directions, because text and query are reduced separately and
  // have to meet at the same base form. The unrelated pair at the end guards against a
  // configuration that reduces everything to the same thing.
  for (const Case& c : {
           Case{"Rechnung", "Rechnungen", true},
           Case{"Rechnungen", "Rechnung", true},
           Case{"Häuser", "haus", true},
           Case{"Haus", "Häuser", true},
           Case{"Baustelle", "Baustellen", true},
           Case{"Café Müller", "cafe muller", true},
           Case{"Rechnung", "Baustelle", false},
       }) {
    // plainto_tsquery joins its words with "and", so for "cafe muller" both words have to be found
    // in "Café Müller". The result is a plain boolean and thus "t" or "f".
    EXPECT_EQ(Value(std::string("SELECT to_tsvector('nuv_de', ") + Lit(c.text) + ") @@ plainto_tsquery('nuv_de', " +
                    Lit(c.query) + ")"),
              c.match ? "t" : "f")
        << c.text << " / " << c.query;
  }
  // Shows the stored form itself: the base form in lower case without umlaut, followed by its
  // position in the text.
  EXPECT_EQ(Value("SELECT to_tsvector('nuv_de', 'Häuser')::text"), "'haus':1");
  // German stop words are left out.
  EXPECT_EQ(Value("SELECT to_tsvector('nuv_de', 'und der die das')::text"), "");

  // The stored vector follows the text.
  Exec("INSERT INTO search_document (entity_type, entity_id, text, text_hash, updated_at) "
       "VALUES ('document', 'd0000000-0000-7000-8000-0000000000ff', 'Rechnungen Häuser', 'x', now())");
  // Both words have to match although the row holds them in the plural and in the other order,
  // since a web search without quotes asks only that all its words occur.
  EXPECT_EQ(Value("SELECT count(*) FROM search_document WHERE text_tsv @@ websearch_to_tsquery('nuv_de', 'Haus Rechnung')"),
            "1");
  // Only the text is written. The column text_tsv is generated, so PostgreSQL computes it again in
  // the same update.
  Exec("UPDATE search_document SET text = 'Baustelle' WHERE entity_type = 'document'");
  // The old word must be gone from the vector, which would not be so if the new words were merely
  // added to it.
  EXPECT_EQ(Value("SELECT count(*) FROM search_document WHERE text_tsv @@ plainto_tsquery('nuv_de', 'Haus')"), "0");
}

// The table keeps some values twice, once in columns and once inside the JSON. The test fixes that
// a row is refused as soon as the two differ, so code that reads either side gets the same answer.
TEST_F(SchemaB, IssuedSnapshotAgreesWithItsColumns) {
  // The companies, the contact and the project have to exist, because the cases name them in the
  // columns of the snapshot.
  Exec(kParties);
  // The document is an invoice of revision 1, matching the type and revision that the statement
  // below writes.
  Exec("INSERT INTO document (id, doc_type, revision, created_at, updated_at) "
       "VALUES ('d0000000-0000-7000-8000-000000000001', 'invoice', 1, now(), now())");
  // One quoted id serves both as the column value and as the id in the JSON, so the two agree in
  // the basic case.
  const std::string doc = "'d0000000-0000-7000-8000-000000000001'";
  // The snapshot of an invoice without project, predecessor and bill-to
  // contact, to which each case adds its JSON members and columns.
  auto insert = [&](const std::string& document_members, const std::string& bill_to, const std::string& columns,
                    const std::string& values) {
    // The pieces are spliced into four places: members into the document object, members into
    // billTo, and names and values at the end of the two column lists. Each piece that is not
    // empty has to start with a comma, and columns and values must name the same things in the
    // same order. With four empty pieces the result is a snapshot that agrees throughout.
    return "INSERT INTO issued_document_snapshot (document_id, revision, doc_type, doc_no, issue_date, "
           "billing_kind, recipient_company_id, snapshot_json, created_at, updated_at" +
           columns + ") VALUES (" + doc + ", 1, 'invoice', 'RE-2024-0007', '2024-03-05', 'standalone', " +
           kCompany1 +
           ", jsonb_build_object('document', jsonb_build_object('id', " + doc +
           ", 'type', 'invoice', 'number', 'RE-2024-0007', 'issueDate', '2024-03-05', "
           "'billingKind', 'standalone'" +
           document_members + "), 'billTo', jsonb_build_object('companyId', " + kCompany1 + bill_to +
           ")), now(), now()" + values + ")";
  };
  // what appears in the failure message, since the statement alone would hardly tell the cases
  // apart.
  struct Case {
    const char* what;
    std::string document_members, bill_to, columns, values;
    // True if the row must be accepted, false if the scalar rule must refuse it.
    bool ok;
  };
  // A std::string copy of the id, so the table below can join it to a literal with +, which does
  // not work between two char pointers.
  const std::string proj = kProject;
  // A JSON member set to null counts the same as an absent one, and both agree with a null column.
  // A value on one side only is refused from either direction. That matters because a CHECK passes
  // when its expression comes out as null, so the rule has to treat null as a comparable value.
  // Dates have to agree as text in the form year, month, day.
  const std::vector<Case> cases = {
      {"agreeing", "", "", "", "", true},
      {"explicit null project", ", 'projectId', null", "", "", "", true},
      {"explicit null contact", "", ", 'contactId', null", "", "", true},
      {"project in column and JSON", ", 'projectId', " + proj, "", ", project_id", ", " + proj, true},
      {"project only in JSON", ", 'projectId', " + proj, "", "", "", false},
      {"project only in column", "", "", ", project_id", ", " + proj, false},
      {"other number", ", 'number', 'RE-2024-0008'", "", "", "", false},
      {"other type", ", 'type', 'protocol'", "", "", "", false},
      {"other date form", ", 'issueDate', '05.03.2024'", "", "", "", false},
      {"other billing kind", ", 'billingKind', 'final'", "", "", "", false},
      {"contact only in column", "", "", ", recipient_contact_id", std::string(", ") + kContact1, false},
      {"other predecessor", ", 'predecessorDocumentId', " + doc, "", "", "", false},
  };
  // The cases don't build on each other, as each one is rolled back before the next.
  for (const Case& c : cases) {
    // Later members of jsonb_build_object win, so a case may replace one.
    std::string sql = insert(c.document_members, c.bill_to, c.columns, c.values);
    // Every case inserts the same document and revision, so an accepted row must not stay behind
    // for the next one. The rollback is part of the same string, which keeps the case to a single
    // call and a single outcome.
    Outcome o = Try("BEGIN; " + sql + "; ROLLBACK;");
    // When the insert fails the server skips the rest of the string, its ROLLBACK included, and
    // the connection stays in a failed transaction that refuses further statements. The separate
    // ROLLBACK ends it. Its own outcome is dropped, so o still holds the error of the insert.
    if (!o.ok) Try("ROLLBACK");
    if (c.ok) {
      EXPECT_TRUE(o.ok) << c.what << ": " << o.message;
    } else {
      // A refusal alone would not be enough: a syntax slip in a case would be refused too. The
      // constraint name shows that the intended rule was the one that answered.
      EXPECT_FALSE(o.ok) << c.what;
      EXPECT_EQ(o.constraint, "issued_document_snapshot_scalars_ck") << c.what << ": " << o.message;
    }
  }
  // A snapshot without its document object at all.
  EXPECT_REFUSED_BY("INSERT INTO issued_document_snapshot (document_id, revision, doc_type, doc_no, issue_date, "
                    "billing_kind, snapshot_json, created_at, updated_at) VALUES (" +
                        doc + ", 1, 'invoice', 'RE-1', '2024-03-05', 'standalone', '{}', now(), now())",
                    "issued_document_snapshot_scalars_ck");
}

// Goes from the document itself to its revisions, blocks and renderings. All of them hang on the
// one row that is inserted successfully below.
TEST_F(SchemaB, DocumentRules) {
  // kProtocol, which is inserted further down, refers to the project created here, so this script
  // has to come first.
  Exec(kParties);
  // The last digit differs from the document in kProtocol, so both can live side by side later in
  // the test.
  const std::string doc = "'d0000000-0000-7000-8000-000000000009'";
  // The insert leaves revision at its default, and a document that has not been issued can't be
  // under correction. The accepted insert below differs in having revision 1.
  EXPECT_REFUSED_BY("INSERT INTO document (id, doc_type, correction_reason, correction_started_at, created_at, "
                    "updated_at) VALUES (" + doc + ", 'invoice', 'Tippfehler', now(), now(), now())",
                    "document_correction_ck");
  // A sending time needs the channel by which the document was sent. The mail test below sets both
  // in one update for this reason.
  EXPECT_REFUSED_BY("INSERT INTO document (id, doc_type, sent_at, created_at, updated_at) "
                    "VALUES (" + doc + ", 'invoice', now(), now(), now())",
                    "document_sent_channel_present");
  // This row stays and is the parent of the revisions, the blocks and the renderings that follow.
  Exec("INSERT INTO document (id, doc_type, revision, correction_reason, correction_started_at, created_at, "
       "updated_at) VALUES (" + doc + ", 'invoice', 1, 'Tippfehler', now(), now(), now())");
  // A reason made of blanks counts as none. The start of the correction is still set at this
  // point, so the row would be left with a correction without a reason.
  EXPECT_REFUSED_BY("UPDATE document SET correction_reason = '  ' WHERE id = " + doc, "document_correction_ck");

  // The reason is passed as an SQL expression with its own quotes, which lets the same builder
  // write a null, a blank text and a real one.
  auto revision = [&](int n, const std::string& reason) {
    return "INSERT INTO document_revision (document_id, revision, issued_at, reason) VALUES (" + doc + ", " +
           std::to_string(n) + ", now(), " + reason + ")";
  };
  // The first issue corrects nothing and needs no reason.
  EXPECT_ACCEPTED(revision(1, "NULL"));
  // From the second revision on a reason is required. The two refused tries leave no row, so
  // number 2 is still free for the accepted one after them.
  EXPECT_REFUSED_BY(revision(2, "NULL"), "document_revision_reason_ck");
  EXPECT_REFUSED_BY(revision(2, "'   '"), "document_revision_reason_ck");
  EXPECT_ACCEPTED(revision(2, "'Adresse korrigiert'"));

  // Block owners: a document at an anchor, or an item.
  Exec(kProtocol);
  auto block = [&](const std::string& id, const std::string& document, const std::string& anchor,
                   const std::string& item) {
    // Only the id is quoted here, while document, anchor and item come as finished SQL
    // expressions. Every block gets sort order 0, which the last case needs for its collision.
    return "INSERT INTO document_block (id, document_id, anchor, item_id, sort_order, block, created_at, "
           "updated_at) VALUES ('" + id + "', " + document + ", " + anchor + ", " + item + ", 0, '{}', now(), now())";
  };
  // This item already has its body block from kProtocol, so it can show that an item takes one
  // block and no more.
  const std::string item = "'1e000000-0000-7000-8000-000000000001'";
  // The first two cases name both owners and then none. Each is refused by the same rule, as a
  // block needs exactly one owner.
  EXPECT_REFUSED_BY(block("b1000000-0000-7000-8000-0000000000a1", doc, "'content'", item), "document_block_one_owner");
  EXPECT_REFUSED_BY(block("b1000000-0000-7000-8000-0000000000a1", doc, "NULL", "NULL"), "document_block_one_owner");
  // The owner is clear here, but the anchor is an empty text. That breaks a check of its own and
  // not the owner rule, so the expected name differs.
  EXPECT_REFUSED_BY(block("b1000000-0000-7000-8000-0000000000a1", doc, "''", "NULL"), "document_block_anchor_check");
  // A block with an item as its only owner would be well formed. It fails just because the item
  // already has a block.
  EXPECT_REFUSED_BY(block("b1000000-0000-7000-8000-0000000000a1", "NULL", "NULL", item), "document_block_item_uq");
  // The id can be used again because none of the refused inserts above left a row.
  EXPECT_ACCEPTED(block("b1000000-0000-7000-8000-0000000000a1", doc, "'content'", "NULL"));
  // Same document, same anchor and same sort order 0. The new id makes sure that the order index
  // refuses the row and not the primary key.
  EXPECT_REFUSED_BY(block("b1000000-0000-7000-8000-0000000000a2", doc, "'content'", "NULL"), "document_block_order_uq");

  // Two renderings of the same document, revision and variant are kept.
  for (const char* id : {"'f0000000-0000-7000-8000-000000000001'", "'f0000000-0000-7000-8000-000000000002'"}) {
    // The two rows differ in nothing but their id, so a unique index over document, revision and
    // variant would refuse the second.
    EXPECT_ACCEPTED(std::string("INSERT INTO rendered_document (id, document_id, revision, variant_key, "
                                "renderer_version, created_at, updated_at) VALUES (") +
                    id + ", " + doc + ", 1, '', 'typst-0.14.2/layout-3', now(), now())");
  }
  // The inserts left out the three columns, so this reads their defaults: two empty JSON arrays
  // and 0, joined to "[][]0". Either row will do for LIMIT 1, since both were written alike.
  EXPECT_EQ(Value("SELECT asset_shas::text || font_shas::text || epoch FROM rendered_document LIMIT 1"), "[][]0");
}

// A share names its recipient in one of three ways, and the two reference columns must fit the
// named type exactly: a contact and no company, a company and no contact, or neither for a custom
// recipient.
TEST_F(SchemaB, BlockShareRecipients) {
  // The order of the two scripts is fixed: kProtocol brings the shared block but refers to the
  // project from kParties.
  Exec(kParties);
  Exec(kProtocol);
  // The two references are SQL expressions, either a quoted id or the bare word NULL.
  struct Case {
    const char* type;
    const char* contact;
    const char* company;
    bool ok;
  };
  // Numbers the cases from 1 and feeds both the id and the hash, so no case can collide with
  // another on a unique column.
  int n = 0;
  // For each type the fitting combination comes with ones that leave out the needed reference or
  // add a wrong one. The accepted rows stay, and the statements after the loop work on them.
  for (const Case& c : {
           Case{"contact", kContact1, "NULL", true},
           Case{"contact", "NULL", "NULL", false},
           Case{"contact", kContact1, kCompany1, false},
           Case{"company", "NULL", kCompany2, true},
           Case{"company", kContact1, kCompany1, false},
           Case{"company", "NULL", "NULL", false},
           Case{"custom", "NULL", "NULL", true},
           Case{"custom", "NULL", kCompany1, false},
           Case{"custom", kContact1, "NULL", false},
       }) {
    ++n;
    // The id ends in a single digit taken from n, which fits the nine cases. A tenth would need
    // padding to two digits as in TemplateAssignments, or the id would be too long for a UUID.
    std::string sql = "INSERT INTO document_block_share (id, block_id, secret_hash, recipient_type, contact_id, "
                      "company_id, display_name_fallback, created_at) VALUES ('5a000000-0000-7000-8000-00000000000" +
                      std::to_string(n) + "', 'b1000000-0000-7000-8000-000000000001', 'hash" + std::to_string(n) +
                      "', '" + c.type + "', " + c.contact + ", " + c.company + ", 'Gast', now())";
    if (c.ok) {
      EXPECT_ACCEPTED(sql);
    } else {
      // The same constraint answers for all wrong combinations, so the loop needs no name per
      // case.
      EXPECT_REFUSED_BY(sql, "document_block_share_recipient_ck");
    }
  }
  // Deleting a company a share names fails: the set-null action would break
  // the recipient rule.
  EXPECT_REFUSED_BY("DELETE FROM company WHERE id = " + std::string(kCompany2), "document_block_share_recipient_ck");
  // A revoked link keeps no secret.
  EXPECT_REFUSED_BY("UPDATE document_block_share SET secret = 'abc', revoked_at = now() "
                    "WHERE recipient_type = 'custom'",
                    "document_block_share_check");
  // The value hash7 belongs to the seventh case of the loop, the accepted custom share. The id is
  // new, so the hash is the only thing the two rows share.
  EXPECT_REFUSED_BY("INSERT INTO document_block_share (id, block_id, secret_hash, recipient_type, "
                    "display_name_fallback, created_at) VALUES ('5a000000-0000-7000-8000-0000000000ff', "
                    "'b1000000-0000-7000-8000-000000000001', 'hash7', 'custom', 'Gast', now())",
                    "document_block_share_secret_hash_uq");
}

// A template is assigned to a kind of document either as the default or for one scope, which is a
// company, a project or a category. Within a kind each scope may hold one assignment.
TEST_F(SchemaB, TemplateAssignments) {
  Exec(kParties);
  // One template per kind. The builder below picks between them by the last digit of the id.
  Exec("INSERT INTO document_template (id, doc_type, name, template, created_at, updated_at) VALUES "
       "('70000000-0000-7000-8000-000000000001', 'invoice', 'Rechnung', '{}', now(), now()), "
       "('70000000-0000-7000-8000-000000000002', 'protocol', 'Protokoll', '{}', now(), now())");
  // Raised for each statement, refused ones included.
  int n = 0;
  auto assign = [&](const std::string& kind, const std::string& company, const std::string& project,
                    const std::string& category) {
    // A fresh id for each call means that a refusal can't come from the primary key, even if the
    // rest of the row repeats an earlier one.
    ++n;
    // The number is padded to two digits to keep the id at its full length. The first call for an
    // invoice gives an id ending in 01 and the template ending in 1, a call for a protocol takes
    // the template ending in 2.
    return "INSERT INTO template_assignment (id, doc_type, company_id, project_id, category_id, template_id, "
           "created_at, updated_at) VALUES ('7a000000-0000-7000-8000-0000000000" +
           std::string(n < 10 ? "0" : "") + std::to_string(n) + "', '" + kind + "', " + company + ", " + project +
           ", " + category + ", '70000000-0000-7000-8000-00000000000" + (kind == "invoice" ? "1" : "2") +
           "', now(), now())";
  };
  const std::string category = "'protocol_category:baustelle'";
  // No scope at all makes the assignment the default for its kind of document.
  EXPECT_ACCEPTED(assign("invoice", "NULL", "NULL", "NULL"));
  // Three null scopes would not collide in an ordinary unique index, where nulls count as
  // different from each other. The default therefore has an index of its own, and that is the name
  // expected here.
  EXPECT_REFUSED_BY(assign("invoice", "NULL", "NULL", "NULL"), "template_assignment_default_uq");
  // The same empty scope is free for the other kind, so the default is unique per kind and not
  // overall.
  EXPECT_ACCEPTED(assign("protocol", "NULL", "NULL", "NULL"));
  EXPECT_ACCEPTED(assign("protocol", kCompany2, "NULL", "NULL"));
  EXPECT_REFUSED_BY(assign("protocol", kCompany2, "NULL", "NULL"), "template_assignment_company_uq");
  // The company already has an assignment for protocols. One for invoices goes beside it.
  EXPECT_ACCEPTED(assign("invoice", kCompany2, "NULL", "NULL"));
  // Project and category follow the same pattern as the company, each with its own index.
  EXPECT_ACCEPTED(assign("protocol", "NULL", kProject, "NULL"));
  EXPECT_REFUSED_BY(assign("protocol", "NULL", kProject, "NULL"), "template_assignment_project_uq");
  EXPECT_ACCEPTED(assign("protocol", "NULL", "NULL", category));
  EXPECT_REFUSED_BY(assign("protocol", "NULL", "NULL", category), "template_assignment_category_uq");
  // Two scopes at once would leave open which of them the assignment stands for. The pair has not
  // been used before, so no unique index can be the one to refuse it.
  EXPECT_REFUSED_BY(assign("invoice", kCompany1, kProject, "NULL"), "template_assignment_single_scope");
  // Hard deletion of a scope removes its assignments.
  EXPECT_ACCEPTED("DELETE FROM company WHERE id = " + std::string(kCompany2));
  // The two assignments of the second company were the only ones with a company, as the one for
  // the first company had been refused. After the deletion none may be left.
  EXPECT_EQ(Value("SELECT count(*) FROM template_assignment WHERE company_id IS NOT NULL"), "0");
}

// Outgoing numbers are unique across all outgoing invoices, incoming ones only within a
// contractor, and rows marked as deleted count in neither case. The order of the steps matters,
// since each one meets the rows accepted before it.
TEST_F(SchemaB, InvoiceNumbersUniquePerDirection) {
  Exec(kParties);
  int n = 0;
  // The number, the contractor and the deletion time are SQL expressions, so numbers bring their
  // own quotes. Most calls leave out the last argument and insert a live invoice.
  auto invoice = [&](const std::string& direction, const std::string& number, const std::string& contractor,
                     const std::string& deleted_at = "NULL") {
    // Refused inserts use up a number too, so each call has its own id and only the invoice number
    // can collide.
    ++n;
    return "INSERT INTO invoice (id, number, direction, project_id, contractor_id, created_at, updated_at, "
           "deleted_at) VALUES ('10000000-0000-7000-8000-0000000000" +
           std::string(n < 10 ? "0" : "") + std::to_string(n) + "', " + number + ", '" + direction + "', " +
           kProject + ", " + contractor + ", now(), now(), " + deleted_at + ")";
  };
  EXPECT_ACCEPTED(invoice("outgoing", "'2024-0001'", "NULL"));
  EXPECT_REFUSED_BY(invoice("outgoing", "'2024-0001'", "NULL"), "invoice_number_outgoing_uq");
  // Outgoing invoices without number do not collide.
  EXPECT_ACCEPTED(invoice("outgoing", "NULL", "NULL"));
  // A second one without number is what proves the point, as the first could not have collided
  // with anything.
  EXPECT_ACCEPTED(invoice("outgoing", "NULL", "NULL"));
  // A deleted invoice frees its number.
  EXPECT_ACCEPTED(invoice("outgoing", "'2024-0002'", "NULL", "now()"));
  // Now two rows bear 2024-0002, one deleted and one live. The updates at the end of the test have
  // to tell them apart.
  EXPECT_ACCEPTED(invoice("outgoing", "'2024-0002'", "NULL"));
  // The row above was deleted from the start. Here a live one is marked as deleted afterwards, and
  // the next insert shows that this frees its number as well. Up to this point only one row bears
  // 2024-0001.
  EXPECT_ACCEPTED("UPDATE invoice SET deleted_at = now() WHERE number = '2024-0001'");
  EXPECT_ACCEPTED(invoice("outgoing", "'2024-0001'", "NULL"));
  // Incoming: unique per contractor; without contractor outside the rule; an
  // incoming invoice may bear an outgoing number.
  EXPECT_ACCEPTED(invoice("incoming", "'2024-0001'", kContractor1));
  // The same number from another contractor is a different invoice.
  EXPECT_ACCEPTED(invoice("incoming", "'2024-0001'", kContractor2));
  // The first contractor already has a live invoice with this number.
  EXPECT_REFUSED_BY(invoice("incoming", "'2024-0001'", kContractor1), "invoice_number_incoming_uq");
  EXPECT_ACCEPTED(invoice("incoming", "'2024-0001'", "NULL"));
  // The second incoming invoice without contractor repeats the first in number and direction and
  // is still accepted.
  EXPECT_ACCEPTED(invoice("incoming", "'2024-0001'", "NULL"));
  // The contractor and the number are those of a live row, yet the new row is marked as deleted
  // and so lies outside the rule.
  EXPECT_ACCEPTED(invoice("incoming", "'2024-0001'", kContractor1, "now()"));

  // The service period: both dates or none, the end not before the start.
  EXPECT_REFUSED_BY("UPDATE invoice SET service_starts_on = '2024-03-01' WHERE number = '2024-0002' "
                    "AND deleted_at IS NULL",
                    "invoice_service_period_ck");
  // The end lies one day before the start, 29 February being the last day of that month in 2024.
  EXPECT_REFUSED_BY("UPDATE invoice SET service_starts_on = '2024-03-01', service_ends_on = '2024-02-29' "
                    "WHERE number = '2024-0002' AND deleted_at IS NULL",
                    "invoice_service_period_ck");
  // Start and end on the same day make a period of one day. The filter on deleted_at picks the
  // live row of the two that bear this number.
  EXPECT_ACCEPTED("UPDATE invoice SET service_starts_on = '2024-03-01', service_ends_on = '2024-03-01' "
                  "WHERE number = '2024-0002' AND deleted_at IS NULL");
}

// Follows one invoice through the view, from a bare row over totals, recipient and payments to its
// deletion. Sums and dates are worked out when the view is read, so each step shows at once.
TEST_F(SchemaB, InvoiceViewSumsPayments) {
  Exec(kParties);
  // The single invoice that all statements of this test refer to.
  const std::string inv = "'10000000-0000-7000-8000-000000000001'";
  // Only the required columns are given. Totals, recipient and payments live in tables of their
  // own and are still missing, which the view has to cope with.
  Exec("INSERT INTO invoice (id, project_id, created_at, updated_at) VALUES (" + inv + ", " + kProject +
       ", now(), now())");
  // Without payments and without totals row: zeros and no paid date.
  EXPECT_EQ(Value("SELECT paid_cents || ' ' || coalesce(paid_date::text, '-') || ' ' || payable_cents || ' ' || "
                  "items_total_cents || ' ' || skonto_days || ' ' || project_number || ' ' || "
                  "coalesce(recipient_name, '-') FROM invoice_view WHERE id = " + inv),
            "0 - 0 0 0 P-1 -");
  // The amounts are free test values. They show that the view passes on what the totals row holds
  // and doesn't work the amounts out from invoice lines, of which there are none.
  Exec("INSERT INTO invoice_totals (invoice_id, net_cents, payable_cents, created_at, updated_at) VALUES (" + inv +
       ", 1000, 1200, now(), now())");
  // The recipient's name is stored with the invoice and is read from this row.
  Exec("INSERT INTO invoice_party (invoice_id, company_id, name, created_at, updated_at) VALUES (" + inv + ", " +
       kCompany1 + ", 'Bau GmbH', now(), now())");
  // The bank transaction that the second payment will point to. It has to exist first because the
  // payment refers to it.
  Exec("INSERT INTO bank_transaction (id, iban, dedup_key, booked_on, amount_cents, currency, created_at, "
       "updated_at) VALUES ('ba000000-0000-7000-8000-000000000001', 'AT611904300234573201', 'tx:1', "
       "'2024-03-05', 250, 'EUR', now(), now())");
  // A payment without a bank transaction. It is the one that must survive when the transaction is
  // deleted below.
  Exec("INSERT INTO invoice_payment (id, invoice_id, amount_cents, paid_on, created_at) VALUES "
       "('9a000000-0000-7000-8000-000000000001', " + inv + ", 100, '2024-03-01', now())");
  Exec("INSERT INTO invoice_payment (id, invoice_id, amount_cents, paid_on, bank_transaction_id, created_at) VALUES "
       "('9a000000-0000-7000-8000-000000000002', " + inv +
       ", 250, '2024-03-05', 'ba000000-0000-7000-8000-000000000001', now())");
  // The payments of 100 and 250 add up to 350, and the paid date is that of the later one.
  // PostgreSQL gives numeric for a sum over bigint, so the type check holds the view to turning it
  // back into bigint for its readers.
  EXPECT_EQ(Value("SELECT paid_cents || ' ' || paid_date || ' ' || net_cents || ' ' || payable_cents || ' ' || "
                  "recipient_name || ' ' || pg_typeof(paid_cents) FROM invoice_view WHERE id = " + inv),
            "350 2024-03-05 1000 1200 Bau GmbH bigint");
  // One payment per bank transaction; deleting the transaction removes its
  // payment.
  EXPECT_REFUSED_BY("INSERT INTO invoice_payment (id, invoice_id, amount_cents, paid_on, bank_transaction_id, "
                    "created_at) VALUES ('9a000000-0000-7000-8000-000000000003', " + inv +
                        ", 1, '2024-03-06', 'ba000000-0000-7000-8000-000000000001', now())",
                    "invoice_payment_bank_transaction_id_key");
  // Only the payment that came from this transaction goes with it.
  Exec("DELETE FROM bank_transaction WHERE id = 'ba000000-0000-7000-8000-000000000001'");
  // 350 less 250 leaves 100, and the paid date falls back to that of the remaining payment.
  // Neither value is stored with the invoice.
  EXPECT_EQ(Value("SELECT paid_cents || ' ' || paid_date FROM invoice_view WHERE id = " + inv), "100 2024-03-01");
  // Deleted invoices stay in the view.
  Exec("UPDATE invoice SET deleted_at = now() WHERE id = " + inv);
  // The view does not filter. It shows deleted_at as a column and leaves it to the query to decide
  // whether deleted invoices count.
  EXPECT_EQ(Value("SELECT count(*) FROM invoice_view WHERE id = " + inv), "1");

  // Bank transactions: never 0 cents, currency in capitals.
  auto tx = [](const std::string& amount, const std::string& currency) {
    // All three tries use the same id and key. That works because the first two are refused and
    // leave no row.
    return "INSERT INTO bank_transaction (id, iban, dedup_key, booked_on, amount_cents, currency, created_at, "
           "updated_at) VALUES ('ba000000-0000-7000-8000-000000000002', 'AT611904300234573201', 'tx:2', "
           "'2024-03-05', " + amount + ", '" + currency + "', now(), now())";
  };
  // The amount is the only thing wrong here, as the currency is well formed.
  EXPECT_REFUSED_BY(tx("0", "EUR"), "bank_transaction_amount_cents_check");
  // And here only the currency is wrong, so the two checks are told apart.
  EXPECT_REFUSED_BY(tx("-5", "eur"), "bank_transaction_currency_check");
  // Negative amounts are allowed. Only zero is refused.
  EXPECT_ACCEPTED(tx("-5", "CHF"));
}

// Covers numbering, entries, item statuses, responsible parties and audiences, and ends by
// deleting the series. The last counts depend on which of the earlier inserts were accepted.
TEST_F(SchemaB, ProtocolRules) {
  // The project from this script is what the series, the item and the audiences below belong to,
  // so it has to be there before kProtocol.
  Exec(kParties);
  Exec(kProtocol);
  auto protocol = [](const std::string& id, int seq, const std::string& number = "NULL") {
    // A document and its protocol are sent in one string, which the server runs as one
    // transaction. If the protocol is refused, its document is taken back too. That is why the id
    // ending in 2 can be tried several times and why the refused tries don't count at the end of
    // the test.
    return "INSERT INTO document (id, doc_type, created_at, updated_at) VALUES ('" + id +
           "', 'protocol', now(), now()); INSERT INTO protocol (id, document_id, series_id, sequence_no, number, "
           "created_at, updated_at) VALUES ('" + id + "', '" + id + "', '5e000000-0000-7000-8000-000000000001', " +
           std::to_string(seq) + ", " + number + ", now(), now())";
  };
  // The fixture's protocol holds sequence number 1, also once deleted.
  EXPECT_REFUSED_BY(protocol("a0000000-0000-7000-8000-000000000002", 1), "protocol_series_sequence_uq");
  // Marks the first protocol as deleted and gives it a number in the same step, to prepare two
  // different outcomes: its sequence number stays taken, while its protocol number becomes free.
  Exec("UPDATE protocol SET deleted_at = now(), number = 'P-1-001' WHERE sequence_no = 1");
  // The place in the series is not given out again, unlike the number of a deleted invoice.
  EXPECT_REFUSED_BY(protocol("a0000000-0000-7000-8000-000000000002", 1), "protocol_series_sequence_uq");
  // Sequence numbers start at 1.
  EXPECT_REFUSED_BY(protocol("a0000000-0000-7000-8000-000000000002", 0), "protocol_sequence_no_check");
  // The deleted protocol's number no longer counts; two live ones collide.
  EXPECT_ACCEPTED(protocol("a0000000-0000-7000-8000-000000000002", 2, "'P-1-001'"));
  // The sequence number 3 is new, so only the protocol number can be the reason. It is held by the
  // live protocol accepted just before.
  EXPECT_REFUSED_BY(protocol("a0000000-0000-7000-8000-000000000003", 3, "'P-1-001'"), "protocol_number_uq");

  // A second entry of the same item in the same protocol.
  EXPECT_REFUSED_BY("INSERT INTO protocol_entry (id, item_id, protocol_id, created_at) VALUES "
                    "('e1000000-0000-7000-8000-000000000002', '1e000000-0000-7000-8000-000000000001', "
                    "'a0000000-0000-7000-8000-000000000001', now())",
                    "protocol_entry_item_document_uq");

  // Item statuses.
  EXPECT_ACCEPTED("UPDATE protocol_item SET status = 'info'");
  // The word is not among the known statuses. The refused update leaves the item at the status set
  // before.
  EXPECT_REFUSED_BY("UPDATE protocol_item SET status = 'closed'", "protocol_item_status_check");

  // Responsibles: all partners alone, a free name, an employee alone, or a
  // company and/or contact.
  struct Case {
    // The label for failure messages, needed because several cases differ in a single reference.
    const char* what;
    // Stands for every partner at once and therefore excludes any single reference.
    bool all_partners;
    // The three references are SQL expressions, a quoted id or NULL.
    const char* employee;
    const char* company;
    const char* contact;
    // Whether the combination must be accepted. If not, the party rule must be the one that
    // refuses it.
    bool ok;
  };
  // Serves as id and as sort order of the new rows.
  int n = 0;
  // A row without any reference and without the flag is valid, because the name column carries the
  // free name. Company and contact may stand together, whereas an employee goes with neither.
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
    // Raised before use, so the first row has sort order 1. The entry already has a responsible at
    // 0 from kProtocol, and the order is unique within an entry.
    ++n;
    // There are eleven cases, so the number is padded to two digits to keep the id valid.
    std::string sql = "INSERT INTO protocol_entry_responsible (id, entry_id, sort_order, employee_id, company_id, "
                      "contact_id, all_partners, name) VALUES ('e4000000-0000-7000-8000-0000000000" +
                      std::string(n < 10 ? "0" : "") + std::to_string(n) +
                      "', 'e1000000-0000-7000-8000-000000000001', " + std::to_string(n) + ", " + c.employee + ", " +
                      c.company + ", " + c.contact + ", " + (c.all_partners ? "true" : "false") + ", 'X')";
    // The plain call is used instead of the macros so that the label can be put into the messages.
    Outcome o = Try(sql);
    if (c.ok) {
      EXPECT_TRUE(o.ok) << c.what << ": " << o.message;
    } else {
      EXPECT_FALSE(o.ok) << c.what;
      // Guards against a refusal for another reason, such as a repeated sort order.
      EXPECT_EQ(o.constraint, "protocol_entry_responsible_party_ck") << c.what << ": " << o.message;
    }
  }

  // Audiences: one "all" and one "internal" per project, codes never empty
  // and unique per project; a used audience cannot be deleted.
  auto audience = [&](const std::string& id, const std::string& kind, const std::string& code) {
    // Kind and code vary, while the project is the same throughout. The uniqueness rules apply
    // within a project, so the rows have to share one to collide.
    return "INSERT INTO protocol_audience (id, project_id, kind, code, name, created_at, updated_at) VALUES ('" + id +
           "', " + kProject + ", '" + kind + "', '" + code + "', 'Alle', now(), now())";
  };
  EXPECT_ACCEPTED(audience("a1000000-0000-7000-8000-000000000001", "all", "alle"));
  // The code is a new one, which leaves the repeated kind as the only reason for the refusal.
  EXPECT_REFUSED_BY(audience("a1000000-0000-7000-8000-000000000002", "all", "alle2"), "protocol_audience_derived_uq");
  // Custom audiences may occur as often as needed in a project, as long as their codes differ.
  EXPECT_ACCEPTED(audience("a1000000-0000-7000-8000-000000000003", "custom", "c1"));
  EXPECT_ACCEPTED(audience("a1000000-0000-7000-8000-000000000004", "custom", "c2"));
  // Here the kind is free to repeat and the code is not.
  EXPECT_REFUSED_BY(audience("a1000000-0000-7000-8000-000000000005", "custom", "c1"), "protocol_audience_code_uq");
  EXPECT_REFUSED_BY(audience("a1000000-0000-7000-8000-000000000006", "custom", ""), "protocol_audience_code_check");
  // There is one item in the database, so the update needs no condition.
  Exec("UPDATE protocol_item SET audience_id = 'a1000000-0000-7000-8000-000000000003'");
  // The item still refers to the audience, and the foreign key refuses the deletion instead of
  // clearing the reference.
  EXPECT_REFUSED_BY("DELETE FROM protocol_audience WHERE id = 'a1000000-0000-7000-8000-000000000003'",
                    "protocol_item_audience_id_fkey");

  // Deleting a series deletes its protocols; their documents stay.
  Exec("DELETE FROM protocol_series");
  // Two protocols were left, one live and one marked as deleted, and both go with their series.
  EXPECT_EQ(Value("SELECT count(*) FROM protocol"), "0");
  // One document comes from kProtocol and one from the accepted protocol with sequence number 2.
  // Those of the refused protocols were rolled back with them.
  EXPECT_EQ(Value("SELECT count(*) FROM document WHERE doc_type = 'protocol'"), "2");
}

// document_owner leads from a document to the protocol or invoice behind it and shows their common
// columns in one form, so a reader need not know which table to ask.
TEST_F(SchemaB, DocumentOwnerAndProtocolView) {
  Exec(kParties);
  Exec(kProtocol);
  // kProtocol already brings a document for the protocol. This one belongs to the invoice.
  Exec("INSERT INTO document (id, doc_type, created_at, updated_at) VALUES "
       "('d0000000-0000-7000-8000-000000000002', 'invoice', now(), now())");
  // The first invoice owns the document, the second has neither document nor number. Only the
  // first can appear in the view.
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
  // protocol_view must go on showing the protocol after this.
  Exec("UPDATE protocol SET deleted_at = now()");
  // The boolean is joined into a text here, so it reads "true" and not "t". Number and name of the
  // project come from the joined project row.
  EXPECT_EQ(Value("SELECT project_number || ' ' || project_name || ' ' || sequence_no || ' ' || "
                  "(deleted_at IS NOT NULL) FROM protocol_view"),
            "P-1 Hausbau 1 true");
}

// Reads the views that put names together from several tables. The data are extended step by step,
// and each change is followed by the view it should affect.
TEST_F(SchemaB, PartyAndProjectViews) {
  Exec(kParties);
  // Adds what kParties leaves out: first names, a title, two statuses, two projects and two
  // participants. The first project keeps no status, so that all three cases of is_open occur side
  // by side.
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
  // The first role is known after migrating, as the test doesn't insert it, and gives a name, a
  // code and an order. The second is found in no lookup value, so the view shows its id as the
  // name, no code and 0. A missing contact or employee name comes as an empty text and not as
  // null, or the joined string would be null as a whole.
  EXPECT_EQ(Values("SELECT role_name || '|' || coalesce(role_code, '-') || '|' || role_sort_order || '|' || "
                   "coalesce(company_name, '-') || '|' || contact_name || '|' || employee_name || '|' || "
                   "coalesce(employee_last_name, '-') FROM project_participant_view ORDER BY id"),
            "Baumeister / Bauunternehmen|201|201|Bau GmbH|Ing. Eva Huber||- "
            "protocol_category:baustelle|-|0|-||Max Muster|Muster");
  // Only contacts of companies are contacts in the view.
  EXPECT_EQ(Values("SELECT last_name || ':' || company_name FROM contact_view"), "Huber:Bau GmbH");

  // An employee is active while an employment period covers today.
  EXPECT_EQ(Value("SELECT is_active FROM employee_view"), "f");
  // The period began ten days ago and has no end date, so it covers today whenever the test runs.
  Exec("INSERT INTO employment_period (id, employee_id, starts_on, created_at, updated_at) VALUES "
       "('9e000000-0000-7000-8000-000000000001', 'e0000000-0000-7000-8000-000000000001', current_date - 10, "
       "now(), now())");
  // is_active is "true" here because it is joined into a text. The query above read the bare
  // column and got "f".
  EXPECT_EQ(Value("SELECT is_active || ' ' || first_name || ' ' || last_name FROM employee_view"), "true Max Muster");
  // Ending yesterday is enough to make the employee inactive, whereas a period counts its last
  // day.
  Exec("UPDATE employment_period SET ends_on = current_date - 1");
  // Asks the other employee view, so both are held to the same meaning of active.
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
  // No address is set in the settings row itself yet, so the country comes from the addressee.
  EXPECT_EQ(Value("SELECT org_name || ' ' || org_country FROM employee_card_view"), "Eigene Firma Österreich");
  // From here on both addresses exist, and the one set directly has to win.
  Exec("UPDATE setting SET org_address_id = 'a2000000-0000-7000-8000-000000000002'");
  EXPECT_EQ(Value("SELECT org_country FROM employee_card_view"), "Schweiz");

  // A deleted manager keeps the reference but shows no name.
  Exec("UPDATE employee SET deleted_at = now()");
  // Only P-2 has a manager. The id is still there for whoever needs the reference, while the name
  // columns turn null as soon as the employee is marked as deleted.
  EXPECT_EQ(Value("SELECT manager_id || ' ' || coalesce(manager_last_name, '-') FROM project_view "
                  "WHERE number = 'P-2'"),
            "e0000000-0000-7000-8000-000000000001 -");
}

// Shows what an entry of the audit log holds, when none is written and where the actor comes from:
// first from the row's updated_by_id, else from a setting of the transaction.
TEST_F(SchemaB, AuditWritesChangesWithActor) {
  Exec(kParties);
  // A company of its own, because those of kParties have left entries in the log as well. The
  // queries below pick it out by this id.
  const std::string company = "'c0000000-0000-7000-8000-000000000003'";
  // updated_by_id names the employee, who has to appear as the actor although the column itself is
  // not logged.
  Exec("INSERT INTO company (id, addressee_id, contact_note, created_at, updated_at, updated_by_id) VALUES (" +
       company + ", 'ad000000-0000-7000-8000-000000000001', 'Notiz', now(), now(), " + kEmployee + ")");
  // An insert records every column but the ignored ones, each with a null
  // old value, and names the row's author.
  EXPECT_EQ(Value("SELECT string_agg(k, ' ' ORDER BY k) FROM audit_log, jsonb_object_keys(changes) k "
                  "WHERE table_name = 'company' AND row_id = " + company),
            Value("SELECT string_agg(column_name, ' ' ORDER BY column_name) FROM information_schema.columns "
                  "WHERE table_schema = 'public' AND table_name = 'company' "
                  "AND column_name NOT IN ('updated_at', 'updated_by_id')"));
  // Each change is a pair of old and new value. On insert the old one is null, and a column left
  // empty appears as a pair of two nulls rather than being left out.
  EXPECT_EQ(Value("SELECT op || ' ' || actor_id || ' ' || (changes -> 'contact_note')::text || ' ' || "
                  "(changes -> 'profession')::text FROM audit_log "
                  "WHERE table_name = 'company' AND row_id = " + company),
            "insert e0000000-0000-7000-8000-000000000001 [null, \"Notiz\"] [null, null]");

  // An update that changes nothing but stamps writes nothing.
  Exec("UPDATE company SET updated_at = now() + interval '1 day', updated_by_id = NULL WHERE id = " + company);
  // The column is written but keeps its value. What counts is the difference between the rows, not
  // the list of columns in the statement.
  Exec("UPDATE company SET contact_note = contact_note WHERE id = " + company);
  // The one entry is that of the insert. The first of the two updates has also cleared
  // updated_by_id, which the next step needs.
  EXPECT_EQ(Value("SELECT count(*) FROM audit_log WHERE table_name = 'company' AND row_id = " + company), "1");
  // A real change records just that column; without updated_by_id on the
  // row the transaction's actor is taken.
  Exec(std::string("BEGIN; SELECT set_config('nuv.actor_id', ") + kEmployee +
       ", true); UPDATE company SET contact_note = 'Neu' WHERE id = " + company + "; COMMIT;");
  // The row no longer names anyone, so the actor must have come from nuv.actor_id. The third
  // argument of set_config limits the setting to the transaction, which is why the update runs
  // between the same BEGIN and COMMIT.
  EXPECT_EQ(Value("SELECT op || ' ' || actor_id || ' ' || changes::text FROM audit_log "
                  "WHERE table_name = 'company' AND row_id = " + company + " ORDER BY seq DESC LIMIT 1"),
            "update e0000000-0000-7000-8000-000000000001 {\"contact_note\": [\"Notiz\", \"Neu\"]}");

  // A table without updated_by_id: a delete in a stamped transaction records
  // the actor; the same delete outside one records none.
  Exec("INSERT INTO invoice (id, project_id, created_at, updated_at) VALUES "
       "('10000000-0000-7000-8000-000000000001', " + std::string(kProject) + ", now(), now())");
  // Two equal lines, to delete one with an actor and one without. The table has no updated_by_id,
  // so the row itself can't supply one.
  Exec("INSERT INTO invoice_line (id, invoice_id, sort_order, body) VALUES "
       "('11000000-0000-7000-8000-000000000001', '10000000-0000-7000-8000-000000000001', 1, 'Dach'), "
       "('11000000-0000-7000-8000-000000000002', '10000000-0000-7000-8000-000000000001', 2, 'Fenster')");
  Exec(std::string("BEGIN; SELECT set_config('nuv.actor_id', ") + kEmployee +
       ", true); DELETE FROM invoice_line WHERE sort_order = 1; COMMIT;");
  // The setting ended with the transaction before. PostgreSQL leaves such a custom setting as an
  // empty text rather than null, so this also shows that the empty value is taken as no actor.
  Exec("DELETE FROM invoice_line WHERE sort_order = 2");
  // In a deletion the new value of each pair is null, and the old one keeps what the row held.
  EXPECT_EQ(Values("SELECT row_id || '=' || coalesce(actor_id::text, 'none') || ':' || (changes -> 'body')::text "
                   "FROM audit_log WHERE table_name = 'invoice_line' AND op = 'delete' ORDER BY seq"),
            "11000000-0000-7000-8000-000000000001=e0000000-0000-7000-8000-000000000001:[\"Dach\", null] "
            "11000000-0000-7000-8000-000000000002=none:[\"Fenster\", null]");
  // Keyed tables log under their key column.
  Exec("INSERT INTO invoice_party (invoice_id, name, created_at, updated_at) VALUES "
       "('10000000-0000-7000-8000-000000000001', 'Bau GmbH', now(), now())");
  // invoice_party has no id column, so its entry bears the id of the invoice, as named in the
  // argument of its trigger.
  EXPECT_EQ(Value("SELECT row_id FROM audit_log WHERE table_name = 'invoice_party'"),
            "10000000-0000-7000-8000-000000000001");
}

// Work on a protocol that has not been issued leaves no trace in the log. From the first issue on,
// changes to it and its parts are recorded. The test makes nearly the same changes before and
// after that point and compares the counts.
TEST_F(SchemaB, ProtocolRecordsAuditedOnceIssued) {
  Exec(kParties);
  Exec(kProtocol);
  // The six tables whose trigger calls audit_row_after_issue, written as a list for IN so that
  // several queries can share it.
  const std::string tables =
      "('protocol', 'protocol_item', 'protocol_entry', 'protocol_entry_responsible', 'protocol_recipient', "
      "'document_block')";
  // Asked several times below, so a step that must log nothing shows as a count that stays the
  // same.
  const std::string count = "SELECT count(*) FROM audit_log WHERE table_name IN " + tables;
  // Before the first issue nothing is logged.
  Exec("UPDATE protocol SET notes = 'Notiz'; UPDATE protocol_item SET title = 'Dach neu'; "
       "UPDATE protocol_entry_responsible SET name = 'Maier'; UPDATE protocol_recipient SET is_attendee = true; "
       "UPDATE document_block SET block = '{\"a\": 1}'");
  // This covers the inserts of kProtocol as well as the updates just made, because the log is
  // counted as a whole for these tables.
  EXPECT_EQ(Value(count), "0");
  // The series is audited from the start.
  EXPECT_EQ(Value("SELECT count(*) FROM audit_log WHERE table_name = 'protocol_series'"), "1");

  // Issuing means a revision above 0 on the document, which is a different table from those being
  // watched. Their triggers have to look it up from their own rows.
  Exec("UPDATE document SET revision = 1, issued_at = now() WHERE id = 'd0000000-0000-7000-8000-000000000001'");
  // Every table gets a value that really differs from the one before. For the entry the audience
  // was null already, so the shifted created_at is what makes the change.
  Exec("UPDATE protocol SET notes = 'Notiz 2'; UPDATE protocol_item SET title = 'Dach 2'; "
       "UPDATE protocol_entry_responsible SET name = 'Huber'; UPDATE protocol_recipient SET is_attendee = false; "
       "UPDATE document_block SET block = '{\"a\": 2}'; UPDATE protocol_entry SET audience_id = NULL, "
       "created_at = created_at + interval '1 second'");
  // One entry per table, each under the row's own id. The item and its block are found to belong
  // to an issued protocol only by way of the entry that joins them.
  EXPECT_EQ(Values("SELECT table_name || '=' || row_id FROM audit_log WHERE table_name IN " + tables +
                   " ORDER BY table_name"),
            "document_block=b1000000-0000-7000-8000-000000000001 "
            "protocol=a0000000-0000-7000-8000-000000000001 "
            "protocol_entry=e1000000-0000-7000-8000-000000000001 "
            "protocol_entry_responsible=e2000000-0000-7000-8000-000000000001 "
            "protocol_item=1e000000-0000-7000-8000-000000000001 "
            "protocol_recipient=e3000000-0000-7000-8000-000000000001");
  // Stamps and the collaboration state alone are not logged, even after
  // issue.
  Exec(std::string("UPDATE protocol_item SET updated_at = now() + interval '1 day', updated_by_id = ") + kEmployee +
       "; UPDATE document_block SET yjs_state = '\\x01'");
  // Still the six entries from above.
  EXPECT_EQ(Value(count), "6");

  // An item is audited once any of its entries lies on an issued protocol:
  // a new item on the issued protocol is logged from its entry on.
  Exec("INSERT INTO protocol_item (id, project_id, title, created_at, updated_at) VALUES "
       "('1e000000-0000-7000-8000-000000000002', 'b0000000-0000-7000-8000-000000000001', 'Fenster', now(), now())");
  // The new item has no entry yet, so nothing ties it to an issued protocol and its insert goes
  // unrecorded.
  EXPECT_EQ(Value(count), "6");
  // The order of the two statements matters: the entry has to exist before the update for the item
  // to count as part of the issued protocol.
  Exec("INSERT INTO protocol_entry (id, item_id, protocol_id, created_at) VALUES "
       "('e1000000-0000-7000-8000-000000000002', '1e000000-0000-7000-8000-000000000002', "
       "'a0000000-0000-7000-8000-000000000001', now()); "
       "UPDATE protocol_item SET status = 'done' WHERE id = '1e000000-0000-7000-8000-000000000002'");
  // Read from the newest entry backwards, so the update of the item comes first and the insert of
  // its entry second.
  EXPECT_EQ(Values("SELECT table_name || ':' || op FROM audit_log WHERE table_name IN " + tables +
                   " ORDER BY seq DESC LIMIT 2"),
            "protocol_item:update protocol_entry:insert");
}

// Writes rows with credentials into four tables, changes and deletes some of them, and then looks
// for the names of the credential columns in the whole log.
TEST_F(SchemaB, AuditNeverRecordsSecrets) {
  Exec(kParties);
  Exec(kProtocol);
  // The sealed columns accept only values of a certain form. These pass, whereas the value 'plain'
  // is refused in the next test. An identity of the kind individual also needs its employee.
  Exec(std::string("INSERT INTO mail_identity (id, kind, employee_id, provider, smtp_password_ct, "
                   "oauth_refresh_token_ct, created_at, updated_at) VALUES "
                   "('3a000000-0000-7000-8000-000000000001', 'individual', ") +
       kEmployee + ", 'google', 'v1.pw', 'v1.token', now(), now())");
  // Nothing but credentials changes here, so after leaving those columns out no change remains and
  // no entry may be written.
  Exec("UPDATE mail_identity SET smtp_password_ct = 'v1.pw2', oauth_refresh_token_ct = 'v1.token2'");
  // The share carries both the hash and the secret itself, so one row tests both columns.
  Exec("INSERT INTO document_block_share (id, block_id, secret_hash, secret, recipient_type, "
       "display_name_fallback, created_at) VALUES ('5a000000-0000-7000-8000-000000000001', "
       "'b1000000-0000-7000-8000-000000000001', 'hash', 'secret', 'custom', 'Gast', now())");
  // The time of last activity is ignored like a stamp, so use of a link does not fill the log.
  Exec("UPDATE document_block_share SET last_activity_at = now()");
  Exec("INSERT INTO voice_session (id, status, token_hash, token_expires_at, audio_sample_rate, "
       "transcribe_model, agent_model, started_at, created_at) VALUES "
       "('3b000000-0000-7000-8000-000000000001', 'recording', 'tokenhash', now(), 16000, 't', 'a', now(), now())");
  // For the settings row it is likewise only the insert that must show up, without the key column.
  Exec("INSERT INTO setting (id, auth_broker_access_signing_key) VALUES (1, 'key')");
  // The inserts were logged, the credential-only updates were not.
  EXPECT_EQ(Values("SELECT table_name || ':' || op FROM audit_log WHERE table_name IN "
                   "('mail_identity', 'document_block_share', 'voice_session', 'setting') ORDER BY seq"),
            "mail_identity:insert document_block_share:insert voice_session:insert setting:insert");
  // The operator ?| is true if any of the listed names occurs as a key of the changes. The
  // expectation before this one has shown that entries exist, so a count of 0 can't come from an
  // empty log.
  EXPECT_EQ(Value("SELECT count(*) FROM audit_log WHERE changes ?| ARRAY['secret', 'secret_hash', 'token_hash', "
                  "'code_hash', 'smtp_password_ct', 'oauth_refresh_token_ct', 'auth_broker_access_signing_key', "
                  "'last_activity_at', 'last_used_at', 'yjs_state', 'updated_at', 'updated_by_id']"),
            "0");
  // Deletes strip them too.
  Exec("DELETE FROM mail_identity; DELETE FROM document_block_share");
  // A deletion records the old values of the row, so it could bring out columns that an insert had
  // kept back. It is therefore checked separately.
  EXPECT_EQ(Value("SELECT count(*) FROM audit_log WHERE op = 'delete' AND changes ?| ARRAY['secret', "
                  "'secret_hash', 'smtp_password_ct', 'oauth_refresh_token_ct', 'last_activity_at']"),
            "0");
  // One deletion per table was logged, so the count of 0 above was taken over real entries.
  EXPECT_EQ(Value("SELECT count(*) FROM audit_log WHERE op = 'delete'"), "2");
}

// Four areas, each with its own builder that writes a valid row and varies only the columns under
// test. Mail and collaboration need the document and block of kProtocol.
TEST_F(SchemaB, MailCollaborationVoiceAndImportRules) {
  // The employee for the personal mailbox comes from here, the document and the block from the
  // script after it.
  Exec(kParties);
  Exec(kProtocol);
  // Mail identities: sealed credentials, one shared identity per kind, one
  // personal mailbox per employee, the employee set exactly for individuals.
  auto identity = [](const std::string& id, const std::string& kind, const std::string& employee,
                     const std::string& extra_cols = "", const std::string& extra_vals = "") {
    // The id is completed with two digits from the caller. Additional columns and their values are
    // passed as two texts that each start with a comma and must match in order.
    return "INSERT INTO mail_identity (id, kind, employee_id, provider, created_at, updated_at" + extra_cols +
           ") VALUES ('3a000000-0000-7000-8000-0000000000" + id + "', '" + kind + "', " + employee +
           ", 'smtp', now(), now()" + extra_vals + ")";
  };
  EXPECT_ACCEPTED(identity("01", "company", "NULL"));
  // A second shared identity of the same kind. The new id leaves the kind as the only thing
  // repeated.
  EXPECT_REFUSED_BY(identity("02", "company", "NULL"), "mail_identity_kind_uq");
  // The employee rule is tried from both sides: an individual identity without an employee, then a
  // shared one that has one.
  EXPECT_REFUSED_BY(identity("02", "individual", "NULL"), "mail_identity_employee_ck");
  EXPECT_REFUSED_BY(identity("02", "mailing-list", kEmployee), "mail_identity_employee_ck");
  // The value lacks the form of a sealed password. The columns added in this and the next three
  // cases hold one wrong value each, so each check is met alone.
  EXPECT_REFUSED_BY(identity("02", "mailing-list", "NULL", ", smtp_password_ct", ", 'plain'"),
                    "mail_identity_password_sealed");
  EXPECT_REFUSED_BY(identity("02", "mailing-list", "NULL", ", oauth_refresh_token_ct", ", 'plain'"),
                    "mail_identity_refresh_token_sealed");
  // Zero is outside the permitted range of ports.
  EXPECT_REFUSED_BY(identity("02", "mailing-list", "NULL", ", smtp_port", ", 0"), "mail_identity_smtp_port_check");
  EXPECT_REFUSED_BY(identity("02", "mailing-list", "NULL", ", imap_security", ", 'none'"),
                    "mail_identity_imap_security_check");
  // The number 02 is still free, as all the tries with it above were refused.
  EXPECT_ACCEPTED(identity("02", "individual", kEmployee));
  // Now the employee has a mailbox, and a second one is refused. A repeated kind alone is no
  // obstacle for individual identities.
  EXPECT_REFUSED_BY(identity("03", "individual", kEmployee), "mail_identity_employee_uq");

  // The outbox: one open dispatch per document, purpose and variant.
  Exec("INSERT INTO mail_send_group (id, subject_kind, subject_id, created_at) VALUES "
       "('3c000000-0000-7000-8000-000000000001', 'document', 'd0000000-0000-7000-8000-000000000001', now())");
  // Sets channel and time together, as the rule on sent documents demands, and makes the document
  // refer to the send group.
  Exec("UPDATE document SET sent_at = now(), sent_channel = 'mail', "
       "sent_group_id = '3c000000-0000-7000-8000-000000000001'");
  // The document keeps the group from being deleted, so the record of what was sent can't lose its
  // group.
  EXPECT_REFUSED_BY("DELETE FROM mail_send_group", "document_sent_group_id_fkey");
  // Purpose has a default because most calls share it. All dispatches have the same document and
  // variant, so state and purpose decide what collides.
  auto dispatch = [](const std::string& id, const std::string& state, const std::string& purpose = "protokoll") {
    return "INSERT INTO mail_dispatch (id, send_group_id, subject_kind, subject_id, purpose, state, identity_kind, "
           "provider, from_email, subject_line, body_text, message_id, created_at, updated_at) VALUES "
           "('3d000000-0000-7000-8000-0000000000" + id + "', '3c000000-0000-7000-8000-000000000001', 'document', "
           "'d0000000-0000-7000-8000-000000000001', '" + purpose + "', '" + state +
           "', 'company', 'smtp', 'a@b.at', 'S', 'B', '<m" + id + ">', now(), now())";
  };
  // A sent dispatch is finished and no longer counts as open, so the queued one after it is
  // accepted.
  EXPECT_ACCEPTED(dispatch("01", "sent"));
  EXPECT_ACCEPTED(dispatch("02", "queued"));
  // A blocked dispatch counts as open like a queued one, and the document already has one for this
  // purpose.
  EXPECT_REFUSED_BY(dispatch("03", "blocked"), "mail_dispatch_open_uq");
  // Purposes come from a fixed set, and this one is not in it. As the purpose differs from that of
  // the queued dispatch, the index on open dispatches has no part in the refusal.
  EXPECT_REFUSED_BY(dispatch("03", "queued", "angebot"), "mail_dispatch_purpose_check");

  // Collaboration sessions name exactly one room.
  auto session = [](const std::string& hash, const std::string& block, const std::string& document) {
    // Block and document are SQL expressions, the hash is plain text that the builder quotes.
    return "INSERT INTO document_collaboration_session (token_hash, block_id, document_id, display_name, "
           "expires_at, created_at) VALUES ('" + hash + "', " + block + ", " + document + ", 'X', now(), now())";
  };
  // A room is either one block or a whole document, so each of the two is tried alone, then both,
  // then none.
  const std::string block = "'b1000000-0000-7000-8000-000000000001'";
  const std::string doc = "'d0000000-0000-7000-8000-000000000001'";
  EXPECT_ACCEPTED(session("h1", block, "NULL"));
  EXPECT_ACCEPTED(session("h2", "NULL", doc));
  // The hash h3 is new in both refused cases, so it can't be a repeated token that causes the
  // refusal.
  EXPECT_REFUSED_BY(session("h3", block, doc), "document_collaboration_session_one_room");
  EXPECT_REFUSED_BY(session("h3", "NULL", "NULL"), "document_collaboration_session_one_room");

  // Voice sessions: known scopes and statuses, unique token hashes.
  auto voice = [](const std::string& id, const std::string& scope, const std::string& hash) {
    // Everything but id, scope and hash is fixed and valid.
    return "INSERT INTO voice_session (id, scope, status, token_hash, token_expires_at, audio_sample_rate, "
           "transcribe_model, agent_model, started_at, created_at) VALUES ('3b000000-0000-7000-8000-0000000000" +
           id + "', '" + scope + "', 'recording', '" + hash + "', now(), 16000, 't', 'a', now(), now())";
  };
  EXPECT_ACCEPTED(voice("01", "time", "t1"));
  // Same scope as before and a new id, so the refusal can only come from the repeated hash.
  EXPECT_REFUSED_BY(voice("02", "time", "t1"), "voice_session_token_hash_uq");
  // The hash is new here and the scope is unknown, the reverse of the case before.
  EXPECT_REFUSED_BY(voice("02", "week", "t2"), "voice_session_scope_check");

  // Import plans and calls are JSON arrays.
  EXPECT_REFUSED_BY("INSERT INTO import_session (id, title, goal, plan, created_at, updated_at) VALUES "
                    "('3e000000-0000-7000-8000-000000000001', 'T', 'G', '{}', now(), now())",
                    "import_session_plan_check");
  // Uses the id of the refused insert again and reads the defaults through RETURNING: the state
  // draft, an empty JSON array as plan and an empty summary. The brackets around the summary make
  // its emptiness visible, so the second [] is not an array.
  EXPECT_EQ(Value("INSERT INTO import_session (id, title, goal, created_at, updated_at) VALUES "
                  "('3e000000-0000-7000-8000-000000000001', 'T', 'G', now(), now()) "
                  "RETURNING state || ' ' || plan::text || ' [' || summary || ']'"),
            "draft [] []");
}

}  // namespace
}  // namespace daze::schematest
