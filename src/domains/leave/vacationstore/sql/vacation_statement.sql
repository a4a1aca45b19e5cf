-- Stored leave statements: the leave-law engine's result for one employee,
-- written as a whole by the statement store. The statement row keeps its id
-- across recomputations (the upsert on employee_id); its years, segments,
-- conversions and exit settlement are deleted and inserted anew on each
-- write. Also the stale mark, the daily sweep's reads and the summaries.

-- model: vacation_statement
--   id uuid, employee_id uuid, country text, computed_at timestamptz, as_of date, error text?,
--   starts_on date?, ends_on date?, waiting_period_ends_on date?, balance_weeks_num bigint?,
--   balance_weeks_den bigint?, balance_days_num bigint?, balance_days_den bigint?,
--   balance_minutes_num bigint?, balance_minutes_den bigint?, next_edge_on date?,
--   stale_since timestamptz?

-- model: vacation_statement_year
--   id uuid, vacation_statement_id uuid, sort_order bigint, starts_on date, ends_on date?,
--   kind text, basis text, full_months bigint, served bigint, kuerzung_twelfths bigint,
--   base_weeks_num bigint?, base_weeks_den bigint?, base_days_num bigint?, base_days_den bigint?,
--   base_minutes_num bigint?, base_minutes_den bigint?, zusatzurlaub_weeks_num bigint?,
--   zusatzurlaub_weeks_den bigint?, zusatzurlaub_days_num bigint?, zusatzurlaub_days_den bigint?,
--   zusatzurlaub_minutes_num bigint?, zusatzurlaub_minutes_den bigint?,
--   unrounded_weeks_num bigint?, unrounded_weeks_den bigint?, unrounded_days_num bigint?,
--   unrounded_days_den bigint?, unrounded_minutes_num bigint?, unrounded_minutes_den bigint?,
--   entitled_weeks_num bigint?, entitled_weeks_den bigint?, entitled_days_num bigint?,
--   entitled_days_den bigint?, entitled_minutes_num bigint?, entitled_minutes_den bigint?,
--   accrued_weeks_num bigint?, accrued_weeks_den bigint?, accrued_days_num bigint?,
--   accrued_days_den bigint?, accrued_minutes_num bigint?, accrued_minutes_den bigint?,
--   taken_weeks_num bigint?, taken_weeks_den bigint?, taken_days_num bigint?,
--   taken_days_den bigint?, taken_minutes_num bigint?, taken_minutes_den bigint?,
--   not_clawbackable_weeks_num bigint?, not_clawbackable_weeks_den bigint?,
--   not_clawbackable_days_num bigint?, not_clawbackable_days_den bigint?,
--   not_clawbackable_minutes_num bigint?, not_clawbackable_minutes_den bigint?,
--   balance_weeks_num bigint?, balance_weeks_den bigint?, balance_days_num bigint?,
--   balance_days_den bigint?, balance_minutes_num bigint?, balance_minutes_den bigint?,
--   expirable_weeks_num bigint?, expirable_weeks_den bigint?, expirable_days_num bigint?,
--   expirable_days_den bigint?, expirable_minutes_num bigint?, expirable_minutes_den bigint?,
--   expired_weeks_num bigint?, expired_weeks_den bigint?, expired_days_num bigint?,
--   expired_days_den bigint?, expired_minutes_num bigint?, expired_minutes_den bigint?,
--   exit_aliquot_weeks_num bigint?, exit_aliquot_weeks_den bigint?, exit_aliquot_days_num bigint?,
--   exit_aliquot_days_den bigint?, exit_aliquot_minutes_num bigint?,
--   exit_aliquot_minutes_den bigint?, materialised_weeks_num bigint?,
--   materialised_weeks_den bigint?, materialised_days_num bigint?, materialised_days_den bigint?,
--   materialised_minutes_num bigint?, materialised_minutes_den bigint?, vested boolean,
--   carryover_until date?, expires_on date?, expiry_notice_index bigint, expiry_basis text?,
--   supplement_rate_num bigint?, supplement_rate_den bigint?, two_consecutive_weeks_taken boolean

