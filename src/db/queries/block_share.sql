-- Share links through which an outside reader opens the body of one item:
-- the block a link is for, as the access gate of the link operations reads
-- it too (the links' own statements: protocols/sql/block_share.sql).

-- name: GetDocumentBlockShareBlockID :one
-- params: ID uuid
-- returns: BlockID uuid
SELECT block_id FROM document_block_share WHERE id = $1;
