-- The item register of a project and the per-item histories. Latest entry
-- order everywhere: protocol issue date descending (empty dates last), then
-- sequence number descending, then entry id descending; only entries on
-- undeleted protocols count unless a statement says otherwise.
--
-- Lists of ids arrive as text. They are compared as uuid, so the index on the
-- column serves; only the canonical spelling of an id (what id::text gives)
-- is taken, any other text matches no row.
--
-- The register's count and page find an item's latest entry and its latest
-- entry with a due date only when a filter or the order reads them.

-- name: ListItems :many
-- params: Limit integer, Offset integer, ProjectID uuid?, ViewerFull boolean,
--   ViewerAudiences text[], Status text?, Scope text, Series text?, SectionRoleID text?, Q text?,
--   Responsible text?, MeetingDate date?, Overdue boolean?, Order text
-- returns: ID uuid, ProjectID uuid, ProjectNumber text, ProjectName text, OriginSeriesID uuid?,
--   ItemNo text?, Rank numeric?, Title text?, SectionRoleID text?, SectionCode text?,
--   SectionName text?, AudienceID uuid?, Status text, CompletedOn date?,
--   ClosedSequenceNo bigint?, CreatedAt timestamptz, UpdatedAt timestamptz, EntryCount bigint
WITH items AS (
  SELECT i.*, pr.number AS project_number, pr.name AS project_name, lv.code AS section_code,
    lv.name AS section_name, latest.id AS latest_entry_id, latest.issue_date AS meeting_date,
    (SELECT min(r.due_date) FROM protocol_entry_responsible r WHERE r.entry_id = due.id) AS due_date,
    coalesce(i.audience_id, aa.id) AS effective_audience_id
  FROM protocol_item i
  JOIN project pr ON pr.id = i.project_id
  LEFT JOIN lookup_value lv ON lv.id = i.section_role_id AND lv.group_code = 'trade'
  LEFT JOIN protocol_audience aa ON aa.project_id = i.project_id AND aa.kind = 'all'
  LEFT JOIN LATERAL (
    SELECT e.id, p.issue_date FROM protocol_entry e JOIN protocol p ON p.id = e.protocol_id
    WHERE e.item_id = i.id AND p.deleted_at IS NULL
      AND ($11::text IS NOT NULL OR $14::text IN ('meeting_asc', 'meeting_desc'))
    ORDER BY p.issue_date DESC NULLS LAST, p.sequence_no DESC, e.id DESC LIMIT 1) latest ON true
  LEFT JOIN LATERAL (
    SELECT e.id FROM protocol_entry e JOIN protocol p ON p.id = e.protocol_id
    WHERE e.item_id = i.id AND p.deleted_at IS NULL
      AND ($13::boolean IS NOT NULL OR $14::text IN ('due_asc', 'due_desc'))
      AND EXISTS (SELECT 1 FROM protocol_entry_responsible r
                  WHERE r.entry_id = e.id AND r.due_date IS NOT NULL)
    ORDER BY p.issue_date DESC NULLS LAST, p.sequence_no DESC, e.id DESC LIMIT 1) due ON true
  WHERE ($3::text IS NULL OR i.project_id::text = $3::text)
)
SELECT t.id, t.project_id, t.project_number, t.project_name, t.origin_series_id, t.item_no,
  t.rank, t.title, t.section_role_id, t.section_code, t.section_name, t.audience_id, t.status,
  t.completed_on, t.closed_sequence_no, t.created_at, t.updated_at,
  (SELECT count(*) FROM protocol_entry e WHERE e.item_id = t.id) AS entry_count
FROM items t
WHERE ($4::boolean OR t.effective_audience_id::text = ANY ($5::text[]))
  AND ($6::text IS NULL OR t.status = $6::text)
  AND CASE $7::text WHEN 'done' THEN t.status = 'done' WHEN 'all' THEN true
        ELSE t.status IN ('open', 'to_check', 'ongoing') END
  AND ($8::text IS NULL OR ($8::text = 'none' AND t.origin_series_id IS NULL)
       OR t.origin_series_id::text = $8::text)
  AND ($9::text IS NULL OR t.section_role_id = $9::text)
  AND ($10::text IS NULL OR lower(coalesce(t.title, '')) LIKE lower($10::text)
       OR lower(coalesce(t.item_no, '')) LIKE lower($10::text))
  AND ($11::text IS NULL OR EXISTS (
        SELECT 1 FROM protocol_entry_responsible r
        WHERE r.entry_id = t.latest_entry_id
          AND (r.employee_id::text = $11::text OR r.company_id::text = $11::text
               OR r.contact_id::text = $11::text OR lower(r.name) = lower($11::text))))
  AND ($12::date IS NULL OR EXISTS (
        SELECT 1 FROM protocol_entry e JOIN protocol p ON p.id = e.protocol_id
        WHERE e.item_id = t.id AND p.deleted_at IS NULL AND p.issue_date = $12::date))
  AND ($13::boolean IS NULL OR $13::boolean = (t.due_date IS NOT NULL AND t.due_date < current_date
                                               AND t.status NOT IN ('done', 'info')))