-- model: vacation_statement_segment
--   id uuid, vacation_statement_year_id uuid, sort_order bigint, contract bigint, starts_on date,
--   ends_on date?, fraction_num bigint?, fraction_den bigint?, entitlement_weeks_num bigint?,
--   entitlement_weeks_den bigint?, entitlement_days_num bigint?, entitlement_days_den bigint?,
--   entitlement_minutes_num bigint?, entitlement_minutes_den bigint?, accrued_weeks_num bigint?,
--   accrued_weeks_den bigint?, accrued_days_num bigint?, accrued_days_den bigint?,
--   accrued_minutes_num bigint?, accrued_minutes_den bigint?, materialised_weeks_num bigint?,
--   materialised_weeks_den bigint?, materialised_days_num bigint?, materialised_days_den bigint?,
--   materialised_minutes_num bigint?, materialised_minutes_den bigint?

-- model: vacation_statement_conversion
--   id uuid, vacation_statement_id uuid, sort_order bigint, converted_on date, basis text,
--   before_weeks_num bigint?, before_weeks_den bigint?, before_days_num bigint?,
--   before_days_den bigint?, before_minutes_num bigint?, before_minutes_den bigint?,
--   after_weeks_num bigint?, after_weeks_den bigint?, after_days_num bigint?,
--   after_days_den bigint?, after_minutes_num bigint?, after_minutes_den bigint?

-- model: vacation_statement_settlement
--   id uuid, vacation_statement_id uuid, settled_on date, current_year_aliquot_weeks_num bigint?,
--   current_year_aliquot_weeks_den bigint?, current_year_aliquot_days_num bigint?,
--   current_year_aliquot_days_den bigint?, current_year_aliquot_minutes_num bigint?,
--   current_year_aliquot_minutes_den bigint?, excluded_weeks_num bigint?,
--   excluded_weeks_den bigint?, excluded_days_num bigint?, excluded_days_den bigint?,
--   excluded_minutes_num bigint?, excluded_minutes_den bigint?, taken_current_weeks_num bigint?,
--   taken_current_weeks_den bigint?, taken_current_days_num bigint?,
--   taken_current_days_den bigint?, taken_current_minutes_num bigint?,
--   taken_current_minutes_den bigint?, payable_current_weeks_num bigint?,
--   payable_current_weeks_den bigint?, payable_current_days_num bigint?,
--   payable_current_days_den bigint?, payable_current_minutes_num bigint?,
--   payable_current_minutes_den bigint?, payable_prior_weeks_num bigint?,
--   payable_prior_weeks_den bigint?, payable_prior_days_num bigint?,
--   payable_prior_days_den bigint?, payable_prior_minutes_num bigint?,
--   payable_prior_minutes_den bigint?, clawback_weeks_num bigint?, clawback_weeks_den bigint?,
--   clawback_days_num bigint?, clawback_days_den bigint?, clawback_minutes_num bigint?,
--   clawback_minutes_den bigint?, total_weeks_num bigint?, total_weeks_den bigint?,
--   total_days_num bigint?, total_days_den bigint?, total_minutes_num bigint?,
--   total_minutes_den bigint?, cents_num bigint?, cents_den bigint?, clawback_cents_num bigint?,
--   clawback_cents_den bigint?

-- name: UpsertVacationStatement :one
-- params: id uuid, employee_id uuid, country text, computed_at timestamptz, as_of date, error text?,
--   starts_on date?, ends_on date?, waiting_period_ends_on date?, balance_weeks_num bigint?,
--   balance_weeks_den bigint?, balance_days_num bigint?, balance_days_den bigint?,
--   balance_minutes_num bigint?, balance_minutes_den bigint?, next_edge_on date?,
--   stale_since timestamptz?
-- returns: ID uuid

-- On a conflict the stored row keeps its id, which is returned.
INSERT INTO vacation_statement (
  id, employee_id, country, computed_at, as_of, error, starts_on, ends_on, waiting_period_ends_on,
  balance_weeks_num, balance_weeks_den, balance_days_num, balance_days_den, balance_minutes_num,
  balance_minutes_den, next_edge_on, stale_since)
VALUES (
  $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17)
