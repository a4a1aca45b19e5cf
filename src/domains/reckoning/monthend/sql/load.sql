-- What the month-end close loads: the stored statement days of a month with
-- whether the employee has a live time day on each date, the employees with
-- a statement for the month, and every settlement not superseded.

-- name: ListMonthEndDays :many
-- params: Month date, EmployeeID text?
-- returns: EmployeeID uuid, Day date, Kind text, RecordedMinutes bigint, TargetMinutes bigint?,
--   AbsenceMinutes bigint?, IsHoliday boolean, HasRecord boolean
SELECT s.employee_id, d.day, d.kind::text AS kind, d.recorded_minutes, d.target_minutes,
  d.absence_minutes, d.is_holiday,
  EXISTS (SELECT 1 FROM time_day t
          WHERE t.employee_id = s.employee_id AND t.day = d.day AND t.deleted_at IS NULL) AS has_record
FROM worktime_statement s
JOIN worktime_statement_day d ON d.worktime_statement_id = s.id
WHERE s.month = $1 AND ($2::text IS NULL OR s.employee_id::text = $2)
ORDER BY s.employee_id, d.day;

-- name: ListMonthEndEmployed :many
-- params: Month date
-- returns: EmployeeID uuid
SELECT DISTINCT employee_id FROM worktime_statement WHERE month = $1;

-- name: ListMonthEndSettlements :many
-- params: EmployeeID text?
-- returns: ID uuid, EmployeeID uuid, PeriodStart date, PeriodEnd date, Status text,
--   OpeningBalanceMinutes bigint, EarnedMinutes bigint, PayoutMinutes bigint, LieuMinutes bigint,
--   ClosingBalanceMinutes bigint

-- Drafts, correction drafts and closed settlements.
SELECT id, employee_id, period_start, period_end, status, opening_balance_minutes,
  earned_minutes, payout_minutes, lieu_minutes, closing_balance_minutes
FROM time_settlement
WHERE status <> 'superseded' AND ($1::text IS NULL OR employee_id::text = $1)
ORDER BY employee_id, period_start;
