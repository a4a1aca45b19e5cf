-- +goose Up

-- Conventions kept by every migration: surrogate keys are UUID version 7 made
-- by the program; money is integer cents (*_cents), rates basis points
-- (*_bp), exact ratios *_num/*_den pairs; instants are timestamptz, local
-- days dates; the program sets every timestamp.

-- Closed value sets. Each domain has one check named "<domain>_check".
CREATE DOMAIN claim_set AS text[]
  CONSTRAINT claim_set_check CHECK (VALUE <@ ARRAY[
    'backup:read', 'backup:write', 'finance:read', 'finance:write',
    'people:read', 'people:write', 'projects:read', 'projects:write',
    'settings:read', 'settings:write', 'worktime:read', 'worktime:write'
  ]::text[]);
CREATE DOMAIN oauth_provider AS text
  CONSTRAINT oauth_provider_check CHECK (VALUE IN ('microsoft', 'google'));
CREATE DOMAIN day_kind AS text
  CONSTRAINT day_kind_check CHECK (VALUE IN ('arbeitszeit', 'urlaub', 'zeitausgleich', 'krank',
    'pflege', 'sonderurlaub', 'unbezahlt', 'karenz'));
CREATE DOMAIN doc_type AS text
  CONSTRAINT doc_type_check CHECK (VALUE IN ('invoice', 'protocol'));
CREATE DOMAIN template_doc_type AS text
  CONSTRAINT template_doc_type_check CHECK (VALUE IN ('invoice', 'protocol'));
CREATE DOMAIN billing_kind AS text
  CONSTRAINT billing_kind_check CHECK (VALUE IN ('standalone', 'partial', 'final'));
CREATE DOMAIN tax_category AS text
  CONSTRAINT tax_category_check CHECK (VALUE IN ('S', 'AA', 'Z', 'E', 'AE', 'O'));
CREATE DOMAIN number_range_kind AS text
  CONSTRAINT number_range_kind_check CHECK (VALUE IN ('invoice', 'project', 'protocol_item'));
CREATE DOMAIN language_code AS text
  CONSTRAINT language_code_check CHECK (VALUE IN ('de', 'en'));
CREATE DOMAIN country_code AS text
  CONSTRAINT country_code_check CHECK (VALUE IN ('at', 'de', 'ch'));
CREATE DOMAIN worktime_reduction AS text
  CONSTRAINT worktime_reduction_check CHECK (VALUE IN ('elternteilzeit', 'herabsetzung-avrag', 'not-applicable'));
CREATE DOMAIN mail_identity_kind AS text
  CONSTRAINT mail_identity_kind_check CHECK (VALUE IN ('individual', 'company', 'mailing-list'));
CREATE DOMAIN mail_provider AS text
  CONSTRAINT mail_provider_check CHECK (VALUE IN ('smtp', 'smtp_imap', 'google', 'microsoft'));
CREATE DOMAIN mail_subject_kind AS text
  CONSTRAINT mail_subject_kind_check CHECK (VALUE IN ('document'));

-- Office-maintained lists (trades and roles, activities, project statuses,
-- protocol categories).
CREATE TABLE lookup_group (
  code text PRIMARY KEY,
  name text NOT NULL,
  sort_order bigint NOT NULL DEFAULT 0 CHECK (sort_order >= 0),
  is_active boolean NOT NULL DEFAULT true
);

CREATE TABLE lookup_value (
  id text PRIMARY KEY,
  group_code text NOT NULL REFERENCES lookup_group (code),
  code text,
  name text NOT NULL,
  sort_order bigint NOT NULL DEFAULT 0 CHECK (sort_order >= 0),
  is_active boolean NOT NULL DEFAULT true,
  is_open boolean NOT NULL DEFAULT true
);
CREATE INDEX lookup_value_group_idx ON lookup_value (group_code, sort_order, id);

INSERT INTO lookup_group (code, name) VALUES
  ('trade', 'Trades and roles'),
  ('protocol_category', 'Protocol Category');

INSERT INTO lookup_value (id, group_code, code, name, sort_order)
SELECT 'trade:' || t.code, 'trade', t.code, t.name, t.code::bigint
FROM (VALUES
  ('000', 'Allgemein / Projektbeteiligte'),
  ('100', 'Aufschließung, Leitungsträger'),
  ('201', 'Baumeister / Bauunternehmen'),
  ('210', 'Abbruch, Erdbau'),
  ('220', 'Stahlbau'),
  ('230', 'Zimmermeister, Holzbau'),
  ('240', 'Gerüstbau'),
  ('330', 'Elektrotechnik'),
  ('340', 'Heizung, Lüftung, Sanitär'),
  ('350', 'Kälte-, Klimatechnik'),
  ('380', 'MSR-, Gebäude- und Sicherheitstechnik'),
  ('390', 'Aufzugs- und Förderanlagen'),
  ('410', 'Dachdeckung, Spenglerei, Abdichtung'),
  ('415', 'Fenster, Türen, Fassade'),
  ('420', 'Metallbau, Schlosser'),
  ('425', 'Glaser'),
  ('430', 'Trockenbau'),
  ('435', 'Estrich, Bodenleger'),
  ('440', 'Fliesenleger, Steinmetz'),
  ('445', 'Maler, Beschichtungen'),
  ('450', 'Bautischler'),
  ('460', 'Sonnenschutz'),
  ('470', 'Baureinigung'),
  ('510', 'Möblierung, Einrichtung'),
  ('520', 'Raumausstattung'),
  ('610', 'Außenanlagen, Garten- und Landschaftsbau'),
  ('700', 'Bauherr / Auftraggeber'),
  ('703', 'Architektur'),
  ('710', 'Tragwerksplanung / Statik'),
  ('720', 'Bauphysik, Akustik'),
  ('730', 'Vermessung'),
  ('740', 'Fachplanung Elektrotechnik'),
  ('745', 'Fachplanung HLS'),
  ('761', 'Örtliche Bauaufsicht, Projektsteuerung'),
  ('764', 'Ökologische Bauaufsicht, Umwelt'),
  ('780', 'Behörde, Sachverständige')
) AS t (code, name);

INSERT INTO lookup_value (id, group_code, code, name, sort_order) VALUES
  ('protocol_category:planung-intern', 'protocol_category', 'a', 'Interne Besprechung', 1),
  ('protocol_category:planung-auftraggeber', 'protocol_category', 'b', 'Planungsbesprechung', 2),
  ('protocol_category:baustelle', 'protocol_category', 'c', 'Baubesprechung', 3);

-- Employees. The staff person (name, address, photo) is a contact row; the
-- foreign key to contact follows with the contact table.
CREATE TABLE employee (
  id uuid PRIMARY KEY,
  contact_id uuid NOT NULL,
  hourly_rate_cents bigint CHECK (hourly_rate_cents >= 0),
  claims claim_set NOT NULL DEFAULT '{}',
  ui_language text CHECK (ui_language IN ('de', 'en')),
  created_at timestamptz NOT NULL,
  updated_at timestamptz NOT NULL,
  updated_by_id uuid REFERENCES employee (id),
  deleted_at timestamptz
);
CREATE INDEX employee_updated_by_idx ON employee (updated_by_id);

-- Sign-in records. Login codes and refresh tokens are stored only as the
-- hex SHA-256 of the handed-out value.
CREATE TABLE auth_identity (
  id uuid PRIMARY KEY,
  employee_id uuid NOT NULL REFERENCES employee (id) ON DELETE CASCADE,
  issuer text NOT NULL,
  subject text NOT NULL,
  email text,
  created_at timestamptz NOT NULL,
  updated_at timestamptz NOT NULL
);
CREATE INDEX auth_identity_employee_idx ON auth_identity (employee_id);
CREATE UNIQUE INDEX auth_identity_issuer_subject_uq ON auth_identity (issuer, subject);

CREATE TABLE auth_refresh_token (
  id uuid PRIMARY KEY,
  employee_id uuid NOT NULL REFERENCES employee (id) ON DELETE CASCADE,
  family_id uuid NOT NULL,
  token_hash text NOT NULL,
  issued_at timestamptz NOT NULL,
  expires_at timestamptz NOT NULL,
  rotated_at timestamptz,
  revoked_at timestamptz,
  user_agent text,
  created_at timestamptz NOT NULL,
  updated_at timestamptz NOT NULL,
  effective_claims claim_set NOT NULL DEFAULT '{}'
);
CREATE INDEX auth_refresh_token_employee_idx ON auth_refresh_token (employee_id);
CREATE INDEX auth_refresh_token_family_idx ON auth_refresh_token (family_id);
CREATE UNIQUE INDEX auth_refresh_token_hash_uq ON auth_refresh_token (token_hash);

CREATE TABLE auth_login_code (
  id uuid PRIMARY KEY,
  code_hash text NOT NULL,
  employee_id uuid NOT NULL REFERENCES employee (id) ON DELETE CASCADE,
  expires_at timestamptz NOT NULL,
  consumed_at timestamptz,
  created_at timestamptz NOT NULL
);
CREATE UNIQUE INDEX auth_login_code_hash_uq ON auth_login_code (code_hash);
CREATE INDEX auth_login_code_employee_idx ON auth_login_code (employee_id);

CREATE TABLE auth_flow (
  id uuid PRIMARY KEY,
  state text NOT NULL,
  provider oauth_provider NOT NULL,
  code_verifier text NOT NULL,
  app_redirect_uri text,
  expires_at timestamptz NOT NULL,
  consumed_at timestamptz,
  created_at timestamptz NOT NULL
);
CREATE UNIQUE INDEX auth_flow_state_uq ON auth_flow (state);

CREATE TABLE auth_invite (
  id uuid PRIMARY KEY,
  email text NOT NULL,
  claims claim_set NOT NULL DEFAULT '{}',
  provider oauth_provider,
  entra_tenant_id text,
  created_by_id uuid REFERENCES employee (id),
  expires_at timestamptz,
  accepted_at timestamptz,
  created_at timestamptz NOT NULL,
  updated_at timestamptz NOT NULL
);
CREATE UNIQUE INDEX auth_invite_email_uq ON auth_invite (email) WHERE accepted_at IS NULL;

CREATE TABLE auth_allowed_domain (
  id uuid PRIMARY KEY,
  provider oauth_provider NOT NULL,
  domain text NOT NULL,
  entra_tenant_id text,
  claims claim_set NOT NULL DEFAULT '{}',
  created_by_id uuid REFERENCES employee (id),
  created_at timestamptz NOT NULL,
  updated_at timestamptz NOT NULL
);
CREATE UNIQUE INDEX auth_allowed_domain_uq ON auth_allowed_domain (provider, domain);

-- Register of the files in the content-addressed blob store.
CREATE TABLE blob (
  id uuid PRIMARY KEY,
  sha256 text NOT NULL,
  size_bytes bigint NOT NULL CHECK (size_bytes >= 0),
  content_type text,
  created_at timestamptz NOT NULL
);
CREATE UNIQUE INDEX blob_sha256_uq ON blob (sha256);

-- CardDAV device credentials. employee_id is deliberately no foreign key: a
-- credential may outlive its employee row.
CREATE TABLE dav_credential (
  id uuid PRIMARY KEY,
  employee_id uuid NOT NULL,
  username text NOT NULL,
  secret_hash text NOT NULL,
  created_at timestamptz NOT NULL,
  updated_at timestamptz NOT NULL,
  last_used_at timestamptz,
  deleted_at timestamptz
);
CREATE UNIQUE INDEX dav_credential_username_uq ON dav_credential (username) WHERE deleted_at IS NULL;
CREATE INDEX dav_credential_employee_idx ON dav_credential (employee_id) WHERE deleted_at IS NULL;

-- +goose Down
DROP TABLE dav_credential, blob, auth_allowed_domain, auth_invite, auth_flow, auth_login_code,
  auth_refresh_token, auth_identity, employee, lookup_value, lookup_group;
DROP DOMAIN claim_set, oauth_provider, day_kind, doc_type, template_doc_type, billing_kind,
  tax_category, number_range_kind, language_code, country_code, worktime_reduction,
  mail_identity_kind, mail_provider, mail_subject_kind;
