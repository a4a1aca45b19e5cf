-- Beside the monthly work-time statements, keyed by employee and month so
-- they outlive a recomputation or deletion of the statement: releases (a
-- month's statement frozen as the office confirmed it; the latest counts),
-- the office's month notes, and the daily sweep's run mark.

-- model: worktime_statement_release
--   id uuid, employee_id uuid, month date, digest text, payload jsonb,
--   released_at timestamptz, released_by_id uuid?

-- model: worktime_note
--   id uuid, employee_id uuid, month date, note text, created_at timestamptz,
--   updated_at timestamptz, updated_by_id uuid?

-- name: InsertWorktimeStatementRelease :exec
-- params: ID uuid, EmployeeID uuid, Month date, Digest text, Payload jsonb,
--   ReleasedAt timestamptz, ReleasedByID uuid?
INSERT INTO worktime_statement_release (
  id, employee_id, month, digest, payload, released_at, released_by_id)
VALUES ($1, $2, $3, $4, $5, $6, $7);

-- name: GetWorktimeStatementRelease :one
-- params: ID uuid
-- returns: ID uuid, EmployeeID uuid, Month date, Digest text, Payload jsonb,
--   ReleasedAt timestamptz, ReleasedByID uuid?, ReleasedByName text

-- Without a releaser the name is the empty text.
SELECT r.id, r.employee_id, r.month, r.digest, r.payload, r.released_at, r.released_by_id,
  btrim(coalesce(e.first_name, '') || ' ' || coalesce(e.last_name, '')) AS released_by_name
FROM worktime_statement_release r
LEFT JOIN employee_view e ON e.id = r.released_by_id
WHERE r.id = $1;

-- name: GetLatestWorktimeStatementRelease :one
-- params: EmployeeID uuid, Month date
-- returns: ID uuid, EmployeeID uuid, Month date, Digest text, Payload jsonb,
--   ReleasedAt timestamptz, ReleasedByID uuid?, ReleasedByName text

-- The month's current release: greatest released_at, then greatest id.
SELECT r.id, r.employee_id, r.month, r.digest, r.payload, r.released_at, r.released_by_id,
  btrim(coalesce(e.first_name, '') || ' ' || coalesce(e.last_name, '')) AS released_by_name
FROM worktime_statement_release r
LEFT JOIN employee_view e ON e.id = r.released_by_id
WHERE r.employee_id = $1 AND r.month = $2
ORDER BY r.released_at DESC, r.id DESC
LIMIT 1;

-- name: ListWorktimeStatementReleases :many
-- params: EmployeeID uuid, Month date
-- returns: ID uuid, ReleasedAt timestamptz, ReleasedByID uuid?, ReleasedByName text
SELECT r.id, r.released_at, r.released_by_id,
  btrim(coalesce(e.first_name, '') || ' ' || coalesce(e.last_name, '')) AS released_by_name
FROM worktime_statement_release r
LEFT JOIN employee_view e ON e.id = r.released_by_id
WHERE r.employee_id = $1 AND r.month = $2
ORDER BY r.released_at DESC, r.id DESC;

-- name: UpsertWorktimeNote :one
-- params: ID uuid, EmployeeID uuid, Month date, Note text, CreatedAt timestamptz,
--   UpdatedAt timestamptz, UpdatedByID uuid?
-- returns: WorktimeNote

-- A later write of the same month keeps the note's id and creation instant.
INSERT INTO worktime_note AS n (id, employee_id, month, note, created_at, updated_at, updated_by_id)
VALUES ($1, $2, $3, $4, $5, $6, $7)
ON CONFLICT (employee_id, month) DO UPDATE SET
  note = EXCLUDED.note,
  updated_at = EXCLUDED.updated_at,
  updated_by_id = EXCLUDED.updated_by_id
RETURNING *;

-- name: GetWorktimeNote :one
-- params: EmployeeID uuid, Month date
-- returns: WorktimeNote
SELECT * FROM worktime_note WHERE employee_id = $1 AND month = $2;

-- name: DeleteWorktimeNote :exec
-- params: EmployeeID uuid, Month date
DELETE FROM worktime_note WHERE employee_id = $1 AND month = $2;
