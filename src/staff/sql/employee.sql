-- Employees as the office keeps them: the optimistic version stamp, the
-- claims, the soft delete of the employee and its staff person, the list and
-- count, the references that refuse a deletion and the last-administrator
-- rules. The row model (employee_view) is the staff rows package's.

-- name: BumpEmployeeExpected :one
-- params: UpdatedAt timestamptz, UpdatedByID uuid?, ID uuid,
--   ExpectedUpdatedAt timestamptz
-- returns: ContactID uuid

-- Optimistic version check: only while the stored instant is exactly the one
-- the caller read.
UPDATE employee
SET updated_at = $1, updated_by_id = $2
WHERE id = $3 AND deleted_at IS NULL AND updated_at = $4
RETURNING contact_id;

-- name: UpdateEmployeeClaims :one
-- params: ID uuid, Claims claim_set, UpdatedAt timestamptz, UpdatedByID uuid
-- returns: ID uuid, Claims claim_set
UPDATE employee
SET claims = $2, updated_at = $3, updated_by_id = $4
WHERE id = $1 AND deleted_at IS NULL
RETURNING id, claims;

-- name: DeleteEmployee :exec
-- params: ID uuid, DeletedAt timestamptz?, UpdatedByID uuid?
UPDATE employee
SET deleted_at = $2, updated_at = $2, updated_by_id = $3
WHERE id = $1 AND deleted_at IS NULL;

-- name: DeleteStaffPerson :exec
-- params: ID uuid, DeletedAt timestamptz
UPDATE contact
SET deleted_at = $2, updated_at = $2
WHERE id = (SELECT contact_id FROM employee WHERE id = $1) AND deleted_at IS NULL;

-- name: CountOtherAdministrators :one
-- params: Claims claim_set, ID uuid
-- returns: Count bigint
SELECT count(*) FROM employee
WHERE deleted_at IS NULL AND claims @> $1::text[] AND id <> $2;

-- name: CountOtherActiveAdministrators :one
-- params: Claims claim_set, ID uuid
-- returns: Count bigint
SELECT count(*) FROM employee_view
WHERE deleted_at IS NULL AND is_active AND claims @> $1::text[] AND id <> $2;

-- name: LockAdministrators :exec

-- The office-wide lock of the last-administrator rules, held until the
-- transaction ends: a change that may take away an administrator counts the
-- others only after every such change before it has committed.
SELECT pg_advisory_xact_lock(7003, 0);

-- name: CountEmployees :one
-- returns: Count bigint
SELECT count(*) FROM employee WHERE deleted_at IS NULL;

-- name: ListEmployees :many
-- params: Limit integer, Offset integer
-- returns: EmployeeView
SELECT * FROM employee_view
WHERE deleted_at IS NULL
ORDER BY last_name, first_name NULLS LAST, id
LIMIT $1 OFFSET $2;

-- name: CountEmployeeReferences :one
-- params: ID uuid
-- returns: Count integer

-- Live references that refuse the employee's deletion.
SELECT (
    (SELECT count(*) FROM auth_identity WHERE employee_id = $1)
  + (SELECT count(*) FROM auth_refresh_token WHERE employee_id = $1)
  + (SELECT count(*) FROM auth_login_code WHERE employee_id = $1)
  + (SELECT count(*) FROM auth_invite WHERE created_by_id = $1)
  + (SELECT count(*) FROM auth_allowed_domain WHERE created_by_id = $1)
  + (SELECT count(*) FROM project WHERE manager_id = $1 AND deleted_at IS NULL)
  + (SELECT count(*) FROM time_day WHERE employee_id = $1 AND deleted_at IS NULL)
  + (SELECT count(*) FROM protocol WHERE employee_id = $1 AND deleted_at IS NULL)
)::integer;
