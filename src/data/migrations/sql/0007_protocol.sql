-- +goose Up

-- A series of site meetings in a project. The protocols of a series take its
-- project and sub-project.
CREATE TABLE protocol_series (
    id               uuid PRIMARY KEY,
    project_id       uuid NOT NULL REFERENCES project (id),
    sub_project_id   uuid REFERENCES sub_project (id),
    category_id      text REFERENCES lookup_value (id),
    template_id      uuid REFERENCES document_template (id),
    title            text NOT NULL,
    default_location text,
    deleted_at       timestamptz,
    created_at       timestamptz NOT NULL,
    updated_at       timestamptz NOT NULL,
    updated_by_id    uuid REFERENCES employee (id)
);
CREATE INDEX protocol_series_project_idx ON protocol_series (project_id);
CREATE INDEX protocol_series_sub_project_idx ON protocol_series (sub_project_id);
CREATE INDEX protocol_series_category_idx ON protocol_series (category_id);
CREATE INDEX protocol_series_template_idx ON protocol_series (template_id);

-- The series' default distribution list.
CREATE TABLE protocol_series_recipient (
    id             uuid PRIMARY KEY,
    series_id      uuid NOT NULL REFERENCES protocol_series (id) ON DELETE CASCADE,
    sort_order     bigint NOT NULL CHECK (sort_order >= 0),
    company_id     uuid REFERENCES company (id),
    contact_id     uuid REFERENCES contact (id),
    name           text NOT NULL,
    email          text,
    is_distributor boolean NOT NULL DEFAULT false
);
CREATE UNIQUE INDEX protocol_series_recipient_order_uq ON protocol_series_recipient (series_id, sort_order);

-- One meeting's protocol; its subject, language, revisions and snapshots live
-- in its document.
CREATE TABLE protocol (
    document_id          uuid NOT NULL UNIQUE REFERENCES document (id),
    series_id            uuid NOT NULL REFERENCES protocol_series (id) ON DELETE CASCADE,
    employee_id          uuid REFERENCES employee (id),
    sequence_no          bigint NOT NULL CHECK (sequence_no > 0),
    location             text,
    start_time           time,
    end_time             time,
    previous_protocol_id uuid REFERENCES protocol (id),
    next_subject         text,
    next_date            date,
    next_start_time      time,
    next_end_time        time,
    next_location        text,
    updated_by_id        uuid REFERENCES employee (id),
    id                   uuid PRIMARY KEY,
    number               text,
    status               text NOT NULL DEFAULT 'open' CHECK (status IN ('open', 'issued', 'canceled')),
    issue_date           date,
    notes                text,
    created_at           timestamptz NOT NULL,
    updated_at           timestamptz NOT NULL,
    deleted_at           timestamptz
);
-- Deleted protocols keep their sequence number.
CREATE UNIQUE INDEX protocol_series_sequence_uq ON protocol (series_id, sequence_no);
CREATE UNIQUE INDEX protocol_number_uq ON protocol (number) WHERE deleted_at IS NULL;
CREATE INDEX protocol_employee_idx ON protocol (employee_id);
CREATE INDEX protocol_previous_idx ON protocol (previous_protocol_id);

-- The attendance and distribution list of one protocol.
CREATE TABLE protocol_recipient (
    id             uuid PRIMARY KEY,
    protocol_id    uuid NOT NULL REFERENCES protocol (id) ON DELETE CASCADE,
    sort_order     bigint NOT NULL CHECK (sort_order >= 0),
    company_id     uuid REFERENCES company (id),
    contact_id     uuid REFERENCES contact (id),
    name           text NOT NULL,
    email          text,
    role_code      text,
    role_name      text,
    participant_id uuid REFERENCES project_participant (id) ON DELETE SET NULL,
    is_attendee    boolean NOT NULL DEFAULT false,
    is_distributor boolean NOT NULL DEFAULT false,
    updated_by_id  uuid REFERENCES employee (id)
);
CREATE UNIQUE INDEX protocol_recipient_order_uq ON protocol_recipient (protocol_id, sort_order);
CREATE INDEX protocol_recipient_participant_idx ON protocol_recipient (participant_id);

-- A named set of a project's participants for whom items are written.
CREATE TABLE protocol_audience (
    id            uuid PRIMARY KEY,
    project_id    uuid NOT NULL REFERENCES project (id) ON DELETE CASCADE,
    kind          text NOT NULL CHECK (kind IN ('all', 'internal', 'custom')),
    code          text NOT NULL CHECK (code <> ''),
    name          text NOT NULL,
    sort_order    bigint NOT NULL DEFAULT 0 CHECK (sort_order >= 0),
    created_at    timestamptz NOT NULL,
    updated_at    timestamptz NOT NULL,
    updated_by_id uuid REFERENCES employee (id)
);
CREATE UNIQUE INDEX protocol_audience_code_uq ON protocol_audience (project_id, code);
CREATE UNIQUE INDEX protocol_audience_derived_uq ON protocol_audience (project_id, kind)
    WHERE kind IN ('all', 'internal');

CREATE TABLE protocol_audience_member (
    audience_id    uuid NOT NULL REFERENCES protocol_audience (id) ON DELETE CASCADE,
    participant_id uuid NOT NULL REFERENCES project_participant (id) ON DELETE CASCADE,
    created_at     timestamptz NOT NULL,
    PRIMARY KEY (audience_id, participant_id)
);
CREATE INDEX protocol_audience_member_participant_idx ON protocol_audience_member (participant_id);

