// The schema of documents, invoices, bank transactions, protocols,
// collaboration, mail, voice, search, import and the audit log, tested
// against a migrated database: its migration files and its catalog (tables,
// columns, named constraints and indexes, audit triggers, views, text search
// objects).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "schema_b_fixture.h"
#include "testlib/testpaths.h"

namespace daze::schematest {
namespace {

TEST(SchemaBFiles, FortyEightMigrationsWithoutExtensions) {
  // The names stand in string order, since they are compared with a sorted vector. The four-digit
  // prefix makes that order the numeric one: 0010 comes after 0009, while 10 without zeros would
  // come before 9. A new migration goes at the end, and the version expected from goose_db_version
  // in the next test goes up with it.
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
      "0049_list_page_indexes.sql",
      "0050_mail_dispatch_finished.sql",
      "0051_list_tally.sql",
      "0052_dev_login_index.sql",
      "0053_time_day_employee_day_index.sql",
      "0054_list_tally_locks.sql",
      "0055_mail_delivery_named.sql",
      "0056_invoice_register_definitions.sql",
      "0057_contact_search_indexes.sql",
      "0058_list_filter_paths.sql",
      "0059_invoice_register_link_paths.sql",
      "0060_skonto_days_bound.sql",
      "0061_invoice_register_row.sql",
      "0062_party_list_entries.sql",
      "0063_party_list_entry_order.sql",
      "0064_contact_list_entry_company.sql",
      "0065_collab_session_expiry.sql",
      "0066_search_document_stamp_on_insert.sql",
      "0067_company_list_entry_contacts.sql",
  };
  namespace fs = std::filesystem;
  std::vector<std::string> got;
  // A directory_iterator gives entries in no fixed order, which is why got is sorted later, and it
  // does not go into subdirectories. If the directory does not exist, the constructor throws and
  // the test fails without reaching the comparison.
  for (const auto& e : fs::directory_iterator(testpaths::Source("src/data/migrations/sql"))) {
    // Files with another extension are passed over before they are counted or read, so they may
    // lie beside the migrations. The comparison is case-sensitive: a file ending in .SQL would be
    // skipped too.
    if (e.path().extension() != ".sql") continue;
    got.push_back(e.path().filename().string());
    // A file that cannot be opened is not reported here. Its text stays empty, and the search for
    // the Up marker below then fails and names the path.
    std::ifstream in(e.path());
    std::stringstream text;
    text << in.rdbuf();
    std::string upper = text.str();
    // The lambda takes unsigned char because std::toupper is undefined for negative values other
    // than EOF, and a byte of a UTF-8 umlaut is negative where char is signed. Only the copy is
    // raised to upper case; text keeps the original spelling for the marker check.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // Searching the upper-case copy also finds the words in small letters. The search does not
    // parse SQL, so the two words in a comment of a migration count too. Extensions the schema
    // relies on, such as pg_trgm for gin_trgm_ops, therefore have to be in the database before the
    // migrations use them.
    EXPECT_EQ(upper.find("CREATE EXTENSION"), std::string::npos) << e.path();
    // The marker is matched in its exact case and with the line break right after Up, so a
    // trailing space on that line fails the file.
    EXPECT_NE(text.str().find("-- +goose Up\n"), std::string::npos) << e.path();
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}

// Two things are checked on the migrated database: which version goose recorded and what the views
// in public look like. The columns of each view are compared as one string in their defined order,
// so a moved column fails as well as a missing one.
TEST_F(SchemaB, MigratedToTheLatestVersionWithTheNineViews) {
  // goose records the applied migrations in goose_db_version. The 67 is the number of the last
  // file, 0067, written as a string because the query result is compared as text.
  EXPECT_EQ(Value("SELECT max(version_id) FROM goose_db_version WHERE is_applied"), "67");
  // to_regclass gives null for an unknown name where a cast to regclass would raise an error. The
  // t is PostgreSQL's text form of true.
  EXPECT_EQ(Value("SELECT to_regclass('public.company') IS NOT NULL"), "t");
  // Each entry maps a view to its column names, joined by single spaces; a double space or a comma
  // would break the match. CREATE OR REPLACE VIEW can add columns only at the end, so a column
  // added that way belongs at the end of the string, after deleted_at in employee_view for
  // example.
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
  std::map<std::string, std::string> got;
  // relkind v is a view and m a materialized view. attnum is above 0 for user columns and negative
  // for system columns, which would otherwise appear in the list of a materialized view. The query
  // has no list of names, so a view that is new in public turns up in got and fails the
  // comparison.
  for (const auto& row : conn_->Query(
           "SELECT c.relname, string_agg(a.attname, ' ' ORDER BY a.attnum) FROM pg_class c "
           "JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 "
           "WHERE c.relnamespace = 'public'::regnamespace AND c.relkind IN ('v', 'm') GROUP BY c.relname")) {
    got[row.at(0)] = row.at(1);
  }
  // Comparing the two maps as a whole catches a view that is missing as well as one that is
  // surplus; a loop over want would not see the second.
  EXPECT_EQ(got, want);
}

// Every table of these files with its columns in order: name, type (domain
// names where a domain is used), "!" for not null.
TEST_F(SchemaB, TablesAndColumns) {
  // For example, seq int8! is the column seq of type bigint, not null. Types are the names in
  // pg_type, so bigint is int8 and boolean is bool. Where a column and its type share a name, it
  // appears twice, as in billing_kind billing_kind!. ALTER TABLE appends new columns, so they
  // belong at the end of the string even if they would fit better elsewhere. Lengths, defaults and
  // checks are not part of the text.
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
      {"invoice_register_row",
       "invoice_id uuid!, direction text!, status text!, project_id uuid!, sub_project_id uuid, "
       "contractor_id uuid, issue_date date, due_date date, created_at timestamptz!, number text, name_lc text, "
       "subject_lc text, payable_cents int8, skonto_cents int8, skonto_days int8, paid_cents int8!, search text!"},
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
       "created_at timestamptz!, updated_at timestamptz!, refused bool!, named bool!"},
      {"mail_dispatch",
       "id uuid!, send_group_id uuid!, subject_kind mail_subject_kind!, subject_id uuid!, purpose text!, "
       "variant_key text!, state text!, identity_kind mail_identity_kind!, provider mail_provider!, "
       "provider_label text!, fallback_applied bool!, from_name text!, from_email text!, reply_to_email text, "
       "subject_line text!, body_text text!, attachment_filename text, attachment_sha256 text, "
       "attachment_bytes int8, message_id text!, supersedes_dispatch_id uuid, requested_by_id uuid, "
       "created_at timestamptz!, updated_at timestamptz!, settled_at timestamptz, finished bool!"},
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
  std::string names;
  // The table names of want become the IN list of the query: 'audit_log' first, then a comma and
  // 'bank_transaction', and so on. The names are quoted but not escaped, so a name in the map must
  // not contain a single quote.
  for (const auto& [table, cols] : want) names += (names.empty() ? "'" : ", '") + table + "'";
  std::map<std::string, std::string> got;
  // The IN list limits the query to the tables in want. A table missing from the database is
  // absent from got and fails, while a new table is not compared until it is listed, unlike a new
  // view in the test before. relkind r takes ordinary tables; a partitioned one has the kind p. A
  // dropped column keeps its row in pg_attribute under a placeholder name, which is why
  // attisdropped is tested.
  for (const auto& row : conn_->Query(
           "SELECT c.relname, string_agg(a.attname || ' ' || t.typname || CASE WHEN a.attnotnull THEN '!' ELSE '' "
           "END, ', ' ORDER BY a.attnum) FROM pg_class c "
           "JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
           "JOIN pg_type t ON t.oid = a.atttypid "
           "WHERE c.relnamespace = 'public'::regnamespace AND c.relkind = 'r' AND c.relname IN (" +
           names + ") GROUP BY c.relname")) {
    got[row.at(0)] = row.at(1);
  }
  EXPECT_EQ(got, want);

