-- Address-book device credentials: a user name and the salted hash of a
-- device password, per employee. Live while deleted_at is null.

-- model: dav_credential
--   id uuid, employee_id uuid, username text, secret_hash text,
--   created_at timestamptz, updated_at timestamptz, last_used_at timestamptz?,
--   deleted_at timestamptz?

-- name: CreateDAVCredential :one
-- params: ID uuid, EmployeeID uuid, Username text, SecretHash text,
--   CreatedAt timestamptz, UpdatedAt timestamptz
-- returns: DavCredential
INSERT INTO dav_credential (id, employee_id, username, secret_hash, created_at, updated_at)
VALUES ($1, $2, $3, $4, $5, $6)
RETURNING *;

-- name: GetDAVCredentialForAuth :one
-- params: Username text
-- returns: ID uuid, EmployeeID uuid, SecretHash text, EmployeePresent bigint,
--   EmployeeOk bigint

-- EmployeePresent: the employee has a row (deleted or not); EmployeeOk: it
-- is active today and not deleted.
SELECT c.id, c.employee_id, c.secret_hash,
  CASE WHEN ev.id IS NULL THEN 0 ELSE 1 END::bigint AS employee_present,
  CASE WHEN ev.is_active AND ev.deleted_at IS NULL THEN 1 ELSE 0 END::bigint AS employee_ok
FROM dav_credential c
LEFT JOIN employee_view ev ON ev.id = c.employee_id
WHERE c.username = $1 AND c.deleted_at IS NULL;

-- name: TouchDAVCredential :exec
-- params: LastUsedAt timestamptz?, ID uuid
UPDATE dav_credential SET last_used_at = $1 WHERE id = $2;

-- name: PruneStaleDAVCredentials :exec
-- params: DeletedAt timestamptz?, UpdatedAt timestamptz, EmployeeID uuid,
--   CreatedBefore timestamptz

-- Retires the employee's live credentials that were never used and are older
-- than the cut-off.
UPDATE dav_credential
SET deleted_at = $1, updated_at = $2
WHERE employee_id = $3
  AND deleted_at IS NULL
  AND last_used_at IS NULL
  AND created_at < $4;
