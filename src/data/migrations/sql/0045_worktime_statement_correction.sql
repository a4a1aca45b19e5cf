-- +goose Up

-- Work-time statements carry their overtime correction from the start.
SELECT 1;

-- +goose Down
SELECT 1;
