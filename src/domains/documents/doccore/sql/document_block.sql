-- Rich-text blocks: one block by id, the ordered blocks of a document's
-- anchors and the one body block of a protocol item.

-- name: InsertDocumentBlock :one
-- params: ID uuid, DocumentID uuid?, Anchor text?, ItemID uuid?, SortOrder bigint, Block jsonb,
--   CreatedByID uuid?, CreatedAt timestamptz
-- returns: ID uuid, DocumentID uuid?, Anchor text?, ItemID uuid?, SortOrder bigint,
--   CreatedByID uuid?, CreatedAt timestamptz, UpdatedAt timestamptz
INSERT INTO document_block (id, document_id, anchor, item_id, sort_order, block, created_by_id,
  created_at, updated_at, updated_by_id)
VALUES ($1, $2, $3, $4, $5, $6::jsonb, $7, $8, $8, $7)
RETURNING id, document_id, anchor, item_id, sort_order, created_by_id, created_at, updated_at;

-- Appends behind the largest position of the anchor (0 for the first block).
-- name: AppendDocumentBlock :one
-- params: ID uuid, DocumentID uuid?, Anchor text?, Block jsonb, CreatedByID uuid?,
--   CreatedAt timestamptz
-- returns: ID uuid, DocumentID uuid?, Anchor text?, ItemID uuid?, SortOrder bigint,
--   CreatedByID uuid?, CreatedAt timestamptz, UpdatedAt timestamptz
INSERT INTO document_block (id, document_id, anchor, item_id, sort_order, block, created_by_id,
  created_at, updated_at, updated_by_id)
SELECT $1, $2, $3, NULL, coalesce(max(b.sort_order) + 1, 0), $4::jsonb, $5, $6, $6, $5
FROM document_block b
WHERE b.document_id = $2 AND b.anchor = $3
RETURNING id, document_id, anchor, item_id, sort_order, created_by_id, created_at, updated_at;

-- The item's one body block, inserted when missing; an existing body wins.
-- name: EnsureItemBlock :one
-- params: ID uuid, ItemID uuid?, Block jsonb, CreatedByID uuid?, CreatedAt timestamptz
-- returns: ID uuid, DocumentID uuid?, Anchor text?, ItemID uuid?, SortOrder bigint, Block jsonb,
--   CreatedByID uuid?, CreatedAt timestamptz, UpdatedAt timestamptz, UpdatedByID uuid?
INSERT INTO document_block (id, item_id, sort_order, block, created_by_id, created_at, updated_at,
  updated_by_id)
VALUES ($1, $2, 0, $3::jsonb, $4, $5, $5, $4)
ON CONFLICT (item_id) WHERE item_id IS NOT NULL DO UPDATE SET item_id = document_block.item_id
RETURNING id, document_id, anchor, item_id, sort_order, block, created_by_id, created_at,
  updated_at, updated_by_id;

-- name: GetItemBlock :one
-- params: ItemID uuid?
-- returns: ID uuid, DocumentID uuid?, Anchor text?, ItemID uuid?, SortOrder bigint, Block jsonb,
--   CreatedByID uuid?, CreatedAt timestamptz, UpdatedAt timestamptz, UpdatedByID uuid?
SELECT id, document_id, anchor, item_id, sort_order, block, created_by_id, created_at,
  updated_at, updated_by_id
FROM document_block WHERE item_id = $1;

-- name: GetDocumentBlockItemID :one
-- params: ID uuid
-- returns: ItemID uuid?
SELECT item_id FROM document_block WHERE id = $1;

-- name: GetDocumentBlockOwnerStatus :one
-- params: ID uuid
-- returns: ItemID uuid?, DocumentStatus text?
SELECT b.item_id, o.status
FROM document_block b
LEFT JOIN document_owner o ON o.document_id = b.document_id AND o.deleted_at IS NULL
WHERE b.id = $1;

-- name: GetDocumentBlockProjectionState :one
-- params: ID uuid
-- returns: Block jsonb, YjsStateMissing boolean
SELECT block, yjs_state IS NULL FROM document_block WHERE id = $1;

-- name: ListDocumentBlocksByAnchor :many
-- params: DocumentID uuid?, Anchor text?
-- returns: ID uuid, DocumentID uuid?, Anchor text?, ItemID uuid?, SortOrder bigint, Block jsonb,
--   CreatedByID uuid?, CreatedAt timestamptz, UpdatedAt timestamptz, UpdatedByID uuid?
SELECT id, document_id, anchor, item_id, sort_order, block, created_by_id, created_at,
  updated_at, updated_by_id
