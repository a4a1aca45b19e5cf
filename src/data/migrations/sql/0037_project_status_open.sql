-- +goose Up

-- Lookup values carry their open flag from the start.
SELECT 1;

-- +goose Down
SELECT 1;
