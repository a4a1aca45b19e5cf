-- AI-assisted imports: the session, its uploaded files (content in the blob
-- store) and the runs of the import program. "accepted" and "discarded"
-- sessions are settled: the guarded updates leave them alone. Work on one
-- session is serialised by LockImportSession in the caller's transaction
-- (recovery, opening a run, and an upload with its count and size caps).

-- model: import_run
--   id uuid, session_id uuid, attempt bigint, script text, instruction text,
--   state text, log text, calls jsonb, error text?, started_at timestamptz,
--   finished_at timestamptz?, created_by_id uuid?, created_at timestamptz,
--   updated_at timestamptz, updated_by_id uuid?

-- name: CreateImportSession :one
-- params: ID uuid, Title text, Goal text, State text, CreatedByID uuid?,
--   CreatedAt timestamptz, UpdatedAt timestamptz, UpdatedByID uuid?
-- returns: ImportSession
INSERT INTO import_session
  (id, title, goal, state, summary, created_by_id, created_at, updated_at, updated_by_id, plan)
VALUES ($1, $2, $3, $4, '', $5, $6, $7, $8, '[]'::jsonb)
RETURNING *;

-- name: LockImportSession :one
-- params: ID uuid
-- returns: ImportSession
SELECT * FROM import_session WHERE id = $1 FOR UPDATE;

-- name: ListImportSessions :many
-- params: Limit integer, Offset integer
-- returns: ImportSession
SELECT * FROM import_session ORDER BY created_at DESC, id LIMIT $1 OFFSET $2;

-- name: CountImportSessions :one
-- returns: Count bigint
SELECT count(*) FROM import_session;

-- name: UpdateImportSession :one
-- params: Title text, Goal text, UpdatedAt timestamptz, UpdatedByID uuid?, ID uuid
-- returns: ImportSession
UPDATE import_session
SET title = $1, goal = $2, updated_at = $3, updated_by_id = $4
WHERE id = $5
RETURNING *;

-- name: SetImportSessionState :one
-- params: State text, UpdatedAt timestamptz, UpdatedByID uuid?, ID uuid
-- returns: ImportSession
UPDATE import_session
SET state = $1, updated_at = $2, updated_by_id = $3
WHERE id = $4
RETURNING *;

-- name: SetImportSessionStateIfUnsettled :one
-- params: State text, UpdatedAt timestamptz, ID uuid
-- returns: ImportSession
UPDATE import_session
SET state = $1, updated_at = $2
WHERE id = $3 AND state NOT IN ('accepted', 'discarded')
RETURNING *;

-- name: FinishImportPlan :one
-- params: State text, Summary text, UpdatedAt timestamptz, ID uuid
-- returns: ImportSession
UPDATE import_session
SET state = $1, summary = $2, updated_at = $3
WHERE id = $4 AND state NOT IN ('accepted', 'discarded')
RETURNING *;

-- name: SetImportPlan :one
-- params: Title text, Plan jsonb, UpdatedAt timestamptz, ID uuid
-- returns: ImportSession

-- An empty title keeps the stored one.
UPDATE import_session
SET title = CASE WHEN $1::text = '' THEN title ELSE $1::text END,
    plan = $2::jsonb, updated_at = $3
WHERE id = $4 AND state NOT IN ('accepted', 'discarded')
RETURNING *;

-- name: DeleteImportSession :execrows
-- params: ID uuid
DELETE FROM import_session WHERE id = $1;

-- name: InsertImportFile :one
-- params: ID uuid, SessionID uuid, Filename text, Sha256 text, SizeBytes bigint,
--   ContentType text, CreatedAt timestamptz
-- returns: ImportFile
INSERT INTO import_file (id, session_id, filename, sha256, size_bytes, content_type, created_at)
VALUES ($1, $2, $3, $4, $5, $6, $7)
RETURNING *;

-- name: GetImportFile :one
-- params: ID uuid
-- returns: ImportFile
SELECT * FROM import_file WHERE id = $1;

-- name: CountImportFiles :one
-- params: SessionID uuid
-- returns: Count bigint
SELECT count(*) FROM import_file WHERE session_id = $1;

-- name: SumImportFileBytes :one
-- params: SessionID uuid
-- returns: Bytes bigint
SELECT coalesce(sum(size_bytes), 0)::bigint FROM import_file WHERE session_id = $1;

-- name: DeleteImportFile :execrows
-- params: ID uuid

-- The content stays in the blob store.
DELETE FROM import_file WHERE id = $1;

-- name: NextImportAttempt :one
-- params: SessionID uuid
-- returns: Attempt bigint
SELECT coalesce(max(attempt), 0) + 1 FROM import_run WHERE session_id = $1;

-- name: CreateImportRun :one
-- params: ID uuid, SessionID uuid, Attempt bigint, Script text, Instruction text,
--   State text, StartedAt timestamptz, CreatedByID uuid?, CreatedAt timestamptz,
--   UpdatedAt timestamptz, UpdatedByID uuid?
-- returns: ImportRun
INSERT INTO import_run
  (id, session_id, attempt, script, instruction, state, log, calls, error, started_at,
   finished_at, created_by_id, created_at, updated_at, updated_by_id)
VALUES ($1, $2, $3, $4, $5, $6, '', '[]'::jsonb, NULL, $7, NULL, $8, $9, $10, $11)
RETURNING *;

-- name: GetImportRun :one
-- params: ID uuid
-- returns: ImportRun
SELECT * FROM import_run WHERE id = $1;

-- name: ListImportRuns :many
-- params: SessionID uuid
-- returns: ImportRun
SELECT * FROM import_run WHERE session_id = $1 ORDER BY attempt DESC;

-- name: CountRunningImportRuns :one
-- params: SessionID uuid
-- returns: Count bigint
SELECT count(*) FROM import_run WHERE session_id = $1 AND state = 'running';

-- name: FinishImportRun :one
-- params: State text, Log text, Calls jsonb, Error text?, FinishedAt timestamptz?,
--   UpdatedAt timestamptz, ID uuid
-- returns: ImportRun

-- Any state: a run recovered as failed that reports later takes its outcome.
UPDATE import_run
SET state = $1, log = $2, calls = $3::jsonb, error = $4, finished_at = $5, updated_at = $6
WHERE id = $7
RETURNING *;

-- name: RecoverStaleImportRuns :many
-- params: FinishedAt timestamptz?, UpdatedAt timestamptz, SessionID uuid,
--   Cutoff timestamptz
-- returns: ID uuid

-- A run started exactly at the cut-off is not yet stale.
UPDATE import_run
SET state = 'failed', error = 'the run was interrupted; the server did not report an outcome',
    finished_at = $1, updated_at = $2
WHERE session_id = $3 AND state = 'running' AND started_at < $4
RETURNING id;
