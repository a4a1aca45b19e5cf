-- +goose Up

-- A fresh database holds no informed-only responsibles to convert.
SELECT 1;

-- +goose Down
SELECT 1;
