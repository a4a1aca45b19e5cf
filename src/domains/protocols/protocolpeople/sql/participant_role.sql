-- The roles of a project's participants as protocol recipients show them.

-- name: ListProjectParticipantRoles :many
-- params: ProjectID uuid
-- returns: ID uuid, RoleID text, RoleCode text?, RoleName text,
--   CompanyID uuid?, ContactID uuid?, CompanyName text?, ContactName text,
--   EmployeeName text

-- The order decides which role a protocol recipient shows when a person
-- holds several: the smallest sort order, then the smallest id.
SELECT id, role_id, role_code, role_name, company_id, contact_id, company_name,
  contact_name, employee_name
FROM project_participant_view
WHERE project_id = $1 AND deleted_at IS NULL
ORDER BY role_sort_order, id;
