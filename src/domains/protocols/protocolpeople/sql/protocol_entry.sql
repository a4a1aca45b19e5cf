-- What decides who sees a protocol entry: its audience and its item's.

-- name: GetProtocolEntryVisibility :one
-- params: ID uuid
-- returns: ID uuid, ItemID uuid, ProjectID uuid, EntryAudienceID uuid?, ItemAudienceID uuid?
SELECT e.id, e.item_id, i.project_id, e.audience_id, i.audience_id
FROM protocol_entry e JOIN protocol_item i ON i.id = e.item_id
WHERE e.id = $1;
