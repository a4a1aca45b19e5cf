-- Monthly work-time statements: one row per employee and month (the month's
-- first day), recomputed in place under the same id by the statement store,
-- the only writer, inside the transaction that changes its inputs. The five
-- child tables freeze what the figures rest on; each recomputation brings
-- them to its rows in one statement, writing only the rows that changed.

-- model: worktime_statement
--   id uuid, employee_id uuid, month date, computed_at timestamptz, digest text, error text?,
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
--   overtime_correction_minutes bigint, overtime_correction_note text?

-- model: worktime_statement_day
--   id uuid, worktime_statement_id uuid, day date, kind text, target_minutes bigint?,
--   recorded_minutes bigint, absence_minutes bigint?, break_minutes bigint, is_holiday boolean,
--   note text?, excluded_minutes bigint, azg_violations text

-- model: worktime_statement_day_span
--   id uuid, worktime_statement_id uuid, day date, sort_order bigint, start_time time,
--   end_time time

-- model: worktime_statement_absence
--   id uuid, worktime_statement_id uuid, kind text, treatment text, minutes bigint,
--   days_num bigint, days_den bigint

-- model: worktime_statement_contract
--   id uuid, worktime_statement_id uuid, sort_order bigint, employment_period_id uuid?,
--   starts_on date, ends_on date, minutes_mon bigint, minutes_tue bigint, minutes_wed bigint,
--   minutes_thu bigint, minutes_fri bigint, minutes_sat bigint, minutes_sun bigint,
--   reference_minutes_per_week bigint, workload_percent bigint, agreed_weeks_num bigint?,
--   agreed_weeks_den bigint?, hours_deduction_agreed boolean, weekly_wage_cents bigint?,
--   supplement_stated_in_contract boolean?, supplement_stated_on_every_payslip boolean?,
--   reduction text

-- model: worktime_statement_agreement
--   id uuid, worktime_statement_id uuid, sort_order bigint, flextime_agreement_id uuid?,
--   starts_on date, ends_on date, period_months bigint, credit_cap_minutes bigint,
--   debit_cap_minutes bigint, fictitious_minutes_mon bigint, fictitious_minutes_tue bigint,
--   fictitious_minutes_wed bigint, fictitious_minutes_thu bigint, fictitious_minutes_fri bigint,
--   fictitious_minutes_sat bigint, fictitious_minutes_sun bigint, frame_starts_minutes bigint,
--   frame_ends_minutes bigint, whole_day_consumption boolean

-- name: UpsertWorktimeStatement :one
-- params: id uuid, employee_id uuid, month date, computed_at timestamptz, digest text, error text?,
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
--   overtime_correction_minutes bigint, overtime_correction_note text?
-- returns: ID uuid

-- A month already stored keeps its id (returned), employee and month.
INSERT INTO worktime_statement (
  id, employee_id, month, computed_at, digest, error, starts_on, ends_on, target_minutes,
  recorded_minutes, difference_minutes, overtime_opening_minutes, overtime_earned_minutes,
  overtime_payout_minutes, overtime_lieu_minutes, overtime_forfeited_minutes,
  overtime_closing_minutes, overtime_source, settlement_id, vacation_taken_minutes,
  vacation_balance_weeks_num, vacation_balance_weeks_den, vacation_balance_days_num,
  vacation_balance_days_den, vacation_balance_minutes_num, vacation_balance_minutes_den,
  holidays_known, has_gap, flextime_period_starts_on, flextime_period_ends_on,
  flextime_period_months, flextime_credit_cap_minutes, flextime_debit_cap_minutes,
  flextime_settled_on, flextime_closing_balance_minutes, flextime_carried_minutes,
  flextime_excess_minutes, flextime_over_debit_minutes, flextime_month_excluded_minutes,
  flextime_month_findings, azg_violation_days, azg_checked, overtime_correction_minutes,
  overtime_correction_note)
