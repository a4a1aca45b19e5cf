-- +goose Up

-- Offers, order awards, payment releases and cover letters never exist in
-- this schema; the domains are created with their final value sets.
SELECT 1;

-- +goose Down
SELECT 1;