ON CONFLICT (employee_id) DO UPDATE SET
  country = EXCLUDED.country,
  computed_at = EXCLUDED.computed_at,
  as_of = EXCLUDED.as_of,
  error = EXCLUDED.error,
  starts_on = EXCLUDED.starts_on,
  ends_on = EXCLUDED.ends_on,
  waiting_period_ends_on = EXCLUDED.waiting_period_ends_on,
  balance_weeks_num = EXCLUDED.balance_weeks_num,
  balance_weeks_den = EXCLUDED.balance_weeks_den,
  balance_days_num = EXCLUDED.balance_days_num,
  balance_days_den = EXCLUDED.balance_days_den,
  balance_minutes_num = EXCLUDED.balance_minutes_num,
  balance_minutes_den = EXCLUDED.balance_minutes_den,
  next_edge_on = EXCLUDED.next_edge_on,
  stale_since = EXCLUDED.stale_since
RETURNING id;

-- name: InsertVacationStatement :one
-- params: id uuid, employee_id uuid, country text, computed_at timestamptz, as_of date, error text?,
--   starts_on date?, ends_on date?, waiting_period_ends_on date?, balance_weeks_num bigint?,
--   balance_weeks_den bigint?, balance_days_num bigint?, balance_days_den bigint?,
--   balance_minutes_num bigint?, balance_minutes_den bigint?, next_edge_on date?,
--   stale_since timestamptz?
-- returns: ID uuid
INSERT INTO vacation_statement (
  id, employee_id, country, computed_at, as_of, error, starts_on, ends_on, waiting_period_ends_on,
  balance_weeks_num, balance_weeks_den, balance_days_num, balance_days_den, balance_minutes_num,
  balance_minutes_den, next_edge_on, stale_since)
VALUES (
  $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17)
RETURNING id;

-- name: GetVacationStatementByEmployee :one
-- params: EmployeeID uuid
-- returns: VacationStatement
SELECT * FROM vacation_statement WHERE employee_id = $1;

-- name: LockVacationStatement :one
-- params: EmployeeID uuid
-- returns: ID uuid, StaleSince timestamptz?

-- Held until the recomputing transaction ends; a stale mark waits for it.
SELECT id, stale_since FROM vacation_statement WHERE employee_id = $1 FOR UPDATE;

-- name: LockVacationEmployee :exec
-- params: EmployeeID uuid

-- The employee's leave statement lock, held until the transaction ends. A
-- recompute and a stale mark take it first, so a mark is never lost to a
-- recompute that read the leave days before it, also while the employee has
-- no statement row for the row lock to hold. Taken before the employee's
-- working-time lock (LockWorktimeEmployee) wherever both are.
SELECT pg_advisory_xact_lock(7002, hashtext($1::text));

-- name: DeleteVacationStatementByEmployee :exec
-- params: EmployeeID uuid
DELETE FROM vacation_statement WHERE employee_id = $1;