VALUES (
  $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21,
  $22, $23, $24, $25, $26, $27, $28, $29, $30, $31, $32, $33, $34, $35, $36, $37, $38, $39, $40,
  $41, $42, $43, $44)
ON CONFLICT (employee_id, month) DO UPDATE SET
  computed_at = EXCLUDED.computed_at,
  digest = EXCLUDED.digest,
  error = EXCLUDED.error,
  starts_on = EXCLUDED.starts_on,
  ends_on = EXCLUDED.ends_on,
  target_minutes = EXCLUDED.target_minutes,
  recorded_minutes = EXCLUDED.recorded_minutes,
  difference_minutes = EXCLUDED.difference_minutes,
  overtime_opening_minutes = EXCLUDED.overtime_opening_minutes,
  overtime_earned_minutes = EXCLUDED.overtime_earned_minutes,
  overtime_payout_minutes = EXCLUDED.overtime_payout_minutes,
  overtime_lieu_minutes = EXCLUDED.overtime_lieu_minutes,
  overtime_forfeited_minutes = EXCLUDED.overtime_forfeited_minutes,
  overtime_closing_minutes = EXCLUDED.overtime_closing_minutes,
  overtime_source = EXCLUDED.overtime_source,
  settlement_id = EXCLUDED.settlement_id,
  vacation_taken_minutes = EXCLUDED.vacation_taken_minutes,
  vacation_balance_weeks_num = EXCLUDED.vacation_balance_weeks_num,
  vacation_balance_weeks_den = EXCLUDED.vacation_balance_weeks_den,
  vacation_balance_days_num = EXCLUDED.vacation_balance_days_num,
  vacation_balance_days_den = EXCLUDED.vacation_balance_days_den,
  vacation_balance_minutes_num = EXCLUDED.vacation_balance_minutes_num,
  vacation_balance_minutes_den = EXCLUDED.vacation_balance_minutes_den,
  holidays_known = EXCLUDED.holidays_known,
  has_gap = EXCLUDED.has_gap,
  flextime_period_starts_on = EXCLUDED.flextime_period_starts_on,
  flextime_period_ends_on = EXCLUDED.flextime_period_ends_on,
  flextime_period_months = EXCLUDED.flextime_period_months,
  flextime_credit_cap_minutes = EXCLUDED.flextime_credit_cap_minutes,
  flextime_debit_cap_minutes = EXCLUDED.flextime_debit_cap_minutes,
  flextime_settled_on = EXCLUDED.flextime_settled_on,
  flextime_closing_balance_minutes = EXCLUDED.flextime_closing_balance_minutes,
  flextime_carried_minutes = EXCLUDED.flextime_carried_minutes,
  flextime_excess_minutes = EXCLUDED.flextime_excess_minutes,
  flextime_over_debit_minutes = EXCLUDED.flextime_over_debit_minutes,
  flextime_month_excluded_minutes = EXCLUDED.flextime_month_excluded_minutes,
  flextime_month_findings = EXCLUDED.flextime_month_findings,
  azg_violation_days = EXCLUDED.azg_violation_days,
  azg_checked = EXCLUDED.azg_checked,
  overtime_correction_minutes = EXCLUDED.overtime_correction_minutes,
  overtime_correction_note = EXCLUDED.overtime_correction_note
RETURNING id;

-- name: DeleteWorktimeStatement :exec
-- params: EmployeeID uuid, Month date
DELETE FROM worktime_statement WHERE employee_id = $1 AND month = $2;

-- name: LockWorktimeStatements :many
-- params: EmployeeID uuid
-- returns: ID uuid

-- The recompute's lock, taken before any input is read: two recomputes of
-- one employee run one after the other, and a recompute waits for a release
-- holding one of the rows FOR SHARE.
SELECT id FROM worktime_statement WHERE employee_id = $1 FOR UPDATE;

