-- Office-maintained lists (trades and roles, activities, project statuses,
-- protocol categories): lookup_group holds the lists, lookup_value their
-- entries. The lists are written by the organisation package; these reads
-- serve the packages below it.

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
