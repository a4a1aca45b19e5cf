-- Number ranges: one numbering rule per kind, and per kind and scope one
-- counter state whose row lock serialises allocations. An allocation runs in
-- the caller's transaction, so a rollback consumes no number.

-- model: number_range
--   id uuid, kind text, script text, state jsonb, tests jsonb, ai_intent jsonb?,
--   created_at timestamptz, updated_at timestamptz, updated_by_id uuid?

-- name: EnsureNumberRange :one
-- params: ID uuid, Kind text, Script text, Tests jsonb, CreatedAt timestamptz,
--   UpdatedAt timestamptz, UpdatedByID uuid?
-- returns: ID uuid, Kind text, Script text, State jsonb, Tests jsonb,
--   AiIntent jsonb?, CreatedAt timestamptz, UpdatedAt timestamptz,
--   UpdatedByID uuid?

-- The range of the kind, created from the parameters when there is none. A
-- concurrent first creation meets the unique index on kind, waits for the
-- other transaction and then takes (and locks) the committed row instead:
-- exactly one row in every case.
WITH found AS (
  SELECT * FROM number_range WHERE kind = $2::text
), created AS (
  INSERT INTO number_range AS r (id, kind, script, state, tests, ai_intent, created_at, updated_at, updated_by_id)
  SELECT $1, $2::text, $3, '{}', $4, NULL, $5, $6, $7
  WHERE NOT EXISTS (SELECT 1 FROM found)
  ON CONFLICT (kind) DO UPDATE SET updated_at = r.updated_at
  RETURNING *
)
SELECT * FROM found
UNION ALL
SELECT * FROM created;

-- name: FindNumberRange :one
-- params: Kind text
-- returns: NumberRange
SELECT * FROM number_range WHERE kind = $1::text;

-- name: LockNumberRangeState :one
-- params: Kind text, Scope text, InitialState jsonb, UpdatedAt timestamptz
-- returns: State jsonb

-- Creates the scope's row from the initial state or stamps the existing one,
-- and returns its state; the row stays locked until the transaction ends, so
-- a second allocation of the same kind and scope waits here and then reads
-- what the first one saved.
INSERT INTO number_range_state AS s (kind, scope, state, updated_at)
VALUES ($1, $2, $3, $4)
ON CONFLICT (kind, scope) DO UPDATE SET updated_at = EXCLUDED.updated_at
RETURNING s.state;

-- name: FindNumberRangeState :one
-- params: Kind text, Scope text
-- returns: State jsonb
SELECT state FROM number_range_state WHERE kind = $1 AND scope = $2;

-- name: SaveNumberRangeState :exec
-- params: State jsonb, UpdatedAt timestamptz, Kind text, Scope text
UPDATE number_range_state SET state = $1, updated_at = $2 WHERE kind = $3 AND scope = $4;

-- The ranges as the office manages them: reading, listing, writing and
-- deleting a kind's rule.

-- name: GetNumberRange :one
-- params: ID uuid
-- returns: NumberRange
SELECT * FROM number_range WHERE id = $1;

-- name: ListNumberRanges :many
-- params: Limit integer, Offset integer
-- returns: NumberRange
SELECT * FROM number_range ORDER BY kind, id LIMIT $1 OFFSET $2;

-- name: CountNumberRanges :one
-- returns: Count bigint
SELECT count(*) FROM number_range;

-- name: UpsertNumberRange :one
-- params: ID uuid, Kind text, Script text, State jsonb, Tests jsonb,
--   AiIntent jsonb?, CreatedAt timestamptz, UpdatedAt timestamptz,
--   UpdatedByID uuid?
-- returns: NumberRange
INSERT INTO number_range AS r (id, kind, script, state, tests, ai_intent, created_at, updated_at, updated_by_id)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)
ON CONFLICT (id) DO UPDATE SET
  kind = EXCLUDED.kind,
  script = EXCLUDED.script,
  state = EXCLUDED.state,
  tests = EXCLUDED.tests,
  ai_intent = EXCLUDED.ai_intent,
  updated_at = EXCLUDED.updated_at,
  updated_by_id = EXCLUDED.updated_by_id
RETURNING *;

-- name: DeleteNumberRange :exec
-- params: ID uuid
DELETE FROM number_range WHERE id = $1;
