-- Documents: the part invoices and site protocols share (language, subject
-- lines, revision counter, correction under way, sent marks), the revision
-- row each issue leaves, and the owner read that puts the invoice's or the
-- protocol's number and status beside the document.

-- model: document
--   id uuid, doc_type text, issued_at timestamptz?, subject text?,
--   subject_extra text?, subject_extra_enabled boolean, language text,
--   sent_at timestamptz?, sent_by_id uuid?, sent_group_id uuid?,
--   sent_channel text?, revision bigint, correction_reason text?,
--   correction_started_at timestamptz?, correction_started_by_id uuid?,
--   created_at timestamptz, updated_at timestamptz, updated_by_id uuid?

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
SELECT * FROM document WHERE id::text = ANY($1::text[]) ORDER BY id;

-- name: LockDocument :one
-- params: ID uuid
-- returns: ID uuid
SELECT id FROM document WHERE id = $1 FOR UPDATE;

-- name: UpdateDocumentContent :exec
-- params: ID uuid, Language text, Subject text?, SubjectExtra text?,
--   SubjectExtraEnabled boolean, UpdatedAt timestamptz, UpdatedByID uuid?
UPDATE document
SET language = $2::text, subject = $3, subject_extra = $4, subject_extra_enabled = $5,
    updated_at = $6, updated_by_id = $7
WHERE id = $1;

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

-- name: GetDocumentOwner :one
-- params: ID uuid
-- returns: ID uuid, DocType text, OwnerID uuid, Number text?, Status text,
--   ProjectID uuid, SubProjectID uuid?, IssueDate date?, Language text,
--   Subject text?, SubjectExtra text?, SubjectExtraEnabled boolean,
--   IssuedAt timestamptz?, Revision bigint, CorrectionReason text?,
--   CorrectionStartedAt timestamptz?, CorrectionStartedByID uuid?,
--   SentAt timestamptz?, SentByID uuid?, SentGroupID uuid?, SentChannel text?,
--   RecipientCompanyID uuid?, RecipientContactID uuid?, RecipientName text?,
--   CreatedAt timestamptz, UpdatedAt timestamptz, UpdatedByID uuid?,
--   MeetingTitle text
-- The recipient comes from the invoice's party; a protocol has none. The
-- meeting title names the protocol's series and its number in the series.
SELECT d.id, d.doc_type, o.owner_id, o.number, o.status, o.project_id, o.sub_project_id,
       o.issue_date, d.language, d.subject, d.subject_extra, d.subject_extra_enabled,
       d.issued_at, d.revision, d.correction_reason, d.correction_started_at,
       d.correction_started_by_id, d.sent_at, d.sent_by_id, d.sent_group_id, d.sent_channel,
       ip.company_id, ip.contact_id, ip.name,
       d.created_at, d.updated_at, d.updated_by_id,
       COALESCE((SELECT s.title || ' Nr. ' || pr.sequence_no::text
                 FROM protocol pr JOIN protocol_series s ON s.id = pr.series_id
                 WHERE pr.document_id = d.id), '')::text
FROM document d
JOIN document_owner o ON o.document_id = d.id
LEFT JOIN invoice_party ip ON o.doc_type = 'invoice' AND ip.invoice_id = o.owner_id
WHERE d.id = $1 AND o.deleted_at IS NULL;

-- name: GetDocumentStatus :one
-- params: DocumentID uuid?
-- returns: Status text
SELECT status FROM document_owner WHERE document_id = $1 AND deleted_at IS NULL;
