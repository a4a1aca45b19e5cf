-- Protocol series: the recurring meetings of a project and the reads behind
-- the next protocol of a series.

-- The stored row under its row lock, so that a write based on it cannot
-- undo a deletion that commits meanwhile.
-- name: LockProtocolSeries :one
-- params: ID uuid
-- returns: ProtocolSeries
SELECT * FROM protocol_series WHERE id = $1 FOR UPDATE;

-- name: HoldProtocolSeries :one
-- params: ID uuid
-- returns: ID uuid
-- The series under the share lock of a protocol's write that files the
-- protocol in it, taken before the write reads the series: its rewrite and
-- its deletion (both lock the row first) wait for the write, or the write for
-- them and then reads the series as they left it. A deleted series is held
-- too, since it still takes protocols; no row for a missing series.
SELECT id FROM protocol_series WHERE id = $1 FOR KEY SHARE;

-- name: UpsertProtocolSeries :one
-- params: ID uuid, ProjectID uuid, SubProjectID uuid?, CategoryID text?, TemplateID uuid?,
--   Title text, DefaultLocation text?, DeletedAt timestamptz?, CreatedAt timestamptz,
--   UpdatedAt timestamptz, UpdatedByID uuid?
-- returns: ProtocolSeries
INSERT INTO protocol_series (id, project_id, sub_project_id, category_id, template_id, title,
  default_location, deleted_at, created_at, updated_at, updated_by_id)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)
ON CONFLICT (id) DO UPDATE SET
  project_id = EXCLUDED.project_id,
  sub_project_id = EXCLUDED.sub_project_id,
  category_id = EXCLUDED.category_id,
  template_id = EXCLUDED.template_id,
  title = EXCLUDED.title,
  default_location = EXCLUDED.default_location,
  deleted_at = EXCLUDED.deleted_at,
  updated_at = EXCLUDED.updated_at,
  updated_by_id = EXCLUDED.updated_by_id
RETURNING *;

-- name: SoftDeleteProtocolSeries :one
-- params: ID uuid, DeletedAt timestamptz?, UpdatedByID uuid?
-- returns: ProtocolSeries
UPDATE protocol_series
SET deleted_at = $2, updated_at = $2, updated_by_id = $3
WHERE id = $1
RETURNING *;

-- name: ListProtocolSeries :many
-- params: Limit integer, Offset integer, Q text?, ProjectID uuid?, SubProjectID uuid?,
--   IncludeDeleted any
-- returns: ProtocolSeries
SELECT * FROM protocol_series
WHERE ($3::text IS NULL OR lower(title) LIKE lower($3::text)
       OR lower(coalesce(default_location, '')) LIKE lower($3::text))
  AND ($4::text IS NULL OR project_id::text = $4::text)
  AND ($5::text IS NULL OR sub_project_id::text = $5::text)
  AND (deleted_at IS NULL OR $6::bigint = 1)
ORDER BY title, id
LIMIT $1 OFFSET $2;

-- name: CountProtocolSeries :one
-- params: Q text?, ProjectID uuid?, SubProjectID uuid?, IncludeDeleted any
-- returns: Count bigint
SELECT count(*) FROM protocol_series
WHERE ($1::text IS NULL OR lower(title) LIKE lower($1::text)
       OR lower(coalesce(default_location, '')) LIKE lower($1::text))
  AND ($2::text IS NULL OR project_id::text = $2::text)
  AND ($3::text IS NULL OR sub_project_id::text = $3::text)
  AND (deleted_at IS NULL OR $4::bigint = 1);

-- name: CountOpenProtocolsForSeries :one
-- params: SeriesID uuid
-- returns: Count bigint
SELECT count(*)
FROM protocol p JOIN document d ON d.id = p.document_id
WHERE p.series_id = $1 AND p.status = 'open' AND d.revision = 0 AND p.deleted_at IS NULL;

-- name: GetOpenProtocolForSeries :one
-- params: SeriesID uuid
-- returns: ID uuid, SequenceNo bigint
SELECT p.id, p.sequence_no
FROM protocol p JOIN document d ON d.id = p.document_id
WHERE p.series_id = $1 AND p.status = 'open' AND d.revision = 0 AND p.deleted_at IS NULL
ORDER BY p.sequence_no DESC, p.id
LIMIT 1;

-- name: GetLatestIssuedProtocolForSeries :one
-- params: SeriesID uuid
-- returns: DocumentID uuid, SeriesID uuid, EmployeeID uuid?, SequenceNo bigint, Location text?,
--   StartTime text?, EndTime text?, PreviousProtocolID uuid?, NextSubject text?, NextDate date?,
--   NextStartTime text?, NextEndTime text?, NextLocation text?, UpdatedByID uuid?, ID uuid,
--   Number text?, Status text, IssueDate date?, Notes text?, CreatedAt timestamptz,
--   UpdatedAt timestamptz, DeletedAt timestamptz?, Subject text?
SELECT p.*, d.subject
FROM protocol p JOIN document d ON d.id = p.document_id
WHERE p.series_id = $1 AND p.deleted_at IS NULL AND d.revision > 0
ORDER BY p.sequence_no DESC, d.issued_at DESC NULLS LAST, p.id
LIMIT 1;

-- The highest sequence number the series has used, deleted protocols
-- included: their numbers stay taken under protocol_series_sequence_uq, so the
-- next protocol must go above them.
-- name: GetMaxProtocolSequenceForSeries :one
-- params: SeriesID uuid
-- returns: MaxSequenceNo bigint
SELECT coalesce(max(sequence_no), 0)::bigint FROM protocol WHERE series_id = $1;
