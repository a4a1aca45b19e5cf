-- Voice sessions: one live dictation with its transcript segments and the
-- numbered, undoable actions the language model took. Sessions are found by
-- id or by the hex SHA-256 of their access token.

-- model: voice_session
--   id uuid, scope text, project_id uuid?, document_id uuid?, week_start date?,
--   created_by_id uuid?, status text, token_hash text,
--   token_expires_at timestamptz, audio_blob_id uuid?, audio_sample_rate bigint,
--   transcribe_model text, agent_model text, started_at timestamptz,
--   ended_at timestamptz?, created_at timestamptz

-- model: voice_transcript_segment
--   id uuid, session_id uuid, seq bigint, audio_start_ms bigint,
--   audio_end_ms bigint, text text, created_at timestamptz

-- model: voice_action
--   id uuid, session_id uuid, seq bigint, segment_id uuid?, tool text,
--   request jsonb, result jsonb?, inverse jsonb?, status text, error text?,
--   undone_by text?, undone_at timestamptz?, created_at timestamptz

-- name: InsertVoiceSession :one
-- params: ID uuid, Scope text, ProjectID uuid?, DocumentID uuid?, WeekStart date?,
--   CreatedByID uuid?, Status text, TokenHash text, TokenExpiresAt timestamptz,
--   AudioSampleRate bigint, TranscribeModel text, AgentModel text,
--   StartedAt timestamptz, CreatedAt timestamptz
-- returns: VoiceSession
INSERT INTO voice_session
  (id, scope, project_id, document_id, week_start, created_by_id, status, token_hash,
   token_expires_at, audio_blob_id, audio_sample_rate, transcribe_model, agent_model,
   started_at, ended_at, created_at)
VALUES ($1, $2, $3, $4, $5::date, $6, $7, $8, $9, NULL, $10, $11, $12, $13, NULL, $14)
RETURNING *;

-- name: GetVoiceSessionByTokenHash :one
-- params: TokenHash text
-- returns: VoiceSession
SELECT * FROM voice_session WHERE token_hash = $1;

-- name: EndVoiceSession :exec
-- params: ID uuid, Status text, EndedAt timestamptz?, AudioBlobID uuid?

-- Without a recording id the stored recording stays.
UPDATE voice_session
SET status = $2, ended_at = $3, audio_blob_id = coalesce($4, audio_blob_id)
WHERE id = $1;

-- name: NextVoiceSegmentSeq :one
-- params: SessionID uuid
-- returns: Seq integer
SELECT (coalesce(max(seq), -1) + 1)::integer FROM voice_transcript_segment WHERE session_id = $1;

-- name: InsertVoiceTranscriptSegment :one
-- params: ID uuid, SessionID uuid, Seq bigint, AudioStartMs bigint,
--   AudioEndMs bigint, Text text, CreatedAt timestamptz
-- returns: VoiceTranscriptSegment
INSERT INTO voice_transcript_segment (id, session_id, seq, audio_start_ms, audio_end_ms, text, created_at)
VALUES ($1, $2, $3, $4, $5, $6, $7)
RETURNING *;

-- name: ListVoiceTranscriptSegments :many
-- params: SessionID uuid
-- returns: VoiceTranscriptSegment
SELECT * FROM voice_transcript_segment WHERE session_id = $1 ORDER BY seq;

-- name: NextVoiceActionSeq :one
-- params: SessionID uuid
-- returns: Seq integer
SELECT (coalesce(max(seq), -1) + 1)::integer FROM voice_action WHERE session_id = $1;

-- name: InsertVoiceAction :one
-- params: ID uuid, SessionID uuid, Seq bigint, SegmentID uuid?, Tool text,
--   Request jsonb, Result jsonb?, Inverse jsonb?, Status text, Error text?,
--   CreatedAt timestamptz
-- returns: VoiceAction
INSERT INTO voice_action
  (id, session_id, seq, segment_id, tool, request, result, inverse, status, error,
   undone_by, undone_at, created_at)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, NULL, NULL, $11)
RETURNING *;

-- name: ListVoiceActions :many
-- params: SessionID uuid
-- returns: VoiceAction
SELECT * FROM voice_action WHERE session_id = $1 ORDER BY seq;

-- name: MarkVoiceActionUndone :one
-- params: ID uuid, UndoneBy text, UndoneAt timestamptz?
-- returns: VoiceAction

-- Only an applied action can be undone, once.
UPDATE voice_action
SET status = 'undone', undone_by = $2, undone_at = $3
WHERE id = $1 AND status = 'applied'
RETURNING *;

-- name: RestoreVoiceAction :exec
-- params: ID uuid
UPDATE voice_action SET status = 'applied', undone_by = NULL, undone_at = NULL WHERE id = $1;

-- name: DeleteVoiceAction :exec
-- params: ID uuid
DELETE FROM voice_action WHERE id = $1;

-- name: GetVoiceSession :one
-- params: ID uuid
-- returns: VoiceSession
SELECT * FROM voice_session WHERE id = $1;

-- name: GetVoiceAction :one
-- params: ID uuid
-- returns: VoiceAction
SELECT * FROM voice_action WHERE id = $1;
