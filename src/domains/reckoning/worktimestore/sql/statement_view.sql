-- The reads behind the work-time statement operations: one month's statement,
-- its frozen child rows, and the checks and counts the listing needs.

-- name: GetWorktimeStatementByEmployeeMonth :one
-- params: EmployeeID uuid, Month date
-- returns: WorktimeStatement
SELECT * FROM worktime_statement WHERE employee_id = $1 AND month = $2;

-- name: GetWorktimeStatementDetail :one
-- params: ID uuid
-- returns: id uuid, employee_id uuid, month date, computed_at timestamptz, digest text, error text?,
--   starts_on date, ends_on date, target_minutes bigint, recorded_minutes bigint,
--   difference_minutes bigint, overtime_opening_minutes bigint, overtime_earned_minutes bigint,
--   overtime_payout_minutes bigint, overtime_lieu_minutes bigint,
--   overtime_forfeited_minutes bigint, overtime_closing_minutes bigint, overtime_source text,
--   settlement_id uuid?, vacation_taken_minutes bigint?, vacation_balance_weeks_num bigint?,
--   vacation_balance_weeks_den bigint?, vacation_balance_days_num bigint?,
--   vacation_balance_days_den bigint?, vacation_balance_minutes_num bigint?,
--   vacation_balance_minutes_den bigint?, holidays_known boolean, has_gap boolean,
--   flextime_period_starts_on date?, flextime_period_ends_on date?, flextime_period_months bigint?,
--   flextime_credit_cap_minutes bigint?, flextime_debit_cap_minutes bigint?,
--   flextime_settled_on date?, flextime_closing_balance_minutes bigint,
--   flextime_carried_minutes bigint, flextime_excess_minutes bigint,
--   flextime_over_debit_minutes bigint, flextime_month_excluded_minutes bigint,
--   flextime_month_findings text, azg_violation_days bigint, azg_checked boolean,
--   overtime_correction_minutes bigint, overtime_correction_note text?,
--   EmployeeName text, Note text?
SELECT s.*,
  btrim(coalesce(e.first_name, '') || ' ' || coalesce(e.last_name, '')) AS employee_name,
  n.note
FROM worktime_statement s
JOIN employee_view e ON e.id = s.employee_id
LEFT JOIN worktime_note n ON n.employee_id = s.employee_id AND n.month = s.month
WHERE s.id = $1;

-- name: LockWorktimeStatementRow :one
-- params: ID uuid
-- returns: ID uuid

-- A release holds its statement so no recompute changes the digest before
-- the release commits; several releases may share the lock.
SELECT id FROM worktime_statement WHERE id = $1 FOR SHARE;

-- name: CanViewWorktimeStatement :one
-- params: ViewerSeesAll bigint, ViewerEmployeeID text, ID uuid
-- returns: CanView boolean
SELECT ($1::bigint = 1 OR employee_id::text = $2::text) AS can_view
FROM worktime_statement WHERE id = $3;

-- name: CountWorktimeStatements :one
-- params: ViewerSeesAll bigint, ViewerEmployeeID text, EmployeeID text?, Month date?,
--   FromMonth date?, ToMonth date?
-- returns: Count bigint
SELECT count(*) FROM worktime_statement s
WHERE ($1::bigint = 1 OR s.employee_id::text = $2::text)
  AND ($3::text IS NULL OR s.employee_id::text = $3)
  AND ($4::date IS NULL OR s.month = $4)
  AND ($5::date IS NULL OR s.month >= $5)
  AND ($6::date IS NULL OR s.month <= $6);

-- name: ListWorktimeStatementDays :many
-- params: WorktimeStatementID uuid
-- returns: WorktimeStatementDay
SELECT * FROM worktime_statement_day WHERE worktime_statement_id = $1 ORDER BY day;

-- name: ListWorktimeStatementDaySpans :many
-- params: WorktimeStatementID uuid
-- returns: WorktimeStatementDaySpan
SELECT * FROM worktime_statement_day_span WHERE worktime_statement_id = $1 ORDER BY day, sort_order;

-- name: ListWorktimeStatementAbsences :many
-- params: WorktimeStatementID uuid
-- returns: WorktimeStatementAbsence
SELECT * FROM worktime_statement_absence WHERE worktime_statement_id = $1 ORDER BY kind;

-- name: ListWorktimeStatementContracts :many
-- params: WorktimeStatementID uuid
-- returns: WorktimeStatementContract
SELECT * FROM worktime_statement_contract WHERE worktime_statement_id = $1 ORDER BY sort_order;

-- name: ListWorktimeStatementAgreements :many
-- params: WorktimeStatementID uuid
-- returns: WorktimeStatementAgreement
SELECT * FROM worktime_statement_agreement WHERE worktime_statement_id = $1 ORDER BY sort_order;
