-- The import session and its uploaded files as the import service, the
-- trial-copy runner and the planner all read them: the session's row model,
-- its files, and the trial copy the runner records on it.

-- model: import_session
--   id uuid, title text, goal text, state text, summary text,
--   trial_tenant_id uuid?, trial_url text?, trial_expires_at timestamptz?,
--   created_by_id uuid?, created_at timestamptz, updated_at timestamptz,
--   updated_by_id uuid?, plan jsonb

-- model: import_file
--   id uuid, session_id uuid, filename text, sha256 text, size_bytes bigint,
--   content_type text, created_at timestamptz

-- name: GetImportSession :one
-- params: ID uuid
-- returns: ImportSession
SELECT * FROM import_session WHERE id = $1;

-- name: SetImportSessionTrial :one
-- params: TrialTenantID uuid?, TrialUrl text?, TrialExpiresAt timestamptz?,
--   UpdatedAt timestamptz, ID uuid
-- returns: ImportSession
UPDATE import_session
SET trial_tenant_id = $1, trial_url = $2, trial_expires_at = $3, updated_at = $4
WHERE id = $5
RETURNING *;

-- name: ListImportFiles :many
-- params: SessionID uuid
-- returns: ImportFile
SELECT * FROM import_file WHERE session_id = $1 ORDER BY created_at, id;
