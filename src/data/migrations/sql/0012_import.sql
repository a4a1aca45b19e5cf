-- +goose Up

-- An AI-assisted import: uploaded files, the importer's plan and the runs of
-- its program against a throwaway copy of the tenant.
CREATE TABLE import_session (
    id               uuid PRIMARY KEY,
    title            text NOT NULL,
    goal             text NOT NULL,
    state            text NOT NULL DEFAULT 'draft',
    summary          text NOT NULL DEFAULT '',
    trial_tenant_id  uuid,
    trial_url        text,
    trial_expires_at timestamptz,
    created_by_id    uuid REFERENCES employee (id) ON DELETE SET NULL,
    created_at       timestamptz NOT NULL,
    updated_at       timestamptz NOT NULL,
    updated_by_id    uuid REFERENCES employee (id),
    plan             jsonb NOT NULL DEFAULT '[]'::jsonb CHECK (jsonb_typeof(plan) = 'array')
);
CREATE INDEX import_session_state_idx ON import_session (state, created_at DESC);

CREATE TABLE import_file (
    id           uuid PRIMARY KEY,
    session_id   uuid NOT NULL REFERENCES import_session (id) ON DELETE CASCADE,
    filename     text NOT NULL,
    sha256       text NOT NULL,
    size_bytes   bigint NOT NULL CHECK (size_bytes >= 0),
    content_type text NOT NULL,
    created_at   timestamptz NOT NULL
);
CREATE INDEX import_file_session_idx ON import_file (session_id, created_at);

CREATE TABLE import_run (
    id            uuid PRIMARY KEY,
    session_id    uuid NOT NULL REFERENCES import_session (id) ON DELETE CASCADE,
    attempt       bigint NOT NULL CHECK (attempt >= 1),
    script        text NOT NULL,
    instruction   text NOT NULL DEFAULT '',
    state         text NOT NULL,
    log           text NOT NULL DEFAULT '',
    calls         jsonb NOT NULL DEFAULT '[]'::jsonb CHECK (jsonb_typeof(calls) = 'array'),
    error         text,
    started_at    timestamptz NOT NULL,
    finished_at   timestamptz,
    created_by_id uuid REFERENCES employee (id) ON DELETE SET NULL,
    created_at    timestamptz NOT NULL,
    updated_at    timestamptz NOT NULL,
    updated_by_id uuid REFERENCES employee (id)
);
CREATE UNIQUE INDEX import_run_attempt_uq ON import_run (session_id, attempt);

-- +goose Down
SELECT 1;
