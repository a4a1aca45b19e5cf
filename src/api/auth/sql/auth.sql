-- Sign-in records: pending browser flows, one-time login codes, rotating
-- refresh tokens in families, identities bound to employees, and the two
-- admission lists (invites, allowed domains). Login codes and refresh tokens
-- are stored only as the lower-case hex SHA-256 of their text.
--
-- Every one-time state change (consuming a flow or a code, rotating a token,
-- accepting an invite) is a single conditional update: of two concurrent
-- callers the second waits for the first's row lock and then no longer
-- matches. A null instant never counts as a consumption.

-- model: auth_identity
--   id uuid, employee_id uuid, issuer text, subject text, email text?,
--   created_at timestamptz, updated_at timestamptz

-- model: auth_flow
--   id uuid, state text, provider oauth_provider, code_verifier text,
--   app_redirect_uri text?, expires_at timestamptz, consumed_at timestamptz?,
--   created_at timestamptz

-- model: auth_login_code
--   id uuid, code_hash text, employee_id uuid, expires_at timestamptz,
--   consumed_at timestamptz?, created_at timestamptz

-- model: auth_invite
--   id uuid, email text, claims claim_set, provider oauth_provider?,
--   entra_tenant_id text?, created_by_id uuid?, expires_at timestamptz?,
--   accepted_at timestamptz?, created_at timestamptz, updated_at timestamptz

-- model: auth_allowed_domain
--   id uuid, provider oauth_provider, domain text, entra_tenant_id text?,
--   claims claim_set, created_by_id uuid?, created_at timestamptz,
--   updated_at timestamptz

-- name: CreateAuthFlow :one
-- params: ID uuid, State text, Provider oauth_provider, CodeVerifier text,
--   AppRedirectUri text?, ExpiresAt timestamptz, CreatedAt timestamptz
-- returns: AuthFlow
INSERT INTO auth_flow (id, state, provider, code_verifier, app_redirect_uri, expires_at, created_at)
VALUES ($1, $2, $3, $4, $5, $6, $7)
RETURNING *;

-- name: ConsumeAuthFlow :one
-- params: State text, ConsumedAt timestamptz?, ExpiresAt timestamptz
-- returns: AuthFlow

-- $3 is the caller's now: the flow must expire strictly later.
UPDATE auth_flow
SET consumed_at = $2
WHERE state = $1
  AND consumed_at IS NULL
  AND expires_at > $3
  AND $2::timestamptz IS NOT NULL
RETURNING *;

-- name: CreateLoginCode :one
-- params: ID uuid, CodeHash text, EmployeeID uuid, ExpiresAt timestamptz,
--   CreatedAt timestamptz
-- returns: AuthLoginCode
INSERT INTO auth_login_code (id, code_hash, employee_id, expires_at, created_at)
VALUES ($1, $2, $3, $4, $5)
RETURNING *;

-- name: ConsumeLoginCode :one
-- params: CodeHash text, ConsumedAt timestamptz?, ExpiresAt timestamptz
-- returns: AuthLoginCode

-- $3 is the caller's now: the code must expire strictly later.
UPDATE auth_login_code
SET consumed_at = $2
WHERE code_hash = $1
  AND consumed_at IS NULL
  AND expires_at > $3
  AND $2::timestamptz IS NOT NULL
RETURNING *;

-- name: CreateRefreshToken :one
-- params: ID uuid, EmployeeID uuid, FamilyID uuid, TokenHash text,
--   IssuedAt timestamptz, ExpiresAt timestamptz, EffectiveClaims claim_set,
--   UserAgent text?, CreatedAt timestamptz, UpdatedAt timestamptz
-- returns: ID uuid, EmployeeID uuid, FamilyID uuid, TokenHash text,
--   IssuedAt timestamptz, ExpiresAt timestamptz, EffectiveClaims claim_set,
--   RotatedAt timestamptz?, RevokedAt timestamptz?, UserAgent text?,
--   CreatedAt timestamptz, UpdatedAt timestamptz
INSERT INTO auth_refresh_token (
  id, employee_id, family_id, token_hash, issued_at, expires_at, effective_claims,
  user_agent, created_at, updated_at)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)
RETURNING id, employee_id, family_id, token_hash, issued_at, expires_at, effective_claims,
  rotated_at, revoked_at, user_agent, created_at, updated_at;

-- name: GetRefreshToken :one
-- params: TokenHash text
-- returns: ID uuid, EmployeeID uuid, FamilyID uuid, TokenHash text,
--   IssuedAt timestamptz, ExpiresAt timestamptz, EffectiveClaims claim_set,
--   RotatedAt timestamptz?, RevokedAt timestamptz?, UserAgent text?,
--   CreatedAt timestamptz, UpdatedAt timestamptz
SELECT id, employee_id, family_id, token_hash, issued_at, expires_at, effective_claims,
  rotated_at, revoked_at, user_agent, created_at, updated_at
FROM auth_refresh_token
WHERE token_hash = $1;

-- name: MarkRefreshTokenRotated :execrows
-- params: ID uuid, RotatedAt timestamptz?, UpdatedAt timestamptz

-- Counted: 1 for the one refresh that rotates the token; 0 when it was
-- rotated (or its family revoked) meanwhile, which the caller treats as
-- reuse. A second refresh of the same token waits for the first's row lock.
UPDATE auth_refresh_token
SET rotated_at = $2, updated_at = $3
WHERE id = $1
  AND rotated_at IS NULL
  AND revoked_at IS NULL
  AND $2::timestamptz IS NOT NULL;

-- name: LockRefreshTokenFamily :one
-- params: FamilyID uuid
-- returns: ID uuid

-- Rotation and logout of a family take turns on the row lock of its first
-- token (held to the end of the caller's transaction); the caller reads the
-- presented token again after it.
SELECT id FROM auth_refresh_token
WHERE family_id = $1
ORDER BY issued_at, id
LIMIT 1
FOR UPDATE;

-- name: RevokeRefreshTokenFamily :exec
-- params: FamilyID uuid, RevokedAt timestamptz?, UpdatedAt timestamptz

-- Tokens revoked earlier keep their instant.
UPDATE auth_refresh_token
SET revoked_at = $2, updated_at = $3
WHERE family_id = $1 AND revoked_at IS NULL;

-- name: CreateIdentity :one
-- params: ID uuid, EmployeeID uuid, Issuer text, Subject text, Email text?,
--   CreatedAt timestamptz, UpdatedAt timestamptz
-- returns: AuthIdentity
INSERT INTO auth_identity (id, employee_id, issuer, subject, email, created_at, updated_at)
VALUES ($1, $2, $3, $4, $5, $6, $7)
RETURNING *;

-- name: GetOpenInviteByEmail :one
-- params: Email text
-- returns: AuthInvite

-- Exact address; expired invites too (the caller tests expires_at).
SELECT * FROM auth_invite WHERE email = $1 AND accepted_at IS NULL;

-- name: AcceptInvite :execrows
-- params: ID uuid, AcceptedAt timestamptz?, UpdatedAt timestamptz

-- Counted: 0 when the invite was accepted meanwhile.
UPDATE auth_invite
SET accepted_at = $2, updated_at = $3
WHERE id = $1
  AND accepted_at IS NULL
  AND $2::timestamptz IS NOT NULL;

-- name: GetAllowedDomain :one
-- params: Provider oauth_provider, Domain text
-- returns: AuthAllowedDomain
SELECT * FROM auth_allowed_domain WHERE provider = $1 AND domain = $2;