FROM document_block WHERE document_id = $1 AND anchor = $2
ORDER BY sort_order, id;

-- name: ListDocumentBlocksByDocument :many
-- params: DocumentID uuid?
-- returns: ID uuid, DocumentID uuid?, Anchor text?, ItemID uuid?, SortOrder bigint, Block jsonb,
--   CreatedByID uuid?, CreatedAt timestamptz, UpdatedAt timestamptz, UpdatedByID uuid?
SELECT id, document_id, anchor, item_id, sort_order, block, created_by_id, created_at,
  updated_at, updated_by_id
FROM document_block WHERE document_id = $1
ORDER BY anchor, sort_order, id;

-- name: ListDocumentBlockIDsForItem :many
-- params: ItemID uuid?
-- returns: ID uuid
SELECT id FROM document_block WHERE item_id = $1;

-- Only canonical ids are taken (what id::text gives), compared as uuid so the
-- index on item_id serves; the IS NOT NULL lets it serve a generic plan too.
-- name: ListItemBlocksForItems :many
-- params: ItemIds text[]
-- returns: ID uuid, DocumentID uuid?, Anchor text?, ItemID uuid?, SortOrder bigint, Block jsonb,
--   CreatedByID uuid?, CreatedAt timestamptz, UpdatedAt timestamptz
SELECT id, document_id, anchor, item_id, sort_order, block, created_by_id, created_at,
  updated_at
FROM document_block
WHERE item_id IS NOT NULL
  AND item_id = ANY (ARRAY(SELECT x::uuid FROM unnest($1::text[]) x
                           WHERE x ~ '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'))
ORDER BY item_id;

-- name: ListProtocolItemBlocks :many
-- params: ProtocolID uuid
-- returns: ID uuid, DocumentID uuid?, Anchor text?, ItemID uuid?, SortOrder bigint, Block jsonb,
--   CreatedByID uuid?, CreatedAt timestamptz, UpdatedAt timestamptz
SELECT b.id, b.document_id, b.anchor, b.item_id, b.sort_order, b.block, b.created_by_id,
  b.created_at, b.updated_at
FROM document_block b
JOIN protocol_entry e ON e.item_id = b.item_id AND e.protocol_id = $1
ORDER BY b.item_id;

-- name: ReorderDocumentBlock :exec
-- params: ID uuid, SortOrder bigint, UpdatedAt timestamptz, UpdatedByID uuid?
UPDATE document_block SET sort_order = $2, updated_at = $3, updated_by_id = $4 WHERE id = $1;

-- Replacing the body from outside the editor drops the collaborative state, so
-- the next editing room is seeded from the stored block.
-- name: SetDocumentBlockBody :exec
-- params: ID uuid, Block jsonb, UpdatedAt timestamptz, UpdatedByID uuid?
UPDATE document_block SET block = $2::jsonb, yjs_state = NULL, updated_at = $3, updated_by_id = $4
WHERE id = $1;

-- name: SetDocumentBlockProjection :execrows
-- params: ID uuid, Block jsonb, UpdatedAt timestamptz, UpdatedByID uuid?
UPDATE document_block SET block = $2::jsonb, updated_at = $3, updated_by_id = $4 WHERE id = $1;

-- name: DeleteDocumentBlock :exec
-- params: ID uuid
DELETE FROM document_block WHERE id = $1;

-- name: GetDocumentBlock :one
-- params: ID uuid
-- returns: ID uuid, DocumentID uuid?, Anchor text?, ItemID uuid?, SortOrder bigint, Block jsonb,
--   CreatedByID uuid?, CreatedAt timestamptz, UpdatedAt timestamptz, UpdatedByID uuid?
SELECT id, document_id, anchor, item_id, sort_order, block, created_by_id, created_at,
  updated_at, updated_by_id
FROM document_block WHERE id = $1;

-- name: SeedDocumentBlockYjsState :exec
-- params: ID uuid, YjsState bytea

-- The first state of the block's editing room; a state already stored stays.
UPDATE document_block SET yjs_state = $2
WHERE id = $1 AND (yjs_state IS NULL OR yjs_state = ''::bytea);

-- name: SetDocumentBlockYjsState :exec
-- params: ID uuid, YjsState bytea, UpdatedAt timestamptz
UPDATE document_block SET yjs_state = $2, updated_at = $3 WHERE id = $1;
