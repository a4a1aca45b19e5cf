-- Documents: the part invoices and site protocols share (language, subject
-- lines, revision counter, correction under way, sent marks) and the
-- revision row each issue leaves. The document's row model, its lock and the
-- owner read are the documents' base (docbase/sql/document.sql).

-- model: document_revision
--   document_id uuid, revision bigint, issued_at timestamptz,
--   issued_by_id uuid?, reason text?, correction_started_at timestamptz?,
--   correction_started_by_id uuid?, pdf_sha256 text?

-- name: InsertDocument :exec
-- params: ID uuid, DocType text, Language text, Subject text?,
--   SubjectExtra text?, SubjectExtraEnabled boolean, CreatedAt timestamptz,
--   UpdatedByID uuid?
INSERT INTO document (id, doc_type, language, subject, subject_extra, subject_extra_enabled,
                      created_at, updated_at, updated_by_id)
VALUES ($1, $2::text, $3::text, $4, $5, $6, $7, $7, $8);

-- name: GetDocument :one
-- params: ID uuid
-- returns: Document
SELECT * FROM document WHERE id = $1;

-- name: ListDocumentsByID :many
-- params: Ids text[]
-- returns: Document
SELECT * FROM document WHERE id = ANY(canonical_uuids($1::text[])) ORDER BY id;

-- name: UpdateDocumentContent :exec
-- params: ID uuid, Language text, Subject text?, SubjectExtra text?,
--   SubjectExtraEnabled boolean, UpdatedAt timestamptz, UpdatedByID uuid?
UPDATE document
SET language = $2::text, subject = $3, subject_extra = $4, subject_extra_enabled = $5,
    updated_at = $6, updated_by_id = $7
WHERE id = $1;

-- The send stamp of a document: when, by whom, in which send group and
-- over which channel it went out.
-- name: SetDocumentSent :exec
-- params: SentAt timestamptz?, SentByID uuid?, SentGroupID uuid?,
--   SentChannel text?, Now timestamptz, ID uuid
UPDATE document
SET sent_at = $1, sent_by_id = $2, sent_group_id = $3, sent_channel = $4, updated_at = $5
WHERE id = $6;

-- name: IssueDocument :exec
-- params: ID uuid, IssuedAt timestamptz?, UpdatedByID uuid?
UPDATE document
SET issued_at = $2, updated_at = $2, updated_by_id = $3, revision = revision + 1,
    correction_reason = NULL, correction_started_at = NULL, correction_started_by_id = NULL
WHERE id = $1;

-- name: StartDocumentCorrection :one
-- params: ID uuid, CorrectionReason text?, UpdatedAt timestamptz,
--   UpdatedByID uuid?
-- returns: Document
-- The first start of a correction stays: repeating it replaces only the reason.
UPDATE document
SET correction_reason = $2,
    correction_started_at = COALESCE(correction_started_at, $3),
    correction_started_by_id = CASE WHEN correction_started_at IS NULL
                                    THEN $4::uuid ELSE correction_started_by_id END,
    updated_at = $3, updated_by_id = $4
WHERE id = $1 AND doc_type = 'protocol' AND revision > 0
RETURNING *;

-- name: CreateDocumentRevision :exec
-- params: DocumentID uuid, Revision bigint, IssuedAt timestamptz,
--   IssuedByID uuid?, Reason text?, CorrectionStartedAt timestamptz?,
--   CorrectionStartedByID uuid?, PdfSha256 text?
INSERT INTO document_revision (document_id, revision, issued_at, issued_by_id, reason,
                               correction_started_at, correction_started_by_id, pdf_sha256)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8);

-- name: GetDocumentRevision :one
-- params: DocumentID uuid, Revision bigint
-- returns: DocumentID uuid, Revision bigint, IssuedAt timestamptz,
--   IssuedByID uuid?, Reason text?, CorrectionStartedAt timestamptz?,
--   CorrectionStartedByID uuid?, PdfSha256 text?, IssuedByFirstName text?,
--   IssuedByLastName text?
SELECT r.document_id, r.revision, r.issued_at, r.issued_by_id, r.reason,
       r.correction_started_at, r.correction_started_by_id, r.pdf_sha256,
       c.first_name, c.last_name
FROM document_revision r
LEFT JOIN employee e ON e.id = r.issued_by_id
LEFT JOIN contact c ON c.id = e.contact_id
WHERE r.document_id = $1 AND r.revision = $2;

-- name: ListDocumentRevisionTimes :many
-- params: DocumentID uuid
-- returns: Revision bigint, IssuedAt timestamptz
SELECT revision, issued_at FROM document_revision WHERE document_id = $1 ORDER BY revision;

-- name: GetDocumentStatus :one
-- params: DocumentID uuid?
-- returns: Status text
SELECT status FROM document_owner WHERE document_id = $1 AND deleted_at IS NULL;
