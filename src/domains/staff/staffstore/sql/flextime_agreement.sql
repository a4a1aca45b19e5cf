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

-- Flextime agreements as saving and listing employees use them: a list of
-- agreements replaces all of them.

-- name: InsertFlextimeAgreement :one
-- params: id uuid, employee_id uuid, starts_on date, ends_on date?,
--   period_months bigint, credit_cap_minutes bigint, debit_cap_minutes bigint,
--   fictitious_minutes_mon bigint, fictitious_minutes_tue bigint,
--   fictitious_minutes_wed bigint, fictitious_minutes_thu bigint,
--   fictitious_minutes_fri bigint, fictitious_minutes_sat bigint,
--   fictitious_minutes_sun bigint, frame_starts_minutes bigint,
--   frame_ends_minutes bigint, whole_day_consumption boolean,
--   created_at timestamptz, updated_at timestamptz, updated_by_id uuid?
-- returns: ID uuid
INSERT INTO flextime_agreement (
  id, employee_id, starts_on, ends_on, period_months, credit_cap_minutes,
  debit_cap_minutes, fictitious_minutes_mon, fictitious_minutes_tue,
  fictitious_minutes_wed, fictitious_minutes_thu, fictitious_minutes_fri,
  fictitious_minutes_sat, fictitious_minutes_sun, frame_starts_minutes,
  frame_ends_minutes, whole_day_consumption, created_at, updated_at, updated_by_id)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16,
        $17, $18, $19, $20)
RETURNING id;

-- name: DeleteFlextimeAgreementsByEmployee :exec
-- params: EmployeeID uuid
DELETE FROM flextime_agreement WHERE employee_id = $1;

-- name: ListFlextimeAgreementsByEmployees :many
-- params: EmployeeIds text[]
-- returns: FlextimeAgreement
SELECT * FROM flextime_agreement
WHERE employee_id = ANY (canonical_uuids($1::text[]))
ORDER BY employee_id, starts_on, id;
