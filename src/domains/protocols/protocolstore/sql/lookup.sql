-- The office-maintained lists as the request checks read them.

-- name: CountProtocolCategory :one
-- params: ID text
-- returns: Count bigint
SELECT count(*) FROM lookup_value WHERE id = $1 AND group_code = 'protocol_category' AND is_active;
