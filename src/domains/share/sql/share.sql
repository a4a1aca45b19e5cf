-- The public share page of one item: the link as its reader opens it and
-- what the page shows of the item around the shared body. The reader's last
-- activity is the block shares' own write (protocolstore/block_share.h).

-- A live share of a live item; wrong id, wrong secret, revoked share and
-- closed item all find nothing.
-- name: GetPublicBlockShare :one
-- params: ID uuid, SecretHash text
-- returns: ID uuid, BlockID uuid, RecipientType text, ContactID uuid?, CompanyID uuid?,
--   DisplayNameFallback text, ItemID uuid, ProjectID uuid, Heading text
SELECT s.id, s.block_id, s.recipient_type, s.contact_id, s.company_id, s.display_name_fallback,
  i.id, i.project_id,
  coalesce(nullif(trim(concat_ws(' ', i.item_no, i.title)), ''), b.title)
FROM document_block_share s
JOIN document_block b ON b.id = s.block_id
JOIN protocol_item i ON i.id = b.item_id
WHERE s.id = $1 AND s.secret_hash = $2 AND s.revoked_at IS NULL
  AND i.status NOT IN ('done', 'info');

-- name: GetShareItemContext :one
-- params: ItemID uuid
-- returns: ProjectNumber text?, ProjectName text?, SeriesTitle text?, ItemNo text?, Title text?,
--   Trade text?, Status text, LastMeeting date?, EntryID text
SELECT pr.number, pr.name, s.title, i.item_no, i.title, lv.name, i.status, le.issue_date,
  coalesce(le.id::text, '')
FROM protocol_item i
LEFT JOIN project pr ON pr.id = i.project_id
LEFT JOIN lookup_value lv ON lv.id = i.section_role_id
LEFT JOIN LATERAL (
  SELECT e.id, p.issue_date, p.series_id FROM protocol_entry e JOIN protocol p ON p.id = e.protocol_id
  WHERE e.item_id = i.id AND p.deleted_at IS NULL
  ORDER BY p.issue_date DESC NULLS LAST, p.sequence_no DESC LIMIT 1) le ON true
LEFT JOIN protocol_series s ON s.id = le.series_id
WHERE i.id = $1;

-- name: ListShareEntryResponsibles :many
-- params: EntryID uuid
-- returns: Name text, Mode text, DueDate date?
SELECT name, mode, due_date FROM protocol_entry_responsible
WHERE entry_id = $1
ORDER BY sort_order, id;