-- name: InsertVacationStatementYear :one
-- params: id uuid, vacation_statement_id uuid, sort_order bigint, starts_on date, ends_on date?,
--   kind text, basis text, full_months bigint, served bigint, kuerzung_twelfths bigint,
--   base_weeks_num bigint?, base_weeks_den bigint?, base_days_num bigint?, base_days_den bigint?,
--   base_minutes_num bigint?, base_minutes_den bigint?, zusatzurlaub_weeks_num bigint?,
--   zusatzurlaub_weeks_den bigint?, zusatzurlaub_days_num bigint?, zusatzurlaub_days_den bigint?,
--   zusatzurlaub_minutes_num bigint?, zusatzurlaub_minutes_den bigint?,
--   unrounded_weeks_num bigint?, unrounded_weeks_den bigint?, unrounded_days_num bigint?,
--   unrounded_days_den bigint?, unrounded_minutes_num bigint?, unrounded_minutes_den bigint?,
--   entitled_weeks_num bigint?, entitled_weeks_den bigint?, entitled_days_num bigint?,
--   entitled_days_den bigint?, entitled_minutes_num bigint?, entitled_minutes_den bigint?,
--   accrued_weeks_num bigint?, accrued_weeks_den bigint?, accrued_days_num bigint?,
--   accrued_days_den bigint?, accrued_minutes_num bigint?, accrued_minutes_den bigint?,
--   taken_weeks_num bigint?, taken_weeks_den bigint?, taken_days_num bigint?,
--   taken_days_den bigint?, taken_minutes_num bigint?, taken_minutes_den bigint?,
--   not_clawbackable_weeks_num bigint?, not_clawbackable_weeks_den bigint?,
--   not_clawbackable_days_num bigint?, not_clawbackable_days_den bigint?,
--   not_clawbackable_minutes_num bigint?, not_clawbackable_minutes_den bigint?,
--   balance_weeks_num bigint?, balance_weeks_den bigint?, balance_days_num bigint?,
--   balance_days_den bigint?, balance_minutes_num bigint?, balance_minutes_den bigint?,
--   expirable_weeks_num bigint?, expirable_weeks_den bigint?, expirable_days_num bigint?,
--   expirable_days_den bigint?, expirable_minutes_num bigint?, expirable_minutes_den bigint?,
--   expired_weeks_num bigint?, expired_weeks_den bigint?, expired_days_num bigint?,
--   expired_days_den bigint?, expired_minutes_num bigint?, expired_minutes_den bigint?,
--   exit_aliquot_weeks_num bigint?, exit_aliquot_weeks_den bigint?, exit_aliquot_days_num bigint?,
--   exit_aliquot_days_den bigint?, exit_aliquot_minutes_num bigint?,
--   exit_aliquot_minutes_den bigint?, materialised_weeks_num bigint?,
--   materialised_weeks_den bigint?, materialised_days_num bigint?, materialised_days_den bigint?,
--   materialised_minutes_num bigint?, materialised_minutes_den bigint?, vested boolean,
--   carryover_until date?, expires_on date?, expiry_notice_index bigint, expiry_basis text?,
--   supplement_rate_num bigint?, supplement_rate_den bigint?, two_consecutive_weeks_taken boolean
-- returns: ID uuid
INSERT INTO vacation_statement_year (
  id, vacation_statement_id, sort_order, starts_on, ends_on, kind, basis, full_months, served,
  kuerzung_twelfths, base_weeks_num, base_weeks_den, base_days_num, base_days_den, base_minutes_num,
  base_minutes_den, zusatzurlaub_weeks_num, zusatzurlaub_weeks_den, zusatzurlaub_days_num,
  zusatzurlaub_days_den, zusatzurlaub_minutes_num, zusatzurlaub_minutes_den, unrounded_weeks_num,
  unrounded_weeks_den, unrounded_days_num, unrounded_days_den, unrounded_minutes_num,
  unrounded_minutes_den, entitled_weeks_num, entitled_weeks_den, entitled_days_num,
  entitled_days_den, entitled_minutes_num, entitled_minutes_den, accrued_weeks_num,
  accrued_weeks_den, accrued_days_num, accrued_days_den, accrued_minutes_num, accrued_minutes_den,
  taken_weeks_num, taken_weeks_den, taken_days_num, taken_days_den, taken_minutes_num,
  taken_minutes_den, not_clawbackable_weeks_num, not_clawbackable_weeks_den,
  not_clawbackable_days_num, not_clawbackable_days_den, not_clawbackable_minutes_num,
  not_clawbackable_minutes_den, balance_weeks_num, balance_weeks_den, balance_days_num,
  balance_days_den, balance_minutes_num, balance_minutes_den, expirable_weeks_num,
  expirable_weeks_den, expirable_days_num, expirable_days_den, expirable_minutes_num,
  expirable_minutes_den, expired_weeks_num, expired_weeks_den, expired_days_num, expired_days_den,
  expired_minutes_num, expired_minutes_den, exit_aliquot_weeks_num, exit_aliquot_weeks_den,
  exit_aliquot_days_num, exit_aliquot_days_den, exit_aliquot_minutes_num, exit_aliquot_minutes_den,
  materialised_weeks_num, materialised_weeks_den, materialised_days_num, materialised_days_den,
  materialised_minutes_num, materialised_minutes_den, vested, carryover_until, expires_on,
  expiry_notice_index, expiry_basis, supplement_rate_num, supplement_rate_den,
  two_consecutive_weeks_taken)
