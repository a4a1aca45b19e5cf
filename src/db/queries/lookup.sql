-- Office-maintained lists (trades and roles, activities, project statuses,
-- protocol categories): lookup_group holds the lists, lookup_value their
-- entries. The lists are written by the organisation package; these reads
-- serve the packages below it.

-- name: GetLookupValue :one
-- params: ID text
-- returns: ID text, GroupCode text, Code text, Name text, SortOrder bigint
SELECT id, group_code, coalesce(code, ''), name, sort_order
FROM lookup_value
WHERE id = $1;

-- name: GetProtocolCategory :one
-- params: ID text
-- returns: ID text, Code text, Name text, SortOrder bigint
SELECT id, coalesce(code, ''), name, sort_order
FROM lookup_value
WHERE id = $1 AND group_code = 'protocol_category';
