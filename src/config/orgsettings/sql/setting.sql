-- The organisation's settings: one row with id 1, absent until the first
-- write. Every writer but SetOrgLogoBackground and ClearOrgLogo inserts the
-- row when it is missing; nothing deletes it.

-- model: setting
--   id bigint, org_config jsonb?, mail_routing jsonb?, mcp_enabled boolean,
--   contacts_sharing_enabled boolean, setup_completed boolean?,
--   setup_completed_at timestamptz?, setup_mode text?, org_addressee_id uuid?,
--   org_address_id uuid?, org_phone text?, org_email text?, org_web text?,
--   org_iban text?, org_bic text?, org_logo_sha text?, org_logo_width bigint?,
--   org_logo_height bigint?, org_logo_source_sha text?,
--   org_logo_source_width bigint?, org_logo_source_height bigint?,
--   org_logo_background text?, auth_broker_enabled boolean?,
--   auth_broker_issuer text?, auth_broker_jwks_uri text?,
--   auth_broker_audience text?, auth_broker_authorize_url text?,
--   auth_broker_token_url text?, auth_broker_callback_url text?,
--   auth_broker_providers jsonb?, auth_broker_signup_admin_email text?,
--   auth_broker_access_signing_key text?, auth_bootstrap_lock boolean?,
--   vacation_sweep_ran_at timestamptz?, worktime_sweep_ran_at timestamptz?

-- name: GetSettings :one
-- returns: Setting
SELECT * FROM setting WHERE id = 1;

-- name: UpsertSettings :one
-- params: OrgConfig jsonb?, MailRouting jsonb?, SetupCompleted boolean?,
--   SetupCompletedAt timestamptz?, SetupMode text?, OrgAddresseeID uuid?,
--   OrgAddressID uuid?, OrgPhone text?, OrgEmail text?, OrgWeb text?,
--   OrgIban text?, OrgBic text?, AuthBrokerEnabled boolean?,
--   AuthBrokerIssuer text?, AuthBrokerJwksUri text?, AuthBrokerAudience text?,
--   AuthBrokerAuthorizeUrl text?, AuthBrokerTokenUrl text?,
--   AuthBrokerCallbackUrl text?, AuthBrokerProviders jsonb?,
--   AuthBrokerSignupAdminEmail text?, AuthBrokerAccessSigningKey text?,
--   AuthBootstrapLock boolean?, McpEnabled boolean?,
--   ContactsSharingEnabled boolean?
-- returns: Setting
-- Partial write: a null keeps the stored value (a new row starts with both
-- switches false).
INSERT INTO setting AS s (
  id, org_config, mail_routing, setup_completed, setup_completed_at, setup_mode,
  org_addressee_id, org_address_id, org_phone, org_email, org_web, org_iban, org_bic,
  auth_broker_enabled, auth_broker_issuer, auth_broker_jwks_uri, auth_broker_audience,
  auth_broker_authorize_url, auth_broker_token_url, auth_broker_callback_url,
  auth_broker_providers, auth_broker_signup_admin_email, auth_broker_access_signing_key,
  auth_bootstrap_lock, mcp_enabled, contacts_sharing_enabled)
VALUES (
  1, $1, $2, $3, $4, $5,
  $6, $7, $8, $9, $10, $11, $12,
  $13, $14, $15, $16,
  $17, $18, $19,
  $20, $21, $22,
  $23, coalesce($24::boolean, false), coalesce($25::boolean, false))
ON CONFLICT (id) DO UPDATE SET
  org_config = coalesce(EXCLUDED.org_config, s.org_config),
  mail_routing = coalesce(EXCLUDED.mail_routing, s.mail_routing),
  setup_completed = coalesce(EXCLUDED.setup_completed, s.setup_completed),
  setup_completed_at = coalesce(EXCLUDED.setup_completed_at, s.setup_completed_at),
  setup_mode = coalesce(EXCLUDED.setup_mode, s.setup_mode),
  org_addressee_id = coalesce(EXCLUDED.org_addressee_id, s.org_addressee_id),
  org_address_id = coalesce(EXCLUDED.org_address_id, s.org_address_id),
  org_phone = coalesce(EXCLUDED.org_phone, s.org_phone),
  org_email = coalesce(EXCLUDED.org_email, s.org_email),
  org_web = coalesce(EXCLUDED.org_web, s.org_web),
  org_iban = coalesce(EXCLUDED.org_iban, s.org_iban),
  org_bic = coalesce(EXCLUDED.org_bic, s.org_bic),
  auth_broker_enabled = coalesce(EXCLUDED.auth_broker_enabled, s.auth_broker_enabled),
  auth_broker_issuer = coalesce(EXCLUDED.auth_broker_issuer, s.auth_broker_issuer),
  auth_broker_jwks_uri = coalesce(EXCLUDED.auth_broker_jwks_uri, s.auth_broker_jwks_uri),
  auth_broker_audience = coalesce(EXCLUDED.auth_broker_audience, s.auth_broker_audience),
  auth_broker_authorize_url = coalesce(EXCLUDED.auth_broker_authorize_url, s.auth_broker_authorize_url),
  auth_broker_token_url = coalesce(EXCLUDED.auth_broker_token_url, s.auth_broker_token_url),
  auth_broker_callback_url = coalesce(EXCLUDED.auth_broker_callback_url, s.auth_broker_callback_url),
  auth_broker_providers = coalesce(EXCLUDED.auth_broker_providers, s.auth_broker_providers),
  auth_broker_signup_admin_email = coalesce(EXCLUDED.auth_broker_signup_admin_email, s.auth_broker_signup_admin_email),
  auth_broker_access_signing_key = coalesce(EXCLUDED.auth_broker_access_signing_key, s.auth_broker_access_signing_key),
  auth_bootstrap_lock = coalesce(EXCLUDED.auth_bootstrap_lock, s.auth_bootstrap_lock),
  mcp_enabled = coalesce($24::boolean, s.mcp_enabled),
  contacts_sharing_enabled = coalesce($25::boolean, s.contacts_sharing_enabled)
