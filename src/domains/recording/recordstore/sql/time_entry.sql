-- Time entries: the blocks of work of a time day, in the order of their
-- sort_order. Entries are deleted for good; a soft-deleted day keeps its
-- entries, but the reads that join the day skip them. Entry writes run in the
-- transaction that created or bumped the day first, so the day's row lock
-- serialises them.

-- model: time_entry
--   id uuid, time_day_id uuid, project_id uuid?, sub_project_id uuid?,
--   activity_id text?, start_time time?, end_time time?, sort_order bigint,
--   minutes bigint, corrected_minutes bigint?, overtime_minutes bigint?,
--   note text?

-- name: ExistsActivity :one
-- params: ID text
-- returns: Count bigint
-- Inactive activities count too.
SELECT count(*) FROM lookup_value WHERE id = $1 AND group_code = 'activity';

-- name: ExistsSubProjectInProject :one
-- params: ID uuid, ProjectID text
-- returns: Count bigint
SELECT count(*) FROM sub_project
WHERE id = $1 AND deleted_at IS NULL AND project_id::text = $2::text;

-- name: InsertTimeEntry :one
-- params: ID uuid, TimeDayID uuid, ProjectID uuid?, SubProjectID uuid?,
--   ActivityID text?, Minutes bigint, CorrectedMinutes bigint?,
--   OvertimeMinutes bigint?, Note text?, StartTime time?, EndTime time?,
--   SortOrder bigint
-- returns: TimeEntry
INSERT INTO time_entry (
  id, time_day_id, project_id, sub_project_id, activity_id, minutes,
  corrected_minutes, overtime_minutes, note, start_time, end_time, sort_order)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)
RETURNING *;

-- name: InsertTimeEntries :exec
-- params: Entries text
-- One JSON array of entry objects, all inserted by this one statement; any
-- failing entry stores nothing. A missing key reads as null.
INSERT INTO time_entry (
  id, time_day_id, project_id, sub_project_id, activity_id, start_time,
  end_time, sort_order, minutes, corrected_minutes, overtime_minutes, note)
SELECT e.id, e.time_day_id, e.project_id, e.sub_project_id, e.activity_id,
       e.start_time, e.end_time, e.sort_order, e.minutes, e.corrected_minutes,
       e.overtime_minutes, e.note
FROM jsonb_to_recordset($1::text::jsonb) AS e (
  id uuid, time_day_id uuid, project_id uuid, sub_project_id uuid,
  activity_id text, start_time time, end_time time, sort_order bigint,
  minutes bigint, corrected_minutes bigint, overtime_minutes bigint, note text);

-- name: GetTimeEntry :one
-- params: ID uuid
-- returns: TimeEntry
SELECT * FROM time_entry WHERE id = $1;

-- name: UpdateTimeEntry :one
-- params: ProjectID uuid?, SubProjectID uuid?, ActivityID text?,
--   StartTime time?, EndTime time?, Minutes bigint, CorrectedMinutes bigint?,
--   OvertimeMinutes bigint?, Note text?, ID uuid
-- returns: TimeEntry
UPDATE time_entry
SET project_id = $1, sub_project_id = $2, activity_id = $3, start_time = $4,
    end_time = $5, minutes = $6, corrected_minutes = $7, overtime_minutes = $8,
    note = $9
WHERE id = $10
RETURNING *;

-- name: DeleteTimeEntry :exec
-- params: ID uuid
DELETE FROM time_entry WHERE id = $1;

-- name: DeleteEntriesByDay :exec
-- params: TimeDayID uuid
DELETE FROM time_entry WHERE time_day_id = $1;

-- name: ListEntriesByDay :many
-- params: TimeDayID uuid
-- returns: TimeEntry
SELECT e.* FROM time_entry e
JOIN time_day d ON d.id = e.time_day_id AND d.deleted_at IS NULL
WHERE e.time_day_id = $1
ORDER BY e.sort_order, e.id;

-- name: NextTimeEntrySortOrder :one
-- params: TimeDayID uuid
-- returns: SortOrder bigint
-- Positions are never closed up: after deleting a middle entry the next one
-- still goes after the last.
SELECT coalesce(max(sort_order), -1)::bigint + 1 FROM time_entry WHERE time_day_id = $1;

-- name: GetMostBookedActivityForEmployee :one
-- params: EmployeeID uuid
-- returns: ActivityID text?, ActivityName text
SELECT e.activity_id, v.name AS activity_name
FROM time_entry e
JOIN time_day d ON d.id = e.time_day_id AND d.deleted_at IS NULL
JOIN lookup_value v ON v.id = e.activity_id AND v.group_code = 'activity'
WHERE d.employee_id = $1
GROUP BY e.activity_id, v.name, v.sort_order
ORDER BY count(*) DESC, v.sort_order, e.activity_id
LIMIT 1;

-- name: ListLastActivityPerProjectForEmployee :many
-- params: EmployeeID uuid, Since date, ProjectIds text[]
-- returns: ProjectID text, ActivityID text?, ActivityName text
-- Per project the activity of the latest entry: latest day, then highest
-- position, then highest entry id.
SELECT DISTINCT ON (e.project_id)
       e.project_id::text AS project_id, e.activity_id, v.name AS activity_name
FROM time_entry e
JOIN time_day d ON d.id = e.time_day_id AND d.deleted_at IS NULL
JOIN lookup_value v ON v.id = e.activity_id AND v.group_code = 'activity'
WHERE d.employee_id = $1 AND d.day >= $2
  AND e.project_id::text = ANY ($3::text[])
ORDER BY e.project_id, d.day DESC, e.sort_order DESC, e.id DESC;

-- name: ListEntriesByDays :many
-- params: TimeDayIds text[]
-- returns: TimeEntry
-- The entries of many live days at once (a page of days): by day, each
-- day's in the order of ListEntriesByDay. Read from the days' ids, made
-- uuids once in a subquery of their own, so that a plan kept for the
-- connection also finds the days by their ids instead of testing every live
-- day's entries against the list.
SELECT e.* FROM time_day d
JOIN time_entry e ON e.time_day_id = d.id
WHERE d.id = ANY ((SELECT canonical_uuids($1::text[]))::uuid[]) AND d.deleted_at IS NULL
ORDER BY e.time_day_id, e.sort_order, e.id;
