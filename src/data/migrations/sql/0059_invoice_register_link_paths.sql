-- +goose Up

-- The invoice register narrowed to one contractor or one sub-project: the
-- register's order within each (as invoice_register_project_order_idx within
-- a project), so that a page walks its first rows instead of sorting all of
-- them, and what the register's sums and filters read of the invoice
-- (status, issue date, direction, due date, project) carried along, so that
-- the sums read the selected invoices from the index alone.
CREATE INDEX invoice_register_contractor_order_idx ON invoice (
    contractor_id, (COALESCE(issue_date, (created_at AT TIME ZONE 'UTC')::date)) DESC, number DESC NULLS FIRST,
    created_at DESC, id)
    INCLUDE (status, issue_date, direction, due_date, project_id)
    WHERE deleted_at IS NULL AND contractor_id IS NOT NULL;
CREATE INDEX invoice_register_sub_project_order_idx ON invoice (
    sub_project_id, (COALESCE(issue_date, (created_at AT TIME ZONE 'UTC')::date)) DESC, number DESC NULLS FIRST,
    created_at DESC, id)
    INCLUDE (status, issue_date, direction, due_date, project_id)
    WHERE deleted_at IS NULL AND sub_project_id IS NOT NULL;

-- +goose Down
DROP INDEX invoice_register_sub_project_order_idx;
DROP INDEX invoice_register_contractor_order_idx;