RETURNING *;

-- name: ReplaceOrgSettings :one
-- params: OrgAddresseeID uuid?, OrgAddressID uuid?, OrgPhone text?,
--   OrgEmail text?, OrgWeb text?, OrgIban text?, OrgBic text?,
--   McpEnabled boolean?, ContactsSharingEnabled boolean?
-- returns: Setting
-- Full write of the organisation block: nulls clear. Both switches must be
-- given (a null violates their not-null columns).
INSERT INTO setting AS s (
  id, org_addressee_id, org_address_id, org_phone, org_email, org_web, org_iban, org_bic,
  mcp_enabled, contacts_sharing_enabled)
VALUES (1, $1, $2, $3, $4, $5, $6, $7, $8, $9)
ON CONFLICT (id) DO UPDATE SET
  org_addressee_id = EXCLUDED.org_addressee_id,
  org_address_id = EXCLUDED.org_address_id,
  org_phone = EXCLUDED.org_phone,
  org_email = EXCLUDED.org_email,
  org_web = EXCLUDED.org_web,
  org_iban = EXCLUDED.org_iban,
  org_bic = EXCLUDED.org_bic,
  mcp_enabled = EXCLUDED.mcp_enabled,
  contacts_sharing_enabled = EXCLUDED.contacts_sharing_enabled
RETURNING *;

-- name: SetOrgLogo :one
-- params: OrgLogoSha text?, OrgLogoWidth bigint?, OrgLogoHeight bigint?,
--   OrgLogoSourceSha text?, OrgLogoSourceWidth bigint?,
--   OrgLogoSourceHeight bigint?
-- returns: Setting
-- The logo and its source picture; the background it was derived with stays.
INSERT INTO setting AS s (
  id, org_logo_sha, org_logo_width, org_logo_height,
  org_logo_source_sha, org_logo_source_width, org_logo_source_height)
VALUES (1, $1, $2, $3, $4, $5, $6)
ON CONFLICT (id) DO UPDATE SET
  org_logo_sha = EXCLUDED.org_logo_sha,
  org_logo_width = EXCLUDED.org_logo_width,
  org_logo_height = EXCLUDED.org_logo_height,
  org_logo_source_sha = EXCLUDED.org_logo_source_sha,
  org_logo_source_width = EXCLUDED.org_logo_source_width,
  org_logo_source_height = EXCLUDED.org_logo_source_height
RETURNING *;

-- name: SetOrgLogoBackground :one
-- params: OrgLogoSha text?, OrgLogoWidth bigint?, OrgLogoHeight bigint?,
--   OrgLogoBackground text?
-- returns: Setting
-- The logo derived anew from the stored source with another background;
-- without a row there is nothing to re-derive (no rows).
UPDATE setting SET
  org_logo_sha = $1,
  org_logo_width = $2,
  org_logo_height = $3,
  org_logo_background = $4
WHERE id = 1
RETURNING *;

-- name: ClearOrgLogo :exec
UPDATE setting SET
  org_logo_sha = NULL,
  org_logo_width = NULL,
  org_logo_height = NULL,
  org_logo_source_sha = NULL,
  org_logo_source_width = NULL,
  org_logo_source_height = NULL,
  org_logo_background = NULL
WHERE id = 1;

-- name: EnsureBrokerSigningKey :one
-- params: AuthBrokerAccessSigningKey text?
-- returns: AuthBrokerAccessSigningKey text?

-- First writer wins: a stored key stays; the candidate is stored only when
-- there is none. A blank stored key counts as none, so no process ever signs
-- with an empty key.
INSERT INTO setting AS s (id, auth_broker_access_signing_key)
VALUES (1, $1)
ON CONFLICT (id) DO UPDATE SET
  auth_broker_access_signing_key = CASE
    WHEN btrim(coalesce(s.auth_broker_access_signing_key, '')) = '' THEN EXCLUDED.auth_broker_access_signing_key
    ELSE s.auth_broker_access_signing_key
  END
RETURNING auth_broker_access_signing_key;

-- name: ReplaceBrokerSigningKey :one
-- params: Old text, New text
-- returns: AuthBrokerAccessSigningKey text?

-- Only while the stored key is still the one the caller read: of two
-- processes replacing the same key, one wins and the other reads its key.
UPDATE setting SET auth_broker_access_signing_key = $2
WHERE id = 1 AND auth_broker_access_signing_key = $1
RETURNING auth_broker_access_signing_key;
