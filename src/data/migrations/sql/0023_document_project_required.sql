-- +goose Up

-- Invoices and protocol series require their project from the start.
SELECT 1;

-- +goose Down
SELECT 1;
