-- +goose Up

-- Append-only log of every change to the firm's records, written by the
-- triggers below.
CREATE TABLE audit_log (
    seq        bigserial PRIMARY KEY,
    at         timestamptz NOT NULL DEFAULT now(),
    table_name text NOT NULL,
    row_id     text NOT NULL,
    op         text NOT NULL CHECK (op IN ('insert', 'update', 'delete')),
    actor_id   uuid,
    changes    jsonb NOT NULL
);
CREATE INDEX audit_log_row_idx ON audit_log (table_name, row_id, seq DESC);
CREATE INDEX audit_log_actor_idx ON audit_log (actor_id, seq DESC);

-- The keys whose values differ between two rows as {key: [old, new]}. A
-- missing key and a JSON null differ. Update stamps, authors, collaboration
-- states, last-use instants, secrets, hashes and sealed credentials are never
-- recorded.
-- +goose StatementBegin
CREATE FUNCTION audit_changes(old_row jsonb, new_row jsonb) RETURNS jsonb
LANGUAGE sql IMMUTABLE AS $$
    SELECT COALESCE(jsonb_object_agg(k, jsonb_build_array(old_row -> k, new_row -> k)), '{}'::jsonb)
    FROM (SELECT jsonb_object_keys(old_row) UNION SELECT jsonb_object_keys(new_row)) AS keys (k)
    WHERE (old_row -> k) IS DISTINCT FROM (new_row -> k)
      AND k <> ALL (ARRAY[
          'updated_at', 'updated_by_id', 'yjs_state', 'last_used_at', 'last_activity_at',
          'auth_broker_access_signing_key', 'secret', 'secret_hash', 'token_hash', 'code_hash',
          'smtp_password_ct', 'oauth_refresh_token_ct'])
$$;
-- +goose StatementEnd

-- Row trigger: logs every insert, delete and effective update. The optional
-- argument names the key column (default id). The actor is the row's
-- updated_by_id, else the transaction's nuv.actor_id.
-- +goose StatementBegin
CREATE FUNCTION audit_row() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    key_col text := COALESCE(TG_ARGV[0], 'id');
    old_row jsonb := '{}'::jsonb;
    new_row jsonb := '{}'::jsonb;
    changed jsonb;
BEGIN
    IF TG_OP <> 'INSERT' THEN
        old_row := to_jsonb(OLD);
    END IF;
    IF TG_OP <> 'DELETE' THEN
        new_row := to_jsonb(NEW);
    END IF;
    changed := audit_changes(old_row, new_row);
    IF TG_OP = 'UPDATE' AND changed = '{}'::jsonb THEN
        RETURN NULL;
    END IF;
    INSERT INTO audit_log (table_name, row_id, op, actor_id, changes)
    VALUES (
        TG_TABLE_NAME,
        COALESCE(new_row ->> key_col, old_row ->> key_col),
        lower(TG_OP),
        COALESCE((new_row ->> 'updated_by_id')::uuid, (old_row ->> 'updated_by_id')::uuid,
                 NULLIF(current_setting('nuv.actor_id', true), '')::uuid),
        changed);
    RETURN NULL;
END
$$;
-- +goose StatementEnd

-- Row trigger for protocol records and document blocks: logs like audit_row,
-- but only once the record belongs to an issued document (directly, through
-- its protocol or entry, or for an item through any entry on an issued
-- protocol).
-- +goose StatementBegin
CREATE FUNCTION audit_row_after_issue() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    key_col text := COALESCE(TG_ARGV[0], 'id');
    old_row jsonb := '{}'::jsonb;
    new_row jsonb := '{}'::jsonb;
    subject jsonb;
    doc_ref uuid;
    item_ref uuid;
    issued boolean;
    changed jsonb;
BEGIN
    IF TG_OP <> 'INSERT' THEN
        old_row := to_jsonb(OLD);
    END IF;
    IF TG_OP <> 'DELETE' THEN
        new_row := to_jsonb(NEW);
    END IF;
    subject := old_row || new_row;

    doc_ref := (subject ->> 'document_id')::uuid;
    IF doc_ref IS NULL AND subject ? 'protocol_id' THEN
        SELECT p.document_id INTO doc_ref FROM protocol p WHERE p.id = (subject ->> 'protocol_id')::uuid;
    END IF;
    IF TG_TABLE_NAME = 'protocol_item' THEN
        item_ref := (subject ->> 'id')::uuid;
    ELSE
        item_ref := (subject ->> 'item_id')::uuid;
    END IF;
    IF doc_ref IS NULL AND item_ref IS NULL AND subject ? 'entry_id' THEN
        SELECT p.document_id, e.item_id INTO doc_ref, item_ref
        FROM protocol_entry e JOIN protocol p ON p.id = e.protocol_id
        WHERE e.id = (subject ->> 'entry_id')::uuid;
    END IF;

    issued := EXISTS (SELECT 1 FROM document d WHERE d.id = doc_ref AND d.revision > 0);
    IF NOT issued AND item_ref IS NOT NULL THEN
        issued := EXISTS (
            SELECT 1
            FROM protocol_entry e
            JOIN protocol p ON p.id = e.protocol_id
            JOIN document d ON d.id = p.document_id
            WHERE e.item_id = item_ref AND d.revision > 0);
    END IF;
    IF NOT issued THEN
        RETURN NULL;
    END IF;

    changed := audit_changes(old_row, new_row);
    IF TG_OP = 'UPDATE' AND changed = '{}'::jsonb THEN
        RETURN NULL;
    END IF;
    INSERT INTO audit_log (table_name, row_id, op, actor_id, changes)
    VALUES (
        TG_TABLE_NAME,
        subject ->> key_col,
        lower(TG_OP),
        COALESCE((new_row ->> 'updated_by_id')::uuid, (old_row ->> 'updated_by_id')::uuid,
                 NULLIF(current_setting('nuv.actor_id', true), '')::uuid),
        changed);
    RETURN NULL;
