-- +goose Up

-- Projects. The client and owner name blocks are the project's own copies
-- (client_addressee_id, owner_addressee_id), so later edits of the company
-- do not change the project. Whether a project is open follows from its
-- status.
CREATE TABLE project (
  id uuid PRIMARY KEY,
  number text NOT NULL,
  name text NOT NULL,
  status_id text REFERENCES lookup_value (id),
  site_address_id uuid REFERENCES address (id),
  client_company_id uuid REFERENCES company (id),
  client_addressee_id uuid REFERENCES addressee (id),
  owner_company_id uuid REFERENCES company (id),
  owner_contact_id uuid REFERENCES contact (id),
  owner_addressee_id uuid REFERENCES addressee (id),
  manager_id uuid REFERENCES employee (id),
  contract_sum_cents bigint CHECK (contract_sum_cents >= 0),
  notes text,
  created_at timestamptz NOT NULL,
  updated_at timestamptz NOT NULL,
  updated_by_id uuid REFERENCES employee (id),
  deleted_at timestamptz,
  CONSTRAINT project_owner_party_ck CHECK (owner_company_id IS NULL OR owner_contact_id IS NULL)
);
CREATE UNIQUE INDEX project_number_uq ON project (number) WHERE deleted_at IS NULL;
CREATE INDEX project_number_trgm_idx ON project USING gin (lower(number) gin_trgm_ops);
CREATE INDEX project_name_trgm_idx ON project USING gin (lower(name) gin_trgm_ops);
CREATE INDEX project_site_address_idx ON project (site_address_id);
CREATE INDEX project_client_company_idx ON project (client_company_id);
CREATE INDEX project_client_addressee_idx ON project (client_addressee_id);
CREATE INDEX project_owner_company_idx ON project (owner_company_id);
CREATE INDEX project_owner_contact_idx ON project (owner_contact_id);
CREATE INDEX project_owner_addressee_idx ON project (owner_addressee_id);
CREATE INDEX project_manager_idx ON project (manager_id);

CREATE TABLE sub_project (
  id uuid PRIMARY KEY,
  project_id uuid NOT NULL REFERENCES project (id),
  sub_no bigint NOT NULL,
  name text,
  billing_mode text CHECK (billing_mode IN ('standard', 'separate')),
  created_at timestamptz NOT NULL,
  updated_at timestamptz NOT NULL,
  updated_by_id uuid REFERENCES employee (id),
  deleted_at timestamptz
);
CREATE UNIQUE INDEX sub_project_no_uq ON sub_project (project_id, sub_no) WHERE deleted_at IS NULL;

-- Participants: a company (optionally narrowed to one of its contacts) or an
-- employee of the firm, in one role of the trades-and-roles list.
CREATE TABLE project_participant (
  id uuid PRIMARY KEY,
  project_id uuid NOT NULL REFERENCES project (id),
  role_id text NOT NULL REFERENCES lookup_value (id),
  company_id uuid REFERENCES company (id),
  contact_id uuid REFERENCES contact (id),
  employee_id uuid REFERENCES employee (id),
  note text,
  created_at timestamptz NOT NULL,
  updated_at timestamptz NOT NULL,
  updated_by_id uuid REFERENCES employee (id),
  deleted_at timestamptz,
  CONSTRAINT project_participant_party_ck CHECK (
    (company_id IS NOT NULL AND employee_id IS NULL)
    OR (employee_id IS NOT NULL AND company_id IS NULL AND contact_id IS NULL))
);
CREATE INDEX project_participant_project_idx ON project_participant (project_id);
CREATE INDEX project_participant_role_idx ON project_participant (role_id);
CREATE INDEX project_participant_company_idx ON project_participant (company_id);
CREATE INDEX project_participant_contact_idx ON project_participant (contact_id);
CREATE INDEX project_participant_employee_idx ON project_participant (employee_id);
CREATE INDEX project_participant_updated_by_idx ON project_participant (updated_by_id);
-- A missing party column compares as the all-zero UUID, so the same party
-- holds a role in a project at most once.
CREATE UNIQUE INDEX project_participant_uq ON project_participant (
  project_id, role_id,
  coalesce(company_id, '00000000-0000-0000-0000-000000000000'::uuid),
  coalesce(contact_id, '00000000-0000-0000-0000-000000000000'::uuid),
  coalesce(employee_id, '00000000-0000-0000-0000-000000000000'::uuid)
) WHERE deleted_at IS NULL;

-- Orders the firm awarded within a project.
CREATE TABLE contractor (
  id uuid PRIMARY KEY,
  project_id uuid NOT NULL REFERENCES project (id),
  sub_project_id uuid REFERENCES sub_project (id),
  company_id uuid REFERENCES company (id),
  contact_id uuid REFERENCES contact (id),
  trade text,
  name text NOT NULL,
  contract_no text,
  contract_date date,
  contract_sum_cents bigint CHECK (contract_sum_cents >= 0),
  retention_guarantee text,
  notes text,
  deleted_at timestamptz,
  created_at timestamptz NOT NULL,
  updated_at timestamptz NOT NULL,
  updated_by_id uuid REFERENCES employee (id)
);
CREATE INDEX contractor_project_idx ON contractor (project_id);
CREATE INDEX contractor_sub_project_idx ON contractor (sub_project_id);
CREATE INDEX contractor_company_idx ON contractor (company_id);
CREATE INDEX contractor_contact_idx ON contractor (contact_id);

-- +goose Down
DROP TABLE contractor, project_participant, sub_project, project;
