-- +goose Up

-- The kind-neutral document core shared by invoices and site protocols.
-- The foreign key of sent_group_id to mail_send_group is added together with
-- the mail tables.
CREATE TABLE document (
    id                       uuid PRIMARY KEY,
    doc_type                 doc_type NOT NULL,
    issued_at                timestamptz,
    subject                  text,
    subject_extra            text,
    subject_extra_enabled    boolean NOT NULL DEFAULT false,
    language                 language_code NOT NULL DEFAULT 'de',
    sent_at                  timestamptz,
    sent_by_id               uuid REFERENCES employee (id),
    sent_group_id            uuid,
    sent_channel             text CHECK (sent_channel IN ('mail', 'manual')),
    revision                 bigint NOT NULL DEFAULT 0 CHECK (revision >= 0),
    correction_reason        text,
    correction_started_at    timestamptz,
    correction_started_by_id uuid REFERENCES employee (id),
    created_at               timestamptz NOT NULL,
    updated_at               timestamptz NOT NULL,
    updated_by_id            uuid REFERENCES employee (id),
    CONSTRAINT document_sent_channel_present CHECK ((sent_at IS NULL) = (sent_channel IS NULL)),
    CONSTRAINT document_correction_ck CHECK (
        (correction_reason IS NULL AND correction_started_at IS NULL AND correction_started_by_id IS NULL)
        OR (btrim(correction_reason) <> '' AND correction_started_at IS NOT NULL AND revision > 0)
    )
);

CREATE TABLE document_revision (
    document_id              uuid NOT NULL REFERENCES document (id) ON DELETE CASCADE,
    revision                 bigint NOT NULL CHECK (revision > 0),
    issued_at                timestamptz NOT NULL,
    issued_by_id             uuid REFERENCES employee (id),
    reason                   text,
    correction_started_at    timestamptz,
    correction_started_by_id uuid REFERENCES employee (id),
    pdf_sha256               text,
    PRIMARY KEY (document_id, revision),
    CONSTRAINT document_revision_reason_ck CHECK (revision = 1 OR (reason IS NOT NULL AND btrim(reason) <> ''))
);

-- The frozen JSON of each issued revision. The plain columns repeat members
-- of the JSON, and the check keeps both in agreement.
CREATE TABLE issued_document_snapshot (
    document_id             uuid NOT NULL REFERENCES document (id) ON DELETE CASCADE,
    revision                bigint NOT NULL CHECK (revision > 0),
    doc_type                doc_type NOT NULL,
    doc_no                  text NOT NULL,
    project_id              uuid REFERENCES project (id),
    issue_date              date NOT NULL,
    recipient_company_id    uuid REFERENCES company (id),
    recipient_contact_id    uuid REFERENCES contact (id),
    billing_kind            billing_kind NOT NULL,
    predecessor_document_id uuid REFERENCES document (id),
    snapshot_json           jsonb NOT NULL,
    created_at              timestamptz NOT NULL,
    updated_at              timestamptz NOT NULL,
    updated_by_id           uuid REFERENCES employee (id),
    yjs_snapshot            bytea,
    PRIMARY KEY (document_id, revision),
    CONSTRAINT issued_document_snapshot_scalars_ck CHECK (
        (snapshot_json -> 'document' ->> 'id') IS NOT DISTINCT FROM document_id::text
        AND (snapshot_json -> 'document' ->> 'type') IS NOT DISTINCT FROM doc_type::text
        AND (snapshot_json -> 'document' ->> 'number') IS NOT DISTINCT FROM doc_no
        AND (snapshot_json -> 'document' ->> 'issueDate') IS NOT DISTINCT FROM to_char(issue_date, 'YYYY-MM-DD')
        AND (snapshot_json -> 'document' ->> 'billingKind') IS NOT DISTINCT FROM billing_kind::text
        AND (snapshot_json -> 'document' ->> 'projectId') IS NOT DISTINCT FROM project_id::text
        AND (snapshot_json -> 'document' ->> 'predecessorDocumentId') IS NOT DISTINCT FROM predecessor_document_id::text
        AND (snapshot_json -> 'billTo' ->> 'companyId') IS NOT DISTINCT FROM recipient_company_id::text
        AND (snapshot_json -> 'billTo' ->> 'contactId') IS NOT DISTINCT FROM recipient_contact_id::text
    )
);
CREATE INDEX issued_document_snapshot_project_idx ON issued_document_snapshot (project_id);
CREATE INDEX issued_document_snapshot_company_idx ON issued_document_snapshot (recipient_company_id);
CREATE INDEX issued_document_snapshot_contact_idx ON issued_document_snapshot (recipient_contact_id);
CREATE INDEX issued_document_snapshot_issue_date_idx ON issued_document_snapshot (issue_date);

