-- +goose Up

-- Series recipients are created without an attendance flag.
SELECT 1;

-- +goose Down
SELECT 1;
