-- The entries of a protocol's agenda with their items and responsibles, as
-- the protocol record reads them.

-- The agenda of a protocol with the earlier entries of each of its items: the
-- entries on undeleted protocols up to this protocol's sequence number.
-- name: ListProtocolItemEntries :many
-- params: ProtocolID uuid
-- returns: ID uuid, ItemID uuid, ProtocolID uuid, EntryAudienceID uuid?, ItemAudienceID uuid?,
--   ProjectID uuid, OriginSeriesID uuid?, ItemNo text?, Rank numeric?, Title text?, Status text,
--   CompletedOn date?, ClosedSequenceNo bigint?, SectionRoleID text?, SectionCode text?,
--   SectionName text?, SequenceNo bigint, IssueDate date?
SELECT e.id, e.item_id, e.protocol_id, e.audience_id, i.audience_id, i.project_id,
  i.origin_series_id, i.item_no, i.rank, i.title, i.status, i.completed_on,
  i.closed_sequence_no, i.section_role_id, lv.code, lv.name, p.sequence_no, p.issue_date
FROM protocol this
JOIN protocol_item i ON EXISTS (
  SELECT 1 FROM protocol_entry a WHERE a.item_id = i.id AND a.protocol_id = this.id)
JOIN protocol_entry e ON e.item_id = i.id
JOIN protocol p ON p.id = e.protocol_id AND p.deleted_at IS NULL
  AND p.sequence_no <= this.sequence_no
LEFT JOIN lookup_value lv ON lv.id = i.section_role_id AND lv.group_code = 'trade'
WHERE this.id = $1
ORDER BY i.rank NULLS LAST, i.id, p.sequence_no, e.id;

-- name: ListProtocolEntryResponsibles :many
-- params: ProtocolID uuid
-- returns: ID uuid, EntryID uuid, SortOrder bigint, EmployeeID uuid?, CompanyID uuid?,
--   ContactID uuid?, Mode text, DueDate date?, AllPartners boolean, Name text, ProtocolID uuid,
--   EmployeePhotoSha text?, EmployeePhotoWidth bigint?, EmployeePhotoHeight bigint?,
--   CompanyPhotoSha text?, CompanyPhotoWidth bigint?, CompanyPhotoHeight bigint?,
--   ContactPhotoSha text?, ContactPhotoWidth bigint?, ContactPhotoHeight bigint?,
--   CompanyName text
WITH scope AS MATERIALIZED (
  SELECT e.id, e.protocol_id
  FROM protocol this
  JOIN protocol_entry e ON EXISTS (
    SELECT 1 FROM protocol_entry a WHERE a.item_id = e.item_id AND a.protocol_id = this.id)
  JOIN protocol p ON p.id = e.protocol_id AND p.deleted_at IS NULL
    AND p.sequence_no <= this.sequence_no
  WHERE this.id = $1
)
SELECT r.id, r.entry_id, r.sort_order, r.employee_id, r.company_id, r.contact_id, r.mode,
  r.due_date, r.all_partners, r.name, s.protocol_id,
  ec.photo_sha, ec.photo_width, ec.photo_height,
  co.photo_sha, co.photo_width, co.photo_height,
  ct.photo_sha, ct.photo_width, ct.photo_height,
  CASE WHEN r.contact_id IS NOT NULL THEN coalesce(ca.name, '') ELSE '' END
FROM scope s
JOIN protocol_entry_responsible r ON r.entry_id = s.id
LEFT JOIN employee em ON em.id = r.employee_id
LEFT JOIN contact ec ON ec.id = em.contact_id
LEFT JOIN company co ON co.id = r.company_id
LEFT JOIN addressee ca ON ca.id = co.addressee_id
LEFT JOIN contact ct ON ct.id = r.contact_id
ORDER BY r.entry_id, r.sort_order, r.id;

-- One item of a protocol's agenda with its earlier entries, as
-- ListProtocolItemEntries reads them for every item: none when the item has
-- no entry on the protocol.
-- name: ListAgendaItemEntries :many
-- params: ProtocolID uuid, ItemID uuid
-- returns: ID uuid, ItemID uuid, ProtocolID uuid, EntryAudienceID uuid?, ItemAudienceID uuid?,
--   ProjectID uuid, OriginSeriesID uuid?, ItemNo text?, Rank numeric?, Title text?, Status text,
--   CompletedOn date?, ClosedSequenceNo bigint?, SectionRoleID text?, SectionCode text?,
--   SectionName text?, SequenceNo bigint, IssueDate date?
SELECT e.id, e.item_id, e.protocol_id, e.audience_id, i.audience_id, i.project_id,
  i.origin_series_id, i.item_no, i.rank, i.title, i.status, i.completed_on,
  i.closed_sequence_no, i.section_role_id, lv.code, lv.name, p.sequence_no, p.issue_date
FROM protocol this
JOIN protocol_item i ON i.id = $2 AND EXISTS (
  SELECT 1 FROM protocol_entry a WHERE a.item_id = i.id AND a.protocol_id = this.id)
JOIN protocol_entry e ON e.item_id = i.id
JOIN protocol p ON p.id = e.protocol_id AND p.deleted_at IS NULL
  AND p.sequence_no <= this.sequence_no
LEFT JOIN lookup_value lv ON lv.id = i.section_role_id AND lv.group_code = 'trade'
WHERE this.id = $1
ORDER BY p.sequence_no, e.id;

-- The responsibles of those entries, as ListProtocolEntryResponsibles reads
-- them for every item.
-- name: ListAgendaItemResponsibles :many
-- params: ProtocolID uuid, ItemID uuid
-- returns: ID uuid, EntryID uuid, SortOrder bigint, EmployeeID uuid?, CompanyID uuid?,
--   ContactID uuid?, Mode text, DueDate date?, AllPartners boolean, Name text, ProtocolID uuid,
--   EmployeePhotoSha text?, EmployeePhotoWidth bigint?, EmployeePhotoHeight bigint?,
--   CompanyPhotoSha text?, CompanyPhotoWidth bigint?, CompanyPhotoHeight bigint?,
--   ContactPhotoSha text?, ContactPhotoWidth bigint?, ContactPhotoHeight bigint?,
--   CompanyName text
WITH scope AS MATERIALIZED (
  SELECT e.id, e.protocol_id
  FROM protocol this
  JOIN protocol_entry e ON e.item_id = $2 AND EXISTS (
    SELECT 1 FROM protocol_entry a WHERE a.item_id = e.item_id AND a.protocol_id = this.id)
  JOIN protocol p ON p.id = e.protocol_id AND p.deleted_at IS NULL
    AND p.sequence_no <= this.sequence_no
  WHERE this.id = $1
)
SELECT r.id, r.entry_id, r.sort_order, r.employee_id, r.company_id, r.contact_id, r.mode,
  r.due_date, r.all_partners, r.name, s.protocol_id,
  ec.photo_sha, ec.photo_width, ec.photo_height,
  co.photo_sha, co.photo_width, co.photo_height,
  ct.photo_sha, ct.photo_width, ct.photo_height,
  CASE WHEN r.contact_id IS NOT NULL THEN coalesce(ca.name, '') ELSE '' END
FROM scope s
JOIN protocol_entry_responsible r ON r.entry_id = s.id
LEFT JOIN employee em ON em.id = r.employee_id
LEFT JOIN contact ec ON ec.id = em.contact_id
LEFT JOIN company co ON co.id = r.company_id
LEFT JOIN addressee ca ON ca.id = co.addressee_id
LEFT JOIN contact ct ON ct.id = r.contact_id
ORDER BY r.entry_id, r.sort_order, r.id;
