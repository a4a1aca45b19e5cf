-- Office-maintained lists (trades and roles, activities, project statuses,
-- protocol categories): lookup_group holds the lists, lookup_value their
-- entries. A list is replaced as a whole inside one transaction.

-- name: EnsureLookupGroup :exec
-- params: Code text, Name text
INSERT INTO lookup_group AS g (code, name)
VALUES ($1, $2)
ON CONFLICT (code) DO UPDATE SET name = g.name;

-- name: GetLookupGroup :one
-- params: Code text
-- returns: Code text, Name text
SELECT code, name FROM lookup_group WHERE code = $1;

-- name: UpsertLookupValue :one
-- params: ID text, GroupCode text, Name text, SortOrder bigint, Code text?,
--   IsOpen boolean
-- returns: ID text

-- An id that belongs to another list is left alone and gives no row.
INSERT INTO lookup_value AS v (id, group_code, code, name, sort_order, is_open)
VALUES ($1, $2, $5, $3, $4, $6)
ON CONFLICT (id) DO UPDATE SET
  name = EXCLUDED.name,
  sort_order = EXCLUDED.sort_order,
  code = EXCLUDED.code,
  is_open = EXCLUDED.is_open
WHERE v.group_code = EXCLUDED.group_code
RETURNING v.id;

-- name: DeleteLookupValue :exec
-- params: ID text, GroupCode text
DELETE FROM lookup_value WHERE id = $1 AND group_code = $2;

-- name: CountTrade :one
-- params: ID text
-- returns: Count bigint
SELECT count(*) FROM lookup_value WHERE id = $1 AND group_code = 'trade' AND is_active;

-- name: ListLookupValues :many
-- params: GroupCode text
-- returns: ID text, Code text?, Name text, SortOrder bigint
SELECT id, code, name, sort_order
FROM lookup_value
WHERE group_code = $1
ORDER BY sort_order, id;

-- name: ListLookupCategories :many
-- params: GroupCode text
-- returns: ID text, Code text?, Name text, SortOrder bigint
SELECT id, code, name, sort_order
FROM lookup_value
WHERE group_code = $1
ORDER BY sort_order, id;

-- name: ListTrades :many
-- returns: ID text, Code text?, Name text, SortOrder bigint
SELECT id, code, name, sort_order
FROM lookup_value
WHERE group_code = 'trade'
ORDER BY sort_order, id;

-- name: ListProjectStatuses :many
-- returns: ID text, Name text, SortOrder bigint, IsOpen boolean
SELECT id, name, sort_order, is_open
FROM lookup_value
WHERE group_code = 'project_status'
ORDER BY sort_order, id;

-- name: CountLookupValue :one
-- params: ID text
-- returns: Count bigint
SELECT count(*) FROM lookup_value WHERE id = $1;

-- name: ListActivities :many
-- returns: ID text, Name text, SortOrder bigint
SELECT id, name, sort_order
FROM lookup_value
WHERE group_code = 'activity'
ORDER BY sort_order, id;

-- name: ListProtocolCategories :many
-- returns: ID text, Code text?, Name text, SortOrder bigint
SELECT id, code, name, sort_order
FROM lookup_value
WHERE group_code = 'protocol_category'
ORDER BY sort_order, id;