ORDER BY
  CASE WHEN $14::text = 'register_asc' THEN t.rank END ASC NULLS LAST,
  CASE WHEN $14::text = 'register_desc' THEN t.rank END DESC NULLS LAST,
  CASE WHEN $14::text = 'due_asc' THEN t.due_date END ASC NULLS LAST,
  CASE WHEN $14::text = 'due_desc' THEN t.due_date END DESC NULLS LAST,
  CASE WHEN $14::text = 'meeting_asc' THEN t.meeting_date END ASC NULLS LAST,
  CASE WHEN $14::text = 'meeting_desc' THEN t.meeting_date END DESC NULLS LAST,
  CASE WHEN $14::text = 'updated_asc' THEN t.updated_at END ASC,
  CASE WHEN $14::text = 'updated_desc' THEN t.updated_at END DESC,
  t.id
LIMIT $1 OFFSET $2;

-- name: CountItems :one
-- params: ProjectID uuid?, ViewerFull boolean, ViewerAudiences text[], Status text?, Scope text,
--   Series text?, SectionRoleID text?, Q text?, Responsible text?, MeetingDate date?,
--   Overdue boolean?
-- returns: Count bigint
WITH items AS (
  SELECT i.*, latest.id AS latest_entry_id,
    (SELECT min(r.due_date) FROM protocol_entry_responsible r WHERE r.entry_id = due.id) AS due_date,
    coalesce(i.audience_id, aa.id) AS effective_audience_id
  FROM protocol_item i
  LEFT JOIN protocol_audience aa ON aa.project_id = i.project_id AND aa.kind = 'all'
  LEFT JOIN LATERAL (
    SELECT e.id FROM protocol_entry e JOIN protocol p ON p.id = e.protocol_id
    WHERE e.item_id = i.id AND p.deleted_at IS NULL AND $9::text IS NOT NULL
    ORDER BY p.issue_date DESC NULLS LAST, p.sequence_no DESC, e.id DESC LIMIT 1) latest ON true
  LEFT JOIN LATERAL (
    SELECT e.id FROM protocol_entry e JOIN protocol p ON p.id = e.protocol_id
    WHERE e.item_id = i.id AND p.deleted_at IS NULL AND $11::boolean IS NOT NULL
      AND EXISTS (SELECT 1 FROM protocol_entry_responsible r
                  WHERE r.entry_id = e.id AND r.due_date IS NOT NULL)
    ORDER BY p.issue_date DESC NULLS LAST, p.sequence_no DESC, e.id DESC LIMIT 1) due ON true
  WHERE ($1::text IS NULL OR i.project_id::text = $1::text)
)
SELECT count(*)
FROM items t
WHERE ($2::boolean OR t.effective_audience_id::text = ANY ($3::text[]))
  AND ($4::text IS NULL OR t.status = $4::text)
  AND CASE $5::text WHEN 'done' THEN t.status = 'done' WHEN 'all' THEN true
        ELSE t.status IN ('open', 'to_check', 'ongoing') END
  AND ($6::text IS NULL OR ($6::text = 'none' AND t.origin_series_id IS NULL)
       OR t.origin_series_id::text = $6::text)
  AND ($7::text IS NULL OR t.section_role_id = $7::text)
  AND ($8::text IS NULL OR lower(coalesce(t.title, '')) LIKE lower($8::text)
       OR lower(coalesce(t.item_no, '')) LIKE lower($8::text))
  AND ($9::text IS NULL OR EXISTS (
        SELECT 1 FROM protocol_entry_responsible r
        WHERE r.entry_id = t.latest_entry_id
          AND (r.employee_id::text = $9::text OR r.company_id::text = $9::text
               OR r.contact_id::text = $9::text OR lower(r.name) = lower($9::text))))
  AND ($10::date IS NULL OR EXISTS (
        SELECT 1 FROM protocol_entry e JOIN protocol p ON p.id = e.protocol_id
        WHERE e.item_id = t.id AND p.deleted_at IS NULL AND p.issue_date = $10::date))
  AND ($11::boolean IS NULL OR $11::boolean = (t.due_date IS NOT NULL AND t.due_date < current_date
                                               AND t.status NOT IN ('done', 'info')));