VALUES (
  $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21,
  $22, $23, $24, $25, $26, $27, $28, $29, $30, $31, $32, $33, $34, $35, $36, $37, $38, $39, $40,
  $41, $42, $43, $44, $45, $46, $47, $48, $49, $50, $51, $52, $53, $54, $55, $56, $57, $58, $59,
  $60, $61, $62, $63, $64, $65, $66, $67, $68, $69, $70, $71, $72, $73, $74, $75, $76, $77, $78,
  $79, $80, $81, $82, $83, $84, $85, $86, $87, $88, $89, $90)
RETURNING id;

-- name: ListVacationStatementYears :many
-- params: VacationStatementID uuid
-- returns: VacationStatementYear
SELECT * FROM vacation_statement_year WHERE vacation_statement_id = $1 ORDER BY sort_order;

-- name: DeleteVacationStatementYearsByStatement :exec
-- params: VacationStatementID uuid
DELETE FROM vacation_statement_year WHERE vacation_statement_id = $1;

-- name: InsertVacationStatementSegment :exec
-- params: id uuid, vacation_statement_year_id uuid, sort_order bigint, contract bigint, starts_on date,
--   ends_on date?, fraction_num bigint?, fraction_den bigint?, entitlement_weeks_num bigint?,
--   entitlement_weeks_den bigint?, entitlement_days_num bigint?, entitlement_days_den bigint?,
--   entitlement_minutes_num bigint?, entitlement_minutes_den bigint?, accrued_weeks_num bigint?,
--   accrued_weeks_den bigint?, accrued_days_num bigint?, accrued_days_den bigint?,
--   accrued_minutes_num bigint?, accrued_minutes_den bigint?, materialised_weeks_num bigint?,
--   materialised_weeks_den bigint?, materialised_days_num bigint?, materialised_days_den bigint?,
--   materialised_minutes_num bigint?, materialised_minutes_den bigint?
INSERT INTO vacation_statement_segment (
  id, vacation_statement_year_id, sort_order, contract, starts_on, ends_on, fraction_num,
  fraction_den, entitlement_weeks_num, entitlement_weeks_den, entitlement_days_num,
  entitlement_days_den, entitlement_minutes_num, entitlement_minutes_den, accrued_weeks_num,
  accrued_weeks_den, accrued_days_num, accrued_days_den, accrued_minutes_num, accrued_minutes_den,
  materialised_weeks_num, materialised_weeks_den, materialised_days_num, materialised_days_den,
  materialised_minutes_num, materialised_minutes_den)
VALUES (
  $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21,
  $22, $23, $24, $25, $26);

-- name: ListVacationStatementSegments :many
-- params: VacationStatementYearID uuid
-- returns: VacationStatementSegment
SELECT * FROM vacation_statement_segment WHERE vacation_statement_year_id = $1 ORDER BY sort_order;

-- name: InsertVacationStatementConversion :exec
-- params: id uuid, vacation_statement_id uuid, sort_order bigint, converted_on date, basis text,
--   before_weeks_num bigint?, before_weeks_den bigint?, before_days_num bigint?,
--   before_days_den bigint?, before_minutes_num bigint?, before_minutes_den bigint?,
--   after_weeks_num bigint?, after_weeks_den bigint?, after_days_num bigint?,
--   after_days_den bigint?, after_minutes_num bigint?, after_minutes_den bigint?
INSERT INTO vacation_statement_conversion (
  id, vacation_statement_id, sort_order, converted_on, basis, before_weeks_num, before_weeks_den,
  before_days_num, before_days_den, before_minutes_num, before_minutes_den, after_weeks_num,
  after_weeks_den, after_days_num, after_days_den, after_minutes_num, after_minutes_den)
VALUES (
  $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17);

-- name: ListVacationStatementConversions :many
-- params: VacationStatementID uuid
-- returns: VacationStatementConversion
SELECT * FROM vacation_statement_conversion WHERE vacation_statement_id = $1 ORDER BY sort_order;