-- name: LockWorktimeStatementHeads :many
-- params: EmployeeID uuid
-- returns: Month date, OvertimeClosingMinutes bigint, OvertimeSource text, Error text?,
--   HolidaysKnown boolean

-- LockWorktimeStatements with what a recompute of changed days decides on:
-- every stored month of the employee, ascending, and how it closed.
SELECT month, overtime_closing_minutes, overtime_source, error, holidays_known
FROM worktime_statement WHERE employee_id = $1 ORDER BY month FOR UPDATE;

-- name: LockWorktimeEmployee :exec
-- params: EmployeeID uuid

-- The employee's recompute lock, held until the transaction ends. Taken
-- right before LockWorktimeStatements, it also orders two recomputes of an
-- employee who has no statement row yet (which the row lock cannot). A
-- transaction that takes the employee's leave lock too (LockVacationEmployee:
-- a save of the employee, a follow-up of a leave day) takes that one first.
SELECT pg_advisory_xact_lock(7001, hashtext($1::text));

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

-- name: ListWorktimeStatementMonths :many
-- returns: EmployeeID uuid, Month date, ComputedAt timestamptz
SELECT employee_id, month, computed_at FROM worktime_statement ORDER BY employee_id, month;

-- name: ListWorktimeStatementMonthsForEmployee :many
-- params: EmployeeID uuid
-- returns: Month date
SELECT month FROM worktime_statement WHERE employee_id = $1 ORDER BY month;

-- name: ListStaleWorktimeStatements :many
-- params: Limit integer, ComputedBefore timestamptz
-- returns: EmployeeID uuid, Month date

-- Statements computed strictly before the sweep's previous start.
SELECT employee_id, month FROM worktime_statement
WHERE computed_at < $2
ORDER BY employee_id, month
LIMIT $1;

-- name: GetWorktimeCarryUpToMonth :one
-- params: EmployeeID uuid, Month date
-- returns: OvertimeClosingMinutes bigint, OvertimeSource text, Error text?

-- The latest stored month on or before the given one; months without a
-- statement are skipped.
SELECT overtime_closing_minutes, overtime_source, error
FROM worktime_statement
WHERE employee_id = $1 AND month <= $2
ORDER BY month DESC
LIMIT 1;

-- name: ClearWorktimeStatementChildren :exec
-- params: WorktimeStatementID uuid
WITH days AS (
  DELETE FROM worktime_statement_day WHERE worktime_statement_id = $1
), spans AS (
  DELETE FROM worktime_statement_day_span WHERE worktime_statement_id = $1
), absences AS (
  DELETE FROM worktime_statement_absence WHERE worktime_statement_id = $1
), contracts AS (
  DELETE FROM worktime_statement_contract WHERE worktime_statement_id = $1
)
DELETE FROM worktime_statement_agreement WHERE worktime_statement_id = $1;

-- name: SyncWorktimeStatementChildren :exec
-- params: WorktimeStatementID uuid, Days jsonb, Spans jsonb, Absences jsonb, Contracts jsonb,
--   Agreements jsonb

