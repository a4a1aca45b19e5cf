-- +goose Up

-- Invoices carry corrects_invoice_id from the start.
SELECT 1;

-- +goose Down
SELECT 1;
