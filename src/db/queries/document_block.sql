-- Rich-text blocks: the read of one block by id, which the frame's access
-- checks use; the rest of the block statements are the document core's.

-- name: GetDocumentBlock :one
-- params: ID uuid
-- returns: ID uuid, DocumentID uuid?, Anchor text?, ItemID uuid?, SortOrder bigint, Block jsonb,
--   CreatedByID uuid?, CreatedAt timestamptz, UpdatedAt timestamptz, UpdatedByID uuid?
SELECT id, document_id, anchor, item_id, sort_order, block, created_by_id, created_at,
  updated_at, updated_by_id
FROM document_block WHERE id = $1;