-- The archive of renderings; the newest row per document, revision and
-- variant is the one in force.
CREATE TABLE rendered_document (
    id               uuid PRIMARY KEY,
    document_id      uuid NOT NULL REFERENCES document (id) ON DELETE CASCADE,
    revision         bigint NOT NULL CHECK (revision > 0),
    variant_key      text NOT NULL,
    renderer_version text NOT NULL,
    pdf_sha256       text,
    blob_id          uuid REFERENCES blob (id),
    created_at       timestamptz NOT NULL,
    updated_at       timestamptz NOT NULL,
    record           jsonb,
    template         jsonb,
    theme            jsonb,
    epoch            bigint NOT NULL DEFAULT 0,
    asset_shas       jsonb NOT NULL DEFAULT '[]'::jsonb,
    font_shas        jsonb NOT NULL DEFAULT '[]'::jsonb
);
CREATE INDEX rendered_document_doc_idx ON rendered_document (document_id, revision, variant_key, created_at);

CREATE TABLE document_template (
    id            uuid PRIMARY KEY,
    doc_type      template_doc_type NOT NULL,
    name          text NOT NULL,
    template      jsonb NOT NULL,
    created_at    timestamptz NOT NULL,
    updated_at    timestamptz NOT NULL,
    updated_by_id uuid REFERENCES employee (id),
    deleted_at    timestamptz
);
CREATE INDEX document_template_type_idx ON document_template (doc_type);

-- Which template prints which documents: at most one scope per row; a row
-- without scope is the default of its kind.
CREATE TABLE template_assignment (
    id            uuid PRIMARY KEY,
    doc_type      template_doc_type NOT NULL,
    company_id    uuid REFERENCES company (id) ON DELETE CASCADE,
    project_id    uuid REFERENCES project (id) ON DELETE CASCADE,
    category_id   text REFERENCES lookup_value (id) ON DELETE CASCADE,
    template_id   uuid NOT NULL REFERENCES document_template (id),
    created_at    timestamptz NOT NULL,
    updated_at    timestamptz NOT NULL,
    updated_by_id uuid REFERENCES employee (id),
    CONSTRAINT template_assignment_single_scope CHECK (
        (company_id IS NOT NULL)::int + (project_id IS NOT NULL)::int + (category_id IS NOT NULL)::int <= 1
    )
);
CREATE UNIQUE INDEX template_assignment_default_uq ON template_assignment (doc_type)
    WHERE company_id IS NULL AND project_id IS NULL AND category_id IS NULL;
CREATE UNIQUE INDEX template_assignment_company_uq ON template_assignment (doc_type, company_id)
    WHERE company_id IS NOT NULL;
CREATE UNIQUE INDEX template_assignment_project_uq ON template_assignment (doc_type, project_id)
    WHERE project_id IS NOT NULL;
CREATE UNIQUE INDEX template_assignment_category_uq ON template_assignment (doc_type, category_id)
    WHERE category_id IS NOT NULL;

-- The recipient list frozen when a document was issued.
CREATE TABLE issued_document_recipient (
    document_id uuid NOT NULL REFERENCES document (id) ON DELETE CASCADE,
    sort_order  bigint NOT NULL CHECK (sort_order >= 0),
    name        text NOT NULL DEFAULT '',
    email       text NOT NULL DEFAULT '',
    source_kind text NOT NULL,
    source_id   uuid,
    frozen_at   timestamptz NOT NULL,
    PRIMARY KEY (document_id, sort_order)
);

