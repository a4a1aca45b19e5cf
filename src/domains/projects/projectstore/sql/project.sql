-- Projects and their sub-projects. Reads by id, existence checks, counts and
-- lists see undeleted rows only; the label lists and the view itself also
-- show deleted ones, so older records keep their labels. A project is open
-- while its status is an open project status, or when it has none. The
-- writes, locks and reference counts follow the reads.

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

-- Reference form, run by the tests only: the project list's page as the
-- list means it. The list reads it through projectstore::ListProjects
-- (projectstore.cc): the ids from ListProjectPage, then the rows from
-- ListProjectsByIDs; project_test.cc (ListOrdersFiltersAndFallsBackToID)
-- holds them to this statement. A change of what the list shows is made in
-- the running forms and here alike.
-- name: ListProjects :many
-- plan: custom
-- params: Limit integer, Offset integer, Q text?, Open boolean?, Order text
-- returns: ProjectView

-- A page of live projects read from the view in one statement: the filters
-- and orders of ListProjectPage, which the project list runs (with
-- ListProjectsByIDs) because it reads the view for the page's rows only.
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

-- name: ListProjectPage :many
-- plan: custom
-- params: Limit integer, Offset integer, Q text?, Open boolean?, Order text
-- returns: ID uuid

-- The ids of a page of live projects; ListProjectsByIDs reads their rows.
-- Order is one of number_asc, number_desc, name_asc, name_desc,
-- updated_desc, updated_asc; ties and any other value order by id. Planned
-- per call over the project alone, so that only the order asked for is left
-- and an index serves it (project_number_uq, project_name_order_idx,
-- project_updated_order_idx).
SELECT p.id FROM project p
LEFT JOIN lookup_value st ON st.id = p.status_id
WHERE p.deleted_at IS NULL
  AND ($3::text IS NULL OR lower(p.name) LIKE lower($3) OR lower(p.number) LIKE lower($3))
  AND ($4::boolean IS NULL OR COALESCE(st.is_open, true) = $4)
ORDER BY
  CASE WHEN $5::text = 'number_asc' THEN p.number END ASC,
  CASE WHEN $5::text = 'number_desc' THEN p.number END DESC,
  CASE WHEN $5::text = 'name_asc' THEN lower(p.name) END ASC,
  CASE WHEN $5::text = 'name_desc' THEN lower(p.name) END DESC,
  CASE WHEN $5::text = 'updated_asc' THEN p.updated_at END ASC,
  CASE WHEN $5::text = 'updated_desc' THEN p.updated_at END DESC,
  p.id
LIMIT $1 OFFSET $2;

-- name: ListProjectHitPage :many
-- plan: custom
-- params: Limit integer, Offset integer, Q text, Open boolean?, Order text, Bound bigint
-- returns: ID uuid, Hits bigint
-- ListProjectPage's ids for a search text, read from the hits alone: the
-- live projects the text (and the open filter) selects, at most one more
-- than Bound of them, gathered from the search indexes in one pass (the
-- subquery asks for no order, so the planner never walks an order index
-- testing each row against the text), counted on the way and the page
-- sorted from them. Hits, on each row, is their number, at most Bound + 1:
-- within the bound the rows are the page; beyond it they are none of it,
-- and projectstore::SearchProjects walks the order (ListProjectPage), where
-- so many hits come soon. A page past the last hit has no row.
SELECT h.id, h.n FROM (
  SELECT x.*, count(*) OVER () AS n FROM (
    SELECT p.id,
           CASE WHEN $5::text IN ('number_asc', 'number_desc') THEN p.number END AS number_key,
           CASE WHEN $5::text IN ('name_asc', 'name_desc') THEN lower(p.name) END AS name_key,
           CASE WHEN $5::text IN ('updated_asc', 'updated_desc') THEN p.updated_at END AS updated_key
    FROM project p
    LEFT JOIN lookup_value st ON st.id = p.status_id
    WHERE p.deleted_at IS NULL
      AND (lower(p.name) LIKE lower($3) OR lower(p.number) LIKE lower($3))
      AND ($4::boolean IS NULL OR COALESCE(st.is_open, true) = $4)
    LIMIT $6::bigint + 1) x) h
