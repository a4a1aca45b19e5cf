-- +goose Up

-- Indexes that hand the big lists their page in order, so that a page reads
-- its own rows and not the whole table.

-- The invoice register's order: the issue date (the creation date, as a UTC
-- date, for invoices never issued) descending, the number descending with
-- unnumbered invoices first, the creation time descending, the id. The
-- register's connections run in UTC, where this date is created_at::date.
CREATE INDEX invoice_register_order_idx ON invoice (
    (COALESCE(issue_date, (created_at AT TIME ZONE 'UTC')::date)) DESC, number DESC NULLS FIRST, created_at DESC, id)
    WHERE deleted_at IS NULL;
-- The same within one project, and the overdue list's order (the due date
-- first) over the issued invoices.
CREATE INDEX invoice_register_project_order_idx ON invoice (
    project_id, (COALESCE(issue_date, (created_at AT TIME ZONE 'UTC')::date)) DESC, number DESC NULLS FIRST,
    created_at DESC, id)
    WHERE deleted_at IS NULL;
CREATE INDEX invoice_register_due_order_idx ON invoice (
    due_date, (COALESCE(issue_date, (created_at AT TIME ZONE 'UTC')::date)) DESC, number DESC NULLS FIRST,
    created_at DESC, id)
    WHERE status = 'issued' AND deleted_at IS NULL;
-- The register's sums read these two without visiting the tables.
CREATE INDEX invoice_register_sum_idx ON invoice (id) INCLUDE (status, issue_date) WHERE deleted_at IS NULL;
CREATE INDEX invoice_totals_register_sum_idx ON invoice_totals (invoice_id)
    INCLUDE (payable_cents, skonto_cents, skonto_days);
CREATE INDEX invoice_payment_register_sum_idx ON invoice_payment (invoice_id) INCLUDE (amount_cents);

-- Companies by name (the list's order; ties by the company's id), and the
-- live companies of an addressee, which also count the live companies.
CREATE INDEX addressee_name_idx ON addressee (name);
CREATE INDEX company_live_addressee_idx ON company (addressee_id) WHERE deleted_at IS NULL;

-- +goose Down
DROP INDEX company_live_addressee_idx;
DROP INDEX addressee_name_idx;
DROP INDEX invoice_payment_register_sum_idx;
DROP INDEX invoice_totals_register_sum_idx;
DROP INDEX invoice_register_sum_idx;
DROP INDEX invoice_register_due_order_idx;
DROP INDEX invoice_register_project_order_idx;
DROP INDEX invoice_register_order_idx;
