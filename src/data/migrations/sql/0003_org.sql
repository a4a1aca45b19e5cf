-- +goose Up

-- The organisation-wide settings: one row with id 1, created by the first
-- writer.
CREATE TABLE setting (
  id bigint PRIMARY KEY CHECK (id = 1),
  org_config jsonb,
  mail_routing jsonb,
  mcp_enabled boolean NOT NULL DEFAULT false,
  contacts_sharing_enabled boolean NOT NULL DEFAULT false,
  setup_completed boolean,
  setup_completed_at timestamptz,
  setup_mode text,
  org_addressee_id uuid REFERENCES addressee (id),
  org_address_id uuid REFERENCES address (id),
  org_phone text,
  org_email text,
  org_web text,
  org_iban text,
  org_bic text,
  org_logo_sha text,
  org_logo_width bigint,
  org_logo_height bigint,
  org_logo_source_sha text,
  org_logo_source_width bigint,
  org_logo_source_height bigint,
  org_logo_background text,
  auth_broker_enabled boolean,
  auth_broker_issuer text,
  auth_broker_jwks_uri text,
  auth_broker_audience text,
  auth_broker_authorize_url text,
  auth_broker_token_url text,
  auth_broker_callback_url text,
  auth_broker_providers jsonb,
  auth_broker_signup_admin_email text,
  auth_broker_access_signing_key text,
  auth_bootstrap_lock boolean,
  vacation_sweep_ran_at timestamptz,
  worktime_sweep_ran_at timestamptz
);

-- Number ranges: one numbering rule per kind, and one counter state per
-- kind and scope (the state row's lock serialises allocations).
CREATE TABLE number_range (
  id uuid PRIMARY KEY,
  kind number_range_kind NOT NULL,
  script text NOT NULL,
  state jsonb NOT NULL DEFAULT '{}' CHECK (jsonb_typeof(state) = 'object'),
  tests jsonb NOT NULL DEFAULT '[]' CHECK (jsonb_typeof(tests) = 'array'),
  ai_intent jsonb CHECK (ai_intent IS NULL OR jsonb_typeof(ai_intent) = 'object'),
  created_at timestamptz NOT NULL,
  updated_at timestamptz NOT NULL,
  updated_by_id uuid REFERENCES employee (id)
);
CREATE UNIQUE INDEX number_range_kind_uq ON number_range (kind);

CREATE TABLE number_range_state (
  kind text NOT NULL,
  scope text NOT NULL,
  state jsonb NOT NULL DEFAULT '{}' CHECK (jsonb_typeof(state) = 'object'),
  updated_at timestamptz NOT NULL,
  PRIMARY KEY (kind, scope)
);

-- +goose Down
DROP TABLE number_range_state, number_range, setting;