-- Invoices: the owner of an invoice document with its money tables.
CREATE TABLE invoice (
    id                     uuid PRIMARY KEY,
    document_id            uuid UNIQUE REFERENCES document (id),
    number                 text,
    status                 text NOT NULL DEFAULT 'open' CHECK (status IN ('open', 'issued', 'paid', 'canceled')),
    direction              text NOT NULL DEFAULT 'outgoing' CHECK (direction IN ('outgoing', 'incoming')),
    project_id             uuid NOT NULL REFERENCES project (id),
    sub_project_id         uuid REFERENCES sub_project (id),
    contractor_id          uuid REFERENCES contractor (id),
    issue_date             date,
    due_date               date,
    service_starts_on      date,
    service_ends_on        date,
    billing_kind           billing_kind NOT NULL DEFAULT 'standalone',
    predecessor_invoice_id uuid REFERENCES invoice (id),
    buyer_reference        text,
    notes                  text,
    created_at             timestamptz NOT NULL,
    updated_at             timestamptz NOT NULL,
    updated_by_id          uuid REFERENCES employee (id),
    deleted_at             timestamptz,
    corrects_invoice_id    uuid REFERENCES invoice (id),
    CONSTRAINT invoice_service_period_ck CHECK (
        (service_starts_on IS NULL AND service_ends_on IS NULL)
        OR (service_starts_on IS NOT NULL AND service_ends_on IS NOT NULL AND service_ends_on >= service_starts_on)
    )
);
-- Outgoing numbers are unique over all live outgoing invoices; a supplier's
-- number is unique per contractor among live incoming invoices.
CREATE UNIQUE INDEX invoice_number_outgoing_uq ON invoice (number)
    WHERE deleted_at IS NULL AND direction = 'outgoing';
CREATE UNIQUE INDEX invoice_number_incoming_uq ON invoice (contractor_id, number)
    WHERE deleted_at IS NULL AND direction = 'incoming' AND contractor_id IS NOT NULL;
CREATE INDEX invoice_number_idx ON invoice (number) WHERE deleted_at IS NULL;
CREATE INDEX invoice_project_idx ON invoice (project_id);
CREATE INDEX invoice_sub_project_idx ON invoice (sub_project_id);
CREATE INDEX invoice_contractor_idx ON invoice (contractor_id);
CREATE INDEX invoice_predecessor_idx ON invoice (predecessor_invoice_id);
CREATE INDEX invoice_corrects_idx ON invoice (corrects_invoice_id);
CREATE INDEX invoice_open_idx ON invoice (direction, issue_date) WHERE status = 'issued' AND deleted_at IS NULL;
CREATE INDEX invoice_list_idx ON invoice (created_at DESC, id) WHERE deleted_at IS NULL;

-- The counterparty printed on the invoice.
CREATE TABLE invoice_party (
    invoice_id      uuid PRIMARY KEY REFERENCES invoice (id) ON DELETE CASCADE,
    company_id      uuid REFERENCES company (id),
    contact_id      uuid REFERENCES contact (id),
    name            text NOT NULL,
    legal_name      text,
    salutation      text,
    attention       text,
    department      text,
    property_ref    text,
    vat_id          text,
    endpoint_scheme text,
    endpoint_id     text,
    address_line1   text,
    address_line2   text,
    street          text,
    postal_code     text,
    city            text,
    country         text,
    created_at      timestamptz NOT NULL,
    updated_at      timestamptz NOT NULL
);
CREATE INDEX document_recipient_company_idx ON invoice_party (company_id);
CREATE INDEX document_recipient_contact_idx ON invoice_party (contact_id);

