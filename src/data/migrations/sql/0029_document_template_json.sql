-- +goose Up

-- Templates are created with their final columns.
SELECT 1;

-- +goose Down
SELECT 1;