-- Makes the statement's child rows those of the five JSON arrays (one row per
-- element, keys named after the columns, a missing key null): a stored row
-- whose key is not among the new ones is deleted, a new key inserted, a row
-- whose values changed updated in place under its id; a row as it was is
-- neither written nor locked. Keys: the day; the day and order; the kind;
-- the order.
WITH new_days AS (
  SELECT * FROM jsonb_to_recordset($2::jsonb) AS r(id uuid, day date, kind text,
    target_minutes bigint, recorded_minutes bigint, absence_minutes bigint, break_minutes bigint,
    is_holiday boolean, note text, excluded_minutes bigint, azg_violations text)
), gone_days AS (
  DELETE FROM worktime_statement_day t
  WHERE t.worktime_statement_id = $1
    AND NOT EXISTS (SELECT 1 FROM new_days n WHERE n.day = t.day)
), put_days AS (
  INSERT INTO worktime_statement_day (id, worktime_statement_id, day, kind, target_minutes,
    recorded_minutes, absence_minutes, break_minutes, is_holiday, note, excluded_minutes,
    azg_violations)
  SELECT n.id, $1, n.day, n.kind::day_kind, n.target_minutes, n.recorded_minutes, n.absence_minutes,
    n.break_minutes, n.is_holiday, n.note, n.excluded_minutes, n.azg_violations
  FROM new_days n
  WHERE NOT EXISTS (
    SELECT 1 FROM worktime_statement_day s
    WHERE s.worktime_statement_id = $1 AND s.day = n.day
      AND (s.kind, s.target_minutes, s.recorded_minutes, s.absence_minutes, s.break_minutes,
           s.is_holiday, s.note, s.excluded_minutes, s.azg_violations)
      IS NOT DISTINCT FROM (n.kind::day_kind, n.target_minutes, n.recorded_minutes,
           n.absence_minutes, n.break_minutes, n.is_holiday, n.note, n.excluded_minutes,
           n.azg_violations))
  ON CONFLICT (worktime_statement_id, day) DO UPDATE SET
    kind = EXCLUDED.kind, target_minutes = EXCLUDED.target_minutes,
    recorded_minutes = EXCLUDED.recorded_minutes, absence_minutes = EXCLUDED.absence_minutes,
    break_minutes = EXCLUDED.break_minutes, is_holiday = EXCLUDED.is_holiday, note = EXCLUDED.note,
    excluded_minutes = EXCLUDED.excluded_minutes, azg_violations = EXCLUDED.azg_violations
), new_spans AS (
  SELECT * FROM jsonb_to_recordset($3::jsonb) AS r(id uuid, day date, sort_order bigint,
    start_time time, end_time time)
), gone_spans AS (
  DELETE FROM worktime_statement_day_span t
  WHERE t.worktime_statement_id = $1
    AND NOT EXISTS (SELECT 1 FROM new_spans n WHERE n.day = t.day AND n.sort_order = t.sort_order)
), put_spans AS (
  INSERT INTO worktime_statement_day_span (id, worktime_statement_id, day, sort_order, start_time,
    end_time)
  SELECT n.id, $1, n.day, n.sort_order, n.start_time, n.end_time
  FROM new_spans n
  WHERE NOT EXISTS (
    SELECT 1 FROM worktime_statement_day_span s
    WHERE s.worktime_statement_id = $1 AND s.day = n.day AND s.sort_order = n.sort_order
      AND (s.start_time, s.end_time)
      IS NOT DISTINCT FROM (n.start_time, n.end_time))
  ON CONFLICT (worktime_statement_id, day, sort_order) DO UPDATE SET
    start_time = EXCLUDED.start_time, end_time = EXCLUDED.end_time
), new_absences AS (
  SELECT * FROM jsonb_to_recordset($4::jsonb) AS r(id uuid, kind text, treatment text,
    minutes bigint, days_num bigint, days_den bigint)
), gone_absences AS (
  DELETE FROM worktime_statement_absence t
  WHERE t.worktime_statement_id = $1
    AND NOT EXISTS (SELECT 1 FROM new_absences n WHERE n.kind::day_kind = t.kind)
), put_absences AS (
  INSERT INTO worktime_statement_absence (id, worktime_statement_id, kind, treatment, minutes,
    days_num, days_den)
  SELECT n.id, $1, n.kind::day_kind, n.treatment, n.minutes, n.days_num, n.days_den
  FROM new_absences n
  WHERE NOT EXISTS (
    SELECT 1 FROM worktime_statement_absence s
    WHERE s.worktime_statement_id = $1 AND s.kind = n.kind::day_kind
      AND (s.treatment, s.minutes, s.days_num, s.days_den)
      IS NOT DISTINCT FROM (n.treatment, n.minutes, n.days_num, n.days_den))
  ON CONFLICT (worktime_statement_id, kind) DO UPDATE SET
    treatment = EXCLUDED.treatment, minutes = EXCLUDED.minutes, days_num = EXCLUDED.days_num,
    days_den = EXCLUDED.days_den
), new_contracts AS (
  SELECT * FROM jsonb_to_recordset($5::jsonb) AS r(id uuid, sort_order bigint,
    employment_period_id uuid, starts_on date, ends_on date, minutes_mon bigint, minutes_tue bigint,
    minutes_wed bigint, minutes_thu bigint, minutes_fri bigint, minutes_sat bigint,
    minutes_sun bigint, reference_minutes_per_week bigint, workload_percent bigint,
    agreed_weeks_num bigint, agreed_weeks_den bigint, hours_deduction_agreed boolean,
    weekly_wage_cents bigint, supplement_stated_in_contract boolean,
    supplement_stated_on_every_payslip boolean, reduction text)
), gone_contracts AS (
  DELETE FROM worktime_statement_contract t
  WHERE t.worktime_statement_id = $1
    AND NOT EXISTS (SELECT 1 FROM new_contracts n WHERE n.sort_order = t.sort_order)
), put_contracts AS (
  INSERT INTO worktime_statement_contract (id, worktime_statement_id, sort_order,
    employment_period_id, starts_on, ends_on, minutes_mon, minutes_tue, minutes_wed, minutes_thu,
    minutes_fri, minutes_sat, minutes_sun, reference_minutes_per_week, workload_percent,
    agreed_weeks_num, agreed_weeks_den, hours_deduction_agreed, weekly_wage_cents,
    supplement_stated_in_contract, supplement_stated_on_every_payslip, reduction)
  SELECT n.id, $1, n.sort_order, n.employment_period_id, n.starts_on, n.ends_on, n.minutes_mon,
    n.minutes_tue, n.minutes_wed, n.minutes_thu, n.minutes_fri, n.minutes_sat, n.minutes_sun,
    n.reference_minutes_per_week, n.workload_percent, n.agreed_weeks_num, n.agreed_weeks_den,
    n.hours_deduction_agreed, n.weekly_wage_cents, n.supplement_stated_in_contract,
    n.supplement_stated_on_every_payslip, n.reduction::worktime_reduction
  FROM new_contracts n
  WHERE NOT EXISTS (
    SELECT 1 FROM worktime_statement_contract s
    WHERE s.worktime_statement_id = $1 AND s.sort_order = n.sort_order
      AND (s.employment_period_id, s.starts_on, s.ends_on, s.minutes_mon, s.minutes_tue,
           s.minutes_wed, s.minutes_thu, s.minutes_fri, s.minutes_sat, s.minutes_sun,
           s.reference_minutes_per_week, s.workload_percent, s.agreed_weeks_num, s.agreed_weeks_den,
           s.hours_deduction_agreed, s.weekly_wage_cents, s.supplement_stated_in_contract,
           s.supplement_stated_on_every_payslip, s.reduction)
      IS NOT DISTINCT FROM (n.employment_period_id, n.starts_on, n.ends_on, n.minutes_mon,
           n.minutes_tue, n.minutes_wed, n.minutes_thu, n.minutes_fri, n.minutes_sat, n.minutes_sun,
           n.reference_minutes_per_week, n.workload_percent, n.agreed_weeks_num, n.agreed_weeks_den,
           n.hours_deduction_agreed, n.weekly_wage_cents, n.supplement_stated_in_contract,
           n.supplement_stated_on_every_payslip, n.reduction::worktime_reduction))
  ON CONFLICT (worktime_statement_id, sort_order) DO UPDATE SET
    employment_period_id = EXCLUDED.employment_period_id, starts_on = EXCLUDED.starts_on,
    ends_on = EXCLUDED.ends_on, minutes_mon = EXCLUDED.minutes_mon,
    minutes_tue = EXCLUDED.minutes_tue, minutes_wed = EXCLUDED.minutes_wed,
    minutes_thu = EXCLUDED.minutes_thu, minutes_fri = EXCLUDED.minutes_fri,
    minutes_sat = EXCLUDED.minutes_sat, minutes_sun = EXCLUDED.minutes_sun,
    reference_minutes_per_week = EXCLUDED.reference_minutes_per_week,
    workload_percent = EXCLUDED.workload_percent, agreed_weeks_num = EXCLUDED.agreed_weeks_num,
    agreed_weeks_den = EXCLUDED.agreed_weeks_den,
    hours_deduction_agreed = EXCLUDED.hours_deduction_agreed,
    weekly_wage_cents = EXCLUDED.weekly_wage_cents,
    supplement_stated_in_contract = EXCLUDED.supplement_stated_in_contract,
    supplement_stated_on_every_payslip = EXCLUDED.supplement_stated_on_every_payslip,
    reduction = EXCLUDED.reduction
), new_agreements AS (
  SELECT * FROM jsonb_to_recordset($6::jsonb) AS r(id uuid, sort_order bigint,
    flextime_agreement_id uuid, starts_on date, ends_on date, period_months bigint,
    credit_cap_minutes bigint, debit_cap_minutes bigint, fictitious_minutes_mon bigint,
    fictitious_minutes_tue bigint, fictitious_minutes_wed bigint, fictitious_minutes_thu bigint,
    fictitious_minutes_fri bigint, fictitious_minutes_sat bigint, fictitious_minutes_sun bigint,
    frame_starts_minutes bigint, frame_ends_minutes bigint, whole_day_consumption boolean)
), gone_agreements AS (
  DELETE FROM worktime_statement_agreement t
  WHERE t.worktime_statement_id = $1
    AND NOT EXISTS (SELECT 1 FROM new_agreements n WHERE n.sort_order = t.sort_order)
)
INSERT INTO worktime_statement_agreement (id, worktime_statement_id, sort_order,
  flextime_agreement_id, starts_on, ends_on, period_months, credit_cap_minutes, debit_cap_minutes,
  fictitious_minutes_mon, fictitious_minutes_tue, fictitious_minutes_wed, fictitious_minutes_thu,
  fictitious_minutes_fri, fictitious_minutes_sat, fictitious_minutes_sun, frame_starts_minutes,
  frame_ends_minutes, whole_day_consumption)
