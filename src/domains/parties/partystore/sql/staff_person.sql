-- The contact row of an employee's staff person as the firm's own people
-- write it: completed from the identity broker at sign-in.

-- name: FillAuthEmployeeProfile :exec
-- params: AuthFirstName text?, AuthLastName text?, AuthContactDetailsID uuid?,
--   UpdatedAt timestamptz, EmployeeID uuid

-- Completes the staff person from the identity broker without overwriting
-- what the office entered; the instant is stamped in every case.
UPDATE contact c SET
  first_name = CASE WHEN coalesce(c.first_name, '') = '' AND $1::text IS NOT NULL THEN $1::text ELSE c.first_name END,
  last_name = CASE WHEN coalesce(c.last_name, '') = '' AND $2::text IS NOT NULL THEN $2::text ELSE c.last_name END,
  contact_details_id = coalesce(c.contact_details_id, $3),
  updated_at = $4
FROM employee e
WHERE e.id = $5 AND e.deleted_at IS NULL AND c.id = e.contact_id;
