-- +goose Up

-- Invoice numbers are unique per direction from the start.
SELECT 1;

-- +goose Down
SELECT 1;