SELECT n.id, $1, n.sort_order, n.flextime_agreement_id, n.starts_on, n.ends_on, n.period_months,
  n.credit_cap_minutes, n.debit_cap_minutes, n.fictitious_minutes_mon, n.fictitious_minutes_tue,
  n.fictitious_minutes_wed, n.fictitious_minutes_thu, n.fictitious_minutes_fri,
  n.fictitious_minutes_sat, n.fictitious_minutes_sun, n.frame_starts_minutes, n.frame_ends_minutes,
  n.whole_day_consumption
FROM new_agreements n
WHERE NOT EXISTS (
  SELECT 1 FROM worktime_statement_agreement s
  WHERE s.worktime_statement_id = $1 AND s.sort_order = n.sort_order
    AND (s.flextime_agreement_id, s.starts_on, s.ends_on, s.period_months, s.credit_cap_minutes,
         s.debit_cap_minutes, s.fictitious_minutes_mon, s.fictitious_minutes_tue,
         s.fictitious_minutes_wed, s.fictitious_minutes_thu, s.fictitious_minutes_fri,
         s.fictitious_minutes_sat, s.fictitious_minutes_sun, s.frame_starts_minutes,
         s.frame_ends_minutes, s.whole_day_consumption)
    IS NOT DISTINCT FROM (n.flextime_agreement_id, n.starts_on, n.ends_on, n.period_months,
         n.credit_cap_minutes, n.debit_cap_minutes, n.fictitious_minutes_mon,
         n.fictitious_minutes_tue, n.fictitious_minutes_wed, n.fictitious_minutes_thu,
         n.fictitious_minutes_fri, n.fictitious_minutes_sat, n.fictitious_minutes_sun,
         n.frame_starts_minutes, n.frame_ends_minutes, n.whole_day_consumption))
