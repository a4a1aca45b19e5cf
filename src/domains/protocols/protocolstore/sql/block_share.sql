-- Share links through which an outside reader opens the body of one item,
-- and the block a link is for, which the access gate of the link operations
-- reads too.

-- name: InsertDocumentBlockShare :exec
-- params: ID uuid, BlockID uuid, SecretHash text, Secret text?, RecipientType text,
--   ContactID uuid?, CompanyID uuid?, DisplayNameFallback text, CreatedByID uuid?,
--   CreatedAt timestamptz
INSERT INTO document_block_share (id, block_id, secret_hash, secret, recipient_type, contact_id,
  company_id, display_name_fallback, created_by_id, created_at)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10);

-- name: GetSharedBlockItem :one
-- params: BlockID uuid
-- returns: ProjectID uuid, Live boolean
SELECT i.project_id, i.status NOT IN ('done', 'info')
FROM document_block b JOIN protocol_item i ON i.id = b.item_id
WHERE b.id = $1;

-- name: ListDocumentBlockShares :many
-- params: BlockID uuid
-- returns: ID uuid, BlockID uuid, RecipientType text, ContactID uuid?, CompanyID uuid?,
--   DisplayNameFallback text, Secret text?, CreatedAt timestamptz, RevokedAt timestamptz?,
--   LastActivityAt timestamptz?
SELECT id, block_id, recipient_type, contact_id, company_id, display_name_fallback, secret,
  created_at, revoked_at, last_activity_at
FROM document_block_share WHERE block_id = $1
ORDER BY created_at DESC, id;

-- The first revocation time stays; the secret is erased for good.
-- name: RevokeDocumentBlockShare :exec
-- params: ID uuid, RevokedAt timestamptz?
UPDATE document_block_share SET revoked_at = coalesce(revoked_at, $2), secret = NULL
WHERE id = $1;

-- The last activity of the link's reader on the public share page.
-- name: TouchDocumentBlockShare :exec
-- params: ID uuid, LastActivityAt timestamptz?
UPDATE document_block_share SET last_activity_at = $2 WHERE id = $1;

-- name: GetDocumentBlockShareBlockID :one
-- params: ID uuid
-- returns: BlockID uuid
SELECT block_id FROM document_block_share WHERE id = $1;
