-- The writes, locks, lists and reference counts of projects and their
-- sub-projects that the projects' operations run. Reads by id, counts and
-- lists see undeleted rows only. The row models and the reads other
-- packages share stay with the models in the common statement files.

-- name: UpsertProject :one
-- params: ID uuid, Number text, Name text, StatusID text?, SiteAddressID uuid?,
--   ClientCompanyID uuid?, ClientAddresseeID uuid?, OwnerCompanyID uuid?,
--   OwnerContactID uuid?, OwnerAddresseeID uuid?, ManagerID uuid?,
--   ContractSumCents bigint?, Notes text?, CreatedAt timestamptz,
--   UpdatedAt timestamptz, UpdatedByID uuid?
-- returns: ID uuid, Number text, Name text, StatusID text?,
--   SiteAddressID uuid?, ClientCompanyID uuid?, ClientAddresseeID uuid?,
--   OwnerCompanyID uuid?, OwnerContactID uuid?, OwnerAddresseeID uuid?,
--   ManagerID uuid?, ContractSumCents bigint?, Notes text?,
--   CreatedAt timestamptz, UpdatedAt timestamptz, UpdatedByID uuid?

-- A deleted project is left alone: no row comes back.
INSERT INTO project AS p (id, number, name, status_id, site_address_id, client_company_id,
  client_addressee_id, owner_company_id, owner_contact_id, owner_addressee_id, manager_id,
  contract_sum_cents, notes, created_at, updated_at, updated_by_id)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16)
ON CONFLICT (id) DO UPDATE SET
  number = EXCLUDED.number,
  name = EXCLUDED.name,
  status_id = EXCLUDED.status_id,
  site_address_id = EXCLUDED.site_address_id,
  client_company_id = EXCLUDED.client_company_id,
  client_addressee_id = EXCLUDED.client_addressee_id,
  owner_company_id = EXCLUDED.owner_company_id,
  owner_contact_id = EXCLUDED.owner_contact_id,
  owner_addressee_id = EXCLUDED.owner_addressee_id,
  manager_id = EXCLUDED.manager_id,
  contract_sum_cents = EXCLUDED.contract_sum_cents,
  notes = EXCLUDED.notes,
  updated_at = EXCLUDED.updated_at,
  updated_by_id = EXCLUDED.updated_by_id
WHERE p.deleted_at IS NULL
RETURNING p.id, p.number, p.name, p.status_id, p.site_address_id, p.client_company_id,
  p.client_addressee_id, p.owner_company_id, p.owner_contact_id, p.owner_addressee_id,
  p.manager_id, p.contract_sum_cents, p.notes, p.created_at, p.updated_at, p.updated_by_id;

-- The live project locked until the transaction ends; a record being
-- inserted that points to it holds its key lock, so this waits for it.
-- name: LockProject :one
-- params: ID uuid
-- returns: ID uuid
SELECT id FROM project WHERE id = $1 AND deleted_at IS NULL FOR UPDATE;

-- name: DeleteProject :exec
-- params: ID uuid, DeletedAt timestamptz?, UpdatedByID uuid?
UPDATE project SET deleted_at = $2, updated_at = $2, updated_by_id = $3
WHERE id = $1 AND deleted_at IS NULL;

-- name: CountProjects :one
-- params: Q text?, Open boolean?
-- returns: Count bigint
SELECT count(*)
FROM project p
LEFT JOIN lookup_value st ON st.id = p.status_id
WHERE p.deleted_at IS NULL
  AND ($1::text IS NULL OR lower(p.name) LIKE lower($1) OR lower(p.number) LIKE lower($1))
  AND ($2::boolean IS NULL OR coalesce(st.is_open, true) = $2);

-- name: CountProjectReferences :one
-- params: ProjectID uuid
-- returns: Count integer

