-- Projects and their sub-projects. Reads by id, existence checks, counts and
-- lists see undeleted rows only; the label lists and the view itself also
-- show deleted ones, so older records keep their labels. A project is open
-- while its status is an open project status, or when it has none.

-- model: project_view
--   id uuid, number text, name text, status_id text?, is_open boolean,
--   site_address_id uuid?, site_line1 text?, site_line2 text?,
--   site_street text?, site_postal_code text?, site_city text?,
--   site_country text?, client_company_id uuid?, client_addressee_id uuid?,
--   client_name text?, client_legal_name text?, client_salutation text?,
--   client_attention text?, client_department text?,
--   client_property_ref text?, client_vat_id text?, client_address_id uuid?,
--   client_line1 text?, client_line2 text?, client_street text?,
--   client_postal_code text?, client_city text?, client_country text?,
--   owner_company_id uuid?, owner_contact_id uuid?, owner_addressee_id uuid?,
--   owner_name text?, owner_legal_name text?, owner_salutation text?,
--   owner_attention text?, owner_department text?, owner_property_ref text?,
--   owner_vat_id text?, owner_address_id uuid?, owner_line1 text?,
--   owner_line2 text?, owner_street text?, owner_postal_code text?,
--   owner_city text?, owner_country text?, manager_id uuid?,
--   manager_title text?, manager_first_name text?, manager_middle_name text?,
--   manager_last_name text?, contract_sum_cents bigint?, notes text?,
--   created_at timestamptz, updated_at timestamptz, updated_by_id uuid?,
--   deleted_at timestamptz?

-- model: sub_project
--   id uuid, project_id uuid, sub_no bigint, name text?, billing_mode text?,
--   created_at timestamptz, updated_at timestamptz, updated_by_id uuid?,
--   deleted_at timestamptz?

-- name: GetProject :one
-- params: ID uuid
-- returns: ProjectView
SELECT * FROM project_view WHERE id = $1 AND deleted_at IS NULL;

-- name: ExistsProject :one
-- params: ID uuid
-- returns: Count bigint
SELECT count(*) FROM project WHERE id = $1 AND deleted_at IS NULL;

-- name: ListProjects :many
-- params: Limit integer, Offset integer, Q text?, Open boolean?, Order text
-- returns: ProjectView

-- Order is one of number_asc, number_desc, name_asc, name_desc,
-- updated_desc, updated_asc; ties and any other value order by id.
SELECT * FROM project_view
WHERE deleted_at IS NULL
  AND ($3::text IS NULL OR lower(name) LIKE lower($3) OR lower(number) LIKE lower($3))
  AND ($4::boolean IS NULL OR is_open = $4)
ORDER BY
  CASE WHEN $5::text = 'number_asc' THEN number END ASC,
  CASE WHEN $5::text = 'number_desc' THEN number END DESC,
  CASE WHEN $5::text = 'name_asc' THEN lower(name) END ASC,
  CASE WHEN $5::text = 'name_desc' THEN lower(name) END DESC,
  CASE WHEN $5::text = 'updated_asc' THEN updated_at END ASC,
  CASE WHEN $5::text = 'updated_desc' THEN updated_at END DESC,
  id
LIMIT $1 OFFSET $2;

-- name: ListProjectLabels :many
-- params: Ids text[]
-- returns: ID uuid, Number text, Name text
SELECT id, number, name FROM project WHERE id::text = ANY($1::text[]);

-- name: ListSubProjectsForProjects :many
-- params: ProjectIds text[]
-- returns: ID uuid, ProjectID uuid, SubNo bigint, Name text?
SELECT id, project_id, sub_no, name
FROM sub_project
WHERE project_id::text = ANY($1::text[]) AND deleted_at IS NULL
ORDER BY project_id, sub_no, id;

-- name: ListSubProjectLabels :many
-- params: Ids text[]
-- returns: ID uuid, SubNo bigint, Name text?
SELECT id, sub_no, name FROM sub_project WHERE id::text = ANY($1::text[]);
