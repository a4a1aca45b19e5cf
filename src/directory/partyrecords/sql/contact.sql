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

-- name: HoldContact :one
-- params: ID uuid
-- returns: ID uuid
-- The live contact under the share lock of a write that names it, as
-- HoldCompany; its company is not deleted while the contact is live.
SELECT id FROM contact WHERE id = $1 AND deleted_at IS NULL FOR KEY SHARE;

-- name: ListLiveContactsByCompany :many
-- params: CompanyID uuid?, Limit integer, Offset integer
-- returns: ContactView

-- The live contacts of a company whatever the company's own state: the
-- search index removes a deleted company's contacts with it.
SELECT * FROM contact_view
WHERE company_id = $1 AND deleted_at IS NULL
ORDER BY last_name, first_name, id
LIMIT $2 OFFSET $3;