-- name: DeleteVacationStatementConversionsByStatement :exec
-- params: VacationStatementID uuid
DELETE FROM vacation_statement_conversion WHERE vacation_statement_id = $1;

-- name: InsertVacationStatementSettlement :exec
-- params: id uuid, vacation_statement_id uuid, settled_on date, current_year_aliquot_weeks_num bigint?,
--   current_year_aliquot_weeks_den bigint?, current_year_aliquot_days_num bigint?,
--   current_year_aliquot_days_den bigint?, current_year_aliquot_minutes_num bigint?,
--   current_year_aliquot_minutes_den bigint?, excluded_weeks_num bigint?,
--   excluded_weeks_den bigint?, excluded_days_num bigint?, excluded_days_den bigint?,
--   excluded_minutes_num bigint?, excluded_minutes_den bigint?, taken_current_weeks_num bigint?,
--   taken_current_weeks_den bigint?, taken_current_days_num bigint?,
--   taken_current_days_den bigint?, taken_current_minutes_num bigint?,
--   taken_current_minutes_den bigint?, payable_current_weeks_num bigint?,
--   payable_current_weeks_den bigint?, payable_current_days_num bigint?,
--   payable_current_days_den bigint?, payable_current_minutes_num bigint?,
--   payable_current_minutes_den bigint?, payable_prior_weeks_num bigint?,
--   payable_prior_weeks_den bigint?, payable_prior_days_num bigint?,
--   payable_prior_days_den bigint?, payable_prior_minutes_num bigint?,
--   payable_prior_minutes_den bigint?, clawback_weeks_num bigint?, clawback_weeks_den bigint?,
--   clawback_days_num bigint?, clawback_days_den bigint?, clawback_minutes_num bigint?,
--   clawback_minutes_den bigint?, total_weeks_num bigint?, total_weeks_den bigint?,
--   total_days_num bigint?, total_days_den bigint?, total_minutes_num bigint?,
--   total_minutes_den bigint?, cents_num bigint?, cents_den bigint?, clawback_cents_num bigint?,
--   clawback_cents_den bigint?
INSERT INTO vacation_statement_settlement (
  id, vacation_statement_id, settled_on, current_year_aliquot_weeks_num,
  current_year_aliquot_weeks_den, current_year_aliquot_days_num, current_year_aliquot_days_den,
  current_year_aliquot_minutes_num, current_year_aliquot_minutes_den, excluded_weeks_num,
  excluded_weeks_den, excluded_days_num, excluded_days_den, excluded_minutes_num,
  excluded_minutes_den, taken_current_weeks_num, taken_current_weeks_den, taken_current_days_num,
  taken_current_days_den, taken_current_minutes_num, taken_current_minutes_den,
  payable_current_weeks_num, payable_current_weeks_den, payable_current_days_num,
  payable_current_days_den, payable_current_minutes_num, payable_current_minutes_den,
  payable_prior_weeks_num, payable_prior_weeks_den, payable_prior_days_num, payable_prior_days_den,
  payable_prior_minutes_num, payable_prior_minutes_den, clawback_weeks_num, clawback_weeks_den,
  clawback_days_num, clawback_days_den, clawback_minutes_num, clawback_minutes_den, total_weeks_num,
  total_weeks_den, total_days_num, total_days_den, total_minutes_num, total_minutes_den, cents_num,
  cents_den, clawback_cents_num, clawback_cents_den)
VALUES (
  $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21,
  $22, $23, $24, $25, $26, $27, $28, $29, $30, $31, $32, $33, $34, $35, $36, $37, $38, $39, $40,
  $41, $42, $43, $44, $45, $46, $47, $48, $49);

-- name: GetVacationStatementSettlement :one
-- params: VacationStatementID uuid
-- returns: VacationStatementSettlement
SELECT * FROM vacation_statement_settlement WHERE vacation_statement_id = $1;

-- name: DeleteVacationStatementSettlementByStatement :exec
-- params: VacationStatementID uuid
DELETE FROM vacation_statement_settlement WHERE vacation_statement_id = $1;

-- name: ListVacationStatementsDue :many
-- params: FromOn date, ToOn date
-- returns: EmployeeID uuid

