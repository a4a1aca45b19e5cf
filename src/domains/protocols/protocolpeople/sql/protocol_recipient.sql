-- The people of a protocol and the roster of its series.

-- model: protocol_recipient
--   id uuid, protocol_id uuid, sort_order bigint, company_id uuid?, contact_id uuid?, name text,
--   email text?, role_code text?, role_name text?, participant_id uuid?, is_attendee boolean,
--   is_distributor boolean, updated_by_id uuid?

-- model: protocol_series_recipient
--   id uuid, series_id uuid, sort_order bigint, company_id uuid?, contact_id uuid?, name text,
--   email text?, is_distributor boolean

-- name: InsertProtocolRecipient :one
-- params: ID uuid, ProtocolID uuid, SortOrder bigint, CompanyID uuid?, ContactID uuid?, Name text,
--   Email text?, RoleCode text?, RoleName text?, ParticipantID uuid?, IsAttendee boolean,
--   IsDistributor boolean, UpdatedByID uuid?
-- returns: ProtocolRecipient
INSERT INTO protocol_recipient (id, protocol_id, sort_order, company_id, contact_id, name, email,
  role_code, role_name, participant_id, is_attendee, is_distributor, updated_by_id)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)
RETURNING *;

-- name: DeleteProtocolRecipients :exec
-- params: ProtocolID uuid
DELETE FROM protocol_recipient WHERE protocol_id = $1;

-- name: DeleteProtocolRecipient :exec
-- params: ID uuid
DELETE FROM protocol_recipient WHERE id = $1;

-- name: ListProtocolRecipients :many
-- params: ProtocolID uuid
-- returns: ID uuid, ProtocolID uuid, SortOrder bigint, CompanyID uuid?, ContactID uuid?,
--   Name text, Email text?, RoleCode text?, RoleName text?, ParticipantID uuid?,
--   IsAttendee boolean, IsDistributor boolean, CompanyPhotoSha text?, CompanyPhotoWidth bigint?,
--   CompanyPhotoHeight bigint?, ContactPhotoSha text?, ContactPhotoWidth bigint?,
--   ContactPhotoHeight bigint?
SELECT r.id, r.protocol_id, r.sort_order, r.company_id, r.contact_id, r.name, r.email,
  r.role_code, r.role_name, r.participant_id, r.is_attendee, r.is_distributor,
  co.photo_sha, co.photo_width, co.photo_height, ct.photo_sha, ct.photo_width, ct.photo_height
FROM protocol_recipient r
LEFT JOIN company co ON co.id = r.company_id
LEFT JOIN contact ct ON ct.id = r.contact_id
WHERE r.protocol_id = $1
ORDER BY r.sort_order, r.id;

-- name: ListProtocolRecipientKeys :many
-- params: ProtocolID uuid
-- returns: ID uuid, CompanyID uuid?, ContactID uuid?, Name text
SELECT id, company_id, contact_id, name FROM protocol_recipient
WHERE protocol_id = $1
ORDER BY sort_order, id;

-- name: ListProtocolPeople :many
-- params: ProtocolID uuid
-- returns: SortOrder bigint, CompanyID uuid?, ContactID uuid?, ParticipantID uuid?, Name text,
--   Email text?, IsAttendee boolean, IsDistributor boolean
SELECT sort_order, company_id, contact_id, participant_id, name, email, is_attendee,
  is_distributor
FROM protocol_recipient
WHERE protocol_id = $1
ORDER BY sort_order, id;

-- Moves every person out of the positions 0..n-1 before they are rewritten.
-- name: ParkProtocolRecipientOrder :exec
-- params: ProtocolID uuid
UPDATE protocol_recipient SET sort_order = sort_order + 1000000 WHERE protocol_id = $1;

-- name: UpdateProtocolRecipientFromRoster :exec
-- params: SortOrder bigint, Name text, Email text?, IsDistributor boolean, UpdatedByID uuid?,
--   ID uuid
UPDATE protocol_recipient
SET sort_order = $1, name = $2, email = $3, is_distributor = $4, updated_by_id = $5
WHERE id = $6;