ON CONFLICT (worktime_statement_id, sort_order) DO UPDATE SET
  flextime_agreement_id = EXCLUDED.flextime_agreement_id, starts_on = EXCLUDED.starts_on,
  ends_on = EXCLUDED.ends_on, period_months = EXCLUDED.period_months,
  credit_cap_minutes = EXCLUDED.credit_cap_minutes, debit_cap_minutes = EXCLUDED.debit_cap_minutes,
  fictitious_minutes_mon = EXCLUDED.fictitious_minutes_mon,
  fictitious_minutes_tue = EXCLUDED.fictitious_minutes_tue,
  fictitious_minutes_wed = EXCLUDED.fictitious_minutes_wed,
  fictitious_minutes_thu = EXCLUDED.fictitious_minutes_thu,
  fictitious_minutes_fri = EXCLUDED.fictitious_minutes_fri,
  fictitious_minutes_sat = EXCLUDED.fictitious_minutes_sat,
  fictitious_minutes_sun = EXCLUDED.fictitious_minutes_sun,
  frame_starts_minutes = EXCLUDED.frame_starts_minutes,
  frame_ends_minutes = EXCLUDED.frame_ends_minutes,
  whole_day_consumption = EXCLUDED.whole_day_consumption;

-- name: InsertWorktimeStatementDays :exec
-- params: Rows jsonb

