-- The photo columns of companies and contacts as the photo routines write
-- them. Every write needs a live row and returns its id; a row that is gone
-- or deleted returns none.

-- name: SetCompanyPhoto :one
-- params: ID uuid, PhotoSha text?, PhotoWidth bigint?, PhotoHeight bigint?,
--   PhotoThumbSha text?, PhotoSourceSha text?, PhotoSourceWidth bigint?,
--   PhotoSourceHeight bigint?, PhotoCropX bigint?, PhotoCropY bigint?,
--   PhotoCropSize bigint?, UpdatedAt timestamptz
-- returns: ID uuid
UPDATE company SET
  photo_sha = $2, photo_width = $3, photo_height = $4, photo_thumb_sha = $5,
  photo_source_sha = $6, photo_source_width = $7, photo_source_height = $8,
  photo_crop_x = $9, photo_crop_y = $10, photo_crop_size = $11,
  updated_at = $12
WHERE id = $1 AND deleted_at IS NULL
RETURNING id;

-- name: SetCompanyPhotoCrop :one
-- params: ID uuid, PhotoSha text?, PhotoWidth bigint?, PhotoHeight bigint?,
--   PhotoThumbSha text?, PhotoCropX bigint?, PhotoCropY bigint?,
--   PhotoCropSize bigint?, UpdatedAt timestamptz
-- returns: ID uuid

-- A new cut of the stored source picture; the source columns stay.
UPDATE company SET
  photo_sha = $2, photo_width = $3, photo_height = $4, photo_thumb_sha = $5,
  photo_crop_x = $6, photo_crop_y = $7, photo_crop_size = $8,
  updated_at = $9
WHERE id = $1 AND deleted_at IS NULL
RETURNING id;

-- name: ClearCompanyPhoto :one
-- params: ID uuid, UpdatedAt timestamptz
-- returns: ID uuid
UPDATE company SET
  photo_sha = NULL, photo_width = NULL, photo_height = NULL, photo_thumb_sha = NULL,
  photo_source_sha = NULL, photo_source_width = NULL, photo_source_height = NULL,
  photo_crop_x = NULL, photo_crop_y = NULL, photo_crop_size = NULL,
  updated_at = $2
WHERE id = $1 AND deleted_at IS NULL
RETURNING id;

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
