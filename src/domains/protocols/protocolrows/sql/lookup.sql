-- Entries of the office-maintained lists as the protocol items and their
-- numbers read them: a section's trade or role and a series' category.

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
