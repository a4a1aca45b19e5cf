-- +goose Up

-- The document is created without offer and payment-release columns.
SELECT 1;

-- +goose Down
SELECT 1;
