-- +goose Up

-- Mail dispatches are created with the purposes protokoll and rechnung only.
SELECT 1;

-- +goose Down
SELECT 1;
