-- Flextime period checks: the frozen check of one ended reckoning period
-- (window) of an employee's flextime agreement, and one row per calendar
-- month of the window with that month's day digest and latest release. A
-- check is written once; a new check, a decision or a withdrawal writes a
-- successor and marks the predecessor superseded.

-- model: flextime_period_check
--   id uuid, employee_id uuid, agreement_starts_on date, period_starts_on date,
--   period_ends_on date, period_months bigint, period_index bigint, days_in_period bigint,
--   is_short_period boolean, short_reason text?, credit_cap_minutes bigint,
--   debit_cap_minutes bigint, fictitious_minutes_mon bigint, fictitious_minutes_tue bigint,
--   fictitious_minutes_wed bigint, fictitious_minutes_thu bigint, fictitious_minutes_fri bigint,
--   fictitious_minutes_sat bigint, fictitious_minutes_sun bigint, frame_starts_minutes bigint,
--   frame_ends_minutes bigint, whole_day_consumption boolean, checked_by_id uuid,
--   checked_at timestamptz, records_complete boolean, incomplete_days bigint,
--   incomplete_months bigint, forfeiture_running boolean, forfeiture_suspended_reason text?,
--   normal_minutes bigint, fictitious_minutes_sum bigint, excluded_minutes bigint,
--   absence_minutes_credited bigint, opening_balance_minutes bigint,
--   closing_balance_minutes bigint, carried_minutes bigint, excess_minutes bigint,
--   over_debit_minutes bigint, average_week_minutes bigint, average_allowed_minutes bigint,
--   average_breach boolean, findings text, disposition text, disposition_minutes bigint,
--   disposition_by_id uuid?, disposition_at timestamptz?, disposition_reason text?,
--   disposition_settlement_id uuid?, digest text, payload jsonb, supersedes_id uuid?,
--   superseded_by_id uuid?, created_at timestamptz

-- model: flextime_period_check_month
--   id uuid, flextime_period_check_id uuid, month date, worktime_statement_release_id uuid?,
--   digest text, created_at timestamptz

-- name: LockFlextimePeriodCheckEmployee :one
-- params: ID uuid
-- returns: ID uuid

-- Every writer of an employee's checks takes this first, so checks,
-- decisions and withdrawals of one employee run one after the other. A
-- soft-deleted employee is locked too.
SELECT id FROM employee WHERE id = $1 FOR NO KEY UPDATE;

-- name: InsertFlextimePeriodCheck :one
-- params: id uuid, employee_id uuid, agreement_starts_on date, period_starts_on date,
--   period_ends_on date, period_months bigint, period_index bigint, days_in_period bigint,
--   is_short_period boolean, short_reason text?, credit_cap_minutes bigint,
--   debit_cap_minutes bigint, fictitious_minutes_mon bigint, fictitious_minutes_tue bigint,
--   fictitious_minutes_wed bigint, fictitious_minutes_thu bigint, fictitious_minutes_fri bigint,
--   fictitious_minutes_sat bigint, fictitious_minutes_sun bigint, frame_starts_minutes bigint,
--   frame_ends_minutes bigint, whole_day_consumption boolean, checked_by_id uuid,
--   checked_at timestamptz, records_complete boolean, incomplete_days bigint,
--   incomplete_months bigint, forfeiture_running boolean, forfeiture_suspended_reason text?,
--   normal_minutes bigint, fictitious_minutes_sum bigint, excluded_minutes bigint,
--   absence_minutes_credited bigint, opening_balance_minutes bigint,
--   closing_balance_minutes bigint, carried_minutes bigint, excess_minutes bigint,
--   over_debit_minutes bigint, average_week_minutes bigint, average_allowed_minutes bigint,
--   average_breach boolean, findings text, disposition text, disposition_minutes bigint,
--   disposition_by_id uuid?, disposition_at timestamptz?, disposition_reason text?,
--   disposition_settlement_id uuid?, digest text, payload jsonb, supersedes_id uuid?,
--   superseded_by_id uuid?, created_at timestamptz
-- returns: FlextimePeriodCheck
INSERT INTO flextime_period_check (
  id, employee_id, agreement_starts_on, period_starts_on, period_ends_on, period_months,
  period_index, days_in_period, is_short_period, short_reason, credit_cap_minutes,
  debit_cap_minutes, fictitious_minutes_mon, fictitious_minutes_tue, fictitious_minutes_wed,
  fictitious_minutes_thu, fictitious_minutes_fri, fictitious_minutes_sat, fictitious_minutes_sun,
  frame_starts_minutes, frame_ends_minutes, whole_day_consumption, checked_by_id, checked_at,
  records_complete, incomplete_days, incomplete_months, forfeiture_running,
  forfeiture_suspended_reason, normal_minutes, fictitious_minutes_sum, excluded_minutes,
  absence_minutes_credited, opening_balance_minutes, closing_balance_minutes, carried_minutes,
  excess_minutes, over_debit_minutes, average_week_minutes, average_allowed_minutes, average_breach,
  findings, disposition, disposition_minutes, disposition_by_id, disposition_at, disposition_reason,
  disposition_settlement_id, digest, payload, supersedes_id, superseded_by_id, created_at)