CREATE TABLE invoice_line (
    id           uuid PRIMARY KEY,
    invoice_id   uuid NOT NULL REFERENCES invoice (id) ON DELETE CASCADE,
    sort_order   bigint NOT NULL CHECK (sort_order >= 0),
    position     text,
    body         text,
    amount_cents bigint,
    vat_bp       bigint NOT NULL DEFAULT 0 CHECK (vat_bp BETWEEN 0 AND 10000),
    tax_category tax_category NOT NULL DEFAULT 'S',
    formula      text,
    is_subtotal  boolean NOT NULL DEFAULT false
);
CREATE UNIQUE INDEX document_item_order_uq ON invoice_line (invoice_id, sort_order);

-- The ordered steps of the totals cascade.
CREATE TABLE invoice_adjustment (
    id           uuid PRIMARY KEY,
    invoice_id   uuid NOT NULL REFERENCES invoice (id) ON DELETE CASCADE,
    sort_order   bigint NOT NULL CHECK (sort_order >= 0),
    kind         text NOT NULL CHECK (kind IN ('discount', 'surcharge', 'retention', 'payment', 'skonto', 'subtotal', 'vat')),
    label        text,
    mode         text CHECK (mode IN ('percent', 'absolute')),
    rate_bp      bigint CHECK (rate_bp BETWEEN -10000 AND 10000),
    amount_cents bigint,
    base_ref     text CHECK (base_ref IN ('items', 'running', 'net', 'gross'))
);
CREATE UNIQUE INDEX document_adjustment_order_uq ON invoice_adjustment (invoice_id, sort_order);

CREATE TABLE invoice_vat_group (
    invoice_id   uuid NOT NULL REFERENCES invoice (id) ON DELETE CASCADE,
    tax_category tax_category NOT NULL,
    vat_bp       bigint NOT NULL CHECK (vat_bp BETWEEN 0 AND 10000),
    base_cents   bigint NOT NULL,
    vat_cents    bigint NOT NULL,
    sort_order   bigint NOT NULL CHECK (sort_order >= 0),
    PRIMARY KEY (invoice_id, tax_category, vat_bp)
);

CREATE TABLE invoice_deduction (
    invoice_id   uuid NOT NULL REFERENCES invoice (id) ON DELETE CASCADE,
    tax_category tax_category NOT NULL,
    vat_bp       bigint NOT NULL CHECK (vat_bp BETWEEN 0 AND 10000),
    base_cents   bigint NOT NULL,
    vat_cents    bigint NOT NULL,
    sort_order   bigint NOT NULL CHECK (sort_order >= 0),
    PRIMARY KEY (invoice_id, tax_category, vat_bp)
);

CREATE TABLE invoice_totals (
    invoice_id            uuid PRIMARY KEY REFERENCES invoice (id) ON DELETE CASCADE,
    items_total_cents     bigint NOT NULL DEFAULT 0,
    discount_bp           bigint NOT NULL DEFAULT 0 CHECK (discount_bp BETWEEN 0 AND 10000),
    discount_cents        bigint NOT NULL DEFAULT 0,
    net_cents             bigint NOT NULL DEFAULT 0,
    vat_cents             bigint NOT NULL DEFAULT 0,
    gross_cents           bigint NOT NULL DEFAULT 0,
    skonto_bp             bigint NOT NULL DEFAULT 0 CHECK (skonto_bp BETWEEN 0 AND 10000),
    skonto_days           bigint NOT NULL DEFAULT 0 CHECK (skonto_days >= 0),
    skonto_cents          bigint NOT NULL DEFAULT 0,
    deduction_net_cents   bigint NOT NULL DEFAULT 0,
    deduction_vat_cents   bigint NOT NULL DEFAULT 0,
    deduction_gross_cents bigint NOT NULL DEFAULT 0,
    payable_cents         bigint NOT NULL DEFAULT 0,
    created_at            timestamptz NOT NULL,
    updated_at            timestamptz NOT NULL
);

