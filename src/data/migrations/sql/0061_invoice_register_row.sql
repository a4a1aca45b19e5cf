-- +goose Up

-- The invoice register's row of each live invoice: what the register's
-- filters, order, search and sums read of the invoice, its totals, its
-- payments' sum, its party's name and its document's subject, in one narrow
-- row, so that a filtered or searched page and its sums read one table. The
-- triggers of the invoice store's definitions write it (and fill it, with
-- invoice_register_rebuild, when they are first applied); nothing else does.
-- The party's name and the subject are kept lower-cased, as the search
-- compares them. A fifth of each page stays free, so that a payment's or a
-- totals' change of a row (no indexed column) is written beside it.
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
    paid_cents     bigint NOT NULL DEFAULT 0,
    -- The searched fields, lower-cased, in one text, a line break between
    -- them: a pattern one field holds this one holds, so its hits are a
    -- superset of the fields' hits, which the statements then test one by
    -- one where they can differ. Stored, so that a search reads it.
    search         text NOT NULL GENERATED ALWAYS AS (
                       lower(COALESCE(number, '')) || E'\n' || COALESCE(name_lc, '') || E'\n'
                       || COALESCE(subject_lc, '')) STORED
) WITH (fillfactor = 80);
-- The register's order (invoice_register_order_idx's), overall, within a
-- contractor and a sub-project, and the overdue list's. A contractor's and a
-- sub-project's carry what the page's filters read, so that a page of a few
-- of their rows is read from the index and sorted. A project's rows (one
-- project's, or a manager's projects') are found by the project alone: the
-- page walks the overall order where they are many and sorts them where
-- they are few (their sums are mostly kept ones).
CREATE INDEX invoice_register_row_order_idx ON invoice_register_row (
    (COALESCE(issue_date, (created_at AT TIME ZONE 'UTC')::date)) DESC, number DESC NULLS FIRST, created_at DESC,
    invoice_id);
CREATE INDEX invoice_register_row_project_idx ON invoice_register_row (project_id);
CREATE INDEX invoice_register_row_contractor_idx ON invoice_register_row (
    contractor_id, (COALESCE(issue_date, (created_at AT TIME ZONE 'UTC')::date)) DESC, number DESC NULLS FIRST,
    created_at DESC, invoice_id)
    INCLUDE (status, issue_date, direction, due_date, project_id)
    WHERE contractor_id IS NOT NULL;
CREATE INDEX invoice_register_row_sub_project_idx ON invoice_register_row (
    sub_project_id, (COALESCE(issue_date, (created_at AT TIME ZONE 'UTC')::date)) DESC, number DESC NULLS FIRST,
    created_at DESC, invoice_id)
    INCLUDE (status, issue_date, direction, due_date, project_id)
    WHERE sub_project_id IS NOT NULL;
CREATE INDEX invoice_register_row_due_idx ON invoice_register_row (
    due_date, (COALESCE(issue_date, (created_at AT TIME ZONE 'UTC')::date)) DESC, number DESC NULLS FIRST,
    created_at DESC, invoice_id)
    WHERE status = 'issued';
-- The search's candidates.
CREATE INDEX invoice_register_row_search_idx ON invoice_register_row USING gin (search gin_trgm_ops);

-- What the register read from the invoice and its party before: the pages'
-- and sums' paths now stand on the register's rows, and the writes of
-- invoices and parties no longer keep them.
DROP INDEX invoice_register_order_idx;
DROP INDEX invoice_register_project_order_idx;
DROP INDEX invoice_register_due_order_idx;
DROP INDEX invoice_register_sum_idx;
DROP INDEX invoice_register_contractor_order_idx;
DROP INDEX invoice_register_sub_project_order_idx;
DROP INDEX invoice_number_trgm_idx;
DROP INDEX invoice_party_name_trgm_idx;

-- +goose Down
CREATE INDEX invoice_party_name_trgm_idx ON invoice_party USING gin (lower(name) gin_trgm_ops);
CREATE INDEX invoice_number_trgm_idx ON invoice USING gin (lower(number) gin_trgm_ops) WHERE deleted_at IS NULL;
CREATE INDEX invoice_register_sub_project_order_idx ON invoice (
    sub_project_id, (COALESCE(issue_date, (created_at AT TIME ZONE 'UTC')::date)) DESC, number DESC NULLS FIRST,
    created_at DESC, id)
    INCLUDE (status, issue_date, direction, due_date, project_id)
    WHERE deleted_at IS NULL AND sub_project_id IS NOT NULL;
CREATE INDEX invoice_register_contractor_order_idx ON invoice (
    contractor_id, (COALESCE(issue_date, (created_at AT TIME ZONE 'UTC')::date)) DESC, number DESC NULLS FIRST,
    created_at DESC, id)
    INCLUDE (status, issue_date, direction, due_date, project_id)
    WHERE deleted_at IS NULL AND contractor_id IS NOT NULL;
CREATE INDEX invoice_register_sum_idx ON invoice (id) INCLUDE (status, issue_date) WHERE deleted_at IS NULL;
CREATE INDEX invoice_register_due_order_idx ON invoice (
    due_date, (COALESCE(issue_date, (created_at AT TIME ZONE 'UTC')::date)) DESC, number DESC NULLS FIRST,
    created_at DESC, id)
    WHERE status = 'issued' AND deleted_at IS NULL;
CREATE INDEX invoice_register_project_order_idx ON invoice (
    project_id, (COALESCE(issue_date, (created_at AT TIME ZONE 'UTC')::date)) DESC, number DESC NULLS FIRST,
    created_at DESC, id)
    WHERE deleted_at IS NULL;
CREATE INDEX invoice_register_order_idx ON invoice (
    (COALESCE(issue_date, (created_at AT TIME ZONE 'UTC')::date)) DESC, number DESC NULLS FIRST, created_at DESC, id)
    WHERE deleted_at IS NULL;
DROP TABLE invoice_register_row;
