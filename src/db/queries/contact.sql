-- Contact persons of companies. The contact table also holds the staff
-- persons of employees (no company); contact_view shows only contacts that
-- belong to a company. A contact is live while its deleted_at is null; the
-- address-book reads also require its company to be live, so the contacts of
-- a deleted company disappear with it without being changed.

-- model: contact_view
--   id uuid, company_id uuid?, company_name text?, gender text?,
--   pronouns text?, title text?, first_name text?, middle_name text?,
--   last_name text, address_id uuid?, line1 text?, line2 text?, street text?,
--   postal_code text?, city text?, country text?, contact_details_id uuid?,
--   phone text?, mobile text?, fax text?, email text?, web text?, note text?,
--   photo_sha text?, photo_width bigint?, photo_height bigint?,
--   photo_thumb_sha text?, photo_source_sha text?, photo_source_width bigint?,
--   photo_source_height bigint?, photo_crop_x bigint?, photo_crop_y bigint?,
--   photo_crop_size bigint?, created_at timestamptz, updated_at timestamptz,
--   updated_by_id uuid?, deleted_at timestamptz?,
--   company_deleted_at timestamptz?, company_country text?

-- name: GetContact :one
-- params: ID uuid
-- returns: ContactView
SELECT * FROM contact_view
WHERE id = $1 AND deleted_at IS NULL AND company_deleted_at IS NULL;

-- The live contact of a live company locked until the transaction ends; a
-- record being inserted that points to it holds its key lock, so this waits
-- for it.
-- name: LockContact :one
-- params: ID uuid
-- returns: ID uuid
SELECT ct.id FROM contact ct JOIN company co ON co.id = ct.company_id
WHERE ct.id = $1 AND ct.deleted_at IS NULL AND co.deleted_at IS NULL
FOR UPDATE OF ct;

-- name: ListContacts :many
-- params: Limit integer, Offset integer, Q text?
-- returns: ContactView
SELECT * FROM contact_view
WHERE deleted_at IS NULL AND company_deleted_at IS NULL
  AND ($3::text IS NULL
       OR lower(last_name) LIKE lower($3)
       OR lower(first_name) LIKE lower($3)
       OR lower(company_name) LIKE lower($3))
ORDER BY last_name, first_name, id
LIMIT $1 OFFSET $2;

-- name: CountContacts :one
-- params: Q text?
-- returns: Count bigint
SELECT count(*)
FROM contact ct
JOIN company co ON co.id = ct.company_id
JOIN addressee a ON a.id = co.addressee_id
WHERE ct.deleted_at IS NULL AND co.deleted_at IS NULL
  AND ($1::text IS NULL
       OR lower(ct.last_name) LIKE lower($1)
       OR lower(ct.first_name) LIKE lower($1)
       OR lower(a.name) LIKE lower($1));

-- name: ListContactsByCompany :many
-- params: CompanyID uuid?, Limit integer, Offset integer
-- returns: ContactView
SELECT * FROM contact_view
WHERE company_id = $1 AND deleted_at IS NULL AND company_deleted_at IS NULL
ORDER BY last_name, first_name, id
LIMIT $2 OFFSET $3;

-- name: ListLiveContactsByCompany :many
-- params: CompanyID uuid?, Limit integer, Offset integer
-- returns: ContactView

-- The live contacts of a company whatever the company's own state: the
-- search index removes a deleted company's contacts with it.
SELECT * FROM contact_view
WHERE company_id = $1 AND deleted_at IS NULL
ORDER BY last_name, first_name, id
LIMIT $2 OFFSET $3;

-- name: CountContactsByCompany :one
-- params: CompanyID uuid?
-- returns: Count bigint
SELECT count(*) FROM contact WHERE company_id = $1 AND deleted_at IS NULL;

-- name: UpsertContact :one
-- params: ID uuid, CompanyID uuid?, Gender text?, Pronouns text?, Title text?,
--   FirstName text?, LastName text, AddressID uuid?, ContactDetailsID uuid?,
--   Note text?, CreatedAt timestamptz, UpdatedAt timestamptz,
--   UpdatedByID uuid?
-- returns: ID uuid, CompanyID uuid?, Gender text?, Pronouns text?,
--   Title text?, FirstName text?, LastName text, AddressID uuid?,
--   ContactDetailsID uuid?, Note text?, CreatedAt timestamptz,
--   UpdatedAt timestamptz, UpdatedByID uuid?

-- A deleted contact is left alone: no row comes back. Middle name and photo
-- are not touched.
INSERT INTO contact AS ct (id, company_id, gender, pronouns, title, first_name, last_name,
  address_id, contact_details_id, note, created_at, updated_at, updated_by_id)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)
ON CONFLICT (id) DO UPDATE SET
  company_id = EXCLUDED.company_id,
  gender = EXCLUDED.gender,
  pronouns = EXCLUDED.pronouns,
  title = EXCLUDED.title,
  first_name = EXCLUDED.first_name,
  last_name = EXCLUDED.last_name,
  address_id = EXCLUDED.address_id,
  contact_details_id = EXCLUDED.contact_details_id,
  note = EXCLUDED.note,
  updated_at = EXCLUDED.updated_at,
  updated_by_id = EXCLUDED.updated_by_id
