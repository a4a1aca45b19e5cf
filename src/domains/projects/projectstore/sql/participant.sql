-- Project participants: a company (optionally narrowed to one of its
-- contacts) or an employee of the firm, in one role of the trades-and-roles
-- list. Deleted companies, contacts and employees still show their names.
-- The protocol rosters read the listing through projectstore's entry point.

-- model: project_participant_view
--   id uuid, project_id uuid, role_id text, role_name text, role_code text?,
--   role_sort_order bigint, company_id uuid?, company_name text?,
--   company_legal_name text?, contact_id uuid?, contact_name text,
--   employee_id uuid?, employee_name text, company_photo_sha text?,
--   company_photo_width bigint?, company_photo_height bigint?,
--   contact_photo_sha text?, contact_photo_width bigint?,
--   contact_photo_height bigint?, employee_photo_sha text?,
--   employee_photo_width bigint?, employee_photo_height bigint?, note text?,
--   created_at timestamptz, updated_at timestamptz, updated_by_id uuid?,
--   deleted_at timestamptz?, employee_last_name text?

-- name: ListProjectParticipants :many
-- params: ProjectID uuid, Limit integer, Offset integer
-- returns: ProjectParticipantView
SELECT * FROM project_participant_view
WHERE project_id = $1 AND deleted_at IS NULL
ORDER BY role_sort_order, role_name, coalesce(company_name, employee_last_name, ''), id
LIMIT $2 OFFSET $3;

-- name: UpsertProjectParticipant :one
-- params: ID uuid, ProjectID uuid, RoleID text, CompanyID uuid?,
--   ContactID uuid?, EmployeeID uuid?, Note text?, CreatedAt timestamptz,
--   UpdatedAt timestamptz, UpdatedByID uuid?
-- returns: ID uuid

-- The project of an existing participant stays; a deleted participant is
-- left alone (no row).
INSERT INTO project_participant AS pp (id, project_id, role_id, company_id, contact_id,
  employee_id, note, created_at, updated_at, updated_by_id)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)
ON CONFLICT (id) DO UPDATE SET
  role_id = EXCLUDED.role_id,
  company_id = EXCLUDED.company_id,
  contact_id = EXCLUDED.contact_id,
  employee_id = EXCLUDED.employee_id,
  note = EXCLUDED.note,
  updated_at = EXCLUDED.updated_at,
  updated_by_id = EXCLUDED.updated_by_id
WHERE pp.deleted_at IS NULL
RETURNING pp.id;

-- name: GetProjectParticipant :one
-- params: ID uuid
-- returns: ProjectParticipantView
SELECT * FROM project_participant_view WHERE id = $1 AND deleted_at IS NULL;

-- name: DeleteProjectParticipant :exec
-- params: ID uuid, DeletedAt timestamptz

-- updated_by_id stays, so the audit entry names the last writer (or the
-- transaction's actor when there is none).
UPDATE project_participant SET deleted_at = $2, updated_at = $2
WHERE id = $1 AND deleted_at IS NULL;

-- name: CountProjectParticipants :one
-- params: ProjectID uuid
-- returns: Count bigint
SELECT count(*) FROM project_participant WHERE project_id = $1 AND deleted_at IS NULL;
