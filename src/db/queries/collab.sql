-- Collaboration rooms: the update logs of block and whole-document rooms,
-- their merged Yjs states, and the short-lived grants (stored as the hex
-- SHA-256 of the token) with which a browser joins a room. Updates are opaque
-- bytes; merging happens in the collaboration server.

-- name: AppendDocumentBlockUpdate :exec
-- params: BlockID uuid, UpdateData bytea, CreatedAt timestamptz

-- The next number is computed from the highest stored one; every writer
-- first locks the room's row (LockDocumentBlockForUpdate, LockDocument), so
-- two appends to one room queue instead of colliding on the primary key.
INSERT INTO document_block_update (block_id, sequence_no, update_data, created_at)
SELECT $1::uuid, coalesce(max(sequence_no), 0) + 1, $2::bytea, $3::timestamptz
FROM document_block_update
WHERE block_id = $1::uuid;

-- name: AppendDocumentYjsUpdate :exec
-- params: DocumentID uuid, UpdateData bytea, CreatedAt timestamptz
INSERT INTO document_yjs_update (document_id, sequence_no, update_data, created_at)
SELECT $1::uuid, coalesce(max(sequence_no), 0) + 1, $2::bytea, $3::timestamptz
FROM document_yjs_update
WHERE document_id = $1::uuid;

-- name: CountDocumentBlockUpdates :one
-- params: BlockID uuid
-- returns: Count bigint
SELECT count(*) FROM document_block_update WHERE block_id = $1;

-- name: CountDocumentYjsUpdates :one
-- params: DocumentID uuid
-- returns: Count bigint
SELECT count(*) FROM document_yjs_update WHERE document_id = $1;

-- name: ListDocumentBlockUpdates :many
-- params: BlockID uuid
-- returns: UpdateData bytea
SELECT update_data FROM document_block_update WHERE block_id = $1 ORDER BY sequence_no;

-- name: ListDocumentYjsUpdates :many
-- params: DocumentID uuid
-- returns: UpdateData bytea
SELECT update_data FROM document_yjs_update WHERE document_id = $1 ORDER BY sequence_no;

-- name: DeleteDocumentBlockUpdates :exec
-- params: BlockID uuid
DELETE FROM document_block_update WHERE block_id = $1;

-- name: DeleteDocumentYjsUpdates :exec
-- params: DocumentID uuid
DELETE FROM document_yjs_update WHERE document_id = $1;

-- name: GetDocumentBlockYjs :one
-- params: ID uuid
-- returns: YjsState bytea, Block jsonb
SELECT coalesce(yjs_state, ''::bytea), block FROM document_block WHERE id = $1;

-- name: GetDocumentBlockYjsState :one
-- params: ID uuid
-- returns: YjsState bytea
SELECT coalesce(yjs_state, ''::bytea) FROM document_block WHERE id = $1;

-- name: LockDocumentBlockForUpdate :one
-- params: ID uuid
-- returns: ID uuid, Unseeded boolean

-- Held until the end of the transaction by whoever appends to the block's
-- room; tells whether the room's first state is still to be stored.
SELECT id, (yjs_state IS NULL OR yjs_state = ''::bytea) FROM document_block WHERE id = $1 FOR UPDATE;

-- name: SeedDocumentBlockYjsState :exec
-- params: ID uuid, YjsState bytea

-- The first state of a block room; a state already stored stays.
UPDATE document_block SET yjs_state = $2
WHERE id = $1 AND (yjs_state IS NULL OR yjs_state = ''::bytea);

-- name: SetDocumentBlockYjsState :exec
-- params: ID uuid, YjsState bytea, UpdatedAt timestamptz
UPDATE document_block SET yjs_state = $2, updated_at = $3 WHERE id = $1;

-- name: GetDocumentYjsState :one
-- params: DocumentID uuid
-- returns: YjsState bytea
SELECT coalesce(yjs_state, ''::bytea) FROM document_yjs WHERE document_id = $1;

-- name: SetDocumentYjsState :exec
-- params: DocumentID uuid, YjsState bytea, UpdatedAt timestamptz
INSERT INTO document_yjs (document_id, yjs_state, updated_at)
VALUES ($1, $2, $3)
ON CONFLICT (document_id) DO UPDATE SET
  yjs_state = EXCLUDED.yjs_state,
  updated_at = EXCLUDED.updated_at;

-- name: InsertCollaborationSession :exec
-- params: TokenHash text, BlockID uuid?, DocumentID uuid?, EmployeeID uuid?,
--   ShareID uuid?, DisplayName text, ExpiresAt timestamptz, CreatedAt timestamptz
INSERT INTO document_collaboration_session
  (token_hash, block_id, document_id, employee_id, share_id, display_name, expires_at, created_at)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8);

-- name: DeleteExpiredCollaborationSessions :exec
-- params: Now timestamptz
DELETE FROM document_collaboration_session WHERE expires_at <= $1;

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
