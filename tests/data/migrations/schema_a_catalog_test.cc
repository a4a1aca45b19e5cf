// The catalog of the core, party, project and work-time tables: every table
// with its columns in order, the named constraints, indexes, the settled-day
// trigger, the fourteen domains and the seeded lookup lists. A missing,
// misnamed or reordered object fails here.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "schema_a_support.h"

namespace daze::schematest {
namespace {

// One expected table: its name and its whole column list packed into a single string.
// TablesHaveTheirColumnsInOrder splits the string with Words and compares it with the live
// catalog, so one entry pins the names, the number and the order of the columns, but not their
// types, defaults or nullability.
struct TableColumns {
  const char* table;
  const char* columns;  // blank-separated, in table order
};

// The order of the entries has no meaning, but the order of the names inside each string does.
// Adjacent literals are joined by the compiler without a separator, so each continued piece must
// end in a blank; without it two names fuse into one and the table fails. Postgres puts a column
// from ALTER TABLE ADD COLUMN last, so such a column belongs at the end of its string, even after
// created_at and updated_at. The test walks this list, so a new table is compared only once it has
// an entry here.
const TableColumns kTables[] = {
    {"address",
     "id line1 line2 street postal_code city country created_at updated_at"},
    {"addressee",
     "id name legal_name salutation attention department property_ref vat_id endpoint_scheme "
     "endpoint_id address_id created_at updated_at"},
    {"auth_allowed_domain",
     "id provider domain entra_tenant_id claims created_by_id created_at updated_at"},
    {"auth_flow",
     "id state provider code_verifier app_redirect_uri expires_at consumed_at created_at"},
    {"auth_identity",
     "id employee_id issuer subject email created_at updated_at"},
    {"auth_invite",
     "id email claims provider entra_tenant_id created_by_id expires_at accepted_at created_at "
     "updated_at"},
    {"auth_login_code",
     "id code_hash employee_id expires_at consumed_at created_at"},
    {"auth_refresh_token",
     "id employee_id family_id token_hash issued_at expires_at rotated_at revoked_at user_agent "
     "created_at updated_at effective_claims"},
    {"blob",
     "id sha256 size_bytes content_type created_at"},
    {"company",
     "id addressee_id contact_details_id trade_id profession contact_note legal_name_key "
     "photo_sha photo_width photo_height photo_thumb_sha photo_source_sha photo_source_width "
     "photo_source_height photo_crop_x photo_crop_y photo_crop_size deleted_at created_at "
     "updated_at updated_by_id"},
    {"contact",
     "id company_id gender pronouns title first_name middle_name last_name address_id "
     "contact_details_id note photo_sha photo_width photo_height photo_thumb_sha "
     "photo_source_sha photo_source_width photo_source_height photo_crop_x photo_crop_y "
     "photo_crop_size created_at updated_at updated_by_id deleted_at"},
    {"contact_details",
     "id phone mobile fax email web created_at updated_at"},
    {"contractor",
     "id project_id sub_project_id company_id contact_id trade name contract_no contract_date "
     "contract_sum_cents retention_guarantee notes deleted_at created_at updated_at "
     "updated_by_id"},
    {"dav_credential",
     "id employee_id username secret_hash created_at updated_at last_used_at deleted_at"},
    {"employee",
     "id contact_id hourly_rate_cents claims ui_language created_at updated_at updated_by_id "
     "deleted_at"},
    {"employment_period",
     "id employee_id starts_on ends_on minutes_mon minutes_tue minutes_wed minutes_thu "
     "minutes_fri minutes_sat minutes_sun reference_minutes_per_week agreed_weeks_num "
     "agreed_weeks_den hours_deduction_agreed weekly_wage_cents supplement_stated_in_contract "
     "supplement_stated_on_every_payslip reduction workload_percent created_at updated_at "
     "updated_by_id"},
    {"employment_period_cycle_week",
     "id employment_period_id sort_order minutes_mon minutes_tue minutes_wed minutes_thu "
     "minutes_fri minutes_sat minutes_sun"},
    {"employment_period_recorded_day",
     "id employment_period_id day minutes"},
    {"flextime_agreement",
     "id employee_id starts_on ends_on period_months credit_cap_minutes debit_cap_minutes "
     "fictitious_minutes_mon fictitious_minutes_tue fictitious_minutes_wed "
     "fictitious_minutes_thu fictitious_minutes_fri fictitious_minutes_sat "
     "fictitious_minutes_sun frame_starts_minutes frame_ends_minutes whole_day_consumption "
     "created_at updated_at updated_by_id"},
    {"flextime_period_check",
     "id employee_id agreement_starts_on period_starts_on period_ends_on period_months "
     "period_index days_in_period is_short_period short_reason credit_cap_minutes "
     "debit_cap_minutes fictitious_minutes_mon fictitious_minutes_tue fictitious_minutes_wed "
     "fictitious_minutes_thu fictitious_minutes_fri fictitious_minutes_sat "
     "fictitious_minutes_sun frame_starts_minutes frame_ends_minutes whole_day_consumption "
     "checked_by_id checked_at records_complete incomplete_days incomplete_months "
     "forfeiture_running forfeiture_suspended_reason normal_minutes fictitious_minutes_sum "
     "excluded_minutes absence_minutes_credited opening_balance_minutes closing_balance_minutes "
     "carried_minutes excess_minutes over_debit_minutes average_week_minutes "
     "average_allowed_minutes average_breach findings disposition disposition_minutes "
     "disposition_by_id disposition_at disposition_reason disposition_settlement_id digest "
     "payload supersedes_id superseded_by_id created_at"},
    {"flextime_period_check_month",
     "id flextime_period_check_id month worktime_statement_release_id digest created_at"},
    {"leave_absence",
     "id leave_profile_id sort_order starts_on ends_on reason evidence evidence_sha256 "
     "evidence_filename evidence_content_type continued_pay incapacity_percent self_inflicted "
     "conflicting_work_causal events"},
    {"leave_carryover",
     "id leave_profile_id sort_order leave_year_starts_on reason weeks_num weeks_den days_num "
     "days_den minutes_num minutes_den"},
    {"leave_hausgemeinschaft",
     "id leave_profile_id sort_order starts_on ends_on"},
    {"leave_night_heavy_work",
     "id leave_profile_id sort_order leave_year_starts_on nights"},
    {"leave_notice",
     "id leave_profile_id sort_order leave_year_starts_on notified_on balance_stated_weeks_num "
     "balance_stated_weeks_den balance_stated_days_num balance_stated_days_den delivery_evidence "
     "delivery_evidence_sha256 delivery_evidence_filename delivery_evidence_content_type"},
    {"leave_payout",
     "id leave_profile_id sort_order paid_on weeks_num weeks_den"},
    {"leave_prior_employer_leave",
     "id leave_profile_id sort_order leave_year_starts_on days_num days_den evidence"},
    {"leave_prior_service",
     "id leave_profile_id sort_order kind starts_on ends_on completed foreign_service months "
     "interruption_months ended_by"},
    {"leave_profile",
     "id employee_id country born_on as_of calendar_switch_on calendar_switch_basis "
     "calendar_switch_twelfths_for_newcomers calendar_switch_higher_measure_in_majority_year "
     "exit_on exit_kind parental_reduction_declared_on parental_reduction_over_grant_reduced "
     "verjaehrung_einrede_waived agreement_basis agreement_base_days_num agreement_base_days_den "
     "agreement_zusatzurlaub_days_num agreement_zusatzurlaub_days_den agreement_rounding "
     "agreement_carryover_until agreement_carryover_without_reason "
     "agreement_incapacity_carryover_months agreement_max_carryover_weeks_num "
     "agreement_max_carryover_weeks_den agreement_grace_months "
     "agreement_at_least_equivalent_overall created_at updated_at updated_by_id"},
    {"leave_severely_disabled",
     "id leave_profile_id sort_order starts_on ends_on"},
    {"lookup_group",
     "code name sort_order is_active"},
    {"lookup_value",
     "id group_code code name sort_order is_active is_open"},
    {"number_range",
     "id kind script state tests ai_intent created_at updated_at updated_by_id"},
    {"number_range_state",
     "kind scope state updated_at"},
    {"project",
     "id number name status_id site_address_id client_company_id client_addressee_id "
     "owner_company_id owner_contact_id owner_addressee_id manager_id contract_sum_cents notes "
     "created_at updated_at updated_by_id deleted_at"},
    {"project_participant",
     "id project_id role_id company_id contact_id employee_id note created_at updated_at "
     "updated_by_id deleted_at"},
    {"setting",
     "id org_config mail_routing mcp_enabled contacts_sharing_enabled setup_completed "
     "setup_completed_at setup_mode org_addressee_id org_address_id org_phone org_email org_web "
     "org_iban org_bic org_logo_sha org_logo_width org_logo_height org_logo_source_sha "
     "org_logo_source_width org_logo_source_height org_logo_background auth_broker_enabled "
     "auth_broker_issuer auth_broker_jwks_uri auth_broker_audience auth_broker_authorize_url "
     "auth_broker_token_url auth_broker_callback_url auth_broker_providers "
     "auth_broker_signup_admin_email auth_broker_access_signing_key auth_bootstrap_lock "
     "vacation_sweep_ran_at worktime_sweep_ran_at"},
    {"sub_project",
     "id project_id sub_no name billing_mode created_at updated_at updated_by_id deleted_at"},
    {"time_day",
     "id employee_id day kind approval absence_start_time absence_end_time travel_note note "
     "overtime_carry_minutes settled_in_id created_at updated_at updated_by_id deleted_at"},
    {"time_entry",
     "id time_day_id project_id sub_project_id activity_id start_time end_time sort_order "
     "minutes corrected_minutes overtime_minutes note"},
    {"time_settlement",
     "id employee_id period_start period_end status opening_balance_minutes proposed_json "
     "agreed_json settled_json earned_minutes payout_minutes lieu_minutes "
     "closing_balance_minutes supersedes_id note closed_at closed_by_id created_at updated_at "
     "updated_by_id"},
    {"vacation_statement",
     "id employee_id country computed_at as_of error starts_on ends_on waiting_period_ends_on "
     "balance_weeks_num balance_weeks_den balance_days_num balance_days_den balance_minutes_num "
     "balance_minutes_den next_edge_on stale_since"},
    {"vacation_statement_conversion",
     "id vacation_statement_id sort_order converted_on basis before_weeks_num before_weeks_den "
     "before_days_num before_days_den before_minutes_num before_minutes_den after_weeks_num "
     "after_weeks_den after_days_num after_days_den after_minutes_num after_minutes_den"},
    {"vacation_statement_segment",
     "id vacation_statement_year_id sort_order contract starts_on ends_on fraction_num "
     "fraction_den entitlement_weeks_num entitlement_weeks_den entitlement_days_num "
     "entitlement_days_den entitlement_minutes_num entitlement_minutes_den accrued_weeks_num "
     "accrued_weeks_den accrued_days_num accrued_days_den accrued_minutes_num "
     "accrued_minutes_den materialised_weeks_num materialised_weeks_den materialised_days_num "
     "materialised_days_den materialised_minutes_num materialised_minutes_den"},
    {"vacation_statement_settlement",
     "id vacation_statement_id settled_on current_year_aliquot_weeks_num "
     "current_year_aliquot_weeks_den current_year_aliquot_days_num current_year_aliquot_days_den "
     "current_year_aliquot_minutes_num current_year_aliquot_minutes_den excluded_weeks_num "
     "excluded_weeks_den excluded_days_num excluded_days_den excluded_minutes_num "
     "excluded_minutes_den taken_current_weeks_num taken_current_weeks_den "
     "taken_current_days_num taken_current_days_den taken_current_minutes_num "
     "taken_current_minutes_den payable_current_weeks_num payable_current_weeks_den "
     "payable_current_days_num payable_current_days_den payable_current_minutes_num "
     "payable_current_minutes_den payable_prior_weeks_num payable_prior_weeks_den "
     "payable_prior_days_num payable_prior_days_den payable_prior_minutes_num "
     "payable_prior_minutes_den clawback_weeks_num clawback_weeks_den clawback_days_num "
     "clawback_days_den clawback_minutes_num clawback_minutes_den total_weeks_num "
     "total_weeks_den total_days_num total_days_den total_minutes_num total_minutes_den "
     "cents_num cents_den clawback_cents_num clawback_cents_den"},
    {"vacation_statement_year",
     "id vacation_statement_id sort_order starts_on ends_on kind basis full_months served "
     "kuerzung_twelfths base_weeks_num base_weeks_den base_days_num base_days_den "
     "base_minutes_num base_minutes_den zusatzurlaub_weeks_num zusatzurlaub_weeks_den "
     "zusatzurlaub_days_num zusatzurlaub_days_den zusatzurlaub_minutes_num "
     "zusatzurlaub_minutes_den unrounded_weeks_num unrounded_weeks_den unrounded_days_num "
     "unrounded_days_den unrounded_minutes_num unrounded_minutes_den entitled_weeks_num "
     "entitled_weeks_den entitled_days_num entitled_days_den entitled_minutes_num "
     "entitled_minutes_den accrued_weeks_num accrued_weeks_den accrued_days_num accrued_days_den "
     "accrued_minutes_num accrued_minutes_den taken_weeks_num taken_weeks_den taken_days_num "
     "taken_days_den taken_minutes_num taken_minutes_den not_clawbackable_weeks_num "
     "not_clawbackable_weeks_den not_clawbackable_days_num not_clawbackable_days_den "
     "not_clawbackable_minutes_num not_clawbackable_minutes_den balance_weeks_num "
     "balance_weeks_den balance_days_num balance_days_den balance_minutes_num "
     "balance_minutes_den expirable_weeks_num expirable_weeks_den expirable_days_num "
     "expirable_days_den expirable_minutes_num expirable_minutes_den expired_weeks_num "
     "expired_weeks_den expired_days_num expired_days_den expired_minutes_num "
     "expired_minutes_den exit_aliquot_weeks_num exit_aliquot_weeks_den exit_aliquot_days_num "
     "exit_aliquot_days_den exit_aliquot_minutes_num exit_aliquot_minutes_den "
     "materialised_weeks_num materialised_weeks_den materialised_days_num materialised_days_den "
     "materialised_minutes_num materialised_minutes_den vested carryover_until expires_on "
     "expiry_notice_index expiry_basis supplement_rate_num supplement_rate_den "
     "two_consecutive_weeks_taken"},
    {"worktime_note",
     "id employee_id month note created_at updated_at updated_by_id"},
    {"worktime_statement",
     "id employee_id month computed_at digest error starts_on ends_on target_minutes "
     "recorded_minutes difference_minutes overtime_opening_minutes overtime_earned_minutes "
     "overtime_payout_minutes overtime_lieu_minutes overtime_forfeited_minutes "
     "overtime_closing_minutes overtime_source settlement_id vacation_taken_minutes "
     "vacation_balance_weeks_num vacation_balance_weeks_den vacation_balance_days_num "
     "vacation_balance_days_den vacation_balance_minutes_num vacation_balance_minutes_den "
     "holidays_known has_gap flextime_period_starts_on flextime_period_ends_on "
     "flextime_period_months flextime_credit_cap_minutes flextime_debit_cap_minutes "
     "flextime_settled_on flextime_closing_balance_minutes flextime_carried_minutes "
     "flextime_excess_minutes flextime_over_debit_minutes flextime_month_excluded_minutes "
     "flextime_month_findings azg_violation_days azg_checked overtime_correction_minutes "
     "overtime_correction_note"},
    {"worktime_statement_absence",
     "id worktime_statement_id kind treatment minutes days_num days_den"},
    {"worktime_statement_agreement",
     "id worktime_statement_id sort_order flextime_agreement_id starts_on ends_on period_months "
     "credit_cap_minutes debit_cap_minutes fictitious_minutes_mon fictitious_minutes_tue "
     "fictitious_minutes_wed fictitious_minutes_thu fictitious_minutes_fri "
     "fictitious_minutes_sat fictitious_minutes_sun frame_starts_minutes frame_ends_minutes "
     "whole_day_consumption"},
    {"worktime_statement_contract",
     "id worktime_statement_id sort_order employment_period_id starts_on ends_on minutes_mon "
     "minutes_tue minutes_wed minutes_thu minutes_fri minutes_sat minutes_sun "
     "reference_minutes_per_week workload_percent agreed_weeks_num agreed_weeks_den "
     "hours_deduction_agreed weekly_wage_cents supplement_stated_in_contract "
     "supplement_stated_on_every_payslip reduction"},
    {"worktime_statement_day",
     "id worktime_statement_id day kind target_minutes recorded_minutes absence_minutes "
     "break_minutes is_holiday note excluded_minutes azg_violations"},
    {"worktime_statement_day_span",
     "id worktime_statement_id day sort_order start_time end_time"},
    {"worktime_statement_release",
     "id employee_id month digest payload released_at released_by_id"},
};

// One named constraint with the table it must sit on. The table is part of the key because
// Postgres keeps constraint names unique per table, not per schema, so a name alone could match
// several rows.
struct Named {
  const char* table;
  const char* name;
  char kind;  // pg_constraint.contype: c check, x exclusion, f foreign key
};

// The kind is stored next to the name because the suffix does not settle it: the three
// _no_overlap_ck entries are exclusion constraints ('x'), while the other _ck names are checks
// ('c'). Those three also appear in kIndexes, since Postgres backs an exclusion constraint with an
// index of the same name; renaming one means changing both lists. Postgres cuts identifiers at 63
// bytes by default, so a longer name would have to be listed in its cut form.
const Named kConstraints[] = {
    {"employee", "employee_contact_fk", 'f'},
    {"employment_period", "employment_period_agreed_weeks_ck", 'c'},
    {"employment_period", "employment_period_minutes_max_ck", 'c'},
    {"employment_period", "employment_period_no_overlap_ck", 'x'},
    {"employment_period", "employment_period_supplement_ck", 'c'},
    {"employment_period_cycle_week", "employment_period_cycle_week_minutes_max_ck", 'c'},
    {"employment_period_recorded_day", "employment_period_recorded_day_minutes_max_ck", 'c'},
    {"flextime_agreement", "flextime_agreement_fictitious_fits_frame_ck", 'c'},
    {"flextime_agreement", "flextime_agreement_fictitious_week_ck", 'c'},
    {"flextime_agreement", "flextime_agreement_frame_ck", 'c'},
    {"flextime_agreement", "flextime_agreement_no_overlap_ck", 'x'},
    {"flextime_period_check", "flextime_period_check_balance_ck", 'c'},
    {"flextime_period_check", "flextime_period_check_disposed_amount_ck", 'c'},
    {"flextime_period_check", "flextime_period_check_disposition_ck", 'c'},
    {"flextime_period_check", "flextime_period_check_fictitious_fits_frame_ck", 'c'},
    {"flextime_period_check", "flextime_period_check_fictitious_week_ck", 'c'},
    {"flextime_period_check", "flextime_period_check_forfeiture_ck", 'c'},
    {"flextime_period_check", "flextime_period_check_frame_ck", 'c'},
    {"flextime_period_check", "flextime_period_check_lapsed_ck", 'c'},
    {"flextime_period_check", "flextime_period_check_payout_ck", 'c'},
    {"flextime_period_check", "flextime_period_check_records_ck", 'c'},
    {"flextime_period_check", "flextime_period_check_short_ck", 'c'},
    {"leave_absence", "leave_absence_evidence_file_ck", 'c'},
    {"leave_carryover", "leave_carryover_days_ck", 'c'},
    {"leave_carryover", "leave_carryover_minutes_ck", 'c'},
    {"leave_carryover", "leave_carryover_weeks_ck", 'c'},
    {"leave_notice", "leave_notice_days_ck", 'c'},
    {"leave_notice", "leave_notice_delivery_evidence_file_ck", 'c'},
    {"leave_notice", "leave_notice_weeks_ck", 'c'},
    {"leave_profile", "leave_profile_agreement_base_days_ck", 'c'},
    {"leave_profile", "leave_profile_agreement_max_carryover_ck", 'c'},
    {"leave_profile", "leave_profile_agreement_zusatzurlaub_ck", 'c'},
    {"leave_profile", "leave_profile_calendar_switch_ck", 'c'},
    {"leave_profile", "leave_profile_exit_ck", 'c'},
    {"project", "project_owner_party_ck", 'c'},
    {"project_participant", "project_participant_party_ck", 'c'},
    {"time_day", "time_day_absence_span_ck", 'c'},
    {"time_day", "time_day_absence_span_order_ck", 'c'},
    {"time_day", "time_day_absence_times_ck", 'c'},
    {"time_entry", "time_entry_project_activity_ck", 'c'},
    {"time_entry", "time_entry_span_ck", 'c'},
    {"time_entry", "time_entry_sub_project_ck", 'c'},
    {"time_settlement", "time_settlement_no_overlap_ck", 'x'},
    {"worktime_statement", "worktime_statement_flextime_ck", 'c'},
    {"worktime_statement_agreement", "worktime_statement_agreement_fictitious_fits_frame_ck", 'c'},
    {"worktime_statement_agreement", "worktime_statement_agreement_fictitious_week_ck", 'c'},
    {"worktime_statement_agreement", "worktime_statement_agreement_frame_ck", 'c'},
    {"worktime_statement_contract", "worktime_statement_contract_supplement_ck", 'c'},
};

// One expected index. Index names are unique within a schema, so NamedIndexesExist finds the index
// by name alone and then checks the table as a separate fact.
struct Index {
  const char* table;
  const char* name;
  // Compared with pg_index.indisunique, which is true for unique indexes and for those behind
  // primary keys, hence true for the two _pkey entries. It is false for the indexes behind
  // exclusion constraints, although those also reject conflicting rows.
  bool unique;
};

// The order is free, since each entry is looked up on its own. The lookup goes from the index to
// its table, so an entry here does not depend on one in kTables; company_list_entry and
// contact_list_entry appear only here. The three _no_overlap_ck rows are the indexes behind the
// exclusion constraints of kConstraints. Only listed indexes are looked for, so an additional
// index in the database does not fail the test.
const Index kIndexes[] = {
    {"lookup_value", "lookup_value_group_idx", false},
    {"employee", "employee_updated_by_idx", false},
    {"employee", "employee_contact_idx", false},
    {"auth_identity", "auth_identity_employee_idx", false},
    {"auth_identity", "auth_identity_issuer_subject_uq", true},
    {"auth_refresh_token", "auth_refresh_token_employee_idx", false},
    {"auth_refresh_token", "auth_refresh_token_family_idx", false},
    {"auth_refresh_token", "auth_refresh_token_hash_uq", true},
    {"auth_login_code", "auth_login_code_hash_uq", true},
    {"auth_login_code", "auth_login_code_employee_idx", false},
    {"auth_flow", "auth_flow_state_uq", true},
    {"auth_invite", "auth_invite_email_uq", true},
    {"auth_allowed_domain", "auth_allowed_domain_uq", true},
    {"blob", "blob_sha256_uq", true},
    {"dav_credential", "dav_credential_username_uq", true},
    {"dav_credential", "dav_credential_employee_idx", false},
    {"addressee", "addressee_name_trgm_idx", false},
    {"addressee", "addressee_legal_name_trgm_idx", false},
    {"addressee", "addressee_address_idx", false},
    {"contact_details", "contact_details_email_idx", false},
    {"company", "company_addressee_idx", false},
    {"company", "company_live_addressee_idx", false},
    {"company", "company_deleted_idx", false},
    {"contact", "contact_live_company_idx", false},
    {"addressee", "addressee_name_idx", false},
    {"company", "company_contact_details_idx", false},
    {"company", "company_updated_by_idx", false},
    {"company", "company_legal_name_key_uq", true},
    {"contact", "contact_company_idx", false},
    {"contact", "contact_name_idx", false},
    {"contact", "contact_address_idx", false},
    {"contact", "contact_contact_details_idx", false},
    {"contact", "contact_updated_by_idx", false},
    {"company_list_entry", "company_list_entry_pkey", true},
    {"company_list_entry", "company_list_entry_name_key_trgm_idx", false},
    {"company_list_entry", "company_list_entry_order_idx", false},
    {"contact_list_entry", "contact_list_entry_pkey", true},
    {"contact_list_entry", "contact_list_entry_names_trgm_idx", false},
    {"contact_list_entry", "contact_list_entry_company_idx", false},
    {"contact_list_entry", "contact_list_entry_order_idx", false},
    {"number_range", "number_range_kind_uq", true},
    {"project", "project_number_uq", true},
    {"project", "project_number_trgm_idx", false},
    {"project", "project_name_trgm_idx", false},
    {"project", "project_site_address_idx", false},
    {"project", "project_client_company_idx", false},
    {"project", "project_client_addressee_idx", false},
    {"project", "project_owner_company_idx", false},
    {"project", "project_owner_contact_idx", false},
    {"project", "project_owner_addressee_idx", false},
    {"project", "project_manager_idx", false},
    {"sub_project", "sub_project_no_uq", true},
    {"project_participant", "project_participant_project_idx", false},
    {"project_participant", "project_participant_role_idx", false},
    {"project_participant", "project_participant_company_idx", false},
    {"project_participant", "project_participant_contact_idx", false},
    {"project_participant", "project_participant_employee_idx", false},
    {"project_participant", "project_participant_updated_by_idx", false},
    {"project_participant", "project_participant_uq", true},
    {"contractor", "contractor_project_idx", false},
    {"contractor", "contractor_sub_project_idx", false},
    {"contractor", "contractor_company_idx", false},
    {"contractor", "contractor_contact_idx", false},
    {"employment_period", "employment_period_no_overlap_ck", false},
    {"employment_period", "employment_period_employee_idx", false},
    {"employment_period", "employment_period_updated_by_idx", false},
    {"employment_period_cycle_week", "employment_period_cycle_week_uq", true},
    {"employment_period_recorded_day", "employment_period_recorded_day_uq", true},
    {"flextime_agreement", "flextime_agreement_no_overlap_ck", false},
    {"flextime_agreement", "flextime_agreement_employee_idx", false},
    {"flextime_agreement", "flextime_agreement_updated_by_idx", false},
    {"leave_profile", "leave_profile_employee_id_uq", true},
    {"leave_profile", "leave_profile_updated_by_idx", false},
    {"leave_absence", "leave_absence_order_uq", true},
    {"leave_payout", "leave_payout_order_uq", true},
    {"leave_carryover", "leave_carryover_order_uq", true},
    {"leave_notice", "leave_notice_order_uq", true},
    {"leave_prior_service", "leave_prior_service_order_uq", true},
    {"leave_prior_employer_leave", "leave_prior_employer_leave_order_uq", true},
    {"leave_severely_disabled", "leave_severely_disabled_order_uq", true},
    {"leave_hausgemeinschaft", "leave_hausgemeinschaft_order_uq", true},
    {"leave_night_heavy_work", "leave_night_heavy_work_order_uq", true},
    {"vacation_statement", "vacation_statement_employee_id_uq", true},
    {"vacation_statement", "vacation_statement_edge_idx", false},
    {"vacation_statement", "vacation_statement_stale_idx", false},
    {"vacation_statement_year", "vacation_statement_year_order_uq", true},
    {"vacation_statement_segment", "vacation_statement_segment_order_uq", true},
    {"vacation_statement_conversion", "vacation_statement_conversion_order_uq", true},
    {"vacation_statement_settlement", "vacation_statement_settlement_vacation_statement_id_uq", true},
    {"time_settlement", "time_settlement_no_overlap_ck", false},
    {"time_settlement", "time_settlement_period_uq", true},
    {"time_settlement", "time_settlement_employee_idx", false},
    {"time_settlement", "time_settlement_supersedes_idx", false},
    {"time_settlement", "time_settlement_updated_by_idx", false},
    {"time_day", "time_day_employee_day_uq", true},
    {"time_day", "time_day_settled_in_idx", false},
    {"time_day", "time_day_absence_idx", false},
    {"time_day", "time_day_requested_idx", false},
    {"time_entry", "time_entry_day_idx", false},
    {"time_entry", "time_entry_project_idx", false},
    {"time_entry", "time_entry_unassigned_idx", false},
    {"worktime_note", "worktime_note_employee_month_uq", true},
    {"worktime_note", "worktime_note_updated_by_idx", false},
    {"worktime_statement", "worktime_statement_employee_month_uq", true},
    {"worktime_statement", "worktime_statement_month_idx", false},
    {"worktime_statement", "worktime_statement_settlement_idx", false},
    {"worktime_statement_day", "worktime_statement_day_uq", true},
    {"worktime_statement_day_span", "worktime_statement_day_span_uq", true},
    {"worktime_statement_absence", "worktime_statement_absence_uq", true},
    {"worktime_statement_contract", "worktime_statement_contract_order_uq", true},
    {"worktime_statement_contract", "worktime_statement_contract_period_idx", false},
    {"worktime_statement_agreement", "worktime_statement_agreement_order_uq", true},
    {"worktime_statement_agreement", "worktime_statement_agreement_agreement_idx", false},
    {"worktime_statement_release", "worktime_statement_release_month_idx", false},
    {"worktime_statement_release", "worktime_statement_release_released_by_idx", false},
    {"flextime_period_check", "flextime_period_check_period_uq", true},
    {"flextime_period_check", "flextime_period_check_employee_idx", false},
    {"flextime_period_check", "flextime_period_check_supersedes_idx", false},
    {"flextime_period_check", "flextime_period_check_superseded_by_idx", false},
    {"flextime_period_check", "flextime_period_check_checked_by_idx", false},
    {"flextime_period_check", "flextime_period_check_disposition_by_idx", false},
    {"flextime_period_check", "flextime_period_check_settlement_idx", false},
    {"flextime_period_check_month", "flextime_period_check_month_uq", true},
    {"flextime_period_check_month", "flextime_period_check_month_release_idx", false},
};

// Turns a column string from kTables into the vector that is compared with the query result. For
// example "code name sort_order is_active" gives four elements in that order.
std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  // Extraction with >> skips any run of whitespace, so doubled or trailing blanks between joined
  // literals never produce empty names. An empty string gives an empty vector.
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Shares one migrated database and one connection among all tests of the suite, so the migrations
// run once rather than once per test. This works because the tests only read the catalog, read
// seeded rows or evaluate casts; none of them writes. A test that changed rows or schema here
// would make the others depend on the order in which they run.
class SchemaCatalog : public ::testing::Test {
 protected:
  // googletest calls this once, before the first test of the suite. The order is fixed: the
  // database has to exist before its DSN can be used to open the connection.
  static void SetUpTestSuite() {
    auto db = Migrated();
    // A fatal assertion returns from this function at once, so *db below is reached only when it
    // holds a database. The streamed message is evaluated only on failure, which is why error()
    // may be called here without a check of its own.
    ASSERT_TRUE(db) << db.error().message();
    // Ownership passes from the result object to the raw static pointer. From here on
    // TearDownTestSuite has to delete it; the local db going out of scope no longer ends the
    // database object's life.
    db_ = std::move(*db).release();
    conn_ = new Conn(db_->Dsn());
    // Stops on a failed connection here, so that the cause is reported once at its source and not
    // only as a series of empty or failed queries in the tests.
    ASSERT_TRUE(conn_->connected());
  }
  // Releases in the reverse order of the setup: the connection was opened on the database's DSN,
  // so it goes first, while the database object is still alive. If the setup stopped early, the
  // pointers not yet assigned are still null, and deleting null does nothing.
  static void TearDownTestSuite() {
    delete conn_;
    delete db_;
  }
  // Static because googletest builds a new fixture object for each test, while SetUpTestSuite and
  // TearDownTestSuite are static functions that run without one. Owned by the suite, from the
  // release in the setup to the delete in the teardown.
  static pgtest::Database* db_;
  static Conn* conn_;
};

// The null start values matter to the teardown, which deletes both pointers whether or not the
// setup got far enough to set them.
pgtest::Database* SchemaCatalog::db_ = nullptr;
Conn* SchemaCatalog::conn_ = nullptr;

// Compares each table's full column list as one vector, so a missing, extra, renamed or moved
// column all show up as a difference between the two lists. A table that does not exist yields no
// rows and therefore an empty list, which fails against its entry without a separate existence
// check.
TEST_F(SchemaCatalog, TablesHaveTheirColumnsInOrder) {
  for (const auto& t : kTables) {
    std::vector<std::string> have;
    // ordinal_position may have gaps after a column was dropped, so it is used only for sorting
    // and its numbers are not compared. The view leaves out dropped columns. It also shows only
    // columns the connected role owns or has some privilege on, so the suite's role needs that
    // access for the lists to match.
    for (auto& r : conn_->Query("SELECT column_name FROM information_schema.columns WHERE table_schema = 'public' "
                                "AND table_name = " + Lit(t.table) + " ORDER BY ordinal_position")) {
      have.push_back(r[0]);
    }
    // A non-fatal expectation, so a single run reports all tables that differ and not just the
    // first. The table name is streamed because the two vectors alone do not tell which table they
    // came from.
    EXPECT_EQ(have, Words(t.columns)) << "table " << t.table;
  }
}

// The column test looks only at names, so a column that fell back to plain text would still pass
// there. This test closes that gap for the columns that must take their allowed values from a
// shared domain.
TEST_F(SchemaCatalog, ColumnsUseTheirDomains) {
  // Each row is table, column, domain. Columns that hold the same kind of value share a domain:
  // time_day, worktime_statement_day and worktime_statement_absence all use day_kind, so a value
  // accepted in one of them is accepted by the type of the other two as well.
  const std::vector<std::vector<std::string>> want = {
      {"employee", "claims", "claim_set"},
      {"auth_refresh_token", "effective_claims", "claim_set"},
      {"auth_invite", "claims", "claim_set"},
      {"auth_allowed_domain", "claims", "claim_set"},
      {"auth_flow", "provider", "oauth_provider"},
      {"auth_invite", "provider", "oauth_provider"},
      {"auth_allowed_domain", "provider", "oauth_provider"},
      {"number_range", "kind", "number_range_kind"},
      {"employment_period", "reduction", "worktime_reduction"},
      {"worktime_statement_contract", "reduction", "worktime_reduction"},
      {"leave_profile", "country", "country_code"},
      {"vacation_statement", "country", "country_code"},
      {"time_day", "kind", "day_kind"},
      {"worktime_statement_day", "kind", "day_kind"},
      {"worktime_statement_absence", "kind", "day_kind"},
  };
  for (const auto& w : want) {
    // domain_name is null for a column declared directly with a base type. The coalesce turns that
    // into an empty text, so a column without a domain reaches the comparison as an ordinary
    // mismatch.
    auto rows = conn_->Query("SELECT coalesce(domain_name, '') FROM information_schema.columns WHERE table_schema = "
                             "'public' AND table_name = " + Lit(w[0]) + " AND column_name = " + Lit(w[1]));
    // Has to be fatal, because rows[0] is read next and would be out of range if the table or
    // column were missing. As a consequence the first missing column ends the test and the
    // remaining rows are not looked at.
    ASSERT_EQ(rows.size(), 1u) << w[0] << "." << w[1];
    EXPECT_EQ(rows[0][0], w[2]) << w[0] << "." << w[1];
  }
}

// Checks that each constraint exists under its name, on its table and with its kind. The condition
// behind a check is not read, so this test says nothing about which rows a constraint accepts.
TEST_F(SchemaCatalog, NamedConstraintsExist) {
  for (const auto& c : kConstraints) {
    // The inner join on conrelid ties the constraint to its table and also drops the constraints
    // of domains, whose conrelid is 0. Those are found through contypid in
    // DomainsAdmitExactlyTheirValues. The regnamespace filter keeps a table of the same name in
    // another schema from adding a second row.
    auto rows = conn_->Query(
        "SELECT con.contype FROM pg_constraint con JOIN pg_class t ON t.oid = con.conrelid "
        "WHERE t.relnamespace = 'public'::regnamespace AND t.relname = " + Lit(c.table) +
        " AND con.conname = " + Lit(c.name));
    ASSERT_EQ(rows.size(), 1u) << c.table << ": " << c.name;
    // contype arrives as text of one character, so the expected char is widened to a string of
    // length one. Example: for employment_period_no_overlap_ck the row must hold "x"; a check
    // constraint of that name would give "c" and fail.
    EXPECT_EQ(rows[0][0], std::string(1, c.kind)) << c.name;
  }
}

// Runs in two passes: the first checks name, table and uniqueness of every listed index, the
// second looks at the definition of four trigram indexes. The second pass relies on the first,
// whose fatal assertion ends the test as soon as a listed index is absent.
TEST_F(SchemaCatalog, NamedIndexesExist) {
  for (const auto& i : kIndexes) {
    // pg_class is joined twice because an index and its table are both relations: c is the index,
    // found through indexrelid, and t is the table it covers, found through indrelid. The name
    // filter applies to c, so the table comes back as a result to be checked, not as a condition
    // that would hide a misplaced index.
    auto rows = conn_->Query(
        "SELECT t.relname, x.indisunique FROM pg_index x JOIN pg_class c ON c.oid = x.indexrelid "
        "JOIN pg_class t ON t.oid = x.indrelid WHERE c.relnamespace = 'public'::regnamespace AND c.relname = " +
        Lit(i.name));
    ASSERT_EQ(rows.size(), 1u) << i.name;
    EXPECT_EQ(rows[0][0], i.table) << i.name;
    // Postgres sends a boolean in text form as "t" or "f", so the flag is translated to that form.
    // A plain index where a unique one is expected would leave duplicates possible, and this is
    // the line that notices it.
    EXPECT_EQ(rows[0][1], i.unique ? "t" : "f") << i.name;
  }
  // The substring searches rest on trigram indexes over the lower-cased text.
  for (const char* name : {"addressee_name_trgm_idx", "addressee_legal_name_trgm_idx", "project_name_trgm_idx",
                           "project_number_trgm_idx"}) {
    // Casting the name to regclass raises an error when no such index is visible on the search
    // path, which would leave no row to read. All four names are also in kIndexes, so the loop
    // above has already established that they exist in the public schema.
    auto rows = conn_->Query("SELECT pg_get_indexdef(" + Lit(name) + "::regclass)");
    ASSERT_EQ(rows.size(), 1u);
    // An expression index serves only queries that use the same expression, so an index on the
    // bare column would exist and still not help a search on lower(name). pg_get_indexdef prints a
    // normalised form such as "USING gin (lower(name) gin_trgm_ops)"; the open bracket right
    // before lower( also requires the expression to be the first key.
    EXPECT_NE(rows[0][0].find("USING gin (lower("), std::string::npos) << rows[0][0];
    // The operator class is what lets a GIN index answer LIKE '%part%' searches on text. It is not
    // the default class for text, so Postgres prints it in the definition and the search for its
    // name is reliable.
    EXPECT_NE(rows[0][0].find("gin_trgm_ops"), std::string::npos) << rows[0][0];
  }
}

// This guard is a trigger despite its _ck suffix, so it is looked up in pg_trigger and has no
// entry in kConstraints. The test pins the table, the function it calls and the moment it fires;
// the body of the function is not read.
TEST_F(SchemaCatalog, SettledDayTrigger) {
  // Trigger names are unique only per table, and the query does not filter by table. The row count
  // of one therefore also shows that no second table carries a trigger of this name, and the table
  // itself comes back as a value to compare.
  auto rows = conn_->Query(
      "SELECT t.tgrelid::regclass::text, p.proname, pg_get_triggerdef(t.oid) FROM pg_trigger t "
      "JOIN pg_proc p ON p.oid = t.tgfoid WHERE t.tgname = 'time_day_settled_ck'");
  ASSERT_EQ(rows.size(), 1u);
  // A regclass cast to text leaves out the schema when the table is visible on the search path,
  // hence the bare name here, while pg_get_triggerdef below prints public.time_day in full.
  EXPECT_EQ(rows[0][0], "time_day");
  EXPECT_EQ(rows[0][1], "time_day_not_settled");
  // BEFORE lets the function reject or alter the row before it is stored. With UPDATE OF, an
  // update fires the trigger only if its SET list names employee_id or day: changing just the note
  // of a time_day row does not call it, while setting day does, even to the value it already has.
  // Deletes do not fire it either.
  EXPECT_NE(rows[0][2].find("BEFORE INSERT OR UPDATE OF employee_id, day ON public.time_day FOR EACH ROW"),
            std::string::npos)
      << rows[0][2];
}

// Tests the domains by behaviour, through casts on the live connection, and not by parsing the
// text of their checks. Listed values must be accepted and a fixed set of probes rejected with the
// right error. A value that the domain accepts but that is neither listed nor a probe goes
// unnoticed, so a new value should be added to the list by hand.
TEST_F(SchemaCatalog, DomainsAdmitExactlyTheirValues) {
  // Thirteen scalar domains; claim_set, the fourteenth, is an array and is tested separately
  // below. The comparison is case-sensitive, which is why country codes are lower case here and
  // tax categories upper case. doc_type and template_doc_type hold the same values but are
  // separate domains, so a change to one does not carry over to the other.
  const std::vector<std::pair<std::string, std::vector<std::string>>> domains = {
      {"oauth_provider", {"microsoft", "google"}},
      {"day_kind", {"arbeitszeit", "urlaub", "zeitausgleich", "krank", "pflege", "sonderurlaub", "unbezahlt", "karenz"}},
      {"doc_type", {"invoice", "protocol"}},
      {"template_doc_type", {"invoice", "protocol"}},
      {"billing_kind", {"standalone", "partial", "final"}},
      {"tax_category", {"S", "AA", "Z", "E", "AE", "O"}},
      {"number_range_kind", {"invoice", "project", "protocol_item"}},
      {"language_code", {"de", "en"}},
      {"country_code", {"at", "de", "ch"}},
      {"worktime_reduction", {"elternteilzeit", "herabsetzung-avrag", "not-applicable"}},
      {"mail_identity_kind", {"individual", "company", "mailing-list"}},
      {"mail_provider", {"smtp", "smtp_imap", "google", "microsoft"}},
      {"mail_subject_kind", {"document"}},
  };
  for (const auto& [domain, values] : domains) {
    // A domain's check hangs on the type, so the join goes through contypid and not through
    // conrelid as it does for tables.
    auto rows = conn_->Query(
        "SELECT con.conname FROM pg_constraint con JOIN pg_type t ON t.oid = con.contypid WHERE t.typname = " +
        Lit(domain));
    // Exactly one constraint is expected per domain: none would mean that any text passes, and a
    // second one could narrow the set under another name.
    ASSERT_EQ(rows.size(), 1u) << domain;
    // Postgres itself picks the name domain_check for an unnamed check on a domain, for example
    // day_kind_check. A fixed name matters to any migration that has to drop the check and add it
    // again with other values.
    EXPECT_EQ(rows[0][0], domain + "_check");
    // The value goes through Lit because it is data, while the domain is appended bare because it
    // stands in the place of a type name. That works only as long as the names in this list are
    // plain lower-case identifiers that need no quoting.
    for (const auto& v : values) EXPECT_TRUE(conn_->Run("SELECT " + Lit(v) + "::" + domain).ok) << domain << " " << v;
    // Values of the wider sets of earlier versions, and near misses.
    for (const char* bad : {"other", "offer", "Invoice", "AT", ""}) {
      // These statements are meant to fail, and later casts on the same connection must still
      // succeed. They therefore have to run outside an open transaction, because Postgres refuses
      // further statements in a transaction after an error.
      Outcome o = conn_->Run("SELECT " + Lit(bad) + "::" + domain);
      EXPECT_FALSE(o.ok) << domain << " admits '" << bad << "'";
      if (!o.ok) {
        // 23514 is the SQLSTATE for a check violation. Comparing it makes sure the domain's own
        // check turned the value down; a misspelt or missing domain would also make the cast fail,
        // but with a different code. When the cast succeeded there is no error state to compare,
        // hence the guard.
        EXPECT_EQ(o.state, "23514") << domain;
      }
    }
  }
  // Six areas, each with a read and a write claim, twelve in total. Casting them all in one array
  // below shows that each is admitted, since a single unknown element would reject the whole
  // array.
  const char* claims[] = {"backup:read",    "backup:write",   "finance:read",  "finance:write",
                          "people:read",    "people:write",   "projects:read", "projects:write",
                          "settings:read",  "settings:write", "worktime:read", "worktime:write"};
  std::string all = "ARRAY[";
  // The 6 is the length of "ARRAY[". On the first pass the string is exactly that long, so no
  // comma is written; from the second pass on it is longer and ", " comes first. After two claims
  // it reads ARRAY['backup:read', 'backup:write'. Changing the opening text means changing the
  // number with it.
  for (const char* c : claims) all += std::string(all.size() > 6 ? ", " : "") + Lit(c);
  all += "]";
  EXPECT_TRUE(conn_->Run("SELECT " + all + "::claim_set").ok);
  // An empty set is a legal value, so a check that demands at least one claim would fail here. The
  // step through text[] gives the literal its array type before the domain is applied.
  EXPECT_TRUE(conn_->Run("SELECT '{}'::text[]::claim_set").ok);
  // One valid and one unknown element: the check has to cover all elements, and one that was
  // content with a single match would let this array through. The unknown claim uses a known area,
  // so checking only the part before the colon would not be enough either.
  EXPECT_EQ(conn_->Run("SELECT ARRAY['backup:read', 'backup:admin']::claim_set").state, "23514");
  // A check counts as passed when its condition is null, not only when it is true. A condition
  // that turns null on a null element would therefore admit this array, so the rejection has to be
  // tested on its own.
  EXPECT_EQ(conn_->Run("SELECT ARRAY['backup:read', NULL]::claim_set").state, "23514");
  // count(*) returns one row even when nothing matches, so reading [0][0] needs no size check
  // first. The count arrives as text, hence the comparison with "1".
  EXPECT_EQ(conn_->Query("SELECT count(*) FROM pg_constraint con JOIN pg_type t ON t.oid = con.contypid "
                         "WHERE t.typname = 'claim_set' AND con.conname = 'claim_set_check'")[0][0],
            "1");
}

// Checks the rows that the migrations insert into the lookup tables. The values are compared as
// text with their non-ASCII letters, so this source file and the connection must use the same
// encoding for the names to match.
TEST_F(SchemaCatalog, SeededLookupLists) {
  // The filter names the two groups under test, so further groups in lookup_group do not affect
  // the result. Ordering by code puts protocol_category before trade, and the expected rows follow
  // that order.
  EXPECT_EQ(conn_->Query("SELECT code, name FROM lookup_group WHERE code IN ('trade', 'protocol_category') "
                         "ORDER BY code"),
            (Rows{{"protocol_category", "Protocol Category"}, {"trade", "Trades and roles"}}));
  auto trades = conn_->Query(
      "SELECT id, code, name, sort_order, is_active, is_open FROM lookup_value WHERE group_code = 'trade' "
      "ORDER BY sort_order");
  // Fatal because front(), [1], [23] and back() below need the rows to exist. The exact count also
  // makes an added or removed trade fail, so a change to the seed has to be repeated here.
  ASSERT_EQ(trades.size(), 36u);
  // The code is text and keeps its leading zeros, while sort_order is printed without padding: the
  // first trade has code "000" and sort order "0". Both flags must be "t", so the seeded entry
  // starts out active and open.
  EXPECT_EQ(trades.front(), (std::vector<std::string>{"trade:000", "000", "Allgemein / Projektbeteiligte", "0", "t", "t"}));
  EXPECT_EQ(trades[1], (std::vector<std::string>{"trade:100", "100", "Aufschließung, Leitungsträger", "100", "t", "t"}));
  // A sample from the middle, the 24th row by sort_order. Its position depends on all rows before
  // it, so a trade that moved across this point shows up here even though the total count stays
  // the same.
  EXPECT_EQ(trades[23][2], "Möblierung, Einrichtung");
  EXPECT_EQ(trades.back(), (std::vector<std::string>{"trade:780", "780", "Behörde, Sachverständige", "780", "t", "t"}));
  // Trade ids follow a fixed pattern, group code, colon, value code, as in "trade:100". This loop
  // holds all 36 rows to it, including those whose names are not compared above.
  for (const auto& t : trades) EXPECT_EQ(t[0], "trade:" + t[1]);
  // Here the id does not follow from the code: the row with code "a" has the id
  // "protocol_category:planung-intern". Code that needs such an id has to read it and cannot build
  // it from group and code as it could for the trades. The whole result is compared, so an extra
  // category fails as well as a missing one.
  EXPECT_EQ(conn_->Query("SELECT id, code, name, sort_order FROM lookup_value WHERE group_code = 'protocol_category' "
                         "ORDER BY sort_order"),
            (Rows{{"protocol_category:planung-intern", "a", "Interne Besprechung", "1"},
                  {"protocol_category:planung-auftraggeber", "b", "Planungsbesprechung", "2"},
                  {"protocol_category:baustelle", "c", "Baubesprechung", "3"}}));
}

}  // namespace
}  // namespace daze::schematest
