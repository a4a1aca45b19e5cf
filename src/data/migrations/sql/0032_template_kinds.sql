-- +goose Up

-- Templates of other kinds than invoice and protocol never exist in this schema.
SELECT 1;

-- +goose Down
SELECT 1;
