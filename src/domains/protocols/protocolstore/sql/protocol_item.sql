-- Protocol items, their entries on protocols and the entries' responsibles.

-- model: protocol_entry
--   id uuid, item_id uuid, protocol_id uuid, audience_id uuid?, created_at timestamptz,
--   updated_by_id uuid?

-- model: protocol_entry_responsible
--   id uuid, entry_id uuid, sort_order bigint, employee_id uuid?, company_id uuid?,
--   contact_id uuid?, mode text, due_date date?, all_partners boolean, name text,
--   updated_by_id uuid?

-- Number and rank, once given, never change; a null audience keeps the stored one.
-- name: UpsertProtocolItem :one
-- params: ID uuid, ProjectID uuid, OriginSeriesID uuid?, ItemNo text?, Rank numeric?,
--   Title text?, SectionRoleID text?, AudienceID uuid?, Status text, CompletedOn date?,
--   ClosedSequenceNo bigint?, CreatedAt timestamptz, UpdatedByID uuid?
-- returns: ProtocolItem
INSERT INTO protocol_item (id, project_id, origin_series_id, item_no, rank, title, section_role_id,
  audience_id, status, completed_on, closed_sequence_no, created_at, updated_at, updated_by_id)
VALUES ($1, $2, $3, $4, $5::numeric, $6, $7, $8, $9, $10, $11, $12, $12, $13)
ON CONFLICT (id) DO UPDATE SET
  item_no = coalesce(protocol_item.item_no, EXCLUDED.item_no),
  rank = coalesce(protocol_item.rank, EXCLUDED.rank),
  audience_id = coalesce(EXCLUDED.audience_id, protocol_item.audience_id),
  title = EXCLUDED.title,
  section_role_id = EXCLUDED.section_role_id,
  status = EXCLUDED.status,
  completed_on = EXCLUDED.completed_on,
  closed_sequence_no = EXCLUDED.closed_sequence_no,
  updated_at = EXCLUDED.updated_at,
  updated_by_id = EXCLUDED.updated_by_id
RETURNING *;

-- name: UpdateProtocolItem :one
-- params: ID uuid, Title text?, SectionRoleID text?, AudienceID uuid?, Status text,
--   CompletedOn date?, ClosedSequenceNo bigint?, UpdatedAt timestamptz, UpdatedByID uuid?
-- returns: ProtocolItem
UPDATE protocol_item SET
  title = $2, section_role_id = $3, audience_id = $4, status = $5, completed_on = $6,
  closed_sequence_no = $7, updated_at = $8, updated_by_id = $9
WHERE id = $1
RETURNING *;

-- name: HoldProtocolItem :one
-- params: ID uuid
-- returns: ID uuid
-- The item under the share lock of a protocol's write that names it (its
-- save, an agenda entry), taken before the write reads the item: the item's
-- deletion waits for the write, or the write for the deletion and then finds
-- no item. No row for a missing item.
SELECT id FROM protocol_item WHERE id = $1 FOR KEY SHARE;

-- name: DeleteProtocolItem :one
-- params: ID uuid
-- returns: ID uuid
DELETE FROM protocol_item WHERE id = $1 RETURNING id;

-- name: GetItemLastSequenceNo :one
-- params: ItemID uuid
-- returns: SequenceNo bigint
SELECT p.sequence_no
FROM protocol_entry e JOIN protocol p ON p.id = e.protocol_id
WHERE e.item_id = $1 AND p.deleted_at IS NULL
ORDER BY p.issue_date DESC NULLS LAST, p.sequence_no DESC, e.id DESC
LIMIT 1;

-- name: ListProtocolItemsOnProtocol :many
-- params: ProtocolID uuid
-- returns: ProtocolItem
SELECT i.* FROM protocol_item i
WHERE EXISTS (SELECT 1 FROM protocol_entry e WHERE e.item_id = i.id AND e.protocol_id = $1)
ORDER BY i.rank NULLS LAST, i.id;

-- name: GetProtocolEntryForItem :one
-- params: ProtocolID uuid, ItemID uuid
-- returns: ProtocolEntry
SELECT * FROM protocol_entry WHERE protocol_id = $1 AND item_id = $2;

-- name: InsertProtocolEntry :one
-- params: ID uuid, ItemID uuid, ProtocolID uuid, AudienceID uuid?, CreatedAt timestamptz,
--   UpdatedByID uuid?
-- returns: ProtocolEntry
INSERT INTO protocol_entry (id, item_id, protocol_id, audience_id, created_at, updated_by_id)
VALUES ($1, $2, $3, $4, $5, $6)
RETURNING *;

-- name: UpdateProtocolEntryAudience :one
-- params: ID uuid, AudienceID uuid?, UpdatedByID uuid?
-- returns: ProtocolEntry
UPDATE protocol_entry SET audience_id = $2, updated_by_id = $3 WHERE id = $1 RETURNING *;

-- name: DeleteProtocolEntry :exec
-- params: ID uuid
DELETE FROM protocol_entry WHERE id = $1;

-- name: DeleteProtocolEntries :exec
-- params: ProtocolID uuid
DELETE FROM protocol_entry WHERE protocol_id = $1;

-- The agenda of one protocol: its own entries with their items, in agenda
-- order; nothing when the protocol is deleted.
-- name: ListProtocolOwnEntries :many
-- params: ProtocolID uuid
-- returns: ID uuid, ItemID uuid, ItemNo text?, Title text?, Status text
SELECT e.id, e.item_id, i.item_no, i.title, i.status
FROM protocol_entry e
JOIN protocol_item i ON i.id = e.item_id
JOIN protocol p ON p.id = e.protocol_id AND p.deleted_at IS NULL
WHERE e.protocol_id = $1
ORDER BY i.rank NULLS LAST, i.id, e.id;

-- name: InsertProtocolEntryResponsible :one
-- params: ID uuid, EntryID uuid, SortOrder bigint, EmployeeID uuid?, CompanyID uuid?,
--   ContactID uuid?, Mode text, DueDate date?, AllPartners boolean, Name text, UpdatedByID uuid?
-- returns: ProtocolEntryResponsible
INSERT INTO protocol_entry_responsible (id, entry_id, sort_order, employee_id, company_id,
  contact_id, mode, due_date, all_partners, name, updated_by_id)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)
RETURNING *;

-- name: DeleteProtocolEntryResponsibles :exec
-- params: EntryID uuid
DELETE FROM protocol_entry_responsible WHERE entry_id = $1;
