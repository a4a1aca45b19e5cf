-- Audiences of a project's protocol items and their members.

-- model: protocol_audience
--   id uuid, project_id uuid, kind text, code text, name text, sort_order bigint,
--   created_at timestamptz, updated_at timestamptz, updated_by_id uuid?

-- name: UpsertProtocolAudience :one
-- params: ID uuid, ProjectID uuid, Kind text, Code text, Name text, SortOrder bigint,
--   CreatedAt timestamptz, UpdatedAt timestamptz, UpdatedByID uuid?
-- returns: ProtocolAudience
INSERT INTO protocol_audience (id, project_id, kind, code, name, sort_order, created_at,
  updated_at, updated_by_id)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)
ON CONFLICT (id) DO UPDATE SET
  code = EXCLUDED.code,
  name = EXCLUDED.name,
  sort_order = EXCLUDED.sort_order,
  updated_at = EXCLUDED.updated_at,
  updated_by_id = EXCLUDED.updated_by_id
RETURNING *;

-- name: GetProtocolAudience :one
-- params: ID uuid
-- returns: ProtocolAudience
SELECT * FROM protocol_audience WHERE id = $1;

-- The audience row locked until the transaction ends: replacements of one
-- audience's members wait for each other instead of mixing their lists.
-- name: LockProtocolAudience :one
-- params: ID uuid
-- returns: ProtocolAudience
SELECT * FROM protocol_audience WHERE id = $1 FOR UPDATE;

-- name: GetProtocolAudienceByKind :one
-- params: ProjectID uuid, Kind text
-- returns: ProtocolAudience
SELECT * FROM protocol_audience WHERE project_id = $1 AND kind = $2
ORDER BY id
LIMIT 1;

-- name: CountProtocolAudiences :one
-- params: ProjectID uuid
-- returns: Count bigint
SELECT count(*) FROM protocol_audience WHERE project_id = $1;

-- "all" first, then "internal", then the custom audiences.
-- name: ListProtocolAudiences :many
-- params: ProjectID uuid, Limit integer, Offset integer
-- returns: ProtocolAudience
SELECT * FROM protocol_audience
WHERE project_id = $1
ORDER BY CASE kind WHEN 'all' THEN 0 WHEN 'internal' THEN 1 ELSE 2 END, sort_order, code, id
LIMIT $2 OFFSET $3;

-- name: DeleteProtocolAudience :exec
-- params: ID uuid
DELETE FROM protocol_audience WHERE id = $1;

-- name: InsertProtocolAudienceMember :exec
-- params: AudienceID uuid, ParticipantID uuid, CreatedAt timestamptz
INSERT INTO protocol_audience_member (audience_id, participant_id, created_at)
VALUES ($1, $2, $3)
ON CONFLICT (audience_id, participant_id) DO NOTHING;

-- name: DeleteProtocolAudienceMembers :exec
-- params: AudienceID uuid
DELETE FROM protocol_audience_member WHERE audience_id = $1;

-- name: ListProtocolAudienceMembers :many
-- params: AudienceID uuid
-- returns: ParticipantID uuid
SELECT m.participant_id
FROM protocol_audience_member m
JOIN project_participant pp ON pp.id = m.participant_id AND pp.deleted_at IS NULL
WHERE m.audience_id = $1
ORDER BY m.participant_id;

-- name: ListProjectParticipantIDs :many
-- params: ProjectID uuid
-- returns: ID uuid
SELECT id FROM project_participant WHERE project_id = $1 AND deleted_at IS NULL ORDER BY id;

-- name: ListInternalProjectParticipantIDs :many
-- params: ProjectID uuid
-- returns: ID uuid
SELECT id FROM project_participant
WHERE project_id = $1 AND deleted_at IS NULL AND employee_id IS NOT NULL
ORDER BY id;

-- name: ListProjectParticipantIDsForParty :many
-- params: ProjectID uuid, CompanyID uuid?, ContactID uuid?
-- returns: ID uuid
SELECT id FROM project_participant
WHERE project_id = $1 AND deleted_at IS NULL
  AND (company_id::text = $2::text OR contact_id::text = $3::text)
ORDER BY id;
