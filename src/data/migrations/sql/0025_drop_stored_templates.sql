-- +goose Up

-- No stored templates exist before this version in a fresh database.
SELECT 1;

-- +goose Down
SELECT 1;
