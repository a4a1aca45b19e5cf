-- +goose Up

-- Block shares are created without a frozen display name.
SELECT 1;

-- +goose Down
SELECT 1;
