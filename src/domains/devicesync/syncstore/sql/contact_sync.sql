-- The contact-sync feed: pages of changes after a stream position. Deleted
-- rows come too; readers report them as removed. Contacts without a company
-- are the staff persons of employees and reach devices only as employees.
--
-- Ids are compared and ordered as text, in byte order, so a position
-- (updated_at, id) orders the stream totally.

-- name: SyncListCompanies :many
-- params: SinceUpdatedAt timestamptz, SinceID text, PageLimit integer
-- returns: CompanyView
SELECT * FROM company_view
WHERE updated_at > $1 OR (updated_at = $1 AND id::text COLLATE "C" > $2)
ORDER BY updated_at, id::text COLLATE "C"
LIMIT $3;

-- name: SyncListContacts :many
-- params: SinceUpdatedAt timestamptz, SinceID text, PageLimit integer
-- returns: ContactView
SELECT * FROM contact_view
WHERE updated_at > $1 OR (updated_at = $1 AND id::text COLLATE "C" > $2)
ORDER BY updated_at, id::text COLLATE "C"
LIMIT $3;

-- name: SyncListEmployees :many
-- params: SinceUpdatedAt timestamptz, SinceID text, PageLimit integer
-- returns: EmployeeCardView
SELECT * FROM employee_card_view
WHERE updated_at > $1 OR (updated_at = $1 AND id::text COLLATE "C" > $2)
ORDER BY updated_at, id::text COLLATE "C"
LIMIT $3;
