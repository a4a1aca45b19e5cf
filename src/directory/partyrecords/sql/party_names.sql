-- What other packages read of companies and contacts through the party
-- records: display names and the details of a recipient contact. Only
-- live rows are read.

-- name: GetCompanyDisplayName :one
-- params: ID uuid
-- returns: Name text?
SELECT a.name
FROM company c
JOIN addressee a ON a.id = c.addressee_id
WHERE c.id = $1 AND c.deleted_at IS NULL;

-- name: GetContactDisplayName :one
-- params: ID uuid
-- returns: Name text

-- First and last name joined by one blank; works for staff persons too.
SELECT btrim(concat_ws(' ', nullif(btrim(first_name), ''), nullif(btrim(last_name), '')))
FROM contact
WHERE id = $1 AND deleted_at IS NULL;

-- name: GetRecipientContact :one
-- params: ID uuid
-- returns: ID uuid, CompanyID uuid?, Title text?, FirstName text?, LastName text
-- A live contact whatever became of its company, also one without company
-- (GetContact hides both), so that an invoice recipient can be told apart
-- from a missing one.
SELECT id, company_id, title, first_name, last_name FROM contact WHERE id = $1 AND deleted_at IS NULL;
