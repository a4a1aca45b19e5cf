-- The reads of the party directory that other packages share: a party's
-- kind and sort key by id, and the active employees of a directory page.
-- Kinds are "company", "person" and "employee". The page, its count and the
-- company and contact reads are the parties package's (parties/sql/party.sql).

-- name: GetPartyKind :one
-- params: ID uuid
-- returns: Kind text, SortName text
-- An employee is found whether active or not, as long as it is not deleted.
SELECT 'company'::text,
  lower(btrim(coalesce(nullif(btrim(a.name), ''), a.legal_name, '')))
FROM company c
JOIN addressee a ON a.id = c.addressee_id
WHERE c.id = $1 AND c.deleted_at IS NULL
UNION ALL
SELECT 'person', lower(btrim(ct.last_name || ' ' || coalesce(ct.first_name, '')))
FROM contact ct
JOIN company co ON co.id = ct.company_id
WHERE ct.id = $1 AND ct.deleted_at IS NULL AND co.deleted_at IS NULL
UNION ALL
SELECT 'employee', lower(btrim(sp.last_name || ' ' || coalesce(sp.first_name, '')))
FROM employee e
JOIN contact sp ON sp.id = e.contact_id
WHERE e.id = $1 AND e.deleted_at IS NULL;

-- name: ListEmployeesByIDs :many
-- params: Ids text[]
-- returns: EmployeeView
SELECT * FROM employee_view
WHERE id::text = ANY($1::text[]) AND deleted_at IS NULL AND is_active;