  // The search vector is computed and stored by the database.
  EXPECT_EQ(Value("SELECT attgenerated FROM pg_attribute WHERE attrelid = 'search_document'::regclass "
                  "AND attname = 'text_tsv'"),
            "s");
}

// Constraints are checked for name and table, indexes for name, table and uniqueness. The names
// matter beyond the catalog, because the tests that provoke a refusal tell by the constraint name
// which rule applied. The lookup goes from the lists to the catalog, so an unlisted constraint or
// index does not fail the test. Columns, predicates and check expressions are not compared, apart
// from one index definition at the end.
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
  for (const auto& [name, table] : constraints) {
    // conname is unique per table and not per schema, so the expected table is part of the check.
    // Casting conrelid to regclass and then to text gives a bare document instead of
    // public.document as long as public is on the search path. The name is added to the message
    // because the table alone would not tell which of its constraints is meant.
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
      {"invoice_register_row_pkey", "invoice_register_row unique"},
      {"invoice_register_row_order_idx", "invoice_register_row"},
      {"invoice_register_row_project_idx", "invoice_register_row"},
      {"invoice_register_row_contractor_idx", "invoice_register_row"},
      {"invoice_register_row_sub_project_idx", "invoice_register_row"},
      {"invoice_register_row_due_idx", "invoice_register_row"},
      {"invoice_register_row_search_idx", "invoice_register_row"},
      {"invoice_totals_register_sum_idx", "invoice_totals"},
      {"invoice_payment_register_sum_idx", "invoice_payment"},
      {"project_name_order_idx", "project"},
      {"project_updated_order_idx", "project"},
      {"protocol_created_order_idx", "protocol"},
      {"time_day_order_idx", "time_day"},
      {"time_day_employee_day_idx", "time_day"},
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
  // Names and tables do not always resemble each other: document_item_order_uq lies on
  // invoice_line and document_recipient_company_idx on invoice_party. Renaming a table in
  // PostgreSQL leaves the names of its indexes unchanged, so the table has to be looked up in the
  // catalog and cannot be read off the name.
  for (const auto& [name, want] : indexes) {
    // The result is the table, with the word unique added for a unique index: invoice_number_idx
    // gives "invoice" and invoice_number_outgoing_uq gives "invoice unique". A primary key is
    // backed by a unique index, hence "invoice_register_row unique" for invoice_register_row_pkey.
    // For an unknown name to_regclass is null, which equals nothing, so the query finds no row
    // instead of raising an error.
    EXPECT_EQ(Value("SELECT indrelid::regclass::text || CASE WHEN indisunique THEN ' unique' ELSE '' END "
                    "FROM pg_index WHERE indexrelid = to_regclass(" +
                    Lit("public." + name) + ")"),
              want)
        << name;
  }
  // The loop above says nothing about the access method. GIN lets the @@ search on text_tsv look
  // up lexemes; a btree index of the same name on the same table would pass the loop.
  EXPECT_EQ(Value("SELECT amname FROM pg_class c JOIN pg_am a ON a.oid = c.relam "
                  "WHERE c.oid = 'search_document_tsv_idx'::regclass"),
            "gin");
  // The full definition is compared because the operator class matters: gin_trgm_ops comes from
  // the pg_trgm extension and lets the index serve substring searches with LIKE and ILIKE on text.
  // The output follows PostgreSQL's own format, and the operator class appears without a schema
  // only while its schema is on the search path.
  EXPECT_EQ(Value("SELECT pg_get_indexdef('search_document_trgm_idx'::regclass)"),
            "CREATE INDEX search_document_trgm_idx ON public.search_document USING gin (text gin_trgm_ops)");
}

// The audit triggers of every audited table: exactly these, each after
// insert, update and delete, once per row.
TEST_F(SchemaB, AuditTriggers) {
  // Each trigger is written as table, function and arguments in one string, for example
  // invoice_party audit_row(invoice_id). The groups below fill the set by function and argument,
  // so a table moves to another group when its trigger changes. A table in no group, such as
  // invoice_totals, must have no trigger whose name ends in _audit.
  std::set<std::string> want;
  // The triggers of these tables pass no argument. The order of the names does not matter, since
  // they go into a set, and a name listed twice counts once.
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
    want.insert(std::string(t) + " audit_row()");
  }
  // These tables have no id column, as their entries in TablesAndColumns show, and their triggers
  // pass document_id as argument. In document_revision and issued_document_snapshot that value can
  // repeat, because the revisions of one document share it.
  for (const char* t : {"document_revision", "issued_document_snapshot", "issued_document_recipient"}) {
    want.insert(std::string(t) + " audit_row(document_id)");
  }
  // These have no id column either and belong to an invoice, so the argument is invoice_id. In
  // invoice_issued_tax one invoice can have several rows, told apart by tax category, rate and
  // sort order.
  for (const char* t : {"invoice_party", "invoice_issued_totals", "invoice_issued_tax"}) {
    want.insert(std::string(t) + " audit_row(invoice_id)");
  }
  want.insert("lookup_group audit_row(code)");
  // protocol_audience_member is a pair of audience_id and participant_id without an id. The
  // trigger passes the first, so the argument names the audience and not the participant.
  want.insert("protocol_audience_member audit_row(audience_id)");
  // These six tables use another trigger function, also without arguments, although they have an
  // id column like mail_identity or invoice in the first group. Moving one of them to audit_row
  // would show up twice in the comparison: one entry missing and one surplus.
  for (const char* t : {"protocol", "protocol_recipient", "protocol_entry", "protocol_entry_responsible",
                        "protocol_item", "document_block"}) {
    want.insert(std::string(t) + " audit_row_after_issue()");
  }