ORDER BY
  CASE WHEN $5::text = 'number_asc' THEN h.number_key END ASC,
  CASE WHEN $5::text = 'number_desc' THEN h.number_key END DESC,
  CASE WHEN $5::text = 'name_asc' THEN h.name_key END ASC,
  CASE WHEN $5::text = 'name_desc' THEN h.name_key END DESC,
  CASE WHEN $5::text = 'updated_asc' THEN h.updated_key END ASC,
  CASE WHEN $5::text = 'updated_desc' THEN h.updated_key END DESC,
  h.id
LIMIT $1 OFFSET $2;

-- name: ListProjectWalkPage :many
-- plan: custom
-- params: Limit integer, Offset integer, Q text, Open boolean?, Order text, Scan bigint
-- returns: ID uuid
-- ListProjectPage's ids for a search text among the first Scan live
-- projects of the order only: the walk along the order index stops after
-- Scan rows whatever it found (the text and the open filter are tested
-- above the subquery's limit, which the planner cannot pass). The rows are
-- the page exactly when they fill it, for the first Scan rows of the order
-- hold the first hits; fewer, and projectstore::SearchProjects reads the
-- page from the hits (ListProjectHitPage).
SELECT w.id FROM (
  SELECT p.id, p.name, p.number, p.status_id,
         CASE WHEN $5::text IN ('number_asc', 'number_desc') THEN p.number END AS number_key,
         CASE WHEN $5::text IN ('name_asc', 'name_desc') THEN lower(p.name) END AS name_key,
         CASE WHEN $5::text IN ('updated_asc', 'updated_desc') THEN p.updated_at END AS updated_key
  FROM project p
  WHERE p.deleted_at IS NULL
  ORDER BY
    CASE WHEN $5::text = 'number_asc' THEN p.number END ASC,
    CASE WHEN $5::text = 'number_desc' THEN p.number END DESC,
    CASE WHEN $5::text = 'name_asc' THEN lower(p.name) END ASC,
    CASE WHEN $5::text = 'name_desc' THEN lower(p.name) END DESC,
    CASE WHEN $5::text = 'updated_asc' THEN p.updated_at END ASC,
    CASE WHEN $5::text = 'updated_desc' THEN p.updated_at END DESC,
    p.id
  LIMIT $6::bigint) w
WHERE (lower(w.name) LIKE lower($3) OR lower(w.number) LIKE lower($3))
  AND ($4::boolean IS NULL
       OR COALESCE((SELECT st.is_open FROM lookup_value st WHERE st.id = w.status_id), true) = $4)
ORDER BY
  CASE WHEN $5::text = 'number_asc' THEN w.number_key END ASC,
  CASE WHEN $5::text = 'number_desc' THEN w.number_key END DESC,
  CASE WHEN $5::text = 'name_asc' THEN w.name_key END ASC,
  CASE WHEN $5::text = 'name_desc' THEN w.name_key END DESC,
  CASE WHEN $5::text = 'updated_asc' THEN w.updated_key END ASC,
  CASE WHEN $5::text = 'updated_desc' THEN w.updated_key END DESC,
  w.id
LIMIT $1 OFFSET $2;

-- name: ListProjectsByIDs :many
-- params: Ids uuid[]
-- returns: ProjectView
-- In the order of the ids. The ids filter the view (whose joins are more
-- than the planner reorders) on the project's key.
SELECT * FROM project_view WHERE id = ANY($1::uuid[])
ORDER BY array_position($1::uuid[], id);

-- name: ListProjectLabels :many
-- params: Ids text[]
-- returns: ID uuid, Number text, Name text
SELECT id, number, name FROM project WHERE id = ANY(canonical_uuids($1::text[]));

-- name: ListSubProjectsForProjects :many
-- params: ProjectIds text[]
-- returns: ID uuid, ProjectID uuid, SubNo bigint, Name text?
SELECT id, project_id, sub_no, name
FROM sub_project
WHERE project_id = ANY(canonical_uuids($1::text[])) AND deleted_at IS NULL
ORDER BY project_id, sub_no, id;

-- name: ListSubProjectLabels :many
-- params: Ids text[]
-- returns: ID uuid, SubNo bigint, Name text?
SELECT id, sub_no, name FROM sub_project WHERE id = ANY(canonical_uuids($1::text[]));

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

-- name: HoldProject :one
-- params: ID uuid
-- returns: ID uuid
-- The live project under the share lock of a write that names it (a
-- sub-project's, a contractor's, an invoice's, a protocol series' or a
-- recorded day's), until that write ends: FOR KEY SHARE waits for no edit of
-- the project but for its deletion (LockProject), and after one reads the
-- row as the deletion left it. No row for a deleted project.
SELECT id FROM project WHERE id = $1 AND deleted_at IS NULL FOR KEY SHARE;

-- name: DeleteProject :exec
-- params: ID uuid, DeletedAt timestamptz?, UpdatedByID uuid?
UPDATE project SET deleted_at = $2, updated_at = $2, updated_by_id = $3
WHERE id = $1 AND deleted_at IS NULL;

-- name: CountProjects :one
-- plan: custom
-- params: Q text?, Open boolean?
-- returns: Count bigint
-- Without the open filter the status is not joined.
SELECT count(*)
FROM project p
LEFT JOIN lookup_value st ON st.id = p.status_id
WHERE p.deleted_at IS NULL
  AND ($1::text IS NULL OR lower(p.name) LIKE lower($1) OR lower(p.number) LIKE lower($1))
  AND ($2::boolean IS NULL OR coalesce(st.is_open, true) = $2);

-- name: CountProjectsByOpenKept :one
-- params: Kind text, Open boolean
-- returns: Count bigint
-- The live projects open or not (CountProjects without a search) from the
-- totals the writes keep by status (kind Kind, migration 0058): a project
-- without status ("none") is open, one with a status as its status says,
-- read in the same snapshot as the totals.
SELECT COALESCE(sum(x.n), 0)::bigint
FROM (SELECT grp, sub, n FROM list_tally WHERE kind = $1
      UNION ALL
      SELECT grp, sub, n FROM list_tally_delta WHERE kind = $1) x
LEFT JOIN lookup_value st ON st.id = x.grp AND x.sub <> 'none'
WHERE CASE WHEN x.sub = 'none' THEN true ELSE COALESCE(st.is_open, true) END = $2;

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

-- Live contractors and invoices of the sub-project and its time entries on
-- live days; a null id counts 0.
SELECT ((SELECT count(*) FROM contractor WHERE sub_project_id = $1 AND deleted_at IS NULL)
      + (SELECT count(*) FROM invoice WHERE sub_project_id = $1 AND deleted_at IS NULL)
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

-- name: LockSubProjectProject :one
-- params: ID uuid
-- returns: ProjectID uuid
-- The project of the live sub-project under the share lock of a write that
-- names it (an invoice's), as LockContractorProject: it waits for the
-- sub-project's move (LockSubProjectForMove) and deletion (LockSubProject)
-- only, until the naming write ends. No row for a deleted sub-project.
SELECT project_id FROM sub_project WHERE id = $1 AND deleted_at IS NULL FOR KEY SHARE;

-- name: LockSubProjectForMove :one
-- params: ID uuid
-- returns: ProjectID uuid
-- The project of the live sub-project under the lock of its rewrite, taken
-- before the rewrite counts the invoices and contractors that name it
-- (CountSubProjectInvoices, CountSubProjectContractors): it waits for the
-- writes that hold the sub-project in LockSubProjectProject, and every later
-- one waits for it.
SELECT project_id FROM sub_project WHERE id = $1 AND deleted_at IS NULL FOR UPDATE;

-- name: CountSubProjectInvoices :one
-- params: SubProjectID uuid
-- returns: Count bigint
SELECT count(*) FROM invoice WHERE sub_project_id = $1 AND deleted_at IS NULL;

-- name: CountSubProjectContractors :one
-- params: SubProjectID uuid
-- returns: Count bigint
SELECT count(*) FROM contractor WHERE sub_project_id = $1 AND deleted_at IS NULL;

-- name: GetSubProject :one
-- params: ID uuid
-- returns: SubProject
SELECT * FROM sub_project WHERE id = $1 AND deleted_at IS NULL;

-- name: ExistsSubProject :one
-- params: ID uuid
-- returns: Count bigint
SELECT count(*) FROM sub_project WHERE id = $1 AND deleted_at IS NULL;
