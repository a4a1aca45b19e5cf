-- +goose Up

-- Documents of kinds other than invoice and protocol never exist in this
-- schema; the domains are created with their final value sets.
SELECT 1;

-- +goose Down
SELECT 1;
