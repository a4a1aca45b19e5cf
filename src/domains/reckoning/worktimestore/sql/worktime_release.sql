-- What the daily sweep and the facts of a month read beside the statements:
-- the office's month notes of an employee, and the sweep's run mark.

-- name: ListWorktimeNotesForEmployee :many
-- params: EmployeeID uuid
-- returns: Month date, Note text
SELECT month, note FROM worktime_note WHERE employee_id = $1 ORDER BY month;

-- name: GetWorktimeSweepRanAt :one
-- returns: WorktimeSweepRanAt timestamptz?
SELECT worktime_sweep_ran_at FROM setting WHERE id = 1;