-- The figures of an invoice as issued, kept for billing chains and reports.
CREATE TABLE invoice_issued_totals (
    invoice_id             uuid PRIMARY KEY REFERENCES invoice (id) ON DELETE CASCADE,
    number                 text NOT NULL,
    project_id             uuid REFERENCES project (id),
    issue_date             date NOT NULL,
    billing_kind           billing_kind NOT NULL,
    predecessor_invoice_id uuid REFERENCES invoice (id),
    line_extension_cents   bigint NOT NULL DEFAULT 0,
    discount_bp            bigint NOT NULL DEFAULT 0 CHECK (discount_bp BETWEEN 0 AND 10000),
    allowance_total_cents  bigint NOT NULL DEFAULT 0,
    tax_exclusive_cents    bigint NOT NULL DEFAULT 0,
    vat_cents              bigint NOT NULL DEFAULT 0,
    tax_inclusive_cents    bigint NOT NULL DEFAULT 0,
    skonto_bp              bigint NOT NULL DEFAULT 0 CHECK (skonto_bp BETWEEN 0 AND 10000),
    skonto_days            bigint NOT NULL DEFAULT 0 CHECK (skonto_days >= 0),
    skonto_cents           bigint NOT NULL DEFAULT 0,
    prior_net_cents        bigint NOT NULL DEFAULT 0,
    prior_vat_cents        bigint NOT NULL DEFAULT 0,
    prior_gross_cents      bigint NOT NULL DEFAULT 0,
    payable_cents          bigint NOT NULL DEFAULT 0,
    created_at             timestamptz NOT NULL,
    updated_at             timestamptz NOT NULL
);
CREATE INDEX invoice_issued_totals_period_idx ON invoice_issued_totals (issue_date);
CREATE INDEX issued_document_totals_project_idx ON invoice_issued_totals (project_id);

CREATE TABLE invoice_issued_tax (
    invoice_id   uuid NOT NULL REFERENCES invoice (id) ON DELETE CASCADE,
    tax_category tax_category NOT NULL,
    vat_bp       bigint NOT NULL CHECK (vat_bp BETWEEN 0 AND 10000),
    base_cents   bigint NOT NULL,
    vat_cents    bigint NOT NULL,
    sort_order   bigint NOT NULL CHECK (sort_order >= 0),
    PRIMARY KEY (invoice_id, tax_category, vat_bp)
);

-- One booking line of an imported bank statement. A match is recorded as an
-- invoice payment that names the transaction.
CREATE TABLE bank_transaction (
    id               uuid PRIMARY KEY,
    iban             text NOT NULL,
    dedup_key        text NOT NULL,
    booked_on        date NOT NULL,
    value_on         date,
    amount_cents     bigint NOT NULL CHECK (amount_cents <> 0),
    currency         text NOT NULL CHECK (currency ~ '^[A-Z]{3}$'),
    counterpart_name text,
    counterpart_iban text,
    reference        text,
    remittance_text  text,
    bank_tx_id       text,
    state            text NOT NULL DEFAULT 'open' CHECK (state IN ('open', 'matched', 'dismissed')),
    matched_at       timestamptz,
    created_by_id    uuid REFERENCES employee (id) ON DELETE SET NULL,
    created_at       timestamptz NOT NULL,
    updated_at       timestamptz NOT NULL,
    updated_by_id    uuid REFERENCES employee (id)
);
CREATE UNIQUE INDEX bank_transaction_dedup_uq ON bank_transaction (iban, dedup_key);
CREATE INDEX bank_transaction_state_idx ON bank_transaction (state, booked_on DESC);

CREATE TABLE invoice_payment (
    id                  uuid PRIMARY KEY,
    invoice_id          uuid NOT NULL REFERENCES invoice (id) ON DELETE CASCADE,
    amount_cents        bigint NOT NULL CHECK (amount_cents > 0),
    paid_on             date NOT NULL,
    bank_transaction_id uuid UNIQUE REFERENCES bank_transaction (id) ON DELETE CASCADE,
    created_at          timestamptz NOT NULL,
    created_by_id       uuid REFERENCES employee (id)
);
CREATE INDEX invoice_payment_invoice_idx ON invoice_payment (invoice_id, paid_on);

-- +goose Down
SELECT 1;
