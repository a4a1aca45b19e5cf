-- Whether the protocol item an item body names exists.

-- name: ExistsProtocolItem :one
-- params: ID uuid
-- returns: Count bigint
SELECT count(*) FROM protocol_item WHERE id = $1;
