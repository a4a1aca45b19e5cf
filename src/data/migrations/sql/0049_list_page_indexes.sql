-- +goose Up

-- The uuids among texts, for reads of many rows by their ids given as text:
-- a text that is not a uuid in its canonical form (lower case, with hyphens)
-- names no row, as when the ids were compared as text, and the key's index
-- serves the read.
-- +goose StatementBegin
CREATE FUNCTION canonical_uuids(ids text[]) RETURNS uuid[]
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE AS $$
  SELECT COALESCE(array_agg(t::uuid), '{}')
  FROM unnest(ids) t
  WHERE t ~ '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'
$$;
-- +goose StatementEnd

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
-- The contact list's count: the live contacts of companies, and the deleted
-- companies, whose contacts it leaves out.
CREATE INDEX contact_live_company_idx ON contact (company_id) WHERE deleted_at IS NULL AND company_id IS NOT NULL;
CREATE INDEX company_deleted_idx ON company (id) WHERE deleted_at IS NOT NULL;

-- The project list's orders by name and by the last change (by number it
-- has project_number_uq).
CREATE INDEX project_name_order_idx ON project (lower(name)) WHERE deleted_at IS NULL;
CREATE INDEX project_updated_order_idx ON project (updated_at) WHERE deleted_at IS NULL;

-- The protocols newest first.
CREATE INDEX protocol_created_order_idx ON protocol (created_at DESC, id) WHERE deleted_at IS NULL;

-- The recorded days, latest first.
CREATE INDEX time_day_order_idx ON time_day (day DESC, employee_id, id) WHERE deleted_at IS NULL;

-- +goose Down
DROP FUNCTION canonical_uuids(text[]);
DROP INDEX time_day_order_idx;
DROP INDEX protocol_created_order_idx;
DROP INDEX project_updated_order_idx;
DROP INDEX project_name_order_idx;
DROP INDEX company_deleted_idx;
DROP INDEX contact_live_company_idx;
DROP INDEX company_live_addressee_idx;
DROP INDEX addressee_name_idx;
DROP INDEX invoice_payment_register_sum_idx;
DROP INDEX invoice_totals_register_sum_idx;
DROP INDEX invoice_register_sum_idx;
DROP INDEX invoice_register_due_order_idx;
DROP INDEX invoice_register_project_order_idx;
DROP INDEX invoice_register_order_idx;
