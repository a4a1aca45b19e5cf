-- +goose Up

-- The project view derives is_open from the status from the start.
SELECT 1;

-- +goose Down
SELECT 1;
