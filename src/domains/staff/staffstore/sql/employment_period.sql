-- Employment periods: an employee's contract terms with the weekly work
-- pattern, the further weeks of its cycle and its individually recorded days.
-- Saving an employee with a list of periods replaces all of them: delete the
-- employee's periods (cycle weeks and recorded days go with them), then insert
-- the new ones.

-- model: employment_period
--   id uuid, employee_id uuid, starts_on date, ends_on date?,
--   minutes_mon bigint, minutes_tue bigint, minutes_wed bigint,
--   minutes_thu bigint, minutes_fri bigint, minutes_sat bigint,
--   minutes_sun bigint, reference_minutes_per_week bigint,
--   agreed_weeks_num bigint?, agreed_weeks_den bigint?,
--   hours_deduction_agreed boolean, weekly_wage_cents bigint?,
--   supplement_stated_in_contract boolean?,
--   supplement_stated_on_every_payslip boolean?, reduction text,
--   workload_percent bigint, created_at timestamptz, updated_at timestamptz,
--   updated_by_id uuid?

-- model: employment_period_cycle_week
--   id uuid, employment_period_id uuid, sort_order bigint, minutes_mon bigint,
--   minutes_tue bigint, minutes_wed bigint, minutes_thu bigint,
--   minutes_fri bigint, minutes_sat bigint, minutes_sun bigint

-- model: employment_period_recorded_day
--   id uuid, employment_period_id uuid, day date, minutes bigint

-- name: InsertEmploymentPeriod :one
-- params: id uuid, employee_id uuid, starts_on date, ends_on date?,
--   minutes_mon bigint, minutes_tue bigint, minutes_wed bigint,
--   minutes_thu bigint, minutes_fri bigint, minutes_sat bigint,
--   minutes_sun bigint, reference_minutes_per_week bigint,
--   agreed_weeks_num bigint?, agreed_weeks_den bigint?,
--   hours_deduction_agreed boolean, weekly_wage_cents bigint?,
--   supplement_stated_in_contract boolean?,
--   supplement_stated_on_every_payslip boolean?, reduction text,
--   workload_percent bigint, created_at timestamptz, updated_at timestamptz,
--   updated_by_id uuid?
-- returns: ID uuid
INSERT INTO employment_period (
  id, employee_id, starts_on, ends_on, minutes_mon, minutes_tue, minutes_wed,
  minutes_thu, minutes_fri, minutes_sat, minutes_sun, reference_minutes_per_week,
  agreed_weeks_num, agreed_weeks_den, hours_deduction_agreed, weekly_wage_cents,
  supplement_stated_in_contract, supplement_stated_on_every_payslip, reduction,
  workload_percent, created_at, updated_at, updated_by_id)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16,
        $17, $18, $19, $20, $21, $22, $23)
RETURNING id;

-- name: ListEmploymentPeriodsByEmployee :many
-- params: EmployeeID uuid
-- returns: EmploymentPeriod
SELECT * FROM employment_period
WHERE employee_id = $1
ORDER BY starts_on, id;

-- The reads for many employees take canonical lower-case ids as text; they
-- compare them as uuids (canonical_uuids drops any other text), so the
-- employee's index finds the rows.

-- name: ListEmploymentPeriodsByEmployees :many
-- params: EmployeeIds text[]
-- returns: EmploymentPeriod
SELECT * FROM employment_period
WHERE employee_id = ANY (canonical_uuids($1::text[]))
ORDER BY employee_id, starts_on, id;

-- name: ListEmploymentPeriodCycleWeeksByEmployees :many
-- params: EmployeeIds text[]
-- returns: EmploymentPeriodCycleWeek
SELECT w.* FROM employment_period_cycle_week w
JOIN employment_period p ON p.id = w.employment_period_id
WHERE p.employee_id = ANY (canonical_uuids($1::text[]))
ORDER BY w.employment_period_id, w.sort_order;

-- name: ListEmploymentPeriodRecordedDaysByEmployees :many
-- params: EmployeeIds text[]
-- returns: EmploymentPeriodRecordedDay
SELECT r.* FROM employment_period_recorded_day r
JOIN employment_period p ON p.id = r.employment_period_id
WHERE p.employee_id = ANY (canonical_uuids($1::text[]))
ORDER BY r.employment_period_id, r.day;

-- Employment periods as saving an employee writes them: a list of periods
-- replaces all of them, so the employee's periods are deleted (cycle weeks
-- and recorded days go with them) and the new ones inserted.

-- name: InsertEmploymentPeriodCycleWeek :exec
-- params: id uuid, employment_period_id uuid, sort_order bigint,
--   minutes_mon bigint, minutes_tue bigint, minutes_wed bigint,
--   minutes_thu bigint, minutes_fri bigint, minutes_sat bigint,
--   minutes_sun bigint
INSERT INTO employment_period_cycle_week (
  id, employment_period_id, sort_order, minutes_mon, minutes_tue, minutes_wed,
  minutes_thu, minutes_fri, minutes_sat, minutes_sun)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10);

-- name: InsertEmploymentPeriodRecordedDay :exec
-- params: id uuid, employment_period_id uuid, day date, minutes bigint
INSERT INTO employment_period_recorded_day (id, employment_period_id, day, minutes)
VALUES ($1, $2, $3, $4);

-- name: DeleteEmploymentPeriodsByEmployee :exec
-- params: EmployeeID uuid
DELETE FROM employment_period WHERE employee_id = $1;