-- name: GetItemRow :one
-- params: ID uuid
-- returns: ID uuid, ProjectID uuid, ProjectNumber text, ProjectName text, OriginSeriesID uuid?,
--   ItemNo text?, Rank numeric?, Title text?, SectionRoleID text?, SectionCode text?,
--   SectionName text?, AudienceID uuid?, Status text, CompletedOn date?,
--   ClosedSequenceNo bigint?, CreatedAt timestamptz, UpdatedAt timestamptz, EntryCount bigint
SELECT i.id, i.project_id, pr.number, pr.name, i.origin_series_id, i.item_no, i.rank, i.title,
  i.section_role_id, lv.code, lv.name, i.audience_id, i.status, i.completed_on,
  i.closed_sequence_no, i.created_at, i.updated_at,
  (SELECT count(*) FROM protocol_entry e WHERE e.item_id = i.id) AS entry_count
FROM protocol_item i
JOIN project pr ON pr.id = i.project_id
LEFT JOIN lookup_value lv ON lv.id = i.section_role_id AND lv.group_code = 'trade'
WHERE i.id = $1;

-- name: ListItemEntries :many
-- params: ItemID uuid
-- returns: ID uuid, ItemID uuid, ProtocolID uuid, AudienceID uuid?, CreatedAt timestamptz,
--   SequenceNo bigint, SeriesID uuid, IssueDate date?, Subject text?
SELECT e.id, e.item_id, e.protocol_id, e.audience_id, e.created_at, p.sequence_no, p.series_id,
  p.issue_date, d.subject
FROM protocol_entry e
JOIN protocol p ON p.id = e.protocol_id
JOIN document d ON d.id = p.document_id
WHERE e.item_id = $1 AND p.deleted_at IS NULL
ORDER BY p.issue_date ASC NULLS LAST, p.sequence_no, e.id;

-- name: ListItemEntryResponsibles :many
-- params: ItemID uuid
-- returns: ID uuid, EntryID uuid, SortOrder bigint, EmployeeID uuid?, CompanyID uuid?,
--   ContactID uuid?, Mode text, DueDate date?, AllPartners boolean, Name text,
--   EmployeePhotoSha text?, EmployeePhotoWidth bigint?, EmployeePhotoHeight bigint?,
--   CompanyPhotoSha text?, CompanyPhotoWidth bigint?, CompanyPhotoHeight bigint?,
--   ContactPhotoSha text?, ContactPhotoWidth bigint?, ContactPhotoHeight bigint?,
--   CompanyName text
SELECT r.id, r.entry_id, r.sort_order, r.employee_id, r.company_id, r.contact_id, r.mode,
  r.due_date, r.all_partners, r.name,
  ec.photo_sha, ec.photo_width, ec.photo_height,
  co.photo_sha, co.photo_width, co.photo_height,
  ct.photo_sha, ct.photo_width, ct.photo_height,
  CASE WHEN r.contact_id IS NOT NULL THEN coalesce(ca.name, '') ELSE '' END
FROM protocol_entry e
JOIN protocol_entry_responsible r ON r.entry_id = e.id
LEFT JOIN employee em ON em.id = r.employee_id
LEFT JOIN contact ec ON ec.id = em.contact_id
LEFT JOIN company co ON co.id = r.company_id
LEFT JOIN addressee ca ON ca.id = co.addressee_id
LEFT JOIN contact ct ON ct.id = r.contact_id
WHERE e.item_id = $1
ORDER BY r.entry_id, r.sort_order, r.id;

-- name: ListItemEntrySnapshots :many
-- params: ItemID uuid
-- returns: EntryID uuid, Revision bigint, SnapshotJson jsonb?
SELECT e.id, d.revision, s.snapshot_json
FROM protocol_entry e
JOIN protocol p ON p.id = e.protocol_id
JOIN document d ON d.id = p.document_id
LEFT JOIN issued_document_snapshot s ON s.document_id = d.id AND s.revision = d.revision
WHERE e.item_id = $1 AND p.deleted_at IS NULL;

