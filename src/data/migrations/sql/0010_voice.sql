-- +goose Up

-- One live dictation, during a site meeting (scope "protocol") or about the
-- speaker's working week (scope "time").
CREATE TABLE voice_session (
    id                uuid PRIMARY KEY,
    scope             text NOT NULL DEFAULT 'protocol' CHECK (scope IN ('protocol', 'time')),
    project_id        uuid REFERENCES project (id) ON DELETE CASCADE,
    document_id       uuid REFERENCES document (id) ON DELETE CASCADE,
    week_start        date,
    created_by_id     uuid REFERENCES employee (id) ON DELETE SET NULL,
    status            text NOT NULL CHECK (status IN ('recording', 'completed', 'failed')),
    token_hash        text NOT NULL,
    token_expires_at  timestamptz NOT NULL,
    audio_blob_id     uuid REFERENCES blob (id) ON DELETE SET NULL,
    audio_sample_rate bigint NOT NULL CHECK (audio_sample_rate > 0),
    transcribe_model  text NOT NULL,
    agent_model       text NOT NULL,
    started_at        timestamptz NOT NULL,
    ended_at          timestamptz,
    created_at        timestamptz NOT NULL
);
CREATE INDEX voice_session_document_idx ON voice_session (document_id, created_at);
CREATE INDEX voice_session_project_idx ON voice_session (project_id, created_at);
CREATE INDEX voice_session_employee_idx ON voice_session (created_by_id, created_at);
CREATE UNIQUE INDEX voice_session_token_hash_uq ON voice_session (token_hash);

CREATE TABLE voice_transcript_segment (
    id             uuid PRIMARY KEY,
    session_id     uuid NOT NULL REFERENCES voice_session (id) ON DELETE CASCADE,
    seq            bigint NOT NULL CHECK (seq >= 0),
    audio_start_ms bigint NOT NULL CHECK (audio_start_ms >= 0),
    audio_end_ms   bigint NOT NULL CHECK (audio_end_ms >= 0),
    text           text NOT NULL,
    created_at     timestamptz NOT NULL
);
CREATE UNIQUE INDEX voice_transcript_segment_seq_uq ON voice_transcript_segment (session_id, seq);

-- Every change the language model made, numbered and undoable.
CREATE TABLE voice_action (
    id         uuid PRIMARY KEY,
    session_id uuid NOT NULL REFERENCES voice_session (id) ON DELETE CASCADE,
    seq        bigint NOT NULL CHECK (seq >= 0),
    segment_id uuid REFERENCES voice_transcript_segment (id) ON DELETE SET NULL,
    tool       text NOT NULL,
    request    jsonb NOT NULL,
    result     jsonb,
    inverse    jsonb,
    status     text NOT NULL CHECK (status IN ('applied', 'failed', 'undone')),
    error      text,
    undone_by  text CHECK (undone_by IN ('ai', 'user')),
    undone_at  timestamptz,
    created_at timestamptz NOT NULL
);
CREATE UNIQUE INDEX voice_action_seq_uq ON voice_action (session_id, seq);
CREATE INDEX voice_action_segment_idx ON voice_action (segment_id);

-- +goose Down
SELECT 1;
