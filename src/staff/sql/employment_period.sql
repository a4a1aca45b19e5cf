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
