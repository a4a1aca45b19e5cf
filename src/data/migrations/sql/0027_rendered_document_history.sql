-- +goose Up

-- Renderings are kept as a history from the start.
SELECT 1;

-- +goose Down
SELECT 1;
