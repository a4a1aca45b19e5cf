-- +goose Up

-- The day-minute limits are part of the work-time tables as created.
SELECT 1;

-- +goose Down
SELECT 1;
