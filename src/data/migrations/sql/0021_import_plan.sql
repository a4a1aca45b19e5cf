-- +goose Up

-- Import sessions carry their plan from the start.
SELECT 1;

-- +goose Down
SELECT 1;