VALUES (
  $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21,
  $22, $23, $24, $25, $26, $27, $28, $29, $30, $31, $32, $33, $34, $35, $36, $37, $38, $39, $40,
  $41, $42, $43, $44, $45, $46, $47, $48, $49, $50, $51, $52, $53)
RETURNING *;

-- name: InsertFlextimePeriodCheckMonth :exec
-- params: id uuid, flextime_period_check_id uuid, month date,
--   worktime_statement_release_id uuid?, digest text, created_at timestamptz
INSERT INTO flextime_period_check_month (
  id, flextime_period_check_id, month, worktime_statement_release_id, digest, created_at)
VALUES ($1, $2, $3, $4, $5, $6);

-- name: SupersedeFlextimePeriodCheck :execrows
-- params: SupersededByID uuid?, ID uuid

-- Only while the check is current: 0 rows means somebody else superseded it
-- (or it does not exist). The successor's id may be inserted after this mark;
-- the foreign key is checked at commit.
UPDATE flextime_period_check
SET superseded_by_id = $1
WHERE id = $2 AND superseded_by_id IS NULL;

-- name: GetFlextimePeriodCheck :one
-- params: ID uuid
-- returns: FlextimePeriodCheck
SELECT * FROM flextime_period_check WHERE id = $1;

-- name: GetFlextimePeriodCheckDetail :one
-- params: ID uuid
-- returns: id uuid, employee_id uuid, agreement_starts_on date, period_starts_on date,
--   period_ends_on date, period_months bigint, period_index bigint, days_in_period bigint,
--   is_short_period boolean, short_reason text?, credit_cap_minutes bigint,
--   debit_cap_minutes bigint, fictitious_minutes_mon bigint, fictitious_minutes_tue bigint,
--   fictitious_minutes_wed bigint, fictitious_minutes_thu bigint, fictitious_minutes_fri bigint,
--   fictitious_minutes_sat bigint, fictitious_minutes_sun bigint, frame_starts_minutes bigint,
--   frame_ends_minutes bigint, whole_day_consumption boolean, checked_by_id uuid,
--   checked_at timestamptz, records_complete boolean, incomplete_days bigint,
--   incomplete_months bigint, forfeiture_running boolean, forfeiture_suspended_reason text?,
--   normal_minutes bigint, fictitious_minutes_sum bigint, excluded_minutes bigint,
--   absence_minutes_credited bigint, opening_balance_minutes bigint,
--   closing_balance_minutes bigint, carried_minutes bigint, excess_minutes bigint,
--   over_debit_minutes bigint, average_week_minutes bigint, average_allowed_minutes bigint,
--   average_breach boolean, findings text, disposition text, disposition_minutes bigint,
--   disposition_by_id uuid?, disposition_at timestamptz?, disposition_reason text?,
--   disposition_settlement_id uuid?, digest text, payload jsonb, supersedes_id uuid?,
--   superseded_by_id uuid?, created_at timestamptz,
--   EmployeeName text, CheckedByName text, DispositionByName text
SELECT c.*,
  btrim(coalesce(e.first_name, '') || ' ' || coalesce(e.last_name, '')) AS employee_name,
  btrim(coalesce(cb.first_name, '') || ' ' || coalesce(cb.last_name, '')) AS checked_by_name,
  btrim(coalesce(db.first_name, '') || ' ' || coalesce(db.last_name, '')) AS disposition_by_name
FROM flextime_period_check c
JOIN employee_view e ON e.id = c.employee_id
LEFT JOIN employee_view cb ON cb.id = c.checked_by_id
LEFT JOIN employee_view db ON db.id = c.disposition_by_id
WHERE c.id = $1;

-- name: GetCurrentFlextimePeriodCheck :one
-- params: EmployeeID uuid, PeriodStartsOn date
-- returns: FlextimePeriodCheck

-- The current check of the window starting on that day, whatever its end.
SELECT * FROM flextime_period_check
WHERE employee_id = $1 AND period_starts_on = $2 AND superseded_by_id IS NULL;

-- name: GetCurrentFlextimePeriodCheckForWindow :one
-- params: EmployeeID uuid, PeriodStartsOn date, PeriodEndsOn date
-- returns: FlextimePeriodCheck
SELECT * FROM flextime_period_check
WHERE employee_id = $1 AND period_starts_on = $2 AND period_ends_on = $3
  AND superseded_by_id IS NULL;

-- name: ListFlextimePeriodCheckMonths :many
-- params: FlextimePeriodCheckID uuid
-- returns: FlextimePeriodCheckMonth
SELECT * FROM flextime_period_check_month
WHERE flextime_period_check_id = $1
ORDER BY month;

-- name: SettlementPaysFlextimeExcess :one
-- params: SettlementID text?
-- returns: Pays boolean

