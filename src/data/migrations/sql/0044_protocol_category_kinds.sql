-- +goose Up

-- The protocol categories are seeded with their present names.
SELECT 1;

-- +goose Down
SELECT 1;