-- A topic of a project that lives across meetings.
CREATE TABLE protocol_item (
    id                 uuid PRIMARY KEY,
    project_id         uuid NOT NULL REFERENCES project (id) ON DELETE CASCADE,
    origin_series_id   uuid REFERENCES protocol_series (id) ON DELETE SET NULL,
    item_no            text,
    rank               numeric,
    title              text,
    section_role_id    text REFERENCES lookup_value (id),
    audience_id        uuid REFERENCES protocol_audience (id) ON DELETE RESTRICT,
    status             text NOT NULL DEFAULT 'open' CHECK (status IN ('open', 'to_check', 'ongoing', 'done', 'info')),
    completed_on       date,
    closed_sequence_no bigint,
    created_at         timestamptz NOT NULL,
    updated_at         timestamptz NOT NULL,
    updated_by_id      uuid REFERENCES employee (id)
);
CREATE UNIQUE INDEX protocol_item_rank_uq ON protocol_item (project_id, rank);
CREATE UNIQUE INDEX protocol_item_no_uq ON protocol_item (project_id, item_no);
CREATE INDEX protocol_item_origin_series_idx ON protocol_item (origin_series_id);
CREATE INDEX protocol_item_audience_idx ON protocol_item (audience_id);

-- An item's appearance in one protocol.
CREATE TABLE protocol_entry (
    id            uuid PRIMARY KEY,
    item_id       uuid NOT NULL REFERENCES protocol_item (id) ON DELETE CASCADE,
    protocol_id   uuid NOT NULL REFERENCES protocol (id) ON DELETE CASCADE,
    audience_id   uuid REFERENCES protocol_audience (id) ON DELETE RESTRICT,
    created_at    timestamptz NOT NULL,
    updated_by_id uuid REFERENCES employee (id)
);
CREATE UNIQUE INDEX protocol_entry_item_document_uq ON protocol_entry (item_id, protocol_id);
CREATE INDEX protocol_entry_document_idx ON protocol_entry (protocol_id);
CREATE INDEX protocol_entry_audience_idx ON protocol_entry (audience_id);

-- Who has to act on an entry: all partners, nobody named (a free name), an
-- employee alone, or a company and/or one of its contacts.
CREATE TABLE protocol_entry_responsible (
    id            uuid PRIMARY KEY,
    entry_id      uuid NOT NULL REFERENCES protocol_entry (id) ON DELETE CASCADE,
    sort_order    bigint NOT NULL CHECK (sort_order >= 0),
    employee_id   uuid REFERENCES employee (id),
    company_id    uuid REFERENCES company (id),
    contact_id    uuid REFERENCES contact (id),
    mode          text NOT NULL DEFAULT 'action' CHECK (mode IN ('action', 'informed')),
    due_date      date,
    all_partners  boolean NOT NULL DEFAULT false,
    name          text NOT NULL,
    updated_by_id uuid REFERENCES employee (id),
    CONSTRAINT protocol_entry_responsible_party_ck CHECK (
        CASE WHEN all_partners
            THEN employee_id IS NULL AND company_id IS NULL AND contact_id IS NULL
            ELSE employee_id IS NULL OR (company_id IS NULL AND contact_id IS NULL)
        END
    )
);
CREATE UNIQUE INDEX protocol_entry_responsible_order_uq ON protocol_entry_responsible (entry_id, sort_order);
CREATE INDEX protocol_entry_responsible_employee_idx ON protocol_entry_responsible (employee_id);
CREATE INDEX protocol_entry_responsible_company_idx ON protocol_entry_responsible (company_id);
CREATE INDEX protocol_entry_responsible_contact_idx ON protocol_entry_responsible (contact_id);

-- The audience variants of an issued protocol revision, frozen at issue.
CREATE TABLE protocol_variant (
    id           uuid PRIMARY KEY,
    document_id  uuid NOT NULL REFERENCES document (id) ON DELETE CASCADE,
    revision     bigint NOT NULL CHECK (revision > 0),
    variant_key  text NOT NULL,
    label        text NOT NULL,
    audience_ids jsonb NOT NULL,
    item_ids     jsonb NOT NULL,
    entry_ids    jsonb NOT NULL,
    created_at   timestamptz NOT NULL
);
CREATE UNIQUE INDEX protocol_variant_document_key_uq ON protocol_variant (document_id, revision, variant_key);

CREATE TABLE protocol_variant_recipient (
    id           uuid PRIMARY KEY,
    document_id  uuid NOT NULL REFERENCES document (id) ON DELETE CASCADE,
    revision     bigint NOT NULL CHECK (revision > 0),
    recipient_id uuid NOT NULL REFERENCES protocol_recipient (id) ON DELETE CASCADE,
    variant_key  text NOT NULL,
    frozen_at    timestamptz NOT NULL
);
CREATE UNIQUE INDEX protocol_variant_recipient_uq ON protocol_variant_recipient (document_id, revision, recipient_id);
CREATE INDEX protocol_variant_recipient_variant_idx ON protocol_variant_recipient (document_id, revision, variant_key);

-- +goose Down
SELECT 1;
