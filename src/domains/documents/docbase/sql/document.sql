-- Documents: the row invoices and site protocols share, its lock, and the
-- owner read that puts the invoice's or the protocol's number and status
-- beside the document. The collaboration store and the document kinds read
-- these; the rest of the document's statements are the document core's.

-- model: document
--   id uuid, doc_type text, issued_at timestamptz?, subject text?,
--   subject_extra text?, subject_extra_enabled boolean, language text,
--   sent_at timestamptz?, sent_by_id uuid?, sent_group_id uuid?,
--   sent_channel text?, revision bigint, correction_reason text?,
--   correction_started_at timestamptz?, correction_started_by_id uuid?,
--   created_at timestamptz, updated_at timestamptz, updated_by_id uuid?

-- name: LockDocument :one
-- params: ID uuid
-- returns: ID uuid
SELECT id FROM document WHERE id = $1 FOR UPDATE;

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
