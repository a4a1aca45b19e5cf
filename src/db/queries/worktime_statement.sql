-- The work-time statement listing, read by the statement operations and by
-- the month-end overview.

-- name: ListWorktimeStatements :many
-- params: Limit integer, Offset integer, ViewerSeesAll bigint, ViewerEmployeeID text,
--   EmployeeID text?, Month date?, FromMonth date?, ToMonth date?
-- returns: ID uuid, EmployeeID uuid, EmployeeName text, Month date, ComputedAt timestamptz,
--   Error text?, StartsOn date, EndsOn date, TargetMinutes bigint, RecordedMinutes bigint,
--   DifferenceMinutes bigint, OvertimeOpeningMinutes bigint, OvertimeEarnedMinutes bigint,
--   OvertimeCorrectionMinutes bigint, OvertimePayoutMinutes bigint, OvertimeLieuMinutes bigint,
--   OvertimeClosingMinutes bigint, OvertimeSource text, HolidaysKnown boolean, HasGap boolean,
--   FlextimeCreditCapMinutes bigint?, FlextimeDebitCapMinutes bigint?, AbsenceMinutes bigint,
--   HasNote boolean, ReleaseStatus text

-- The release status compares the digest with the month's latest release
-- (greatest released_at, then greatest id).
SELECT s.id, s.employee_id,
  btrim(coalesce(e.first_name, '') || ' ' || coalesce(e.last_name, '')) AS employee_name,
  s.month, s.computed_at, s.error, s.starts_on, s.ends_on,
  s.target_minutes, s.recorded_minutes, s.difference_minutes,
  s.overtime_opening_minutes, s.overtime_earned_minutes, s.overtime_correction_minutes,
  s.overtime_payout_minutes, s.overtime_lieu_minutes, s.overtime_closing_minutes,
  s.overtime_source, s.holidays_known, s.has_gap,
  s.flextime_credit_cap_minutes, s.flextime_debit_cap_minutes,
  coalesce((SELECT sum(a.minutes) FROM worktime_statement_absence a
            WHERE a.worktime_statement_id = s.id), 0)::bigint AS absence_minutes,
  EXISTS (SELECT 1 FROM worktime_note n
          WHERE n.employee_id = s.employee_id AND n.month = s.month) AS has_note,
  CASE
    WHEN r.digest IS NULL THEN 'unreleased'
    WHEN r.digest = s.digest THEN 'released'
    ELSE 'changed'
  END AS release_status
FROM worktime_statement s
JOIN employee_view e ON e.id = s.employee_id
LEFT JOIN LATERAL (
  SELECT x.digest FROM worktime_statement_release x
  WHERE x.employee_id = s.employee_id AND x.month = s.month
  ORDER BY x.released_at DESC, x.id DESC
  LIMIT 1) r ON true
WHERE ($3::bigint = 1 OR s.employee_id::text = $4::text)
  AND ($5::text IS NULL OR s.employee_id::text = $5)
  AND ($6::date IS NULL OR s.month = $6)
  AND ($7::date IS NULL OR s.month >= $7)
  AND ($8::date IS NULL OR s.month <= $8)
ORDER BY s.month DESC, e.last_name NULLS LAST, e.first_name NULLS LAST, s.employee_id
LIMIT $1 OFFSET $2;
