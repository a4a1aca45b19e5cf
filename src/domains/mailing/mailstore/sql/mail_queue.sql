-- The mail outbox: one send group per sending action, one dispatch per
-- audience variant (one message), one delivery per recipient address; and
-- the recipient lists frozen when a document is issued. Open dispatches
-- ("queued", "sending", "partial", "blocked") that still have a recipient to
-- serve are unique per document, purpose and variant: a dispatch whose every
-- recipient was accepted or refused for good is finished and frees the
-- document for a new send.

-- model: mail_send_group
--   id uuid, subject_kind mail_subject_kind, subject_id uuid,
--   requested_by_id uuid?, created_at timestamptz

-- model: mail_dispatch
--   id uuid, send_group_id uuid, subject_kind mail_subject_kind, subject_id uuid,
--   purpose text, variant_key text, state text, identity_kind mail_identity_kind,
--   provider mail_provider, provider_label text, fallback_applied boolean,
--   from_name text, from_email text, reply_to_email text?, subject_line text,
--   body_text text, attachment_filename text?, attachment_sha256 text?,
--   attachment_bytes bigint?, message_id text, supersedes_dispatch_id uuid?,
--   requested_by_id uuid?, created_at timestamptz, updated_at timestamptz,
--   settled_at timestamptz?, finished boolean

-- model: mail_delivery
--   id uuid, dispatch_id uuid, sort_order bigint, recipient_name text,
--   recipient_email text, source_id uuid?, state text, attempt bigint,
--   next_attempt_at timestamptz, sending_at timestamptz?,
--   accepted_at timestamptz?, provider_id text?, last_error text?,
--   last_error_code text?, created_at timestamptz, updated_at timestamptz,
--   refused boolean, named boolean

-- model: issued_document_recipient
--   document_id uuid, sort_order bigint, name text, email text,
--   source_kind text, source_id uuid?, frozen_at timestamptz

-- name: CreateMailSendGroup :one
-- params: ID uuid, SubjectKind mail_subject_kind, SubjectID uuid,
--   RequestedByID uuid?, Now timestamptz
-- returns: MailSendGroup
INSERT INTO mail_send_group (id, subject_kind, subject_id, requested_by_id, created_at)
VALUES ($1, $2, $3, $4, $5)
RETURNING *;

-- name: CreateMailDispatch :one
-- params: ID uuid, SendGroupID uuid, SubjectKind mail_subject_kind, SubjectID uuid,
--   Purpose text, VariantKey text, State text, IdentityKind mail_identity_kind,
--   Provider mail_provider, ProviderLabel text, FallbackApplied boolean,
--   FromName text, FromEmail text, ReplyToEmail text?, SubjectLine text,
--   BodyText text, AttachmentFilename text?, AttachmentSha256 text?,
--   AttachmentBytes bigint?, MessageID text, SupersedesDispatchID uuid?,
--   RequestedByID uuid?, Now timestamptz
-- returns: MailDispatch
INSERT INTO mail_dispatch
  (id, send_group_id, subject_kind, subject_id, purpose, variant_key, state, identity_kind,
   provider, provider_label, fallback_applied, from_name, from_email, reply_to_email,
   subject_line, body_text, attachment_filename, attachment_sha256, attachment_bytes,
   message_id, supersedes_dispatch_id, requested_by_id, created_at, updated_at, settled_at)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18,
        $19, $20, $21, $22, $23, $23, NULL)
RETURNING *;

-- name: CreateMailDelivery :one
-- params: ID uuid, DispatchID uuid, SortOrder bigint, RecipientName text,
--   RecipientEmail text, SourceID uuid?, State text, NextAttemptAt timestamptz,
--   Now timestamptz
-- returns: MailDelivery
INSERT INTO mail_delivery
  (id, dispatch_id, sort_order, recipient_name, recipient_email, source_id, state, attempt,
   next_attempt_at, created_at, updated_at)
VALUES ($1, $2, $3, $4, $5, $6, $7, 0, $8, $9, $9)
RETURNING *;

-- name: GetMailDispatch :one
-- params: ID uuid
-- returns: MailDispatch
SELECT * FROM mail_dispatch WHERE id = $1;

-- name: GetOpenMailDispatch :one
-- params: SubjectKind mail_subject_kind, SubjectID uuid, Purpose text,
--   VariantKey text
-- returns: MailDispatch
SELECT * FROM mail_dispatch
WHERE subject_kind = $1 AND subject_id = $2 AND purpose = $3 AND variant_key = $4
  AND state IN ('queued', 'sending', 'partial', 'blocked') AND NOT finished;

-- name: ListOpenMailDispatchVariants :many
-- params: SubjectKind mail_subject_kind, SubjectID uuid
-- returns: VariantKey text
SELECT variant_key FROM mail_dispatch
WHERE subject_kind = $1 AND subject_id = $2
  AND state IN ('queued', 'sending', 'partial', 'blocked') AND NOT finished;

-- name: ListMailDispatchesForSubject :many
-- params: SubjectKind mail_subject_kind, SubjectID uuid
-- returns: MailDispatch
SELECT * FROM mail_dispatch
WHERE subject_kind = $1 AND subject_id = $2
ORDER BY created_at DESC;

-- name: ListMailDispatchesForGroup :many
-- params: SendGroupID uuid
-- returns: MailDispatch
SELECT * FROM mail_dispatch WHERE send_group_id = $1 ORDER BY variant_key;

-- name: ListMailDeliveries :many
-- params: DispatchID uuid
-- returns: MailDelivery
SELECT * FROM mail_delivery WHERE dispatch_id = $1 ORDER BY sort_order;

