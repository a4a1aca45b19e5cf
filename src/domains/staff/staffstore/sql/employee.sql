-- Employees: the employee row (claims, rate, language, soft delete). Its
-- staff person, a contact row without a company that carries name, address,
-- contact details, note and photo, is written by the party store
-- (parties/partystore/sql/staff_person.sql). "Undeleted" means deleted_at is
-- null.
-- Whether an employee is active follows from the employment periods on the
-- database's current date; employee_view holds that expression, and the
-- statements here that need it read it from there. The view's row model is
-- the staff rows package's (staff/staffrows).

-- name: UpsertEmployee :one
-- params: ID uuid, ContactID uuid, Claims claim_set, HourlyRateCents bigint?,
--   CreatedAt timestamptz, UpdatedAt timestamptz, UpdatedByID uuid?
-- returns: ID uuid

-- An existing row keeps contact, creation instant and language; a deleted
-- one is left alone (no row).
INSERT INTO employee AS e (id, contact_id, claims, hourly_rate_cents, created_at, updated_at, updated_by_id)
VALUES ($1, $2, $3, $4, $5, $6, $7)
ON CONFLICT (id) DO UPDATE SET
  claims = EXCLUDED.claims,
  hourly_rate_cents = EXCLUDED.hourly_rate_cents,
  updated_at = EXCLUDED.updated_at,
  updated_by_id = EXCLUDED.updated_by_id
WHERE e.deleted_at IS NULL
RETURNING e.id;

-- The employee a first sign-in creates for its new staff person.
-- name: CreateAuthEmployee :one
-- params: ID uuid, ContactID uuid, Claims claim_set, CreatedAt timestamptz,
--   UpdatedAt timestamptz, UpdatedByID uuid?
-- returns: ID uuid, Claims claim_set
INSERT INTO employee (id, contact_id, claims, created_at, updated_at, updated_by_id)
VALUES ($1, $2, $3, $4, $5, $6)
RETURNING id, claims;

-- name: ExistsEmployee :one
-- params: ID uuid
-- returns: Count bigint
SELECT count(*) FROM employee WHERE id = $1 AND deleted_at IS NULL;

-- name: HoldEmployee :one
-- params: ID uuid
-- returns: ID uuid
-- The live employee under the share lock of a write that names it (a
-- recorded day's, a managed project's, a protocol's) or writes its rows (a
-- save), until that write ends: FOR KEY SHARE waits for no edit of the
-- employee but for its deletion (LockEmployee), and after one reads the row
-- as the deletion left it. No row for a deleted employee.
SELECT id FROM employee WHERE id = $1 AND deleted_at IS NULL FOR KEY SHARE;

-- name: LockEmployee :one
-- params: ID uuid
-- returns: ID uuid
-- The live employee locked by its deletion until the transaction ends,
-- before it counts what names the employee.
SELECT id FROM employee WHERE id = $1 AND deleted_at IS NULL FOR UPDATE;

-- name: GetEmployee :one
-- params: ID uuid
-- returns: EmployeeView
SELECT * FROM employee_view WHERE id = $1 AND deleted_at IS NULL;

-- name: GetEmployeeDisplayName :one
-- params: ID uuid
-- returns: DisplayName text
SELECT btrim(concat_ws(' ', ct.first_name, ct.last_name))
FROM employee e
JOIN contact ct ON ct.id = e.contact_id
WHERE e.id = $1 AND e.deleted_at IS NULL;

-- Employees as the office keeps them: the optimistic version stamp, the
-- claims, the soft delete of the employee and its staff person, the list and
-- count, the references that refuse a deletion and the last-administrator
-- rules.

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

-- Reference form, run by the tests only: the employees' total as the list
-- means it. The list counts through staffstore::CountEmployees
-- (staffstore.cc), the total the writes keep (tally::Count, kind
-- "employee"); a change of what the list counts is made there and here
-- alike.
-- name: CountEmployees :one
-- returns: Count bigint
SELECT count(*) FROM employee WHERE deleted_at IS NULL;

-- name: ListEmployees :many
-- plan: custom
-- params: Limit integer, Offset integer
-- returns: EmployeeView

-- The page's ids are picked over the staff persons' names in order (the
-- names' index, each contact's employee by its own index), and the view is
-- read for those ids only, on the employee's key (the view's joins hide it
-- from the planner otherwise). Planned per call, for the page asked for.
WITH page AS (
  SELECT e.id
  FROM contact ct
  JOIN employee e ON e.contact_id = ct.id
  WHERE e.deleted_at IS NULL
  ORDER BY ct.last_name, ct.first_name NULLS LAST, e.id
  LIMIT $1 OFFSET $2
)
SELECT * FROM employee_view
WHERE id = ANY (ARRAY(SELECT id FROM page))
ORDER BY last_name, first_name NULLS LAST, id;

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
