-- What the work-time store derives the flextime windows and their month pairs
-- from: the employees with a flextime agreement or check, the windows of their
-- current checks, and the day digests and releases of a window's months.

-- name: ListFlextimePeriodEmployees :many
-- params: EmployeeID text?
-- returns: ID uuid, EmployeeName text

-- Employees with at least one flextime agreement or check (current or
-- superseded); soft-deleted employees included.
SELECT e.id, btrim(coalesce(e.first_name, '') || ' ' || coalesce(e.last_name, '')) AS employee_name
FROM employee_view e
WHERE ($1::text IS NULL OR e.id::text = $1)
  AND (EXISTS (SELECT 1 FROM flextime_agreement a WHERE a.employee_id = e.id)
    OR EXISTS (SELECT 1 FROM flextime_period_check c WHERE c.employee_id = e.id))
ORDER BY e.last_name NULLS LAST, e.first_name NULLS LAST, e.id;

-- name: ListCurrentFlextimePeriodCheckWindows :many
-- params: EmployeeID text?
-- returns: EmployeeID uuid, PeriodStartsOn date, PeriodEndsOn date
SELECT employee_id, period_starts_on, period_ends_on
FROM flextime_period_check
WHERE superseded_by_id IS NULL AND ($1::text IS NULL OR employee_id::text = $1)
ORDER BY employee_id, period_starts_on;

-- name: ListFlextimePeriodDayDigests :many
-- params: EmployeeID uuid, FromDay date, ToDay date
-- returns: Month date, Digest text

-- The day digest of a month: one line per stored statement day of the window
-- (days of the month outside it are left out), eleven fields joined by "|":
-- day, kind, target, recorded, absence, break minutes, holiday flag, note,
-- excluded minutes, findings and the day's spans ("start-end" in span order,
-- joined by ","); a null is the empty text. The lines, in day order and
-- joined by line feeds, are hashed with MD5. Stored digests are compared with
-- recomputed ones, so neither the line form nor the hash may change.
SELECT date_trunc('month', d.day)::date AS month,
  md5(string_agg(
    to_char(d.day, 'YYYY-MM-DD')
      || '|' || d.kind::text
      || '|' || coalesce(d.target_minutes::text, '')
      || '|' || d.recorded_minutes::text
      || '|' || coalesce(d.absence_minutes::text, '')
      || '|' || d.break_minutes::text
      || '|' || CASE WHEN d.is_holiday THEN 'true' ELSE 'false' END
      || '|' || coalesce(d.note, '')
      || '|' || d.excluded_minutes::text
      || '|' || d.azg_violations
      || '|' || coalesce(sp.spans, ''),
    E'\n' ORDER BY d.day)) AS digest
FROM worktime_statement_day d
JOIN worktime_statement s ON s.id = d.worktime_statement_id
LEFT JOIN LATERAL (
  SELECT string_agg(to_char(x.start_time, 'HH24:MI:SS') || '-' || to_char(x.end_time, 'HH24:MI:SS'),
                    ',' ORDER BY x.sort_order) AS spans
  FROM worktime_statement_day_span x
  WHERE x.worktime_statement_id = d.worktime_statement_id AND x.day = d.day) sp ON true
WHERE s.employee_id = $1 AND d.day >= $2 AND d.day <= $3
GROUP BY 1
ORDER BY 1;

-- name: ListFlextimePeriodMonthReleases :many
-- params: EmployeeID uuid, FromMonth date, ToMonth date
-- returns: Month date, ID uuid

-- The latest release of each month: greatest released_at, then greatest id.
SELECT DISTINCT ON (month) month, id
FROM worktime_statement_release
WHERE employee_id = $1 AND month >= $2 AND month <= $3
ORDER BY month, released_at DESC, id DESC;
