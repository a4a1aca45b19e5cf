-- The read-only CardDAV address book as devices see it. The change reads
-- return deleted rows too; readers report them as removed. Contacts without a
-- company are the staff persons of employees and reach devices only as
-- employees. The change reads order ids as text, in byte order.

-- name: CardDAVCollectionState :one
-- returns: MaxUpdatedAt timestamptz, RowCount bigint
-- Every row that can appear as a card or a removal, deleted ones too; the
-- Unix epoch and 0 when there is none.
SELECT coalesce(max(updated_at), 'epoch'::timestamptz), count(*)
FROM (
  SELECT updated_at FROM company
  UNION ALL
  SELECT updated_at FROM contact WHERE company_id IS NOT NULL
  UNION ALL
  SELECT updated_at FROM employee
) cards;

-- name: ListCardDAVCompanyChanges :many
-- params: Since timestamptz
-- returns: CompanyView
SELECT * FROM company_view WHERE updated_at > $1
ORDER BY updated_at, id::text COLLATE "C";

-- name: ListCardDAVContactChanges :many
-- params: Since timestamptz
-- returns: ContactView
SELECT * FROM contact_view WHERE updated_at > $1
ORDER BY updated_at, id::text COLLATE "C";

-- name: ListCardDAVEmployeeChanges :many
-- params: Since timestamptz
-- returns: EmployeeCardView
SELECT * FROM employee_card_view WHERE updated_at > $1
ORDER BY updated_at, id::text COLLATE "C";

-- name: ListCardDAVCompanies :many
-- returns: CompanyView
SELECT * FROM company_view WHERE deleted_at IS NULL ORDER BY id;

-- name: ListCardDAVContacts :many
-- returns: ContactView
SELECT * FROM contact_view
WHERE deleted_at IS NULL AND company_deleted_at IS NULL
ORDER BY id;

-- name: ListCardDAVEmployees :many
-- returns: EmployeeCardView
SELECT * FROM employee_card_view WHERE deleted_at IS NULL AND is_active ORDER BY id;

-- name: GetCardDAVCompany :one
-- params: ID uuid
-- returns: CompanyView
SELECT * FROM company_view WHERE id = $1;

-- name: GetCardDAVContact :one
-- params: ID uuid
-- returns: ContactView
SELECT * FROM contact_view WHERE id = $1;

-- name: GetCardDAVEmployee :one
-- params: ID uuid
-- returns: EmployeeCardView
SELECT * FROM employee_card_view WHERE id = $1;
