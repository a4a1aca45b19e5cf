-- Booked leave and the stale mark of the stored leave statements: the
-- approved leave days the statement loader reads, the mark a change of leave
-- sets, the stale list of the daily sweep and the leave country lookup.

-- name: MarkVacationStatementStale :exec
-- params: MarkedAt timestamptz, EmployeeID uuid

-- The first mark is kept, so stale_since tells since when the statement has
-- been out of date. No statement: nothing happens.
UPDATE vacation_statement SET stale_since = $1
WHERE employee_id = $2 AND stale_since IS NULL;

-- name: ListStaleVacationStatements :many
-- returns: EmployeeID uuid
SELECT employee_id FROM vacation_statement
WHERE stale_since IS NOT NULL
ORDER BY stale_since, employee_id;

-- name: ListVacationBookingDays :many
-- params: EmployeeID uuid, Kinds text[]
-- returns: Day date, Kind text, AbsenceStartTime time?, AbsenceEndTime time?
SELECT day, kind, absence_start_time, absence_end_time
FROM time_day
WHERE employee_id = $1
  AND deleted_at IS NULL
  AND approval = 'approved'
  AND kind::text = ANY ($2::text[])
ORDER BY day;

-- name: GetLeaveCountryByEmployee :one
-- params: EmployeeID uuid
-- returns: Country text
SELECT country FROM leave_profile WHERE employee_id = $1;
