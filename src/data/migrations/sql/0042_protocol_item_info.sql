-- +goose Up

-- Protocol items accept the status info from the start.
SELECT 1;

-- +goose Down
SELECT 1;