-- One row per element of the JSON array, keys named after the columns; a
-- missing key is null (column defaults do not apply).
INSERT INTO worktime_statement_day (
  id, worktime_statement_id, day, kind, target_minutes, recorded_minutes, absence_minutes,
  break_minutes, is_holiday, note, excluded_minutes, azg_violations)
SELECT
  r.id, r.worktime_statement_id, r.day, r.kind::day_kind, r.target_minutes, r.recorded_minutes,
  r.absence_minutes, r.break_minutes, r.is_holiday, r.note, r.excluded_minutes, r.azg_violations
FROM jsonb_to_recordset($1::jsonb) AS r(
  id uuid, worktime_statement_id uuid, day date, kind text, target_minutes bigint,
  recorded_minutes bigint, absence_minutes bigint, break_minutes bigint, is_holiday boolean,
  note text, excluded_minutes bigint, azg_violations text);

-- name: InsertWorktimeStatementDaySpans :exec
-- params: Rows jsonb

-- One row per element of the JSON array, keys named after the columns; a
-- missing key is null (column defaults do not apply).
INSERT INTO worktime_statement_day_span (
  id, worktime_statement_id, day, sort_order, start_time, end_time)
SELECT
  r.id, r.worktime_statement_id, r.day, r.sort_order, r.start_time, r.end_time
FROM jsonb_to_recordset($1::jsonb) AS r(
  id uuid, worktime_statement_id uuid, day date, sort_order bigint, start_time time, end_time
  time);

-- name: InsertWorktimeStatementAbsences :exec
-- params: Rows jsonb

-- One row per element of the JSON array, keys named after the columns; a
-- missing key is null (column defaults do not apply).
INSERT INTO worktime_statement_absence (
  id, worktime_statement_id, kind, treatment, minutes, days_num, days_den)
SELECT
  r.id, r.worktime_statement_id, r.kind::day_kind, r.treatment, r.minutes, r.days_num,
  r.days_den
FROM jsonb_to_recordset($1::jsonb) AS r(
  id uuid, worktime_statement_id uuid, kind text, treatment text, minutes bigint, days_num
  bigint, days_den bigint);

