-- Sender identities: the firm's two shared senders ("company" and
-- "mailing-list", employee_id null) and each employee's own mailbox
-- ("individual"), plus the pending OAuth authorizations of personal
-- mailboxes. Credentials arrive and leave sealed ("v1."); the redacted reads
-- only say whether one is stored.

-- model: mail_identity
--   id uuid, kind mail_identity_kind, employee_id uuid?, provider mail_provider,
--   from_name text, from_email text, smtp_host text?, smtp_port bigint?,
--   smtp_security text?, smtp_username text?, smtp_password_ct text?,
--   imap_host text?, imap_port bigint?, imap_security text?, sent_folder text,
--   oauth_refresh_token_ct text?, list_address text?, verified_at timestamptz?,
--   verify_error text?, created_at timestamptz, updated_at timestamptz,
--   updated_by_id uuid?

-- model: mail_oauth_flow
--   state text, employee_id uuid, provider oauth_provider, pkce_verifier text,
--   created_at timestamptz, expires_at timestamptz

-- name: GetMailIdentity :one
-- params: Kind mail_identity_kind
-- returns: MailIdentity
SELECT * FROM mail_identity WHERE kind = $1 AND employee_id IS NULL;

-- name: ListMailIdentitiesRedacted :many
-- returns: ID uuid, Kind mail_identity_kind, Provider mail_provider,
--   FromName text, FromEmail text, SmtpHost text?, SmtpPort bigint?,
--   SmtpSecurity text?, SmtpUsername text?, HasPassword boolean,
--   ListAddress text?, VerifiedAt timestamptz?, VerifyError text?,
--   UpdatedAt timestamptz, UpdatedByID uuid?
SELECT id, kind, provider, from_name, from_email, smtp_host, smtp_port, smtp_security,
       smtp_username, smtp_password_ct IS NOT NULL, list_address, verified_at, verify_error,
       updated_at, updated_by_id
FROM mail_identity
WHERE employee_id IS NULL
ORDER BY kind;

-- name: UpsertMailIdentity :one
-- params: ID uuid, Kind mail_identity_kind, Provider mail_provider, FromName text,
--   FromEmail text, SmtpHost text?, SmtpPort bigint?, SmtpSecurity text?,
--   SmtpUsername text?, SmtpPasswordCt text?, ListAddress text?, Now timestamptz,
--   UpdatedByID uuid?
-- returns: MailIdentity

-- A save without a new password keeps the sealed one; any save clears the
-- verification, which belonged to the old settings.
INSERT INTO mail_identity AS m
  (id, kind, employee_id, provider, from_name, from_email, smtp_host, smtp_port,
   smtp_security, smtp_username, smtp_password_ct, list_address, created_at, updated_at,
   updated_by_id)
VALUES ($1, $2, NULL, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $12, $13)
ON CONFLICT (kind) WHERE employee_id IS NULL DO UPDATE SET
  provider = EXCLUDED.provider,
  from_name = EXCLUDED.from_name,
  from_email = EXCLUDED.from_email,
  smtp_host = EXCLUDED.smtp_host,
  smtp_port = EXCLUDED.smtp_port,
  smtp_security = EXCLUDED.smtp_security,
  smtp_username = EXCLUDED.smtp_username,
  smtp_password_ct = coalesce(EXCLUDED.smtp_password_ct, m.smtp_password_ct),
  list_address = EXCLUDED.list_address,
  verified_at = NULL,
  verify_error = NULL,
  updated_at = EXCLUDED.updated_at,
  updated_by_id = EXCLUDED.updated_by_id
RETURNING *;

-- name: SetMailIdentityVerification :exec
-- params: VerifiedAt timestamptz?, VerifyError text?, Now timestamptz,
--   Kind mail_identity_kind
UPDATE mail_identity
SET verified_at = $1, verify_error = $2, updated_at = $3
WHERE kind = $4 AND employee_id IS NULL;

-- name: GetIndividualMailIdentity :one
-- params: EmployeeID uuid
-- returns: MailIdentity
SELECT * FROM mail_identity WHERE employee_id = $1;

-- name: GetIndividualMailIdentityRedacted :one
-- params: EmployeeID uuid
-- returns: ID uuid, Provider mail_provider, FromName text, FromEmail text,
--   SmtpHost text?, SmtpPort bigint?, SmtpSecurity text?, SmtpUsername text?,
--   HasPassword boolean, ImapHost text?, ImapPort bigint?, ImapSecurity text?,
--   SentFolder text, HasGrant boolean, VerifiedAt timestamptz?,
--   VerifyError text?
SELECT id, provider, from_name, from_email, smtp_host, smtp_port, smtp_security,
       smtp_username, smtp_password_ct IS NOT NULL, imap_host, imap_port, imap_security,
       sent_folder, oauth_refresh_token_ct IS NOT NULL, verified_at, verify_error
FROM mail_identity
WHERE employee_id = $1;

-- name: UpsertIndividualMailAccount :one
-- params: ID uuid, EmployeeID uuid, FromName text, FromEmail text,
--   SmtpHost text?, SmtpPort bigint?, SmtpSecurity text?, SmtpUsername text?,
--   SmtpPasswordCt text?, ImapHost text?, ImapPort bigint?, ImapSecurity text?,
--   SentFolder text, Now timestamptz
-- returns: MailIdentity

-- The SMTP+IMAP form of a personal mailbox: a stored OAuth grant goes, a
-- save without a new password keeps the sealed one, the verification is
-- cleared.
INSERT INTO mail_identity AS m
  (id, kind, employee_id, provider, from_name, from_email, smtp_host, smtp_port,
   smtp_security, smtp_username, smtp_password_ct, imap_host, imap_port, imap_security,
   sent_folder, created_at, updated_at, updated_by_id)
