-- +goose Up

-- Issued snapshots carry their collaborative-editing clock from the start.
SELECT 1;

-- +goose Down
SELECT 1;
