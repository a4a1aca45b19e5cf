-- The facts a monthly work-time statement is computed from, read for one
-- employee and a window of days (FromDay to ToDay, both included), and the
-- days the statements of each employee must cover. Read only; no locks.

-- name: ListWorktimeFlextimeForfeitures :many
-- params: EmployeeID uuid, FromDay date, ToDay date
-- returns: PeriodEndsOn date, ClosingBalanceMinutes bigint, DispositionMinutes bigint

-- Lapsed balances of current checks whose period ends in the window.
SELECT period_ends_on, closing_balance_minutes, disposition_minutes
FROM flextime_period_check
WHERE employee_id = $1
  AND superseded_by_id IS NULL
  AND disposition = 'lapsed'
  AND disposition_minutes > 0
  AND period_ends_on >= $2 AND period_ends_on <= $3
ORDER BY period_ends_on;

-- name: ListWorktimeTimeDays :many
-- params: EmployeeID uuid, FromDay date, ToDay date
-- returns: Day date, Kind text, AbsenceStartTime time?, AbsenceEndTime time?, Note text?,
--   OvertimeCarryMinutes bigint?, RecordedMinutes bigint

-- Recorded minutes: the entries' corrected minutes where set, else their
-- minutes; 0 for a day without entries. Requested days count like approved.
SELECT d.day, d.kind, d.absence_start_time, d.absence_end_time, d.note, d.overtime_carry_minutes,
  coalesce(sum(coalesce(e.corrected_minutes, e.minutes)), 0)::bigint AS recorded_minutes
FROM time_day d
LEFT JOIN time_entry e ON e.time_day_id = d.id
WHERE d.employee_id = $1 AND d.deleted_at IS NULL AND d.day >= $2 AND d.day <= $3
GROUP BY d.id, d.day, d.kind, d.absence_start_time, d.absence_end_time, d.note,
  d.overtime_carry_minutes
ORDER BY d.day;

-- name: ListWorktimeTimeSpans :many
-- params: EmployeeID uuid, FromDay date, ToDay date
-- returns: Day date, StartTime time?, EndTime time?, Minutes bigint
SELECT d.day, e.start_time, e.end_time, coalesce(e.corrected_minutes, e.minutes) AS minutes
FROM time_day d
JOIN time_entry e ON e.time_day_id = d.id
WHERE d.employee_id = $1 AND d.deleted_at IS NULL AND d.day >= $2 AND d.day <= $3
ORDER BY d.day, e.start_time NULLS LAST, e.sort_order;

-- name: ListWorktimeRecordedEntries :many
-- params: EmployeeID uuid, FromDay date, ToDay date
-- returns: Day date, Kind text, AbsenceStartTime time?, AbsenceEndTime time?, Note text?,
--   OvertimeCarryMinutes bigint?, StartTime time?, EndTime time?, Minutes bigint?

-- The two reads above in one: a row per entry of a live day, in the order
-- of ListWorktimeTimeSpans, and a row without an entry (no minutes) for a
-- day without any; a day's recorded minutes are its rows' minutes summed.
SELECT d.day, d.kind, d.absence_start_time, d.absence_end_time, d.note, d.overtime_carry_minutes,
  e.start_time, e.end_time, coalesce(e.corrected_minutes, e.minutes) AS minutes
FROM time_day d
LEFT JOIN time_entry e ON e.time_day_id = d.id
WHERE d.employee_id = $1 AND d.deleted_at IS NULL AND d.day >= $2 AND d.day <= $3
ORDER BY d.day, e.start_time NULLS LAST, e.sort_order;

-- name: ListWorktimeCoverage :many
-- params: Today date
-- returns: EmployeeID uuid, FirstDay date, LastDay date

