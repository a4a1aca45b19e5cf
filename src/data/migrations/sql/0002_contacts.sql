-- +goose Up

-- Postal addresses, the printed name blocks of parties (addressees) and the
-- ways to reach them (contact details). Rows are only ever inserted or
-- overwritten in place; nothing deletes them.
CREATE TABLE address (
  id uuid PRIMARY KEY,
  line1 text,
  line2 text,
  street text,
  postal_code text,
  city text,
  country text,
  created_at timestamptz NOT NULL,
  updated_at timestamptz NOT NULL
);

CREATE TABLE addressee (
  id uuid PRIMARY KEY,
  name text,
  legal_name text,
  salutation text,
  attention text,
  department text,
  property_ref text,
  vat_id text,
  endpoint_scheme text,
  endpoint_id text,
  address_id uuid REFERENCES address (id),
  created_at timestamptz NOT NULL,
  updated_at timestamptz NOT NULL
);
-- Case-insensitive substring search on names (pg_trgm is provisioned by the
-- operator).
CREATE INDEX addressee_name_trgm_idx ON addressee USING gin (lower(name) gin_trgm_ops);
CREATE INDEX addressee_legal_name_trgm_idx ON addressee USING gin (lower(legal_name) gin_trgm_ops);
CREATE INDEX addressee_address_idx ON addressee (address_id);

CREATE TABLE contact_details (
  id uuid PRIMARY KEY,
  phone text,
  mobile text,
  fax text,
  email text,
  web text,
  created_at timestamptz NOT NULL,
  updated_at timestamptz NOT NULL
);
-- Sign-in finds employees by lower(btrim(email)); lower(trim(email)) is the
-- same expression.
CREATE INDEX contact_details_email_idx ON contact_details (lower(btrim(email)));

-- Companies: firms the office works with. Soft-deleted via deleted_at.
CREATE TABLE company (
  id uuid PRIMARY KEY,
  addressee_id uuid NOT NULL REFERENCES addressee (id),
  contact_details_id uuid REFERENCES contact_details (id),
  trade_id text REFERENCES lookup_value (id),
  profession text,
  contact_note text,
  legal_name_key text,
  photo_sha text,
  photo_width bigint,
  photo_height bigint,
  photo_thumb_sha text,
  photo_source_sha text,
  photo_source_width bigint,
  photo_source_height bigint,
  photo_crop_x bigint,
  photo_crop_y bigint,
  photo_crop_size bigint,
  deleted_at timestamptz,
  created_at timestamptz NOT NULL,
  updated_at timestamptz NOT NULL,
  updated_by_id uuid REFERENCES employee (id)
);
CREATE INDEX company_addressee_idx ON company (addressee_id);
CREATE INDEX company_contact_details_idx ON company (contact_details_id);
CREATE INDEX company_updated_by_idx ON company (updated_by_id);
CREATE UNIQUE INDEX company_legal_name_key_uq ON company (legal_name_key)
  WHERE deleted_at IS NULL AND legal_name_key IS NOT NULL;

-- Persons: contact persons of companies, and staff persons of employees
-- (company_id null).
CREATE TABLE contact (
  id uuid PRIMARY KEY,
  company_id uuid REFERENCES company (id),
  gender text CHECK (gender IN ('female', 'male', 'diverse')),
  pronouns text,
  title text,
  first_name text,
  middle_name text,
  last_name text NOT NULL DEFAULT '',
  address_id uuid REFERENCES address (id),
  contact_details_id uuid REFERENCES contact_details (id),
  note text,
  photo_sha text,
  photo_width bigint,
  photo_height bigint,
  photo_thumb_sha text,
  photo_source_sha text,
  photo_source_width bigint,
  photo_source_height bigint,
  photo_crop_x bigint,
  photo_crop_y bigint,
  photo_crop_size bigint,
  created_at timestamptz NOT NULL,
  updated_at timestamptz NOT NULL,
  updated_by_id uuid REFERENCES employee (id),
  deleted_at timestamptz
);
CREATE INDEX contact_company_idx ON contact (company_id);
CREATE INDEX contact_name_idx ON contact (last_name, first_name);
CREATE INDEX contact_address_idx ON contact (address_id);
CREATE INDEX contact_contact_details_idx ON contact (contact_details_id);
CREATE INDEX contact_updated_by_idx ON contact (updated_by_id);

ALTER TABLE employee ADD CONSTRAINT employee_contact_fk FOREIGN KEY (contact_id) REFERENCES contact (id);
CREATE INDEX employee_contact_idx ON employee (contact_id);

-- +goose Down
DROP INDEX employee_contact_idx;
ALTER TABLE employee DROP CONSTRAINT employee_contact_fk;
DROP TABLE contact, company, contact_details, addressee, address;
