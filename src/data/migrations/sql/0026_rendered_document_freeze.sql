-- +goose Up

-- Renderings keep their frozen inputs from the start.
SELECT 1;

-- +goose Down
SELECT 1;
