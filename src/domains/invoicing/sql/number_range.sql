-- Number ranges as the API manages them: reading, listing, writing and
-- deleting a kind's rule; the rows are the numbering package's model.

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