-- name: ClaimMailDeliveries :many
-- params: Now timestamptz?, DispatchID uuid
-- returns: MailDelivery

-- The whole dispatch at once, including deliveries an interrupted run left
-- in "sending"; the retry instant is not tested.
UPDATE mail_delivery
SET state = 'sending', attempt = attempt + 1, sending_at = $1, updated_at = $1
WHERE dispatch_id = $2 AND state IN ('queued', 'retrying', 'sending')
RETURNING *;

-- name: MarkMailDeliveryAccepted :exec
-- params: Now timestamptz?, ProviderID text?, Named boolean, ID uuid

-- Named: the message went out for the first time and names the recipient.
UPDATE mail_delivery
SET state = 'accepted', accepted_at = $1, updated_at = $1, provider_id = $2,
    last_error = NULL, last_error_code = NULL, named = $3
WHERE id = $4 AND state = 'sending';

-- name: MarkMailDeliveryRetrying :exec
-- params: NextAttemptAt timestamptz, LastError text?, LastErrorCode text?,
--   Now timestamptz, ID uuid
UPDATE mail_delivery
SET state = 'retrying', next_attempt_at = $1, last_error = $2, last_error_code = $3,
    updated_at = $4
WHERE id = $5 AND state = 'sending';

-- name: MarkMailDeliveryFailed :exec
-- params: State text, LastError text?, LastErrorCode text?, Now timestamptz,
--   ID uuid

-- An accepted delivery stays accepted.
UPDATE mail_delivery
SET state = $1, last_error = $2, last_error_code = $3, updated_at = $4
WHERE id = $5 AND state IN ('sending', 'queued', 'retrying');

-- name: MarkMailDeliveryRefused :exec
-- params: LastError text?, LastErrorCode text?, Now timestamptz, ID uuid

-- "failed" for good: the server refused the address permanently, or it was
-- refused before the server was asked; no retry can deliver it.
UPDATE mail_delivery
SET state = 'failed', refused = true, last_error = $1, last_error_code = $2, updated_at = $3
WHERE id = $4 AND state IN ('sending', 'queued', 'retrying');

-- name: RequeueMailDeliveries :exec
-- params: Now timestamptz, DispatchID uuid

-- The last error stays until the next outcome replaces it.
UPDATE mail_delivery
SET state = 'queued', attempt = 0, next_attempt_at = $1, updated_at = $1, refused = false
WHERE dispatch_id = $2 AND state IN ('failed', 'blocked', 'retrying');

-- name: RequeueStrandedMailDeliveries :exec
-- params: Now timestamptz, DispatchID uuid

-- A dispatch no job serves any more: every delivery that was not accepted,
-- also one a lost run left in "sending", goes back to the queue.
UPDATE mail_delivery
SET state = 'queued', attempt = 0, next_attempt_at = $1, updated_at = $1, refused = false
WHERE dispatch_id = $2 AND state IN ('queued', 'sending', 'retrying', 'failed', 'blocked');

-- name: SetMailDispatchState :one
-- params: State text, SettledAt timestamptz?, Now timestamptz, ID uuid
-- returns: MailDispatch

-- With every state written, whether the dispatch is finished: it has
-- deliveries, and each one is accepted or refused for good.
UPDATE mail_dispatch
SET state = $1, settled_at = $2, updated_at = $3,
    finished = mail_dispatch_finished($4)
WHERE id = $4
RETURNING *;

-- name: RequeueMailDispatch :one
-- params: State text, SettledAt timestamptz?, Now timestamptz, ID uuid
-- returns: MailDispatch
UPDATE mail_dispatch
SET state = $1, settled_at = $2, updated_at = $3,
    finished = mail_dispatch_finished($4)
WHERE id = $4 AND state IN ('partial', 'failed', 'blocked')
RETURNING *;

-- name: DeleteIssuedDocumentRecipients :exec
-- params: DocumentID uuid
DELETE FROM issued_document_recipient WHERE document_id = $1;

-- name: CreateIssuedDocumentRecipient :exec
-- params: DocumentID uuid, SortOrder bigint, Name text, Email text,
--   SourceKind text, SourceID uuid?, FrozenAt timestamptz
INSERT INTO issued_document_recipient (document_id, sort_order, name, email, source_kind, source_id, frozen_at)
VALUES ($1, $2, $3, $4, $5, $6, $7);

-- name: ListIssuedDocumentRecipients :many
-- params: DocumentID uuid
-- returns: IssuedDocumentRecipient
SELECT * FROM issued_document_recipient WHERE document_id = $1 ORDER BY sort_order;

-- name: ResolveDocumentMailRecipient :one
-- params: DocumentID uuid?
-- returns: ContactID uuid?, CompanyID uuid?, DisplayName text, Email text

-- The invoice party's own name, else its contact's name, else the name of
-- its company's addressee; the contact's address, else the company's.
SELECT ip.contact_id, ip.company_id,
       coalesce(nullif(btrim(ip.name), ''),
                nullif(btrim(coalesce(ct.first_name, '') || ' ' || coalesce(ct.last_name, '')), ''),
                nullif(btrim(ad.name), ''),
                ''),
       coalesce(nullif(btrim(ctd.email), ''), nullif(btrim(cod.email), ''), '')
FROM invoice i
JOIN invoice_party ip ON ip.invoice_id = i.id
LEFT JOIN contact ct ON ct.id = ip.contact_id
LEFT JOIN contact_details ctd ON ctd.id = ct.contact_details_id
LEFT JOIN company co ON co.id = ip.company_id
LEFT JOIN addressee ad ON ad.id = co.addressee_id
LEFT JOIN contact_details cod ON cod.id = co.contact_details_id
WHERE i.document_id = $1::uuid;
