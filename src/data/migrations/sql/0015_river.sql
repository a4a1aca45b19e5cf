-- +goose Up
-- The durable job queue. Jobs move available -> running -> completed, or on
-- failure to retryable (and back to running) until their attempts run out
-- (discarded). A job may carry a unique key: while it is in one of the states
-- named by its bit mask, no other job with the same key can be inserted.

CREATE TABLE river_migration (
  line text NOT NULL,
  version bigint NOT NULL,
  created_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (line, version)
);
INSERT INTO river_migration (line, version) SELECT 'main', v FROM generate_series(1, 7) AS v;

CREATE TYPE river_job_state AS ENUM (
  'available', 'cancelled', 'completed', 'discarded', 'pending', 'retryable', 'running', 'scheduled'
);

-- Bit i (counted from the left) of the mask stands for the i-th state above.
-- +goose StatementBegin
CREATE FUNCTION river_job_state_in_bitmask(bitmask bit(8), state river_job_state) RETURNS boolean
LANGUAGE sql IMMUTABLE STRICT AS $$
  SELECT get_bit(bitmask, CASE state
    WHEN 'available' THEN 0 WHEN 'cancelled' THEN 1 WHEN 'completed' THEN 2 WHEN 'discarded' THEN 3
    WHEN 'pending' THEN 4 WHEN 'retryable' THEN 5 WHEN 'running' THEN 6 WHEN 'scheduled' THEN 7 END) = 1
$$;
-- +goose StatementEnd

CREATE TABLE river_job (
  id bigserial PRIMARY KEY,
  state river_job_state NOT NULL DEFAULT 'available',
  attempt smallint NOT NULL DEFAULT 0,
  max_attempts smallint NOT NULL,
  attempted_at timestamptz,
  created_at timestamptz NOT NULL DEFAULT now(),
  finalized_at timestamptz,
  scheduled_at timestamptz NOT NULL DEFAULT now(),
  priority smallint NOT NULL DEFAULT 1,
  args jsonb NOT NULL DEFAULT '{}',
  attempted_by text[] NOT NULL DEFAULT '{}',
  errors jsonb[] NOT NULL DEFAULT '{}',
  kind text NOT NULL,
  metadata jsonb NOT NULL DEFAULT '{}',
  queue text NOT NULL DEFAULT 'default',
  tags text[] NOT NULL DEFAULT '{}',
  unique_key bytea,
  unique_states bit(8),
  CONSTRAINT river_job_finalized_ck CHECK (
    (state IN ('cancelled', 'completed', 'discarded')) = (finalized_at IS NOT NULL)),
  CONSTRAINT river_job_kind_ck CHECK (char_length(kind) BETWEEN 1 AND 128),
  CONSTRAINT river_job_queue_ck CHECK (char_length(queue) BETWEEN 1 AND 128),
  CONSTRAINT river_job_max_attempts_ck CHECK (max_attempts > 0),
  CONSTRAINT river_job_priority_ck CHECK (priority BETWEEN 1 AND 4)
);
CREATE INDEX river_job_kind ON river_job (kind);
CREATE INDEX river_job_prioritized_fetching_index ON river_job (queue, priority, scheduled_at, id)
  WHERE state IN ('available', 'retryable', 'scheduled');
CREATE INDEX river_job_state_and_finalized_at_index ON river_job (state, finalized_at)
  WHERE finalized_at IS NOT NULL;
CREATE INDEX river_job_running_index ON river_job (attempted_at) WHERE state = 'running';
CREATE UNIQUE INDEX river_job_unique_idx ON river_job (unique_key)
  WHERE unique_key IS NOT NULL AND unique_states IS NOT NULL
    AND river_job_state_in_bitmask(unique_states, state);

CREATE UNLOGGED TABLE river_leader (
  name text PRIMARY KEY DEFAULT 'default',
  leader_id text NOT NULL,
  elected_at timestamptz NOT NULL,
  expires_at timestamptz NOT NULL
);

CREATE TABLE river_queue (
  name text PRIMARY KEY,
  created_at timestamptz NOT NULL DEFAULT now(),
  metadata jsonb NOT NULL DEFAULT '{}',
  paused_at timestamptz,
  updated_at timestamptz NOT NULL DEFAULT now()
);
INSERT INTO river_queue (name) VALUES ('default');

-- Part of the queue's schema; wake-ups themselves travel as NOTIFY on
-- the channel "river_insert".
CREATE TABLE river_notification (
  id bigserial PRIMARY KEY,
  channel text NOT NULL,
  payload text NOT NULL DEFAULT '',
  created_at timestamptz NOT NULL DEFAULT now()
);

-- +goose Down
DROP TABLE river_notification;
DROP TABLE river_queue;
DROP TABLE river_leader;
DROP TABLE river_job;
DROP FUNCTION river_job_state_in_bitmask(bit(8), river_job_state);
DROP TYPE river_job_state;
DROP TABLE river_migration;