-- Participants do not count: a project with participants only can go.
SELECT ((SELECT count(*) FROM sub_project WHERE project_id = $1 AND deleted_at IS NULL)
      + (SELECT count(*) FROM invoice WHERE project_id = $1 AND deleted_at IS NULL)
      + (SELECT count(*) FROM protocol pr JOIN protocol_series s ON s.id = pr.series_id
         WHERE s.project_id = $1 AND pr.deleted_at IS NULL)
      + (SELECT count(*) FROM contractor WHERE project_id = $1 AND deleted_at IS NULL)
      + (SELECT count(*) FROM time_entry te JOIN time_day d ON d.id = te.time_day_id
         WHERE te.project_id = $1 AND d.deleted_at IS NULL))::integer;

-- name: UpsertSubProject :one
-- params: ID uuid, ProjectID uuid, SubNo bigint, Name text?, BillingMode text?,
--   CreatedAt timestamptz, UpdatedAt timestamptz, UpdatedByID uuid?
-- returns: SubProject

-- A deleted sub-project is left alone: no row comes back. An upsert with
-- another project moves the sub-project there.
INSERT INTO sub_project AS sp (id, project_id, sub_no, name, billing_mode, created_at,
  updated_at, updated_by_id)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8)
ON CONFLICT (id) DO UPDATE SET
  project_id = EXCLUDED.project_id,
  sub_no = EXCLUDED.sub_no,
  name = EXCLUDED.name,
  billing_mode = EXCLUDED.billing_mode,
  updated_at = EXCLUDED.updated_at,
  updated_by_id = EXCLUDED.updated_by_id
WHERE sp.deleted_at IS NULL
RETURNING sp.*;

-- The live sub-project locked until the transaction ends, as LockProject.
-- name: LockSubProject :one
-- params: ID uuid
-- returns: ID uuid
SELECT id FROM sub_project WHERE id = $1 AND deleted_at IS NULL FOR UPDATE;

-- name: DeleteSubProject :exec
-- params: ID uuid, DeletedAt timestamptz

-- updated_by_id stays, so the audit entry names the last writer (or the
-- transaction's actor when there is none).
UPDATE sub_project SET deleted_at = $2, updated_at = $2
WHERE id = $1 AND deleted_at IS NULL;

-- name: ListSubProjectsByProject :many
-- params: ProjectID uuid, Limit integer, Offset integer
-- returns: SubProject
SELECT * FROM sub_project
WHERE project_id = $1 AND deleted_at IS NULL
ORDER BY sub_no, id
LIMIT $2 OFFSET $3;

-- name: CountSubProjectsByProject :one
-- params: ProjectID uuid
-- returns: Count bigint
SELECT count(*) FROM sub_project WHERE project_id = $1 AND deleted_at IS NULL;

-- name: CountSubProjectReferences :one
-- params: SubProjectID uuid?
-- returns: Count integer

-- A null id counts 0.
SELECT ((SELECT count(*) FROM contractor WHERE sub_project_id = $1 AND deleted_at IS NULL)
      + (SELECT count(*) FROM time_entry te JOIN time_day d ON d.id = te.time_day_id
         WHERE te.sub_project_id = $1 AND d.deleted_at IS NULL))::integer;

-- name: CountProjectsManagedBy :one
-- params: ManagerID uuid
-- returns: Count bigint
SELECT count(*) FROM project WHERE manager_id = $1 AND deleted_at IS NULL;

-- name: GetProjectManagerID :one
-- params: ID uuid
-- returns: ManagerID uuid?
SELECT manager_id FROM project WHERE id = $1 AND deleted_at IS NULL;

-- name: GetSubProject :one
-- params: ID uuid
-- returns: SubProject
SELECT * FROM sub_project WHERE id = $1 AND deleted_at IS NULL;

-- name: ExistsSubProject :one
-- params: ID uuid
-- returns: Count bigint
SELECT count(*) FROM sub_project WHERE id = $1 AND deleted_at IS NULL;
