-- Template assignments: which stored template prints documents of one kind,
-- by default or for one project, recipient company or category. Partial
-- unique indexes keep one row per kind and scope value.

-- model: template_assignment
--   id uuid, doc_type text, company_id uuid?, project_id uuid?,
--   category_id text?, template_id uuid, created_at timestamptz,
--   updated_at timestamptz, updated_by_id uuid?

-- name: GetProjectAssignment :one
-- params: DocType text, ProjectID uuid?
-- returns: TemplateAssignment
SELECT * FROM template_assignment WHERE doc_type = $1::text AND project_id = $2;

-- name: GetCompanyAssignment :one
-- params: DocType text, CompanyID uuid?
-- returns: TemplateAssignment
SELECT * FROM template_assignment WHERE doc_type = $1::text AND company_id = $2;

-- name: GetCategoryAssignment :one
-- params: DocType text, CategoryID text?
-- returns: TemplateAssignment
SELECT * FROM template_assignment WHERE doc_type = $1::text AND category_id = $2::text;

-- name: GetDefaultAssignment :one
-- params: DocType text
-- returns: TemplateAssignment
SELECT * FROM template_assignment
WHERE doc_type = $1::text AND company_id IS NULL AND project_id IS NULL AND category_id IS NULL;

-- name: GetTemplateAssignment :one
-- params: ID uuid
-- returns: TemplateAssignment
SELECT * FROM template_assignment WHERE id = $1;

-- name: ListTemplateAssignments :many
-- params: Limit integer, Offset integer
-- returns: TemplateAssignment
-- Within a kind: project scopes, then company scopes, then categories, then
-- the default (nulls last).
SELECT * FROM template_assignment
ORDER BY doc_type, project_id NULLS LAST, company_id NULLS LAST, category_id NULLS LAST, id
LIMIT $1 OFFSET $2;

-- name: CountTemplateAssignments :one
-- returns: Count bigint
SELECT count(*) FROM template_assignment;

-- name: UpsertTemplateAssignment :one
-- params: ID uuid, DocType text, CompanyID uuid?, ProjectID uuid?,
--   CategoryID text?, TemplateID uuid, CreatedAt timestamptz,
--   UpdatedAt timestamptz, UpdatedByID uuid?
-- returns: TemplateAssignment
-- Only the template of an existing assignment changes; kind and scope stay.
INSERT INTO template_assignment AS a (id, doc_type, company_id, project_id, category_id, template_id,
                                      created_at, updated_at, updated_by_id)
VALUES ($1, $2::text, $3, $4, $5::text, $6, $7, $8, $9)
ON CONFLICT (id) DO UPDATE SET
  template_id = EXCLUDED.template_id,
  updated_at = EXCLUDED.updated_at,
  updated_by_id = EXCLUDED.updated_by_id
RETURNING *;

-- name: DeleteTemplateAssignment :one
-- params: ID uuid
-- returns: ID uuid
DELETE FROM template_assignment WHERE id = $1 RETURNING id;
