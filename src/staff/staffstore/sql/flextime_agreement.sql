-- Flextime agreements: reckoning period, carry caps, fictitious normal
-- working minutes per weekday and the daily frame of one employee over a span
-- of dates. Saving an employee with a list of agreements replaces all of them.

-- model: flextime_agreement
--   id uuid, employee_id uuid, starts_on date, ends_on date?,
--   period_months bigint, credit_cap_minutes bigint, debit_cap_minutes bigint,
--   fictitious_minutes_mon bigint, fictitious_minutes_tue bigint,
--   fictitious_minutes_wed bigint, fictitious_minutes_thu bigint,
--   fictitious_minutes_fri bigint, fictitious_minutes_sat bigint,
--   fictitious_minutes_sun bigint, frame_starts_minutes bigint,
--   frame_ends_minutes bigint, whole_day_consumption boolean,
--   created_at timestamptz, updated_at timestamptz, updated_by_id uuid?

-- name: ListFlextimeAgreementsByEmployee :many
-- params: EmployeeID uuid
-- returns: FlextimeAgreement
SELECT * FROM flextime_agreement
WHERE employee_id = $1
ORDER BY starts_on, id;