-- name: UpdateProtocolRecipientRole :exec
-- params: RoleCode text?, RoleName text?, ParticipantID uuid?, ID uuid
UPDATE protocol_recipient SET role_code = $1, role_name = $2, participant_id = $3 WHERE id = $4;

-- name: ListOpenProtocolRecipientsForProject :many
-- params: ProjectID uuid
-- returns: ID uuid, CompanyID uuid?, ContactID uuid?, ParticipantID uuid?, RoleCode text?,
--   RoleName text?
SELECT r.id, r.company_id, r.contact_id, r.participant_id, r.role_code, r.role_name
FROM protocol_recipient r
JOIN protocol p ON p.id = r.protocol_id AND p.status = 'open' AND p.deleted_at IS NULL
JOIN protocol_series s ON s.id = p.series_id AND s.project_id = $1;

-- name: InsertProtocolSeriesRecipient :one
-- params: ID uuid, SeriesID uuid, SortOrder bigint, CompanyID uuid?, ContactID uuid?, Name text,
--   Email text?, IsDistributor boolean
-- returns: ProtocolSeriesRecipient
INSERT INTO protocol_series_recipient (id, series_id, sort_order, company_id, contact_id, name,
  email, is_distributor)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8)
RETURNING *;

-- name: DeleteProtocolSeriesRecipients :exec
-- params: SeriesID uuid
DELETE FROM protocol_series_recipient WHERE series_id = $1;

-- name: ListProtocolSeriesRecipients :many
-- params: SeriesID uuid
-- returns: ID uuid, SeriesID uuid, SortOrder bigint, CompanyID uuid?, ContactID uuid?, Name text,
--   Email text?, IsDistributor boolean, CompanyPhotoSha text?, CompanyPhotoWidth bigint?,
--   CompanyPhotoHeight bigint?, ContactPhotoSha text?, ContactPhotoWidth bigint?,
--   ContactPhotoHeight bigint?
SELECT r.*, co.photo_sha, co.photo_width, co.photo_height,
  ct.photo_sha, ct.photo_width, ct.photo_height
FROM protocol_series_recipient r
LEFT JOIN company co ON co.id = r.company_id
LEFT JOIN contact ct ON ct.id = r.contact_id
WHERE r.series_id = $1
ORDER BY r.sort_order, r.id;

-- name: ListProtocolSeriesRecipientsForSeries :many
-- params: SeriesIds text[]
-- returns: ID uuid, SeriesID uuid, SortOrder bigint, CompanyID uuid?, ContactID uuid?, Name text,
--   Email text?, IsDistributor boolean, CompanyPhotoSha text?, CompanyPhotoWidth bigint?,
--   CompanyPhotoHeight bigint?, ContactPhotoSha text?, ContactPhotoWidth bigint?,
--   ContactPhotoHeight bigint?
SELECT r.*, co.photo_sha, co.photo_width, co.photo_height,
  ct.photo_sha, ct.photo_width, ct.photo_height
FROM protocol_series_recipient r
LEFT JOIN company co ON co.id = r.company_id
LEFT JOIN contact ct ON ct.id = r.contact_id
WHERE r.series_id::text = ANY ($1::text[])
ORDER BY r.series_id, r.sort_order, r.id;

-- name: GetNewestProtocolInSeries :one
-- params: SeriesID uuid
-- returns: ID uuid, Status text, Correcting boolean
SELECT p.id, p.status, d.correction_started_at IS NOT NULL
FROM protocol p JOIN document d ON d.id = p.document_id
WHERE p.series_id = $1 AND p.deleted_at IS NULL
ORDER BY p.sequence_no DESC
LIMIT 1;

-- The address of a party: the contact's, else the company's, else empty.
-- name: GetPartyEmail :one
-- params: ContactID uuid?, CompanyID uuid?
-- returns: Email text
SELECT coalesce(
  (SELECT nullif(trim(cd.email), '') FROM contact c
     JOIN contact_details cd ON cd.id = c.contact_details_id WHERE c.id = $1),
  (SELECT nullif(trim(cd.email), '') FROM company c
     JOIN contact_details cd ON cd.id = c.contact_details_id WHERE c.id = $2),
  '');
