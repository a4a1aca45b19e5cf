-- +goose Up

-- The settings row is created without a document palette.
SELECT 1;

-- +goose Down
SELECT 1;
