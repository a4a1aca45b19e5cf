-- Project participants: a company (optionally narrowed to one of its
-- contacts) or an employee of the firm, in one role of the trades-and-roles
-- list. Deleted companies, contacts and employees still show their names.
-- The view and its listing, which the protocol rosters read too; the
-- project's own statements are in projects/sql/participant.sql.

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