WHERE ct.deleted_at IS NULL
RETURNING ct.id, ct.company_id, ct.gender, ct.pronouns, ct.title, ct.first_name,
  ct.last_name, ct.address_id, ct.contact_details_id, ct.note, ct.created_at,
  ct.updated_at, ct.updated_by_id;

-- name: UpdateContactExpected :one
-- params: CompanyID uuid?, Gender text?, Pronouns text?, Title text?,
--   FirstName text?, LastName text, AddressID uuid?, ContactDetailsID uuid?,
--   Note text?, UpdatedAt timestamptz, UpdatedByID uuid?, ID uuid,
--   ExpectedUpdatedAt timestamptz
-- returns: ID uuid

-- Optimistic update as UpdateCompanyExpected; the version always moves.
UPDATE contact SET
  company_id = $1,
  gender = $2,
  pronouns = $3,
  title = $4,
  first_name = $5,
  last_name = $6,
  address_id = $7,
  contact_details_id = $8,
  note = $9,
  updated_at = GREATEST($10, updated_at + interval '1 microsecond'),
  updated_by_id = $11
WHERE id = $12 AND deleted_at IS NULL AND updated_at = $13
RETURNING id;

-- name: DeleteContact :exec
-- params: ID uuid, DeletedAt timestamptz, UpdatedByID uuid?
UPDATE contact SET deleted_at = $2, updated_at = $2, updated_by_id = $3
WHERE id = $1 AND deleted_at IS NULL;

-- name: CountContactReferences :one
-- params: ContactID uuid?
-- returns: Count integer
SELECT ((SELECT count(*) FROM invoice_party ip JOIN invoice i ON i.id = ip.invoice_id
         WHERE ip.contact_id = $1 AND i.deleted_at IS NULL)
      + (SELECT count(*) FROM contractor WHERE contact_id = $1 AND deleted_at IS NULL))::integer;

-- name: GetContactDisplayName :one
-- params: ID uuid
-- returns: Name text

-- First and last name joined by one blank; works for staff persons too.
SELECT btrim(concat_ws(' ', nullif(btrim(first_name), ''), nullif(btrim(last_name), '')))
FROM contact
WHERE id = $1 AND deleted_at IS NULL;

-- name: SetContactPhoto :one
-- params: ID uuid, PhotoSha text?, PhotoWidth bigint?, PhotoHeight bigint?,
--   PhotoThumbSha text?, PhotoSourceSha text?, PhotoSourceWidth bigint?,
--   PhotoSourceHeight bigint?, PhotoCropX bigint?, PhotoCropY bigint?,
--   PhotoCropSize bigint?, UpdatedAt timestamptz
-- returns: ID uuid
UPDATE contact SET
  photo_sha = $2, photo_width = $3, photo_height = $4, photo_thumb_sha = $5,
  photo_source_sha = $6, photo_source_width = $7, photo_source_height = $8,
  photo_crop_x = $9, photo_crop_y = $10, photo_crop_size = $11,
  updated_at = $12
WHERE id = $1 AND deleted_at IS NULL
RETURNING id;

-- name: SetContactPhotoCrop :one
-- params: ID uuid, PhotoSha text?, PhotoWidth bigint?, PhotoHeight bigint?,
--   PhotoThumbSha text?, PhotoCropX bigint?, PhotoCropY bigint?,
--   PhotoCropSize bigint?, UpdatedAt timestamptz
-- returns: ID uuid
UPDATE contact SET
  photo_sha = $2, photo_width = $3, photo_height = $4, photo_thumb_sha = $5,
  photo_crop_x = $6, photo_crop_y = $7, photo_crop_size = $8,
  updated_at = $9
WHERE id = $1 AND deleted_at IS NULL
RETURNING id;

-- name: ClearContactPhoto :one
-- params: ID uuid, UpdatedAt timestamptz
-- returns: ID uuid
UPDATE contact SET
  photo_sha = NULL, photo_width = NULL, photo_height = NULL, photo_thumb_sha = NULL,
  photo_source_sha = NULL, photo_source_width = NULL, photo_source_height = NULL,
  photo_crop_x = NULL, photo_crop_y = NULL, photo_crop_size = NULL,
  updated_at = $2
WHERE id = $1 AND deleted_at IS NULL
RETURNING id;

-- name: GetRecipientContact :one
-- params: ID uuid
-- returns: ID uuid, CompanyID uuid?, Title text?, FirstName text?, LastName text
-- A live contact whatever became of its company, also one without company
-- (GetContact hides both), so that an invoice recipient can be told apart
-- from a missing one.
SELECT id, company_id, title, first_name, last_name FROM contact WHERE id = $1 AND deleted_at IS NULL;
