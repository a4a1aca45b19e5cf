-- Voice sessions, their transcript segments and their actions as the access
-- checks of the API read them too: the row models and the reads of one
-- session and one action by id.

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

-- name: GetVoiceSession :one
-- params: ID uuid
-- returns: VoiceSession
SELECT * FROM voice_session WHERE id = $1;

-- name: GetVoiceAction :one
-- params: ID uuid
-- returns: VoiceAction
SELECT * FROM voice_action WHERE id = $1;
