-- Orders the firm awarded within a project. Unlike companies and contacts a
-- deleted contractor stays readable by id, can be deleted again and is
-- written again by the upsert, which stores whatever deletion instant it is
-- given.

-- model: contractor
--   id uuid, project_id uuid, sub_project_id uuid?, company_id uuid?,
--   contact_id uuid?, trade text?, name text, contract_no text?,
--   contract_date date?, contract_sum_cents bigint?,
--   retention_guarantee text?, notes text?, deleted_at timestamptz?,
--   created_at timestamptz, updated_at timestamptz, updated_by_id uuid?

-- name: GetContractor :one
-- params: ID uuid
-- returns: Contractor
SELECT * FROM contractor WHERE id = $1;

-- name: ListContractors :many
-- params: Limit integer, Offset integer, Q text?, ProjectID text?,
--   SubProjectID text?, CompanyID text?, IncludeDeleted integer
-- returns: ID uuid, ProjectID uuid, SubProjectID uuid?, CompanyID uuid?,
--   ContactID uuid?, Trade text?, Name text, ContractNo text?,
--   ContractDate date?, ContractSumCents bigint?, RetentionGuarantee text?,
--   Notes text?, DeletedAt timestamptz?, CreatedAt timestamptz,
--   UpdatedAt timestamptz, UpdatedByID uuid?, CompanyPhotoSha text?,
--   CompanyPhotoWidth bigint?, CompanyPhotoHeight bigint?,
--   ContactPhotoSha text?, ContactPhotoWidth bigint?,
--   ContactPhotoHeight bigint?

-- Each row lends the avatar of its company and contact person, deleted or
-- not.
SELECT k.id, k.project_id, k.sub_project_id, k.company_id, k.contact_id, k.trade, k.name,
  k.contract_no, k.contract_date, k.contract_sum_cents, k.retention_guarantee, k.notes,
  k.deleted_at, k.created_at, k.updated_at, k.updated_by_id,
  co.photo_sha, co.photo_width, co.photo_height,
  ct.photo_sha, ct.photo_width, ct.photo_height
FROM contractor k
LEFT JOIN company co ON co.id = k.company_id
LEFT JOIN contact ct ON ct.id = k.contact_id
WHERE ($7::integer = 1 OR k.deleted_at IS NULL)
  AND ($3::text IS NULL
       OR lower(k.name) LIKE lower($3)
       OR lower(coalesce(k.trade, '')) LIKE lower($3)
       OR lower(coalesce(k.contract_no, '')) LIKE lower($3)
       OR lower(coalesce(k.notes, '')) LIKE lower($3))
  AND ($4::text IS NULL OR k.project_id::text = $4)
  AND ($5::text IS NULL OR k.sub_project_id::text = $5)
  AND ($6::text IS NULL OR k.company_id::text = $6)
ORDER BY k.name, k.contract_no NULLS LAST, k.id
LIMIT $1 OFFSET $2;

-- name: CountContractors :one
-- params: Q text?, ProjectID text?, SubProjectID text?, CompanyID text?,
--   IncludeDeleted integer
-- returns: Count bigint
SELECT count(*)
FROM contractor k
WHERE ($5::integer = 1 OR k.deleted_at IS NULL)
  AND ($1::text IS NULL
       OR lower(k.name) LIKE lower($1)
       OR lower(coalesce(k.trade, '')) LIKE lower($1)
       OR lower(coalesce(k.contract_no, '')) LIKE lower($1)
       OR lower(coalesce(k.notes, '')) LIKE lower($1))
  AND ($2::text IS NULL OR k.project_id::text = $2)
  AND ($3::text IS NULL OR k.sub_project_id::text = $3)
  AND ($4::text IS NULL OR k.company_id::text = $4);

-- name: UpsertContractor :one
-- params: ID uuid, ProjectID uuid, SubProjectID uuid?, CompanyID uuid?,
--   ContactID uuid?, Trade text?, Name text, ContractNo text?,
--   ContractDate date?, ContractSumCents bigint?, RetentionGuarantee text?,
--   Notes text?, DeletedAt timestamptz?, CreatedAt timestamptz,
--   UpdatedAt timestamptz, UpdatedByID uuid?
-- returns: Contractor

-- Overwrites live and deleted rows alike, the deletion instant included.
INSERT INTO contractor (id, project_id, sub_project_id, company_id, contact_id, trade, name,
  contract_no, contract_date, contract_sum_cents, retention_guarantee, notes, deleted_at,
  created_at, updated_at, updated_by_id)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16)
ON CONFLICT (id) DO UPDATE SET
  project_id = EXCLUDED.project_id,
  sub_project_id = EXCLUDED.sub_project_id,
  company_id = EXCLUDED.company_id,
  contact_id = EXCLUDED.contact_id,
  trade = EXCLUDED.trade,
  name = EXCLUDED.name,
  contract_no = EXCLUDED.contract_no,
  contract_date = EXCLUDED.contract_date,
  contract_sum_cents = EXCLUDED.contract_sum_cents,
  retention_guarantee = EXCLUDED.retention_guarantee,
  notes = EXCLUDED.notes,
  deleted_at = EXCLUDED.deleted_at,
  updated_at = EXCLUDED.updated_at,
  updated_by_id = EXCLUDED.updated_by_id
RETURNING *;

-- name: SoftDeleteContractor :one
-- params: ID uuid, DeletedAt timestamptz, UpdatedByID uuid?
-- returns: Contractor
UPDATE contractor SET deleted_at = $2, updated_at = $2, updated_by_id = $3
WHERE id = $1
RETURNING *;

-- name: CountContractorReferences :one
-- params: ContractorID uuid?
-- returns: Count bigint
SELECT count(*) FROM invoice WHERE contractor_id = $1 AND deleted_at IS NULL;

-- name: LockContractorProject :one
-- params: ID uuid
-- returns: ProjectID uuid
-- The project of the live contractor under the share lock of a write that
-- names it (an invoice's): FOR KEY SHARE waits for no edit of the
-- contractor but for its move (LockContractorForMove) and its deletion
-- (LockContractor), until the naming write ends; after either it reads the
-- row as they left it. No row for a deleted contractor.
SELECT project_id FROM contractor WHERE id = $1 AND deleted_at IS NULL FOR KEY SHARE;

-- name: LockContractor :one
-- params: ID uuid
-- returns: ID uuid
-- The contractor, a deleted one too, under the lock of its deletion, taken
-- before the deletion counts what names it: it waits for the writes that
-- hold the contractor in LockContractorProject, and every later one waits
-- for it.
SELECT id FROM contractor WHERE id = $1 FOR UPDATE;

-- name: LockContractorForMove :one
-- params: ID uuid
-- returns: ProjectID uuid
-- The project of the contractor under the lock of its rewrite, taken before
-- the rewrite reads what names it: it waits for the writes that hold the
-- contractor in LockContractorProject, and every later one waits for it.
SELECT project_id FROM contractor WHERE id = $1 FOR UPDATE;