-- name: InsertWorktimeStatementContracts :exec
-- params: Rows jsonb

-- One row per element of the JSON array, keys named after the columns; a
-- missing key is null (column defaults do not apply).
INSERT INTO worktime_statement_contract (
  id, worktime_statement_id, sort_order, employment_period_id, starts_on, ends_on, minutes_mon,
  minutes_tue, minutes_wed, minutes_thu, minutes_fri, minutes_sat, minutes_sun,
  reference_minutes_per_week, workload_percent, agreed_weeks_num, agreed_weeks_den,
  hours_deduction_agreed, weekly_wage_cents, supplement_stated_in_contract,
  supplement_stated_on_every_payslip, reduction)
SELECT
  r.id, r.worktime_statement_id, r.sort_order, r.employment_period_id, r.starts_on, r.ends_on,
  r.minutes_mon, r.minutes_tue, r.minutes_wed, r.minutes_thu, r.minutes_fri, r.minutes_sat,
  r.minutes_sun, r.reference_minutes_per_week, r.workload_percent, r.agreed_weeks_num,
  r.agreed_weeks_den, r.hours_deduction_agreed, r.weekly_wage_cents,
  r.supplement_stated_in_contract, r.supplement_stated_on_every_payslip,
  r.reduction::worktime_reduction
FROM jsonb_to_recordset($1::jsonb) AS r(
  id uuid, worktime_statement_id uuid, sort_order bigint, employment_period_id uuid, starts_on
  date, ends_on date, minutes_mon bigint, minutes_tue bigint, minutes_wed bigint, minutes_thu
  bigint, minutes_fri bigint, minutes_sat bigint, minutes_sun bigint, reference_minutes_per_week
  bigint, workload_percent bigint, agreed_weeks_num bigint, agreed_weeks_den bigint,
  hours_deduction_agreed boolean, weekly_wage_cents bigint, supplement_stated_in_contract
  boolean, supplement_stated_on_every_payslip boolean, reduction text);

-- name: InsertWorktimeStatementAgreements :exec
-- params: Rows jsonb

-- One row per element of the JSON array, keys named after the columns; a
-- missing key is null (column defaults do not apply).
INSERT INTO worktime_statement_agreement (
  id, worktime_statement_id, sort_order, flextime_agreement_id, starts_on, ends_on,
  period_months, credit_cap_minutes, debit_cap_minutes, fictitious_minutes_mon,
  fictitious_minutes_tue, fictitious_minutes_wed, fictitious_minutes_thu,
  fictitious_minutes_fri, fictitious_minutes_sat, fictitious_minutes_sun, frame_starts_minutes,
  frame_ends_minutes, whole_day_consumption)
SELECT
  r.id, r.worktime_statement_id, r.sort_order, r.flextime_agreement_id, r.starts_on, r.ends_on,
  r.period_months, r.credit_cap_minutes, r.debit_cap_minutes, r.fictitious_minutes_mon,
  r.fictitious_minutes_tue, r.fictitious_minutes_wed, r.fictitious_minutes_thu,
  r.fictitious_minutes_fri, r.fictitious_minutes_sat, r.fictitious_minutes_sun,
  r.frame_starts_minutes, r.frame_ends_minutes, r.whole_day_consumption
FROM jsonb_to_recordset($1::jsonb) AS r(
  id uuid, worktime_statement_id uuid, sort_order bigint, flextime_agreement_id uuid, starts_on
  date, ends_on date, period_months bigint, credit_cap_minutes bigint, debit_cap_minutes bigint,
  fictitious_minutes_mon bigint, fictitious_minutes_tue bigint, fictitious_minutes_wed bigint,
  fictitious_minutes_thu bigint, fictitious_minutes_fri bigint, fictitious_minutes_sat bigint,
  fictitious_minutes_sun bigint, frame_starts_minutes bigint, frame_ends_minutes bigint,
  whole_day_consumption boolean);
