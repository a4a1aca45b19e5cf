-- Protocol items: the item row as the item numbering and the protocols read
-- it (entries and responsibles: protocols/protocolstore/sql/protocol_item.sql).

-- model: protocol_item
--   id uuid, project_id uuid, origin_series_id uuid?, item_no text?, rank numeric?, title text?,
--   section_role_id text?, audience_id uuid?, status text, completed_on date?,
--   closed_sequence_no bigint?, created_at timestamptz, updated_at timestamptz,
--   updated_by_id uuid?

-- name: GetProtocolItem :one
-- params: ID uuid
-- returns: ProtocolItem
SELECT * FROM protocol_item WHERE id = $1;
