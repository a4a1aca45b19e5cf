-- +goose Up

-- audit_row with the same log rows for less work per written row: the
-- change set and the log row come from one statement per operation (planned
-- once per table and kept with the function), and an update that changes
-- only keys that are never recorded returns before any statement runs. The
-- keys left out, the actor and the key column are as before.
-- +goose StatementBegin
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
-- +goose StatementEnd

-- +goose Down
SELECT 1;
