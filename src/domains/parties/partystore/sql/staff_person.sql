-- The contact row of an employee's staff person (a contact without a
-- company): written whole and deleted with the employee, its photo columns,
-- and completed from the identity broker at sign-in. The photo writes and the
-- delete name the employee; the photo writes return the employee's id.

-- name: FillAuthEmployeeProfile :exec
-- params: AuthFirstName text?, AuthLastName text?, AuthContactDetailsID uuid?,
--   UpdatedAt timestamptz, EmployeeID uuid

-- Completes the staff person from the identity broker without overwriting
-- what the office entered; the instant is stamped in every case.
UPDATE contact c SET
  first_name = CASE WHEN coalesce(c.first_name, '') = '' AND $1::text IS NOT NULL THEN $1::text ELSE c.first_name END,
  last_name = CASE WHEN coalesce(c.last_name, '') = '' AND $2::text IS NOT NULL THEN $2::text ELSE c.last_name END,
  contact_details_id = coalesce(c.contact_details_id, $3),
  updated_at = $4
FROM employee e
WHERE e.id = $5 AND e.deleted_at IS NULL AND c.id = e.contact_id;

-- name: UpsertStaffPerson :one
-- params: ID uuid, Title text?, FirstName text?, MiddleName text?, LastName text,
--   Pronouns text?, AddressID uuid?, ContactDetailsID uuid?, Note text?,
--   CreatedAt timestamptz, UpdatedAt timestamptz, UpdatedByID uuid?
-- returns: ID uuid

-- Company, gender, photo and creation instant of an existing contact stay; a
-- deleted contact is left alone (no row).
INSERT INTO contact AS c (
  id, company_id, title, first_name, middle_name, last_name, pronouns,
  address_id, contact_details_id, note, created_at, updated_at, updated_by_id)
VALUES ($1, NULL, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)
ON CONFLICT (id) DO UPDATE SET
  title = EXCLUDED.title,
  first_name = EXCLUDED.first_name,
  middle_name = EXCLUDED.middle_name,
  last_name = EXCLUDED.last_name,
  pronouns = EXCLUDED.pronouns,
  address_id = EXCLUDED.address_id,
  contact_details_id = EXCLUDED.contact_details_id,
  note = EXCLUDED.note,
  updated_at = EXCLUDED.updated_at,
  updated_by_id = EXCLUDED.updated_by_id
WHERE c.deleted_at IS NULL
RETURNING c.id;

-- name: SetEmployeePhoto :one
-- params: ID uuid, PhotoSha text?, PhotoWidth bigint?, PhotoHeight bigint?,
--   PhotoThumbSha text?, PhotoSourceSha text?, PhotoSourceWidth bigint?,
--   PhotoSourceHeight bigint?, PhotoCropX bigint?, PhotoCropY bigint?,
--   PhotoCropSize bigint?, UpdatedAt timestamptz
-- returns: ID uuid
UPDATE contact c SET
  photo_sha = $2,
  photo_width = $3,
  photo_height = $4,
  photo_thumb_sha = $5,
  photo_source_sha = $6,
  photo_source_width = $7,
  photo_source_height = $8,
  photo_crop_x = $9,
  photo_crop_y = $10,
  photo_crop_size = $11,
  updated_at = $12
FROM employee e
WHERE e.id = $1 AND e.deleted_at IS NULL AND c.id = e.contact_id
RETURNING e.id;

-- name: SetEmployeePhotoCrop :one
-- params: ID uuid, PhotoSha text?, PhotoWidth bigint?, PhotoHeight bigint?,
--   PhotoThumbSha text?, PhotoCropX bigint?, PhotoCropY bigint?,
--   PhotoCropSize bigint?, UpdatedAt timestamptz
-- returns: ID uuid

-- A new cut of the stored source picture: the source columns stay.
UPDATE contact c SET
  photo_sha = $2,
  photo_width = $3,
  photo_height = $4,
  photo_thumb_sha = $5,
  photo_crop_x = $6,
  photo_crop_y = $7,
  photo_crop_size = $8,
  updated_at = $9
FROM employee e
WHERE e.id = $1 AND e.deleted_at IS NULL AND c.id = e.contact_id
RETURNING e.id;

-- name: ClearEmployeePhoto :one
-- params: ID uuid, UpdatedAt timestamptz
-- returns: ID uuid
UPDATE contact c SET
  photo_sha = NULL,
  photo_width = NULL,
  photo_height = NULL,
  photo_thumb_sha = NULL,
  photo_source_sha = NULL,
  photo_source_width = NULL,
  photo_source_height = NULL,
  photo_crop_x = NULL,
  photo_crop_y = NULL,
  photo_crop_size = NULL,
  updated_at = $2
FROM employee e
WHERE e.id = $1 AND e.deleted_at IS NULL AND c.id = e.contact_id
RETURNING e.id;

-- name: DeleteStaffPerson :exec
-- params: ID uuid, DeletedAt timestamptz
UPDATE contact
SET deleted_at = $2, updated_at = $2
WHERE id = (SELECT contact_id FROM employee WHERE id = $1) AND deleted_at IS NULL;