  std::set<std::string> got;
  // tgisinternal leaves out the triggers PostgreSQL creates for foreign keys. In the pattern the
  // backslash makes the underscore literal; bare, it would stand for any character. tgargs holds
  // each argument followed by a zero byte, which encode writes as \000. Replacing that with a
  // comma and trimming the last one turns document_id\000 into document_id; two arguments a and b
  // would give a,b, and no argument gives an empty string.
  for (const auto& row : conn_->Query(
           "SELECT tgrelid::regclass::text, tgname, tgfoid::regproc::text, "
           "rtrim(replace(encode(tgargs, 'escape'), '\\000', ','), ','), tgtype FROM pg_trigger "
           "WHERE NOT tgisinternal AND tgname LIKE '%\\_audit'")) {
    // A trigger is named after its table plus _audit. The check runs per row, so a trigger with
    // another table's name is reported by itself. The type checked next is a bit mask: 1 for row
    // level, 4 for insert, 8 for delete and 16 for update add up to 29. The bit 2 for before is
    // not set, which makes it an after trigger.
    EXPECT_EQ(row.at(1), row.at(0) + "_audit");
    // 29: row level, after, on insert, delete and update.
    EXPECT_EQ(row.at(4), "29") << row.at(1);
    // Columns 0, 2 and 3 are joined to the same form as in want, such as lookup_group
    // audit_row(code). The parentheses are added here, so an empty argument list becomes
    // audit_row().
    got.insert(row.at(0) + " " + row.at(2) + "(" + row.at(3) + ")");
  }
  EXPECT_EQ(got, want);
}

