-- The audit log's triggers: what a change of an audited row writes to the
-- log the audit store reads, and the same for an issued document's rows.
--
-- Applied after the migrations whenever this text changes (docs/migrations.md,
-- "Definitions"): each function is created or replaced, which takes no
-- table's lock; the triggers that call them stay as the migrations made them.

CREATE OR REPLACE FUNCTION audit_row() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    key_col text := COALESCE(TG_ARGV[0], 'id');
    ignored CONSTANT text[] := ARRAY[
        'updated_at', 'updated_by_id', 'yjs_state', 'last_used_at', 'last_activity_at',
        'auth_broker_access_signing_key', 'secret', 'secret_hash', 'token_hash', 'code_hash',
        'smtp_password_ct', 'oauth_refresh_token_ct'];
    old_row jsonb;
    new_row jsonb;
BEGIN
    IF TG_OP = 'INSERT' THEN
        new_row := to_jsonb(NEW);
        INSERT INTO audit_log (table_name, row_id, op, actor_id, changes)
        SELECT TG_TABLE_NAME, new_row ->> key_col, 'insert',
               COALESCE((new_row ->> 'updated_by_id')::uuid,
                        NULLIF(current_setting('nuv.actor_id', true), '')::uuid),
               COALESCE(jsonb_object_agg(c.key, jsonb_build_array(NULL::jsonb, c.value)), '{}'::jsonb)
        FROM jsonb_each(new_row) AS c
        WHERE c.key <> ALL (ignored);
        RETURN NULL;
    END IF;

    old_row := to_jsonb(OLD);
    IF TG_OP = 'DELETE' THEN
        INSERT INTO audit_log (table_name, row_id, op, actor_id, changes)
        SELECT TG_TABLE_NAME, old_row ->> key_col, 'delete',
               COALESCE((old_row ->> 'updated_by_id')::uuid,
                        NULLIF(current_setting('nuv.actor_id', true), '')::uuid),
               COALESCE(jsonb_object_agg(c.key, jsonb_build_array(c.value, NULL::jsonb)), '{}'::jsonb)
        FROM jsonb_each(old_row) AS c
        WHERE c.key <> ALL (ignored);
        RETURN NULL;
    END IF;

    -- Both rows have the table's columns as keys, so the keys of the new row
    -- are all keys.
    new_row := to_jsonb(NEW);
    IF (new_row - ignored) = (old_row - ignored) THEN
        RETURN NULL;
    END IF;
    INSERT INTO audit_log (table_name, row_id, op, actor_id, changes)
    SELECT TG_TABLE_NAME, COALESCE(new_row ->> key_col, old_row ->> key_col), 'update',
           COALESCE((new_row ->> 'updated_by_id')::uuid, (old_row ->> 'updated_by_id')::uuid,
                    NULLIF(current_setting('nuv.actor_id', true), '')::uuid),
           jsonb_object_agg(c.key, jsonb_build_array(old_row -> c.key, c.value))
    FROM jsonb_each(new_row) AS c
    WHERE c.key <> ALL (ignored) AND c.value IS DISTINCT FROM (old_row -> c.key);
    RETURN NULL;
END
$$;

CREATE OR REPLACE FUNCTION audit_row_after_issue() RETURNS trigger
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
