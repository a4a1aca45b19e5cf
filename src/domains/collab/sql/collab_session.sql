-- Collaboration grants: the short-lived grants (stored as the hex SHA-256 of
-- the token) with which a browser joins a room, and whether a block's room
-- takes writes.

-- name: InsertCollaborationSession :exec
-- params: TokenHash text, BlockID uuid?, DocumentID uuid?, EmployeeID uuid?,
--   ShareID uuid?, DisplayName text, ExpiresAt timestamptz, CreatedAt timestamptz
INSERT INTO document_collaboration_session
  (token_hash, block_id, document_id, employee_id, share_id, display_name, expires_at, created_at)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8);

-- name: DeleteExpiredCollaborationSessions :exec
-- params: Now timestamptz
DELETE FROM document_collaboration_session WHERE expires_at <= $1;

-- name: InsertBlockCollaborationSessions :exec
-- params: Now timestamptz, TokenHashes text[], BlockIDs uuid[], EmployeeID uuid?,
--   DisplayName text, ExpiresAt timestamptz
-- One grantor's grants to many block rooms in one statement (the i-th hash
-- for the i-th block), after the expired grants are swept, reading them
-- through their expiry's index.
WITH swept AS (DELETE FROM document_collaboration_session WHERE expires_at <= $1)
INSERT INTO document_collaboration_session
  (token_hash, block_id, document_id, employee_id, share_id, display_name, expires_at, created_at)
SELECT g.token_hash, g.block_id, NULL, $4, NULL, $5, $6, $1
FROM unnest($2::text[], $3::uuid[]) AS g (token_hash, block_id);

-- name: GetCollaborationSessionAccess :one
-- params: TokenHash text, BlockID uuid?, ExpiresAt timestamptz
-- returns: ItemID uuid?, ProjectID text, CompanyID uuid?, ContactID uuid?,
--   Shared boolean

-- A grant is valid strictly before its expiry; a guest's grant dies with
-- the revocation of its share link.
SELECT pi.id, coalesce(pi.project_id::text, ''), sh.company_id, sh.contact_id,
       s.share_id IS NOT NULL
FROM document_collaboration_session s
JOIN document_block b ON b.id = s.block_id
LEFT JOIN protocol_item pi ON pi.id = b.item_id
LEFT JOIN document_block_share sh ON sh.id = s.share_id
WHERE s.token_hash = $1
  AND s.block_id = $2::uuid
  AND s.expires_at > $3
  AND (s.share_id IS NULL OR sh.revoked_at IS NULL);

-- name: GetDocumentCollaborationSessionAccess :one
-- params: TokenHash text, DocumentID uuid?, ExpiresAt timestamptz
-- returns: DocType text, ProjectID text, EmployeeID uuid?
SELECT o.doc_type, o.project_id::text, s.employee_id
FROM document_collaboration_session s
JOIN document_owner o ON o.document_id = s.document_id
WHERE s.token_hash = $1
  AND s.document_id = $2::uuid
  AND s.expires_at > $3
  AND o.deleted_at IS NULL
  AND o.status = 'open';

-- name: BlockTakesWrites :one
-- params: ID uuid
-- returns: TakesWrites boolean

-- An item's body is writable while the item is still being worked on, or
-- while it stands in a protocol that is still open; a document's block while
-- its document is live and open.
SELECT EXISTS (
  SELECT 1 FROM document_block b
  WHERE b.id = $1
    AND (
      (b.item_id IS NOT NULL AND (
        EXISTS (SELECT 1 FROM protocol_item pi
                WHERE pi.id = b.item_id AND pi.status NOT IN ('done', 'info'))
        OR EXISTS (SELECT 1 FROM protocol_entry pe
                   JOIN protocol p ON p.id = pe.protocol_id
                   WHERE pe.item_id = b.item_id AND p.deleted_at IS NULL AND p.status = 'open')))
      OR (b.document_id IS NOT NULL AND EXISTS (
        SELECT 1 FROM document_owner o
        WHERE o.document_id = b.document_id AND o.deleted_at IS NULL AND o.status = 'open'))));

-- name: BlocksTakingWrites :many
-- params: Ids uuid[]
-- returns: ID uuid
-- Of the given blocks those whose rooms take writes, by the rule of
-- BlockTakesWrites above (the statement tests hold the two to the same cases).
SELECT b.id FROM document_block b
WHERE b.id = ANY($1::uuid[])
  AND (
    (b.item_id IS NOT NULL AND (
      EXISTS (SELECT 1 FROM protocol_item pi
              WHERE pi.id = b.item_id AND pi.status NOT IN ('done', 'info'))
      OR EXISTS (SELECT 1 FROM protocol_entry pe
                 JOIN protocol p ON p.id = pe.protocol_id
                 WHERE pe.item_id = b.item_id AND p.deleted_at IS NULL AND p.status = 'open')))
    OR (b.document_id IS NOT NULL AND EXISTS (
      SELECT 1 FROM document_owner o
      WHERE o.document_id = b.document_id AND o.deleted_at IS NULL AND o.status = 'open')));