END
$$;
-- +goose StatementEnd

CREATE TRIGGER employee_audit AFTER INSERT OR UPDATE OR DELETE ON employee FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER employment_period_audit AFTER INSERT OR UPDATE OR DELETE ON employment_period FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER employment_period_cycle_week_audit AFTER INSERT OR UPDATE OR DELETE ON employment_period_cycle_week FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER employment_period_recorded_day_audit AFTER INSERT OR UPDATE OR DELETE ON employment_period_recorded_day FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER flextime_agreement_audit AFTER INSERT OR UPDATE OR DELETE ON flextime_agreement FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER contact_audit AFTER INSERT OR UPDATE OR DELETE ON contact FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER company_audit AFTER INSERT OR UPDATE OR DELETE ON company FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER contractor_audit AFTER INSERT OR UPDATE OR DELETE ON contractor FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER address_audit AFTER INSERT OR UPDATE OR DELETE ON address FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER addressee_audit AFTER INSERT OR UPDATE OR DELETE ON addressee FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER contact_details_audit AFTER INSERT OR UPDATE OR DELETE ON contact_details FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER project_audit AFTER INSERT OR UPDATE OR DELETE ON project FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER sub_project_audit AFTER INSERT OR UPDATE OR DELETE ON sub_project FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER project_participant_audit AFTER INSERT OR UPDATE OR DELETE ON project_participant FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER document_audit AFTER INSERT OR UPDATE OR DELETE ON document FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER document_template_audit AFTER INSERT OR UPDATE OR DELETE ON document_template FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER template_assignment_audit AFTER INSERT OR UPDATE OR DELETE ON template_assignment FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER document_block_share_audit AFTER INSERT OR UPDATE OR DELETE ON document_block_share FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER invoice_audit AFTER INSERT OR UPDATE OR DELETE ON invoice FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER invoice_line_audit AFTER INSERT OR UPDATE OR DELETE ON invoice_line FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER invoice_adjustment_audit AFTER INSERT OR UPDATE OR DELETE ON invoice_adjustment FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER invoice_payment_audit AFTER INSERT OR UPDATE OR DELETE ON invoice_payment FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER bank_transaction_audit AFTER INSERT OR UPDATE OR DELETE ON bank_transaction FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER protocol_series_audit AFTER INSERT OR UPDATE OR DELETE ON protocol_series FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER protocol_series_recipient_audit AFTER INSERT OR UPDATE OR DELETE ON protocol_series_recipient FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER protocol_audience_audit AFTER INSERT OR UPDATE OR DELETE ON protocol_audience FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER protocol_variant_audit AFTER INSERT OR UPDATE OR DELETE ON protocol_variant FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER protocol_variant_recipient_audit AFTER INSERT OR UPDATE OR DELETE ON protocol_variant_recipient FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER setting_audit AFTER INSERT OR UPDATE OR DELETE ON setting FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER lookup_value_audit AFTER INSERT OR UPDATE OR DELETE ON lookup_value FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER number_range_audit AFTER INSERT OR UPDATE OR DELETE ON number_range FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER leave_profile_audit AFTER INSERT OR UPDATE OR DELETE ON leave_profile FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER leave_absence_audit AFTER INSERT OR UPDATE OR DELETE ON leave_absence FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER leave_payout_audit AFTER INSERT OR UPDATE OR DELETE ON leave_payout FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER leave_carryover_audit AFTER INSERT OR UPDATE OR DELETE ON leave_carryover FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER leave_notice_audit AFTER INSERT OR UPDATE OR DELETE ON leave_notice FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER leave_prior_service_audit AFTER INSERT OR UPDATE OR DELETE ON leave_prior_service FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER leave_prior_employer_leave_audit AFTER INSERT OR UPDATE OR DELETE ON leave_prior_employer_leave FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER leave_severely_disabled_audit AFTER INSERT OR UPDATE OR DELETE ON leave_severely_disabled FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER leave_hausgemeinschaft_audit AFTER INSERT OR UPDATE OR DELETE ON leave_hausgemeinschaft FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER leave_night_heavy_work_audit AFTER INSERT OR UPDATE OR DELETE ON leave_night_heavy_work FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER auth_identity_audit AFTER INSERT OR UPDATE OR DELETE ON auth_identity FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER auth_invite_audit AFTER INSERT OR UPDATE OR DELETE ON auth_invite FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER auth_allowed_domain_audit AFTER INSERT OR UPDATE OR DELETE ON auth_allowed_domain FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER dav_credential_audit AFTER INSERT OR UPDATE OR DELETE ON dav_credential FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER time_settlement_audit AFTER INSERT OR UPDATE OR DELETE ON time_settlement FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER time_day_audit AFTER INSERT OR UPDATE OR DELETE ON time_day FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER time_entry_audit AFTER INSERT OR UPDATE OR DELETE ON time_entry FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER worktime_note_audit AFTER INSERT OR UPDATE OR DELETE ON worktime_note FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER worktime_statement_release_audit AFTER INSERT OR UPDATE OR DELETE ON worktime_statement_release FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER flextime_period_check_audit AFTER INSERT OR UPDATE OR DELETE ON flextime_period_check FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER flextime_period_check_month_audit AFTER INSERT OR UPDATE OR DELETE ON flextime_period_check_month FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER mail_identity_audit AFTER INSERT OR UPDATE OR DELETE ON mail_identity FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER mail_send_group_audit AFTER INSERT OR UPDATE OR DELETE ON mail_send_group FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER mail_dispatch_audit AFTER INSERT OR UPDATE OR DELETE ON mail_dispatch FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER mail_delivery_audit AFTER INSERT OR UPDATE OR DELETE ON mail_delivery FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER voice_session_audit AFTER INSERT OR UPDATE OR DELETE ON voice_session FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER voice_transcript_segment_audit AFTER INSERT OR UPDATE OR DELETE ON voice_transcript_segment FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER voice_action_audit AFTER INSERT OR UPDATE OR DELETE ON voice_action FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER import_session_audit AFTER INSERT OR UPDATE OR DELETE ON import_session FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER import_file_audit AFTER INSERT OR UPDATE OR DELETE ON import_file FOR EACH ROW EXECUTE FUNCTION audit_row();
CREATE TRIGGER import_run_audit AFTER INSERT OR UPDATE OR DELETE ON import_run FOR EACH ROW EXECUTE FUNCTION audit_row();