-- Per live employee: from the earlier of the first live time day and the
-- first period start, to the later of the last live time day and the end of
-- employment (today while some period is open-ended). Employees with neither
-- days nor periods are left out.
SELECT c.employee_id, c.first_day, c.last_day
FROM (
  SELECT emp.id AS employee_id,
    least(td.first_day, ep.first_start) AS first_day,
    greatest(td.last_day, CASE WHEN ep.open_ended THEN $1::date ELSE ep.last_end END) AS last_day
  FROM employee emp
  LEFT JOIN LATERAL (
    SELECT min(d.day) AS first_day, max(d.day) AS last_day
    FROM time_day d
    WHERE d.employee_id = emp.id AND d.deleted_at IS NULL) td ON true
  LEFT JOIN LATERAL (
    SELECT min(p.starts_on) AS first_start, max(p.ends_on) AS last_end,
      bool_or(p.ends_on IS NULL) AS open_ended
    FROM employment_period p
    WHERE p.employee_id = emp.id) ep ON true
  WHERE emp.deleted_at IS NULL) c
WHERE c.first_day IS NOT NULL AND c.last_day IS NOT NULL
ORDER BY c.employee_id;

-- name: ListWorktimeEmploymentPeriods :many
-- params: EmployeeID uuid, ToDay date, FromDay date
-- returns: EmploymentPeriod

-- Periods overlapping the window; an open end overlaps everything after.
SELECT * FROM employment_period
WHERE employee_id = $1 AND starts_on <= $2 AND (ends_on IS NULL OR ends_on >= $3)
ORDER BY starts_on, id;

-- name: ListWorktimeFlextimeAgreements :many
-- params: EmployeeID uuid, ToDay date, FromDay date
-- returns: FlextimeAgreement
SELECT * FROM flextime_agreement
WHERE employee_id = $1 AND starts_on <= $2 AND (ends_on IS NULL OR ends_on >= $3)
ORDER BY starts_on, id;

-- A time settlement: an employee's overtime account reckoned over a period
-- of days. The store reads settlements into the facts of a month; the
-- reckoning package creates, negotiates and closes them.

-- model: time_settlement
--   id uuid, employee_id uuid, period_start date, period_end date,
--   status text, opening_balance_minutes bigint, proposed_json jsonb?,
--   agreed_json jsonb?, settled_json jsonb?, earned_minutes bigint,
--   payout_minutes bigint, lieu_minutes bigint, closing_balance_minutes bigint,
--   supersedes_id uuid?, note text?, closed_at timestamptz?,
--   closed_by_id uuid?, created_at timestamptz, updated_at timestamptz,
--   updated_by_id uuid?

-- name: ListWorktimeSettlements :many
-- params: EmployeeID uuid, ToDay date, FromDay date
-- returns: TimeSettlement

-- Drafts and closed settlements overlapping the window; never a superseded one.
SELECT * FROM time_settlement
WHERE employee_id = $1 AND status <> 'superseded' AND period_start <= $2 AND period_end >= $3
ORDER BY period_start, id;

-- name: ListWorktimeTimeDaysInWindows :many
-- params: EmployeeIds text[], FromDays text[], ToDays text[]
-- returns: WindowNo bigint, Day date, RecordedMinutes bigint
-- The recorded minutes of ListWorktimeTimeDays for many windows at once: the
-- n-th window is the n-th employee from the n-th to the n-th day
-- ("YYYY-MM-DD"), numbered from 1; by window, then day.
-- Each window's days are read apart (OFFSET 0 keeps each lookup apart: the
-- employee's days in its range, from time_day_employee_day_idx alone), never
-- by scanning all days; then the entries of all of them in one index scan.
WITH days AS MATERIALIZED (
  SELECT w.n, d.id, d.day
  FROM unnest($1::text[], $2::text[], $3::text[]) WITH ORDINALITY AS w(employee_id, from_day, to_day, n)
  CROSS JOIN LATERAL (
    SELECT d.id, d.day FROM time_day d
    WHERE d.employee_id = w.employee_id::uuid AND d.deleted_at IS NULL
      AND d.day >= w.from_day::date AND d.day <= w.to_day::date
    OFFSET 0) d),
minutes AS (
  SELECT e.time_day_id, sum(coalesce(e.corrected_minutes, e.minutes)) AS minutes
  FROM time_entry e
  WHERE e.time_day_id = ANY ((SELECT array_agg(DISTINCT days.id) FROM days)::uuid[])
  GROUP BY e.time_day_id)
SELECT days.n AS window_no, days.day, coalesce(m.minutes, 0)::bigint AS recorded_minutes
FROM days
LEFT JOIN minutes m ON m.time_day_id = days.id
ORDER BY days.n, days.day;
