-- Collaboration rooms: the update logs of block and whole-document rooms,
-- the merged Yjs states of document rooms (a block room's lives in its block
-- row, written through the block store), and the short-lived grants (stored as the hex
-- SHA-256 of the token) with which a browser joins a room. Updates are opaque
-- bytes; merging happens in the collaboration server.

-- name: AppendDocumentBlockUpdate :exec
-- params: BlockID uuid, UpdateData bytea, CreatedAt timestamptz

-- The next number is computed from the highest stored one; every writer
-- first locks the room's row (LockDocumentBlockForUpdate, the block store's
-- LockDocument), so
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

-- name: GetDocumentBlockYjsStateBytes :one
-- params: ID uuid
-- returns: Bytes bigint
SELECT coalesce(octet_length(yjs_state), 0)::bigint FROM document_block WHERE id = $1;

-- name: GetDocumentBlockYjsStatePart :one
-- params: ID uuid, From bigint, Length bigint
-- returns: Part bytea
-- Bytes From (counted from 1) to From + Length - 1 of the state: a large
-- state read in parts, under the block's lock, so that no one message
-- carries it whole.
SELECT coalesce(substring(yjs_state FROM $2::bigint::int FOR $3::bigint::int), ''::bytea) FROM document_block WHERE id = $1;

-- name: LockDocumentBlockForUpdate :one
-- params: ID uuid
-- returns: ID uuid, Unseeded boolean

-- Held until the end of the transaction by whoever appends to the block's
-- room; tells whether the room's first state is still to be stored.
SELECT id, (yjs_state IS NULL OR yjs_state = ''::bytea) FROM document_block WHERE id = $1 FOR UPDATE;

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
