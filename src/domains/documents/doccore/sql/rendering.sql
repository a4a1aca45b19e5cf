-- Issued snapshots (the frozen JSON of each issued revision) and the archive
-- of renderings: per document, revision and print variant the exact inputs a
-- PDF was typeset from, and the PDF once it is stored.

-- model: issued_document_snapshot
--   document_id uuid, revision bigint, doc_type text, doc_no text,
--   project_id uuid?, issue_date date, recipient_company_id uuid?,
--   recipient_contact_id uuid?, billing_kind text,
--   predecessor_document_id uuid?, snapshot_json jsonb,
--   created_at timestamptz, updated_at timestamptz, updated_by_id uuid?,
--   yjs_snapshot bytea?

-- name: CreateIssuedDocumentSnapshot :exec
-- params: DocumentID uuid, Revision bigint, DocType text, DocNo text,
--   ProjectID uuid?, IssueDate date, RecipientCompanyID uuid?,
--   RecipientContactID uuid?, BillingKind text, PredecessorDocumentID uuid?,
--   SnapshotJson jsonb, CreatedAt timestamptz, UpdatedAt timestamptz,
--   UpdatedByID uuid?, YjsSnapshot bytea?
INSERT INTO issued_document_snapshot (
    document_id, revision, doc_type, doc_no, project_id, issue_date, recipient_company_id,
    recipient_contact_id, billing_kind, predecessor_document_id, snapshot_json, created_at,
    updated_at, updated_by_id, yjs_snapshot)
VALUES ($1, $2, $3::text, $4, $5, $6, $7, $8, $9::text, $10, $11, $12, $13, $14, $15);

-- name: GetIssuedDocumentSnapshot :one
-- params: DocumentID uuid, Revision bigint
-- returns: IssuedDocumentSnapshot
SELECT * FROM issued_document_snapshot WHERE document_id = $1 AND revision = $2;

-- name: SetIssuedDocumentSnapshotClock :exec
-- params: DocumentID uuid, Revision bigint, YjsSnapshot bytea
UPDATE issued_document_snapshot SET yjs_snapshot = $3 WHERE document_id = $1 AND revision = $2;

-- name: InsertRenderedDocument :exec
-- params: ID uuid, DocumentID uuid, Revision bigint, VariantKey text,
--   RendererVersion text, Record jsonb?, Template jsonb?, Theme jsonb?,
--   Epoch bigint, AssetShas jsonb, FontShas jsonb, PdfSha256 text?,
--   BlobID uuid?, CreatedAt timestamptz, UpdatedAt timestamptz
INSERT INTO rendered_document (
    id, document_id, revision, variant_key, renderer_version, record, template, theme, epoch,
    asset_shas, font_shas, pdf_sha256, blob_id, created_at, updated_at)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15);

-- name: GetRenderedDocument :one
-- params: DocumentID uuid, Revision bigint, VariantKey text
-- returns: ID uuid, DocumentID uuid, Revision bigint, VariantKey text,
--   RendererVersion text, Record jsonb?, Template jsonb?, Theme jsonb?,
--   Epoch bigint, AssetShas jsonb, FontShas jsonb, PdfSha256 text?,
--   BlobID uuid?, CreatedAt timestamptz, UpdatedAt timestamptz
-- The newest rendering counts; ids grow with time, so the larger id breaks a tie.
SELECT id, document_id, revision, variant_key, renderer_version, record, template, theme, epoch,
       asset_shas, font_shas, pdf_sha256, blob_id, created_at, updated_at
FROM rendered_document
WHERE document_id = $1 AND revision = $2 AND variant_key = $3
ORDER BY created_at DESC, id DESC
LIMIT 1;

-- name: SetRenderedDocumentBlob :exec
-- params: ID uuid, PdfSha256 text?, BlobID uuid?, UpdatedAt timestamptz
UPDATE rendered_document SET pdf_sha256 = $2, blob_id = $3, updated_at = $4 WHERE id = $1;
