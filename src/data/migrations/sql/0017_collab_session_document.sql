-- +goose Up

-- Collaboration sessions are created with their document room and employee
-- columns together with the table.
SELECT 1;

-- +goose Down
SELECT 1;
