-- The read of the party directory the staff domain answers: the active
-- employees of a directory page. The page, its count, a party's kind and the
-- company and contact reads are the parties package's (parties/sql/party.sql).

-- name: ListEmployeesByIDs :many
-- params: Ids text[]
-- returns: EmployeeView
SELECT * FROM employee_view
WHERE id = ANY(canonical_uuids($1::text[])) AND deleted_at IS NULL AND is_active;