CREATE TRIGGER document_revision_audit AFTER INSERT OR UPDATE OR DELETE ON document_revision FOR EACH ROW EXECUTE FUNCTION audit_row('document_id');
CREATE TRIGGER issued_document_snapshot_audit AFTER INSERT OR UPDATE OR DELETE ON issued_document_snapshot FOR EACH ROW EXECUTE FUNCTION audit_row('document_id');
CREATE TRIGGER issued_document_recipient_audit AFTER INSERT OR UPDATE OR DELETE ON issued_document_recipient FOR EACH ROW EXECUTE FUNCTION audit_row('document_id');
CREATE TRIGGER invoice_party_audit AFTER INSERT OR UPDATE OR DELETE ON invoice_party FOR EACH ROW EXECUTE FUNCTION audit_row('invoice_id');
CREATE TRIGGER invoice_issued_totals_audit AFTER INSERT OR UPDATE OR DELETE ON invoice_issued_totals FOR EACH ROW EXECUTE FUNCTION audit_row('invoice_id');
CREATE TRIGGER invoice_issued_tax_audit AFTER INSERT OR UPDATE OR DELETE ON invoice_issued_tax FOR EACH ROW EXECUTE FUNCTION audit_row('invoice_id');
CREATE TRIGGER lookup_group_audit AFTER INSERT OR UPDATE OR DELETE ON lookup_group FOR EACH ROW EXECUTE FUNCTION audit_row('code');
CREATE TRIGGER protocol_audience_member_audit AFTER INSERT OR UPDATE OR DELETE ON protocol_audience_member FOR EACH ROW EXECUTE FUNCTION audit_row('audience_id');

CREATE TRIGGER protocol_audit AFTER INSERT OR UPDATE OR DELETE ON protocol FOR EACH ROW EXECUTE FUNCTION audit_row_after_issue();
CREATE TRIGGER protocol_recipient_audit AFTER INSERT OR UPDATE OR DELETE ON protocol_recipient FOR EACH ROW EXECUTE FUNCTION audit_row_after_issue();
CREATE TRIGGER protocol_entry_audit AFTER INSERT OR UPDATE OR DELETE ON protocol_entry FOR EACH ROW EXECUTE FUNCTION audit_row_after_issue();
CREATE TRIGGER protocol_entry_responsible_audit AFTER INSERT OR UPDATE OR DELETE ON protocol_entry_responsible FOR EACH ROW EXECUTE FUNCTION audit_row_after_issue();
CREATE TRIGGER protocol_item_audit AFTER INSERT OR UPDATE OR DELETE ON protocol_item FOR EACH ROW EXECUTE FUNCTION audit_row_after_issue();
CREATE TRIGGER document_block_audit AFTER INSERT OR UPDATE OR DELETE ON document_block FOR EACH ROW EXECUTE FUNCTION audit_row_after_issue();

-- +goose Down
SELECT 1;