-- name: ListLatestItemEntries :many
-- params: ItemIds text[]
-- returns: ItemID uuid, EntryID uuid, ProtocolID uuid, SequenceNo bigint, SeriesID uuid,
--   MeetingDate date?
SELECT DISTINCT ON (e.item_id) e.item_id, e.id, e.protocol_id, p.sequence_no, p.series_id,
  p.issue_date
FROM protocol_entry e JOIN protocol p ON p.id = e.protocol_id
WHERE e.item_id = ANY (ARRAY(SELECT x::uuid FROM unnest($1::text[]) x
                        WHERE x ~ '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'))
  AND p.deleted_at IS NULL
ORDER BY e.item_id, p.issue_date DESC NULLS LAST, p.sequence_no DESC, e.id DESC;

-- name: ListLatestOpenItemEntries :many
-- params: ItemIds text[]
-- returns: ItemID uuid, EntryID uuid, ProtocolID uuid, AudienceID uuid?, SequenceNo bigint,
--   SeriesID uuid, MeetingDate date?
SELECT DISTINCT ON (e.item_id) e.item_id, e.id, e.protocol_id, e.audience_id, p.sequence_no,
  p.series_id, p.issue_date
FROM protocol_entry e
JOIN protocol p ON p.id = e.protocol_id
JOIN document d ON d.id = p.document_id
WHERE e.item_id = ANY (ARRAY(SELECT x::uuid FROM unnest($1::text[]) x
                        WHERE x ~ '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'))
  AND p.deleted_at IS NULL
  AND p.status = 'open' AND d.revision = 0
ORDER BY e.item_id, p.issue_date DESC NULLS LAST, p.sequence_no DESC, e.id DESC;

-- name: ListLatestDueEntries :many
-- params: ItemIds text[]
-- returns: ItemID uuid, EntryID uuid, ProtocolID uuid, SequenceNo bigint, SeriesID uuid,
--   MeetingDate date?
SELECT DISTINCT ON (e.item_id) e.item_id, e.id, e.protocol_id, p.sequence_no, p.series_id,
  p.issue_date
FROM protocol_entry e JOIN protocol p ON p.id = e.protocol_id
WHERE e.item_id = ANY (ARRAY(SELECT x::uuid FROM unnest($1::text[]) x
                        WHERE x ~ '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'))
  AND p.deleted_at IS NULL
  AND EXISTS (SELECT 1 FROM protocol_entry_responsible r
              WHERE r.entry_id = e.id AND r.due_date IS NOT NULL)
ORDER BY e.item_id, p.issue_date DESC NULLS LAST, p.sequence_no DESC, e.id DESC;

-- A meeting is held once issued (now or before a correction) or once its date
-- has passed; canceled meetings never count.
-- name: ListHeldItemEntries :many
-- params: ItemIds text[], Today date
-- returns: ItemID uuid, ProtocolID uuid, SequenceNo bigint, SeriesID uuid, MeetingDate date?
SELECT DISTINCT ON (e.item_id) e.item_id, e.protocol_id, p.sequence_no, p.series_id,
  p.issue_date
FROM protocol_entry e
JOIN protocol p ON p.id = e.protocol_id
JOIN document d ON d.id = p.document_id
WHERE e.item_id = ANY (ARRAY(SELECT x::uuid FROM unnest($1::text[]) x
                        WHERE x ~ '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'))
  AND p.deleted_at IS NULL AND p.status <> 'canceled'
  AND (p.status = 'issued' OR d.revision > 0 OR p.issue_date < $2::date)
ORDER BY e.item_id, p.issue_date DESC NULLS LAST, p.sequence_no DESC, e.id DESC;

-- name: ListResponsiblesForEntries :many
-- params: EntryIds text[]
-- returns: ID uuid, EntryID uuid, SortOrder bigint, EmployeeID uuid?, CompanyID uuid?,
--   ContactID uuid?, Mode text, DueDate date?, AllPartners boolean, Name text,
--   UpdatedByID uuid?, CompanyName text
SELECT r.id, r.entry_id, r.sort_order, r.employee_id, r.company_id, r.contact_id, r.mode,
  r.due_date, r.all_partners, r.name, r.updated_by_id,
  CASE WHEN r.contact_id IS NOT NULL THEN coalesce(ca.name, '') ELSE '' END
FROM protocol_entry_responsible r
LEFT JOIN company co ON co.id = r.company_id
LEFT JOIN addressee ca ON ca.id = co.addressee_id
WHERE r.entry_id = ANY (ARRAY(SELECT x::uuid FROM unnest($1::text[]) x
                         WHERE x ~ '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'))
ORDER BY r.entry_id, r.sort_order, r.id;