-- Only a current payout decision counts; a null argument gives false.
SELECT EXISTS (
  SELECT 1 FROM flextime_period_check
  WHERE superseded_by_id IS NULL
    AND disposition = 'payout'
    AND disposition_settlement_id::text = $1::text);

-- name: ListFlextimePeriodChecks :many
-- params: Limit integer, Offset integer, EmployeeID text?, FromDay date?, ToDay date?,
--   IncludeSuperseded bigint, OrphanedOnly bigint, LiveWindows text[]
-- returns: id uuid, employee_id uuid, agreement_starts_on date, period_starts_on date,
--   period_ends_on date, period_months bigint, period_index bigint, days_in_period bigint,
--   is_short_period boolean, short_reason text?, credit_cap_minutes bigint,
--   debit_cap_minutes bigint, fictitious_minutes_mon bigint, fictitious_minutes_tue bigint,
--   fictitious_minutes_wed bigint, fictitious_minutes_thu bigint, fictitious_minutes_fri bigint,
--   fictitious_minutes_sat bigint, fictitious_minutes_sun bigint, frame_starts_minutes bigint,
--   frame_ends_minutes bigint, whole_day_consumption boolean, checked_by_id uuid,
--   checked_at timestamptz, records_complete boolean, incomplete_days bigint,
--   incomplete_months bigint, forfeiture_running boolean, forfeiture_suspended_reason text?,
--   normal_minutes bigint, fictitious_minutes_sum bigint, excluded_minutes bigint,
--   absence_minutes_credited bigint, opening_balance_minutes bigint,
--   closing_balance_minutes bigint, carried_minutes bigint, excess_minutes bigint,
--   over_debit_minutes bigint, average_week_minutes bigint, average_allowed_minutes bigint,
--   average_breach boolean, findings text, disposition text, disposition_minutes bigint,
--   disposition_by_id uuid?, disposition_at timestamptz?, disposition_reason text?,
--   disposition_settlement_id uuid?, digest text, payload jsonb, supersedes_id uuid?,
--   superseded_by_id uuid?, created_at timestamptz,
--   EmployeeName text, CheckedByName text, DispositionByName text

-- A window key is "<employee id>|<first day>|<last day>"; with OrphanedOnly
-- other than 0 only checks whose key is not in LiveWindows pass.
SELECT c.*,
  btrim(coalesce(e.first_name, '') || ' ' || coalesce(e.last_name, '')) AS employee_name,
  btrim(coalesce(cb.first_name, '') || ' ' || coalesce(cb.last_name, '')) AS checked_by_name,
  btrim(coalesce(db.first_name, '') || ' ' || coalesce(db.last_name, '')) AS disposition_by_name
FROM flextime_period_check c
JOIN employee_view e ON e.id = c.employee_id
LEFT JOIN employee_view cb ON cb.id = c.checked_by_id
LEFT JOIN employee_view db ON db.id = c.disposition_by_id
WHERE
  ($3::text IS NULL OR c.employee_id::text = $3)
  AND ($4::date IS NULL OR c.period_ends_on >= $4)
  AND ($5::date IS NULL OR c.period_starts_on <= $5)
  AND ($6::bigint = 1 OR c.superseded_by_id IS NULL)
  AND ($7::bigint = 0
    OR NOT (c.employee_id::text || '|' || to_char(c.period_starts_on, 'YYYY-MM-DD') || '|'
            || to_char(c.period_ends_on, 'YYYY-MM-DD') = ANY (coalesce($8::text[], '{}'))))
ORDER BY c.period_starts_on DESC, c.created_at DESC, c.id DESC
LIMIT $1 OFFSET $2;

-- name: CountFlextimePeriodChecks :one
-- params: EmployeeID text?, FromDay date?, ToDay date?, IncludeSuperseded bigint,
--   OrphanedOnly bigint, LiveWindows text[]
-- returns: Count bigint
SELECT count(*) FROM flextime_period_check c
WHERE
  ($1::text IS NULL OR c.employee_id::text = $1)
  AND ($2::date IS NULL OR c.period_ends_on >= $2)
  AND ($3::date IS NULL OR c.period_starts_on <= $3)
  AND ($4::bigint = 1 OR c.superseded_by_id IS NULL)
  AND ($5::bigint = 0
    OR NOT (c.employee_id::text || '|' || to_char(c.period_starts_on, 'YYYY-MM-DD') || '|'
            || to_char(c.period_ends_on, 'YYYY-MM-DD') = ANY (coalesce($6::text[], '{}'))));

-- name: GetFlextimePeriodCheckedEmployees :many
-- params: EmployeeID text?, FromDay date?, ToDay date?, IncludeSuperseded bigint
-- returns: EmployeeID uuid
SELECT DISTINCT c.employee_id FROM flextime_period_check c
WHERE
  ($1::text IS NULL OR c.employee_id::text = $1)
  AND ($2::date IS NULL OR c.period_ends_on >= $2)
  AND ($3::date IS NULL OR c.period_starts_on <= $3)
  AND ($4::bigint = 1 OR c.superseded_by_id IS NULL)
ORDER BY c.employee_id;