// The checks go from the parts to the whole: first the two dictionaries, then the order in which
// tokens pass through them, then matches between words, and at last the stored vector in
// search_document. A failure in an early part can explain those that follow.
TEST_F(SchemaB, GermanTextSearchConfiguration) {
  // The template tells what kind of dictionary it is. An ispell dictionary looks words up in a
  // word list with affix rules and passes unknown ones on; the Snowball stemmer checked next
  // accepts whatever reaches it.
  EXPECT_EQ(Value("SELECT t.tmplname FROM pg_ts_dict d JOIN pg_ts_template t ON t.oid = d.dicttemplate "
                  "WHERE d.dictname = 'nuv_de_ispell'"),
            "ispell");
  EXPECT_EQ(Value("SELECT t.tmplname FROM pg_ts_dict d JOIN pg_ts_template t ON t.oid = d.dicttemplate "
                  "WHERE d.dictname = 'nuv_de_stem'"),
            "snowball");
  // Word tokens pass through unaccent, ispell and the stemmer; other tokens
  // keep the built-in German mapping.
  for (const char* token : {"asciiword", "word", "hword", "hword_part", "hword_asciipart", "asciihword"}) {
    // The order by mapseqno is the point of this check. unaccent is a filtering dictionary and
    // hands its result to the next one, ispell settles the words it knows, and the stemmer must
    // come last since nothing gets past it. The token types cover plain words and hyphenated ones
    // with their parts, in ASCII and with other letters: Haus is an asciiword, Häuser a word. If
    // these two types were mapped differently, singular and plural might not meet in one lexeme.
    EXPECT_EQ(Value(std::string("SELECT string_agg(m.mapdict::regdictionary::text, ',' ORDER BY m.mapseqno) "
                                "FROM pg_ts_config_map m JOIN ts_token_type('default') t ON t.tokid = m.maptokentype "
                                "WHERE m.mapcfg = 'nuv_de'::regconfig AND t.alias = '") +
                    token + "'"),
              "unaccent,nuv_de_ispell,nuv_de_stem")
        << token;
  }
  // The expected value is read from the built-in german configuration instead of being written
  // out, so the check holds whatever that configuration maps these three token types to. Both
  // sides have the form email=dictionary int=dictionary url=dictionary, ordered by alias so that
  // the strings can be compared.
  EXPECT_EQ(Value("SELECT string_agg(t.alias || '=' || m.mapdict::regdictionary::text, ' ' ORDER BY t.alias) "
                  "FROM pg_ts_config_map m JOIN ts_token_type('default') t ON t.tokid = m.maptokentype "
                  "WHERE m.mapcfg = 'nuv_de'::regconfig AND t.alias IN ('email', 'int', 'url')"),
            Value("SELECT string_agg(t.alias || '=' || m.mapdict::regdictionary::text, ' ' ORDER BY t.alias) "
                  "FROM pg_ts_config_map m JOIN ts_token_type('default') t ON t.tokid = m.maptokentype "
                  "WHERE m.mapcfg = 'german'::regconfig AND t.alias IN ('email', 'int', 'url')"));

  struct Case {
    const char* text;
    const char* query;
    bool match;
  };
  // Some pairs appear in both directions, since the common lexeme has to be reached from the
  // singular and from the plural, on the indexed side and on the searched side. The last case must
  // not match; without it a configuration that turned each word into the same lexeme would pass.
  for (const Case& c : {
           Case{"Rechnung", "Rechnungen", true},
           Case{"Rechnungen", "Rechnung", true},
           Case{"Häuser", "haus", true},
           Case{"Haus", "Häuser", true},
           Case{"Baustelle", "Baustellen", true},
           Case{"Café Müller", "cafe muller", true},
           Case{"Rechnung", "Baustelle", false},
       }) {
    // The same configuration is named on both sides, so the result does not depend on the
    // session's default one, and text and query are reduced in the same way. plainto_tsquery joins
    // its words with AND: cafe muller matches only if both words are found. The t and f are the
    // text forms of the boolean.
    EXPECT_EQ(Value(std::string("SELECT to_tsvector('nuv_de', ") + Lit(c.text) + ") @@ plainto_tsquery('nuv_de', " +
                    Lit(c.query) + ")"),
              c.match ? "t" : "f")
        << c.text << " / " << c.query;
  }
  // The text form of a vector shows each lexeme with its position. One lexeme at position 1 means
  // that the umlaut and the plural ending are both gone and that no second form was stored beside
  // it.
  EXPECT_EQ(Value("SELECT to_tsvector('nuv_de', 'Häuser')::text"), "'haus':1");
  // German stop words are left out.
  EXPECT_EQ(Value("SELECT to_tsvector('nuv_de', 'und der die das')::text"), "");

  // The stored vector follows the text.
  Exec("INSERT INTO search_document (entity_type, entity_id, text, text_hash, updated_at) "
       "VALUES ('document', 'd0000000-0000-7000-8000-0000000000ff', 'Rechnungen Häuser', 'x', now())");
  // The insert gives no text_tsv, since PostgreSQL computes it as a generated column. The query
  // words are in the singular and in the opposite order to the stored Rechnungen Häuser;
  // websearch_to_tsquery joins them with AND, which does not depend on order. The 1 also shows
  // that no other row matches.
  EXPECT_EQ(Value("SELECT count(*) FROM search_document WHERE text_tsv @@ websearch_to_tsquery('nuv_de', 'Haus Rechnung')"),
            "1");
  // PostgreSQL recomputes a stored generated column when its row is updated. text_hash keeps its x
  // here, so the next count shows that the vector follows the text and not the hash.
  Exec("UPDATE search_document SET text = 'Baustelle' WHERE entity_type = 'document'");
  // The 0 means that the lexeme haus is gone from the vector, and not merely that a new one was
  // added.
  EXPECT_EQ(Value("SELECT count(*) FROM search_document WHERE text_tsv @@ plainto_tsquery('nuv_de', 'Haus')"), "0");
}

}  // namespace
}  // namespace daze::schematest
