-- The register of the files in the content-addressed blob store: one row per
-- distinct content (lower-case hex SHA-256), with the id records point to.

-- model: blob
--   id uuid, sha256 text, size_bytes bigint, content_type text?,
--   created_at timestamptz

-- name: CreateBlob :one
-- params: ID uuid, Sha256 text, SizeBytes bigint, ContentType text?,
--   CreatedAt timestamptz
-- returns: Blob

-- A content registered before keeps its id and creation instant and takes
-- the given size and media type; concurrent writers of one content end with
-- the same row.
INSERT INTO blob AS b (id, sha256, size_bytes, content_type, created_at)
VALUES ($1, $2, $3, $4, $5)
ON CONFLICT (sha256) DO UPDATE SET
  size_bytes = EXCLUDED.size_bytes,
  content_type = EXCLUDED.content_type
RETURNING *;

-- name: GetBlob :one
-- params: ID uuid
-- returns: Blob
SELECT * FROM blob WHERE id = $1;

-- name: GetBlobBySha256 :one
-- params: Sha256 text
-- returns: Blob
SELECT * FROM blob WHERE sha256 = $1;
