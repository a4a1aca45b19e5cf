-- Employees as sign-in sees them: the claims and state a token is checked
-- against, and the administrators the first sign-up and development mode
-- look for. The employee a new identity creates and completes is written by
-- the staff records' owners through the admission staffing (staffing.h).

-- name: CountAdministrators :one
-- params: Claims claim_set
-- returns: Count bigint
SELECT count(*) FROM employee WHERE deleted_at IS NULL AND claims @> $1::text[];

-- name: GetDevEmployeeID :one
-- params: Claims claim_set
-- returns: ID uuid

-- The employee that stands in for the absent login in development mode:
-- holders of the claims first, then the oldest (by created_at, then id),
-- among the live ones active today (as employee_view has them; every
-- employee has its contact). Instead of a sort of all employees: the few
-- holders from the claims' index, and the first active one in the order of
-- the live employees' index. The holders are gathered apart so that no plan
-- walks that order looking for them.
WITH holder AS MATERIALIZED (
  SELECT e.id, e.created_at FROM employee e
  WHERE e.deleted_at IS NULL AND e.claims @> $1::text[]
)
SELECT id FROM (
  (SELECT h.id, 0 AS rank FROM holder h
   WHERE EXISTS (
     SELECT 1 FROM employment_period ep
     WHERE ep.employee_id = h.id
       AND ep.starts_on <= current_date
       AND (ep.ends_on IS NULL OR ep.ends_on >= current_date))
   ORDER BY h.created_at, h.id
   LIMIT 1)
  UNION ALL
  (SELECT e.id, 1 AS rank FROM employee e
   WHERE e.deleted_at IS NULL
     AND EXISTS (
       SELECT 1 FROM employment_period ep
       WHERE ep.employee_id = e.id
         AND ep.starts_on <= current_date
         AND (ep.ends_on IS NULL OR ep.ends_on >= current_date))
   ORDER BY e.created_at, e.id
   LIMIT 1)
) probe
ORDER BY rank
LIMIT 1;

-- name: GetEmployeeAuthByID :one
-- params: ID uuid
-- returns: ID uuid, Claims claim_set, UiLanguage text?, IsActive boolean,
--   DeletedAt timestamptz?, Email text?

-- Deleted employees too: sign-in refuses them itself.
SELECT ev.id, ev.claims, e.ui_language, ev.is_active, ev.deleted_at, ev.email
FROM employee_view ev
JOIN employee e ON e.id = ev.id
WHERE ev.id = $1;

-- name: HoldSignInEmployee :one
-- params: ID uuid
-- returns: ID uuid
-- The live employee a new identity is linked to, under the share lock of
-- that link until admission ends: the employee's deletion, which locks the
-- employee before it counts its identities, waits for the link and then
-- counts it, or the link finds the employee gone. No row for a deleted
-- employee.
SELECT id FROM employee WHERE id = $1 AND deleted_at IS NULL FOR KEY SHARE;

-- name: GetEmployeeByIdentity :one
-- params: Issuer text, Subject text
-- returns: ID uuid, Claims claim_set, IsActive boolean, DeletedAt timestamptz?,
--   ContactDetailsID uuid?
SELECT ev.id, ev.claims, ev.is_active, ev.deleted_at, ev.contact_details_id
FROM auth_identity ai
JOIN employee_view ev ON ev.id = ai.employee_id
WHERE ai.issuer = $1 AND ai.subject = $2;

-- name: GetUnclaimedEmployeeByEmail :one
-- params: Email text
-- returns: ID uuid, Claims claim_set, IsActive boolean, DeletedAt timestamptz?,
--   ContactDetailsID uuid?

-- The single employee without a sign-in identity whose e-mail matches after
-- trimming and lower-casing (the expression of contact_details_email_idx);
-- none when two or more match.
WITH matched AS (
  SELECT ev.id, ev.claims, ev.is_active, ev.deleted_at, ev.contact_details_id
  FROM employee_view ev
  WHERE lower(btrim(ev.email)) = lower(btrim($1))
    AND NOT EXISTS (SELECT 1 FROM auth_identity ai WHERE ai.employee_id = ev.id)
)
SELECT id, claims, is_active, deleted_at, contact_details_id
FROM matched
WHERE (SELECT count(*) FROM matched) = 1;