-- Statements whose next edge lies in the sweep's window, both ends included.
SELECT employee_id FROM vacation_statement
WHERE next_edge_on IS NOT NULL AND next_edge_on BETWEEN $1::date AND $2::date
ORDER BY employee_id;

-- name: ListEmployeesWithoutVacationStatement :many
-- returns: EmployeeID uuid
SELECT p.employee_id
FROM leave_profile p
LEFT JOIN vacation_statement v ON v.employee_id = p.employee_id
WHERE v.id IS NULL
ORDER BY p.employee_id;

-- name: GetVacationSweepRanAt :one
-- returns: VacationSweepRanAt timestamptz?
SELECT vacation_sweep_ran_at FROM setting WHERE id = 1;

-- name: CountVacationStatements :one
-- params: ViewerSeesAll bigint, ViewerEmployeeID text, EmployeeID text?
-- returns: Count bigint
SELECT count(*) FROM vacation_statement v
WHERE ($1::bigint = 1 OR v.employee_id::text = $2::text)
  AND ($3::text IS NULL OR v.employee_id::text = $3);

-- name: ListVacationStatementSummaries :many
-- params: Limit integer, Offset integer, ViewerSeesAll bigint, ViewerEmployeeID text,
--   EmployeeID text?
-- returns: ID uuid, EmployeeID uuid, EmployeeName text, Country text, ComputedAt timestamptz,
--   AsOf date, Error text?, BalanceWeeksNum bigint?, BalanceWeeksDen bigint?,
--   BalanceDaysNum bigint?, BalanceDaysDen bigint?, BalanceMinutesNum bigint?,
--   BalanceMinutesDen bigint?, YearStartsOn date?, YearEndsOn date?, EntitledWeeksNum bigint?,
--   EntitledWeeksDen bigint?, EntitledDaysNum bigint?, EntitledDaysDen bigint?,
--   EntitledMinutesNum bigint?, EntitledMinutesDen bigint?, TakenWeeksNum bigint?,
--   TakenWeeksDen bigint?, TakenDaysNum bigint?, TakenDaysDen bigint?, TakenMinutesNum bigint?,
--   TakenMinutesDen bigint?

-- The current leave year: of the years started by as_of the latest start
-- (then the highest sort_order); when none has started, the nearest after.
SELECT v.id, v.employee_id,
  btrim(coalesce(e.first_name, '') || ' ' || coalesce(e.last_name, '')) AS employee_name,
  v.country, v.computed_at, v.as_of, v.error,
  v.balance_weeks_num, v.balance_weeks_den, v.balance_days_num, v.balance_days_den,
  v.balance_minutes_num, v.balance_minutes_den,
  y.starts_on AS year_starts_on, y.ends_on AS year_ends_on,
  y.entitled_weeks_num, y.entitled_weeks_den, y.entitled_days_num, y.entitled_days_den,
  y.entitled_minutes_num, y.entitled_minutes_den,
  y.taken_weeks_num, y.taken_weeks_den, y.taken_days_num, y.taken_days_den,
  y.taken_minutes_num, y.taken_minutes_den
FROM vacation_statement v
JOIN employee_view e ON e.id = v.employee_id
LEFT JOIN LATERAL (
  SELECT yy.starts_on, yy.ends_on,
    yy.entitled_weeks_num, yy.entitled_weeks_den, yy.entitled_days_num, yy.entitled_days_den,
    yy.entitled_minutes_num, yy.entitled_minutes_den,
    yy.taken_weeks_num, yy.taken_weeks_den, yy.taken_days_num, yy.taken_days_den,
    yy.taken_minutes_num, yy.taken_minutes_den
  FROM vacation_statement_year yy
  WHERE yy.vacation_statement_id = v.id
  ORDER BY (yy.starts_on <= v.as_of) DESC, abs(yy.starts_on - v.as_of), yy.sort_order DESC
  LIMIT 1) y ON true
WHERE ($3::bigint = 1 OR v.employee_id::text = $4::text)
  AND ($5::text IS NULL OR v.employee_id::text = $5)
ORDER BY e.last_name NULLS LAST, e.first_name NULLS LAST, v.employee_id
LIMIT $1 OFFSET $2;
