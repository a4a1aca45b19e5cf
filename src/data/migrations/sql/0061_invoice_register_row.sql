-- +goose Up

-- The invoice register's row of each live invoice: what the register's
-- filters, order, search and sums read of the invoice, its totals, its
-- payments' sum, its party's name and its document's subject, in one narrow
-- row, so that a filtered or searched page and its sums read one table. The
-- triggers of the invoice store's definitions write it (and fill it, with
-- invoice_register_rebuild, when they are first applied); nothing else does.
-- The party's name and the subject are kept lower-cased, as the search
-- compares them.
CREATE TABLE invoice_register_row (
    invoice_id     uuid PRIMARY KEY,
    direction      text NOT NULL,
    status         text NOT NULL,
    project_id     uuid NOT NULL,
    sub_project_id uuid,
    contractor_id  uuid,
    issue_date     date,
    due_date       date,
    created_at     timestamptz NOT NULL,
    number         text,
    name_lc        text,
    subject_lc     text,
    payable_cents  bigint,
    skonto_cents   bigint,
    skonto_days    bigint,
    paid_cents     bigint NOT NULL DEFAULT 0
);
-- The register's order (invoice_register_order_idx's), overall, within a
-- project, a contractor and a sub-project, and the overdue list's.
CREATE INDEX invoice_register_row_order_idx ON invoice_register_row (
    (COALESCE(issue_date, (created_at AT TIME ZONE 'UTC')::date)) DESC, number DESC NULLS FIRST, created_at DESC,
    invoice_id);
CREATE INDEX invoice_register_row_project_idx ON invoice_register_row (
    project_id, (COALESCE(issue_date, (created_at AT TIME ZONE 'UTC')::date)) DESC, number DESC NULLS FIRST,
    created_at DESC, invoice_id);
CREATE INDEX invoice_register_row_contractor_idx ON invoice_register_row (
    contractor_id, (COALESCE(issue_date, (created_at AT TIME ZONE 'UTC')::date)) DESC, number DESC NULLS FIRST,
    created_at DESC, invoice_id)
    WHERE contractor_id IS NOT NULL;
CREATE INDEX invoice_register_row_sub_project_idx ON invoice_register_row (
    sub_project_id, (COALESCE(issue_date, (created_at AT TIME ZONE 'UTC')::date)) DESC, number DESC NULLS FIRST,
    created_at DESC, invoice_id)
    WHERE sub_project_id IS NOT NULL;
CREATE INDEX invoice_register_row_due_idx ON invoice_register_row (
    due_date, (COALESCE(issue_date, (created_at AT TIME ZONE 'UTC')::date)) DESC, number DESC NULLS FIRST,
    created_at DESC, invoice_id)
    WHERE status = 'issued';
-- The search's candidates: the three searched fields, lower-cased, in one
-- text. A text that holds the search's pattern in one field holds it in
-- this one, so its hits are a superset of the fields' hits, which the
-- statements then test one by one.
CREATE INDEX invoice_register_row_search_idx ON invoice_register_row USING gin (
    (lower(COALESCE(number, '')) || E'\n' || COALESCE(name_lc, '') || E'\n' || COALESCE(subject_lc, ''))
    gin_trgm_ops);

-- +goose Down
DROP TABLE invoice_register_row;