VALUES ($1, 'individual', $2, 'smtp_imap', $3, $4, $5, $6, $7, $8, $9, $10, $11, $12,
        $13, $14, $14, $2)
ON CONFLICT (employee_id) WHERE employee_id IS NOT NULL DO UPDATE SET
  provider = 'smtp_imap',
  from_name = EXCLUDED.from_name,
  from_email = EXCLUDED.from_email,
  smtp_host = EXCLUDED.smtp_host,
  smtp_port = EXCLUDED.smtp_port,
  smtp_security = EXCLUDED.smtp_security,
  smtp_username = EXCLUDED.smtp_username,
  smtp_password_ct = coalesce(EXCLUDED.smtp_password_ct, m.smtp_password_ct),
  imap_host = EXCLUDED.imap_host,
  imap_port = EXCLUDED.imap_port,
  imap_security = EXCLUDED.imap_security,
  sent_folder = EXCLUDED.sent_folder,
  oauth_refresh_token_ct = NULL,
  verified_at = NULL,
  verify_error = NULL,
  updated_at = EXCLUDED.updated_at,
  updated_by_id = EXCLUDED.updated_by_id
RETURNING *;

-- name: UpsertIndividualMailOAuth :one
-- params: ID uuid, EmployeeID uuid, Provider mail_provider, FromName text,
--   FromEmail text, OauthRefreshTokenCt text?, Now timestamptz
-- returns: MailIdentity

-- The OAuth form of a personal mailbox: every SMTP and IMAP setting and the
-- password go; a completed authorization counts as verified.
INSERT INTO mail_identity AS m
  (id, kind, employee_id, provider, from_name, from_email, sent_folder,
   oauth_refresh_token_ct, verified_at, created_at, updated_at, updated_by_id)
VALUES ($1, 'individual', $2, $3, $4, $5, '', $6, $7, $7, $7, $2)
ON CONFLICT (employee_id) WHERE employee_id IS NOT NULL DO UPDATE SET
  provider = EXCLUDED.provider,
  from_name = EXCLUDED.from_name,
  from_email = EXCLUDED.from_email,
  smtp_host = NULL,
  smtp_port = NULL,
  smtp_security = NULL,
  smtp_username = NULL,
  smtp_password_ct = NULL,
  imap_host = NULL,
  imap_port = NULL,
  imap_security = NULL,
  sent_folder = '',
  oauth_refresh_token_ct = EXCLUDED.oauth_refresh_token_ct,
  verified_at = EXCLUDED.verified_at,
  verify_error = NULL,
  updated_at = EXCLUDED.updated_at,
  updated_by_id = EXCLUDED.updated_by_id
RETURNING *;

-- name: SetIndividualMailIdentityVerification :exec
-- params: VerifiedAt timestamptz?, VerifyError text?, Now timestamptz,
--   EmployeeID uuid
UPDATE mail_identity
SET verified_at = $1, verify_error = $2, updated_at = $3
WHERE employee_id = $4;

-- name: DeleteIndividualMailIdentity :exec
-- params: EmployeeID uuid
DELETE FROM mail_identity WHERE employee_id = $1;

-- name: CreateMailOAuthFlow :exec
-- params: State text, EmployeeID uuid, Provider oauth_provider,
--   PkceVerifier text, Now timestamptz, ExpiresAt timestamptz
INSERT INTO mail_oauth_flow (state, employee_id, provider, pkce_verifier, created_at, expires_at)
VALUES ($1, $2, $3, $4, $5, $6);

-- name: ConsumeMailOAuthFlow :one
-- params: State text
-- returns: MailOauthFlow

-- Deleting and returning in one statement hands a state to one caller only;
-- the caller tests the expiry.
DELETE FROM mail_oauth_flow WHERE state = $1 RETURNING *;

-- name: DeleteExpiredMailOAuthFlows :exec
-- params: Now timestamptz
DELETE FROM mail_oauth_flow WHERE expires_at < $1;

-- name: GetEmployeeMailbox :one
-- params: EmployeeID uuid
-- returns: ID uuid, DisplayName text, Email text, HasAccount boolean
SELECT e.id,
       btrim(coalesce(ct.first_name, '') || ' ' || coalesce(ct.last_name, '')),
       coalesce(nullif(mi.from_email, ''), cd.email, ''),
       mi.id IS NOT NULL
FROM employee e
JOIN contact ct ON ct.id = e.contact_id
LEFT JOIN contact_details cd ON cd.id = ct.contact_details_id
LEFT JOIN mail_identity mi ON mi.employee_id = e.id
WHERE e.id = $1 AND e.deleted_at IS NULL;

-- name: ListEmployeeMailboxes :many
-- returns: ID uuid, DisplayName text, Email text, HasAccount boolean
SELECT ev.id,
       btrim(coalesce(ev.first_name, '') || ' ' || coalesce(ev.last_name, '')),
       coalesce(nullif(mi.from_email, ''), ev.email, ''),
       mi.id IS NOT NULL
FROM employee_view ev
LEFT JOIN mail_identity mi ON mi.employee_id = ev.id
WHERE ev.deleted_at IS NULL AND ev.is_active
ORDER BY nullif(ev.last_name, '') NULLS LAST, nullif(ev.first_name, '') NULLS LAST, ev.id;

-- name: RotateMailIdentityRefreshToken :execrows
-- params: ID uuid, OldTokenCt text, NewTokenCt text

-- A provider that rotates refresh tokens hands out a new one with each
-- refresh: it replaces the grant the sender was read with, unless a save or
-- a new sign-in has replaced that grant in the meantime.
UPDATE mail_identity
SET oauth_refresh_token_ct = $3
WHERE id = $1 AND oauth_refresh_token_ct = $2;
